/*
 * Checks effects that run on time: easing curves, value transitions, cycles, hover, the sheet
 * entrance, the shake and the copy feedback. Clock makes time an argument: at(t, fn) moves the
 * harness to t, runs fn in a frame and hands back its result, so expected values follow from the
 * elapsed time. The effects remember their start or last value under an id between frames, which
 * makes the order and the times of the at() calls part of each test. repaint_asked() then tells
 * whether the last frame still wanted another one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ui-harness/harness.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/motion.hpp"

namespace motion_test {

// A clock that moves only when told.
struct Clock {
  ui_harness::Harness h;
  // With a step of zero a frame adds no time of its own, so the clock stands exactly where at()
  // put it.
  Clock() { h.set_step(0.0); }
  template <class Fn>
  auto at(double t, Fn&& fn) {
    // The difference may be negative; the backward-clock test goes from 3.0 to 2.5 this way.
    h.advance(t - h.now());
    // The result type is taken from fn, so fn must return a value. That is why callbacks that only
    // start an effect end with return 0.
    decltype(fn(std::declval<ui_core::Context&>())) out{};
    // If the frame runs more than one pass, out keeps the result of the last.
    h.frame([&](ui_core::Context& ctx) { out = fn(ctx); });
    return out;
  }
  bool repaint_asked() const { return h.last().repaint_after.has_value(); }
};

const ui_core::Id kWidget = ui_core::Id::global("widget");

// A full leg from 0 to 1 takes 0.10 s, and a shorter one takes that share of it. The tests change
// only the target and the snap flag.
velt_kit::Transition ease(ui_core::Context& ctx, float target, bool snap = false) {
  return velt_kit::animate_transition(velt_kit::Easing::EaseOutCubic, ctx, kWidget, snap, true, 0.10f, target);
}

TEST(Easing, Curves) {
  EXPECT_EQ(velt_kit::apply_easing(velt_kit::Easing::Linear, 0.25f), 0.25f);
  // Ease-out cubic is 1 - (1 - t)^3, so t = 0.5 gives 1 - 0.125 = 0.875.
  EXPECT_FLOAT_EQ(velt_kit::apply_easing(velt_kit::Easing::EaseOutCubic, 0.5f), 0.875f);
  // A value outside the enum follows 3t^2 - 2t^3: at 0.25 that is 0.1875 - 0.03125 = 0.15625. The
  // point 0.5 alone could not tell it from a linear curve.
  EXPECT_FLOAT_EQ(velt_kit::apply_easing(velt_kit::Easing{7}, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(velt_kit::apply_easing(velt_kit::Easing{7}, 0.25f), 0.15625f);
  // Input is brought into 0..1 first: NaN reads as 0 and 3 as 1.
  EXPECT_EQ(velt_kit::apply_easing(velt_kit::Easing::Linear, NAN), 0.0f);
  EXPECT_EQ(velt_kit::apply_easing(velt_kit::Easing::Linear, 3.0f), 1.0f);
}

TEST(Transition, AFreshIdStartsAtItsTarget) {
  Clock c;
  const velt_kit::Transition t = c.at(1.0, [](ui_core::Context& ctx) { return ease(ctx, 1.0f); });
  EXPECT_FALSE(t.moving);
  EXPECT_EQ(t.value, 1.0f);
  EXPECT_FALSE(c.repaint_asked());
}

TEST(Transition, ARetargetContinuesFromTheValueOnScreen) {
  Clock c;
  // This frame puts the id at rest on 0. Without it the next call would be the first for the id
  // and would start at 1, with nothing to animate.
  c.at(1.0, [](ui_core::Context& ctx) { return ease(ctx, 0.0f); });
  const velt_kit::Transition start = c.at(2.0, [](ui_core::Context& ctx) { return ease(ctx, 1.0f); });
  EXPECT_TRUE(start.moving);
  EXPECT_EQ(start.value, 0.0f);
  EXPECT_TRUE(c.repaint_asked());
  // 0.05 s is half of the 0.10 s leg, so the curve stands at 0.875. The new target arrives in this
  // frame and must not make the value jump.
  const velt_kit::Transition half = c.at(2.05, [](ui_core::Context& ctx) { return ease(ctx, 0.0f); });
  EXPECT_NEAR(half.value, 0.875f, 1e-4f);
  // The way back takes 0.10 x 0.875 s from 0.875.
  const velt_kit::Transition mid = c.at(2.05 + 0.0875 / 2, [](ui_core::Context& ctx) { return ease(ctx, 0.0f); });
  // Half the time covers 0.875 of the way back, which leaves 0.875 x 0.125 = 0.109.
  EXPECT_NEAR(mid.value, 0.875f * (1 - 0.875f), 1e-3f);
  // Samples 0.1 ms either side of 0.0875 s pin down the end of the leg.
  EXPECT_TRUE(c.at(2.05 + 0.0874, [](ui_core::Context& ctx) { return ease(ctx, 0.0f); }).moving);
  const velt_kit::Transition end = c.at(2.05 + 0.0876, [](ui_core::Context& ctx) { return ease(ctx, 0.0f); });
  EXPECT_FALSE(end.moving);
  EXPECT_EQ(end.value, 0.0f);
}

TEST(Transition, DistanceScalingShortensTheLeg) {
  // From 0.2 to 0.6 is a distance of 0.4, so the leg lasts 0.16 x 0.4 = 0.064 s. The samples sit
  // just before and just after that, and 0.032 s is halfway, at 0.4.
  const velt_kit::TransitionState s{10.0, 0.2f, 0.6f, 0.16f, velt_kit::Easing::Linear, true};
  EXPECT_TRUE(velt_kit::transition_sample(s, 10.0 + 0.0639).moving);
  EXPECT_FALSE(velt_kit::transition_sample(s, 10.0 + 0.0641).moving);
  EXPECT_NEAR(velt_kit::transition_sample(s, 10.032).value, 0.4f, 1e-3f);
}

TEST(Transition, SnapJumpsAndABackwardClockJumps) {
  Clock c;
  c.at(1.0, [](ui_core::Context& ctx) { return ease(ctx, 0.0f); });
  const velt_kit::Transition snapped = c.at(2.0, [](ui_core::Context& ctx) { return ease(ctx, 1.0f, true); });
  EXPECT_FALSE(snapped.moving);
  EXPECT_EQ(snapped.value, 1.0f);
  // Snap off again with the same target: nothing to animate.
  EXPECT_FALSE(c.at(2.01, [](ui_core::Context& ctx) { return ease(ctx, 1.0f); }).moving);
  c.at(3.0, [](ui_core::Context& ctx) { return ease(ctx, 0.0f); });
  // The leg began at 3.0, so 2.5 lies before its start. The transition then ends on its target
  // rather than working with a negative elapsed time.
  const velt_kit::Transition back = c.at(2.5, [](ui_core::Context& ctx) { return ease(ctx, 0.0f); });
  EXPECT_FALSE(back.moving);
  EXPECT_EQ(back.value, 0.0f);
  // Non-finite targets and durations read as 0.
  const velt_kit::Transition nan = c.at(4.0, [](ui_core::Context& ctx) {
    return velt_kit::animate_transition(velt_kit::Easing::Linear, ctx, kWidget, false, false, NAN, NAN);
  });
  EXPECT_FALSE(nan.moving);
  EXPECT_EQ(nan.value, 0.0f);
}

TEST(Cycle, PhaseStopAndInvalidPeriods) {
  Clock c;
  auto phase = [](float period, bool stop = false) {
    // Captured by value, because the returned callback runs after phase() has returned and its
    // parameters are gone.
    return [=](ui_core::Context& ctx) { return velt_kit::cycle_phase(ctx, kWidget, stop, true, period); };
  };
  EXPECT_EQ(c.at(1.0, phase(1.2f)), 0.0f);
  // 0.3 s of a 1.2 s period is 0.25. At 2.5 the elapsed 1.5 s is 1.25 periods, and only the
  // fraction counts.
  EXPECT_NEAR(c.at(1.3, phase(1.2f)), 0.25f, 1e-5f);
  EXPECT_EQ(c.h.last().repaint_after, 0.016);
  EXPECT_NEAR(c.at(2.5, phase(1.2f)), 0.25f, 1e-5f);  // wrapped
  // Each round sets the clock back to 3.0. Had the start at 1.0 survived the bad period, the phase
  // at 3.1 would be 0.75 and not 0.
  for (const float bad : {0.0f, -1.0f, NAN}) {
    EXPECT_EQ(c.at(3.0, phase(bad)), 0.0f);
    EXPECT_EQ(c.at(3.1, phase(1.2f)), 0.0f) << "the start is forgotten";
  }
  // Stopping forgets the start too, so the cycle begins again at 3.3.
  c.at(3.2, phase(1.2f, true));
  EXPECT_EQ(c.at(3.3, phase(1.2f)), 0.0f);
}

TEST(HoverMotion, ApproachesWithACappedStep) {
  Clock c;
  auto hover = [](bool on) { return [=](ui_core::Context& ctx) { return velt_kit::hover_motion(ctx, kWidget, on); }; };
  // First seen without hover, the id rests at 0, which gives the approach below something to
  // cover.
  EXPECT_EQ(c.at(1.0, hover(false)), 0.0f);
  const float v = c.at(2.0, hover(true));  // a 1 s pause moves as 0.08 s would
  // The gap closes by e^(-18 x dt), and with dt capped at 0.08 s the exponent is 1.44. Uncapped,
  // the 1 s pause would have finished the motion in a single frame.
  EXPECT_NEAR(v, 1.0f - std::exp(-1.44f), 1e-5f);
  EXPECT_NEAR(v, 0.763f, 1e-3f);
  EXPECT_TRUE(c.repaint_asked());
  for (int i = 0; i < 40; ++i) c.at(2.0 + 0.016 * (i + 1), hover(true));
  // Exact equality matters here: an approach that only came ever closer to 1 would never stop
  // asking for repaints.
  EXPECT_EQ(c.at(3.0, hover(true)), 1.0f);
  EXPECT_FALSE(c.repaint_asked());
  // A row first seen hovered shows full hover at once.
  EXPECT_EQ(
      c.at(4.0, [](ui_core::Context& ctx) { return velt_kit::hover_motion(ctx, ui_core::Id::global("other"), true); }),
      1.0f);
}

TEST(Entrance, CurvesAndRepaints) {
  Clock c;
  const ui_core::Id sheet = ui_core::Id::global("sheet");
  auto entrance = [&](ui_core::Context& ctx) { return velt_kit::sheet_entrance_progress(ctx, sheet, false); };
  const velt_kit::SheetMotion first = c.at(5.0, entrance);
  EXPECT_FALSE(first.settled);
  EXPECT_EQ(first.scrim_fade, 0.0f);
  EXPECT_EQ(first.content_fade, 0.0f);
  EXPECT_EQ(first.progress, 0.0f);
  EXPECT_EQ(first.slide, 12.0f);
  // After 0.23 s the slide is over, yet repaints go on; by 0.35 s they have ended.
  const velt_kit::SheetMotion done = c.at(5.23, entrance);
  EXPECT_EQ(done.progress, 1.0f);
  EXPECT_EQ(done.slide, 0.0f);
  EXPECT_TRUE(c.repaint_asked());
  c.at(5.35, entrance);
  EXPECT_FALSE(c.repaint_asked());
  // Hidden for one frame: the entrance plays again.
  c.at(5.4, [](ui_core::Context&) { return 0; });
  EXPECT_EQ(c.at(5.5, entrance).progress, 0.0f);
  // Instant gives the settled value and stores nothing.
  const velt_kit::SheetMotion settled =
      c.at(5.6, [&](ui_core::Context& ctx) { return velt_kit::sheet_entrance_progress(ctx, sheet, true); });
  EXPECT_TRUE(settled.settled);
  EXPECT_EQ(settled.elapsed, 1.0f);
}

TEST(Entrance, ADiscardedPassKeepsTheStart) {
  ui_harness::Harness h;
  h.set_step(0.0);
  const ui_core::Id sheet = ui_core::Id::global("sheet");
  std::vector<float> elapsed;
  h.frame(
      [&](ui_core::Context& ctx) { elapsed.push_back(velt_kit::sheet_entrance_progress(ctx, sheet, false).elapsed); });
  h.advance(0.1);
  h.frame([&](ui_core::Context& ctx) {
    // Asking only in pass 0 lets pass 1 complete the frame. One entry from the first frame and two
    // from this one make three.
    if (ctx.pass_index() == 0) ctx.request_discard("measure");
    elapsed.push_back(velt_kit::sheet_entrance_progress(ctx, sheet, false).elapsed);
  });
  ASSERT_EQ(elapsed.size(), 3u);
  EXPECT_NEAR(elapsed[1], 0.1f, 1e-6f);
  // The repeated pass must not count as a gap in which the sheet was hidden, or elapsed would be
  // back at 0.
  EXPECT_NEAR(elapsed[2], 0.1f, 1e-6f);
}

TEST(Effects, ShakeAndCopyFeedback) {
  Clock c;
  const ui_core::Id shake = ui_core::Id::global("confirm");
  c.at(1.0, [&](ui_core::Context& ctx) {
    velt_kit::start_sheet_shake(ctx, shake);
    return 0;
  });
  EXPECT_EQ(c.at(1.0, [&](ui_core::Context& ctx) { return velt_kit::sheet_shake_offset(ctx, shake); }), 0.0f);
  // 1/18 s in, the swing is at its full height, so just the decay remains: 7.5 x e^(-0.472) =
  // 4.68.
  EXPECT_NEAR(c.at(1.0 + 1.0 / 18, [&](ui_core::Context& ctx) { return velt_kit::sheet_shake_offset(ctx, shake); }),
              7.5f * std::exp(-8.5f / 18), 1e-3f);
  EXPECT_NEAR(c.at(1.0 + 1.0 / 18, [&](ui_core::Context& ctx) { return velt_kit::sheet_shake_offset(ctx, shake); }),
              4.68f, 0.01f);
  EXPECT_EQ(c.at(1.32, [&](ui_core::Context& ctx) { return velt_kit::sheet_shake_offset(ctx, shake); }), 0.0f);
  EXPECT_FALSE(c.repaint_asked());
  EXPECT_EQ(
      c.at(2.0, [&](ui_core::Context& ctx) { return velt_kit::sheet_shake_offset(ctx, ui_core::Id::global("never")); }),
      0.0f);

  const ui_core::Id copy = ui_core::Id::global("copy");
  c.at(10.0, [&](ui_core::Context& ctx) {
    velt_kit::start_copy_feedback(ctx, copy);
    return 0;
  });
  // The pulse and the copied state have separate lifetimes: the pulse is at 0.5 after 0.23 s and
  // gone by 0.5 s, while the state still holds at 1.7 s and has ended by 1.9 s.
  EXPECT_NEAR(*c.at(10.23, [&](ui_core::Context& ctx) { return velt_kit::copy_feedback_pulse(ctx, copy); }), 0.5f,
              1e-4f);
  EXPECT_FALSE(c.at(10.5, [&](ui_core::Context& ctx) { return velt_kit::copy_feedback_pulse(ctx, copy); }).has_value());
  EXPECT_TRUE(c.at(11.7, [&](ui_core::Context& ctx) { return velt_kit::copy_feedback_active(ctx, copy); }));
  EXPECT_FALSE(c.at(11.9, [&](ui_core::Context& ctx) { return velt_kit::copy_feedback_active(ctx, copy); }));
}

TEST(Effects, ReducedMotionGivesEndStatesButKeepsTheCopyState) {
  Clock c;
  velt_kit::Theme reduced = velt_kit::theme_dark_defaults();
  reduced.reduced_motion = true;
  const ui_core::Id id = ui_core::Id::global("dialog");
  c.at(1.0, [&](ui_core::Context& ctx) {
    // The theme goes in before the effects are started or read, since they take the reduced-motion
    // setting from the context.
    velt_kit::install_theme(reduced, ctx);
    velt_kit::start_copy_feedback(ctx, id);
    velt_kit::start_sheet_shake(ctx, id);
    return 0;
  });
  c.at(1.1, [&](ui_core::Context& ctx) {
    velt_kit::install_theme(reduced, ctx);
    EXPECT_FALSE(velt_kit::copy_feedback_pulse(ctx, id).has_value());
    // The copied state is information rather than motion, so it stays when the pulse is dropped.
    EXPECT_TRUE(velt_kit::copy_feedback_active(ctx, id));
    EXPECT_EQ(velt_kit::sheet_shake_offset(ctx, id), 0.0f);
    EXPECT_TRUE(velt_kit::sheet_entrance_progress(ctx, id, false).settled);
    EXPECT_EQ(velt_kit::hover_motion(ctx, id, true), 1.0f);
    return 0;
  });
}

}  // namespace motion_test
