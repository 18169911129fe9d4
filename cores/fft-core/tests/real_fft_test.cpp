/*
 * Covers planning and running of real-input transforms in both directions. Planning functions
 * return shared handles from a cache, or an error that carries the requested size; a handle makes
 * its own scratch, and run takes input, output and that scratch. Forward results are compared with
 * a slow DFT, and inverse results with N times the original signal, since neither direction
 * normalises. The remaining tests pin what run must do with buffers that are misaligned,
 * overlapping or of the wrong size.
 */
#include "fft-core/real_fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "test_signals.hpp"

namespace fft_core {
namespace {

// Plain O(N^2) DFT in double precision: the reference for the planned transforms.
std::vector<std::complex<double>> naive_dft(std::span<const float> x) {
  const std::size_t n = x.size();
  // Real input makes the upper bins conjugates of the lower ones, so n / 2 + 1 are enough: 3 for n
  // = 5. The elements start at zero, which the accumulation below relies on.
  std::vector<std::complex<double>> out(n / 2 + 1);
  for (std::size_t k = 0; k < out.size(); ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      // % and * bind equally from left to right, so this is (k * i) % n, which keeps the angle
      // within one turn.
      const double angle =
          -2.0 * std::numbers::pi * static_cast<double>(k * i % n) / static_cast<double>(n);
      out[k] += static_cast<double>(x[i]) * std::polar(1.0, angle);
    }
  }
  return out;
}

// Goes through the any-size entry because the run test also uses sizes 1 and 5, which
// plan_forward_fft refuses.
std::shared_ptr<const ForwardFft> forward_of(std::size_t n) {
  auto plan = plan_forward_fft_any_size(n);
  EXPECT_TRUE(plan.has_value());
  return *plan;
}

TEST(RealFftPlanning, AcceptsEvenSizesFrom4To65536InBothDirections) {
  struct Case {
    std::size_t size;
    bool ok;
  };
  // 6 shows that a size need not be a power of two; 2 and 65538 are even but lie just outside the
  // range.
  for (const Case c :
       {Case{4, true}, Case{6, true}, Case{512, true}, Case{65536, true}, Case{0, false},
        Case{2, false}, Case{3, false}, Case{5, false}, Case{65538, false}}) {
    SCOPED_TRACE(c.size);
    auto forward = plan_forward_fft(c.size);
    auto inverse = plan_inverse_fft(c.size);
    EXPECT_EQ(forward.has_value(), c.ok);
    EXPECT_EQ(inverse.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ((*forward)->size(), c.size);
      EXPECT_EQ((*inverse)->bins(), c.size / 2 + 1);
    } else {
      EXPECT_EQ(forward.error(), (FftError{FftErrorKind::UnsupportedSize, c.size}));
      EXPECT_EQ(inverse.error(), (FftError{FftErrorKind::UnsupportedSize, c.size}));
    }
  }
}

TEST(RealFftPlanning, AnySizeForwardTakesOddAndTinySizes) {
  // Integer division sets the bin count: 1 gives 1 bin, 2 and 3 give 2, 5 gives 3 and 7 gives 4.
  for (std::size_t n : {1u, 2u, 3u, 5u, 7u}) {
    auto plan = plan_forward_fft_any_size(n);
    ASSERT_TRUE(plan.has_value()) << n;
    EXPECT_EQ((*plan)->bins(), n / 2 + 1);
  }
  EXPECT_FALSE(plan_forward_fft_any_size(0).has_value());
  // The any-size entry lifts the evenness rule but still has an upper limit, and one past it must
  // fail.
  EXPECT_FALSE(plan_forward_fft_any_size(kMaxAnyForwardFftSize + 1).has_value());
}

TEST(RealFftPlanning, SameSizeGivesTheSameCachedHandle) {
  // Both temporary handles live until the comparison is over, so equal addresses mean one shared
  // plan and not memory that was freed and reused.
  EXPECT_EQ(plan_forward_fft(256)->get(), plan_forward_fft(256)->get());
  EXPECT_EQ(plan_inverse_fft(256)->get(), plan_inverse_fft(256)->get());
  // The any-size entry shares the forward cache.
  EXPECT_EQ(plan_forward_fft_any_size(256)->get(), plan_forward_fft(256)->get());
}

TEST(RealFftErrors, DisplayTexts) {
  EXPECT_EQ((FftError{FftErrorKind::UnsupportedSize, 5}).display(),
            "transform size 5 is not supported");
  EXPECT_EQ((FftError{FftErrorKind::PlanFailed, 64}).display(),
            "could not plan a transform of size 64");
  EXPECT_EQ((FftError{FftErrorKind::BufferMismatch, 8}).display(),
            "buffer sizes do not fit a transform of size 8");
}

TEST(RealFftRun, ForwardIsThePlainUnnormalisedSum) {
  for (std::size_t n : {1u, 5u, 8u, 12u, 64u}) {
    SCOPED_TRACE(n);
    auto fft = forward_of(n);
    const std::vector<float> x = fft_core_test::noise(n, 7);
    std::vector<Complex> out(fft->bins());
    FftScratch scratch = fft->make_scratch();
    ASSERT_TRUE(fft->run(x, out, scratch).has_value());
    const auto want = naive_dft(x);
    for (std::size_t k = 0; k < out.size(); ++k) {
      // An absolute tolerance is enough because the sizes are small, 64 samples at most.
      EXPECT_NEAR(out[k].real(), want[k].real(), 1e-5) << k;
      EXPECT_NEAR(out[k].imag(), want[k].imag(), 1e-5) << k;
    }
  }
}

TEST(RealFftRun, InverseGivesNTimesTheSignalAndKeepsItsInput) {
  const std::size_t n = 12;
  auto forward = *plan_forward_fft(n);
  auto inverse = *plan_inverse_fft(n);
  const std::vector<float> x = fft_core_test::noise(n, 3);
  std::vector<Complex> bins(forward->bins());
  FftScratch fs = forward->make_scratch();
  // Each direction gets scratch from its own plan; the two are not interchanged.
  FftScratch is = inverse->make_scratch();
  ASSERT_TRUE(forward->run(x, bins, fs).has_value());
  const std::vector<Complex> before = bins;

  std::vector<float> back(n);
  ASSERT_TRUE(inverse->run(bins, back, is).has_value());
  // Forward then inverse multiplies by n, here 12, so a caller that wants the signal back must
  // divide by n itself.
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], 12.0f * x[i], 1e-5f) << i;
  EXPECT_EQ(bins, before);  // c2r destroys its input: the wrapper must have used a copy
}

