// The harmonic tremolo: measured oscillator periods and tempo divisions, the band split's
// all-pass sum, opposite band swells, the optical response and the pick detector.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx-core/units/harmonic_tremolo.hpp"
#include "fx_signals.hpp"
#include "modulation_fixtures.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core::harmonic_tremolo_test {
namespace {

using Params = std::array<double, kHarmonicTremoloParameters>;

// Plain oscillator: no optical smoothing, no pick protection, no shape.
Params plain(double rate_hz, double division_index) {
  Params p = harmonic_tremolo_defaults();
  p[0] = rate_hz;
  p[4] = harmonic_tremolo_division_beats(division_index);
  p[5] = 0.0;
  p[7] = 0.0;
  p[14] = 0.0;
  return p;
}

TEST(HarmonicTremolo, DivisionTable) {
  const double beats[8] = {0.0, 1.0, 0.75, 2.0 / 3.0, 0.5, 0.375, 1.0 / 3.0, 0.25};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(harmonic_tremolo_division_beats(i), beats[i]) << i;
  EXPECT_EQ(harmonic_tremolo_division_beats(12.0), 0.25);
  EXPECT_EQ(harmonic_tremolo_division_beats(std::nan("")), 0.0);
}

TEST(HarmonicTremolo, OscillatorPeriodFollowsRateAndTempoDivision) {
  struct Case {
    double rate_hz, division, tempo, expected_hz;
    float sample_rate;
  };
  for (const Case k : {Case{3.2, 0, 120, 3.2, 48000.0F}, Case{0.7, 0, 120, 0.7, 44100.0F},
                       Case{3.2, 1, 120, 2.0, 48000.0F},  // 1/4 at 120 BPM
                       Case{3.2, 1, 600, 8.0, 96000.0F},  // tempo limited to 480
                       Case{3.2, 4, 90, 3.0, 8000.0F}}) {
    HarmonicTremolo u = harmonic_tremolo_new(plain(k.rate_hz, k.division), k.sample_rate);
    // A DC input lies wholly in the low band, so the output is the low band's gain.
    std::vector<double> g;
    const auto frames = pcm_core::saturate_cast<std::size_t>(std::max(4.0, 4.0 / k.expected_hz) * k.sample_rate);
    for (std::size_t i = 0; i < frames; ++i) g.push_back(harmonic_tremolo_tick(u, 1.0F, 1.0F, k.tempo).first);
    g.erase(g.begin(), g.begin() + pcm_core::saturate_cast<std::ptrdiff_t>(k.sample_rate / 10));  // split settles
    const double want = k.sample_rate / k.expected_hz;
    EXPECT_NEAR(test_support::mean_period(g), want, want * 0.01) << k.rate_hz << " " << k.division;
  }
}

TEST(HarmonicTremolo, MixZeroIsExactAndZeroDepthsKeepTheSignal) {
  Params p = harmonic_tremolo_defaults();
  p[3] = 0.0;
  HarmonicTremolo dry = harmonic_tremolo_new(p, 48000.0F);
  p[3] = 1.0;
  p[1] = p[2] = 0.0;
  HarmonicTremolo flat = harmonic_tremolo_new(p, 48000.0F);
  test_support::Noise noise(4);
  for (int i = 0; i < 48000; ++i) {
    const float l = noise.next(), r = noise.next();
    const auto [dl, dr] = harmonic_tremolo_tick(dry, l, r, 120.0);
    ASSERT_EQ(dl, l);
    ASSERT_EQ(dr, r);
    const auto [fl, fr] = harmonic_tremolo_tick(flat, l, r, 120.0);
    ASSERT_NEAR(fl, l, 1e-6F);
    ASSERT_NEAR(fr, r, 1e-6F);
  }
}

TEST(HarmonicTremolo, BandsSwellAlternatelyAtBandPhase180) {
  for (const double shape : {0.0, 0.18, 1.0}) {
    for (double ph = 0.0; ph < 1.0; ph += 0.01) {
      const auto v = harmonic_tremolo_lfo(ph, {0.0, 0.5, 0.0, 0.5}, 0.5, shape);
      ASSERT_NEAR(v[0], -v[1], 1e-9) << ph;
      ASSERT_EQ(v[0], v[2]);
      ASSERT_LE(std::fabs(v[0]), 1.0 + 1e-12);
    }
  }
  // Symmetry 0.25: the falling half of the cosine takes a quarter of the cycle.
  EXPECT_NEAR(harmonic_tremolo_lfo(0.25, {0, 0, 0, 0}, 0.25, 0.0)[0], -1.0, 1e-9);
}

TEST(HarmonicTremolo, OpticalResponseFallsSlowerThanItRises) {
  Params p = plain(3.2, 0);
  p[7] = 10.0;
  HarmonicTremolo u = harmonic_tremolo_new(p, 48000.0F);
  EXPECT_NEAR(u.rise, 1.0 - std::exp(-1000.0 / (10.0 * 48000.0)), 1e-7);
  EXPECT_NEAR(u.fall, 1.0 - std::exp(-1000.0 / (23.5 * 48000.0)), 1e-7);
  // A step of the oscillator from -1 up to +1 is followed faster than one down.
  u.smoothed_gains[0] = -1.0;
  u.has_run = true;
  const double up_one = -1.0 + 2.0 * u.rise;
  harmonic_tremolo_tick(u, 0.0F, 0.0F, 120.0);
  EXPECT_NEAR(u.smoothed_gains[0], up_one, 1e-6);
}

TEST(HarmonicTremolo, SharpAttackLowersTheDepthAndRecovers) {
  Params p = plain(3.2, 0);
  p[14] = 1.0;    // full protection
  p[16] = 50.0;   // recovery ms
  HarmonicTremolo u = harmonic_tremolo_new(p, 48000.0F);
  for (int i = 0; i < 4800; ++i) harmonic_tremolo_tick(u, 0.0F, 0.0F, 120.0);
  EXPECT_EQ(u.pick_amount, 0.0);
  harmonic_tremolo_tick(u, 0.9F, 0.9F, 120.0);
  EXPECT_GT(u.pick_amount, 0.9);
  for (int i = 0; i < 48000; ++i) harmonic_tremolo_tick(u, 0.0F, 0.0F, 120.0);
  EXPECT_LT(u.pick_amount, 1e-6);  // recovered
}

TEST(HarmonicTremolo, ResetRestoresTheStartState) {
  HarmonicTremolo u = harmonic_tremolo_new(harmonic_tremolo_defaults(), 48000.0F);
  for (int i = 0; i < 1000; ++i) harmonic_tremolo_tick(u, 0.5F, -0.5F, 120.0);
  harmonic_tremolo_reset(u);
  EXPECT_EQ(u.phase, 0.0);
  EXPECT_FALSE(u.has_run);
  EXPECT_EQ(u.split_state[0], 0.0);
  EXPECT_EQ(u.pick_peak, 0.0);
  EXPECT_EQ(u.cached_parameters[10], 630.0);  // parameters stay
}

}  // namespace
}  // namespace fx_core::harmonic_tremolo_test
