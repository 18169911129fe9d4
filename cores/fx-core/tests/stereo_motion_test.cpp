// Stereo motion: measured oscillator periods and tempo locks, the warp and shape, the
// auto-pan's constant-power gains and the tremolo's depth.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx-core/units/stereo_motion.hpp"
#include "modulation_fixtures.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core::stereo_motion_test {
namespace {

using Params = std::array<double, kStereoMotionParameters>;

// Slot 4 is the right channel's phase in degrees here, but the balance in the auto-pan tests.
// Beats of 0 leave the oscillator on its own rate instead of the tempo.
Params tremolo(double rate, double depth, double beats,
                                                    double right_phase = 0.0) {
  return {rate, depth, 0.0, 0.5, right_phase, 1.0, beats};
}

// Gain of the left channel over `seconds` of a DC input.
std::vector<double> left_gain(StereoMotion& m, double seconds, double tempo) {
  std::vector<double> g;
  const auto n = pcm_core::saturate_cast<std::size_t>(seconds * m.rate);
  // With an input of 1 the output is the gain itself.
  for (std::size_t i = 0; i < n; ++i) g.push_back(stereo_motion_tick(m, 1.0F, 1.0F, tempo).first);
  return g;
}

TEST(StereoMotion, OscillatorPeriodFollowsTheRateAndTheTempoLock) {
  struct Case {
    double rate_hz, beats, tempo, expected_hz;
    float sample_rate;
  };
  // A locked rate is tempo / 60 / beats: 120 / 60 / 1 = 2 Hz, 200 / 60 / 0.05 = 66.7 Hz before the
  // clamp to 30, and 30 / 60 / 8 = 0.0625 Hz.
  for (const Case k : {Case{3.8, 0.0, 120.0, 3.8, 48000.0F}, Case{0.5, 0.0, 120.0, 0.5, 44100.0F},
                       Case{3.8, 1.0, 120.0, 2.0, 48000.0F},
                       Case{3.8, 0.05, 200.0, 30.0, 96000.0F},  // 66.7 Hz clamped
                       Case{3.8, 8.0, 30.0, 0.0625, 8000.0F}}) {
    StereoMotion m = stereo_motion_new(tremolo(k.rate_hz, 0.5, k.beats), k.sample_rate, 0);
    // Covers at least three cycles: 48 s for 0.0625 Hz, while 3.8 Hz gets the 4 s minimum, about
    // 15 cycles.
    const double seconds = std::max(4.0, 3.0 / k.expected_hz);
    const double period = test_support::mean_period(left_gain(m, seconds, k.tempo));
    const double want = k.sample_rate / k.expected_hz;
    EXPECT_NEAR(period, want, want * 0.01) << k.rate_hz << " " << k.beats;
  }
}

TEST(StereoMotion, WarpAndShape) {
  struct Case {
    double phase, symmetry, shape, value;
  };
  // Symmetry is the share of the cycle spent on the first half. At 0.1, phase 0.05 is halfway
  // through that half, a quarter cycle of the cosine, so 0; phase 0.55 is halfway through the
  // remaining 0.9, again 0.
  for (const Case k : {Case{0.0, 0.5, 1.0, 1.0}, Case{0.5, 0.5, 1.0, -1.0},
                       Case{1.0 / 6.0, 0.5, 1.0, 0.875},  // shape(0.5)
                       Case{0.25, 0.5, 0.0, 0.0}, Case{0.1, 0.1, 0.0, -1.0},  // first half: a tenth
                       Case{0.05, 0.1, 0.0, 0.0}, Case{0.55, 0.1, 0.0, 0.0}}) {
    EXPECT_NEAR(stereo_motion_wave(k.phase, k.symmetry, k.shape), k.value, 1e-9)
        << k.phase << " " << k.symmetry << " " << k.shape;
  }
}

TEST(StereoMotion, AutoPanGainsAreConstantPower) {
  struct Case {
    double balance, depth;
    float left, right;
  };
  // With depth 0 the balance alone sets the gains. Centre gives 1 and 1, either end 0 and the root
  // of 2, so the squares add up to 2 in each case.
  for (const Case k : {Case{0.0, 0.0, 1.0F, 1.0F}, Case{1.0, 0.0, 0.0F, std::sqrt(2.0F)},
                       Case{-1.0, 0.0, std::sqrt(2.0F), 0.0F}}) {
    StereoMotion m = stereo_motion_new(Params{0.8, k.depth, 0.0, 0.5, k.balance, 1.0, 0.0}, 48000.0F, 1);
    const auto [l, r] = stereo_motion_tick(m, 1.0F, 1.0F, 120.0);
    EXPECT_NEAR(l, k.left, 1e-6) << k.balance;
    EXPECT_NEAR(r, k.right, 1e-6) << k.balance;
  }
  // The same sum must hold while the pan moves: one second at 2 Hz is two full sweeps, with shape,
  // symmetry and balance off their neutral values.
  StereoMotion m = stereo_motion_new(Params{2.0, 1.0, 0.3, 0.4, 0.2, 1.0, 0.0}, 48000.0F, 1);
  for (int i = 0; i < 48000; ++i) {
    const auto [l, r] = stereo_motion_tick(m, 1.0F, 1.0F, 120.0);
    ASSERT_NEAR(l * l + r * r, 2.0F, 1e-5) << i;
  }
}

TEST(StereoMotion, FullDepthTremoloReachesSilenceAndOppositePhasesAlternate) {
  // At full depth the gains are (1 + cos) / 2 and (1 - cos) / 2, which add up to 1. One second at
  // 4 Hz takes the left gain to its bottom four times.
  StereoMotion m = stereo_motion_new(tremolo(4.0, 1.0, 0.0, 180.0), 48000.0F, 0);
  float lowest = 1.0F;
  for (int i = 0; i < 48000; ++i) {
    const auto [l, r] = stereo_motion_tick(m, 1.0F, 1.0F, 120.0);
    lowest = std::min(lowest, l);
    ASSERT_NEAR(l + r, 1.0F, 1e-6) << i;  // cosines half a cycle apart
  }
  EXPECT_LT(lowest, 1e-6F);
}

TEST(StereoMotion, DryWetZeroIsBitExactAndResetRestartsThePhase) {
  StereoMotion m = stereo_motion_new(Params{3.8, 1.0, 1.0, 0.2, 90.0, 0.0, 0.0}, 48000.0F, 0);
  for (int i = 0; i < 1000; ++i) {
    const float x = 0.001F * static_cast<float>(i) - 0.3F;
    const auto [l, r] = stereo_motion_tick(m, x, -x, 120.0);
    ASSERT_EQ(l, x);
    ASSERT_EQ(r, -x);
  }
  // The oscillator runs on even when the mix is 0: 1000 frames at 3.8 Hz are about 0.08 of a
  // cycle, so the phase cannot have wrapped back to 0.
  EXPECT_NE(m.phase, 0.0);
  stereo_motion_reset(m);
  EXPECT_EQ(m.phase, 0.0);
}

}  // namespace
}  // namespace fx_core::stereo_motion_test
