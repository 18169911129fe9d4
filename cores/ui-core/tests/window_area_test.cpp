/*
 * Runs a resizable window through frames with simulated pointer input and compares the rectangle
 * it reports with the expected one. Most tests share one window id, one set of options and the
 * frame helper, which fills the window with a clickable widget so that edges and content compete
 * for the same press. Input is queued on the harness first and takes effect in the next frame, so
 * each step is an input followed by a frame. The rectangle lives in the context between frames,
 * where it can also be set, reset or forgotten.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ui-core/window_area.hpp"
#include "ui-harness/harness.hpp"

namespace {

const ui_core::Id kWindow = ui_core::Id::global("hosted");

// The default of 800 × 546 lies between both limits, so on a 1000 × 700 screen it opens unchanged
// and has room to grow by the drags below.
ui_core::WindowAreaOptions options() {
  ui_core::WindowAreaOptions o;
  o.default_rect = ui_core::Rect::from_min_size({100, 77}, {800, 546});
  o.min_size = {480, 320};
  o.max_size = {968, 660};
  return o;
}

// Results add up over the frames of a test: the newest rectangle is at the back, and
// content_clicked stays true once set.
struct Shown {
  std::vector<ui_core::WindowAreaShown> frames;
  bool content_clicked = false;
};

// Runs a frame of the window with a content widget filling it.
void frame(ui_harness::Harness& h, Shown& s, const ui_core::WindowAreaOptions& o) {
  h.frame([&](ui_core::Context& ctx) {
    s.frames.push_back(ui_core::show_window_area(ctx, kWindow, o, [&](ui_core::Region& r) {
      const ui_core::Rect all = r.max_rect();
      if (r.interact(all, kWindow.child("editor"), ui_core::Sense::clicks_and_drags()).clicked)
        s.content_clicked = true;
    }));
  });
}

TEST(WindowArea, OpensAtItsDefaultWithinLimitsAndBounds) {
  // Size limits apply first, then the screen, which wins even over the minimum: 400 × 300 is shown
  // although 480 × 320 is the least asked for. Position gives way before size: at (600, 500) a 500
  // × 400 window would end at (1100, 900), so it moves to (500, 300). A rectangle with a NaN opens
  // at the maximum size in the screen's corner.
  const struct {
    const char* name;
    ui_core::Rect screen;
    ui_core::Rect default_rect;
    ui_core::Rect shown;
  } cases[] = {
      {"as asked",
       {{0, 0}, {1000, 700}},
       ui_core::Rect::from_min_size({100, 77}, {800, 546}),
       ui_core::Rect::from_min_size({100, 77}, {800, 546})},
      {"below the minimum",
       {{0, 0}, {1000, 700}},
       ui_core::Rect::from_min_size({10, 10}, {100, 100}),
       ui_core::Rect::from_min_size({10, 10}, {480, 320})},
      {"beyond the maximum",
       {{0, 0}, {2000, 1000}},
       ui_core::Rect::from_min_size({0, 0}, {1500, 900}),
       ui_core::Rect::from_min_size({0, 0}, {968, 660})},
      {"pushed back on screen",
       {{0, 0}, {1000, 700}},
       ui_core::Rect::from_min_size({600, 500}, {500, 400}),
       ui_core::Rect::from_min_size({500, 300}, {500, 400})},
      {"screen smaller than the minimum",
       {{0, 0}, {400, 300}},
       ui_core::Rect::from_min_size({0, 0}, {500, 400}),
       ui_core::Rect::from_min_size({0, 0}, {400, 300})},
      {"not a number",
       {{0, 0}, {1000, 700}},
       ui_core::Rect{{std::numeric_limits<float>::quiet_NaN(), 0}, {1, 1}},
       ui_core::Rect::from_min_size({0, 0}, {968, 660})},
  };
  for (const auto& c : cases) {
    ui_harness::Harness h;
    h.set_screen(c.screen);
    ui_core::WindowAreaOptions o = options();
    o.default_rect = c.default_rect;
    Shown s;
    frame(h, s, o);
    // The second frame shows that the corrected rectangle holds and is not corrected again.
    frame(h, s, o);
    EXPECT_EQ(s.frames.back().rect, c.shown) << c.name;
    EXPECT_EQ(ui_core::window_rect(h.context(), kWindow), c.shown) << c.name;
  }
}

TEST(WindowArea, EdgesResizeOverTheContentWithinTheLimits) {
  ui_harness::Harness h;
  h.set_screen({{0, 0}, {1000, 700}});
  Shown s;
  const ui_core::WindowAreaOptions o = options();
  frame(h, s, o);
  frame(h, s, o);
  const ui_core::Rect start = s.frames.back().rect;

  // The bottom-right corner, dragged by (40, 30): the content beneath never sees the press.
  const ui_core::Vec2 corner = start.max - ui_core::Vec2{2, 2};
  // The point is 2 inside both edges, at (898, 621), so it also lies over the content widget.
  h.move_to(corner).press(corner);
  frame(h, s, o);
  EXPECT_EQ(h.last().cursor_icon, ui_core::CursorIcon::resize_nwse);
  h.move_to(corner + ui_core::Vec2{40, 30});
  frame(h, s, o);
  EXPECT_TRUE(s.frames.back().resized);
  h.release(corner + ui_core::Vec2{40, 30});
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect, (ui_core::Rect{start.min, start.max + ui_core::Vec2{40, 30}}));
  EXPECT_FALSE(s.content_clicked);

  // The left edge dragged right far past the minimum width stops there; the right edge stays.
  const ui_core::Rect before = s.frames.back().rect;
  const ui_core::Vec2 left{before.min.x + 2, before.center().y};
  h.move_to(left).press(left);
  frame(h, s, o);
  EXPECT_EQ(h.last().cursor_icon, ui_core::CursorIcon::resize_horizontal);
  // Move and release arrive in the same frame, so the movement must still count although the
  // button is already up at its end. The left edge would go from 100 to 800 and leave a width of
  // 140; it stops at 940 - 480 = 460.
  h.move_to(left + ui_core::Vec2{700, 0}).release(left + ui_core::Vec2{700, 0});
  frame(h, s, o);
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect, (ui_core::Rect{{before.max.x - 480, before.min.y}, before.max}));

  // A press inside, away from the edges, is the content's.
  h.click_at(before.center());
  // The click is at (520, 365), the centre before the left edge moved, which is still 60 inside
  // the new edge at 460.
  frame(h, s, o);
  EXPECT_TRUE(s.content_clicked);
}

TEST(WindowArea, ADiscardedPassDoesNotResizeTwice) {
  ui_harness::Harness h;
  h.set_screen({{0, 0}, {1000, 700}});
  Shown s;
  const ui_core::WindowAreaOptions o = options();
  frame(h, s, o);
  frame(h, s, o);
  const ui_core::Rect start = s.frames.back().rect;
  const ui_core::Vec2 bottom{start.center().x, start.max.y - 2};
  h.move_to(bottom).press(bottom);
  frame(h, s, o);
  h.move_to(bottom + ui_core::Vec2{0, 20}).release(bottom + ui_core::Vec2{0, 20});
  // The discard makes the frame run its callback twice on the same move and release. The drag has
  // to be applied once, giving a height of 566 and not 586.
  h.frame([&](ui_core::Context& ctx) {
    ui_core::show_window_area(ctx, kWindow, o, [](ui_core::Region&) {});
    ctx.request_discard("measure a menu");
  });
  // Without a second pass the height check below would prove nothing.
  ASSERT_EQ(h.last().passes, 2);
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect.height(), start.height() + 20);
}

TEST(WindowArea, ResetAndSetRectAndForget) {
  ui_harness::Harness h;
  h.set_screen({{0, 0}, {1000, 700}});
  Shown s;
  ui_core::WindowAreaOptions o = options();
  frame(h, s, o);
  ui_core::set_window_rect(h.context(), kWindow, ui_core::Rect::from_min_size({20, 20}, {600, 400}));
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect, ui_core::Rect::from_min_size({20, 20}, {600, 400}));
  o.reset = true;
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect, o.default_rect);  // in the same frame
  // Left on, the reset would restore the default by itself and hide whether forget_window works.
  o.reset = false;
  // Set to something other than the default, so that opening at the default again shows the stored
  // rectangle is gone.
  ui_core::set_window_rect(h.context(), kWindow, ui_core::Rect::from_min_size({30, 30}, {600, 400}));
  ui_core::forget_window(h.context(), kWindow);
  EXPECT_FALSE(ui_core::window_rect(h.context(), kWindow));
  frame(h, s, o);
  EXPECT_EQ(s.frames.back().rect, o.default_rect);
}

}  // namespace
