#include "ui-core/window_area.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ui_core {
namespace {

struct WindowAreaState {
  Rect rect;
  Rect frame_start;         // the rectangle when this frame began: every pass starts from it
  std::uint64_t frame = 0;
  // A press on an edge: where it began and the rectangle then. Resizing follows the pointer
  // from there, so every pass of a frame computes the same rectangle.
  std::optional<Vec2> grab_origin;
  Rect grab_rect;
  unsigned grab_edges = 0;
};

enum Edge : unsigned { left = 1, right = 2, top = 4, bottom = 8 };

float area_finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

struct Limits {
  Vec2 min_size;
  Vec2 max_size;
  Rect bounds;
};

Limits limits(const Context& ctx, const WindowAreaOptions& o) {
  Limits l;
  l.bounds = o.bounds && o.bounds->finite() && !o.bounds->empty() ? o.bounds->clamped() : ctx.screen_rect();
  l.min_size = {std::max(area_finite_or(o.min_size.x, 1.0f), 1.0f), std::max(area_finite_or(o.min_size.y, 1.0f), 1.0f)};
  const auto max_of = [](float v, float min) { return std::isnan(v) ? std::numeric_limits<float>::infinity() : std::max(v, min); };
  l.max_size = {max_of(o.max_size.x, l.min_size.x), max_of(o.max_size.y, l.min_size.y)};
  return l;
}

// Within the size limits first, then inside the bounds (which win when they are smaller).
Rect constrained(Rect r, const Limits& l) {
  if (!r.finite()) r = l.bounds;
  float w = std::clamp(r.width(), l.min_size.x, l.max_size.x);
  float h = std::clamp(r.height(), l.min_size.y, l.max_size.y);
  w = std::min(w, l.bounds.width());
  h = std::min(h, l.bounds.height());
  const float x = std::clamp(r.min.x, l.bounds.min.x, l.bounds.max.x - w);
  const float y = std::clamp(r.min.y, l.bounds.min.y, l.bounds.max.y - h);
  return Rect::from_min_size({x, y}, {w, h});
}

// Moves the dragged edges by `d`, keeping the opposite edges where they are.
Rect resized(Rect r, unsigned edges, Vec2 d, const Limits& l) {
  Rect out = r;
  if (edges & left)
    out.min.x = std::clamp(r.min.x + d.x, std::max(r.max.x - l.max_size.x, l.bounds.min.x), r.max.x - l.min_size.x);
  if (edges & right)
    out.max.x = std::clamp(r.max.x + d.x, r.min.x + l.min_size.x, std::min(r.min.x + l.max_size.x, l.bounds.max.x));
  if (edges & top)
    out.min.y = std::clamp(r.min.y + d.y, std::max(r.max.y - l.max_size.y, l.bounds.min.y), r.max.y - l.min_size.y);
  if (edges & bottom)
    out.max.y = std::clamp(r.max.y + d.y, r.min.y + l.min_size.y, std::min(r.min.y + l.max_size.y, l.bounds.max.y));
  return out;
}

CursorIcon cursor_for(unsigned edges) {
  switch (edges) {
    case left | top:
    case right | bottom: return CursorIcon::resize_nwse;
    case right | top:
    case left | bottom: return CursorIcon::resize_nesw;
    case left:
    case right: return CursorIcon::resize_horizontal;
    default: return CursorIcon::resize_vertical;
  }
}

}  // namespace

std::optional<Rect> window_rect(const Context& ctx, Id id) {
  if (const auto s = ctx.memory().get<WindowAreaState>(id)) return s->rect;
  return std::nullopt;
}

void set_window_rect(Context& ctx, Id id, Rect rect) {
  if (!rect.finite()) return;
  auto s = ctx.memory().get<WindowAreaState>(id).value_or(WindowAreaState{});
  s.rect = rect.clamped();
  s.frame_start = s.rect;
  ctx.memory().insert(id, s);
}

void forget_window(Context& ctx, Id id) { ctx.memory().remove<WindowAreaState>(id); }

Rect WindowAreaAccess::begin(Context& ctx, Id id, const WindowAreaOptions& o) {
  const Limits l = limits(ctx, o);
  const auto stored = ctx.memory().get<WindowAreaState>(id);
  WindowAreaState s = stored.value_or(WindowAreaState{});
  if (!stored || o.reset) s.rect = o.default_rect;
  if (s.frame != ctx.frame_number()) {
    s.frame = ctx.frame_number();
    s.frame_start = s.rect;
  } else if (o.reset) {
    s.frame_start = s.rect;
  }
  s.rect = constrained(s.frame_start, l);
  ctx.memory().insert(id, s);
  return s.rect;
}

void WindowAreaAccess::end(Context& ctx, Id id, const WindowAreaOptions& o, WindowAreaShown& shown) {
  if (!o.resizable || shown.sizing_pass) return;
  const Limits l = limits(ctx, o);
  const Rect r = shown.rect;
  const float e = std::clamp(area_finite_or(o.edge, 5.0f), 1.0f, 32.0f);
  const float c = 2.0f * e;  // corners reach further along their edges
  struct Zone {
    unsigned edges;
    Rect rect;
  };
  const std::array<Zone, 8> zones{{
      {left, {{r.min.x, r.min.y + c}, {r.min.x + e, r.max.y - c}}},
      {right, {{r.max.x - e, r.min.y + c}, {r.max.x, r.max.y - c}}},
      {top, {{r.min.x + c, r.min.y}, {r.max.x - c, r.min.y + e}}},
      {bottom, {{r.min.x + c, r.max.y - e}, {r.max.x - c, r.max.y}}},
      {left | top, {r.min, {r.min.x + c, r.min.y + c}}},
      {right | top, {{r.max.x - c, r.min.y}, {r.max.x, r.min.y + c}}},
      {left | bottom, {{r.min.x, r.max.y - c}, {r.min.x + c, r.max.y}}},
      {right | bottom, {{r.max.x - c, r.max.y - c}, r.max}},
  }};
  // Registered after the content, so the edges win presses over widgets beneath them.
  for (const Zone& z : zones) {
    const Response resp = ctx.interact(z.rect, id.child("window-edge", z.edges), Sense::drags(), true, shown.layer);
    if (resp.hovered || resp.dragged || resp.held) ctx.set_cursor_icon(cursor_for(z.edges));
    if (!resp.pressed && !resp.held && !resp.drag_started && !resp.drag_stopped) continue;
    auto s = ctx.memory().get<WindowAreaState>(id).value_or(WindowAreaState{r, r, ctx.frame_number(), {}, r, 0});
    if (resp.pressed || (resp.held && (!s.grab_origin || s.grab_edges != z.edges))) {
      if (const auto origin = ctx.pointer_press_origin()) {
        s.grab_origin = origin;
        s.grab_rect = r;
        s.grab_edges = z.edges;
      }
    }
    if (s.grab_origin && s.grab_edges == z.edges && (resp.dragged || resp.drag_started || resp.drag_stopped)) {
      const auto at = resp.drag_stopped ? ctx.last_release_position() : ctx.pointer_latest_position();
      if (at) {
        const Rect next = constrained(resized(s.grab_rect, z.edges, *at - *s.grab_origin, l), l);
        if (next != s.rect) {
          shown.resized = true;
          ctx.request_repaint();  // shown at its new size in the next frame
        }
        s.rect = next;
      }
    }
    // The grab stays after the release: a later pass of this frame computes from it again, and
    // the next press replaces it.
    ctx.memory().insert(id, s);
  }
}

}  // namespace ui_core
