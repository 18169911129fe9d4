/*
 * Checks the state that the kit keeps between passes, and its pointer queries. A harness frame can
 * run its callback twice: a discard requested in pass 0 leads to a further pass in the same frame.
 * The latch tests check that a click in the discarded pass is reported by the next one, once at
 * most. The restart tests check that a start time survives consecutive passes and is renewed after
 * a gap. The last test reads press, hold and release from pointer snapshots.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ui-harness/harness.hpp"
#include "velt-kit/theme/kit_state.hpp"

namespace kit_state_test {

enum class Outcome : std::uint8_t { none, confirm, cancel };

// The id ties an outcome latched in one pass to the query in the next, so both calls must use the
// same one.
const velt_kit::Id kDialog = velt_kit::Id::global("dialog").child("decision");

TEST(OutcomeLatch, AClickInADiscardedPassIsReportedOnceInTheNextPass) {
  ui_harness::Harness h;
  std::vector<Outcome> reported;
  h.frame([&](ui_core::Context& ctx) {
    const bool first = ctx.pass_index() == 0;
    // The discard has to be requested before latch_outcome, which returns its answer at once and
    // can hold the click back only if it already knows the pass will be dropped.
    if (first) ctx.request_discard("measure");
    reported.push_back(velt_kit::latch_outcome(ctx, kDialog, Outcome::none, first ? Outcome::confirm : Outcome::none));
  });
  // Pass 0 holds confirm back and returns none; pass 1 has no click of its own and returns the
  // held confirm. The next frame must get none, since the outcome has been used up.
  EXPECT_EQ(reported, (std::vector{Outcome::none, Outcome::confirm}));
  reported.clear();
  h.frame([&](ui_core::Context& ctx) {
    reported.push_back(velt_kit::latch_outcome(ctx, kDialog, Outcome::none, Outcome::none));
  });
  EXPECT_EQ(reported, std::vector{Outcome::none});
}

TEST(OutcomeLatch, AClickInTheKeptPassWinsOverTheLatchedOne) {
  ui_harness::Harness h;
  std::vector<Outcome> reported;
  h.frame([&](ui_core::Context& ctx) {
    const bool first = ctx.pass_index() == 0;
    if (first) ctx.request_discard("measure");
    reported.push_back(
        velt_kit::latch_outcome(ctx, kDialog, Outcome::none, first ? Outcome::confirm : Outcome::cancel));
  });
  // The fresh cancel replaces the held confirm, which must be dropped and not surface in the
  // following frame.
  EXPECT_EQ(reported, (std::vector{Outcome::none, Outcome::cancel}));
  reported.clear();
  h.frame([&](ui_core::Context& ctx) {
    reported.push_back(velt_kit::latch_outcome(ctx, kDialog, Outcome::none, Outcome::none));
  });
  EXPECT_EQ(reported, std::vector{Outcome::none});
}

TEST(OutcomeLatch, AnOutcomeNotTakenByTheNextPassCannotCloseADialogOpenedLater) {
  ui_harness::Harness h;
  // Clicked in a discarded pass, then the dialog is gone in the pass that is kept.
  h.frame([&](ui_core::Context& ctx) {
    // Pass 1 runs this callback too but skips the call, so nobody collects the held outcome.
    if (ctx.pass_index() == 0) {
      ctx.request_discard("measure");
      (void)velt_kit::latch_outcome(ctx, kDialog, Outcome::none, Outcome::confirm);
    }
  });
  h.frame([](ui_core::Context&) {});
  // Starts as confirm so that the check fails if the callback never assigns it.
  Outcome later = Outcome::confirm;
  h.frame([&](ui_core::Context& ctx) { later = velt_kit::latch_outcome(ctx, kDialog, Outcome::none, Outcome::none); });
  EXPECT_EQ(later, Outcome::none);
}

TEST(RestartAfterAbsence, KeepsItsStartAcrossConsecutivePassesAndRestartsAfterAGap) {
  ui_harness::Harness h;
  const velt_kit::Id key = velt_kit::Id::global("sheet").child("dk-entrance");
  std::vector<std::pair<std::uint64_t, double>> starts;
  for (int frame = 1; frame <= 13; ++frame) {
    const double t = h.now();
    // Frame 12 is the gap. Each frame here runs a single pass, so pass numbers match frame
    // numbers.
    const bool drawn = frame == 10 || frame == 11 || frame == 13;
    h.frame([&](ui_core::Context& ctx) {
      if (drawn) starts.emplace_back(ctx.pass_number(), velt_kit::restart_after_absence(ctx, key, t));
    });
  }
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].first, 10u);
  EXPECT_EQ(starts[2].first, 13u);
  EXPECT_EQ(starts[1].second, starts[0].second);  // pass 11 continues
  EXPECT_GT(starts[2].second, starts[1].second);  // pass 13 restarts at its own time
  // The harness clock starts at 1.0 and moves 1/60 s per frame, so frame 13 begins after 12 steps,
  // at 1.2.
  EXPECT_DOUBLE_EQ(starts[2].second, 1.0 + 12.0 / 60.0);
}

TEST(RestartAfterAbsence, ContinuesAcrossADiscardedPass) {
  ui_harness::Harness h;
  const velt_kit::Id key = velt_kit::Id::global("modal").child("velt-modal-enter");
  std::vector<double> starts;
  h.frame([&](ui_core::Context& ctx) { starts.push_back(velt_kit::restart_after_absence(ctx, key, 5.0)); });
  h.frame([&](ui_core::Context& ctx) {
    if (ctx.pass_index() == 0) ctx.request_discard("measure");
    // The passes offer 6.0 and 7.0 as new start times, so a wrong restart would show which pass
    // caused it. Both must return the 5.0 of the frame before.
    starts.push_back(velt_kit::restart_after_absence(ctx, key, 6.0 + ctx.pass_index()));
  });
  EXPECT_EQ(starts, (std::vector{5.0, 5.0, 5.0}));
}

TEST(InputQueries, PointerSnapshotsSeeAPressAndReleaseWithinOneFrame) {
  ui_harness::Harness h;
  h.set_viewport({.maximized = true, .fullscreen = false, .focused = true});
  // Press and release both arrive before the frame, so pressed and released are both true while
  // held is already false.
  h.click_at({40, 30});
  velt_kit::ScrimPointerState scrim;
  velt_kit::SplitDragSnapshot split;
  velt_kit::EdgeResizeInput edge;
  h.frame([&](ui_core::Context& ctx) {
    scrim = velt_kit::scrim_pointer_state(ctx);
    split = velt_kit::split_drag_snapshot(ctx);
    edge = velt_kit::edge_resize_input(ctx);
  });
  EXPECT_TRUE(scrim.pressed);
  EXPECT_TRUE(scrim.released);
  EXPECT_EQ(scrim.latest, (ui_core::Vec2{40, 30}));
  EXPECT_TRUE(split.pressed);
  EXPECT_FALSE(split.held);
  EXPECT_EQ(split.release, (ui_core::Vec2{40, 30}));
  EXPECT_TRUE(edge.pressed);
  EXPECT_TRUE(edge.maximized);
  EXPECT_FALSE(edge.fullscreen);

  // A press without a release: the button stays down, and release holds no position.
  h.press({10, 10});
  h.frame([&](ui_core::Context& ctx) { split = velt_kit::split_drag_snapshot(ctx); });
  EXPECT_TRUE(split.held);
  EXPECT_FALSE(split.release.has_value());
}

}  // namespace kit_state_test
