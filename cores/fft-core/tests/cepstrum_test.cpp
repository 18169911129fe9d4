/*
 * Checks the round trip between a log spectrum and its lags: cepstral_envelope goes to the lag
 * domain, weights each lag and comes back into the same buffer, while spectrum_to_lag makes only
 * the first half of that trip. Both take a RealFftPair, which holds the two plans of one size, and
 * a workspace built from a pair of that same size. The pair therefore comes first, then the
 * workspace, then the calls. Expected values come from cosines and constants whose lags are known
 * in closed form, and bad geometry must come back as an error with the spectrum unchanged.
 */
#include "fft-core/cepstrum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "test_signals.hpp"

namespace fft_core {
namespace {

RealFftPair make_pair(std::size_t n) {
  auto pair = real_fft_pair(n);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot stand in a
  // function that returns a value.
  EXPECT_TRUE(pair.has_value()) << n;
  return std::move(*pair);
}

TEST(RealFftPairNew, EvenSizesFrom4To65536) {
  // The two ends of the accepted range; the refused list below holds 2 and 65538, the even
  // neighbours just outside it, along with zero and an odd size.
  for (std::size_t n : {4u, 65536u}) {
    auto pair = real_fft_pair(n);
    ASSERT_TRUE(pair.has_value()) << n;
    EXPECT_EQ(pair->size, n);
    EXPECT_EQ(pair->forward->size(), n);
    EXPECT_EQ(pair->inverse->size(), n);
    EXPECT_EQ(cepstrum_workspace(*pair).size(), n);
  }
  for (std::size_t n : {0u, 2u, 5u, 65538u}) {
    auto pair = real_fft_pair(n);
    ASSERT_FALSE(pair.has_value()) << n;
    EXPECT_EQ(pair.error().kind, StftErrorKind::InvalidGeometry);
  }
}

TEST(CepstralEnvelope, EmptyLifterGivesZeros) {
  const RealFftPair pair = make_pair(16);
  CepstrumWorkspace ws = cepstrum_workspace(pair);
  // A real transform of 16 has 16 / 2 + 1 = 9 bins.
  std::vector<float> spectrum = fft_core_test::noise(9, 1);
  // With neither side of the lifter given, no lag keeps any weight, so exact zeros are expected
  // instead of a tolerance.
  ASSERT_TRUE(cepstral_envelope(pair, spectrum, {}, {}, ws).has_value());
  EXPECT_EQ(spectrum, std::vector<float>(9, 0.0f));
}

TEST(CepstralEnvelope, FullLifterReturnsTheInput) {
  const RealFftPair pair = make_pair(64);
  CepstrumWorkspace ws = cepstrum_workspace(pair);
  const std::vector<float> input = fft_core_test::noise(33, 2);
  std::vector<float> spectrum = input;
  // 33 + 31 = 64 weights, one for each lag of the transform. All of them are 1, so only rounding
  // may separate output from input; this also fixes the scale, since a missing 1/N would return 64
  // times the input.
  const std::vector<float> p(33, 1.0f);
  const std::vector<float> m(31, 1.0f);
  ASSERT_TRUE(cepstral_envelope(pair, spectrum, p, m, ws).has_value());
  EXPECT_LE(fft_core_test::max_abs_diff(spectrum, input), 1e-6f);
}

TEST(CepstralEnvelope, ConstantLogSpectrumStaysConstant) {
  const RealFftPair pair = make_pair(32);
  CepstrumWorkspace ws = cepstrum_workspace(pair);
  // A constant spectrum lives entirely at lag 0, so only p[0] = 1 matters. The uneven other
  // weights, with m holding p[1] to p[3] reversed, would show up as ripple if anything leaked into
  // other lags.
  const std::vector<float> p = {1.0f, 0.3f, 0.7f, 0.1f};
  const std::vector<float> m = {0.1f, 0.7f, 0.3f};
  std::vector<float> spectrum(17, -2.5f);
  ASSERT_TRUE(cepstral_envelope(pair, spectrum, p, m, ws).has_value());
  EXPECT_LE(fft_core_test::max_abs_diff(spectrum, std::vector<float>(17, -2.5f)), 1e-6f);
}

// A slow ripple (quefrency 2) survives a symmetric lifter of cutoff 5; a fast one
// (quefrency 20) is removed.
TEST(CepstralEnvelope, LifterRemovesFineStructureAboveItsCutoff) {
  const std::size_t n = 128;
  const RealFftPair pair = make_pair(n);
  CepstrumWorkspace ws = cepstrum_workspace(pair);
  auto ripple = [&](std::size_t k, double q) {
    // A cosine of quefrency q lands on the two lags q and n - q. For q = 2 these are 2 and 126,
    // for q = 20 they are 20 and 108, so the lifter must treat both sides alike.
    return std::cos(2.0 * std::numbers::pi * static_cast<double>(k) * q / static_cast<double>(n));
  };
  std::vector<float> spectrum(n / 2 + 1);
  std::vector<float> smooth(n / 2 + 1);
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    smooth[k] = static_cast<float>(ripple(k, 2));
    spectrum[k] = static_cast<float>(ripple(k, 2) + 0.5 * ripple(k, 20));
  }
  // Five weights here and four in m: lag 0 belongs to p alone, so a symmetric lifter has one entry
  // fewer in m.
  const std::vector<float> p(5, 1.0f);
  const std::vector<float> m(4, 1.0f);
  ASSERT_TRUE(cepstral_envelope(pair, spectrum, p, m, ws).has_value());
  EXPECT_LE(fft_core_test::max_abs_diff(spectrum, smooth), 1e-5f);
}

TEST(CepstralEnvelope, GeometryChecks) {
  const std::size_t n = 16;
  const RealFftPair pair = make_pair(n);
  CepstrumWorkspace ws = cepstrum_workspace(pair);
  const RealFftPair other = make_pair(32);
  CepstrumWorkspace other_ws = cepstrum_workspace(other);
  const std::vector<float> input = fft_core_test::noise(9, 3);
  std::vector<float> spectrum = input;
  std::vector<float> short_spectrum(8, 1.0f);
  // One element longer than the transform, so that a span of it can exceed the limit by exactly
  // one.
  const std::vector<float> ones(n + 1, 1.0f);
  auto kind = [](const std::expected<void, StftError>& r) { return r.error().kind; };

  // Eight bins where a size of 16 needs nine; the lifter itself is within limits.
  EXPECT_EQ(kind(cepstral_envelope(pair, short_spectrum, std::span(ones).first(3), {}, ws)),
            StftErrorKind::InvalidGeometry);
  EXPECT_EQ(kind(cepstral_envelope(pair, spectrum, std::span(ones).first(9),
                                   std::span(ones).first(8), ws)),
            StftErrorKind::InvalidGeometry);  // Lp + Lm = N + 1
  EXPECT_EQ(kind(cepstral_envelope(pair, spectrum, {}, ones, ws)),
            StftErrorKind::InvalidGeometry);  // Lm = N + 1
  // Spectrum and lifter fit here; only the workspace, built for size 32, does not.
  EXPECT_EQ(kind(cepstral_envelope(pair, spectrum, std::span(ones).first(3), {}, other_ws)),
            StftErrorKind::InvalidGeometry);
  EXPECT_EQ(spectrum, input);  // refused before anything was written
  EXPECT_TRUE(
      cepstral_envelope(pair, spectrum, std::span(ones).first(9), std::span(ones).first(7), ws)
          .has_value());  // Lp + Lm = N is the largest lifter
  // An empty p with all 16 weights in m is accepted too, so it is the sum of both lengths that is
  // bounded by N.
  EXPECT_TRUE(cepstral_envelope(pair, spectrum, {}, std::span(ones).first(16), ws).has_value());
}

TEST(SpectrumToLag, AllOnesOfEightIsAnImpulseOfEight) {
  const RealFftPair pair = make_pair(8);
  CepstrumWorkspace ws = cepstrum_workspace(pair);
  // Five bins stand for all eight, the other three being their mirror images. Eight ones add up to
  // 8 at lag 0, so the result carries no 1/N factor.
  const std::vector<float> ones(5, 1.0f);
  auto lag = spectrum_to_lag(pair, ones, ws);
  ASSERT_TRUE(lag.has_value());
  const std::vector<float> want = {8, 0, 0, 0, 0, 0, 0, 0};
  // ASSERT stops the test on a wrong length before the element-wise comparison.
  ASSERT_EQ(lag->size(), 8u);
  EXPECT_LE(fft_core_test::max_abs_diff(*lag, want), 1e-6f);
}

TEST(SpectrumToLag, CosineAtALagPeaksThere) {
  const std::size_t n = 64;
  const RealFftPair pair = make_pair(n);
  CepstrumWorkspace ws = cepstrum_workspace(pair);
  std::vector<float> spectrum(n / 2 + 1);
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    spectrum[k] = static_cast<float>(
        std::cos(2.0 * std::numbers::pi * static_cast<double>(k) * 5.0 / static_cast<double>(n)));
  }
  auto lag = spectrum_to_lag(pair, spectrum, ws);
  ASSERT_TRUE(lag.has_value());
  std::vector<float> want(n, 0.0f);
  // The mirrored spectrum holds 64 cosine bins, and their squares sum to 64 / 2 = 32. That height
  // appears at lag 5 and at its mirror, lag 59.
  want[5] = want[n - 5] = static_cast<float>(n) / 2.0f;
  EXPECT_LE(fft_core_test::max_abs_diff(*lag, want), 1e-4f);
}

TEST(SpectrumToLag, GeometryChecks) {
  const RealFftPair pair = make_pair(8);
  CepstrumWorkspace ws = cepstrum_workspace(pair);
  CepstrumWorkspace other = cepstrum_workspace(make_pair(16));
  EXPECT_EQ(spectrum_to_lag(pair, std::vector<float>(4, 1.0f), ws).error().kind,
            StftErrorKind::InvalidGeometry);
  // Five bins are right for size 8, so this refusal comes from the workspace made for 16.
  EXPECT_EQ(spectrum_to_lag(pair, std::vector<float>(5, 1.0f), other).error().kind,
            StftErrorKind::InvalidGeometry);
}

}  // namespace
}  // namespace fft_core
