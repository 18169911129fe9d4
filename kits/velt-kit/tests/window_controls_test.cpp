/*
 * Draws the minimize, maximize and close buttons into a fixed strip and checks their hit boxes,
 * colours, glyphs and the window commands they cause. Controls keeps the inputs maximized and
 * active and stores the returned close flag, which each frame overwrites. Tests move or click the
 * pointer, run a frame, then inspect the shapes, widgets and commands of that frame. Minimize and
 * maximize are seen as commands in the frame output, while close is seen only through the returned
 * flag.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "color_print.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/hosted/window_controls.hpp"
#include "velt-kit/theme/paint.hpp"
#include "widget_scene.hpp"

namespace window_controls_test {

// Listed from left to right, so an index here also fits the expected centres and labels.
constexpr velt_kit::WindowAction kWindowControlsActions[] = {
    velt_kit::WindowAction::Minimize, velt_kit::WindowAction::Maximize, velt_kit::WindowAction::Close};

struct Controls {
  velt_test::Scene s;
  bool maximized = false;
  bool active = true;
  bool closed = false;
  // The strip runs from x 100 to 400 and y 10 to 36, and the absolute coordinates in the tests
  // depend on those numbers.
  const ui_core::FrameOutput& frame() {
    return s.frame([&](ui_core::Region& r) {
      ui_core::Region strip = r.child(ui_core::Layout::left_to_right(), ui_core::Rect{{100, 10}, {400, 36}});
      closed = velt_kit::window_controls_ui(strip, velt_kit::titlebar_palette(r.context()), maximized, active,
                                            velt_kit::window_action_labels(velt_kit::Language::en));
    });
  }
  // The y of 23 is the middle of the strip, (10 + 36) / 2; the x adds the button's offset to the
  // strip's left edge.
  velt_kit::Vec2 centre(velt_kit::WindowAction a) const { return {100 + velt_kit::window_control_offset(a), 23}; }
  // Discs are recognised by their width of 13 and come back in drawing order: minimize, maximize,
  // close.
  std::vector<ui_core::ShapeRecord> discs() const {
    std::vector<ui_core::ShapeRecord> out;
    for (const auto& sh : s.shapes(ui_core::ShapeKind::circle_filled))
      if (sh.rect.width() == 13.0f) out.push_back(sh);
    return out;
  }
  std::size_t glyph_shapes() const {
    return s.shapes(ui_core::ShapeKind::line).size() + s.shapes(ui_core::ShapeKind::path).size();
  }
};

TEST(WindowControls, HitBoxesLabelsAndOrder) {
  Controls c;
  c.frame();
  // Centres are 21 apart and hit boxes 20 wide, which leaves a gap of 1: minimize covers 96.5 to
  // 116.5 and maximize starts at 117.5.
  const float centres[] = {6.5f, 27.5f, 48.5f};
  const char* labels[] = {"Minimize", "Maximize", "Close"};
  for (int i = 0; i < 3; ++i) {
    const auto* w = c.s.h.widget(velt_kit::window_control_id(kWindowControlsActions[i]));
    ASSERT_NE(w, nullptr) << labels[i];
    EXPECT_EQ(w->rect, (ui_core::Rect{{100 + centres[i] - 10, 10}, {100 + centres[i] + 10, 36}})) << labels[i];
    EXPECT_EQ(w->label, labels[i]);
    EXPECT_EQ(w->role, ui_core::Role::button);
  }
  // Close has index 0 in its id although it is drawn last, so ids don't follow the order on
  // screen.
  EXPECT_EQ(velt_kit::window_control_id(velt_kit::WindowAction::Close),
            ui_core::kNoId.child("ostrel-window-control", 0));
  ASSERT_EQ(c.s.h.last().window_zones.size(), 1u);
  // The zone ends at the right edge of the last disc, 100 + 48.5 + 6.5 = 155, while the close hit
  // box reaches 158.5.
  EXPECT_EQ(c.s.h.last().window_zones[0],
            (ui_core::WindowZone{ui_core::Rect{{100, 10}, {155, 36}}, ui_core::WindowZoneKind::control}));
  const auto discs = c.discs();
  ASSERT_EQ(discs.size(), 3u);
  EXPECT_EQ(discs[0].color, velt_kit::Color::opaque(254, 188, 46));
  EXPECT_EQ(discs[1].color, velt_kit::Color::opaque(40, 200, 64));
  EXPECT_EQ(discs[2].color, velt_kit::Color::opaque(255, 95, 87));
  EXPECT_EQ(c.glyph_shapes(), 0u) << "no glyphs while nothing is hovered or focused";
}

TEST(WindowControls, ClicksMinimizeMaximizeAndRestore) {
  struct Case {
    velt_kit::WindowAction action;
    bool maximized;
    // Stays empty for close, which asks the caller to act instead of queuing a command.
    std::vector<ui_core::WindowCommand> commands;
    bool closed;
  };
  const Case cases[] = {
      {velt_kit::WindowAction::Minimize, false, {ui_core::WindowCommand::minimize}, false},
      {velt_kit::WindowAction::Maximize, false, {ui_core::WindowCommand::maximize}, false},
      {velt_kit::WindowAction::Maximize, true, {ui_core::WindowCommand::restore}, false},
      {velt_kit::WindowAction::Close, false, {}, true},
  };
  for (const Case& k : cases) {
    Controls c;
    c.maximized = k.maximized;
    // The buttons must have been drawn once before a click can land on them.
    c.frame();
    c.s.h.click_at(c.centre(k.action));
    c.frame();
    EXPECT_EQ(c.s.h.last().window_commands, k.commands) << static_cast<int>(k.action);
    EXPECT_EQ(c.closed, k.closed);
    c.frame();
    EXPECT_TRUE(c.s.h.last().window_commands.empty());
    EXPECT_FALSE(c.closed) << "reported once";
  }
}

TEST(WindowControls, MaximizedShowsTheRestoreLabelAndInwardGlyph) {
  // The maximize glyph's right-angle corners point away from the centre, restore's toward it:
  // restore's glyph comes closer to the disc's centre.
  float nearest[2] = {1e9f, 1e9f};
  for (const bool maximized : {false, true}) {
    Controls c;
    c.maximized = maximized;
    c.s.h.move_to(c.centre(velt_kit::WindowAction::Maximize));
    c.frame();
    EXPECT_EQ(c.s.h.widget(velt_kit::window_control_id(velt_kit::WindowAction::Maximize))->label,
              maximized ? "Restore" : "Maximize");
    const velt_kit::Vec2 ce = c.centre(velt_kit::WindowAction::Maximize);
    // Alpha 145 and the 4-unit box around the centre pick out the glyph's vertices. The distance
    // is the larger of the x and y offsets, and the smallest one is kept for each state.
    for (const auto& v : c.s.h.last().painted.vertices)
      if (v.color.a == 145 && std::abs(v.position.x - ce.x) < 4 && std::abs(v.position.y - ce.y) < 4)
        nearest[maximized] = std::min(nearest[maximized], std::max(std::abs(v.position.x - ce.x), std::abs(v.position.y - ce.y)));
  }
  EXPECT_LT(nearest[1] + 0.5f, nearest[0]);
}

TEST(WindowControls, InactiveGreyGlyphsOnStripHoverAndFocusRing) {
  Controls c;
  c.active = false;
  // At x 117 the pointer lies between the minimize disc, which ends at 113, and the maximize disc,
  // which starts at 121. Glyphs appear on all three buttons all the same.
  c.s.h.move_to({100 + 17, 12});  // the strip, between two discs
  c.frame();
  for (const auto& d : c.discs()) EXPECT_EQ(d.color, velt_kit::Color::opaque(85, 85, 92));
  EXPECT_EQ(c.glyph_shapes(), 2u + 1u + 2u) << "close: two lines, minimize: one, maximize: two triangles";
  for (const auto& sh : c.s.shapes(ui_core::ShapeKind::circle_stroke))
    if (sh.rect.width() == 13.0f) {
      EXPECT_EQ(sh.color, (velt_kit::Color{0, 0, 0, 24}));
    }

  // Keyboard focus away from the pointer: the ring in the selection fill, and that button's glyph.
  Controls f;
  // With the pointer far from the strip, any glyph must come from keyboard focus.
  f.s.h.move_to({600, 500});
  // Focus is requested in a frame that draws no controls; the next frame draws them with it.
  f.s.frame([&](ui_core::Region& r) {
    r.context().request_focus(velt_kit::window_control_id(velt_kit::WindowAction::Close));
  });
  f.frame();
  const auto rings = f.s.shapes(ui_core::ShapeKind::circle_stroke);
  // The focus ring is 11 wide, which tells it apart from the 13-wide outline of a disc.
  const auto ring = std::find_if(rings.begin(), rings.end(), [](const auto& sh) { return sh.rect.width() == 11.0f; });
  ASSERT_NE(ring, rings.end());
  EXPECT_EQ(ring->rect.center(), f.centre(velt_kit::WindowAction::Close));
  EXPECT_EQ(ring->color, velt_kit::titlebar_palette(f.s.h.context()).selection_fill);
  // Two shapes are the two lines of the close glyph, so the other buttons show none.
  EXPECT_EQ(f.glyph_shapes(), 2u);
  f.s.h.key_tap(ui_core::Key::Enter);
  f.frame();
  EXPECT_TRUE(f.closed) << "keyboard activation closes";
}

TEST(WindowControls, HoldingCloseDarkensItAndReleaseReturnsTrueOnce) {
  Controls c;
  c.frame();
  // The button is pressed and not released, so the next frame sees it held.
  c.s.h.move_to(c.centre(velt_kit::WindowAction::Close)).press(c.centre(velt_kit::WindowAction::Close));
  c.frame();
  EXPECT_FALSE(c.closed);
  // The colour channels are four fifths of the resting 255, 95, 87: that gives 204, 76 and 69.6,
  // rounded to 70.
  EXPECT_EQ(c.discs()[2].color, velt_kit::premultiply(204, 76, 70, 204));
  EXPECT_EQ(c.discs()[0].color, velt_kit::Color::opaque(254, 188, 46));
  c.s.h.release(c.centre(velt_kit::WindowAction::Close));
  c.frame();
  EXPECT_TRUE(c.closed);
  c.frame();
  EXPECT_FALSE(c.closed);
}

TEST(WindowControls, LabelsDragAndWindowDescription) {
  const velt_kit::WindowActionLabels de = velt_kit::window_action_labels(velt_kit::Language::de);
  EXPECT_NE(de.close, "window.close");
  // Differing German and English labels show that the language argument takes effect.
  EXPECT_NE(de.restore, velt_kit::window_action_labels(velt_kit::Language::en).restore);
  ui_harness::Harness h;
  // The drag needs no controls on screen; one call inside a frame queues the command.
  const auto& out = h.frame([](ui_core::Context& ctx) { velt_kit::start_window_drag(ctx); });
  EXPECT_EQ(out.window_commands, std::vector<ui_core::WindowCommand>{ui_core::WindowCommand::start_move});
  const ui_core::WindowDescription d = velt_kit::viewport_builder_with_title("Merrow");
  EXPECT_EQ(d.title, "Merrow");
  EXPECT_TRUE(d.own_title_bar);
  EXPECT_EQ(d.size, (velt_kit::Vec2{0, 0}));
}

}  // namespace window_controls_test
