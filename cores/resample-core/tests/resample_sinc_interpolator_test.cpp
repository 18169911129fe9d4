/*
 * Checks the windowed-sinc table and the interpolator that reads it. A table is built for a ratio,
 * and each of its rows holds the filter weights for one fraction between two frames. The
 * interpolator takes a table, one tap array per channel and a fraction, and returns a stereo
 * sample. The tests first pin the table's own rules, then feed impulses and sines to show which
 * row a fraction reads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "resample-core/resample/sinc_interpolator.hpp"

namespace resample_core {
namespace {

using Taps = std::array<float, kSincTableTaps>;

TEST(SincTableTest, NoTableForRatiosThatAreNotFiniteAndPositive) {
  // NaN needs its own case because every ordered comparison with it is false, so a lone "ratio <=
  // 0" test would let it through.
  for (double ratio : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(sinc_table_for_ratio(ratio)) << ratio;
  }
}

TEST(SincTableTest, CutoffNarrowsOnlyForFasterReaders) {
  const struct {
    double ratio, cutoff;
  } cases[] = {{0.5, 0.9}, {1.0, 0.9}, {2.0, 0.45}, {4.0, 0.225}};
  for (const auto& c : cases) {
    auto t = sinc_table_for_ratio(c.ratio);
    ASSERT_TRUE(t);
    // The expected values follow 0.9 / max(1, ratio): ratio 4 gives 0.225, while 0.5 keeps the
    // full 0.9.
    EXPECT_DOUBLE_EQ(t->cutoff, c.cutoff) << c.ratio;
  }
}

TEST(SincTableTest, EveryRowSumsToOne) {
  for (double ratio : {1.0, 3.0}) {
    auto t = sinc_table_for_ratio(ratio);
    ASSERT_TRUE(t);
    for (std::size_t r = 0; r < kSincTableRows; ++r) {
      double sum = 0.0;
      for (float v : t->rows[r]) sum += v;
      // Weights that sum to 1 keep a constant signal at its level, whichever fraction is read.
      EXPECT_NEAR(sum, 1.0, 1e-6) << "row " << r;
    }
  }
}

TEST(SincInterpolateTest, FractionsPickTheirRows) {
  auto t = sinc_table_for_ratio(1.0);
  ASSERT_TRUE(t);
  // An impulse at tap j reads back the kernel value of tap j.
  for (std::size_t j : {0u, 14u, 15u, 16u, 31u}) {
    Taps impulse{};
    impulse[j] = 1.0f;
    Taps scaled{};
    scaled[j] = -2.0f;
    // Fraction 0.5 lands on row 0.5 x 256 = 128. Exact equality holds because the other taps are
    // zero and -2 is a power of two, so no rounding enters.
    const StereoSample half = sinc_interpolate(*t, impulse, scaled, 0.5);
    EXPECT_EQ(half.left, t->rows[128][j]);
    EXPECT_EQ(half.right, -2.0f * t->rows[128][j]);
    EXPECT_EQ(sinc_interpolate(*t, impulse, impulse, 0.0).left, t->rows[0][j]);
    // Out-of-range and nonfinite fractions: clamped, or read as 0.
    EXPECT_EQ(sinc_interpolate(*t, impulse, impulse, -3.0).left, t->rows[0][j]);
    EXPECT_EQ(sinc_interpolate(*t, impulse, impulse, std::nan("")).left, t->rows[0][j]);
    EXPECT_EQ(sinc_interpolate(*t, impulse, impulse, 7.0).left,
              sinc_interpolate(*t, impulse, impulse, 1.0).left);
  }
}

TEST(SincInterpolateTest, FractionOneReadsTheNextFrame) {
  // Row 256 is the kernel one whole frame on: reading at fraction 1 equals reading the
  // signal shifted by one frame at fraction 0.
  auto t = sinc_table_for_ratio(1.0);
  ASSERT_TRUE(t);
  Taps x{}, shifted{};
  for (std::size_t j = 0; j < kSincTableTaps; ++j) x[j] = std::sin(0.7f * static_cast<float>(j)) + 0.1f;
  // The last tap of the shifted signal stays 0, since x holds no frame beyond it.
  for (std::size_t j = 0; j + 1 < kSincTableTaps; ++j) shifted[j] = x[j + 1];
  const StereoSample at_one = sinc_interpolate(*t, x, x, 1.0);
  const StereoSample next = sinc_interpolate(*t, shifted, shifted, 0.0);
  EXPECT_NEAR(at_one.left, next.left, 1e-5f);
  // Guards against fraction 1 being clamped to row 255.
  EXPECT_NE(at_one.left, sinc_interpolate(*t, x, x, 255.0 / 256.0).left);
}

TEST(SincInterpolateTest, ReadsASlowSineBetweenItsSamples) {
  // Offsets -15..16 around frame 0; a fraction f reads the signal at f.
  auto t = sinc_table_for_ratio(1.0);
  ASSERT_TRUE(t);
  const double w = 2.0 * std::numbers::pi * 0.05;
  Taps s{}, c{};
  for (std::size_t j = 0; j < kSincTableTaps; ++j) {
    const double m = static_cast<double>(j) - 15.0;
    s[j] = static_cast<float>(std::sin(w * m));
    c[j] = static_cast<float>(std::cos(w * m));
  }
  for (double f : {0.0, 0.25, 0.3, 0.5, 0.9}) {
    const StereoSample v = sinc_interpolate(*t, s, c, f);
    EXPECT_NEAR(v.left, std::sin(w * f), 2e-3) << f;
    EXPECT_NEAR(v.right, std::cos(w * f), 2e-3) << f;
  }
}

}  // namespace
}  // namespace resample_core
