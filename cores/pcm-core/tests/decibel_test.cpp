/*
 * Checks the conversions between decibels and linear gain for float and double, then the variant
 * with a lower limit. The first two tests run one shared template, so both widths must meet the
 * same table, including silence, infinity and NaN.
 */
#include "pcm-core/decibel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pcm_core {
namespace {

template <class F>
struct Case {
  const char* name;
  F in;
  F out;
  F tolerance;  // 0: exactly (NaN: NaN)
};

template <class F, class Fn>
void check(const Case<F>& c, Fn fn) {
  SCOPED_TRACE(c.name);
  const F got = fn(c.in);
  // NaN has to be handled first, because an equality check against it can never succeed.
  if (std::isnan(c.out)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else if (c.tolerance == 0) {
    EXPECT_EQ(got, c.out);
  } else {
    EXPECT_NEAR(got, c.out, c.tolerance);
  }
}

template <class F>
void check_pair() {
  constexpr F inf = std::numeric_limits<F>::infinity();
  constexpr F nan = std::numeric_limits<F>::quiet_NaN();
  const Case<F> to_gain[] = {
      {"0 dB is unity", F(0), F(1), 0},
      {"-6.0206 dB halves", F(-6.0206), F(0.5), F(1e-5)},
      {"+20 dB is ten", F(20), F(10), 0},
      {"-inf dB is silence", -inf, F(0), 0},
      {"+inf dB", inf, inf, 0},
      {"NaN", nan, nan, 0},
  };
  // The lambda fixes the argument type to F, which picks the matching function for each width.
  for (const auto& c : to_gain) check(c, [](F x) { return db_to_gain(x); });
  const Case<F> to_db[] = {
      {"unity is 0 dB", F(1), F(0), 0},
      {"half is -6.0206 dB", F(0.5), F(-6.0206), F(1e-4)},
      {"ten is +20 dB", F(10), F(20), 0},
      {"silence is -inf dB", F(0), -inf, 0},
      {"a negative gain", F(-1), nan, 0},
      {"NaN", nan, nan, 0},
  };
  for (const auto& c : to_db) check(c, [](F x) { return gain_to_db(x); });
}

TEST(Decibel, FloatPair) { check_pair<float>(); }
TEST(Decibel, DoublePair) { check_pair<double>(); }

// Zero, negative, NaN and infinite gains all give the floor, even positive infinity. A valid gain
// below the floor is raised to it, while 1e-5, which is -100 dB, stays above a floor of -120.
TEST(Decibel, FlooredLevelsNeverGoBelowTheFloor) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float gain;
    float floor;
    float db;
  } cases[] = {
      {0.5F, -60.0F, gain_to_db(0.5F)},
      {1e-9F, -60.0F, -60.0F},  // -180 dB held at the floor
      {1e-9F, -120.0F, -120.0F},
      {1e-5F, -120.0F, gain_to_db(1e-5F)},
      {0.0F, -60.0F, -60.0F},
      {-0.5F, -60.0F, -60.0F},
      {nan, -60.0F, -60.0F},
      {inf, -120.0F, -120.0F},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gain_to_db_floored(c.gain, c.floor), c.db) << c.gain << " floor " << c.floor;
  }
}

}  // namespace
}  // namespace pcm_core
