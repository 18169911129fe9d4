// The stereo phaser and the modulation phaser: notches where the all-pass phases put them,
// stability at full regeneration, the stage crossfade, the sweep's period and tempo lock,
// and the clamp of section frequencies.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fx-core/units/stereo_phaser.hpp"
#include "fx_signals.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core::stereo_phaser_test {
namespace {

using Params = std::array<double, kStereoPhaserParameters>;
constexpr double kRate = 48000.0;

// A fixed sweep: depth 0, spread 0, half wet, no regeneration, no bass protection.
Params fixed(double centre, double choice) {
  Params p = stereo_phaser_defaults();
  p[1] = 0.0;
  p[2] = 0.0;
  p[3] = 0.5;
  p[4] = choice;
  p[5] = centre;
  p[8] = 0.0;
  p[10] = 0.0;
  p[12] = 0.0;
  p[13] = 0.0;
  p[14] = 0.0;
  return p;
}

// Output level relative to the input of a steady sine, in dB (both channels alike).
double gain_db(const Params& p, double hz) {
  StereoPhaser ph = stereo_phaser_new(p, static_cast<float>(kRate));
  const auto x = test_support::sine(24000, hz, kRate, 0.5);
  std::vector<float> out;
  for (const float v : x) out.push_back(stereo_phaser_tick(ph, v, v, 120.0).first);
  return test_support::rms_db(out.data() + 12000, 12000) - test_support::rms_db(x.data() + 12000, 12000);
}

TEST(StereoPhaser, NotchesSitWhereTheAllPassPhaseIsOddHalfTurns) {
  // n equal first-order sections at fc shift the phase by -2 n atan(w / t) (w = tan(pi f /
  // rate), t = tan(pi fc / rate)); half dry and half wet cancel where that is an odd
  // multiple of pi.
  struct Case {
    double choice;
    int sections;
    double centre;
  };
  for (const Case k : {Case{0, 4, 1000.0}, Case{1, 6, 870.0}, Case{3, 12, 1500.0}}) {
    const double t = std::tan(std::numbers::pi * k.centre / kRate);
    for (int j = 0; 2 * j + 1 < k.sections; ++j) {
      const double theta = std::numbers::pi * (2 * j + 1) / (2.0 * k.sections);
      const double notch = kRate / std::numbers::pi * std::atan(t * std::tan(theta));
      EXPECT_LT(gain_db(fixed(k.centre, k.choice), notch), -40.0) << k.sections << " notch " << notch;
      // Half-way between neighbouring notches the two paths add in phase (0 dB).
      if (2 * j + 2 < k.sections) {
        const double peak = kRate / std::numbers::pi * std::atan(t * std::tan(theta + std::numbers::pi / (2.0 * k.sections)));
        EXPECT_NEAR(gain_db(fixed(k.centre, k.choice), peak), 0.0, 0.1) << k.sections << " peak " << peak;
      }
    }
  }
}

TEST(StereoPhaser, StaysBoundedAtFullRegenerationForAMinute) {
  for (const double regeneration : {0.88, -0.88}) {
    Params p = stereo_phaser_defaults();
    p[1] = 1.0;
    p[2] = regeneration;
    p[3] = 1.0;
    p[4] = 3.0;
    p[11] = 18000.0;
    p[14] = 0.5;
    StereoPhaser ph = stereo_phaser_new(p, static_cast<float>(kRate));
    test_support::Noise noise(11);
    float first = 0.0F, last = 0.0F;
    for (int s = 0; s < 60; ++s) {
      float peak = 0.0F;
      for (int i = 0; i < 48000; ++i) {
        const auto [l, r] = stereo_phaser_tick(ph, noise.next(), noise.next(), 120.0);
        peak = std::max({peak, std::fabs(l), std::fabs(r)});
      }
      ASSERT_TRUE(std::isfinite(peak)) << s;
      if (s == 0) first = peak;
      last = peak;
    }
    // Loop gain below 1: at most 1 / (1 - 0.88) times the input, and not growing.
    EXPECT_LT(first, 1.0F / (1.0F - 0.88F));
    EXPECT_LT(last, 2.0F * first) << regeneration;
  }
}

TEST(StereoPhaser, StageChangeCrossfadesThenLandsOneHot) {
  Params p = stereo_phaser_defaults();
  p[4] = 0.0;
  StereoPhaser ph = stereo_phaser_new(p, static_cast<float>(kRate));
  stereo_phaser_tick(ph, 0.1F, 0.1F, 120.0);
  p[4] = 3.0;
  stereo_phaser_update(ph, p);
  int frames = 0;
  while (ph.weights[3] != 1.0 && frames < 10000) {
    stereo_phaser_tick(ph, 0.1F, 0.1F, 120.0);
    ++frames;
    if (ph.weights[3] != 1.0) {
      ASSERT_LE(ph.weights[3], 0.99999);
    }
  }
  // 1 - (1 - c)^n > 0.99999 with the 3.5 ms coefficient: about 11.5 time constants.
  EXPECT_NEAR(frames, std::log(1e-5) * -3.5 * 48.0, 5.0);
  EXPECT_EQ(ph.weights[0], 0.0);
  EXPECT_EQ(ph.weights[1], 0.0);
  EXPECT_EQ(ph.weights[2], 0.0);
}

// Frames per sweep cycle, from the oscillator's wraps.
double sweep_period(StereoPhaser& ph, double tempo, std::size_t frames) {
  std::vector<std::size_t> wraps;
  double last = ph.phase;
  for (std::size_t i = 0; i < frames; ++i) {
    stereo_phaser_tick(ph, 0.0F, 0.0F, tempo);
    if (ph.phase < last) wraps.push_back(i);
    last = ph.phase;
  }
  if (wraps.size() < 2) return 0.0;
  return static_cast<double>(wraps.back() - wraps.front()) / static_cast<double>(wraps.size() - 1);
}

TEST(StereoPhaser, SweepPeriodFollowsTheRateAndTheTempoLock) {
  struct Case {
    double rate_hz, beats, tempo, expected_hz;
  };
  for (const Case k : {Case{0.45, 0, 120, 0.45}, Case{12, 0, 120, 12}, Case{1, 1, 120, 2},
                       Case{1, 0.0625, 240, 32},  // beats below 0.125 count as 0.125
                       Case{1, 0.125, 600, 40}}) {  // 80 Hz is limited to 40
    Params p = stereo_phaser_defaults();
    p[0] = k.rate_hz;
    p[7] = k.beats;
    StereoPhaser ph = stereo_phaser_new(p, static_cast<float>(kRate));
    const double want = kRate / k.expected_hz;
    EXPECT_NEAR(sweep_period(ph, k.tempo, pcm_core::saturate_cast<std::size_t>(want * 4.5)), want, want * 0.01)
        << k.rate_hz << " " << k.beats;
  }
}

TEST(StereoPhaser, SectionFrequenciesStayBelowTheClamp) {
  Params p = stereo_phaser_defaults();
  p[1] = 1.0;
  p[5] = 6000.0;  // above 0.45 x 8000 = 3600
  p[8] = 3.0;
  StereoPhaser ph = stereo_phaser_new(p, 8000.0F);
  EXPECT_EQ(ph.parameters[5], 3600.0);
  const double t = std::tan(std::numbers::pi * 0.45);
  const double highest = (t - 1.0) / (t + 1.0);
  const double t25 = std::tan(std::numbers::pi * 25.0 / 8000.0);
  const double lowest = (t25 - 1.0) / (t25 + 1.0);
  for (int i = 0; i < 16000; ++i) {
    stereo_phaser_tick(ph, 0.3F, -0.3F, 120.0);
    for (const double k : ph.sections.k) {
      ASSERT_LE(k, highest + 1e-12);
      ASSERT_GE(k, lowest - 1e-12);
    }
  }
}

TEST(StereoPhaser, MixZeroIsExactAndResetLeavesOneWeight) {
  Params p = stereo_phaser_defaults();
  p[3] = 0.0;
  p[12] = 300.0;
  StereoPhaser ph = stereo_phaser_new(p, static_cast<float>(kRate));
  test_support::Noise noise(2);
  for (int i = 0; i < 4800; ++i) {
    const float l = noise.next(), r = noise.next();
    const auto [ol, orr] = stereo_phaser_tick(ph, l, r, 120.0);
    ASSERT_EQ(ol, l);
    ASSERT_EQ(orr, r);
  }
  p[4] = 2.0;
  stereo_phaser_update(ph, p);
  stereo_phaser_tick(ph, 0.0F, 0.0F, 120.0);
  stereo_phaser_reset(ph);
  EXPECT_EQ(ph.weights[0] + ph.weights[1] + ph.weights[3], 0.0);
  EXPECT_EQ(ph.weights[2], 1.0);
  EXPECT_FALSE(ph.initialised);
  EXPECT_EQ(ph.channel[0].memory, 0.0);
}

TEST(ModulationPhaser, CascadeIsAllPassAndSitsAt1100HzWithoutDepth) {
  for (const double hz : {300.0, 1100.0, 5000.0}) {
    ModulationPhaser m = modulation_phaser_new(4, 0.3F, 0.0F, 0.0F, 1.0F, 48000.0F);
    const auto x = test_support::sine(24000, hz, kRate, 0.5);
    std::vector<float> out;
    for (const float v : x) out.push_back(modulation_phaser_tick(m, v));
    const double db = test_support::rms_db(out.data() + 12000, 12000) - test_support::rms_db(x.data() + 12000, 12000);
    EXPECT_NEAR(db, 0.0, 0.01) << hz;
    if (hz == 1100.0) {
      // Each RBJ section turns the phase by -pi at its centre: four turn it a full 2 pi.
      for (std::size_t i = 23000; i < 24000; ++i) ASSERT_NEAR(out[i], x[i], 1e-3) << i;
    }
  }
  const ModulationPhaser clamped = modulation_phaser_new(40, std::nanf(""), 2.0F, -3.0F, -1.0F, 1000.0F);
  EXPECT_EQ(clamped.stages, 12U);
  EXPECT_EQ(clamped.rate, 0.3F);
  EXPECT_EQ(clamped.depth, 1.0F);
  EXPECT_EQ(clamped.feedback, -0.95F);
  EXPECT_EQ(clamped.mix, 0.0F);
  EXPECT_EQ(clamped.sample_rate, 8000.0F);
}

}  // namespace
}  // namespace fx_core::stereo_phaser_test
