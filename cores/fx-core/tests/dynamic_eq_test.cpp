/*
 * Tests a state-variable filter on its own and then inside a stereo dynamic equaliser band. The
 * filter tests compare coefficients with closed formulas and check that sines run through the bell
 * agree with the computed response. The band tests build a unit from the 13 values of params(),
 * feed it one stereo frame per tick and measure the last 480 frames of a second of sine. Filters
 * and units carry state between calls, so two units being compared must be ticked equally often.
 */
#include "fx-core/units/dynamic_eq.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "fx-core/primitives/svf_filter.hpp"

namespace fx_core::dynamic_eq_test {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SvfFilter, NewForRateClampsTheRateAndStartsAtOneKilohertz) {
  struct Case {
    float given;
    double rate;
  };
  // A finite rate under 8000 rises to that floor, while NaN and infinity fall back to 48000, so
  // infinity is not treated as a very high rate.
  for (const auto& c : {Case{48000.0F, 48000.0}, Case{4000.0F, 8000.0},
                        Case{std::numeric_limits<float>::quiet_NaN(), 48000.0},
                        Case{std::numeric_limits<float>::infinity(), 48000.0}}) {
    SCOPED_TRACE(c.given);
    const SvfFilter f = filter_new_for_rate(c.given);
    EXPECT_EQ(f.rate, c.rate);
    EXPECT_EQ(f.frequency, 1000.0);
    EXPECT_EQ(f.k, 1.0);
    EXPECT_DOUBLE_EQ(f.g, std::tan(std::numbers::pi * 1000.0 / c.rate));
    EXPECT_EQ(f.ic1, 0.0);
    EXPECT_EQ(f.ic2, 0.0);
  }
}

TEST(SvfFilter, BellGainClampsAndFallbacks) {
  struct Case {
    const char* name;
    double frequency, q, gain;
    double want_m, want_frequency, want_k;
  };
  // The bell works with a = 10^(dB/40), the square root of the linear gain. For 6 dB, a is about
  // 1.4125, giving a mix of a * a - 1 = 0.995 and, at Q 2, k = 1 / (Q * a) = 0.354.
  const double a6 = std::pow(10.0, 6.0 / 40.0);
  const double a_max = 15.848931924611142;
  const double a_min = std::pow(10.0, -48.0 / 40.0);
  // Gain is held to 48 dB either way, frequency to 20 Hz up to 0.45 of the rate (21600 Hz here)
  // and Q to 0.25 up to 32, hence k = 4 and k = 1/32. Nonfinite input takes 0 dB, 1000 Hz or Q 1
  // instead of a limit.
  const Case cases[] = {
      {"plain", 2000, 2, 6, a6 * a6 - 1, 2000, 1 / (2 * a6)},
      {"gain above 48", 2000, 2, 60, a_max * a_max - 1, 2000, 1 / (2 * a_max)},
      {"gain below -48", 2000, 2, -90, a_min * a_min - 1, 2000, 1 / (2 * a_min)},
      {"gain NaN", 2000, 2, kNan, 0, 2000, 0.5},
      {"frequency NaN, Q inf", kNan, kInf, 0, 0, 1000, 1},
      {"frequency above 0.45 rate, Q low", 1e6, 0.01, 0, 0, 21600, 4},
      {"frequency low, Q high", 1, 100, 0, 0, 20, 1.0 / 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SvfFilter f = filter_new_for_rate(48000.0F);
    EXPECT_NEAR(svf_set_bell(f, c.frequency, c.q, c.gain), c.want_m, 1e-12 * (1 + c.want_m));
    EXPECT_EQ(f.frequency, c.want_frequency);
    EXPECT_NEAR(f.k, c.want_k, 1e-15);
    EXPECT_DOUBLE_EQ(f.a1, 1.0 / ((f.k + f.g) * f.g + 1.0));
  }
}

// Steady-state amplitude of a sine at `hz` through a bell, from the RMS of the last 10 ms
// (a whole number of periods for the frequencies used).
double bell_peak(double hz, double gain_db, double q) {
  SvfFilter f = filter_new_for_rate(48000.0F);
  double energy = 0.0;
  for (int i = 0; i < 48000; ++i) {
    const double m = svf_set_bell(f, 1000.0, q, gain_db);
    const double x = std::sin(2.0 * std::numbers::pi * hz * i / 48000.0);
    // At the centre frequency k * band equals x once settled, so the output is (1 + m) * x, the
    // requested linear gain.
    const double y = x + m * f.k * svf_step(f, x).band;
    if (i >= 47520) energy += y * y;
  }
  // The 480 samples hold 10 periods at 1 kHz and 30 at 3 kHz, so the squares sum to 240 * A * A
  // and the root returns A.
  return std::sqrt(2.0 * energy / 480.0);
}

TEST(SvfFilter, BellAndItsResponseAgree) {
  for (const double gain : {-12.0, 0.0, 9.0}) {
    SCOPED_TRACE(gain);
    EXPECT_NEAR(20 * std::log10(bell_peak(1000.0, gain, 1.5)), gain, 0.002);
    EXPECT_NEAR(filter_response_db(48000.0F, 1000.0, 1.5, gain, 1000.0), gain, 1e-9);
    EXPECT_NEAR(20 * std::log10(bell_peak(3000.0, gain, 1.5)),
                filter_response_db(48000.0F, 1000.0, 1.5, gain, 3000.0), 0.002);
  }
  // Frequencies at or below 0 Hz, at or above half the rate, nonfinite or vanishingly small must
  // give exactly 0 dB despite the 12 dB bell.
  for (const double at : {0.0, -5.0, kNan, kInf, 1e-310, 24000.0, 30000.0}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(filter_response_db(48000.0F, 1000.0, 1.0, 12.0, at), 0.0);
  }
  // Band filter retuning keeps the states and clamps.
  SvfFilter f = filter_new_for_rate(8000.0F);
  // A fresh filter has ic1 at 0, which would look the same whether kept or cleared, so a sample
  // goes in before the retune. The 5000 Hz request then stops at 0.45 * 8000 = 3600.
  svf_step(f, 1.0);
  const double ic1 = f.ic1;
  filter_set_frequency_q(f, 5000.0, kNan);
  EXPECT_EQ(f.frequency, 3600.0);
  EXPECT_EQ(f.k, 1.0);
  EXPECT_EQ(f.ic1, ic1);
}

std::array<double, 13> params(double range, double ratio) {
  // frequency, Q, static, range, threshold, ratio, knee, attack, release, blend, rms, link,
  // listen
  return {1000, 2, 0, range, -24, ratio, 6, 1, 50, 1, 12, 1, 0};
}

// Settled peak (dB) of the left output for a left sine at the band centre.
double settled_db(DynamicEq& eq, double amplitude, double right_amplitude = 0.0) {
  double peak = 0.0;
  for (int i = 0; i < 48000; ++i) {
    const double s = std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0);
    const auto out = dynamic_eq_tick(eq, static_cast<float>(amplitude * s),
                                     static_cast<float>(right_amplitude * s));
    if (i >= 47520) peak = std::max(peak, static_cast<double>(std::fabs(out.first)));
  }
  return 20.0 * std::log10(peak / amplitude);
}

