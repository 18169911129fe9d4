/*
 * Tests the numeric helpers at their limits: float-to-integer saturation, checked and saturating
 * arithmetic up to 128 bits, narrowing, clamping and decimal text. Expected values sit on, just
 * below and just above each boundary, since an error there would not show with ordinary inputs.
 * Several static_asserts also prove that the helpers work in constant expressions.
 */
#include "pcm-core/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace pcm_core::numeric_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Powers of two are exact in double, whereas the largest 64-bit integers are not: 2^63 - 1 would
// round up to 2^63. The limits are therefore tested with these values and their neighbors.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

template <class I, class F>
struct SatCase {
  F in;
  I out;
};

template <class I, class F, std::size_t N>
void check_table(const SatCase<I, F> (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << std::scientific << c.in);
    EXPECT_EQ(saturate_cast<I>(c.in), c.out);
  }
}

// Fractions are cut toward zero, so -1.9 gives -1 and 2147483647.9 still gives the maximum. NaN
// gives 0, and values out of range stop at the nearer limit.
TEST(SaturateCast, Int32) {
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  const SatCase<std::int32_t, double> from_double[] = {
      {kNaN, 0},         {kInf, hi},          {-kInf, lo},
      {1.9, 1},          {-1.9, -1},          {-0.0, 0},
      {2147483647.0, hi}, {2147483647.9, hi}, {2147483648.0, hi},
      {1e300, hi},       {-2147483648.0, lo}, {-2147483648.9, lo},
      {-2147483647.9, -2147483647},
  };
  check_table(from_double);
  const SatCase<std::int32_t, float> from_float[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::nextafter(2147483648.0f, 0.0f), 2147483520},  // largest float below 2^31
      {2147483648.0f, hi},
      {-2147483648.0f, lo},
      {std::nextafter(-2147483648.0f, 0.0f), -2147483520},
  };
  check_table(from_float);
}

// Doubles just below 2^63 are 1024 apart, so the largest input that is not saturated gives 2^63 -
// 1024. One step below -2^63 already saturates.
TEST(SaturateCast, Int64) {
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  const SatCase<std::int64_t, double> cases[] = {
      {kNaN, 0},
      {kInf, hi},
      {-kInf, lo},
      {std::nextafter(kTwo63, 0.0), 9223372036854774784},
      {kTwo63, hi},
      {-kTwo63, lo},
      {std::nextafter(-kTwo63, 0.0), -9223372036854774784},
      {std::nextafter(-kTwo63, -kInf), lo},
  };
  check_table(cases);
}

// Negative input gives 0, whether it is a fraction, a whole number or infinite. Just below 2^64
// the doubles are 2048 apart, which gives the 18446744073709549568 in the table.
TEST(SaturateCast, Unsigned) {
  constexpr std::uint64_t hi = std::numeric_limits<std::uint64_t>::max();
  const SatCase<std::uint64_t, double> u64[] = {
      {kNaN, 0},
      {kInf, hi},
      {-kInf, 0},
      {-1.0, 0},
      {-0.5, 0},
      {0.99, 0},
      {std::nextafter(kTwo64, 0.0), 18446744073709549568ull},
      {kTwo64, hi},
      {kTwo63, 9223372036854775808ull},
  };
  check_table(u64);
  const SatCase<std::uint8_t, float> u8[] = {
      {-3.0f, 0}, {255.5f, 255}, {256.0f, 255}, {1e30f, 255}, {7.9f, 7},
  };
  check_table(u8);
  static_assert(saturate_cast<std::uint32_t>(-1.0f) == 0u);
  static_assert(saturate_cast<std::int16_t>(40000.0) == 32767);
}

