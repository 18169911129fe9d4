/*
 * Checks buttons, a switch and menu rows by drawing them in a scene and reading back what was
 * painted and reported. The width rules are also tested directly, without a frame. Interaction
 * tests draw once to learn where a widget lies, queue pointer or key input, and draw again to see
 * the response; a response variable captured by the drawing lambda is overwritten in each frame.
 * Colours are compared with values worked out from the scene's theme in most places, so a changed
 * theme colour does not break those checks.
 */
#include <gtest/gtest.h>

#include "color_print.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "widget_scene.hpp"

namespace buttons_test {

TEST(ButtonWidth, ContentPaddingAndIconAdvances) {
  const velt_kit::ButtonMetrics medium = velt_kit::button_metrics(velt_kit::ControlSize::Medium, true);
  struct Case {
    const char* name;
    velt_kit::ButtonContent content;
    float min_width;
    float want;
  };
  // A Medium button puts 24 points of padding around its label, so 60 gives 84. A leading icon
  // adds 20.5 beside a label but 16 without one, hence 104.5 and 40. With no content the width
  // equals the height, 28. The minimum is a floor for the whole button and is not added to it.
  const Case cases[] = {
      {"label 60", {60, true}, 0, 84},
      {"label 60 and a leading icon", {60, true, true}, 0, 104.5f},
      {"no label, a leading icon", {0, false, true}, 0, 40},
      {"nothing at all is square", {0, false}, 0, 28},
      {"min width wins", {60, true}, 120, 120},
      {"label, trailing icon, tone and shortcut", {60, true, false, true, true, 30.0f}, 0, 60 + 22.5f + 13 + 42 + 12 + 10},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(velt_kit::button_desired_width(medium, c.content, c.min_width).width, c.want) << c.name;
  // Compact density: Default takes the small metrics but a 14.5 icon box.
  EXPECT_EQ(velt_kit::button_metrics(velt_kit::ControlSize::Default, false).icon, 14.5f);
  EXPECT_EQ(velt_kit::icon_button_metrics(velt_kit::ControlSize::Default, false).icon, 14.5f);
  EXPECT_EQ(velt_kit::button_metrics(velt_kit::ControlSize::Default, true).height, 28.0f);
  EXPECT_EQ(velt_kit::icon_button_metrics(velt_kit::ControlSize::XLarge, true).radius, 7);
  EXPECT_EQ(velt_kit::icon_button_metrics(velt_kit::ControlSize::Large, true).radius, 6);
  // NaN and negative minimum widths both turn into 0, so neither can reach the width calculation.
  EXPECT_EQ(velt_kit::button_min_width(velt_kit::button_primary("x"), NAN).min_width, 0.0f);
  EXPECT_EQ(velt_kit::button_min_width(velt_kit::button_primary("x"), -5).min_width, 0.0f);
}

TEST(ButtonWidth, AShownButtonTakesItsMeasuredLabelPlusPadding) {
  velt_test::Scene s;
  ui_core::Response text, icon_only, wide;
  float label = 0;
  s.frame([&](ui_core::Region& r) {
    // The label is measured with the same text and a 13 point font, so the expected width follows
    // the installed font instead of a fixed number.
    label = r.context().layout_text("Export", velt_kit::FontId{13.0f})->size.x;
    velt_kit::Button b = velt_kit::button_secondary("Export");
    b.size = velt_kit::ControlSize::Medium;
    text = velt_kit::button_ui(b, r);
    velt_kit::Button i = velt_kit::button_ghost("");
    i.size = velt_kit::ControlSize::Medium;
    i.leading_icon = 12;
    icon_only = velt_kit::button_ui(i, r);
    // fill_width ignores the label's width and takes the whole region, 800 points here.
    velt_kit::Button w = velt_kit::button_primary("Export");
    w.fill_width = true;
    wide = velt_kit::button_ui(w, r);
  });
  EXPECT_FLOAT_EQ(text.rect.width(), label + 24);
  EXPECT_EQ(text.rect.height(), 28);
  // The same 40 as the table's row without a label: 24 of padding and 16 for the icon.
  EXPECT_EQ(icon_only.rect.width(), 40);
  EXPECT_EQ(wide.rect.width(), 800);
  EXPECT_EQ(s.h.widget(text.id)->role, ui_core::Role::button);
  EXPECT_EQ(s.h.widget(text.id)->label, "Export");
}

TEST(ButtonLabel, ANarrowCellTakesSidePaddingBeforeCuttingAPlainLabel) {
  // "+10¢" asks for about 48 points in a Small button; a row of six cents buttons gives 41.
  for (const float cell_width : {41.0f, 80.0f}) {
    velt_test::Scene s;
    ui_core::Response r;
    s.frame([&](ui_core::Region& root) {
      // The cell is a child region of exactly the tested width, so fill_width stretches the button
      // to 41 or 80 points and not to the whole scene.
      ui_core::Region cell = root.child(ui_core::Layout::top_down(), root.allocate({cell_width, 24}));
      velt_kit::Button b = velt_kit::button_secondary("+10\u00A2");
      b.size = velt_kit::ControlSize::Small;
      b.fill_width = true;
      r = velt_kit::button_ui(b, cell);
    });
    const ui_core::TextRecord* label = s.text("+10\u00A2");
    ASSERT_NE(label, nullptr);
    // The padding may shrink but at least 3 points stay on each side: at 41 points the label may
    // use 35 at most. The centre check holds for both widths, so the padding has to shrink evenly.
    EXPECT_GE(label->rect.min.x, r.rect.min.x + 3.0f) << cell_width;
    EXPECT_LE(label->rect.max.x, r.rect.max.x - 3.0f) << cell_width;
    EXPECT_NEAR(label->rect.center().x, r.rect.center().x, 0.5f) << cell_width;
  }
}

TEST(ButtonFill, PressedDarkensInTheDarkThemeAndLightensInTheLight) {
  for (const bool dark : {true, false}) {
    velt_test::Scene s;
    s.theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
    ui_core::Response r;
    auto ui = [&](ui_core::Region& region) { r = velt_kit::button_ui(velt_kit::button_primary("Save"), region); };
    s.frame(ui);
    // Pressed without a release, so the button is still held in the frame drawn next. The ASSERT
    // below also proves that the point (10, 10) lies on the button.
    s.h.move_to({10, 10}).press({10, 10});
    s.frame(ui);
    ASSERT_TRUE(r.held);
    // Pressed: the hover fill (the accent a tenth darker, light: 8 %) shaded 8 % further.
    const velt_kit::Color hover = velt_kit::shade_color(s.theme.accent, true, dark ? 0.10f : 0.08f);
    const auto fills = s.shapes_at(ui_core::ShapeKind::rect_filled, r.rect);
    ASSERT_EQ(fills.size(), 1u);
    // The hover step darkens in both themes, as its true argument says. The press step passes dark
    // instead, so the dark theme goes darker still while the light theme turns lighter again. One
    // fill is expected, so the pressed colour replaces the hover colour and is not painted over
    // it.
    EXPECT_EQ(fills[0].color, velt_kit::shade_color(hover, dark, 0.08f)) << (dark ? "dark" : "light");
  }
}

TEST(ButtonFill, DisabledPrimaryAndSelectedGhost) {
  velt_test::Scene s;
  s.theme.reduced_motion = true;  // hover at once
  ui_core::Response primary, ghost;
  auto ui = [&](ui_core::Region& region) {
    // The scope keeps disable() to the Apply button; the Mode button after it stays enabled.
    region.scope(region.layout(), [&](ui_core::Region& off) {
      off.disable();
      primary = velt_kit::button_ui(velt_kit::button_primary("Apply"), off);
    });
    velt_kit::Button g = velt_kit::button_ghost("Mode");
    g.selected = true;
    ghost = velt_kit::button_ui(g, region);
  };
  s.frame(ui);
  // The pointer rests on the disabled button for the second frame. With reduced motion a hover
  // colour would appear immediately, so its absence means it was suppressed and not merely still
  // fading in.
  s.h.move_to(primary.rect.center());
  s.frame(ui);
  // No hover, shadow or highlight, and muted text.
  const auto fills = s.shapes_at(ui_core::ShapeKind::rect_filled, primary.rect);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].color, s.theme.accent.multiplied(ui_core::kDisabledOpacity));
  // These look through the whole frame, so the selected ghost button must not paint a shadow or a
  // line either.
  EXPECT_TRUE(s.shapes(ui_core::ShapeKind::shadow).empty());
  EXPECT_TRUE(s.shapes(ui_core::ShapeKind::line).empty());
  ASSERT_NE(s.text("Apply"), nullptr);
  EXPECT_EQ(s.text("Apply")->color, s.theme.text_muted.multiplied(ui_core::kDisabledOpacity));

