/*
 * Splits a region into two panes with a draggable divider between them. A pane description passes
 * by value through the setters; split_pane_begin then limits the caller's stored length, lays out
 * the rectangles, lets split_pane_drag apply pointer movement and returns a frame. split_pane_end
 * paints the divider from that frame and claims the space, so it has to follow split_pane_begin
 * with the same pane and region. Between frames the length lives with the caller, and the start of
 * a drag in the context's memory.
 */
#include <algorithm>
#include <cmath>

#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"

namespace velt_kit {

namespace {

// Where a drag began: the press position and the pane length at that moment. Later frames measure
// from this fixed start instead of adding up steps, so a pointer that overshoots a limit and
// returns finds the divider under it again.
struct SplitAnchor {
  float coordinate = 0.0f;  // along the axis, in the handle's layer
  float length = 0.0f;
};

bool horizontal(SplitOrientation o) { return o == SplitOrientation::Left || o == SplitOrientation::Right; }

float along(SplitOrientation o, Vec2 p) { return horizontal(o) ? p.x : p.y; }

// A screen position in the coordinates of the layer (through its transform).
Vec2 into_layer(const ui_core::Context& ctx, ui_core::LayerId layer, Vec2 p) {
  const ui_core::LayerTransform t = ctx.layer_transform(layer);
  // Undoes the layer's shift first, then its scale: with translation 10 and scale 2, a screen x of
  // 110 becomes 50.
  return (p - t.translation) * (1.0f / t.scale);
}

float clamp_into(SplitRange r, float v) { return std::max(r.start, std::min(v, r.end)); }

}  // namespace

SplitPane split_pane(std::string_view id, SplitOrientation orientation) {
  return SplitPane{.id = ui_core::Id::global(id), .orientation = orientation};
}

SplitPane split_pane_default_first(SplitPane pane, float length) {
  if (std::isfinite(length)) pane.default_first = std::max(length, 48.0f);
  return pane;
}

// A non-finite argument leaves that minimum as it was; a finite one is raised to at least 40.
// Positive minimums matter because split_pane_range divides by their sum.
SplitPane split_pane_min_sizes(SplitPane pane, float first, float second) {
  if (std::isfinite(first)) pane.min_first = std::max(first, 40.0f);
  if (std::isfinite(second)) pane.min_second = std::max(second, 40.0f);
  return pane;
}

// Limits for the first pane's length; span excludes the divider. With minimums 100 and 200, a span
// of 500 gives 100 to 300. A span of 150 cannot hold both, so it is shared in proportion: start
// and end are both 50 and the divider cannot move.
SplitRange split_pane_range(const SplitPane& pane, float span) {
  const double a = pane.min_first, b = pane.min_second, s = span;
  if (s >= a + b) {
    const double hi = std::max(a, s - b);
    return {static_cast<float>(a), std::isfinite(hi) ? static_cast<float>(hi) : static_cast<float>(a)};
  }
  const auto shared = static_cast<float>(s * a / (a + b));
  return {shared, shared};
}

// The results are first pane, divider band and second pane, with len measured from the edge the
// orientation names. For x from 0 to 500, len 200 and d 8, Left gives 0 to 200, 200 to 208 and 208
// to 500; Right gives 300 to 500, 292 to 300 and 0 to 292.
SplitRects split_pane_rects(const SplitPane& pane, Rect r, float d, float len) {
  switch (pane.orientation) {
    case SplitOrientation::Left:
      return {{r.min, {r.min.x + len, r.max.y}}, {{r.min.x + len, r.min.y}, {r.min.x + len + d, r.max.y}},
              {{r.min.x + len + d, r.min.y}, r.max}};
    case SplitOrientation::Right:
      return {{{r.max.x - len, r.min.y}, r.max}, {{r.max.x - len - d, r.min.y}, {r.max.x - len, r.max.y}},
              {r.min, {r.max.x - len - d, r.max.y}}};
    case SplitOrientation::Top:
      return {{r.min, {r.max.x, r.min.y + len}}, {{r.min.x, r.min.y + len}, {r.max.x, r.min.y + len + d}},
              {{r.min.x, r.min.y + len + d}, r.max}};
    case SplitOrientation::Bottom:
      return {{{r.min.x, r.max.y - len}, r.max}, {{r.min.x, r.max.y - len - d}, {r.max.x, r.max.y - len}},
              {r.min, {r.max.x, r.max.y - len - d}}};
  }
  return {};
}

float split_pane_drag(const SplitPane& pane, ui_core::Region& region, const ui_core::Response& handle, float& slot,
                      SplitRange range, float current) {
  ui_core::Context& ctx = region.context();
  const ui_core::Id key = handle.id.child("resize");
  const SplitDragSnapshot snap = split_drag_snapshot(ctx);
  // Losing window focus or disabling the handle drops the anchor, so resizing resumes only after a
  // new press.
  if (!snap.window_focused || !handle.enabled) {
    ctx.memory().remove<SplitAnchor>(key);
    return current;
  }
  if (handle.pressed && snap.pressed)
    if (const auto origin = ctx.pointer_press_origin())
      ctx.memory().insert(key, SplitAnchor{along(pane.orientation, into_layer(ctx, region.layer(), *origin)), current});
  // Read before the removal below, so the frame that sees the button released can still apply the
  // final position.
  const std::optional<SplitAnchor> anchor = ctx.memory().get<SplitAnchor>(key);
  if (!snap.held) ctx.memory().remove<SplitAnchor>(key);
  if (handle.clicked && handle.double_clicked) {
    // The slot gets the unclamped default, so a default too long for the present span takes full
    // effect once there is room.
    slot = pane.default_first;
    return clamp_into(range, pane.default_first);
  }
  if (!anchor) return current;
  std::optional<Vec2> at;
  if (handle.dragged) at = ctx.pointer_latest_position();
  else if (!handle.clicked) at = snap.release;
  if (!at) return current;
  float delta = along(pane.orientation, into_layer(ctx, region.layer(), *at)) - anchor->coordinate;
  // Right and Bottom panes grow towards smaller coordinates. A Right pane of 200 pressed at x 400
  // and dragged to 380 has a delta of -20, flipped to 20, so its length becomes 220.
  if (pane.orientation == SplitOrientation::Right || pane.orientation == SplitOrientation::Bottom) delta = -delta;
  const float next = clamp_into(range, anchor->length + delta);
  // Writing only on a change preserves a stored length that a small region has merely clamped; it
  // returns when the region grows.
  if (next != current) {
    slot = next;
    ctx.request_repaint();
  }
  return next;
}

void split_pane_paint_divider(const SplitPane& pane, ui_core::Region& region, const ui_core::Response& handle,
                              Rect band, const Theme& theme) {
  ui_core::Context& ctx = region.context();
  const bool across = horizontal(pane.orientation);
  const bool dragged = handle.dragged || handle.held;
  if (handle.hovered || dragged)
    ctx.set_cursor_icon(across ? ui_core::CursorIcon::resize_horizontal : ui_core::CursorIcon::resize_vertical);
  if (!widget_visible(region, band)) return;
  Painter p = region.painter().with_clip(band);
  const bool lit = handle.hovered || dragged;
  const Color line = dragged ? theme.accent : handle.hovered ? lerp_color(theme.border, theme.accent, 0.55f) : theme.border;
  const Stroke stroke{lit ? 1.5f : 1.0f, line};
  const Vec2 c = band.center();
  if (across) p.line({c.x, band.min.y}, {c.x, band.max.y}, stroke);
  else p.line({band.min.x, c.y}, {band.max.x, c.y}, stroke);
  const Vec2 grip = lit ? Vec2{3, 26} : Vec2{2, 14};
  const Vec2 size = across ? grip : Vec2{grip.y, grip.x};
  p.rect_filled({c - size * 0.5f, c + size * 0.5f}, Radii::same(2),
                lit ? theme.accent : lerp_color(theme.border, theme.text_muted, 0.35f));
}

SplitFrame split_pane_begin(const SplitPane& pane, ui_core::Region& region, float& length) {
  Rect whole = region.available_rect();
  whole.max = {std::max(whole.max.x, whole.min.x), std::max(whole.max.y, whole.min.y)};
  SplitFrame f;
  f.whole = whole;
  f.id = region.id().child(static_cast<std::int64_t>(pane.id.value));
  const float span = horizontal(pane.orientation) ? whole.width() : whole.height();
  // A region thinner than 8 goes wholly to the divider: a span of 5 gives d = 5 and leaves 0 for
  // the panes.
  const float d = std::min(span, 8.0f);
  const SplitRange range = split_pane_range(pane, span - d);
  const float current = clamp_into(range, std::isfinite(length) ? length : pane.default_first);
  f.rects = split_pane_rects(pane, whole, d, current);
  f.handle = region.interact(f.rects.divider, f.id.child("handle"), ui_core::Sense::clicks_and_drags());
  const float next = split_pane_drag(pane, region, f.handle, length, range, current);
  // The first layout served the hit test; this one uses the length after dragging, so the panes
  // follow the pointer in the same frame.
  f.rects = split_pane_rects(pane, whole, d, next);
  return f;
}

void split_pane_end(const SplitPane& pane, ui_core::Region& region, const SplitFrame& f) {
  split_pane_paint_divider(pane, region, f.handle, f.rects.divider, theme_for_ui(region));
  region.allocate_rect(f.whole);
}

}  // namespace velt_kit
