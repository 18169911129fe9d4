#include "fx-core/units/envelope_filter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "fx_signals.hpp"
#include "tone_measure.hpp"

namespace fx_core::envelope_filter_test {
namespace {

constexpr float kRate = 48000.0F;
constexpr std::size_t kFrames = 48000;

std::array<double, kEnvelopeFilterParameterCount> values_with(
    std::initializer_list<std::pair<std::size_t, double>> changes) {
  auto v = envelope_filter_defaults();
  for (const auto& [i, x] : changes) v[i] = x;
  return v;
}

std::vector<float> run_left(EnvelopeFilter& f, const std::vector<float>& x) {
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = envelope_filter_tick(f, x[i], x[i]).first;
  return out;
}

double change_db(const std::vector<float>& x, const std::vector<float>& y, double hz) {
  return test_support::tone_db(y, kFrames / 2, kFrames / 2, hz, kRate) -
         test_support::tone_db(x, kFrames / 2, kFrames / 2, hz, kRate);
}

TEST(EnvelopeFilter, LevelSetsThePositionOnTheSweep) {
  // Sensitivity 0 dBFS: an envelope of 1 sits halfway (u = 0.5) whatever the shape and the
  // direction; silence sits at the base (up) or the top (down).
  for (const double shape : {0.0, 0.6, 1.0}) {
    for (const double direction : {0.0, 1.0}) {
      SCOPED_TRACE(::testing::Message() << "shape " << shape << " direction " << direction);
      const auto v = values_with({{8, 0.0}, {11, shape}, {5, direction}, {13, 0.0}, {14, 0.0}});
      auto f = envelope_filter_new(kRate, v);
      envelope_filter_tick(f, 0.0F, 0.0F);
      EXPECT_NEAR(f.cutoff[0], direction == 0.0 ? f.base : f.top, 1e-9);
      for (std::size_t i = 0; i < kFrames; ++i) envelope_filter_tick(f, 1.0F, 1.0F);
      EXPECT_NEAR(f.cutoff[0], std::sqrt(f.base * f.top), 1e-6 * f.top);
      EXPECT_NEAR(f.top, 115.0 * std::exp2(3.75), 1e-9);
    }
  }
}

TEST(EnvelopeFilter, SweepLimits) {
  // Span 0: the cutoff never moves, however loud.
  auto still = envelope_filter_new(kRate, values_with({{1, 0.0}}));
  test_support::Noise noise(4);
  for (int i = 0; i < 4800; ++i) {
    const float x = noise.next();
    envelope_filter_tick(still, x, x);
    ASSERT_EQ(still.cutoff[0], 115.0);
  }
  // At 8 kHz the top is capped at 0.45 x rate.
  auto capped = envelope_filter_new(8000.0F, values_with({{0, 1800.0}, {1, 5.0}}));
  EXPECT_EQ(capped.top, 3600.0);
}

TEST(EnvelopeFilter, MorphSelectsLowBandAndHighPass) {
  // A fixed 1 kHz filter (span 0), fully wet, no trim, no protection: the output is the
  // filter's own response two octaves either side.
  struct Case {
    double morph;
    double below_db, centre_db, above_db;  // expected at 250 Hz, 1 kHz, 4 kHz
    double tolerance;
  };
  const Case cases[] = {
      {-1.0, 0.0, -3.0, -24.5, 0.6},
      {0.0, -9.0, 0.0, -9.0, 0.6},
      {1.0, -24.0, -3.0, 0.0, 0.6},
  };
  const auto x = test_support::tone_mix(kFrames, kRate, {{250.0, 0.1}, {1000.0, 0.1}, {4000.0, 0.1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.morph);
    auto f = envelope_filter_new(kRate, values_with({{0, 1000.0}, {1, 0.0}, {2, 0.7071067811865476},
                                                     {3, 1.0}, {4, c.morph}, {6, 0.0}, {7, 0.0}}));
    const auto y = run_left(f, x);
    EXPECT_NEAR(change_db(x, y, 250.0), c.below_db, c.tolerance);
    EXPECT_NEAR(change_db(x, y, 1000.0), c.centre_db, c.tolerance);
    EXPECT_NEAR(change_db(x, y, 4000.0), c.above_db, c.tolerance);
  }
}

TEST(EnvelopeFilter, LowEndProtectionKeepsTheLowsDry) {
  // A high-pass wet signal would remove 50 Hz; with protection at 380 Hz it stays.
  const auto x = test_support::tone_mix(kFrames, kRate, {{50.0, 0.2}, {3000.0, 0.2}});
  const auto run = [&](double protection) {
    auto f = envelope_filter_new(kRate, values_with({{0, 1000.0}, {1, 0.0}, {3, 1.0}, {4, 1.0},
                                                     {6, protection}, {7, 0.0}}));
    return run_left(f, x);
  };
  const auto open = run(0.0);
  const auto kept = run(380.0);
  EXPECT_LT(change_db(x, open, 50.0), -20.0);
  EXPECT_NEAR(change_db(x, kept, 50.0), 0.0, 0.3);
  // Far above the protection the wet change stays (the high-pass turns its phase a little).
  EXPECT_NEAR(change_db(x, kept, 3000.0), change_db(x, open, 3000.0), 0.4);
}

TEST(EnvelopeFilter, DryIsExactAndListenPlaysTheSidechain) {
  test_support::Noise noise(12);
  auto dry = envelope_filter_new(kRate, values_with({{3, 0.0}}));
  for (int i = 0; i < 24000; ++i) {
    const float a = noise.next();
    const float b = i == 10 ? -0.0F : noise.next();
    const auto [l, r] = envelope_filter_tick(dry, a, b);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(l), std::bit_cast<std::uint32_t>(a));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(r), std::bit_cast<std::uint32_t>(b));
  }

  // Sidechain low cut 1200 Hz, high cut off: the 100 Hz tone is mostly gone, 8 kHz stays.
  const auto x = test_support::tone_mix(kFrames, kRate, {{100.0, 0.2}, {8000.0, 0.2}});
  auto listen = envelope_filter_new(kRate, values_with({{17, 1.0}, {13, 1200.0}, {14, 0.0}}));
  const auto y = run_left(listen, x);
  EXPECT_LT(change_db(x, y, 100.0), -20.0);
  EXPECT_NEAR(change_db(x, y, 8000.0), 0.0, 0.1);
}

TEST(EnvelopeFilter, ResetMatchesAFreshUnitAndNonFiniteInputIsSilence) {
  const auto x = test_support::tone_mix(9600, kRate, {{220.0, 0.5}, {1500.0, 0.2}});
  const auto v = values_with({{5, 1.0}, {12, 0.4}});
  auto fresh = envelope_filter_new(kRate, v);
  const auto expected = run_left(fresh, x);
  auto used = envelope_filter_new(kRate, v);
  for (int i = 0; i < 500; ++i) {
    envelope_filter_tick(used, std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::infinity());
  }
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_TRUE(std::isfinite(used.main[c].ic1) && std::isfinite(used.protection[c].ic2));
    EXPECT_TRUE(std::isfinite(used.detector[c].envelope) && std::isfinite(used.sidechain.low_cut.state[c]));
  }
  envelope_filter_reset(used);
  EXPECT_EQ(run_left(used, x), expected);
}

}  // namespace
}  // namespace fx_core::envelope_filter_test
