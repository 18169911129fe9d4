// read_position / advance_position against plain repeated addition, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "resample-core/resample/window.hpp"

namespace resample_core {
namespace {

double plain_advance(double x, double t, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) x += t;
  return x;
}

TEST(ReadPositionTest, EqualsPlainAccumulationUpToTwentyMillionFrames) {
  const struct {
    std::uint32_t from, to;
  } pairs[] = {{44100, 48000}, {48000, 44100}, {48000, 16000},
               {22050, 96000}, {192000, 8000}, {11025, 44100}};
  constexpr std::uint64_t kLast = 20'000'000;
  for (const auto& r : pairs) {
    const double t = static_cast<double>(r.from) / r.to;
    std::mt19937_64 rng(r.from * 7 + r.to);
    double p = -128.0;
    std::uint64_t mismatches = 0;
    // Every k near the start (the run through zero and the small binades), then random
    // gaps of up to 8192 frames, and the last one.
    std::uint64_t next_check = 0;
    for (std::uint64_t k = 0; k <= kLast; ++k) {
      p += t;  // p == p(k)
      if (k == next_check || k == kLast) {
        if (read_position(t, k) != p) ++mismatches;
        next_check = k < 3000 ? k + 1 : k + 1 + rng() % 8192;
      }
    }
    EXPECT_EQ(mismatches, 0u) << r.from << "->" << r.to;
  }
}

TEST(ReadPositionTest, AdvanceMatchesPlainAdditionFromAnyStart) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 300; ++i) {
    // Starts of every magnitude and sign, steps with few mantissa bits (ties happen when
    // the step falls half-way between grid points) and ordinary ones.
    const double x = std::ldexp(unit(rng) * 2.0 - 1.0, static_cast<int>(rng() % 60) - 10);
    double t = std::ldexp(1.0 + std::floor(unit(rng) * 8.0) / 8.0, static_cast<int>(rng() % 16) - 8);
    if (i % 2 == 0) t = unit(rng) * 3.0 + 1e-3;
    const std::uint64_t n = rng() % 20000;
    EXPECT_EQ(advance_position(x, t, n), plain_advance(x, t, n))
        << "x " << x << " t " << t << " n " << n;
  }
}

TEST(ReadPositionTest, CrossesBinadeEdgesAsPlainAdditionDoes) {
  // Runs that end right at a power of two, from above (negative positions climbing
  // toward 0 pass into the finer binade below) and from below; the grid of the last steps
  // is as coarse as the step itself at the higher exponents.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> step(0.05, 5.0);
  for (int e = -3; e <= 56; ++e) {
    for (int i = 0; i < 40; ++i) {
      const double t = step(rng);
      const std::uint64_t m = 1 + rng() % 6;
      const double edge = std::ldexp(1.0, e);
      for (double x : {edge - static_cast<double>(m) * t, -edge - static_cast<double>(m) * t}) {
        const std::uint64_t n = 2 * m + rng() % 4;
        EXPECT_EQ(advance_position(x, t, n), plain_advance(x, t, n))
            << "x " << x << " t " << t << " n " << n;
      }
    }
  }
}

TEST(ReadPositionTest, TiesRoundToEvenAsPlainAdditionDoes) {
  const double two52 = 0x1p52;  // grid step 1 in [2^52, 2^53)
  const struct {
    double x, t;
  } cases[] = {
      {two52, 1.5},        {two52 + 1, 1.5},       // half steps from even and odd starts
      {two52, 2.5},        {two52 + 1, 2.5},
      {two52 + 1, 0.5},    {two52, 0.5},           // stuck after at most one step
      {-two52 * 2 + 1, 1.5}, {-two52 * 2 + 2, 0.5},  // negative, climbing toward 0
      {two52 * 2 - 9, 1.5},                          // crossing into the next binade
  };
  for (const auto& c : cases) {
    for (std::uint64_t n : {1u, 2u, 3u, 1000u}) {
      EXPECT_EQ(advance_position(c.x, c.t, n), plain_advance(c.x, c.t, n))
          << "x " << c.x << " t " << c.t << " n " << n;
    }
  }
}

TEST(ReadPositionTest, HugeFrameIndexStaysNearTheExactProduct) {
  // 2^40 additions would take an hour one by one; the closed form takes a few binades.
  // Rounding each addition to a grid of up to 2^-14 drifts by at most that per step.
  const double t = 44100.0 / 48000.0;
  const double p = read_position(t, std::uint64_t{1} << 40);
  EXPECT_NEAR(p, t * 0x1p40, 0x1p40 * 0x1p-14);
}

}  // namespace
}  // namespace resample_core
