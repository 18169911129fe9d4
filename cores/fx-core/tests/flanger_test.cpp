// The flanger: the swept read delay measured with a ramp, the depth limit, polarity
// inversion, feedback stability and dry/wet 0.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fx-core/units/flanger.hpp"
#include "fx_signals.hpp"
#include "modulation_fixtures.hpp"

namespace fx_core {
namespace {

// The parameter array is positional: rate in Hz, base and depth in ms, feedback, a frequency in
// Hz, right phase in degrees, invert, dry/wet. The layout is dereferenced unchecked, so the sample
// rate must be one that has a 20 ms layout.
Flanger flanger_at(std::array<double, kFlangerParameters> p, double rate = 48000.0) {
  return flanger_new(*stereo_history_layout(20.0, rate), p);
}

TEST(Flanger, ReadDelaySweepsAroundTheBaseWithTheRightPhase) {
  for (const double right_phase : {0.0, 90.0, 180.0}) {
    // rate 2 Hz, base 6 ms, depth 3 ms, no feedback, wet only.
    Flanger f = flanger_at({2.0, 6.0, 3.0, 0.0, 7000.0, right_phase, 0.0, 1.0});
    double worst = 0.0;
    std::vector<double> left_delays;
    for (std::size_t n = 0; n < 96000; ++n) {
      const auto [l, r] = flanger_tick(f, test_support::Ramp::at(n), test_support::Ramp::at(n));
      // The longest read is 288 + 144 = 432 samples back, so by frame 1000 each read lands on ramp
      // samples and not on the zeros of a new line.
      if (n < 1000) continue;
      const double p = 2.0 * static_cast<double>(n) / 48000.0;
      // At 48 samples per ms, base 6 ms gives 288 and depth 3 ms gives 144; p counts cycles, so
      // one sweep takes 24000 frames.
      const double want_l = 288.0 + 144.0 * std::sin(2.0 * std::numbers::pi * p);
      const double want_r = 288.0 + 144.0 * std::sin(2.0 * std::numbers::pi * p + right_phase * std::numbers::pi / 180.0);
      worst = std::max({worst, std::fabs(test_support::Ramp::delay_of(n, l) - want_l),
                        std::fabs(test_support::Ramp::delay_of(n, r) - want_r)});
      left_delays.push_back(test_support::Ramp::delay_of(n, l));
    }
    EXPECT_LT(worst, 0.05) << right_phase;
    EXPECT_NEAR(test_support::mean_period(left_delays), 24000.0, 240.0);
  }
}

TEST(Flanger, DepthIsLimitedSoTheShortestReadStaysTwoSamplesBack) {
  // Base 0.4 ms at 48000 Hz is 19.2 samples; depth 8 ms is limited to 17.2.
  Flanger f = flanger_at({5.0, 0.4, 8.0, 0.0, 7000.0, 0.0, 0.0, 1.0});
  double lo = 1e9, hi = 0.0;
  for (std::size_t n = 0; n < 48000; ++n) {
    const double d =
        test_support::Ramp::delay_of(n, flanger_tick(f, test_support::Ramp::at(n), 0.0F).first);
    // The deepest read is 19.2 + 17.2 = 36.4 samples, so 100 frames are enough to fill the line.
    if (n < 100) continue;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  EXPECT_NEAR(lo, 2.0, 0.01);
  EXPECT_NEAR(hi, 36.4, 0.01);
}

TEST(Flanger, InvertNegatesTheWetSignalAndHalfInvertSilencesIt) {
  test_support::Noise noise(5);
  std::vector<float> x(9600);
  for (float& v : x) v = noise.next();
  auto run = [&](double invert, double mix) {
    Flanger f = flanger_at({0.5, 3.8, 2.9, 0.6, 7000.0, 90.0, invert, mix});
    std::vector<float> out;
    for (const float v : x) out.push_back(flanger_tick(f, v, v).first);
    return out;
  };
  const auto plain = run(0.0, 1.0);
  const auto inverted = run(1.0, 1.0);
  const auto half = run(0.5, 0.5);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Exact negation despite feedback 0.6 means the sign is applied outside the feedback loop;
    // inside it, the echoes themselves would change.
    ASSERT_EQ(inverted[i], -plain[i]) << i;
    // At invert 0.5 the plain and inverted wet parts cancel, which leaves only the dry half of the
    // mix.
    ASSERT_EQ(half[i], 0.5F * x[i]) << i;
  }
}

TEST(Flanger, DryWetZeroIsBitExactAndFullFeedbackStaysBounded) {
  Flanger dry = flanger_at({0.24, 3.8, 2.9, 0.95, 172800.0, 90.0, 0.0, 0.0});
  Flanger hot = flanger_at({0.24, 3.8, 2.9, 0.95, 172800.0, 90.0, 0.0, 1.0});
  Flanger neg = flanger_at({0.24, 3.8, 2.9, -0.95, 172800.0, 90.0, 0.0, 1.0});
  test_support::Noise noise(8);
  float peak = 0.0F;
  for (int i = 0; i < 10 * 48000; ++i) {
    const float l = noise.next(), r = noise.next();
    const auto [dl, dr] = flanger_tick(dry, l, r);
    ASSERT_EQ(dl, l);
    ASSERT_EQ(dr, r);
    const auto [hl, hr] = flanger_tick(hot, l, r);
    const auto [nl, nr] = flanger_tick(neg, l, r);
    peak = std::max({peak, std::fabs(hl), std::fabs(hr), std::fabs(nl), std::fabs(nr)});
  }
  // With feedback 0.95 a constant input of 1 builds up to 1 / (1 - 0.95) = 20, so 40 leaves a
  // factor of two.
  EXPECT_LT(peak, 40.0F);
  EXPECT_NE(history_sample(dry.left, 1), 0.0F);  // the lines keep running
}

TEST(Flanger, UpdateDerivesOnlyChangedCoefficientsAndClampsToTheRate) {
  auto p = flanger_defaults();
  Flanger f = flanger_at(p, 8000.0);
  p[4] = 172800.0;  // above 0.45 x 8000
  flanger_update(f, p);
  EXPECT_EQ(f.parameters[4], 3600.0);
  p[5] = 180.0;
  flanger_update(f, p);
  // The sine of pi in double is about 1.2e-16, not zero, hence the tolerance; the cosine is
  // exactly -1.
  EXPECT_NEAR(f.right_sin, 0.0, 1e-15);
  EXPECT_EQ(f.right_cos, -1.0);
  p[3] = std::nan("");
  flanger_update(f, p);
  // A NaN must not be stored, since a NaN feedback would stay in the recursion.
  EXPECT_EQ(f.parameters[3], 0.5);
}

TEST(Flanger, ResetClearsLinesAndPhase) {
  Flanger f = flanger_at(flanger_defaults());
  for (int i = 0; i < 1000; ++i) flanger_tick(f, 0.5F, 0.5F);
  flanger_reset(f);
  EXPECT_EQ(f.phase, 0.0);
  EXPECT_EQ(f.left.position, 0U);
  // The first frames read silence from the zeroed lines.
  EXPECT_EQ(flanger_tick(f, 0.5F, 0.5F).first, 0.25F);
}

}  // namespace
}  // namespace fx_core