  const auto ghost_fill = s.shapes_at(ui_core::ShapeKind::rect_filled, ghost.rect);
  ASSERT_EQ(ghost_fill.size(), 1u);
  // A selected ghost button has a fill even without the pointer on it: the accent tint, with the
  // strong accent for its text.
  EXPECT_EQ(ghost_fill[0].color, s.theme.accent_tint);
  EXPECT_EQ(s.text("Mode")->color, s.theme.accent_strong);
}

TEST(ButtonKeyboard, SpaceOnAFocusedButtonLeavesNoSpaceOrEnterForLaterWidgets) {
  velt_test::Scene s;
  ui_core::Response r;
  bool space_left = true, enter_left = true;
  auto ui = [&](ui_core::Region& region) {
    r = velt_kit::button_ui(velt_kit::button_secondary("Go"), region);
    // Asked after the button has been drawn, so the answer is what a later widget in the same
    // frame would find. Asking before the button would say nothing about what it took.
    space_left = velt_test::key_left(region.context(), ui_core::Key::Space);
    enter_left = velt_test::key_left(region.context(), ui_core::Key::Enter);
  };
  s.frame(ui);
  s.h.key_tap(ui_core::Key::Space).key_tap(ui_core::Key::Enter);
  s.frame(ui);
  EXPECT_FALSE(r.clicked);  // not focused: the keys stay for others
  EXPECT_TRUE(space_left);
  EXPECT_TRUE(enter_left);

  // A click is what gives the button focus; the same two keys are then sent again, so focus is the
  // one difference between the two rounds.
  s.h.click_at(r.rect.center());
  s.frame(ui);
  ASSERT_TRUE(r.has_focus);
  s.h.key_tap(ui_core::Key::Space).key_tap(ui_core::Key::Enter);
  s.frame(ui);
  EXPECT_TRUE(r.clicked);
  EXPECT_TRUE(r.keyboard_clicked);
  // Both keys arrive in one frame and both must be used up, although one of them would be enough
  // for the click.
  EXPECT_FALSE(space_left);
  EXPECT_FALSE(enter_left);
}

