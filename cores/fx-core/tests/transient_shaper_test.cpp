/*
 * Checks the transient shaper by feeding it steps, steady levels and noise one stereo sample at a
 * time and comparing the output with the gain expected. The unit follows the level with a fast and
 * a slow follower: the fast one leading brings in the attack gain, the slow one leading the
 * sustain gain. Most tests therefore settle the followers on one level before jumping to another.
 */
#include "fx-core/units/transient_shaper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "fx_signals.hpp"

namespace fx_core::transient_shaper_test {
namespace {

constexpr float kRate = 48000.0F;

// Starts from the defaults and overwrites the listed positions. Indices are not range-checked, so
// they must stay below the parameter count; if one is listed twice, the later value wins.
std::array<double, kTransientShaperParameterCount> values_with(
    std::initializer_list<std::pair<std::size_t, double>> changes) {
  auto v = transient_shaper_defaults();
  for (const auto& [i, x] : changes) v[i] = x;
  return v;
}

// Turns decibels into a linear factor: 6 gives about 1.995 and -12 about 0.251.
float db(double x) { return static_cast<float>(std::pow(10.0, x / 20.0)); }

// Attack and sustain are set to opposite extremes, so either of them still acting after two
// seconds would show. What remains is 0.5 x 0.501, about 0.251.
TEST(TransientShaper, SteadyLevelGetsOnlyTheOutputGain) {
  auto t = transient_shaper_new(kRate, values_with({{0, 12.0}, {1, -12.0}, {6, -6.0}}));
  float out = 0.0F;
  for (int i = 0; i < 96000; ++i) out = transient_shaper_tick(t, 0.5F, 0.5F).first;
  EXPECT_NEAR(out, 0.5F * db(-6.0), 1e-4);
}

// The output has three stretches: silence up to index 4799, 0.5 up to 52799 and 0.1 up to 100799.
// The offsets below depend on these lengths.
TEST(TransientShaper, StepGetsTheAttackGainAndDecayTheSustainGain) {
  auto t = transient_shaper_new(kRate, values_with({{0, 6.0}, {1, -12.0}}));
  std::vector<float> out;
  for (int i = 0; i < 4800; ++i) out.push_back(transient_shaper_tick(t, 0.0F, 0.0F).first);
  for (int i = 0; i < 48000; ++i) out.push_back(transient_shaper_tick(t, 0.5F, 0.5F).first);
  for (int i = 0; i < 48000; ++i) out.push_back(transient_shaper_tick(t, 0.1F, 0.1F).first);

  // The attack: fast leads slow by a full step within a few ms, so the whole attack gain.
  const float attack_peak = *std::max_element(out.begin() + 4800, out.begin() + 4800 + 960);
  EXPECT_NEAR(attack_peak, 0.5F * db(6.0), 1e-3);
  EXPECT_NEAR(out[4800 + 47999], 0.5F, 1e-3);  // settled: no gain
  // After the drop the slow follower leads: the whole sustain gain at its deepest.
  const float sustain_floor =
      *std::min_element(out.begin() + 52800, out.begin() + 52800 + 960);
  // The floor is 0.1 x 0.251, about 0.025, looked for in the first 960 samples (20 ms) after the
  // drop.
  EXPECT_NEAR(sustain_floor, 0.1F * db(-12.0), 1e-3);
  EXPECT_NEAR(out.back(), 0.1F, 1e-3);
}

TEST(TransientShaper, StereoLinkSharesTheLouderDetector) {
  for (const double link : {0.0, 1.0}) {
    SCOPED_TRACE(link);
    auto t = transient_shaper_new(kRate, values_with({{0, 12.0}, {4, link}}));
    // One second of a quiet, steady right channel lets its own detector settle, so a later boost
    // on the right can only come from the left.
    for (int i = 0; i < 48000; ++i) transient_shaper_tick(t, 0.0F, 0.01F);
    float right_peak = 0.0F;
    for (int i = 0; i < 480; ++i) right_peak = std::max(right_peak, transient_shaper_tick(t, 0.8F, 0.01F).second);
    if (link == 0.0) {
      EXPECT_NEAR(right_peak, 0.01F, 1e-5);
    } else {
      // 10 dB of the 12 dB attack gain is required, so the right must rise from 0.01 above about
      // 0.032.
      EXPECT_GT(right_peak, 0.01F * db(10.0));
    }
  }
}

TEST(TransientShaper, DetectorLowCutHidesAnOffsetStep) {
  // A step of constant offset is an attack to the raw detector; behind a low cut the
  // detector sees only its edge, so the boost is brief.
  for (const double cut : {0.0, 1000.0}) {
    SCOPED_TRACE(cut);
    auto t = transient_shaper_new(kRate, values_with({{0, 12.0}, {5, cut}}));
    for (int i = 0; i < 4800; ++i) transient_shaper_tick(t, 0.0F, 0.0F);
    int boosted = 0;
    // Counts the samples lifted by more than 3 dB, which is above about 0.706 for this input.
    for (int i = 0; i < 4800; ++i) boosted += transient_shaper_tick(t, 0.5F, 0.5F).first > 0.5F * db(3.0);
    if (cut == 0.0) {
      EXPECT_GT(boosted, 2400) << boosted;  // more than 50 ms
    } else {
      EXPECT_LT(boosted, 480) << boosted;  // under 10 ms
    }
  }
}

TEST(TransientShaper, DryIsExactAndNonFiniteInputIsSilenceToTheDetectors) {
  test_support::Noise noise(2);
  // The 12 dB of output gain is there to show that a fully dry mix bypasses that gain too.
  auto dry = transient_shaper_new(kRate, values_with({{7, 0.0}, {6, 12.0}}));
  for (int i = 0; i < 9600; ++i) {
    const float a = noise.next();
    // One negative zero is slipped in. It compares equal to positive zero, so only the bit
    // comparison below can tell whether its sign survived.
    const float b = i == 7 ? -0.0F : noise.next();
    const auto [l, r] = transient_shaper_tick(dry, a, b);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(l), std::bit_cast<std::uint32_t>(a));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(r), std::bit_cast<std::uint32_t>(b));
  }

  const auto x = test_support::sine(4800, 440.0, kRate, 0.5);
  auto fresh = transient_shaper_new(kRate, values_with({{5, 100.0}}));
  std::vector<float> expected;
  for (float s : x) expected.push_back(transient_shaper_tick(fresh, s, -s).first);
  auto used = transient_shaper_new(kRate, values_with({{5, 100.0}}));
  for (int i = 0; i < 100; ++i) {
    // Left gets NaN and right infinity, so both kinds of bad input reach the detectors. One that
    // entered a recursive follower would stay there.
    transient_shaper_tick(used, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
  }
  EXPECT_TRUE(std::isfinite(used.fast[0]) && std::isfinite(used.slow[1]) &&
              std::isfinite(used.low_cut_state[1]));
  // A reset must bring back the exact starting state: the used unit then has to reproduce the
  // fresh unit's output sample for sample.
  transient_shaper_reset(used);
  std::vector<float> got;
  for (float s : x) got.push_back(transient_shaper_tick(used, s, -s).first);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace fx_core::transient_shaper_test
