/*
 * Tests a one-frame magnitude spectrum and the flux between two spectra. A plan fixes the frame
 * size and its window; magnitude_spectrum takes at most a given number of samples, pads them with
 * zeros to the frame, windows them and returns size / 2 + 1 unscaled magnitudes. spectral_flux
 * needs no plan and works on two plain lists. Small frames are checked against sums worked out by
 * hand, and refusals by both kind and text.
 */
#include "fft-core/spectrum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test_signals.hpp"

namespace fft_core {
namespace {

TEST(SpectrumError, DisplayTexts) {
  EXPECT_EQ(SpectrumError::frame_size_zero().display(), "STFT frame size must be nonzero");
  EXPECT_EQ(SpectrumError::input_limit(1025, 1024).display(),
            "STFT input limit 1025 exceeds planned frame size 1024");
  // An FFT failure keeps its own text behind a prefix, so the inner wording is part of what is
  // checked.
  EXPECT_EQ(SpectrumError::fft(FftError{FftErrorKind::UnsupportedSize, 0}).display(),
            "FFT failed: transform size 0 is not supported");
}

TEST(SpectrumPlanNew, ZeroSizeIsRefused) {
  auto plan = spectrum_plan_new(0);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().kind, SpectrumErrorKind::FrameSizeZero);
  EXPECT_EQ(plan.error().display(), "STFT frame size must be nonzero");
}

TEST(SpectrumPlanNew, SymmetricHannWindows) {
  // The symmetric formula divides by size - 1, so a single-sample window needs its own case, and
  // its value is 1.
  EXPECT_EQ(spectrum_plan_new(1)->window, std::vector<float>{1.0f});

  const auto five = spectrum_plan_new(5);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->frame_size, 5u);
  const std::vector<float> want = {0.0f, 0.5f, 1.0f, 0.5f, 0.0f};
  ASSERT_EQ(five->window.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(five->window[i], want[i], 1e-6f) << i;

  const auto four = spectrum_plan_new(4);
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(four->window[0], 0.0f);
  // 0.5 - 0.5 * cos(2 * pi / 3) = 0.75; dividing by 4 instead of 3, as a periodic window does,
  // would give 0.5.
  EXPECT_NEAR(four->window[1], 0.75f, 1e-6f);
  EXPECT_NEAR(four->window[2], 0.75f, 1e-6f);
  EXPECT_NEAR(four->window[3], 0.0f, 1e-6f);
}

TEST(MagnitudeSpectrum, LimitAboveFrameSizeIsRefused) {
  const auto plan = spectrum_plan_new(1024);
  ASSERT_TRUE(plan.has_value());
  // More samples than the frame, so the outcome depends on the limit: 1025 is refused, while 1024
  // works although the input is longer.
  const std::vector<float> x(2000, 0.25f);
  auto mags = magnitude_spectrum(*plan, x, 1025);
  ASSERT_FALSE(mags.has_value());
  EXPECT_EQ(mags.error(), SpectrumError::input_limit(1025, 1024));
  EXPECT_EQ(mags.error().display(), "STFT input limit 1025 exceeds planned frame size 1024");
  EXPECT_EQ(magnitude_spectrum(*plan, x, 1024)->size(), 513u);
}

TEST(MagnitudeSpectrum, ConstantFrameOfFour) {
  const auto plan = spectrum_plan_new(4);
  const std::vector<float> ones(4, 1.0f);
  auto mags = magnitude_spectrum(*plan, ones, 4);
  ASSERT_TRUE(mags.has_value());
  ASSERT_EQ(mags->size(), 3u);
  // The window is {0, 0.75, 0.75, 0}. Bin 0 adds both values to 1.5; in bin 1 they are a quarter
  // turn apart, giving 0.75 * sqrt(2); in bin 2 they cancel.
  EXPECT_NEAR((*mags)[0], 1.5f, 1e-6f);
  EXPECT_NEAR((*mags)[1], 0.75f * std::sqrt(2.0f), 1e-6f);
  EXPECT_NEAR((*mags)[2], 0.0f, 1e-6f);
}

TEST(MagnitudeSpectrum, OddSizeGivesHalfPlusOneBins) {
  const auto plan = spectrum_plan_new(5);
  const std::vector<float> ones(5, 1.0f);
  auto mags = magnitude_spectrum(*plan, ones, 5);
  ASSERT_TRUE(mags.has_value());
  ASSERT_EQ(mags->size(), 3u);
  EXPECT_NEAR((*mags)[0], 2.0f, 1e-6f);  // the window's sum
}

// The limit cuts the samples, and a short input is zero-padded: the window is never
// stretched to fit, so both equal an explicit frame of the same leading values.
TEST(MagnitudeSpectrum, LimitCutsAndShortInputPads) {
  const auto plan = spectrum_plan_new(64);
  const std::vector<float> x = fft_core_test::noise(100, 13);
  // 40 samples followed by 24 explicit zeros, the frame that both calls below must reproduce.
  std::vector<float> first40(64, 0.0f);
  std::copy(x.begin(), x.begin() + 40, first40.begin());
  const auto want = magnitude_spectrum(*plan, first40, 64);
  ASSERT_TRUE(want.has_value());

  EXPECT_TRUE(fft_core_test::same_bits(*magnitude_spectrum(*plan, x, 40), *want));
  EXPECT_TRUE(
      fft_core_test::same_bits(*magnitude_spectrum(*plan, std::span(x).first(40), 64), *want));
  // A limit of zero is not an error: the frame is all padding and still yields its 33 bins.
  EXPECT_EQ(*magnitude_spectrum(*plan, x, 0), std::vector<float>(33, 0.0f));
}

TEST(SpectralFlux, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> a;
    std::vector<float> b;
    float want;
  };
  // The rise is b minus a. In the third row the differences are +1 and -1, so 1 / 2 = 0.5. A NaN
  // bin still counts in the divisor: (2 - 0) / 2 = 1. An empty side gives 0 instead of a division
  // by zero.
  const std::vector<Case> cases = {
      {{}, {}, 0.0f},
      {{1, 2}, {}, 0.0f},
      {{1, 2, 3}, {2, 1}, 0.5f},     // only the rise counts, divided by the shorter length
      {{1, 2, 3}, {1, 2, 3}, 0.0f},  // against itself
      {{3, 2, 1}, {2, 1, 0}, 0.0f},  // only falls
      {{nan, 0}, {1, 2}, 1.0f},      // a NaN difference adds nothing
      {{0, 0, 0, 0}, {1, 2, 3, 4}, 2.5f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spectral_flux(c.a, c.b), c.want) << c.a.size() << " vs " << c.b.size();
  }
}

}  // namespace
}  // namespace fft_core
