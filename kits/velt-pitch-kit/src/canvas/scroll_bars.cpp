/*
 * Draws and handles two scroll bars over one shared CanvasView: a vertical one for rows and a
 * horizontal one for time. Each call works out the thumb from the current view, reads the pointer
 * against that geometry, writes changes back to the view, then paints the thumb it worked out at
 * the start, so a change shows on the next call. Dragging the thumb's middle scrolls and dragging
 * an end zooms. What a drag needs from its press is kept in the context's memory under the bar's
 * id, because nothing local outlives a call.
 */
#include "velt-pitch-kit/canvas/scroll_bars.hpp"

#include <cmath>

#include "canvas_paint.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_pitch_kit {
namespace {

// Reach on both sides of a thumb edge, so each grab zone is 14 wide. The hover cursor and the
// press test share it, which keeps the cursor in step with what a press would grab.
constexpr float kEdgeZone = 7.0f;

enum class GrabMode : std::uint8_t { Move, StartEdge, EndEdge };
// Held from drag start until the drag stops or a double click removes it. The meaning of captured
// depends on bar and mode. Vertical: scroll position for Move, row height for either edge.
// Horizontal: window start for Move, and for an edge the time of the opposite end, which has to
// stay put.
struct ScrollbarDrag {
  GrabMode mode = GrabMode::Move;
  float press = 0.0f;
  double captured = 0.0;
};

void paint_background(ui_core::Painter& p, ui_core::Rect r, const velt_kit::Theme& theme) {
  paint::fill(p, r, theme.dark ? paint::rgb(16, 18, 24) : theme.surface);
}

void paint_thumb(ui_core::Painter& p, ui_core::Rect thumb, ui_core::Color fill_colour,
                 const velt_kit::Theme& theme) {
  paint::fill(p, thumb, fill_colour, 4);
  p.rect_stroke(thumb, ui_core::Radii::same(4),
                ui_core::Stroke{1.0f, paint::faded(theme.border, 0.7f)},
                ui_core::StrokeKind::inside);
}

}  // namespace

