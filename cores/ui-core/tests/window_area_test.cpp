#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ui-core/window_area.hpp"
#include "ui-harness/harness.hpp"

namespace {

using ui_core::Context;
using ui_core::CursorIcon;
using ui_core::Id;
using ui_core::Rect;
using ui_core::Region;
using ui_core::Sense;
using ui_core::Vec2;
using ui_core::WindowAreaOptions;
using ui_core::WindowAreaShown;
using ui_harness::Harness;

const Id kWindow = Id::global("hosted");

WindowAreaOptions options() {
  WindowAreaOptions o;
  o.default_rect = Rect::from_min_size({100, 77}, {800, 546});
  o.min_size = {480, 320};
  o.max_size = {968, 660};
  return o;
}

struct Shown {
  std::vector<WindowAreaShown> frames;
  bool content_clicked = false;
};

// Runs a frame of the window with a content widget filling it.
void frame(Harness& h, Shown& s, const WindowAreaOptions& o) {
  h.frame([&](Context& ctx) {
    s.frames.push_back(ui_core::show_window_area(ctx, kWindow, o, [&](Region& r) {
      const Rect all = r.max_rect();
      if (r.interact(all, kWindow.child("editor"), Sense::clicks_and_drags()).clicked) s.content_clicked = true;
    }));
  });
}

TEST(WindowArea, OpensAtItsDefaultWithinLimitsAndBounds) {
  const struct {
    const char* name;
    Rect screen;
    Rect default_rect;
    Rect shown;
  } cases[] = {
      {"as asked", {{0, 0}, {1000, 700}}, Rect::from_min_size({100, 77}, {800, 546}), Rect::from_min_size({100, 77}, {800, 546})},
      {"below the minimum", {{0, 0}, {1000, 700}}, Rect::from_min_size({10, 10}, {100, 100}), Rect::from_min_size({10, 10}, {480, 320})},
      {"beyond the maximum", {{0, 0}, {2000, 1000}}, Rect::from_min_size({0, 0}, {1500, 900}), Rect::from_min_size({0, 0}, {968, 660})},
      {"pushed back on screen", {{0, 0}, {1000, 700}}, Rect::from_min_size({600, 500}, {500, 400}), Rect::from_min_size({500, 300}, {500, 400})},
      {"screen smaller than the minimum", {{0, 0}, {400, 300}}, Rect::from_min_size({0, 0}, {500, 400}), Rect::from_min_size({0, 0}, {400, 300})},
      {"not a number", {{0, 0}, {1000, 700}}, Rect{{std::numeric_limits<float>::quiet_NaN(), 0}, {1, 1}}, Rect::from_min_size({0, 0}, {968, 660})},
  };
  for (const auto& c : cases) {
    Harness h;
    h.set_screen(c.screen);
    WindowAreaOptions o = options();
    o.default_rect = c.default_rect;
    Shown s;
    frame(h, s, o);
    frame(h, s, o);
    EXPECT_EQ(s.frames.back().rect, c.shown) << c.name;
    EXPECT_EQ(ui_core::window_rect(h.context(), kWindow), c.shown) << c.name;
  }
}

TEST(WindowArea, EdgesResizeOverTheContentWithinTheLimits) {
  Harness h;
  h.set_screen({{0, 0}, {1000, 700}});
  Shown s;
  const WindowAreaOptions o = options();
  frame(h, s, o);
  frame(h, s, o);
  const Rect start = s.frames.back().rect;

  // The bottom-right corner, dragged by (40, 30): the content beneath never sees the press.
  const Vec2 corner = start.max - Vec2{2, 2};
  h.move_to(corner).press(corner);
  frame(h, s, o);
  EXPECT_EQ(h.last().cursor_icon, CursorIcon::resize_nwse);
  h.move_to(corner + Vec2{40, 30});
  frame(h, s, o);
  EXPECT_TRUE(s.frames.back().resized);
  h.release(corner + Vec2{40, 30});
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect, (Rect{start.min, start.max + Vec2{40, 30}}));
  EXPECT_FALSE(s.content_clicked);

  // The left edge dragged right far past the minimum width stops there; the right edge stays.
  const Rect before = s.frames.back().rect;
  const Vec2 left{before.min.x + 2, before.center().y};
  h.move_to(left).press(left);
  frame(h, s, o);
  EXPECT_EQ(h.last().cursor_icon, CursorIcon::resize_horizontal);
  h.move_to(left + Vec2{700, 0}).release(left + Vec2{700, 0});
  frame(h, s, o);
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect, (Rect{{before.max.x - 480, before.min.y}, before.max}));

  // A press inside, away from the edges, is the content's.
  h.click_at(before.center());
  frame(h, s, o);
  EXPECT_TRUE(s.content_clicked);
}

TEST(WindowArea, ADiscardedPassDoesNotResizeTwice) {
  Harness h;
  h.set_screen({{0, 0}, {1000, 700}});
  Shown s;
  const WindowAreaOptions o = options();
  frame(h, s, o);
  frame(h, s, o);
  const Rect start = s.frames.back().rect;
  const Vec2 bottom{start.center().x, start.max.y - 2};
  h.move_to(bottom).press(bottom);
  frame(h, s, o);
  h.move_to(bottom + Vec2{0, 20}).release(bottom + Vec2{0, 20});
  h.frame([&](Context& ctx) {
    ui_core::show_window_area(ctx, kWindow, o, [](Region&) {});
    ctx.request_discard("measure a menu");
  });
  ASSERT_EQ(h.last().passes, 2);
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect.height(), start.height() + 20);
}

TEST(WindowArea, ResetAndSetRectAndForget) {
  Harness h;
  h.set_screen({{0, 0}, {1000, 700}});
  Shown s;
  WindowAreaOptions o = options();
  frame(h, s, o);
  ui_core::set_window_rect(h.context(), kWindow, Rect::from_min_size({20, 20}, {600, 400}));
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect, Rect::from_min_size({20, 20}, {600, 400}));
  o.reset = true;
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect, o.default_rect);  // in the same frame
  o.reset = false;
  ui_core::set_window_rect(h.context(), kWindow, Rect::from_min_size({30, 30}, {600, 400}));
  ui_core::forget_window(h.context(), kWindow);
  EXPECT_FALSE(ui_core::window_rect(h.context(), kWindow));
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect, o.default_rect);
}

}  // namespace