// A button pressed with the pointer shows itself pressed, not a focus ring: the ring marks
// the keyboard's focus (Tab), so a selected button reads as selected, not as outlined.
TEST(ButtonFocus, TheRingMarksKeyboardFocusOnly) {
  velt_test::Scene s;
  ui_core::Response r;
  auto ui = [&](ui_core::Region& region) {
    velt_kit::Button b = velt_kit::button_secondary("S");
    b.selected = true;
    r = velt_kit::button_ui(b, region);
  };
  // Looks for a 1.5 point outline lying strictly inside the button on the left and right. An
  // outline on the button's own edge does not count, so a border is not mistaken for the ring.
  const auto ring = [&] {
    for (const auto& shape : s.shapes(ui_core::ShapeKind::rect_stroke))
      if (shape.stroke_width == 1.5f && shape.rect.min.x > r.rect.min.x && shape.rect.max.x < r.rect.max.x) return true;
    return false;
  };
  s.frame(ui);
  s.h.click_at(r.rect.center());
  s.frame(ui);
  s.frame(ui);
  ASSERT_TRUE(r.has_focus);
  EXPECT_FALSE(ring()) << "a click draws a ring";
  // The button is the one widget in the scene, so Tab leaves the focus on it, which the ASSERT
  // confirms. What changes is how the focus was reached, and with it the ring.
  s.h.key_tap(ui_core::Key::Tab);
  s.frame(ui);
  s.frame(ui);
  ASSERT_TRUE(r.has_focus);
  EXPECT_TRUE(ring()) << "Tab draws none";
}