void vertical_scrollbar_ui(ui_core::Region& ui, ui_core::Id parent, ui_core::Rect bar,
                           CanvasView& view, float viewport, float content) {
  ui_core::Context& ctx = ui.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(ui);
  ui_core::Painter p = ui.painter().with_clip(bar);
  paint_background(p, bar, theme);
  paint::vline(p, bar.min.x + 0.5f, bar.min.y, bar.max.y, 1.0f, paint::faded(theme.border, 0.65f));

  // At least 1, since the click code below divides by it. The smallest thumb is in turn capped by
  // the track, so the length clamp never gets a lower bound above its upper one.
  const float track = std::fmax(bar.height(), 1.0f);
  const float smallest = std::fmin(track, 24.0f);
  // A negative or non-finite viewport counts as zero. Content is then raised to at least the
  // viewport and at least 1, so v / c_all is defined and does not exceed 1.
  const float v = std::isfinite(viewport) ? std::fmax(viewport, 0.0f) : 0.0f;
  const float c_all = std::fmax(std::fmax(std::isfinite(content) ? content : 0.0f, v), 1.0f);
  const float max_scroll = std::fmax(c_all - v, 0.0f);
  // A pending scroll wins over the stored one, so the thumb and a new drag start from the latest
  // request.
  const float current = view.pending_scroll_y.value_or(view.scroll_y);
  const float s =
      std::isfinite(current) ? pcm_core::ordered_clamp(current, 0.0f, max_scroll) : 0.0f;
  // With one unit or less to scroll, the thumb rests at the top.
  const float fraction =
      max_scroll > 1.0f ? pcm_core::ordered_clamp(s / max_scroll, 0.0f, 1.0f) : 0.0f;
  // A viewport of 300 over content of 1200 on a track of 300 gives a length of 75 and a travel of
  // 225. At scroll 450 of 900 the fraction is 0.5, so the top sits 112.5 below the bar's start.
  // The position uses travel, not track, so a thumb held at its minimum length still ends at the
  // bar's end.
  const float length = pcm_core::ordered_clamp(v / c_all * track, smallest, track);
  const float travel = std::fmax(track - length, 1.0f);
  const float top = bar.min.y + fraction * travel;
  const float bottom = std::fmin(top + length, bar.max.y);
  const ui_core::Rect thumb{{bar.min.x + 2.0f, top}, {bar.max.x - 2.0f, bottom}};

  const ui_core::Id id = parent.child("vscroll");
  const ui_core::Response r = ui.interact(bar, id, ui_core::Sense::clicks_and_drags());
  ctx.describe(id, ui_core::Role::scroll_area, "rows", std::to_string(pcm_core::saturate_cast<int>(std::round(fraction * 100.0f))));
  const std::optional<ui_core::Vec2> latest = ctx.pointer_latest_position();
  const auto near_end = [&](float y) { return std::fabs(y - top) <= kEdgeZone || std::fabs(y - bottom) <= kEdgeZone; };
  const bool over_thumb = latest && latest->x >= thumb.min.x && latest->x <= thumb.max.x && latest->y >= top &&
                          latest->y <= bottom;
  if (r.hovered && latest) {
    if (near_end(latest->y)) ctx.set_cursor_icon(ui_core::CursorIcon::resize_vertical);
    else if (over_thumb) ctx.set_cursor_icon(ui_core::CursorIcon::grab);
  }
  bool dragging = false;
  // Handled apart from the branch below, so a double click cannot also page the view or carry on a
  // drag.
  if (r.double_clicked) {
    view.row_height = kDefaultRowHeight;
    view.auto_fitted = false;
    view.pending_scroll_y.reset();
    ctx.memory().remove<ScrollbarDrag>(id);
  } else {
    if (r.drag_started) {
      if (const auto origin = ctx.pointer_press_origin()) {
        // Row height or scroll is captured once, at the press. Later frames work from that value,
        // so small movements do not pile up rounding.
        ScrollbarDrag d{GrabMode::Move, origin->y, s};
        // The start edge is tested first, so it wins where a very short thumb makes the two zones
        // overlap.
        if (std::fabs(origin->y - top) <= kEdgeZone) d = {GrabMode::StartEdge, origin->y, view.row_height};
        else if (std::fabs(origin->y - bottom) <= kEdgeZone) d = {GrabMode::EndEdge, origin->y, view.row_height};
        ctx.memory().insert(id, d);
      }
    }
    const std::optional<ScrollbarDrag> drag = ctx.memory().get<ScrollbarDrag>(id);
    if (drag && r.dragged && latest) {
      dragging = true;
      const float y = latest->y;
      if (drag->mode == GrabMode::Move) {
        ctx.set_cursor_icon(ui_core::CursorIcon::grabbing);
        // Pointer distance is scaled by travel, the inverse of how the thumb was placed: with
        // travel 225 and max_scroll 900, moving 45 scrolls 180.
        view.pending_scroll_y = pcm_core::ordered_clamp(
            static_cast<float>(drag->captured) + (y - drag->press) / travel * max_scroll, 0.0f,
            max_scroll);
      } else {
        ctx.set_cursor_icon(ui_core::CursorIcon::resize_vertical);
        const float d = drag->mode == GrabMode::StartEdge ? drag->press - y : y - drag->press;
        // The change is exponential, so equal distances give equal ratios: a captured height of 20
        // becomes 40 at d = 75 and 10 at d = -75, before the limits apply.
        const float row =
            pcm_core::ordered_clamp(static_cast<float>(drag->captured) * std::exp2(d / 75.0f),
                                    kMinRowHeight, kMaxRowHeight);
        // zoom_rows takes a factor, so the target is divided by the present height. Once the
        // height has reached the target the factor is 1, and a pointer held still asks for no more
        // change. Half the viewport is passed as the position.
        zoom_rows(view, row / std::fmax(view.row_height, 1.0f), v * 0.5f);
      }
    }
    if (r.drag_stopped) ctx.memory().remove<ScrollbarDrag>(id);
    // Keyboard clicks are left out because the jump needs a pointer position. A click on the thumb
    // itself moves nothing.
    if (r.clicked && !r.keyboard_clicked) {
      if (const auto pos = ctx.pointer_interact_position(); pos && (pos->y < top || pos->y > bottom)) {
        // Puts the clicked spot in the middle of the viewport: halfway down the track, with 1200
        // of rows and a viewport of 300, gives 600 - 150 = 450. Rows count as at least the
        // viewport, so the upper limit stays at zero or more.
        const float all_rows = std::fmax(view.row_height * static_cast<float>(kPitchRows), v);
        view.pending_scroll_y = pcm_core::ordered_clamp(
            pcm_core::ordered_clamp((pos->y - bar.min.y) / track, 0.0f, 1.0f) * all_rows - 0.5f * v,
            0.0f, std::fmax(all_rows - v, 0.0f));
      }
    }
  }

  paint::fill(p, ui_core::Rect{{bar.min.x + 3.0f, bar.min.y}, {bar.max.x - 3.0f, bar.max.y}},
              paint::faded(theme.border, 0.28f), 3);
  const bool lit = over_thumb || dragging;
  paint_thumb(p, thumb,
              lit ? paint::faded(theme.accent, theme.dark ? 0.76f : 0.66f)
                  : paint::faded(theme.text_muted, 0.45f),
              theme);
  // Grip lines sit 4 in from each end, so at this length they are still 20 apart.
  if (length >= 28.0f) {
    const ui_core::Color grip = paint::faded(theme.text, 0.48f);
    paint::hline(p, bar.min.x + 4.0f, bar.max.x - 4.0f, top + 4.0f, 1.1f, grip);
    paint::hline(p, bar.min.x + 4.0f, bar.max.x - 4.0f, bottom - 4.0f, 1.1f, grip);
  }
}