// An overflow gives nullopt rather than a wrapped value, and a result that exactly reaches the
// maximum is still accepted.
TEST(CheckedArithmetic, ReportsOverflowAtEveryWidth) {
  constexpr u128 max128 = ~u128{0};
  EXPECT_EQ(checked_mul(max128, u128{1}), max128);
  EXPECT_EQ(checked_mul(max128, u128{2}), std::nullopt);
  EXPECT_EQ(checked_add(max128, u128{0}), max128);
  EXPECT_EQ(checked_add(max128, u128{1}), std::nullopt);
  // (2^64 - 1)^2 fits in 128 bits: the product the 128-bit helpers exist for.
  const u128 wide = static_cast<u128>(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(checked_mul(wide, wide), wide * wide);

  constexpr std::uint64_t two32 = std::uint64_t{1} << 32;
  EXPECT_EQ(checked_mul(two32, two32), std::nullopt);
  // 2^32 x (2^32 - 1) is 2^64 - 2^32 and just fits, while the product above is 2^64 and does not.
  EXPECT_EQ(checked_mul(two32, two32 - 1), two32 * (two32 - 1));
  EXPECT_EQ(checked_add(std::numeric_limits<std::size_t>::max(), std::size_t{1}), std::nullopt);
  // The operands stay 32 bits wide, so 2^32 must count as an overflow even though a wider type
  // could hold it.
  EXPECT_EQ(checked_mul(std::uint32_t{65536}, std::uint32_t{65536}), std::nullopt);

  EXPECT_EQ(narrow_u128<std::uint64_t>(wide), std::numeric_limits<std::uint64_t>::max());
  // 2^64 is the first value that no longer fits in 64 bits; simply cutting off the high bits would
  // give 0.
  EXPECT_EQ(narrow_u128<std::uint64_t>(wide + 1), std::nullopt);
  EXPECT_EQ(narrow_u128<std::uint32_t>(u128{1} << 32), std::nullopt);
}

// What counts is the value after rounding to float, not the double itself. Both ends are therefore
// tested at the exact tie and one double inside it: ties round to even, which is infinity at the
// top and zero at the bottom.
TEST(HzAsF32, AcceptsExactlyWhatNarrowsToAPositiveFiniteFloat) {
  constexpr float kFltMax = std::numeric_limits<float>::max();
  constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX plus half an ulp: rounds to infinity
  constexpr double kFloor = 0x1p-150;           // half the smallest float: rounds to zero
  const struct {
    const char* name;
    double hz;
    std::optional<float> out;
  } cases[] = {
      {"A4", 440.0, 440.0f},
      {"rounded to nearest", 0.1, 0.1f},
      {"FLT_MAX", static_cast<double>(kFltMax), kFltMax},
      {"largest accepted", std::nextafter(kOverflow, 0.0), kFltMax},
      {"first refused", kOverflow, std::nullopt},
      {"2^128", 0x1p128, std::nullopt},
      {"1e300", 1e300, std::nullopt},
      {"infinity", kInf, std::nullopt},
      {"NaN", kNaN, std::nullopt},
      {"smallest accepted", std::nextafter(kFloor, 1.0), std::numeric_limits<float>::denorm_min()},
      {"2^-150", kFloor, std::nullopt},
      {"zero", 0.0, std::nullopt},
      {"negative zero", -0.0, std::nullopt},
      {"negative", -440.0, std::nullopt},
      {"minus infinity", -kInf, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hz_as_f32(c.hz), c.out);
  }
  static_assert(hz_as_f32(1.0) == 1.0f);
}

// Covers sums and products that reach the limit exactly as well as ones that pass it, from 8 to
// 128 bits.
TEST(SaturatingArithmetic, StopsAtTheLargestValueOfEachWidth) {
  constexpr std::uint32_t max32 = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(saturating_add(max32 - 1, std::uint32_t{1}), max32);
  EXPECT_EQ(saturating_add(max32, std::uint32_t{1}), max32);
  EXPECT_EQ(saturating_mul(std::uint32_t{65535}, std::uint32_t{65537}), max32);  // exactly
  EXPECT_EQ(saturating_mul(std::uint32_t{65536}, std::uint32_t{65536}), max32);

  constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t two32 = std::uint64_t{1} << 32;
  EXPECT_EQ(saturating_add(max64 - 5, std::uint64_t{5}), max64);
  // The true sum is 4 past the maximum; wrapping would give 4.
  EXPECT_EQ(saturating_add(max64 - 5, std::uint64_t{10}), max64);
  EXPECT_EQ(saturating_add(std::uint64_t{3}, std::uint64_t{4}), 7u);
  EXPECT_EQ(saturating_mul(two32, two32 - 1), two32 * (two32 - 1));
  EXPECT_EQ(saturating_mul(two32, two32), max64);
  EXPECT_EQ(saturating_mul(max64, std::uint64_t{0}), 0u);
  EXPECT_EQ(saturating_add(std::numeric_limits<std::size_t>::max(), std::size_t{1}),
            std::numeric_limits<std::size_t>::max());

  constexpr u128 max128 = ~u128{0};
  const u128 wide = static_cast<u128>(max64);
  EXPECT_EQ(saturating_add(max128, u128{1}), max128);
  EXPECT_EQ(saturating_mul(wide, wide), wide * wide);
  // Each factor is 2^64, so the product is one more than a u128 can hold.
  EXPECT_EQ(saturating_mul(wide + 1, wide + 1), max128);  // 2^128

  // With narrow types the sum 300 is computed as int without overflow, so the limit has to come
  // from the operand type.
  static_assert(saturating_add(std::uint8_t{200}, std::uint8_t{100}) == 255);
  static_assert(saturating_mul(std::uint16_t{256}, std::uint16_t{256}) == 65535);
}

// Only operands of the same sign can overflow, and the result then takes the limit on that side.
// Opposite extremes cancel exactly to -1.
TEST(SaturatingArithmetic, SignedSumTakesTheSideItOverflowsOn) {
  constexpr i128 imax = static_cast<i128>(~u128{0} >> 1);
  // Built from the maximum because 2^127, the magnitude of the minimum, is not a valid i128 and
  // could not be negated.
  constexpr i128 imin = -imax - 1;
  const struct {
    i128 a, b, sum;
  } cases[] = {
      {imax, 1, imax},  {imax, imax, imax}, {imin, -1, imin}, {imin, imin, imin},
      {imax, imin, -1}, {imin, imax, -1},   {imax - 1, 1, imax}, {-5, 3, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << to_decimal(c.a) << " + " << to_decimal(c.b));
    // Standard streams cannot print 128-bit integers, so the values are compared inside
    // EXPECT_TRUE and shown through to_decimal.
    EXPECT_TRUE(saturating_add(c.a, c.b) == c.sum) << to_decimal(saturating_add(c.a, c.b));
  }
}

// Too large a value becomes the maximum of the target type, not its low bits: 2^32 narrowed to 32
// bits gives 4294967295 rather than 0.
TEST(SaturatingArithmetic, NarrowingFrom128BitsKeepsWhatFits) {
  const u128 max64 = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_narrow<std::uint64_t>(max64), max64);
  EXPECT_EQ(saturating_narrow<std::uint64_t>(max64 + 1), max64);
  EXPECT_EQ(saturating_narrow<std::uint64_t>(~u128{0}), max64);
  EXPECT_EQ(saturating_narrow<std::uint32_t>(u128{1} << 32), 4294967295u);
  EXPECT_EQ(saturating_narrow<std::uint32_t>(u128{7}), 7u);
}