TEST(Switch, KnobTravelsFrom12To26AndAClickFlipsTheValue) {
  velt_test::Scene s;
  // Without motion the knob stands at its end position in the very frame of the click, so no time
  // has to be advanced.
  s.theme.reduced_motion = true;
  bool value = false;
  ui_core::Response r;
  auto ui = [&](ui_core::Region& region) {
    r = velt_kit::toggle_ui(velt_kit::Toggle{"Snap", &value, velt_kit::ControlSize::Default, false}, region);
  };
  // Finds the knob as the first pure white filled circle and measures its centre from the switch's
  // left edge. A result of -1 means no such circle was painted, which fails both position checks.
  auto knob_x = [&] {
    for (const auto& c : s.shapes(ui_core::ShapeKind::circle_filled))
      if (c.color == velt_kit::Color::opaque(255, 255, 255)) return c.rect.center().x - r.rect.min.x;
    return -1.0f;
  };
  s.frame(ui);
  EXPECT_EQ(r.rect.width(), 38);
  EXPECT_FLOAT_EQ(knob_x(), 12);
  s.h.click_at(r.rect.center());
  s.frame(ui);
  EXPECT_TRUE(value);
  EXPECT_TRUE(r.changed);
  // The two stops mirror each other: 12 from the left edge when off, and 38 - 12 = 26 when on.
  EXPECT_FLOAT_EQ(knob_x(), 26);
  EXPECT_EQ(s.h.widget(r.id)->role, ui_core::Role::checkbox);
  EXPECT_EQ(s.h.widget(r.id)->value, "true");
  // A frame without input must not report a change again, nor flip the value back.
  s.frame(ui);
  EXPECT_FALSE(r.changed);
  EXPECT_TRUE(value);
}

TEST(MenuRow, WidthHoverAndDisabledRows) {
  velt_test::Scene s;
  s.theme.reduced_motion = true;
  velt_kit::MenuItem attention = velt_kit::menu_item("Undo");
  attention.attention = true;
  velt_kit::MenuItem off = velt_kit::menu_item("Redo");
  off.enabled = false;
  ui_core::Response a, d;
  auto ui = [&](ui_core::Region& region) {
    a = velt_kit::menu_item_ui(attention, region);
    d = velt_kit::menu_item_ui(off, region);
  };
  s.frame(ui);
  EXPECT_EQ(a.rect.width(), 200);  // short label, no shortcut
  EXPECT_EQ(a.rect.height(), 28);
  // The hover fill is inset by 4 points at the sides and 1 above and below, so a row of 200 by 28
  // gets a fill of 192 by 26. At rest that rectangle must be empty.
  EXPECT_TRUE(s.shapes_at(ui_core::ShapeKind::rect_filled,
                          {{a.rect.min.x + 4, a.rect.min.y + 1}, {a.rect.max.x - 4, a.rect.max.y - 1}})
                  .empty());
  s.h.move_to(a.rect.center());
  s.frame(ui);
  const auto hover = s.shapes_at(ui_core::ShapeKind::rect_filled,
                                 {{a.rect.min.x + 4, a.rect.min.y + 1}, {a.rect.max.x - 4, a.rect.max.y - 1}});
  ASSERT_EQ(hover.size(), 1u);
  EXPECT_EQ(hover[0].color, (velt_kit::Color{33, 21, 1, 34}));
  // The disabled row takes the click without reporting it and also says in its response that it is
  // not enabled.
  s.h.click_at(d.rect.center());
  s.frame(ui);
  EXPECT_FALSE(d.clicked);
  EXPECT_FALSE(d.enabled);
}

}  // namespace buttons_test
