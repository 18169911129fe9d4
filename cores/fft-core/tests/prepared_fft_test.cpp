/*
 * Exercises an in-place FFT over separate real and imaginary arrays, whose work can be spread over
 * several calls. prepare_fft yields a plan with a bit-reversal swap list and twiddle tables, and
 * fft_transform_step applies it to the arrays, spending at most a given budget per call.
 * FftProgress remembers where the last call stopped, so each new transform needs a fresh one and
 * the same arrays until the step returns true. Results are held against a slow double-precision
 * DFT, exact impulse spectra and an unsplit run.
 */
#include "fft-core/prepared_fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace fft_core {
namespace {

struct Signal {
  std::vector<float> re;
  std::vector<float> im;
};

// Fixed-seed generator: the same n gives the same samples every time, which lets a test rebuild
// the original input for comparison. The shift keeps 24 bits, which a float holds exactly, and
// dividing by 2^23 and subtracting 1 maps them to [-1, 1). Unsigned overflow wraps by definition,
// so the sequence is the same on every platform.
Signal test_signal(std::uint64_t n) {
  Signal s{std::vector<float>(n), std::vector<float>(n)};
  std::uint32_t state = 12345U;
  for (std::uint64_t i = 0; i < n; ++i) {
    state = state * 1664525U + 1013904223U;
    s.re[i] = static_cast<float>(state >> 8) / 8388608.0F - 1.0F;
    state = state * 1664525U + 1013904223U;
    s.im[i] = static_cast<float>(state >> 8) / 8388608.0F - 1.0F;
  }
  return s;
}

std::vector<std::complex<double>> plain_dft(const Signal& s) {
  const std::size_t n = s.re.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
      // Reducing k * t modulo n keeps the angle within one turn without changing the result, which
      // preserves precision: for n = 4096 and k = t = 4095 the product 16769025 reduces to 1.
      const double angle = -2.0 * std::numbers::pi * static_cast<double>((k * t) % n) / static_cast<double>(n);
      sum += std::complex<double>(s.re[t], s.im[t]) * std::polar(1.0, angle);
    }
    out[k] = sum;
  }
  return out;
}

TEST(PreparedFft, MatchesPlainDftForEverySizeUpTo4096) {
  for (std::uint64_t n = 2; n <= 4096; n *= 2) {
    SCOPED_TRACE(n);
    auto plan = prepare_fft(n);
    ASSERT_TRUE(plan.has_value());
    Signal s = test_signal(n);
    const auto expected = plain_dft(s);
    FftProgress progress;
    // The largest possible budget, so one call must finish and return true.
    ASSERT_TRUE(fft_transform_step(*plan, s.re, s.im, progress, ~std::uint64_t{0}));
    double error = 0.0, scale = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      error = std::max(error, std::abs(std::complex<double>(s.re[k], s.im[k]) - expected[k]));
      scale = std::max(scale, std::abs(expected[k]));
    }
    // Measured against the largest bin, because bin magnitudes grow with n and an absolute bound
    // would not suit all sizes.
    EXPECT_LE(error / scale, 1e-4);
  }
}

TEST(PreparedFft, SwapListAndTwiddleLayout) {
  struct Case {
    std::uint64_t n;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> first_pairs;
    std::uint64_t pairs;
  };
  // A pair is an index and its bit reversal, listed once with the smaller first. For n = 8, 1
  // (001) swaps with 4 (100) and 3 (011) with 6 (110), while 0, 2, 5 and 7 read the same both
  // ways. For 2048, 64 of the 11-bit indices are palindromes, leaving (2048 - 64) / 2 = 992 pairs.
  const Case cases[] = {{2, {}, 0}, {4, {{1, 2}}, 1}, {8, {{1, 4}, {3, 6}}, 2}, {2048, {{1, 1024}}, 992}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const auto plan = prepare_fft(c.n);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->swaps.size(), c.pairs);
    EXPECT_EQ(fft_swap_pair_count(c.n), c.pairs);
    for (std::size_t i = 0; i < c.first_pairs.size(); ++i) {
      EXPECT_EQ(plan->swaps[i].i, c.first_pairs[i].first);
      EXPECT_EQ(plan->swaps[i].j, c.first_pairs[i].second);
    }
    // One block of h twiddles per stage, with h halving down to 1: for n = 8 that is 4 + 2 + 1 = 7
    // entries.
    ASSERT_EQ(plan->cosine.size(), c.n - 1);
    EXPECT_EQ(plan->cosine.back(), 1.0F);  // the h = 1 block: cos 0
    EXPECT_EQ(plan->sine.back(), 0.0F);
  }
}

