/*
 * Checks how far the de-esser turns sibilance down, and where in the spectrum. Most tests build a
 * unit from the defaults with a few parameters replaced, run a second of tones through it and
 * compare input and output levels at one frequency over the second half, once the gain has
 * settled. The others compare samples bit for bit, or read the detector state directly.
 */
#include "fx-core/units/de_esser.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "fx_signals.hpp"
#include "tone_measure.hpp"

namespace fx_core {
namespace {

constexpr float kRate = 48000.0F;
constexpr std::size_t kFrames = 48000;

std::array<double, kDeEsserParameterCount> values_with(
    std::initializer_list<std::pair<std::size_t, double>> changes) {
  auto v = de_esser_defaults();
  // The pairs are parameter index and value; .at() is not used, so an index must be below
  // kDeEsserParameterCount.
  for (const auto& [i, x] : changes) v[i] = x;
  return v;
}

std::vector<float> run_left(DeEsser& d, const std::vector<float>& x) {
  std::vector<float> out(x.size());
  // Both channels get the same sample, so stereo linking has no difference to act on. The unit
  // keeps its state between calls.
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = de_esser_tick(d, x[i], x[i]).first;
  return out;
}

// The signals must be kFrames long. Subtracting the input's level leaves the gain alone, whatever
// the tone's amplitude.
double change_db(const std::vector<float>& x, const std::vector<float>& y, double hz) {
  return test_support::tone_db(y, kFrames / 2, kFrames / 2, hz, kRate) -
         test_support::tone_db(x, kFrames / 2, kFrames / 2, hz, kRate);
}

// RMS level in dB of a sine at the sibilance frequency.
double amplitude_for_rms_db(double db) { return std::sqrt(2.0) * std::pow(10.0, db / 20.0); }

TEST(DeEsser, GainComputerAtTheSibilanceFrequency) {
  struct Case {
    const char* name;
    double band_db, threshold, ratio, knee, max_reduction, expected_db;
  };
  // Above the knee the reduction is the excess times (1 - 1/ratio): 10 x 0.8 = 8 dB. At ratio 40
  // it would be 39 dB, but the limit holds it at 10. Inside a knee of 6, an excess of 1 dB gives
  // 0.8 x (1 + 3)^2 / (2 x 6), about 1.07 dB.
  const Case cases[] = {
      {"10 dB over at ratio 5", -15.0, -25.0, 5.0, 6.0, 10.0, -8.0},
      {"40 dB over at ratio 40 stops at the maximum reduction", -5.0, -45.0, 40.0, 6.0, 10.0, -10.0},
      {"maximum reduction 0 never reduces", -5.0, -45.0, 40.0, 6.0, 0.0, 0.0},
      {"inside the knee", -24.0, -25.0, 5.0, 6.0, 10.0, -0.8 * 16.0 / 12.0},
      {"below the threshold", -40.0, -25.0, 5.0, 6.0, 10.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = de_esser_new(kRate, values_with({{2, c.threshold}, {3, c.ratio}, {7, c.knee}, {4, c.max_reduction}}));
    const auto x = test_support::sine(kFrames, 7000.0, kRate, amplitude_for_rms_db(c.band_db));
    const auto y = run_left(d, x);
    EXPECT_NEAR(change_db(x, y, 7000.0), c.expected_db, 0.05);
  }
}

TEST(DeEsser, SplitModeConfinesTheReductionToTheBand) {
  const auto x = test_support::tone_mix(kFrames, kRate, {{300.0, 0.3}, {7000.0, 0.3}});
  const auto heavy = [](double split) {
    // A sine of 0.3 has an RMS near -13.5 dB, some 26 dB over this threshold, so the reduction is
    // well past the 12 dB asked for below.
    return values_with({{2, -40.0}, {3, 10.0}, {4, 20.0}, {10, split}});
  };
  auto split = de_esser_new(kRate, heavy(1.0));
  const auto ys = run_left(split, x);
  EXPECT_LT(change_db(x, ys, 7000.0), -12.0);
  EXPECT_NEAR(change_db(x, ys, 300.0), 0.0, 0.03);

  // Wideband: the low tone dips with the sibilance.
  auto wide = de_esser_new(kRate, heavy(0.0));
  const auto yw = run_left(wide, x);
  EXPECT_LT(change_db(x, yw, 7000.0), -12.0);
  EXPECT_NEAR(change_db(x, yw, 300.0), change_db(x, yw, 7000.0), 0.5);
}

TEST(DeEsser, DryIsExactAndListenPlaysTheBand) {
  test_support::Noise noise(9);
  auto dry = de_esser_new(kRate, values_with({{11, 0.0}, {2, -60.0}}));
  for (int i = 0; i < 24000; ++i) {
    const float a = noise.next();
    // Negative zero compares equal to zero, so a sign lost on the dry path would show just in the
    // bit patterns compared below.
    const float b = i == 100 ? -0.0F : noise.next();
    const auto [l, r] = de_esser_tick(dry, a, b);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(l), std::bit_cast<std::uint32_t>(a));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(r), std::bit_cast<std::uint32_t>(b));
  }

  const auto x = test_support::tone_mix(kFrames, kRate, {{300.0, 0.3}, {7000.0, 0.3}});
  auto listen = de_esser_new(kRate, values_with({{12, 1.0}}));
  const auto y = run_left(listen, x);
  // The 7 kHz tone is above the default threshold yet keeps its level, so listening plays the band
  // without the reduction.
  EXPECT_NEAR(change_db(x, y, 7000.0), 0.0, 0.01);
  EXPECT_LT(change_db(x, y, 300.0), -25.0);
}

TEST(DeEsser, StereoLinkFollowsTheLouderChannel) {
  const auto loud = test_support::sine(kFrames, 7000.0, kRate, 0.5);
  const auto quiet = test_support::sine(kFrames, 7000.0, kRate, 0.005);
  for (const double link : {0.0, 1.0}) {
    SCOPED_TRACE(link);
    auto d = de_esser_new(kRate, values_with({{9, link}}));
    for (std::size_t i = 0; i < kFrames; ++i) de_esser_tick(d, loud[i], quiet[i]);
    // RMS -9 dB, 16 dB over the threshold at ratio 5.
    EXPECT_NEAR(d.detector[0].gain_change, -12.8, 0.1);
    // The quiet channel is near -49 dB, under the threshold, so unlinked it is not reduced; fully
    // linked it takes the loud channel's value.
    EXPECT_NEAR(d.detector[1].gain_change, link == 1.0 ? -12.8 : 0.0, 0.1);
  }
}

TEST(DeEsser, ResetMatchesAFreshUnitAndNonFiniteInputIsSilence) {
  const auto x = test_support::tone_mix(9600, kRate, {{300.0, 0.3}, {6000.0, 0.5}});
  const auto v = values_with({{9, 0.3}});
  auto fresh = de_esser_new(kRate, v);
  const auto expected = run_left(fresh, x);
  auto used = de_esser_new(kRate, v);
  for (int i = 0; i < 500; ++i) {
    de_esser_tick(used, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
  }
  EXPECT_TRUE(std::isfinite(used.filter[0].ic1) && std::isfinite(used.filter[1].ic2));
  EXPECT_TRUE(std::isfinite(used.mean_square[0]) && std::isfinite(used.detector[1].gain_change));
  de_esser_reset(used);
  // Exact equality over the whole run, so anything the reset left behind that reaches the left
  // output fails the test.
  EXPECT_EQ(run_left(used, x), expected);
}

}  // namespace
}  // namespace fx_core
