/*
 * Drives a collapsible section through simulated frames and checks when its open state is stored,
 * which input toggles it and how it is drawn. DisclosureScene shows the section once per run and
 * keeps the result in shown; the tests aim their clicks at the header rectangle found there, so a
 * run has to come before the first click. The open state lives in the context's memory under id(),
 * which carries it from one run to the next, while a new scene starts untouched.
 */
#include <gtest/gtest.h>

#include "velt-kit/disclosure/disclosure.hpp"
#include "widget_scene.hpp"

namespace disclosure_test {

struct DisclosureScene {
  velt_test::Scene s;
  velt_kit::Disclosure d = velt_kit::disclosure("sidechain", "Sidechain");
  velt_kit::DisclosureShown<int> shown{};
  // Counts the current frame alone; run() sets it back to zero first.
  int body_runs = 0;

  void run() {
    body_runs = 0;
    s.frame([&](ui_core::Region& r) {
      shown = velt_kit::show_disclosure(d, r, [&](ui_core::Region& body) {
        ++body_runs;
        body.allocate({100, 40});
        // A marker value: shown.body holds it when the body ran and is empty while the section is
        // closed.
        return 5;
      });
    });
  }
  // Must match the id the disclosure stores under; the check for a stored true after a click
  // proves that it does.
  ui_core::Id id() { return ui_core::Id::global("root").child("sidechain"); }
  // Empty means never toggled, which is not the same as a stored false.
  std::optional<bool> stored() { return s.h.context().memory().get<bool>(id()); }
  // The chevron's bounds: wider than high once it points down.
  ui_core::Rect chevron() {
    const auto paths = s.shapes(ui_core::ShapeKind::path);
    // A failed EXPECT does not stop the function, so the empty case must still be handled before
    // front() is called.
    EXPECT_FALSE(paths.empty());
    return paths.empty() ? ui_core::Rect{} : paths.front().rect;
  }
};

TEST(Disclosure, UntouchedStoresNothingAndToggledTwiceStoresTheDefault) {
  DisclosureScene ds;
  for (int i = 0; i < 3; ++i) ds.run();
  EXPECT_FALSE(ds.stored().has_value());
  EXPECT_FALSE(ds.shown.open);
  EXPECT_FALSE(ds.shown.body.has_value());
  EXPECT_EQ(ds.body_runs, 0);

  ds.s.h.click_at(ds.shown.header.rect.center());
  ds.run();
  EXPECT_TRUE(ds.shown.open);
  EXPECT_TRUE(ds.shown.header.changed);
  EXPECT_EQ(ds.shown.body, 5);  // shown in the frame it opened
  EXPECT_EQ(ds.body_runs, 1);
  EXPECT_EQ(ds.stored(), true);

  ds.s.h.click_at(ds.shown.header.rect.center());
  ds.run();
  EXPECT_FALSE(ds.shown.open);
  EXPECT_EQ(ds.stored(), false);  // back at the default, but stored

  // An open default never touched stores nothing either.
  DisclosureScene open;
  open.d = velt_kit::disclosure_default_open(open.d, true);
  open.run();
  EXPECT_TRUE(open.shown.open);
  EXPECT_FALSE(open.stored().has_value());
}

TEST(Disclosure, KeyboardActivationTogglesAndASecondaryClickDoesNot) {
  DisclosureScene ds;
  ds.run();
  ds.s.h.move_to(ds.shown.header.rect.center())
      .press(ds.shown.header.rect.center(), ui_core::PointerButton::Secondary)
      .release(ds.shown.header.rect.center(), ui_core::PointerButton::Secondary);
  ds.run();
  EXPECT_FALSE(ds.shown.open);
  EXPECT_FALSE(ds.stored().has_value());

  // Focus by Tab, as a keyboard user reaches it.
  ds.s.h.key_tap(ui_core::Key::Tab);
  // Tab is taken in by the first run; the focus is read from the second.
  ds.run();
  ds.run();
  ASSERT_TRUE(ds.shown.header.has_focus);
  EXPECT_FALSE(ds.shown.open);
  ds.s.h.key_tap(ui_core::Key::Space);
  ds.run();
  EXPECT_TRUE(ds.shown.open);
  ds.s.h.key_tap(ui_core::Key::Enter);
  ds.run();
  EXPECT_FALSE(ds.shown.open);
}

TEST(Disclosure, HeaderIsAtLeast80WideAndFollowsDensity) {
  DisclosureScene ds;
  // Narrower than the 80-point minimum, so the header has to extend past its region.
  ds.s.root = {{0, 0}, {50, 400}};
  ds.s.theme.comfortable = false;
  ds.run();
  EXPECT_FLOAT_EQ(ds.shown.header.rect.width(), 80.0f);
  EXPECT_FLOAT_EQ(ds.shown.header.rect.height(), 32.0f);
  ds.s.theme.comfortable = true;
  ds.run();
  EXPECT_FLOAT_EQ(ds.shown.header.rect.height(), 36.0f);
}

TEST(Disclosure, ReducedMotionJumpsWhileMotionTurnsTheChevronOverAFifthOfASecond) {
  for (const bool reduced : {true, false}) {
    DisclosureScene ds;
    ds.s.theme.reduced_motion = reduced;
    ds.run();
    const ui_core::Rect closed = ds.chevron();
    EXPECT_GT(closed.height(), closed.width());  // points right
    ds.s.h.click_at(ds.shown.header.rect.center());
    ds.run();
    EXPECT_EQ(ds.body_runs, 1);  // the body is there at once either way
    const ui_core::Rect next = ds.chevron();
    if (reduced) {
      EXPECT_GT(next.width(), next.height());  // already down
    } else {
      EXPECT_LT(next.width(), next.height() + 0.01f);  // still on its way
      for (int i = 0; i < 15; ++i) ds.run();             // 0.25 s later
      const ui_core::Rect settled = ds.chevron();
      EXPECT_GT(settled.width(), settled.height());
    }
  }
}

TEST(Disclosure, FramedFillDiffersOpenAndClosedAndThePlainStyleHasNoFrame) {
  DisclosureScene ds;
  ds.s.theme = velt_kit::theme_light_defaults();
  // Without motion the open frame can be measured right after the click.
  ds.s.theme.reduced_motion = true;
  ds.run();
  const velt_kit::Color closed = velt_kit::lerp_color(ds.s.theme.surface_raised, ds.s.theme.surface, 0.34f);
  bool found = false;
  for (const auto& r : ds.s.shapes(ui_core::ShapeKind::rect_filled))
    if (r.color == closed && r.radii == ui_core::Radii::same(8)) found = true;
  EXPECT_TRUE(found);
  ds.s.h.click_at(ds.shown.header.rect.center());
  ds.run();
  found = false;
  // The header alone is 32 or 36 points high, so a rectangle over 80 must take in the body too.
  for (const auto& r : ds.s.shapes(ui_core::ShapeKind::rect_filled))
    if (r.color == ds.s.theme.surface_raised && r.radii == ui_core::Radii::same(8)) found = r.rect.height() > 80.0f;
  EXPECT_TRUE(found);  // the open frame holds header and body

  DisclosureScene plain;
  plain.d = velt_kit::disclosure_framed(plain.d, false);
  plain.run();
  for (const auto& r : plain.s.shapes(ui_core::ShapeKind::rect_filled)) EXPECT_NE(r.radii, ui_core::Radii::same(8));
}

TEST(Disclosure, TitleStartsAfterChevronAndIcon) {
  for (const bool framed : {true, false})
    for (const bool icon : {false, true}) {
      DisclosureScene ds;
      ds.d = velt_kit::disclosure_framed(ds.d, framed);
      if (icon) ds.d = velt_kit::disclosure_icon(ds.d, 116);
      ds.d = velt_kit::disclosure_summary(ds.d, "-12 dB");
      ds.run();
      const float pad = framed ? 12.0f : 6.0f;
      ASSERT_NE(ds.s.text("Sidechain"), nullptr);
      // Framed with an icon, the title starts at 12 + 42 = 54; plain without one, at 6 + 20 = 26.
      // The icon adds 22 in both styles.
      EXPECT_FLOAT_EQ(ds.s.text("Sidechain")->rect.min.x, pad + (icon ? 42.0f : 20.0f));
      EXPECT_FLOAT_EQ(ds.s.text("-12 dB")->rect.max.x, 800.0f - pad);
    }
}

}  // namespace disclosure_test