// Offsetting by one float breaks the plan's alignment; the wrapper must stage such buffers
// and give exactly the bits of the aligned call.
TEST(RealFftRun, MisalignedAndOverlappingBuffersGiveTheAlignedBits) {
  const std::size_t n = 64;
  const std::size_t f = n / 2 + 1;
  auto forward = *plan_forward_fft(n);
  auto inverse = *plan_inverse_fft(n);
  FftScratch fs = forward->make_scratch();
  FftScratch is = inverse->make_scratch();
  const std::vector<float> x = fft_core_test::noise(n, 11);

  // The aligned run comes first and provides the reference bits for the variants below.
  AlignedVector<float> in(x.begin(), x.end());
  AlignedVector<Complex> want(f);
  ASSERT_TRUE(forward->run(in, want, fs).has_value());
  AlignedVector<float> want_back(n);
  ASSERT_TRUE(inverse->run(want, want_back, is).has_value());

  // One spare element, so that a full-length signal still fits after starting at index 1.
  AlignedVector<float> in_raw(n + 1);
  std::copy(x.begin(), x.end(), in_raw.begin() + 1);
  // 33 complex bins take 66 floats, and one more allows the shift: 67 in all.
  AlignedVector<float> out_raw(2 * f + 1);
  std::span<const float> in_odd(in_raw.data() + 1, n);
  std::span<Complex> out_odd(reinterpret_cast<Complex*>(out_raw.data() + 1), f);
  ASSERT_TRUE(forward->run(in_odd, out_odd, fs).has_value());
  EXPECT_TRUE(std::equal(out_odd.begin(), out_odd.end(), want.begin()));

  AlignedVector<float> back_raw(n + 1);
  std::span<float> back_odd(back_raw.data() + 1, n);
  // Input and output are both shifted here, so the inverse has to cope with the two at once.
  ASSERT_TRUE(inverse->run(out_odd, back_odd, is).has_value());
  EXPECT_TRUE(fft_core_test::same_bits(back_odd, want_back));

  // Forward output over its own input (not how the plan was made): staged too.
  AlignedVector<Complex> shared(f);
  // The 33 complex values span 66 floats, enough for the 64 real samples laid over them. Input and
  // output then start at the same address, so writing bins directly could overwrite samples not
  // yet read.
  std::span<float> in_shared(reinterpret_cast<float*>(shared.data()), n);
  std::copy(x.begin(), x.end(), in_shared.begin());
  ASSERT_TRUE(forward->run(in_shared, shared, fs).has_value());
  EXPECT_TRUE(std::equal(shared.begin(), shared.end(), want.begin()));
}

TEST(RealFftRun, WrongBufferSizesAreRefused) {
  auto forward = *plan_forward_fft(16);
  auto inverse = *plan_inverse_fft(16);
  FftScratch fs = forward->make_scratch();
  FftScratch wrong_scratch = (*plan_forward_fft(32))->make_scratch();
  std::vector<float> real(16);
  std::vector<float> short_real(15);
  std::vector<Complex> bins(9);
  std::vector<Complex> short_bins(8);
  // The error names the plan's size, 16, whichever buffer was wrong.
  const FftError mismatch{FftErrorKind::BufferMismatch, 16};

  EXPECT_EQ(forward->run(short_real, bins, fs).error(), mismatch);
  EXPECT_EQ(forward->run(real, short_bins, fs).error(), mismatch);
  // Both data buffers fit; the scratch made for size 32 is the only mismatch.
  EXPECT_EQ(forward->run(real, bins, wrong_scratch).error(), mismatch);
  FftScratch is = inverse->make_scratch();
  EXPECT_EQ(inverse->run(short_bins, real, is).error(), mismatch);
  EXPECT_EQ(inverse->run(bins, short_real, is).error(), mismatch);
  // The same scratch still works after the refused calls, and with matching buffers the run
  // succeeds, so the errors above come from the sizes alone.
  EXPECT_TRUE(inverse->run(bins, real, is).has_value());
}

}  // namespace
}  // namespace fft_core