TEST(DynamicEq, FlatBandPassesSamplesExactly) {
  auto eq = dynamic_eq_new(48000.0F, params(0, 2.5));
  for (int i = 0; i < 2000; ++i) {
    const float l = std::sin(0.1F * static_cast<float>(i));
    const float r = 0.5F * std::cos(0.37F * static_cast<float>(i));
    const auto out = dynamic_eq_tick(eq, l, r);
    ASSERT_EQ(out.first, l);
    ASSERT_EQ(out.second, r);
  }
}

TEST(DynamicEq, ChangeFollowsTheBandLevel) {
  // RMS detection of a centre sine: level = amplitude / sqrt 2. Threshold -24, ratio 2.5,
  // knee 6, range -6.
  struct Case {
    const char* name;
    double over_db, range, ratio, want_db;
  };
  // The slope is 1 - 1/2.5 = 0.6, so 6 dB over gives 3.6 dB. At the threshold the knee gives 0.6 *
  // 3 * 3 / 12 = 0.45 dB, and 30 dB over would give 18 dB but stops at 6. The sign of the range
  // picks cut or boost.
  const Case cases[] = {
      {"6 dB over cuts 3.6 dB", 6, -6, 2.5, -3.6},
      {"at the threshold the knee gives 0.45 dB", 0, -6, 2.5, -0.45},
      {"30 dB over is limited by the range", 30, -6, 2.5, -6},
      {"positive range boosts", 6, 6, 2.5, 3.6},
      {"well below: static gain only", -20, -6, 2.5, 0},
      {"ratio 1: no change", 30, -6, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto eq = dynamic_eq_new(48000.0F, params(c.range, c.ratio));
    const double amplitude = std::sqrt(2.0) * std::pow(10.0, (-24.0 + c.over_db) / 20.0);
    EXPECT_NEAR(settled_db(eq, amplitude), c.want_db, 0.08);
  }
}

TEST(DynamicEq, LinkSharesTheLouderChannelsEnvelope) {
  const double loud = std::sqrt(2.0) * std::pow(10.0, -18.0 / 20.0);  // 6 dB over
  auto linked = dynamic_eq_new(48000.0F, params(-6, 2.5));
  auto p = params(-6, 2.5);
  // Entry 11 is the link; at 0 each channel follows its own level. The left sine of 0.001 has an
  // RMS near -63 dB, 39 dB under the threshold, so unlinked it stays unchanged.
  p[11] = 0.0;
  auto independent = dynamic_eq_new(48000.0F, p);
  // The left channel is quiet, the right one loud; only the link moves the left band.
  double linked_db = 0.0;
  double independent_db = 0.0;
  {
    double pl = 0.0, pi = 0.0;
    for (int i = 0; i < 48000; ++i) {
      const double s = std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0);
      const auto a =
          dynamic_eq_tick(linked, static_cast<float>(0.001 * s), static_cast<float>(loud * s));
      const auto b =
          dynamic_eq_tick(independent, static_cast<float>(0.001 * s), static_cast<float>(loud * s));
      if (i >= 47520) {
        pl = std::max(pl, static_cast<double>(std::fabs(a.first)));
        pi = std::max(pi, static_cast<double>(std::fabs(b.first)));
      }
    }
    linked_db = 20 * std::log10(pl / 0.001);
    independent_db = 20 * std::log10(pi / 0.001);
  }
  EXPECT_NEAR(linked_db, -3.6, 0.08);
  EXPECT_NEAR(independent_db, 0.0, 0.02);
}

