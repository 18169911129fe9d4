// The rotary speaker: rotor speed glides and periods, the doppler shift measured from zero
// crossings, the drum/horn balance, the microphone angle and dry/wet 0.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx-core/units/rotary_speaker.hpp"
#include "fx_signals.hpp"

namespace fx_core::rotary_speaker_test {
namespace {

using Params = std::array<double, kRotarySpeakerParameters>;
constexpr double kRate = 48000.0;

RotarySpeaker rotary_at(const Params& p, float rate = 48000.0F) {
  return rotary_speaker_new(*history_buffer_new(25, 0, rate), p);
}

TEST(RotarySpeaker, SpeedChangeLeavesTenPercentAfterTheAccelerationTime) {
  Params p = rotary_speaker_defaults();
  RotarySpeaker rs = rotary_at(p);
  EXPECT_EQ(rs.horn.speed, 0.88);  // construction starts at the selected speed
  p[0] = 1.0;
  rotary_speaker_update(rs, p);
  for (int i = 0; i < 12960; ++i) rotary_speaker_tick(rs, 0.0F, 0.0F);  // 270 ms
  EXPECT_NEAR((6.65 - rs.horn.speed) / (6.65 - 0.88), 0.1, 1e-3);
  for (int i = 12960; i < 60000; ++i) rotary_speaker_tick(rs, 0.0F, 0.0F);  // 1250 ms in all
  EXPECT_NEAR((5.95 - rs.drum.speed) / (5.95 - 0.68), 0.1, 1e-3);

  // Stop: both rotors run down and stay where they stopped.
  p[0] = 2.0;
  rotary_speaker_update(rs, p);
  for (int i = 0; i < 20 * 48000; ++i) rotary_speaker_tick(rs, 0.0F, 0.0F);
  EXPECT_EQ(rs.horn.speed, 0.0);
  EXPECT_EQ(rs.drum.speed, 0.0);
  const double held = rs.horn.phase;
  rotary_speaker_tick(rs, 0.0F, 0.0F);
  EXPECT_EQ(rs.horn.phase, held);
}

TEST(RotarySpeaker, RotorPeriodsFollowTheSelectedSpeeds) {
  for (const double mode : {0.0, 1.0}) {
    Params p = rotary_speaker_defaults();
    p[0] = mode;
    RotarySpeaker rs = rotary_at(p);
    std::vector<std::size_t> wraps;
    double last = rs.horn.phase;
    for (std::size_t i = 0; i < 5 * 48000; ++i) {
      rotary_speaker_tick(rs, 0.0F, 0.0F);
      if (rs.horn.phase < last) wraps.push_back(i);
      last = rs.horn.phase;
    }
    ASSERT_GE(wraps.size(), 2U);
    const double period = static_cast<double>(wraps.back() - wraps.front()) / static_cast<double>(wraps.size() - 1);
    const double want = kRate / (mode == 1.0 ? 6.65 : 0.88);
    EXPECT_NEAR(period, want, want * 0.01) << mode;
  }
}

// Largest relative deviation of the intervals between upward zero crossings from their mean.
double crossing_jitter(const std::vector<float>& y) {
  std::vector<double> at;
  for (std::size_t i = 1; i < y.size(); ++i) {
    if (y[i - 1] < 0.0F && y[i] >= 0.0F) at.push_back(static_cast<double>(i - 1) + y[i - 1] / (y[i - 1] - y[i]));
  }
  std::vector<double> gaps;
  for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  double mean = 0.0;
  for (double g : gaps) mean += g;
  mean /= static_cast<double>(gaps.size());
  double worst = 0.0;
  for (double g : gaps) worst = std::max(worst, std::fabs(g - mean) / mean);
  return worst;
}

TEST(RotarySpeaker, DopplerShiftFollowsTheHornTipSpeed) {
  // Horn only, fast: the tip moves at 2 pi x 0.17 m x 6.65 Hz = 7.1 m/s, about 2 % of the
  // speed of sound. Level modulation alone never moves the zero crossings.
  const auto x = test_support::sine(3 * 48000, 3000.0, kRate, 0.5);
  for (const double doppler : {0.0, 1.0}) {
    Params p = rotary_speaker_defaults();
    p[0] = 1.0;
    p[1] = 1.0;
    p[2] = doppler;
    RotarySpeaker rs = rotary_at(p);
    std::vector<float> y;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const float v = rotary_speaker_tick(rs, x[i], x[i]).first;
      if (i >= 4800) y.push_back(v);
    }
    const double jitter = crossing_jitter(y);
    if (doppler == 0.0) {
      EXPECT_LT(jitter, 0.002);
    } else {
      EXPECT_GT(jitter, 0.01);
      EXPECT_LT(jitter, 0.04);
    }
  }
}

TEST(RotarySpeaker, BalanceSelectsDrumOrHorn) {
  const auto level = [](double balance, double hz) {
    Params p = rotary_speaker_defaults();
    p[1] = balance;
    RotarySpeaker rs = rotary_at(p);
    const auto x = test_support::sine(48000, hz, kRate, 0.5);
    std::vector<float> y;
    for (const float v : x) y.push_back(rotary_speaker_tick(rs, v, v).first);
    return test_support::rms_db(y.data() + 24000, 24000);
  };
  EXPECT_LT(level(1.0, 80.0), level(-1.0, 80.0) - 30.0);    // lows live in the drum
  EXPECT_LT(level(-1.0, 6000.0), level(1.0, 6000.0) - 30.0);  // highs in the horn
}

TEST(RotarySpeaker, MicAngleZeroHearsBothChannelsAlike) {
  Params p = rotary_speaker_defaults();
  p[14] = 0.0;
  RotarySpeaker rs = rotary_at(p);
  test_support::Noise noise(6);
  for (int i = 0; i < 48000; ++i) {
    const float v = noise.next();
    const auto [l, r] = rotary_speaker_tick(rs, v, v);
    ASSERT_EQ(l, r) << i;
  }
}

TEST(RotarySpeaker, DryWetZeroIsBitExactAndResetStartsAtSpeed) {
  Params p = rotary_speaker_defaults();
  p[3] = 0.0;
  RotarySpeaker rs = rotary_at(p);
  test_support::Noise noise(7);
  for (int i = 0; i < 4800; ++i) {
    const float l = noise.next(), r = noise.next();
    const auto [ol, orr] = rotary_speaker_tick(rs, l, r);
    ASSERT_EQ(ol, l);
    ASSERT_EQ(orr, r);
  }
  p[0] = 1.0;
  rotary_speaker_update(rs, p);
  rotary_speaker_reset(rs);
  EXPECT_EQ(rs.horn.speed, 6.65);
  EXPECT_EQ(rs.drum.speed, 5.95);
  EXPECT_EQ(rs.horn.phase, 0.0);
  EXPECT_EQ(rs.channel[0].drum_line.position, 0U);
}

}  // namespace
}  // namespace fx_core::rotary_speaker_test