// std::clamp is undefined when the lower limit exceeds the upper one; these cases fix a definite
// result for that and for NaN limits.
TEST(OrderedClamp, DefinedForCrossedBoundsAndNaN) {
  struct Case {
    double value, lo, hi, out;
  };
  const Case cases[] = {
      {5.0, 0.0, 10.0, 5.0},
      {-1.0, 0.0, 10.0, 0.0},
      {11.0, 0.0, 10.0, 10.0},
      {kInf, 0.0, 10.0, 10.0},
      {-kInf, 0.0, 10.0, 0.0},
      // Crossed bounds give the lower limit, whatever the value.
      {5.0, 10.0, 0.0, 10.0},
      {-3.0, 10.0, 0.0, 10.0},
      {20.0, 10.0, 0.0, 10.0},
      // A NaN bound limits nothing.
      {-5.0, kNaN, 10.0, -5.0},
      {15.0, kNaN, 10.0, 10.0},
      {15.0, 0.0, kNaN, 15.0},
      {-5.0, 0.0, kNaN, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in " << c.lo << ".." << c.hi);
    EXPECT_EQ(ordered_clamp(c.value, c.lo, c.hi), c.out);
  }
  // A NaN value is handed back for the caller's own rule, with crossed bounds too.
  EXPECT_TRUE(std::isnan(ordered_clamp(kNaN, 0.0, 1.0)));
  EXPECT_TRUE(std::isnan(ordered_clamp(std::nanf(""), 12.0f, 44.0f)));
  EXPECT_EQ(ordered_clamp(kNaN, 1.0, 0.0), 1.0);
  // Integers, and use in constant expressions.
  static_assert(ordered_clamp(7, 10, 3) == 10);
  // The explicit type argument makes the int literals 64 bits wide, so another width is covered.
  static_assert(ordered_clamp<std::int64_t>(-4, 0, 9) == 0);
  EXPECT_EQ(ordered_clamp(200u, 0u, 127u), 127u);
}

// The largest u128 needs all 39 digits, and zero must still print one. The i128 minimum has a
// magnitude one greater than the maximum, so its text ends in 8 rather than 7.
TEST(ToDecimal, ExtremesOfBothSigns) {
  constexpr u128 max128 = ~u128{0};
  constexpr i128 imax = static_cast<i128>(max128 >> 1);
  constexpr i128 imin = -imax - 1;
  EXPECT_EQ(to_decimal(u128{0}), "0");
  EXPECT_EQ(to_decimal(max128), "340282366920938463463374607431768211455");
  EXPECT_EQ(to_decimal(static_cast<u128>(std::numeric_limits<std::uint64_t>::max()) + 1),
            "18446744073709551616");
  EXPECT_EQ(to_decimal(i128{0}), "0");
  EXPECT_EQ(to_decimal(i128{-1}), "-1");
  EXPECT_EQ(to_decimal(imax), "170141183460469231731687303715884105727");
  EXPECT_EQ(to_decimal(imin), "-170141183460469231731687303715884105728");
}

}  // namespace
}  // namespace pcm_core::numeric_test