TEST(DynamicEq, ListenPlaysTheDetectorBandPass) {
  auto p = params(-6, 2.5);
  // A static gain of 12 dB would show if the bell were still in the path. Listening must give the
  // band-pass alone, scaled by k to unity at the centre.
  p[2] = 12.0;
  p[12] = 1.0;
  auto eq = dynamic_eq_new(48000.0F, p);
  SvfFilter reference = filter_new_for_rate(48000.0F);
  filter_set_frequency_q(reference, 1000.0, 2.0);
  for (int i = 0; i < 3000; ++i) {
    const float x =
        std::sin(0.05F * static_cast<float>(i)) + 0.2F * std::sin(0.9F * static_cast<float>(i));
    const auto out = dynamic_eq_tick(eq, x, x);
    const float want = static_cast<float>(reference.k * svf_step(reference, x).band);
    ASSERT_EQ(out.first, want) << i;
    ASSERT_EQ(out.second, want) << i;
  }
}

TEST(DynamicEq, ResetClearsStateAndKeepsSettings) {
  auto p = params(-6, 2.5);
  p[2] = 4.0;
  auto eq = dynamic_eq_new(48000.0F, p);
  settled_db(eq, 1.0, 1.0);
  ASSERT_GT(eq.channel[0].envelope_db, 1.0F);
  dynamic_eq_reset(eq);
  EXPECT_EQ(eq.channel[0].envelope_db, 0.0F);
  EXPECT_EQ(eq.channel[1].mean_square, 0.0);
  const auto out = dynamic_eq_tick(eq, 0.0F, 0.0F);
  EXPECT_EQ(out.first, 0.0F);
  EXPECT_EQ(out.second, 0.0F);
  // Same settings, fresh state: answers like a new unit.
  auto fresh = dynamic_eq_new(48000.0F, p);
  // The reset unit has already taken one silent frame, so the new one gets the same before the two
  // are compared.
  dynamic_eq_tick(fresh, 0.0F, 0.0F);
  for (int i = 0; i < 500; ++i) {
    const float x = std::sin(0.13F * static_cast<float>(i));
    ASSERT_EQ(dynamic_eq_tick(eq, x, -x), dynamic_eq_tick(fresh, x, -x));
  }
}

TEST(EqBandMagnitude, StaticAndFullRangeCurves) {
  const EqBand band{2000.0F, 1.0F, 3.0F, -9.0F};
  const auto centre = eq_band_magnitude_db(band, 48000.0F, 2000.0);
  EXPECT_NEAR(centre.static_db, 3.0F, 1e-5);
  EXPECT_NEAR(centre.dynamic_db, -6.0F, 1e-5);
  const auto nyquist = eq_band_magnitude_db(band, 48000.0F, 24000.0);
  EXPECT_EQ(nyquist.static_db, 0.0F);
  EXPECT_EQ(nyquist.dynamic_db, 0.0F);
  // A rate below 8000 is clamped, so 4500 Hz is past half of it.
  const auto low_rate = eq_band_magnitude_db(band, 1000.0F, 4500.0);
  EXPECT_EQ(low_rate.static_db, 0.0F);
  // 3000 Hz lies below half of the clamped 8000 but far above half of 1000, so a nonzero result
  // shows that the clamped rate is in use.
  EXPECT_NE(eq_band_magnitude_db(band, 1000.0F, 3000.0).static_db, 0.0F);
}

}  // namespace
}  // namespace fx_core::dynamic_eq_test