void horizontal_scrollbar_ui(ui_core::Region& ui, ui_core::Id parent, float width, CanvasView& view, double total) {
  ui_core::Context& ctx = ui.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(ui);
  const ui_core::Rect strip =
      ui.allocate({std::isfinite(width) ? std::fmax(width, 0.0f) : 0.0f, 13.0f});
  ui_core::Painter p = ui.painter().with_clip(strip);
  paint_background(p, strip, theme);
  paint::hline(p, strip.min.x, strip.max.x, strip.min.y + 0.5f, 1.0f,
               paint::faded(theme.border, 0.65f));

  // The floor of half a second keeps an empty take from causing a division by zero below.
  const double t_len = std::fmax(total, 0.5);
  const VisibleWindow window = visible_window(view, total);
  // A strip from 0 to 400 gives a track from 64 to 386. A narrow strip still gets a track 32 wide;
  // the clip cuts what sticks out.
  const float left = strip.min.x + 64.0f;
  const float right = std::fmax(strip.max.x - 14.0f, left + 32.0f);
  const float track = std::fmax(right - left, 1.0f);
  const float smallest = std::fmin(track, 22.0f);
  // Window ends as fractions of the total: 15 s to 30 s of 60 s gives 0.25 and 0.5, so on a track
  // of 322 the thumb starts 80.5 in and is 80.5 wide.
  const double a = pcm_core::ordered_clamp(window.start / t_len, 0.0, 1.0);
  const double b = std::fmin(std::fmax(a, (window.start + window.duration) / t_len), 1.0);
  const float x = left + static_cast<float>(a) * track;
  const float w = std::fmax(left + static_cast<float>(b) * track - x, smallest);
  // A thumb widened to its minimum near the end is pushed back left, so it stays within the track.
  const float thumb_left = std::fmax(left, std::fmin(x, right - w));
  const float thumb_right = std::fmin(right, thumb_left + w);
  const ui_core::Rect thumb{{thumb_left, strip.min.y + 2.0f}, {thumb_right, strip.max.y - 2.0f}};
  // The margin above 1 keeps a tiny zoom from counting. It gates the grab cursor, the jump on
  // click and the stronger tint.
  const bool zoomed = view.zoom > 1.02;

  const ui_core::Id id = parent.child("hscroll");
  const ui_core::Response r = ui.interact(strip, id, ui_core::Sense::clicks_and_drags());
  ctx.describe(id, ui_core::Role::scroll_area, "time", std::to_string(pcm_core::saturate_cast<int>(std::round(a * 100.0))));
  const std::optional<ui_core::Vec2> latest = ctx.pointer_latest_position();
  const auto near_end = [&](float px) {
    return std::fabs(px - thumb_left) <= kEdgeZone || std::fabs(px - thumb_right) <= kEdgeZone;
  };
  const bool over_thumb = latest && thumb.contains(*latest);
  if (r.hovered && latest) {
    if (near_end(latest->x)) ctx.set_cursor_icon(ui_core::CursorIcon::resize_horizontal);
    else if (over_thumb && zoomed) ctx.set_cursor_icon(ui_core::CursorIcon::grab);
  }
  // Positions past either end of the track map to 0 or 1, so an edge drag can leave the strip
  // without leaving the take.
  const auto fraction_at = [&](float px) {
    return pcm_core::ordered_clamp(static_cast<double>((px - left) / track), 0.0, 1.0);
  };
  bool dragging = false;
  if (r.double_clicked) {
    view.zoom = 1.0;
    view.offset = 0.0;
    ctx.memory().remove<ScrollbarDrag>(id);
  } else {
    if (r.drag_started) {
      if (const auto origin = ctx.pointer_press_origin()) {
        // For an edge, the captured time is the far end of the window. With 15 s to 30 s shown,
        // grabbing the left edge stores 30 and grabbing the right edge stores 15.
        ScrollbarDrag d{GrabMode::Move, origin->x, window.start};
        if (std::fabs(origin->x - thumb_left) <= kEdgeZone)
          d = {GrabMode::StartEdge, origin->x, window.start + window.duration};
        else if (std::fabs(origin->x - thumb_right) <= kEdgeZone)
          d = {GrabMode::EndEdge, origin->x, window.start};
        ctx.memory().insert(id, d);
      }
    }
    const std::optional<ScrollbarDrag> drag = ctx.memory().get<ScrollbarDrag>(id);
    if (drag && r.dragged && latest) {
      dragging = true;
      const double f = fraction_at(latest->x);
      switch (drag->mode) {
        case GrabMode::StartEdge: {
          ctx.set_cursor_icon(ui_core::CursorIcon::resize_horizontal);
          // The moving start stays at least 0.25 s before the fixed end. With 60 s in total, a
          // fixed end of 30 and a pointer at 0.25 of the track, n is 15 and the zoom is 60 / 15 =
          // 4, before the zoom limits.
          const double n =
              pcm_core::ordered_clamp(f * t_len, 0.0, std::fmax(drag->captured - 0.25, 0.0));
          view.zoom = pcm_core::ordered_clamp(t_len / std::fmax(drag->captured - n, 0.25), kMinZoom,
                                              max_zoom(t_len));
          view.offset = n;
          break;
        }
        case GrabMode::EndEdge: {
          ctx.set_cursor_icon(ui_core::CursorIcon::resize_horizontal);
          // The lower bound is capped at the total, so the clamp's bounds stay in order even when
          // the fixed start lies in the last quarter second.
          const double e =
              pcm_core::ordered_clamp(f * t_len, std::fmin(t_len, drag->captured + 0.25), t_len);
          view.zoom = pcm_core::ordered_clamp(t_len / std::fmax(e - drag->captured, 0.25), kMinZoom,
                                              max_zoom(t_len));
          view.offset = drag->captured;
          break;
        }
        case GrabMode::Move: {
          ctx.set_cursor_icon(ui_core::CursorIcon::grabbing);
          // Pointer distance becomes time over the whole track: 80.5 of 322 is a quarter, so 15 s
          // of a 60 s take.
          const double candidate = drag->captured + static_cast<double>(latest->x - drag->press) / track * t_len;
          // The finite test comes before the clamp, so a broken value goes to the start of the
          // take and is not stored in the view.
          view.offset =
              std::isfinite(candidate)
                  ? pcm_core::ordered_clamp(candidate, 0.0, std::fmax(t_len - window.duration, 0.0))
                  : 0.0;
          break;
        }
      }
    }
    if (r.drag_stopped) ctx.memory().remove<ScrollbarDrag>(id);
    // Jumps only when zoomed in. The clicked time lands mid-window unless that would pass either
    // end of the take.
    if (r.clicked && !r.keyboard_clicked && zoomed) {
      if (const auto pos = ctx.pointer_interact_position(); pos && !thumb.contains(*pos)) {
        const double candidate = fraction_at(pos->x) * t_len - 0.5 * window.duration;
        view.offset =
            std::isfinite(candidate)
                ? pcm_core::ordered_clamp(candidate, 0.0, std::fmax(t_len - window.duration, 0.0))
                : 0.0;
      }
    }
  }

  paint::fill(p,
              ui_core::Rect{{strip.min.x, strip.min.y + 3.0f}, {strip.max.x, strip.max.y - 3.0f}},
              paint::faded(theme.border, 0.28f), 3);
  ui_core::Color thumb_fill = paint::faded(theme.text_muted, 0.36f);
  // Hover or drag beats the zoomed tint, and the muted colour is left for a view that shows about
  // the whole take.
  if (over_thumb || dragging)
    thumb_fill = paint::faded(theme.accent, theme.dark ? 0.76f : 0.66f);
  else if (zoomed)
    thumb_fill = paint::faded(theme.accent, theme.dark ? 0.48f : 0.42f);
  paint_thumb(p, thumb, thumb_fill, theme);
  if (thumb.width() >= 28.0f) {
    const ui_core::Color grip = paint::faded(theme.text, zoomed ? 0.6f : 0.28f);
    paint::vline(p, thumb_left + 4.0f, strip.min.y + 4.0f, strip.max.y - 4.0f, 1.1f, grip);
    paint::vline(p, thumb_right - 4.0f, strip.min.y + 4.0f, strip.max.y - 4.0f, 1.1f, grip);
  }
}

}  // namespace velt_pitch_kit
