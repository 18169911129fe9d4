/*
 * Checks the filter designs by their frequency response and the stereo band filter by its
 * behaviour over time. The design functions turn a frequency, a quality and, for some shapes, a
 * gain into one set of coefficients. The band filter cleans its settings, obtains coefficients
 * from them and carries a sample history from tick to tick. An update may replace the
 * coefficients, but it must leave that history alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "fx-core/graph/graph_filters.hpp"

namespace fx_core::graph_filters_test {
namespace {

// Evaluates the transfer function on the unit circle at the given frequency. The leading 1.0 in
// the denominator assumes coefficients already divided by a0.
double magnitude_db(const BiquadCoefficients64& c, double frequency, double rate) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
  const std::complex<double> z2 = z1 * z1;
  const auto h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
  return 20.0 * std::log10(std::abs(h));
}

bool pass_through(const BiquadCoefficients64& c) {
  return c.b0 == 1.0 && c.b1 == 0.0 && c.b2 == 0.0 && c.a1 == 0.0 && c.a2 == 0.0;
}

TEST(GraphFilters, NonFiniteInputsGivePassThrough) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(pass_through(design_lowpass(nan, 48000.0, 0.7)));
  EXPECT_TRUE(pass_through(design_highpass(1000.0, inf, 0.7)));
  EXPECT_TRUE(pass_through(design_lowpass(1000.0, 48000.0, nan)));
  // The argument order differs between designs: here the gain comes second and the rate third,
  // while the low-pass takes the rate second.
  EXPECT_TRUE(pass_through(design_peaking(1000.0, nan, 48000.0, 1.0)));
  EXPECT_TRUE(pass_through(design_low_shelf(1000.0, inf, 48000.0, 1.0)));
  EXPECT_TRUE(pass_through(design_high_shelf(1000.0, 3.0, nan, 1.0)));
}

TEST(GraphFilters, DesignClampsFrequencyAndQ) {
  const auto capped = design_lowpass(30000.0, 48000.0, 0.707);
  // The design stops at 0.499 of the rate, which is 23952 Hz here, just under half the rate. A
  // request of 30000 must yield the very same coefficients.
  const auto at_limit = design_lowpass(0.499 * 48000.0, 48000.0, 0.707);
  EXPECT_EQ(capped.b0, at_limit.b0);
  EXPECT_EQ(capped.a1, at_limit.a1);
  const auto q0 = design_lowpass(1000.0, 48000.0, 0.0);
  // A quality of zero would divide by zero in the usual formulas, so it is raised to 1e-4.
  const auto q_min = design_lowpass(1000.0, 48000.0, 1e-4);
  EXPECT_EQ(q0.a2, q_min.a2);
}

TEST(GraphFilters, BellGainAtCentreIsTheRequest) {
  for (double gain : {-24.0, -6.5, 3.0, 12.0, 24.0}) {
    for (double rate : {8000.0, 48000.0, 384000.0}) {
      const auto c = design_peaking(1000.0, gain, rate, 2.0);
      // At its centre a bell reaches the requested gain whatever the rate, so the tolerance can be
      // very tight.
      EXPECT_NEAR(magnitude_db(c, 1000.0, rate), gain, 1e-9) << gain << " " << rate;
    }
  }
  // Shelves reach their gain far from the corner.
  EXPECT_NEAR(magnitude_db(design_low_shelf(200.0, 9.0, 48000.0, 0.707), 1.0, 48000.0), 9.0, 1e-3);
  // The probe at 23000 Hz is as far above the corner as half the rate of 24000 nearly allows, and
  // its tolerance is wider than for the low shelf.
  EXPECT_NEAR(magnitude_db(design_high_shelf(2000.0, -9.0, 48000.0, 0.707), 23000.0, 48000.0), -9.0, 0.05);
}

TEST(GraphFilters, BandFilterClampsBelowNyquist) {
  BandFilter f = band_filter_new(48000.0F, {40000.0, 0.0, 0.707, BandShape::LowPass});
  // The band filter has a lower cap than the raw designs: 0.45 of the rate, so 21600 at 48 kHz and
  // 3600 at 8 kHz.
  EXPECT_EQ(f.settings.frequency, 21600.0);
  EXPECT_EQ(band_filter_new(8000.0F, {40000.0, 0.0, 0.707, BandShape::Bell}).settings.frequency, 3600.0);
  // An unusable rate becomes 48000, while a finite one that is too low is raised to 8000.
  EXPECT_EQ(band_filter_new(std::numeric_limits<float>::quiet_NaN(), {}).rate, 48000.0);
  EXPECT_EQ(band_filter_new(1000.0F, {}).rate, 8000.0);
  const BandFilter nan_settings = band_filter_new(48000.0F, {std::nan(""), std::nan(""), std::nan(""), BandShape::Bell});
  EXPECT_EQ(nan_settings.settings.frequency, 1000.0);
  EXPECT_EQ(nan_settings.settings.gain_db, 0.0);
  EXPECT_EQ(nan_settings.settings.q, 0.707);
}

TEST(GraphFilters, BandFilterUpdateKeepsHistoryAndSkipsEqualSettings) {
  BandFilter f = band_filter_new(48000.0F, {1000.0, 24.0, 1.0, BandShape::Bell});
  // One non-zero frame runs first, so that there is a history which an update could disturb.
  static_cast<void>(band_filter_tick(f, 0.5F, -0.5F));
  const BiquadCoefficients64 before = f.coefficients;
  const double x1 = f.history[0];
  f.coefficients.b0 = 42.0;  // a redesign would overwrite this
  band_filter_update(f, {1000.0, 30.0, 1.0, BandShape::Bell});  // clamps to the cached 24 dB
  EXPECT_EQ(f.coefficients.b0, 42.0);
  // A real change of frequency has to redesign the filter and overwrite the marker value, yet the
  // stored samples stay, so the signal continues from where it was.
  band_filter_update(f, {2000.0, 24.0, 1.0, BandShape::Bell});
  EXPECT_NE(f.coefficients.b0, 42.0);
  EXPECT_NE(f.coefficients.a1, before.a1);
  EXPECT_EQ(f.history[0], x1);
  clear_filter_state(f);
  for (double h : f.history) EXPECT_EQ(h, 0.0);
}

TEST(GraphFilters, BandFilterChannelsAreIndependent) {
  BandFilter f = band_filter_new(48000.0F, {3000.0, 6.0, 0.7, BandShape::HighShelf});
  // The copy starts from the same state. Only the right input differs between the two, so any
  // crosstalk would show up as a difference on the left.
  BandFilter g = f;
  for (int i = 0; i < 64; ++i) {
    const float x = std::sin(0.3F * static_cast<float>(i));
    const auto [l, r] = band_filter_tick(f, x, 0.0F);
    const auto [l2, r2] = band_filter_tick(g, x, x);
    EXPECT_EQ(l, l2);
    EXPECT_EQ(r, 0.0F);
    EXPECT_EQ(r2, l2);
  }
}

TEST(GraphFilters, SmoothToward) {
  EXPECT_EQ(smooth_toward(0.0, 5.0, 1.0), 5.0);
  // One step covers a quarter of the distance: 1 + 0.25 * (3 - 1) is 1.5. A factor of 1 lands on
  // the target exactly.
  EXPECT_EQ(smooth_toward(1.0, 3.0, 0.25), 1.5);
  // Adding half of an infinite negative step to infinity would give NaN. Weighting both ends, inf
  // * 0.5 + 2 * 0.5, keeps infinity.
  const double inf = std::numeric_limits<double>::infinity();
  // A non-finite step uses the weighted form: factor 1 never reaches it.
  EXPECT_EQ(smooth_toward(inf, 2.0, 0.5), inf);
  EXPECT_TRUE(std::isnan(smooth_toward(std::nan(""), 2.0, 0.5)));
}

}  // namespace
}  // namespace fx_core::graph_filters_test
