/*
 * Checks the kit's small helpers by drawing them into a test scene and reading back the responses,
 * shapes, texts and widgets that a frame leaves behind. Tests that follow a value over time keep
 * one scene and one id from frame to frame, because the remembered state depends on both. Input is
 * queued on the scene's harness before the frame that has to see it. An environment registered at
 * start-up also compares the toolkit's count of failed checks before and after the whole run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "velt-kit/plugin_small/plugin_fields.hpp"
#include "velt-kit/plugin_small/small_components.hpp"
#include "widget_scene.hpp"

namespace small_components_test {

namespace {

// One eased value followed over successive frames. The scene lives as long as the follower, so a
// new Follower starts with no remembered value.
struct Follower {
  velt_test::Scene s;
  float value = 0.0f;
  float step(float target, float rate, double dt) {
    // The step takes effect one frame late: the easing in this call still works with the dt given
    // to the call before. After step(0, 1, 0.05), step(1, 1, 1.0) moves by 0.05 s, and the whole
    // second counts in the third call.
    s.h.set_step(dt);
    s.frame([&](ui_core::Region& r) {
      value = velt_kit::smooth_toward(r.context(), ui_core::Id::global("fill"), target, rate);
    });
    return value;
  }
};

TEST(SmoothToward, RateBelowOneCountsAsOneAndAPauseStepsAtMostATenth) {
  for (const float rate : {0.0f, -5.0f, 1.0f}) {
    Follower f;
    EXPECT_EQ(f.step(0.0f, rate, 0.05), 0.0f);  // first use starts at the target
    // The frame after a step of 0.05 s moves 1 - e^-0.05 of the way.
    EXPECT_NEAR(f.step(1.0f, rate, 1.0), 1.0f - std::exp(-0.05f), 1e-6f) << rate;
    // A pause of a whole second moves as far as 0.1 s would.
    const float before = f.value;
    // The value stands at about 0.0488 here. A tenth of a second at rate 1 covers 0.0952 of the
    // remaining 0.9512, giving about 0.1393.
    EXPECT_NEAR(f.step(1.0f, rate, 0.0), before + (1.0f - before) * (1.0f - std::exp(-0.1f)), 1e-6f) << rate;
  }
  Follower fast;
  fast.step(0.0f, 20.0f, 0.1);
  // Rate and time multiply: 20 times 0.1 s is an exponent of 2, so one frame reaches about 0.8647.
  EXPECT_NEAR(fast.step(1.0f, 20.0f, 0.1), 1.0f - std::exp(-2.0f), 1e-6f);
}

TEST(SmoothToward, SnapsNearTheTargetTreatsNonFiniteAsZeroAndReducedMotionJumps) {
  Follower f;
  f.step(1.0f, 1.0f, 1.0 / 60);
  // At rate 60 and 0.1 s a frame leaves about e^-6, or 0.25%, of the distance, so 400 frames are
  // far more than the value needs to arrive.
  for (int i = 0; i < 400; ++i) f.step(0.0f, 60.0f, 0.1);
  EXPECT_EQ(f.value, 0.0f);  // exactly, not just close
  f.step(std::numeric_limits<float>::quiet_NaN(), 5.0f, 0.1);
  EXPECT_EQ(f.value, 0.0f);

  Follower r;
  r.s.theme.reduced_motion = true;
  r.step(0.0f, 1.0f, 0.01);
  // Without reduced motion this frame would cover about 1% of the way, roughly 0.0075; the exact
  // target shows the jump.
  EXPECT_EQ(r.step(0.75f, 1.0f, 0.01), 0.75f);
}

TEST(AnimateFlag, EasesBetweenZeroAndOneUnlessMotionIsReduced) {
  velt_test::Scene s;
  float v = -1.0f;
  // Draws one frame with the flag's state given. The shared id lets the animation carry on between
  // calls, and the theme is copied so that reduced motion applies to this frame alone.
  auto show = [&](bool on, bool reduced) {
    velt_kit::Theme t = s.theme;
    t.reduced_motion = reduced;
    s.frame([&](ui_core::Region& r) {
      v = velt_kit::animate_flag(t, r.context(), ui_core::Id::global("flag"), on, 0.2f, velt_kit::Easing::Smoothstep);
    });
    return v;
  };
  EXPECT_EQ(show(false, false), 0.0f);
  show(true, false);
  // The frame that turns the flag on starts the move; this second one has to be strictly between
  // the ends.
  const float mid = show(true, false);
  EXPECT_GT(mid, 0.0f);
  EXPECT_LT(mid, 1.0f);
  for (int i = 0; i < 20; ++i) show(true, false);
  EXPECT_EQ(v, 1.0f);
  // Starting from 1, a single frame reaches 0, where the 0.2 s ease would still be under way.
  EXPECT_EQ(show(false, true), 0.0f);
  EXPECT_EQ(show(true, true), 1.0f);
}

TEST(EmptyState, WithoutABodyTheColumnIsLeftOutButTheClosingSpaceStays) {
  for (const bool compact : {false, true}) {
    const float margin = compact ? 16.0f : 30.0f;
    velt_test::Scene with, without;
    ui_core::Rect used_with{}, used_without{};
    with.frame([&](ui_core::Region& r) {
      velt_kit::empty_state_ui(
          r, velt_kit::EmptyState{"Vocal chain is empty", "Use + Add FX above to insert modules.", 100, compact});
      used_with = r.used_rect();
    });
    without.frame([&](ui_core::Region& r) {
      velt_kit::empty_state_ui(r, velt_kit::EmptyState{"Vocal chain is empty", {}, 100, compact});
      used_without = r.used_rect();
    });
    const auto* title = without.text("Vocal chain is empty");
    ASSERT_NE(title, nullptr);
    // Spacing 7, the closing 6, the bottom margin.
    EXPECT_FLOAT_EQ(used_without.max.y - title->rect.max.y, 7.0f + 6.0f + margin);
    EXPECT_GT(used_with.height(), used_without.height());
    EXPECT_FLOAT_EQ(used_without.width(), 800.0f);  // spans a vertical parent
    // The tile's box sits under the top margin.
    bool box = false;
    const float side = compact ? 44.0f : 58.0f;
    // The tile is known by its exact size and top edge: 58 high at y 30, or 44 high at y 16 when
    // compact.
    for (const auto& sh : without.shapes(ui_core::ShapeKind::rect_filled))
      if (sh.rect.height() == side && sh.rect.min.y == margin) box = true;
    EXPECT_TRUE(box);
  }
}

TEST(AnchoredPopover, WidthIsRaisedTo140AndNonFiniteWidthsAreIgnored) {
  const velt_kit::AnchoredPopover p;
  EXPECT_EQ(p.width, 280.0f);
  // The requested width replaces the 280 rather than being compared with it: asking for 100 gives
  // 140, the floor, and not 280.
  EXPECT_EQ(velt_kit::with_min_width(p, 100.0f).width, 140.0f);
  EXPECT_EQ(velt_kit::with_min_width(p, 302.0f).width, 302.0f);
  EXPECT_EQ(velt_kit::with_min_width(p, std::numeric_limits<float>::infinity()).width, 280.0f);
  EXPECT_EQ(velt_kit::with_min_width(p, std::numeric_limits<float>::quiet_NaN()).width, 280.0f);
}

TEST(ThemedScope, RegionsInsideAnswerTheScopedTheme) {
  velt_test::Scene s;
  const velt_kit::Theme light = velt_kit::theme_light_defaults();
  velt_kit::Theme inside{}, after{};
  s.frame([&](ui_core::Region& r) {
    // The theme is asked for two levels down, so the answer has to be inherited and not just
    // stored on the scope's own region.
    velt_kit::themed_scope(
        r, light, [&](ui_core::Region& child) { inside = velt_kit::theme_for_ui(child.child(child.layout())); });
    after = velt_kit::theme_for_ui(r);
  });
  EXPECT_EQ(inside, light);
  EXPECT_EQ(after, s.theme);
}

TEST(GripAndShadow, SixDotsAroundTheCentreAndTheFloatingCardShadowByTheme) {
  velt_test::Scene s;
  s.frame([&](ui_core::Region& r) {
    velt_kit::paint_grip(r.painter(), {{10, 10}, {20, 30}}, velt_kit::Color::opaque(1, 2, 3));
  });
  const auto dots = s.shapes(ui_core::ShapeKind::circle_filled);
  ASSERT_EQ(dots.size(), 6u);
  float sx = 0, sy = 0;
  // The grip's rectangle is centred on (15, 20), so the six centres have to average to that point.
  // The first dot lies 2 to the left and 4 above it.
  for (const auto& d : dots) {
    EXPECT_FLOAT_EQ(d.rect.width(), 2.0f);
    sx += d.rect.center().x;
    sy += d.rect.center().y;
  }
  EXPECT_FLOAT_EQ(sx / 6, 15.0f);
  EXPECT_FLOAT_EQ(sy / 6, 20.0f);
  EXPECT_FLOAT_EQ(dots.front().rect.center().x, 13.0f);
  EXPECT_FLOAT_EQ(dots.front().rect.center().y, 16.0f);

  const velt_kit::Shadow dark = velt_kit::floating_card_shadow(true), light = velt_kit::floating_card_shadow(false);
  EXPECT_EQ(dark.color, (velt_kit::Color{0, 0, 0, 168}));
  EXPECT_EQ(dark.offset_y, 18);
  EXPECT_EQ(dark.blur, 44);
  EXPECT_EQ(light.color, (velt_kit::Color{0, 0, 0, 36}));
  EXPECT_EQ(light.offset_y, 14);
  EXPECT_EQ(light.blur, 36);
  EXPECT_EQ(dark.offset_x + light.offset_x + dark.spread + light.spread, 0);
}

TEST(PluginFields, TextFieldTypesAndTheSecretFieldMasksUntilRevealed) {
  velt_test::Scene s;
  std::string name, secret;
  ui_core::Response text_r{}, secret_r{};
  bool focus_name = false, focus_key = false;
  auto ui = [&](ui_core::Region& r) {
    velt_kit::TextField field{ui_core::Id::global("name"), &name, "Voice name", "Name", velt_kit::IconId{74}, 30.0f};
    // The flag is cleared as it is read, so focus is asked for once and a later pass or frame does
    // not take it back.
    field.request_focus = std::exchange(focus_name, false);
    text_r = velt_kit::text_field_ui(r, field);
    secret_r = velt_kit::secret_field_ui(r, velt_kit::SecretField{.id = ui_core::Id::global("key"),
                                                                  .text = &secret,
                                                                  .hint = "phrase",
                                                                  .request_focus = std::exchange(focus_key, false)});
  };
  s.frame(ui);
  EXPECT_FLOAT_EQ(text_r.rect.width(), 64.0f);  // desired 30, at least 64
  focus_name = true;
  s.frame(ui);
  EXPECT_TRUE(text_r.has_focus);
  // Typed text goes to the focused field, so focus has to be settled in an earlier frame than the
  // typing.
  s.h.text("Airy");
  s.frame(ui);
  EXPECT_EQ(name, "Airy");
  EXPECT_TRUE(text_r.changed);

  focus_key = true;
  s.frame(ui);
  EXPECT_TRUE(secret_r.has_focus);
  // Three characters but five bytes in UTF-8, so a mask counted in bytes would show five dots.
  s.h.text("ab€");
  s.frame(ui);
  EXPECT_EQ(secret, "ab€");
  s.frame(ui);
  EXPECT_NE(s.text("•••"), nullptr);  // one dot per character
  ASSERT_NE(s.text("ab€"), nullptr);
  EXPECT_EQ(s.text("ab€")->color.a, 0);  // the edit's own text is not seen
  const ui_core::WidgetRecord* show = s.h.widget_labelled("Show secret");
  ASSERT_NE(show, nullptr);
  s.h.click_at(show->rect.center());
  // The first frame takes the click on the button; the second draws the field with the secret
  // revealed.
  s.frame(ui);
  s.frame(ui);
  EXPECT_NE(s.h.widget_labelled("Hide secret"), nullptr);
  EXPECT_EQ(s.text("•••"), nullptr);
}

TEST(PluginFields, ToggleRowDrawsSelectedAndReportsClicks) {
  velt_test::Scene s;
  ui_core::Response r{};
  bool selected = false;
  auto ui = [&](ui_core::Region& region) {
    r = velt_kit::toggle_row_ui(
        region, velt_kit::ToggleRow{.label = "Add FX", .icon = velt_kit::IconId{74}, .selected = selected});
    // The row has already been drawn with the old state when the click is seen, so the new state
    // shows a frame later.
    if (r.clicked) selected = !selected;
  };
  s.frame(ui);
  EXPECT_FLOAT_EQ(r.rect.height(), 28.0f);
  s.h.click_at(r.rect.center());
  s.frame(ui);
  EXPECT_TRUE(selected);
  s.frame(ui);
  const ui_core::WidgetRecord* w = s.h.widget_labelled("Add FX");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->selected);
}

}  // namespace

namespace {

// Over the whole suite no toolkit check fails (a failed check is counted, never aborts; in a
// host it would mean a broken frame).
class NoToolkitCheckFails : public ::testing::Environment {
 public:
  // The count is kept relative to its value at the start, so failures counted before the tests
  // began do not fail the suite.
  void SetUp() override { at_start_ = ui_core::imgui_check_failures(); }
  void TearDown() override { EXPECT_EQ(ui_core::imgui_check_failures(), at_start_); }

 private:
  std::uint64_t at_start_ = 0;
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment and deletes it, so nothing here may do so.
[[maybe_unused]] ::testing::Environment* const kNoToolkitCheckFails =
    ::testing::AddGlobalTestEnvironment(new NoToolkitCheckFails);

}  // namespace

}  // namespace small_components_test
