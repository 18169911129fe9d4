#include "../src/fast_db.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace mix_core {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// About 2 ulp of a float: what the strip's gain computer may lose against exact values.
constexpr double kMaxRelative = 2e-7;

struct SweepCase {
  const char* name;
  float from;
  float to;
};

struct SweepResult {
  double worst = 0.0;
  float worst_at = 0.0F;
  bool monotonic = true;
  std::uint64_t points = 0;
};

// Floats in value order as integers: -x sits as far below 0 as x sits above it.
std::int64_t key_of(float x) {
  const auto bits = std::bit_cast<std::int32_t>(x);
  return bits < 0 ? -static_cast<std::int64_t>(bits & 0x7FFFFFFF) : bits;
}

float float_of(std::int64_t key) {
  if (key >= 0) return std::bit_cast<float>(static_cast<std::int32_t>(key));
  return -std::bit_cast<float>(static_cast<std::int32_t>(-key));
}

// Walks [from, to] upwards through about 300000 evenly spaced floats (every float when
// the range holds fewer), both ends included, comparing `fast` against `exact` in 64-bit.
template <class Fast, class Exact>
SweepResult sweep(float from, float to, Fast fast, Exact exact) {
  const std::int64_t lo = key_of(from);
  const std::int64_t hi = key_of(to);
  const std::int64_t stride = std::max<std::int64_t>(1, (hi - lo) / 300000);
  SweepResult r;
  float previous = -kInf;
  for (std::int64_t k = lo;; k += stride) {
    if (k > hi) k = hi;
    const float x = float_of(k);
    const float got = fast(x);
    const double want = exact(static_cast<double>(x));
    const double relative = want == 0.0 ? std::fabs(static_cast<double>(got))
                                        : std::fabs((static_cast<double>(got) - want) / want);
    if (!(relative <= r.worst)) {
      r.worst = relative;
      r.worst_at = x;
    }
    if (got < previous) r.monotonic = false;
    previous = got;
    ++r.points;
    if (k == hi) break;
  }
  return r;
}

TEST(FastDecibels, Log10IsAccurateAndMonotonicOverTheStripsLevels) {
  const SweepCase cases[] = {
      {"the strip's floor up to -60 dB", 1e-6F, 1e-3F},
      {"-60 dB up to the threshold range", 1e-3F, 0.1F},
      {"threshold to full scale", 0.1F, 1.0F},
      {"either side of 1 (0 dB)", 0.5F, 2.0F},
      {"hot levels", 1.0F, 1e4F},
      {"up to the float limit", 1e4F, std::numeric_limits<float>::max()},
      {"under the floor, subnormals included", 1e-45F, 1e-6F},
  };
  for (const auto& c : cases) {
    const SweepResult r = sweep(
        c.from, c.to, [](float x) { return fast_db::log10(x); },
        [](double x) { return std::log10(x); });
    EXPECT_LE(r.worst, kMaxRelative) << c.name << " at " << r.worst_at;
    EXPECT_TRUE(r.monotonic) << c.name;
    EXPECT_GT(r.points, 1000U) << c.name;
  }
}

TEST(FastDecibels, Exp10IsAccurateAndMonotonicOverTheStripsGains) {
  const SweepCase cases[] = {
      // r / 20 for a reduction r of -120..0 dB, then the makeup range on top.
      {"deep reductions", -6.0F, -1.0F},
      {"usual reductions", -1.0F, -1e-3F},
      {"tiny reductions", -1e-3F, -1e-30F},
      {"tiny boosts", 1e-30F, 1e-3F},
      {"makeup range", 1e-3F, 0.6F},
      {"every normal float result", -37.5F, 38.5F},
  };
  for (const auto& c : cases) {
    const SweepResult r = sweep(
        c.from, c.to, [](float x) { return fast_db::exp10(x); },
        [](double x) { return std::pow(10.0, x); });
    EXPECT_LE(r.worst, kMaxRelative) << c.name << " at " << r.worst_at;
    EXPECT_TRUE(r.monotonic) << c.name;
    EXPECT_GT(r.points, 1000U) << c.name;
  }
}

TEST(FastDecibels, SpecialValues) {
  struct Case {
    const char* name;
    float (*f)(float);
    float x;
    float want;  // NaN: expect NaN
  };
  const Case cases[] = {
      {"log10 of 1 is exactly 0 dB", fast_db::log10, 1.0F, 0.0F},
      {"log10 of 10 is exactly 1", fast_db::log10, 10.0F, 1.0F},
      {"log10 at the strip's floor", fast_db::log10, 1e-6F, static_cast<float>(std::log10(1e-6F))},
      {"log10 of 0", fast_db::log10, 0.0F, -kInf},
      {"log10 of -0", fast_db::log10, -0.0F, -kInf},
      {"log10 of infinity", fast_db::log10, kInf, kInf},
      {"log10 of a negative level", fast_db::log10, -1.0F, kNaN},
      {"log10 of NaN", fast_db::log10, kNaN, kNaN},
      {"exp10 of 0 is exactly unity gain", fast_db::exp10, 0.0F, 1.0F},
      {"exp10 of -0", fast_db::exp10, -0.0F, 1.0F},
      {"exp10 of 1", fast_db::exp10, 1.0F, 10.0F},
      {"exp10 of -6 (-120 dB)", fast_db::exp10, -6.0F, 1e-6F},
      {"exp10 past the float range", fast_db::exp10, 39.0F, kInf},
      {"exp10 of infinity", fast_db::exp10, kInf, kInf},
      {"exp10 under the smallest subnormal", fast_db::exp10, -46.0F, 0.0F},
      {"exp10 of -infinity", fast_db::exp10, -kInf, 0.0F},
      {"exp10 of NaN", fast_db::exp10, kNaN, kNaN},
  };
  for (const auto& c : cases) {
    const float got = c.f(c.x);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
  // The 1e-6 floor reads as -120 dB within a float's rounding, as the strip's level floor.
  EXPECT_NEAR(20.0F * fast_db::log10(1e-6F), -120.0F, 1e-4F);
  // A subnormal gain comes out as the nearest subnormal step, not flushed.
  EXPECT_NEAR(static_cast<double>(fast_db::exp10(-40.0F)), 1e-40, 1.5e-45);
}

}  // namespace
}  // namespace mix_core
