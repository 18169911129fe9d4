/*
 * Checks the saturation unit through its public calls: it builds a unit from an array of
 * parameters, feeds it impulses, sines, noise or constants, and compares the output or the unit's
 * own fields with expected values. Parameters are addressed by slot, as the tests use them: 0
 * drive in dB, 1 bias, 2 curve, 3 low cut, 4 high cut, 5 drive compensation, 6 output gain in dB,
 * 7 mix. Filter and delay state lives in the unit and carries over from frame to frame, so a test
 * that needs a clean start builds a new unit or resets the old one.
 */
#include "fx-core/units/saturation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fx_signals.hpp"
#include "unit_sweep.hpp"

namespace fx_core::saturation_test {
namespace {

using Params = std::array<double, kSaturationParameters>;
constexpr float kRate = 48000.0F;

// Slots not named keep their defaults, and a slot named twice takes the later value. The index is
// not checked, so it must stay below kSaturationParameters.
Params with(std::initializer_list<std::pair<std::size_t, double>> changes) {
  Params p = saturation_defaults();
  for (const auto& [i, v] : changes) p[i] = v;
  return p;
}

// Both channels get the same sample and only the left is kept. The unit is not reset first, so a
// second call continues from the state the first one left.
std::vector<float> run_left(Saturation& unit, const std::vector<float>& input) {
  std::vector<float> out;
  out.reserve(input.size());
  for (const float x : input) out.push_back(saturation_frame(unit, x, x).first);
  return out;
}

// Amplitude of the component at `hz` (an integer number of cycles over the span).
double amplitude_at(const std::vector<float>& x, std::size_t from, std::size_t count, double hz, double rate) {
  // Correlates with a rotating phasor. Over whole cycles a sine of amplitude A sums to A * count /
  // 2 in magnitude, hence the factor 2 / count; starting at `from` turns only the phase, which abs
  // drops. The caller keeps from + count within x.
  std::complex<double> sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    sum += static_cast<double>(x[from + i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
  }
  return 2.0 * std::abs(sum) / static_cast<double>(count);
}

TEST(Saturation, ImpulseResponsePeaksAtTheDryDelay) {
  for (const double drive : {-12.0, 0.0, 7.0}) {
    Params p = with({{0, drive}, {3, 0.0}});
    Saturation unit = saturation_new(p, kRate);
    std::vector<float> input(256, 0.0F);
    // Kept small so the curve is barely bent: 7 dB of drive raises 0.01 only to about 0.022.
    input[0] = 0.01F;
    const auto out = run_left(unit, input);
    const auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(peak - out.begin(), 42) << drive;
  }
}

TEST(Saturation, DryOnlyIsTheInputDelayedBitExactly) {
  // Strong drive and bias are set on purpose: with the mix at 0 neither may change a single bit of
  // the delayed input.
  Saturation unit = saturation_new(with({{0, 36.0}, {1, 0.5}, {7, 0.0}}), kRate);
  test_support::Noise noise(3);
  std::vector<float> input(2000);
  for (float& v : input) v = noise.next();
  const auto out = run_left(unit, input);
  for (std::size_t i = 0; i < 42; ++i) ASSERT_EQ(out[i], 0.0F);
  for (std::size_t i = 42; i < out.size(); ++i) ASSERT_EQ(out[i], input[i - 42]) << i;
}

TEST(Saturation, AliasingOfA9kHzSineAtHighDriveStaysBelow60dBc) {
  // The high cut sits at 21600 Hz, above the highest image checked, 21 kHz.
  Saturation unit = saturation_new(with({{0, 24.0}, {4, 0.45 * kRate}}), kRate);
  // A -12 dBFS sine: at +24 dB it drives the curve about 12 dB past its knee.
  const auto input = test_support::sine(60000, 9000.0, kRate, 0.25);
  const auto out = run_left(unit, input);
  const std::size_t from = 9600, count = 48000;  // whole cycles of every multiple of 3 kHz
  const double fundamental = amplitude_at(out, from, count, 9000.0, kRate);
  // Without this a nearly silent output would leave the ratios below meaningless.
  ASSERT_GT(fundamental, 0.1);
  // Every image of a harmonic of 9 kHz folds onto a multiple of 3 kHz.
  for (const double hz : {3000.0, 6000.0, 12000.0, 15000.0, 21000.0}) {
    // For example the 5th harmonic, 45 kHz, folds to 48 - 45 = 3 kHz, and the 3rd, 27 kHz, to 21
    // kHz. 18 kHz is not in the list because the true 2nd harmonic lies there.
    const double dbc = 20.0 * std::log10(amplitude_at(out, from, count, hz, kRate) / fundamental);
    EXPECT_LE(dbc, -60.0) << hz;
  }
}

TEST(Saturation, SilenceStaysSilentForAnyBias) {
  for (const double bias : {-0.65, -0.2, 0.3, 0.65}) {
    // The low cut is off, so it cannot hide a constant offset that the bias leaves behind.
    Saturation unit = saturation_new(with({{1, bias}, {3, 0.0}, {0, 36.0}}), kRate);
    const auto out = run_left(unit, std::vector<float>(4000, 0.0F));
    const float worst = std::fabs(*std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
    EXPECT_LE(worst, 1e-6F) << bias;
  }
}

TEST(Saturation, CubicCurveSettlesAtTwoThirdsWithUnityChainGain) {
  // With no compensation, 0 dB output gain, full mix and no low cut, the constant input's limit on
  // the curve reaches the output unscaled.
  Saturation unit = saturation_new(with({{2, 1.0}, {5, 0.0}, {6, 0.0}, {7, 1.0}, {1, 0.0}, {3, 0.0}}), kRate);
  const auto out = run_left(unit, std::vector<float>(20000, 10.0F));
  EXPECT_NEAR(out.back(), 2.0F / 3.0F, 2.0F / 3.0F * 1.5e-4F);
}

TEST(Saturation, GainAndCoefficientRules) {
  // Compensation counts positive drive only.
  Saturation negative = saturation_new(with({{0, -6.0}, {5, 1.0}, {6, -3.0}}), kRate);
  // Were negative drive compensated too, the gain would be +6 - 3 = +3 dB instead of -3 dB.
  EXPECT_FLOAT_EQ(negative.output_gain, static_cast<float>(std::pow(10.0, -3.0 / 20.0)));
  Saturation positive = saturation_new(with({{0, 12.0}, {5, 0.5}, {6, 0.0}}), kRate);
  // Half of 12 dB is taken back, giving -6 dB, a factor of about 0.5.
  EXPECT_FLOAT_EQ(positive.output_gain, static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
  // A 0 Hz low cut switches the low cut off and leaves its state at zero.
  Saturation off = saturation_new(with({{3, 0.0}}), kRate);
  EXPECT_EQ(off.low_cut_coefficient, 0.0F);
  run_left(off, test_support::sine(1000, 100.0, kRate, 0.8));
  EXPECT_EQ(off.channels[0].low_cut_state, 0.0F);
  // A high cut above 0.45 x rate is held there.
  Saturation high = saturation_new(with({{4, 100000.0}}), kRate);
  Saturation capped = saturation_new(with({{4, 0.45 * kRate}}), kRate);
  EXPECT_EQ(high.high_cut_coefficient, capped.high_cut_coefficient);
  // Changing only the mix derives nothing else.
  Saturation unit = saturation_new(saturation_defaults(), kRate);
  const Saturation before = unit;
  // An update takes the full parameter set; this one differs from the unit's current values in
  // slot 7 alone.
  saturation_update(unit, with({{7, 0.5}}));
  EXPECT_EQ(unit.drive_gain, before.drive_gain);
  EXPECT_EQ(unit.output_gain, before.output_gain);
  EXPECT_EQ(unit.high_cut_coefficient, before.high_cut_coefficient);
  EXPECT_EQ(unit.mix, 0.5F);
}

TEST(Saturation, ResetMatchesAFreshUnitAndNonFiniteInputIsSilence) {
  const Params p = with({{0, 18.0}, {1, 0.2}});
  Saturation used = saturation_new(p, kRate);
  test_support::Noise noise(5);
  for (int i = 0; i < 3000; ++i) saturation_frame(used, noise.next(), noise.next());
  // Fed last before the reset, so that anything these values leave in the state must be cleared by
  // it.
  saturation_frame(used, NAN, INFINITY);
  saturation_reset(used);
  Saturation fresh = saturation_new(p, kRate);
  const auto input = test_support::sine(48000, 440.0, kRate, 0.7);
  // The comparison is exact, and a NaN in either output fails it because NaN never equals itself.
  EXPECT_EQ(run_left(used, input), run_left(fresh, input));
}

TEST(Saturation, StereoFrameEqualsTheTwoChannelTicks) {
  const Params p = with({{0, 20.0}, {1, 0.3}, {7, 0.7}});
  Saturation framed = saturation_new(p, kRate);
  Saturation ticked = saturation_new(p, kRate);
  test_support::Noise noise(8);
  for (int i = 0; i < 5000; ++i) {
    // The right channel is three times as loud, so swapped or mixed-up channels would show.
    const float l = noise.next(), r = 3.0F * noise.next();
    const auto [fl, fr] = saturation_frame(framed, l, r);
    const float tl = saturation_tick(ticked, 0, l);
    const float tr = saturation_tick(ticked, 1, r);
    // One advance per frame, after both channels have ticked; this is the sequence that must equal
    // saturation_frame.
    saturation_advance(ticked);
    ASSERT_EQ(fl, tl);
    ASSERT_EQ(fr, tr);
  }
}

TEST(Saturation, RobustnessSweep) {
  // The lowest settings, the defaults and the highest settings.
  const std::array<Params, 3> sets{Params{-12.0, -0.65, 0.0, 0.0, 1000.0, 0.0, -30.0, 0.0}, saturation_defaults(),
                                   Params{36.0, 0.65, 1.0, 3000.0, 172800.0, 1.0, 18.0, 1.0}};
  test_support::robustness_sweep<kSaturationParameters>(
      sets, [](std::span<const double, kSaturationParameters> p, float rate) { return saturation_new(p, rate); },
      [](Saturation& u, std::span<const double, kSaturationParameters> p) { saturation_update(u, p); },
      [](Saturation& u, float l, float r) { return saturation_frame(u, l, r); });
}

TEST(Saturation, NoSubnormalLeftAfterNoiseAndAMinuteOfSilence) {
  Saturation unit = saturation_new(saturation_defaults(), kRate);
  test_support::Noise noise(11);
  for (int i = 0; i < 48000; ++i) saturation_frame(unit, noise.next(), noise.next());
  // 2.88 million silent frames give decaying state time to shrink into the subnormal range, below
  // about 1.2e-38 for a float, if nothing sets it to zero first.
  for (int i = 0; i < 60 * 48000; ++i) saturation_frame(unit, 0.0F, 0.0F);
  for (const SaturationChannel& c : unit.channels) {
    EXPECT_FALSE(test_support::any_subnormal(c.chain.half_rate_ring.samples));
    EXPECT_FALSE(test_support::any_subnormal(c.chain.decimation_even.samples) || test_support::any_subnormal(c.chain.decimation_odd.samples));
    EXPECT_FALSE(test_support::any_subnormal(c.chain.stage_a.samples));
    EXPECT_FALSE(test_support::any_subnormal(c.chain.stage_b.samples));
    EXPECT_FALSE(test_support::subnormal(c.low_cut_state));
    EXPECT_FALSE(test_support::subnormal(c.high_cut_state));
  }
}

}  // namespace
}  // namespace fx_core::saturation_test
