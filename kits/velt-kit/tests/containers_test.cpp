/*
 * Checks the kit's split panes, segmented controls, progress bars and status bar, partly through
 * their plain geometry and value functions and partly by drawing them in a test scene. Scene tests
 * queue input on the harness first and then run a frame, which handles the input and draws, so
 * each check reads the result of the latest frame. State that must survive between frames, such as
 * a pane's length, the selected segment or a message's timer, lives in the test and is passed in
 * by reference. Ids, themes and sizes therefore have to stay the same from one frame to the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "color_print.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "widget_scene.hpp"

namespace containers_test {

// The default minimums are 140 and 160. In 600 the first pane may run from 140 to 600 - 160 = 440.
// In 200 they do not fit, so the first gets its share, 200 x 140 / 300 = 93.3, and start equals
// end: there is nothing left to drag.
TEST(SplitRange, MinimumsShrinkInProportionWhenTheyDoNotFit) {
  const velt_kit::SplitPane pane = velt_kit::split_pane("main", velt_kit::SplitOrientation::Left);
  const velt_kit::SplitRange tight = split_pane_range(pane, 200);
  EXPECT_FLOAT_EQ(tight.start, 200.0f * 140.0f / 300.0f);
  EXPECT_FLOAT_EQ(tight.end, tight.start);
  const velt_kit::SplitRange roomy = split_pane_range(pane, 600);
  EXPECT_EQ(roomy.start, 140);
  EXPECT_EQ(roomy.end, 440);
  // Sizes that are too small are raised, 10 to 48 and 1 to 40, while NaN leaves the minimum of 160
  // as it was.
  const velt_kit::SplitPane floors = split_pane_min_sizes(split_pane_default_first(pane, 10), 1, NAN);
  EXPECT_EQ(floors.default_first, 48);
  EXPECT_EQ(floors.min_first, 40);
  EXPECT_EQ(floors.min_second, 160);
}

// The length belongs to the first pane, which sits at the right or bottom edge here. With 200 and
// a divider of 8 in a width of 600, the first pane starts at 400 and the divider at 392.
TEST(SplitRects, TheSecondOrientationMirrorsFromTheRight) {
  const velt_kit::Rect r{{0, 0}, {600, 400}};
  const velt_kit::SplitRects right =
      velt_kit::split_pane_rects(velt_kit::split_pane("p", velt_kit::SplitOrientation::Right), r, 8, 200);
  EXPECT_EQ(right.first, (velt_kit::Rect{{400, 0}, {600, 400}}));
  EXPECT_EQ(right.divider, (velt_kit::Rect{{392, 0}, {400, 400}}));
  EXPECT_EQ(right.second, (velt_kit::Rect{{0, 0}, {392, 400}}));
  const velt_kit::SplitRects bottom = split_pane_rects(split_pane("p", velt_kit::SplitOrientation::Bottom), r, 8, 100);
  EXPECT_EQ(bottom.first, (velt_kit::Rect{{0, 300}, {600, 400}}));
  EXPECT_EQ(bottom.divider, (velt_kit::Rect{{0, 292}, {600, 300}}));
}

// Keeps the length across frames as an application would; NaN means none was chosen yet. The first
// pane's rectangle is noted while drawing, so a test can compare the width shown with the length
// stored.
struct SplitScene : velt_test::Scene {
  velt_kit::SplitPane pane = velt_kit::split_pane("main", velt_kit::SplitOrientation::Left);
  float length = NAN;
  velt_kit::Rect first;
  void run() {
    frame([&](ui_core::Region& r) {
      velt_kit::split_pane_show(
          pane, r, length, [&](ui_core::Region& a) { first = a.max_rect(); }, [](ui_core::Region&) {});
    });
  }
};

TEST(SplitDrag, AReleaseBetweenFramesEndsAtTheReleasePosition) {
  SplitScene s;
  s.run();
  EXPECT_EQ(s.first.width(), 240);  // no length yet: the default
  // The divider covers 240 to 248 and is grabbed in its middle, 4 past the pane's edge. That
  // offset is kept through the drag: the pointer at 294 gives 290, and at 364 gives 360.
  s.h.move_to({244, 300}).press({244, 300});
  s.run();
  s.h.move_to({294, 300});
  s.run();
  EXPECT_EQ(s.length, 290);
  s.h.release({364, 300});  // no move event before it
  s.run();
  EXPECT_EQ(s.length, 360);
  EXPECT_EQ(s.first.width(), 360);
  s.h.move_to({500, 300});
  s.run();
  EXPECT_EQ(s.length, 360);  // released: the anchor is gone
}

TEST(SplitDrag, MirroredPanesGrowTowardThePointerAndADoubleClickRestoresTheDefault) {
  SplitScene s;
  s.pane = velt_kit::split_pane_default_first(velt_kit::split_pane("side", velt_kit::SplitOrientation::Right), 700);
  s.length = 200;
  s.run();
  // The scene is 800 wide, so the middle of the 8 wide divider lies 4 to the left of the first
  // pane.
  const float divider = 800 - 200 - 4;
  s.h.move_to({divider, 300}).press({divider, 300});
  s.run();
  // Moving left by 100 widens the right-hand pane by 100. Move and release arrive in one frame and
  // both must count.
  s.h.move_to({divider - 100, 300}).release({divider - 100, 300});
  s.run();
  EXPECT_EQ(s.length, 300);
  const float at = 800 - 300 - 4;
  // A frame runs between the two clicks, so the double click has to be recognised across frames.
  s.h.click_at({at, 300});
  s.run();
  s.h.click_at({at, 300});
  s.run();
  EXPECT_EQ(s.length, 700);  // stored as given, beyond the range
  s.run();
  EXPECT_EQ(s.first.width(), 800 - 8 - 160);  // the next frame clamps it
}

TEST(SplitDrag, AnUnfocusedWindowKeepsNoAnchor) {
  SplitScene s;
  s.run();
  s.h.move_to({244, 300}).press({244, 300});
  s.run();
  // Losing focus has to drop the drag. With the anchor kept, the later move from 244 to 300 would
  // widen the pane by 56, to 296.
  s.h.event(ui_core::WindowFocusEvent{false});
  s.run();
  s.h.event(ui_core::WindowFocusEvent{true}).move_to({300, 300}).release({300, 300});
  s.run();
  EXPECT_EQ(s.first.width(), 240);
}

TEST(Segmented, ArrowKeysSkipDisabledSegmentsAndWrap) {
  struct Case {
    std::vector<bool> enabled;
    std::size_t focus;
    ui_core::Key key;
    std::size_t want;
  };
  const Case cases[] = {
      {{true, false, true}, 0, ui_core::Key::ArrowRight, 2},
      {{true, false, true}, 2, ui_core::Key::ArrowRight, 0},
      {{true, false, true}, 0, ui_core::Key::ArrowLeft, 2},
      {{true, true, true}, 1, ui_core::Key::End, 2},
      {{true, true, true}, 1, ui_core::Key::Home, 0},
      {{false, true, false}, 1, ui_core::Key::ArrowRight, 1},   // one enabled segment keeps it
      {{false, false, false}, 1, ui_core::Key::ArrowRight, 1},  // all disabled: nothing happens
  };
  for (const Case& c : cases) {
    velt_test::Scene s;
    std::vector<velt_kit::Segment> segs;
    for (const bool e : c.enabled) segs.push_back({"Seg", 230, e});
    std::size_t selected = c.focus;
    ui_core::Response r;
    auto ui = [&](ui_core::Region& region) {
      r = velt_kit::segmented_control_ui(velt_kit::SegmentedControl{.id = "ab"}, region, selected, segs);
    };
    // Must spell out the same id path that the control builds for its segments, or the focus lands
    // on nothing and the key has no effect.
    const auto focus = ui_core::Id::global("root").child("ab").child("segments").child("seg", static_cast<std::int64_t>(c.focus));
    // Focus is requested in a frame of its own, so it is in place when the next frame handles the
    // key.
    s.frame([&](ui_core::Region& region) {
      ui(region);
      region.context().request_focus(focus);
    });
    s.h.key_tap(c.key);
    s.frame(ui);
    EXPECT_EQ(selected, c.want) << static_cast<int>(c.key) << " from " << c.focus;
    // A key that leads back to the same segment must not report a change.
    EXPECT_EQ(r.changed, c.want != c.focus);
  }
}

TEST(Segmented, ClicksSelectAndANarrowControlElidesNeverBelowFour) {
  velt_test::Scene s;
  const std::vector<velt_kit::Segment> segs{{"Original take", 230, true}, {"Corrected", 230, true}};
  std::size_t selected = 0;
  ui_core::Response r;
  float width = NAN;
  auto ui = [&](ui_core::Region& region) {
    velt_kit::SegmentedControl c{.id = "ab"};
    if (std::isfinite(width)) c = velt_kit::segmented_width(c, width);
    r = velt_kit::segmented_control_ui(c, region, selected, segs);
  };
  s.frame(ui);
  // The first frame supplies the control's rectangle; 10 in from its right end lies inside the
  // last segment.
  s.h.click_at({r.rect.max.x - 10, r.rect.center().y});
  s.frame(ui);
  EXPECT_EQ(selected, 1u);
  EXPECT_TRUE(r.changed);
  EXPECT_FALSE(s.h.context().focused().has_value());  // a pointer click gives focus up
  width = 60;
  s.frame(ui);
  EXPECT_EQ(r.rect.width(), 60);
  bool elided = false;
  for (const auto& t : s.h.last().texts) elided = elided || t.text.ends_with("…");
  EXPECT_TRUE(elided);
  width = 0;
  // A width of 0 is raised to 4.
  s.frame(ui);
  EXPECT_EQ(r.rect.width(), 4);
}

TEST(Progress, ATinyFractionStillShowsItsRoundEnds) {
  velt_test::Scene s;
  s.theme.reduced_motion = true;
  s.frame([&](ui_core::Region& r) { velt_kit::progress_bar_ui(velt_kit::progress_bar("export", 0.003f), r); });
  const auto fills = s.shapes(ui_core::ShapeKind::rect_filled);
  bool six = false;
  // The fill is never narrower than the bar is high, so both round ends fit: 6 x 6 here. Without
  // that floor, 0.003 would stay under 6 on any bar narrower than 2000.
  for (const auto& f : fills) six = six || (f.color == s.theme.accent && f.rect.width() == 6 && f.rect.height() == 6);
  EXPECT_TRUE(six);
  // NaN counts as no progress and values above 1 as complete. A height of 1 is raised to 3, and
  // infinity ends at 6, the height drawn above.
  EXPECT_EQ(velt_kit::progress_bar("x", NAN).fraction, 0);
  EXPECT_EQ(velt_kit::progress_bar("x", 3).fraction, 1);
  EXPECT_EQ(velt_kit::progress_bar_height(velt_kit::progress_bar("x", 0), 1).height, 3);
  EXPECT_EQ(velt_kit::progress_bar_height(velt_kit::progress_bar("x", 0), INFINITY).height, 6);
}

TEST(Progress, ReducedMotionBusyBarIsStillAndPercentFollowsTheLanguage) {
  velt_test::Scene s;
  s.theme.reduced_motion = true;
  velt_kit::Rect track;
  s.frame([&](ui_core::Region& r) {
    velt_kit::ProgressBar b = velt_kit::progress_bar("scan", 0);
    b.busy = true;
    track = velt_kit::progress_bar_ui(b, r).rect;
  });
  bool still = false;
  for (const auto& f : s.shapes(ui_core::ShapeKind::rect_filled))
    still = still || (f.color == s.theme.accent && std::abs(f.rect.min.x - (track.min.x + 0.35f * track.width())) < 0.01f &&
                      std::abs(f.rect.width() - 0.3f * track.width()) < 0.01f);
  EXPECT_TRUE(still);
  // Nothing moves, so no repaint may be requested; otherwise an idle window would keep drawing.
  EXPECT_FALSE(s.h.last().repaint_after.has_value());

  s.frame([&](ui_core::Region& r) {
    // The language is stored in the context before the bar is drawn, because the bar looks it up
    // there. German puts a no-break space before the percent sign.
    velt_kit::store_active_language(r.context(), velt_kit::Language::de);
    velt_kit::ProgressBar b = velt_kit::progress_bar("dl", 0.42f);
    b.show_percentage = true;
    velt_kit::progress_bar_ui(b, r);
  });
  EXPECT_NE(s.text("42\u00A0%"), nullptr);
}

TEST(StatusTimeout, ExpiresFiveSecondsAfterFirstShownAndRestartsOnAChange) {
  ui_harness::Harness h;
  std::optional<velt_kit::StatusTimeout> state;
  // Takes absolute times and advances the clock by the difference, so calls must come in rising
  // order.
  auto at = [&](double t, std::optional<velt_kit::StatusMessage> m) {
    bool expired = false;
    h.advance(t - h.now());
    h.frame([&](ui_core::Context& ctx) { expired = velt_kit::status_message_timeout(state, ctx, m); });
    return expired;
  };
  const velt_kit::StatusMessage saved{"Saved", "song.merrow"};
  EXPECT_FALSE(at(10.0, saved));
  // The first showing asks for a repaint when the time is up, so the message goes away even
  // without input.
  EXPECT_EQ(h.last().repaint_after, 5.0);
  EXPECT_FALSE(at(14.9, saved));
  EXPECT_TRUE(at(15.0, saved));
  EXPECT_FALSE(state.has_value());
  EXPECT_FALSE(at(20.0, saved));  // shown again: a new 5 s
  // Only the second text differs, and that is enough to restart the 5 s. The first timer would
  // have ended at 25, so still showing at 27 proves the restart, and 28 is the new end.
  EXPECT_FALSE(at(23.0, velt_kit::StatusMessage{"Saved", "other.merrow"}));
  EXPECT_FALSE(at(27.0, velt_kit::StatusMessage{"Saved", "other.merrow"}));
  EXPECT_TRUE(at(28.0, velt_kit::StatusMessage{"Saved", "other.merrow"}));
  EXPECT_FALSE(at(29.0, std::nullopt));
  EXPECT_FALSE(state.has_value());
}

TEST(StatusBar, ALongTitleIsElidedAndShownWholeAsHoverText) {
  velt_test::Scene s;
  s.root = {{0, 0}, {300, 200}};
  const std::string title(120, 'x');
  auto ui = [&](ui_core::Region& r) {
    velt_kit::StatusBar bar;
    bar.title = title;
    bar.detail = "44.1 kHz";
    bar.id = ui_core::Id::global("merrow-status");
    bar.tone = velt_kit::Tone::Warning;
    velt_kit::status_bar_frame_ui(bar, r);
  };
  s.frame(ui);
  // The hover text needs a frame that sees the pointer over the bar and a later one after it has
  // rested there, hence the second of waiting between them.
  s.h.move_to({100, 190});
  s.frame(ui);
  s.h.advance(1.0);
  s.frame(ui);
  ASSERT_EQ(s.h.last().hover_texts.size(), 1u);
  EXPECT_EQ(s.h.last().hover_texts[0], title);
  bool elided = false;
  for (const auto& t : s.h.last().texts) elided = elided || (t.text.ends_with("…") && t.text.starts_with("xx"));
  EXPECT_TRUE(elided);
  // Space is taken from the title alone; the detail stays whole.
  EXPECT_NE(s.text("44.1 kHz"), nullptr);
}

}  // namespace containers_test
