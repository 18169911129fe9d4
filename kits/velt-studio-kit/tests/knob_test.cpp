/*
 * Turns, types at and double-clicks a knob in a test scene, then checks the value written back,
 * the Response, the painted strokes and the widget record. KnobFixture holds the state that lasts
 * between frames: the scene, the value the knob edits, its range and the latest Response. Input is
 * queued first and takes effect in the next call of frame(), which builds the knob afresh from
 * those fields, so a test can change them between frames. Strokes are told apart by shape kind and
 * width, so the widths used here have to match what the knob paints.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "studio_scene.hpp"
#include "velt-studio-kit/knob.hpp"

namespace knob_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One knob in a region from (100, 300); the value and the record's extras are the test's.
struct KnobFixture {
  studio_test::Scene s;
  float value = 0.0f;
  float min = 0.0f, max = 10.0f;
  // Applied to the freshly built knob in every frame, so builder options set here persist; the
  // default passes the knob through unchanged.
  std::function<velt_studio_kit::Knob(velt_studio_kit::Knob)> tweak = [](velt_studio_kit::Knob k) {
    return k;
  };
  std::string_view label = "Retune";
  ui_core::Response r;

  const ui_core::FrameOutput& frame() {
    return s.frame([&](ui_core::Region& root) {
      ui_core::Region region = root.child(ui_core::Layout::top_down(), ui_core::Rect{{100, 300}, {800, 600}});
      r = velt_studio_kit::knob_ui(region,
                                   tweak(velt_studio_kit::knob_new(value, label, min, max)));
    });
  }
  // The dial's centre: below the 15-point label, half the 46-point dial down, 2 more.
  ui_core::Vec2 centre() const { return {100.0f + 34.0f, 300.0f + 15.0f + 23.0f + 2.0f}; }

  // Press on the dial, move by `by` in the next frame, release in the one after.
  bool drag(ui_core::Vec2 by, ui_core::Modifiers mods = {}) {
    // centre() is worked out from fixed sizes, so a drag needs no earlier frame to find the dial.
    // It holds only for the default diameter of 46.
    const ui_core::Vec2 at = centre();
    // The press is sent as a full event because it has to carry the modifiers.
    s.h.move_to(at).event(
        ui_core::PointerButtonEvent{at, ui_core::PointerButton::Primary, true, mods});
    frame();
    s.h.move_to(at + by);
    frame();
    // Read before the release, since the next frame overwrites r and would report its own change
    // instead.
    const bool changed = r.changed;
    s.h.release(at + by);
    frame();
    return changed;
  }
  void focus() {
    s.h.click_at(centre());
    frame();
    // A failed ASSERT leaves only this helper; the calling test still runs on.
    ASSERT_TRUE(r.has_focus);
    s.h.advance(1.0);  // keep the next click from making a double click
  }
  // The pointer line: the only line stroked 2 wide.
  ui_core::Rect pointer_line() const {
    const auto lines = s.strokes(ui_core::ShapeKind::line, 2.0f);
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? ui_core::Rect{} : lines.front().rect;
  }
};

TEST(KnobDrag, VerticalRangeIs150PointsAndShiftMakesItTenTimesFiner) {
  KnobFixture plain;
  // Upward is negative y and raises the value: 150 points cover the whole range of 10. With Shift
  // the same drag gives a tenth of it, 1.
  EXPECT_TRUE(plain.drag({0, -150}));
  EXPECT_EQ(plain.value, 10.0f);

  KnobFixture fine;
  EXPECT_TRUE(fine.drag({0, -150}, ui_core::Modifiers{.shift = true}));
  EXPECT_FLOAT_EQ(fine.value, 1.0f);

  KnobFixture sideways;
  sideways.value = 5.0f;
  sideways.drag({10, 0});
  // Sideways motion counts 0.35 as much as vertical: 10 points add 0.35 × 10 / 150 × 10, about
  // 0.233.
  EXPECT_FLOAT_EQ(sideways.value, 5.0f + 0.35f * 10.0f / 150.0f * 10.0f);

  KnobFixture down;
  down.value = 5.0f;
  down.drag({0, 400});
  EXPECT_EQ(down.value, 0.0f) << "a drag past the end stops at it";
}

TEST(KnobDrag, MotionArrivingWithTheReleaseStillTurnsTheKnob) {
  KnobFixture f;
  const ui_core::Vec2 at = f.centre();
  f.s.h.move_to(at).press(at);
  f.frame();
  f.s.h.move_to(at + ui_core::Vec2{0, -30});
  f.frame();
  EXPECT_FLOAT_EQ(f.value, 2.0f);
  // The last motion and the release come in one frame, as hosts batch them under load.
  f.s.h.move_to(at + ui_core::Vec2{0, -60});
  // The release lies 15 points beyond the last motion, and its own position counts: 75 / 150 × 10
  // = 5, where the motion alone would give 4.
  f.s.h.release(at + ui_core::Vec2{0, -75});
  f.frame();
  EXPECT_TRUE(f.r.changed);
  EXPECT_FLOAT_EQ(f.value, 5.0f);
  // Nothing moves after the release.
  f.frame();
  EXPECT_FALSE(f.r.changed);
  EXPECT_FLOAT_EQ(f.value, 5.0f);
}

TEST(KnobKeys, StepsAreFractionsOfTheRangeWhileFocused) {
  struct Case {
    const char* name;
    ui_core::Key key;
    ui_core::Modifiers mods;
    float want;
    bool consumed;
  };
  // The range is -10 to 10 and the value starts at 0, so 5 % is 1, 1 % is 0.2 and 0.2 % is 0.04. A
  // chord with Ctrl or Alt must leave the key for others.
  const Case cases[] = {
      {"Home", ui_core::Key::Home, {}, -10.0f, true},
      {"End", ui_core::Key::End, {}, 10.0f, true},
      {"Page Up adds 5 %", ui_core::Key::PageUp, {}, 1.0f, true},
      {"Page Down", ui_core::Key::PageDown, {}, -1.0f, true},
      {"Up adds 1 %", ui_core::Key::ArrowUp, {}, 0.2f, true},
      {"Right as Up", ui_core::Key::ArrowRight, {}, 0.2f, true},
      {"Left as Down", ui_core::Key::ArrowLeft, {}, -0.2f, true},
      {"Shift+Up adds 0.2 %", ui_core::Key::ArrowUp, {.shift = true}, 0.04f, true},
      {"Ctrl+Up does nothing", ui_core::Key::ArrowUp, {.ctrl = true}, 0.0f, false},
      {"Alt+Down does nothing", ui_core::Key::ArrowDown, {.alt = true}, 0.0f, false},
  };
  for (const Case& c : cases) {
    KnobFixture f;
    f.min = -10.0f;
    f.focus();
    bool left = true;
    f.s.h.key_tap(c.key, c.mods);
    // Built by hand instead of through frame(), because whether the key is left can only be asked
    // inside the frame, after the knob has had its turn.
    f.s.frame([&](ui_core::Region& root) {
      ui_core::Region region = root.child(ui_core::Layout::top_down(), ui_core::Rect{{100, 300}, {800, 600}});
      f.r = velt_studio_kit::knob_ui(region,
                                     velt_studio_kit::knob_new(f.value, "Retune", f.min, f.max));
      left = studio_test::key_left(root.context(), c.key);
    });
    EXPECT_FLOAT_EQ(f.value, c.want) << c.name;
    // Comparing with 0 works because every case starts there and no consumed key has 0 as its
    // result.
    EXPECT_EQ(f.r.changed, c.want != 0.0f) << c.name;
    EXPECT_EQ(left, !c.consumed) << c.name;
  }
}

TEST(KnobKeys, UnfocusedKnobLeavesTheKeys) {
  KnobFixture f;
  f.s.h.key_tap(ui_core::Key::End);
  f.frame();
  EXPECT_EQ(f.value, 0.0f);
}

// A knob the pointer turned keeps the focus for its keys, but only the keyboard's focus is
// drawn as a ring: none once the pointer has left it, one after Tab reaches it.
TEST(KnobKeys, OnlyKeyboardFocusIsRinged) {
  const auto rings = [](const KnobFixture& f) {
    return f.s.strokes(ui_core::ShapeKind::rect_stroke, 1.5f).size();
  };
  KnobFixture f;
  f.drag({0, -30});
  // Moves the pointer well off the knob, so that what is counted next is due to focus and not to
  // hovering.
  f.s.h.move_to({700, 580});
  f.frame();
  EXPECT_TRUE(f.r.has_focus);
  EXPECT_EQ(rings(f), 0u) << "a ring after a drag with the pointer";
  const float turned = f.value;
  f.s.h.key_tap(ui_core::Key::ArrowUp);
  f.frame();
  EXPECT_GT(f.value, turned) << "the keys no longer reach the knob the pointer turned";
  EXPECT_EQ(rings(f), 0u);

  KnobFixture tabbed;
  tabbed.frame();
  tabbed.s.h.key_tap(ui_core::Key::Tab);
  tabbed.frame();
  tabbed.frame();
  EXPECT_TRUE(tabbed.r.has_focus);
  EXPECT_EQ(rings(tabbed), 1u) << "no ring on the knob Tab reached";
}

TEST(KnobRange, EqualEndsChangeNothingAndDrawFractionZero) {
  KnobFixture f;
  // Equal ends still have a scale, unlike reversed ones, so the knob can take the focus; its span
  // of 0 must not turn the fraction into NaN.
  f.min = f.max = f.value = 5.0f;
  EXPECT_FALSE(f.drag({0, -60}));
  f.focus();
  f.s.h.key_tap(ui_core::Key::End);
  f.frame();
  EXPECT_EQ(f.value, 5.0f);
  EXPECT_FALSE(f.r.changed);
  EXPECT_EQ(velt_studio_kit::knob_fraction(*velt_studio_kit::knob_scale(5.0f, 5.0f), 5.0f), 0.0f);
  // Fraction 0 points the dial to the lower left.
  const ui_core::Rect line = f.pointer_line();
  EXPECT_LT(line.max.x, f.centre().x);
  EXPECT_GT(line.min.y, f.centre().y);
}

TEST(KnobRange, WithoutAScaleTheKnobIsShownButInert) {
  KnobFixture f;
  f.max = std::numeric_limits<float>::infinity();
  f.value = 3.0f;
  EXPECT_FALSE(f.drag({0, -60}));
  EXPECT_EQ(f.value, 3.0f);
  EXPECT_FALSE(f.r.has_focus);
  const ui_core::WidgetRecord* w = f.s.h.widget(f.r.id);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->enabled);
  // Drawn at fraction 0.5: the pointer straight up.
  const ui_core::Rect line = f.pointer_line();
  EXPECT_NEAR(line.min.x, f.centre().x, 0.01f);
  EXPECT_LT(line.max.y, f.centre().y);
  EXPECT_FALSE(velt_studio_kit::knob_scale(2.0f, 1.0f));
  // The span here would be 6e38, beyond the largest float of about 3.4e38. Either having no scale
  // or a finite span passes; an infinite span does not.
  EXPECT_FALSE(velt_studio_kit::knob_scale(-3e38f, 3e38f).has_value() &&
               std::isinf(velt_studio_kit::knob_scale(-3e38f, 3e38f)->span));
}

TEST(KnobRange, ADisabledRegionShowsTheKnobButNeverChangesIt) {
  studio_test::Scene s;
  float v = 4.0f;
  ui_core::Response r;
  auto ui = [&](ui_core::Region& root) {
    ui_core::Region region = root.child(ui_core::Layout::top_down(), ui_core::Rect{{100, 300}, {800, 600}});
    region.disable();
    r = velt_studio_kit::knob_ui(region, velt_studio_kit::knob_default_value(
                                             velt_studio_kit::knob_new(v, "Flex", 0, 10), 1.0f));
  };
  s.frame(ui);
  const ui_core::Vec2 c = r.rect.center();
  s.h.move_to(c).press(c);
  s.frame(ui);
  // On an enabled knob these 60 points would add 60 / 150 × 10 = 4, and the End key below would go
  // to 10.
  s.h.move_to({c.x, c.y - 60});
  s.frame(ui);
  s.h.release({c.x, c.y - 60}).key_tap(ui_core::Key::End);
  s.frame(ui);
  EXPECT_EQ(v, 4.0f);
  EXPECT_FALSE(r.has_focus);
  EXPECT_FALSE(s.h.widget(r.id)->enabled);
}

TEST(KnobReset, DoubleClickGoesToTheDefaultClampedIntoTheRange) {
  struct Case {
    const char* name;
    std::optional<float> def;
    float want;
  };
  const Case cases[] = {{"no default", std::nullopt, 4.0f}, {"inside", 2.5f, 2.5f}, {"above", 20.0f, 10.0f}, {"below", -5.0f, 0.0f}};
  for (const Case& c : cases) {
    KnobFixture f;
    f.value = 4.0f;
    if (c.def)
      f.tweak = [d = *c.def](velt_studio_kit::Knob k) {
        return velt_studio_kit::knob_default_value(k, d);
      };
    // No time is advanced between the two clicks, unlike in focus(), so that they count as one
    // double click.
    f.s.h.click_at(f.centre());
    f.frame();
    f.s.h.click_at(f.centre());
    f.frame();
    EXPECT_EQ(f.value, c.want) << c.name;
    // Holds because every default in the table, once clamped, differs from the starting 4.
    EXPECT_EQ(f.r.changed, c.def.has_value()) << c.name;
  }
}

TEST(KnobWriteBack, NegativeZeroDiffersFromPositiveZero) {
  KnobFixture f;
  f.min = -0.0f;
  f.max = 1.0f;
  f.value = 0.0f;
  // Dragging down from +0 clamps to the minimum, -0. The two compare equal, so a change test using
  // == would miss it.
  EXPECT_TRUE(f.drag({0, 30}));
  EXPECT_EQ(f.value, 0.0f);
  // The equality above accepts either zero; only the sign bit shows which one was written.
  EXPECT_TRUE(std::signbit(f.value));
}

TEST(KnobWriteBack, NaNIsDrawnClampedAndReplacedByTheFirstFiniteResult) {
  KnobFixture f;
  f.min = 2.0f;
  f.value = kNaN;
  f.frame();
  // NaN reads as 0, clamped to 2: fraction 0, the pointer to the lower left.
  const ui_core::Rect line = f.pointer_line();
  EXPECT_LT(line.max.x, f.centre().x);
  EXPECT_GT(line.min.y, f.centre().y);
  const ui_core::WidgetRecord* w = f.s.h.widget(f.r.id);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->value, "2.0");
  // The drag starts from the clamped 2, not from NaN: 15 of 150 points over a range of 8 add 0.8,
  // giving 2.8.
  EXPECT_TRUE(f.drag({0, -15}));
  EXPECT_FLOAT_EQ(f.value, 2.0f + 15.0f / 150.0f * 8.0f);

  KnobFixture inf;
  inf.value = std::numeric_limits<float>::infinity();
  inf.focus();
  // Infinity is clamped to 10 before the step, and 1 % of the range is 0.1, hence 9.9.
  inf.s.h.key_tap(ui_core::Key::ArrowDown);
  inf.frame();
  EXPECT_FLOAT_EQ(inf.value, 9.9f) << "+inf steps down from the top";
}

TEST(KnobPaint, SignedKnobArcStartsAtZero) {
  KnobFixture f;
  f.min = -12.0f;
  f.max = 12.0f;
  f.tweak = [](velt_studio_kit::Knob k) {
    return velt_studio_kit::knob_decimals(velt_studio_kit::knob_signed(k, true), 0);
  };
  f.frame();
  EXPECT_TRUE(f.s.strokes(ui_core::ShapeKind::path, 2.6f).empty())
      << "0 on a signed knob shows no value arc";
  EXPECT_TRUE(f.s.has_text("0"));

  f.value = 3.0f;
  f.frame();
  const auto arcs = f.s.strokes(ui_core::ShapeKind::path, 2.6f);
  // Ends the test unless there is exactly one arc, so that indexing the list below stays in
  // bounds.
  ASSERT_EQ(arcs.size(), 1u);
  // From the top towards the right.
  EXPECT_GE(arcs[0].rect.min.x, f.centre().x - 0.01f);
  EXPECT_LT(arcs[0].rect.max.y, f.centre().y);
  EXPECT_TRUE(f.s.has_text("+3"));
}

TEST(KnobPaint, ValueTextAndUnsignedArc) {
  KnobFixture f;
  f.max = 100.0f;
  f.value = 50.0f;
  f.tweak = [](velt_studio_kit::Knob k) {
    return velt_studio_kit::knob_unit(velt_studio_kit::knob_decimals(k, 0), "%");
  };
  f.frame();
  EXPECT_TRUE(f.s.has_text("50 %"));
  const auto arcs = f.s.strokes(ui_core::ShapeKind::path, 2.6f);
  ASSERT_EQ(arcs.size(), 1u);
  EXPECT_LT(arcs[0].rect.min.x, f.centre().x - 10.0f) << "unsigned arcs start at the lower left";

  // At the minimum an unsigned arc has no length, so no stroke may be painted at all.
  f.value = 0.0f;
  f.frame();
  EXPECT_TRUE(f.s.strokes(ui_core::ShapeKind::path, 2.6f).empty());
}

TEST(KnobPaint, ArcSegmentsAreClampedTo6Through42) {
  EXPECT_EQ(velt_studio_kit::arc_segments(21.0f, velt_studio_kit::knob_angle(0.0f),
                                          velt_studio_kit::knob_angle(1.0f)),
            42u);
  // Fits 0.55 segments per point of arc: 21 × 0.3 × 0.55 is about 3.5, raised to the minimum of 6,
  // while an angle of 2 gives 23.1 and rounds up to 24.
  EXPECT_EQ(velt_studio_kit::arc_segments(21.0f, 0.0f, 0.3f), 6u);
  EXPECT_EQ(velt_studio_kit::arc_segments(21.0f, 0.0f, 2.0f), 24u);  // ceil(23.1)
  EXPECT_FLOAT_EQ(velt_studio_kit::knob_angle(1.0f), std::numbers::pi_v<float> / 4.0f);
  // Index 42 of 42 must land on the end angle itself, so the arc stops exactly at the value.
  const ui_core::Vec2 last = velt_studio_kit::arc_point(42, 42, 0.0f, 1.0f, {0, 0}, 10.0f);
  EXPECT_NEAR(last.x, 10.0f * std::cos(1.0f), 1e-5f);
}

TEST(KnobLabel, AShortenedLabelBecomesTheHoverText) {
  KnobFixture f;
  f.label = "Humanize amount of the selected notes";
  f.s.h.move_to(f.centre());
  for (int i = 0; i < 40; ++i) f.frame();
  const auto& hovers = f.s.h.last().hover_texts;
  ASSERT_EQ(hovers.size(), 1u);
  EXPECT_EQ(hovers[0], "Humanize amount of the selected notes");

  // The counterpart: a label that fits gets no hover text, however long the pointer rests.
  KnobFixture fits;
  fits.s.h.move_to(fits.centre());
  for (int i = 0; i < 40; ++i) fits.frame();
  EXPECT_TRUE(fits.s.h.last().hover_texts.empty());
}

TEST(KnobAccessibility, RecordSaysSliderWithValueAndLabel) {
  KnobFixture f;
  f.value = 7.25f;
  f.tweak = [](velt_studio_kit::Knob k) {
    return velt_studio_kit::knob_unit(velt_studio_kit::knob_decimals(k, 2), "st");
  };
  f.frame();
  const ui_core::WidgetRecord* w = f.s.h.widget(f.r.id);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->role, ui_core::Role::slider);
  EXPECT_EQ(w->label, "Retune");
  EXPECT_EQ(w->value, "7.25 st");
  EXPECT_TRUE(w->enabled);

  f.label = "";
  f.frame();
  // Looked up again through r, which the frame has just refilled, instead of through the older
  // pointer w.
  EXPECT_EQ(f.s.h.widget(f.r.id)->label, "7.25 st") << "an empty label reads as the value text";
}

TEST(KnobBuilders, NonFiniteArgumentsAreIgnoredAndLimitsHold) {
  float v = 0.0f;
  // The builders hand back a changed knob and leave k as it is, so each check below starts from
  // the defaults. A NaN diameter keeps 46; finite ones are held within 30 to 96.
  const velt_studio_kit::Knob k = velt_studio_kit::knob_new(v, "x", 0.0f, 1.0f);
  EXPECT_FALSE(velt_studio_kit::knob_default_value(k, kNaN).default_value);
  EXPECT_EQ(velt_studio_kit::knob_decimals(k, 400).decimals, 18u);
  EXPECT_EQ(velt_studio_kit::knob_diameter(k, kNaN).diameter, 46.0f);
  EXPECT_EQ(velt_studio_kit::knob_diameter(k, 10.0f).diameter, 30.0f);
  EXPECT_EQ(velt_studio_kit::knob_diameter(k, 200.0f).diameter, 96.0f);
}

TEST(KnobId, AnIdSourceKeepsTheIdWhenTheLayoutMoves) {
  studio_test::Scene s;
  float v = 0.0f;
  ui_core::Response first, second;
  for (const float top : {0.0f, 40.0f}) {
    s.frame([&](ui_core::Region& root) {
      ui_core::Region region = root.child(ui_core::Layout::top_down(), ui_core::Rect{{0, top}, {800, 600}});
      (top == 0.0f ? first : second) = velt_studio_kit::knob_ui(
          region, velt_studio_kit::knob_id_source(velt_studio_kit::knob_new(v, "Flex", 0, 1), 7));
    });
  }
  EXPECT_EQ(first.id, second.id);
  // Shows that the knob really moved between the frames; without that, equal ids would prove
  // nothing about the id source.
  EXPECT_NE(first.rect, second.rect);
}

}  // namespace knob_test