TEST(PreparedFft, RefusesSizesThatAreNotPowersOfTwo) {
  for (const std::uint64_t n : {0ULL, 1ULL, 3ULL, 6ULL, 1000ULL}) {
    const auto plan = prepare_fft(n);
    ASSERT_FALSE(plan.has_value()) << n;
    EXPECT_EQ(display(plan.error()), "FFT size must be a power of two >= 2");
  }
  // 2^33 is a power of two, so it passes the first check and must be caught by the separate size
  // limit.
  const auto huge = prepare_fft(std::uint64_t{1} << 33);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(display(huge.error()), "FFT size must fit the bit-reversal table");
}

TEST(PreparedFft, ImpulsesGiveTheirExactSpectra) {
  constexpr std::uint64_t n = 16;
  const auto plan = prepare_fft(n);
  ASSERT_TRUE(plan.has_value());
  std::vector<float> re(n, 0.0F), im(n, 0.0F);
  re[0] = 1.0F;
  FftProgress p0;
  ASSERT_TRUE(fft_transform_step(*plan, re, im, p0, 1000));
  for (std::size_t k = 0; k < n; ++k) {
    // Exact equality is fair here: the butterflies only combine the single 1 with zeros, so
    // nothing rounds.
    EXPECT_EQ(re[k], 1.0F);
    EXPECT_EQ(im[k], 0.0F);
  }
  std::fill(re.begin(), re.end(), 0.0F);
  std::fill(im.begin(), im.end(), 0.0F);
  re[1] = 1.0F;
  FftProgress p1;
  ASSERT_TRUE(fft_transform_step(*plan, re, im, p1, 1000));
  for (std::size_t k = 0; k < n; ++k) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / n;
    EXPECT_NEAR(re[k], std::cos(angle), 1e-6);
    // The minus sign pins the forward direction: at k = 4 the angle is a quarter turn and the bin
    // is -i.
    EXPECT_NEAR(im[k], -std::sin(angle), 1e-6);
  }
}

TEST(PreparedFft, BudgetedStepsAreBitIdenticalToOneCall) {
  constexpr std::uint64_t n = 2048;
  const auto plan = prepare_fft(n);
  ASSERT_TRUE(plan.has_value());
  Signal whole = test_signal(n);
  Signal split = whole;
  FftProgress one;
  ASSERT_TRUE(fft_transform_step(*plan, whole.re, whole.im, one, ~std::uint64_t{0}));

  FftProgress progress;
  EXPECT_FALSE(fft_transform_step(*plan, split.re, split.im, progress, 0));  // budget 0: nothing
  EXPECT_EQ(split.re, test_signal(n).re);
  std::uint64_t calls = 0;
  while (!fft_transform_step(*plan, split.re, split.im, progress, 128)) ++calls;
  // 992 + 11264 = 12256 units, which at 128 a call takes 96 calls; the loop counts only the
  // unfinished ones, hence the + 1. The count holds only if each call spends its full budget, even
  // the eighth, which crosses from swaps into butterflies.
  EXPECT_EQ(calls + 1, (992 + 1024 * 11 + 127) / 128);  // P + (N/2) log2 N units in all
  // Compared bit for bit: where the work is cut must not change the arithmetic.
  EXPECT_EQ(split.re, whole.re);
  EXPECT_EQ(split.im, whole.im);

  // A finished transform stays finished and untouched.
  EXPECT_TRUE(fft_transform_step(*plan, split.re, split.im, progress, 128));
  EXPECT_EQ(split.re, whole.re);
}

TEST(PreparedFft, RefusesWorkArraysOfTheWrongLength) {
  const auto plan = prepare_fft(8);
  ASSERT_TRUE(plan.has_value());
  std::vector<float> re(4, 1.0F), im(8, 0.0F);
  FftProgress progress;
  // Only re is too short. A refusal returns false, the same value as unfinished work, so the array
  // is also checked for being untouched.
  EXPECT_FALSE(fft_transform_step(*plan, re, im, progress, 1000));
  EXPECT_EQ(re, std::vector<float>(4, 1.0F));
}

}  // namespace
}  // namespace fft_core
