// A floating window inside the application window (a hosted plug-in editor): an area with a
// rectangle of its own, kept in temporary memory by id, that the user resizes from its edges
// and corners. It opens at its default rectangle; its size stays within the minimum and
// maximum and its rectangle within the bounds (the screen unless given). A reset returns it
// to the default rectangle in that frame. The caller moves it with set_window_rect.
#pragma once

#include <limits>
#include <optional>

#include "ui-core/area.hpp"

namespace ui_core {

struct WindowAreaOptions {
  Order order = Order::middle;
  Rect default_rect;
  Vec2 min_size{1, 1};
  Vec2 max_size{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  std::optional<Rect> bounds;  // none: the screen
  bool resizable = true;
  bool reset = false;          // back to the default rectangle this frame
  float edge = 5.0f;           // points along each edge that resize it
};

struct WindowAreaShown {
  Rect rect;
  LayerId layer;        // where its content is painted (an overlay goes here too)
  Response background;  // of the whole window
  bool resized = false; // by the user in this frame
  bool sizing_pass = false;
};

// The window's rectangle as it will be shown next, if it was shown before.
std::optional<Rect> window_rect(const Context& ctx, Id id);
// Moves or resizes it (kept within the limits when next shown).
void set_window_rect(Context& ctx, Id id, Rect rect);
// Forgets it: the next show opens at the default rectangle again.
void forget_window(Context& ctx, Id id);

struct WindowAreaAccess {
  static Rect begin(Context& ctx, Id id, const WindowAreaOptions& options);
  static void end(Context& ctx, Id id, const WindowAreaOptions& options, WindowAreaShown& shown);
};

// `body(Region&)` lays out the content in a region exactly the window's size.
template <class Fn>
WindowAreaShown show_window_area(Context& ctx, Id id, const WindowAreaOptions& options, Fn&& body) {
  const Rect rect = WindowAreaAccess::begin(ctx, id, options);
  AreaOptions area;
  area.order = options.order;
  area.position = rect.min;
  area.max_size = rect.size();
  WindowAreaShown shown;
  const AreaShown a = show_area(ctx, id, area, [&](Region& r) {
    Region content = r.child(Layout::top_down(), rect, id.child("window-content"));
    content.set_clip_rect(rect);
    body(content);
    r.allocate_rect(rect);
  });
  shown.rect = rect;
  shown.layer = LayerId{options.order, id};
  shown.background = a.response;
  shown.sizing_pass = a.sizing_pass;
  WindowAreaAccess::end(ctx, id, options, shown);
  return shown;
}

}  // namespace ui_core
