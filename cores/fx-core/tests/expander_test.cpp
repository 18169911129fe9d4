#include "fx-core/units/expander.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fx-core/primitives/unit_storage.hpp"
#include "fx_signals.hpp"

namespace fx_core::expander_test {
namespace {

constexpr float kRate = 48000.0F;

// Key filters off and a pure peak detector, so a constant input is its own level.
std::array<double, kExpanderParameterCount> plain_values() {
  auto v = expander_defaults();
  v[11] = 0.0;  // key low cut off
  v[9] = 0.0;   // peak only
  v[8] = 0.5;   // fast peak decay
  v[7] = 5.0;   // fast release: settles well within a second
  return v;
}

float db_to_level(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// Runs a constant level for `frames` frames and returns the last output of the left channel.
float hold_level(LookaheadExpander& e, double db, int frames) {
  const float x = db_to_level(db);
  float out = 0.0F;
  for (int i = 0; i < frames; ++i) out = expander_tick(e, x, x).first;
  return out;
}

TEST(Expander, StaticCurveOfAClosedGate) {
  struct Case {
    const char* name;
    double level_db, ratio, knee, max_attenuation, expected_db;
  };
  const Case cases[] = {
      {"10 dB below, ratio 3, hard knee", -50.0, 3.0, 0.0, 30.0, 20.0},
      {"limited by max attenuation", -50.0, 3.0, 0.0, 15.0, 15.0},
      {"inside the soft knee", -41.0, 3.0, 6.0, 30.0, 2.0 * 16.0 / 12.0},
      {"below the knee, soft", -50.0, 3.0, 6.0, 30.0, 20.0},
      {"at the threshold, hard knee", -40.0 - 1e-9, 3.0, 0.0, 30.0, 0.0},
      {"ratio 1 never attenuates", -80.0, 1.0, 6.0, 30.0, 0.0},
      {"above the threshold", -20.0, 5.0, 6.0, 30.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = plain_values();
    v[1] = c.ratio;
    v[2] = c.knee;
    v[3] = c.max_attenuation;
    v[4] = 0.0;  // no hysteresis
    auto e = expander_new(0, v, kRate);
    const float out = hold_level(e, c.level_db, 48000);
    EXPECT_NEAR(expander_meter(e), c.expected_db, 1e-4);
    EXPECT_NEAR(20.0 * std::log10(out / db_to_level(c.level_db)), -c.expected_db, 1e-3);
  }
}

TEST(Expander, HysteresisKeepsAnOpenGateOpenUntilTheLowerThreshold) {
  auto v = plain_values();
  v[0] = -40.0;
  v[1] = 3.0;
  v[2] = 0.0;
  v[4] = 4.0;
  v[6] = 0.0;  // no hold
  auto opened = expander_new(0, v, kRate);
  hold_level(opened, -39.0, 24000);
  EXPECT_EQ(expander_meter(opened), 0.0F) << "opens at -39";
  hold_level(opened, -43.0, 24000);
  EXPECT_NEAR(expander_meter(opened), 0.0, 1e-9) << "-43 stays open (reference -44)";
  hold_level(opened, -45.0, 24000);
  EXPECT_NEAR(expander_meter(opened), 10.0, 1e-4) << "-45 closes, reference back to -40";

  // The same -43 on a gate that never opened is attenuated against -40.
  auto closed = expander_new(0, v, kRate);
  hold_level(closed, -43.0, 24000);
  EXPECT_NEAR(expander_meter(closed), 6.0, 1e-4);
}

TEST(Expander, HoldDelaysTheClosingByHoldPlusLookahead) {
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto v = plain_values();
    v[6] = 100.0;  // hold ms
    v[2] = 0.0;    // hard knee: passing the lower threshold on the way down costs nothing
    v[7] = 5.0;    // release
    auto e = expander_new(mode, v, kRate);
    hold_level(e, -20.0, 4800);
    const int hold_frames = 4800 + static_cast<int>(expander_lookahead_frames(mode));
    // The peak needs about 66 frames to fall below the lower threshold; the hold then
    // counts hold plus lookahead frames before the gate closes.
    hold_level(e, -90.0, hold_frames - 100);
    EXPECT_EQ(expander_meter(e), 0.0F);
    hold_level(e, -90.0, 300);
    EXPECT_GT(expander_meter(e), 0.0F);
    hold_level(e, -90.0, 4800);
    EXPECT_GT(expander_meter(e), 25.0F);
  }
}

TEST(Expander, LatencyEqualsTheLookaheadAtAnyRate) {
  for (const float rate : {8000.0F, 48000.0F, 384000.0F}) {
    for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
      const std::uint64_t lookahead = expander_lookahead_frames(mode);
      EXPECT_EQ(lookahead, (std::array<std::uint64_t, 4>{0, 96, 240, 480})[mode]);
      // The line is exactly the storage the unit accounting plans for this choice.
      const auto layout = history_buffer_new(24, mode, rate);
      ASSERT_TRUE(layout);
      EXPECT_EQ(unit_storage_size(*layout)->bytes, 16 * lookahead);

      auto v = expander_defaults();
      v[0] = -96.0;  // gate open for anything audible
      auto e = expander_new(mode, v, rate);
      EXPECT_EQ(e.line.samples.size() * sizeof(float), 16 * lookahead);
      int first = -1;
      for (int i = 0; i < 1000 && first < 0; ++i) {
        const float x = i == 0 ? 0.5F : 0.0F;
        if (expander_tick(e, x, x).first != 0.0F) first = i;
      }
      EXPECT_EQ(first, static_cast<int>(lookahead)) << rate;
    }
  }
}

TEST(Expander, LookaheadOpensTheGainBeforeTheTransient) {
  // A burst after silence: with 240 frames of lookahead the gate is open when the burst
  // leaves the line; without lookahead the onset is cut.
  auto onset_loss_db = [](std::uint8_t mode) {
    auto v = plain_values();
    v[5] = 0.3;  // attack ms
    auto e = expander_new(mode, v, kRate);
    const auto burst = test_support::sine(4800, 1000.0, kRate, 0.5);
    const std::size_t lookahead = expander_lookahead_frames(mode);
    std::vector<float> out;
    for (int i = 0; i < 4800; ++i) out.push_back(expander_tick(e, 0.0F, 0.0F).first);
    for (float x : burst) out.push_back(expander_tick(e, x, x).first);
    for (std::size_t i = 0; i < lookahead; ++i) out.push_back(expander_tick(e, 0.0F, 0.0F).first);
    const std::size_t start = 4800 + lookahead;
    return test_support::rms_db(&out[start], 48) - test_support::rms_db(burst.data(), 48);
  };
  EXPECT_GT(onset_loss_db(2), -0.01);
  EXPECT_LT(onset_loss_db(0), -3.0);
}

TEST(Expander, DryAndListenAreExactDelayedCopies) {
  test_support::Noise noise(7);
  std::vector<float> in(9600);
  for (auto& x : in) x = 0.02F * noise.next();  // deep in the gate
  for (const bool listen : {false, true}) {
    SCOPED_TRACE(listen);
    auto v = plain_values();
    v[15] = listen ? 0.7 : 0.0;
    v[14] = listen ? 1.0 : 0.0;
    v[12] = 0.0;
    auto e = expander_new(1, v, kRate);
    for (std::size_t i = 0; i < in.size(); ++i) {
      const auto [l, r] = expander_tick(e, in[i], -in[i]);
      const float expected = i >= 96 ? in[i - 96] : 0.0F;
      ASSERT_EQ(l, expected) << i;
      ASSERT_EQ(r, -expected) << i;
    }
  }
}

TEST(Expander, ListenGlidesAndAttackZeroOpensInOneFrame) {
  auto v = plain_values();
  v[5] = 0.0;
  auto e = expander_new(0, v, kRate);
  hold_level(e, -80.0, 48000);
  EXPECT_NEAR(expander_meter(e), 30.0, 1e-6);
  hold_level(e, -10.0, 1);
  EXPECT_EQ(expander_meter(e), 0.0F);

  v[14] = 1.0;
  expander_update(e, v);
  const float first = expander_tick(e, 0.5F, 0.5F).first;
  EXPECT_GT(first, 0.0F);  // still mostly the input: listen moves over about 4 ms
  hold_level(e, -6.0, 4800);
  EXPECT_EQ(expander_tick(e, 0.25F, 0.25F).first, 0.25F);  // settled on the key
}

TEST(Expander, ResetMatchesAFreshUnit) {
  auto v = expander_defaults();
  v[13] = 0.4;
  v[12] = 6000.0;
  const auto x = test_support::sine(9600, 330.0, kRate, 0.3);
  auto fresh = expander_new(3, v, kRate);
  std::vector<float> expected;
  for (float s : x) expected.push_back(expander_tick(fresh, s, 0.5F * s).second);
  auto used = expander_new(3, v, kRate);
  test_support::Noise noise(8);
  for (int i = 0; i < 7000; ++i) expander_tick(used, noise.next(), noise.next());
  expander_reset(used);
  std::vector<float> got;
  for (float s : x) got.push_back(expander_tick(used, s, 0.5F * s).second);
  EXPECT_EQ(got, expected);
}

TEST(Expander, NonFiniteInputNeverReachesTheDetectors) {
  auto e = expander_new(1, expander_defaults(), kRate);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (int i = 0; i < 300; ++i) expander_tick(e, bad[i % 3], 0.1F);
  EXPECT_TRUE(std::isfinite(e.peak[0]) && std::isfinite(e.mean_square[0]));
  EXPECT_TRUE(std::isfinite(e.key.low_cut.state[0]) && std::isfinite(e.key.high_cut.state[0]));
  for (const auto& ch : e.channel) EXPECT_TRUE(std::isfinite(ch.envelope));
  for (int i = 0; i < 200; ++i) {
    const auto [l, r] = expander_tick(e, 0.1F, 0.1F);
    if (i >= 96) {
      ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
    }
  }
}

}  // namespace
}  // namespace fx_core::expander_test
