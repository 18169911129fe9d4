/*
 * Paints the time ruler above the plot and turns pointer input on it into seeks, loop edits and
 * zoom. Painting comes first, from the geometry passed in, and input is read afterwards. A Shift
 * drag marks a loop range, a mostly vertical drag zooms, and other drags and clicks seek. Range
 * and zoom gestures live in view.drag between frames, while seeks and loop edits go back to the
 * caller in RulerOutput. Tick spacing comes from the grid step, and labels are thinned to the
 * measured text width.
 */
#include "velt-pitch-kit/canvas/time_ruler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "canvas_paint.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-pitch-kit/canvas/canvas_wheel.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-pitch-kit/canvas/grid.hpp"

namespace velt_pitch_kit {
namespace {

void paint_ticks(ui_core::Context& ctx, ui_core::Painter& p, ui_core::Rect r, const PlotGeometry& g,
                 const velt_kit::Theme& theme) {
  const double step = time_grid_step(g.view_duration, g.plot.width());
  // Ticks are counted in whole steps from time zero, so each time is one multiplication and no
  // error builds up. A step of 0.5 with a view from 1.2 to 4.2 gives ticks 2 to 9.
  const auto first = pcm_core::saturate_cast<std::int64_t>(std::floor(g.view_start / step));
  const auto last = pcm_core::saturate_cast<std::int64_t>(std::ceil((g.view_start + g.view_duration) / step));
  const ui_core::Color major = paint::faded(theme.border, 0.95f);
  const ui_core::Color minor = paint::faded(theme.border, 0.55f);
  const ui_core::FontId mono{10.0f, ui_core::FontFamily::monospace};
  // The widest label of the window is its last one: labels only grow with the time.
  const double points_per_second = static_cast<double>(g.plot.width()) / std::fmax(g.view_duration, 0.000001);
  const double last_time = std::fmax(static_cast<double>(last) * step, 0.0);
  // Measured with the tick step because the label step is not known yet. The label step is never
  // finer, so it does not call for more decimals than were measured.
  const float widest = velt_kit::layout_single_line(ctx, ruler_label(last_time, step), mono)->size.x;
  const double label_step = ruler_label_step(step, points_per_second, widest);
  // Ticks per label, for example 4 for a tick step of 0.5 and a label step of 2. Testing the
  // absolute index against it keeps labels on the same times while the view scrolls.
  const double every = std::fmax(std::round(label_step / step), 1.0);
  // Minus infinity lets the first label pass the overlap test.
  float last_label_right = -std::numeric_limits<float>::infinity();
  // The count caps the work at 64 ticks if the step is tiny for the window.
  for (std::int64_t k = first, n = 0; k <= last && n < 64; ++k, ++n) {
    const double t = static_cast<double>(k) * step;
    if (t >= 0.0) {
      const float x = g.time_to_x(t);
      // The slack of 2 keeps a tick that is just off the edge. Its half-step minor tick is drawn
      // in the same branch, with its own stricter bounds.
      if (x >= g.plot.min.x - 2.0f && x <= r.max.x + 2.0f) {
        paint::vline(p, x, r.max.y - 8.0f, r.max.y - 1.0f, 1.0f, major);
        if (std::fmod(static_cast<double>(k), every) == 0.0) {
          // A label that would run past the ruler's end (the tick at the end of the take)
          // goes before its tick instead of being cut, unless it would touch the one before.
          const std::string label = ruler_label(t, label_step);
          const float width = velt_kit::layout_single_line(ctx, label, mono)->size.x;
          if (x + 4.0f + width <= r.max.x) {
            last_label_right =
                paint::text_at(ctx, p, label, mono, {x + 4.0f, r.min.y + 5.0f}, paint::Anchor::min,
                               paint::Anchor::min, theme.text_muted)
                    .max.x;
          } else if (x - 4.0f - width >= last_label_right + 6.0f) {
            last_label_right =
                paint::text_at(ctx, p, label, mono, {x - 4.0f, r.min.y + 5.0f}, paint::Anchor::max,
                               paint::Anchor::min, theme.text_muted)
                    .max.x;
          }
        }
        const float xm = g.time_to_x(t + step / 2.0);
        if (xm > g.plot.min.x && xm < r.max.x)
          paint::vline(p, xm, r.max.y - 4.0f, r.max.y - 1.0f, 1.0f, minor);
      }
    }
    // Leaving here, before the increment, avoids overflow when last has been saturated to the
    // largest integer.
    if (k == last) break;
  }
}

}  // namespace

// From one minute on, the format is minutes and padded seconds whatever the step: 65 gives
// "1:05.0". Below that the step sets the decimals, so neighbouring labels differ: 0.25 s steps
// give two, 0.5 s steps one, and whole seconds none.
std::string ruler_label(double t, double step) {
  const auto minutes = pcm_core::saturate_cast<std::uint64_t>(std::floor(t / 60.0));
  if (minutes > 0) return fmt::format("{}:{:04.1f}", minutes, t - 60.0 * static_cast<double>(minutes));
  if (step < 0.5) return fmt::format("{:.2f}s", t);
  if (step < 1.0) return fmt::format("{:.1f}s", t);
  return fmt::format("{:.0f}s", t);
}

double ruler_label_step(double tick_step, double points_per_second, float label_width) {
  // Written as a negated comparison so that NaN is caught too.
  if (!(tick_step > 0.0) || !std::isfinite(tick_step)) return 1.0;
  // Adds a gap of 10 to the label's own width.
  const double needed = static_cast<double>(std::fmax(label_width, 0.0f)) + 10.0;
  if (!(points_per_second > 0.0) || !std::isfinite(points_per_second)) return tick_step;
  // 1, 2, 4, 5, 10, 20, 40, 50, 100, ...: every label still sits on a tick.
  for (double decade = 1.0; decade < 1e9; decade *= 10.0) {
    for (double m : {1.0, 2.0, 4.0, 5.0}) {
      const double every = m * decade;
      // The first multiple wide enough wins. With ticks of 0.5 s, 40 units per second and a label
      // of 30, the need is 40: one tick gives 20, two give 40, so labels go every 1 s.
      if (every * tick_step * points_per_second >= needed) return every * tick_step;
    }
  }
  // Reached when even 5e8 ticks are too narrow for a label.
  return tick_step * 1e9;
}

// Once the painting is done, each gesture returns early, so the order of the tests sets their
// priority: double click, new range, gesture under way, then a plain drag or click. Seeks and loop
// edits are only reported; the view's drag state and zoom are changed here.
RulerOutput paint_ruler(ui_core::Region& ui, ui_core::Id canvas_id, ui_core::Rect r,
                        const PlotGeometry& g, const velt_kit::Theme& theme, double playhead,
                        double total, std::string_view caption,
                        std::optional<std::pair<double, double>> loop, CanvasView& view) {
  ui_core::Context& ctx = ui.context();
  const bool dark = theme.dark;
  ui_core::Painter p = ui.painter().with_clip(r);
  paint::fill(p, r, paint::pick(dark, paint::rgb(18, 20, 27), paint::rgb(241, 243, 248)));
  paint::hline(p, r.min.x, r.max.x, r.max.y - 0.5f, 1.0f, theme.border);
  paint::vline(p, g.keys.max.x, r.min.y, r.max.y, 1.0f, theme.border);
  paint::text_at(ctx, p, caption, ui_core::FontId{10.0f, ui_core::FontFamily::proportional},
                 {(r.min.x + g.keys.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f},
                 paint::Anchor::center, paint::Anchor::center, theme.text_muted);

  // The band follows a range being dragged, else the frame's loop.
  std::optional<std::pair<double, double>> band = loop;
  if (view.drag)
    if (const auto* range = std::get_if<RulerRange>(&*view.drag))
      band = std::pair{std::fmin(range->start, range->end), std::fmax(range->start, range->end)};
  const ui_core::Color loop_colour =
      paint::pick(dark, paint::rgb(232, 142, 66), paint::rgb(204, 88, 24));
  // Bands of 0.01 s or less are not drawn.
  if (band && band->second > band->first + 0.01) {
    const float xa = pcm_core::ordered_clamp(g.time_to_x(band->first), g.plot.min.x, r.max.x);
    const float xb = pcm_core::ordered_clamp(g.time_to_x(band->second), g.plot.min.x, r.max.x);
    // Clamping squeezes a band that is wholly out of view to zero width, and this drops it.
    if (xb > xa + 1.0f) {
      paint::fill(p, ui_core::Rect{{xa, r.min.y + 2.0f}, {xb, r.max.y - 2.0f}},
                  paint::faded(loop_colour, dark ? 0.22f : 0.16f), 3);
      paint::hline(p, xa, xb, r.min.y + 2.5f, 2.0f, loop_colour);
    }
  }
  paint_ticks(ctx, p, r, g, theme);
  if (const float x = g.time_to_x(playhead); x >= g.plot.min.x && x <= r.max.x) {
    const ui_core::Vec2 tri[] = {
        {x - 5.5f, r.max.y - 10.0f}, {x + 5.5f, r.max.y - 10.0f}, {x, r.max.y - 1.0f}};
    p.path(tri, true, paint::pick(dark, paint::rgb(241, 245, 249), paint::rgb(30, 41, 59)),
           ui_core::Stroke{});
  }

  // Input, over the plot part only.
  RulerOutput out;
  const ui_core::Id id = canvas_id.child("ruler");
  const ui_core::Response resp = ui.interact(ui_core::Rect{{g.plot.min.x, r.min.y}, r.max}, id,
                                             ui_core::Sense::clicks_and_drags());
  ctx.describe(id, ui_core::Role::slider, caption, ruler_label(g.view_start, time_grid_step(g.view_duration, g.plot.width())));
  const float plot_w = std::fmax(g.plot.width(), 1.0f);
  // Turns a position into a time and holds it within the take, so dragging past either end gives 0
  // or the total.
  const auto time_at = [&](float x) {
    const double t = g.view_start + static_cast<double>(x - g.plot.min.x) / plot_w * g.view_duration;
    return pcm_core::ordered_clamp(t, 0.0, total);
  };
  // Read only on a drag: reading copies the frame's events.
  const auto shift = [&] { return ctx.held_modifiers().shift; };
  if (resp.hovered && !view.drag) ctx.set_cursor_icon(ui_core::CursorIcon::resize_horizontal);
  if (resp.double_clicked) {
    out.loop_edit.kind = RulerLoopEdit::Kind::clear;
    return out;
  }
  if (resp.drag_started && shift()) {
    // The range starts where the drag began, not where it crossed the click slop.
    if (const auto pos = ctx.pointer_press_origin() ? ctx.pointer_press_origin() : ctx.pointer_interact_position()) {
      const double t = time_at(pos->x);
      // Starts empty, with both ends at the press. Later frames move only the end, and they test
      // view.drag, not Shift, so letting go of the key does not stop the range.
      view.drag = RulerRange{t, t};
    }
    return out;
  }
  const bool held = ctx.pointer_button_down(ui_core::PointerButton::Primary);
  if (view.drag) {
    if (auto* range = std::get_if<RulerRange>(&*view.drag)) {
      // A click later in this frame's events owns the latest position; the range keeps the
      // end it had.
      const bool click_after = resp.clicked && !held;
      if (const auto pos = ctx.pointer_latest_position(); pos && !click_after) range->end = time_at(pos->x);
      // The loop edit is held back until the button is released; meanwhile the band is painted
      // from view.drag.
      if (held) return out;
      // Sorted, so a drag from 8 s back to 3 s gives a loop from 3 to 8.
      const double s = std::fmin(range->start, range->end);
      const double e = std::fmax(range->start, range->end);
      view.drag.reset();
      // A range of 0.05 s or less is dropped and reports no loop edit.
      if (e - s > 0.05) out.loop_edit = RulerLoopEdit{RulerLoopEdit::Kind::set, s, e};
      // A click later in the same frame's events still seeks.
      if (resp.clicked)
        if (const auto pos = ctx.pointer_interact_position()) out.seek = time_at(pos->x);
      return out;
    }
    if (const auto* zoom = std::get_if<RulerZoom>(&*view.drag)) {
      ctx.set_cursor_icon(ui_core::CursorIcon::resize_vertical);
      if (const auto pos = ctx.pointer_latest_position()) {
        // Worked out from the zoom at the press: 70 units down doubles it and 70 up halves it, so
        // 2 becomes 4 or 1, within the limits.
        const double target = pcm_core::ordered_clamp(
            zoom->zoom_at_press * std::exp2(static_cast<double>(pos->y - zoom->press_y) / 70.0),
            1.0, max_zoom(total));
        // zoom_at is given a ratio, so the target is divided by the present zoom. The anchor is
        // the pressed spot as a fraction of the plot width.
        zoom_at(view, total, target / std::fmax(view.zoom, 1.0), zoom->anchor);
      }
      // Cleared after the zoom step, so movement in the release frame still counts.
      if (!held) view.drag.reset();
      return out;
    }
  }
  if (resp.dragged && !shift()) {
    const ui_core::Vec2 d = resp.drag_delta;
    // The movement must be clearly vertical to become a zoom: a delta of (2, 3) passes since 3 >
    // 2.8, while (3, 3) fails against 4.2 and seeks.
    if (std::fabs(d.y) > 2.5f && std::fabs(d.y) > 1.4f * std::fabs(d.x)) {
      if (const auto origin = ctx.pointer_press_origin())
        view.drag = RulerZoom{pcm_core::ordered_clamp(
                                  static_cast<double>(origin->x - g.plot.min.x) / plot_w, 0.0, 1.0),
                              view.zoom, origin->y};
      return out;
    }
    // Seeks on each dragged frame, so the playhead can follow the pointer before release.
    if (const auto pos = ctx.pointer_interact_position()) out.seek = time_at(pos->x);
  } else if (resp.clicked) {
    if (const auto pos = ctx.pointer_interact_position()) out.seek = time_at(pos->x);
  }
  return out;
}

}  // namespace velt_pitch_kit
