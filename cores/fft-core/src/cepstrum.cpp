/*
 * Weights a real spectrum in the lag domain: n/2 + 1 values become n lag values by an inverse
 * transform, caller-supplied weights multiply them, and a forward transform brings the result
 * back. real_fft_pair makes the two transforms, a workspace built from that pair holds the
 * buffers, and both cepstral_envelope and spectrum_to_lag begin by loading the spectrum and
 * running the inverse. Both overwrite the workspace, so the view returned by spectrum_to_lag lasts
 * only until the next call with the same workspace.
 */
#include "fft-core/cepstrum.hpp"

#include <algorithm>

namespace fft_core {

std::expected<RealFftPair, StftError> real_fft_pair(std::size_t size) {
  if (size % 2 != 0 || size < kMinEvenFftSize || size > kMaxEvenFftSize) {
    return std::unexpected(StftError(StftErrorKind::InvalidGeometry));
  }
  auto forward = plan_forward_fft(size);
  if (!forward) return std::unexpected(StftError::fft(forward.error()));
  auto inverse = plan_inverse_fft(size);
  if (!inverse) return std::unexpected(StftError::fft(inverse.error()));
  return RealFftPair{std::move(*forward), std::move(*inverse), size};
}

CepstrumWorkspace::CepstrumWorkspace(const RealFftPair& pair)
    : size_(pair.size),
      bins_(pair.inverse->bins()),
      real_(pair.inverse->size()),
      forward_scratch_(pair.forward->make_scratch()),
      inverse_scratch_(pair.inverse->make_scratch()) {}

CepstrumWorkspace cepstrum_workspace(const RealFftPair& pair) { return CepstrumWorkspace(pair); }

namespace {

// Value k of the spectrum as bin (value, 0), for every bin the workspace holds.
void load_real_spectrum(std::span<const float> spectrum, std::span<Complex> bins) noexcept {
  const std::size_t count = std::min(spectrum.size(), bins.size());
  for (std::size_t k = 0; k < count; ++k) bins[k] = Complex(spectrum[k], 0.0f);
}

}  // namespace

std::expected<void, StftError> cepstral_envelope(const RealFftPair& pair, std::span<float> spectrum,
                                                 std::span<const float> positive,
                                                 std::span<const float> mirrored,
                                                 CepstrumWorkspace& workspace) noexcept {
  const std::size_t n = pair.size;
  const std::size_t lp = positive.size();
  const std::size_t lm = mirrored.size();
  // lm > n is tested first so that n - lm cannot wrap; together the tests keep the two weight runs
  // from overlapping. For n = 8 and lm = 3, lp may be at most 5.
  if (spectrum.size() != n / 2 + 1 || workspace.size_ != n || lm > n || lp > n - lm) {
    return std::unexpected(StftError(StftErrorKind::InvalidGeometry));
  }
  if (lp == 0 && lm == 0) {
    std::fill(spectrum.begin(), spectrum.end(), 0.0f);
    return {};
  }

  load_real_spectrum(spectrum, workspace.bins_);
  auto inverse = pair.inverse->run(workspace.bins_, workspace.real_, workspace.inverse_scratch_);
  if (!inverse) return std::unexpected(StftError::fft(inverse.error()));

  // FFTW's inverse is unnormalised, so this factor makes the round trip return its input when all
  // weights are 1.
  const float s = 1.0f / static_cast<float>(n);
  float* real = workspace.real_.data();
  for (std::size_t q = 0; q < lp; ++q) real[q] = (real[q] * s) * positive[q];
  // Negative lags sit at the top end. With n = 8, lp = 3 and lm = 2, indices 0 to 2 are weighted,
  // 3 to 5 cleared, and 6 and 7 take mirrored[0] and mirrored[1].
  std::fill(real + lp, real + (n - lm), 0.0f);
  for (std::size_t j = 0; j < lm; ++j) real[n - lm + j] = (real[n - lm + j] * s) * mirrored[j];

  auto forward = pair.forward->run(workspace.real_, workspace.bins_, workspace.forward_scratch_);
  if (!forward) return std::unexpected(StftError::fft(forward.error()));

  const std::size_t count = std::min(spectrum.size(), workspace.bins_.size());
  // Weights that are not symmetric about lag 0 give the bins an imaginary part, which is dropped
  // here.
  for (std::size_t k = 0; k < count; ++k) spectrum[k] = workspace.bins_[k].real();
  return {};
}

std::expected<std::span<const float>, StftError> spectrum_to_lag(
    const RealFftPair& pair, std::span<const float> spectrum,
    CepstrumWorkspace& workspace) noexcept {
  const std::size_t n = pair.size;
  if (spectrum.size() != n / 2 + 1 || workspace.size_ != n) {
    return std::unexpected(StftError(StftErrorKind::InvalidGeometry));
  }
  load_real_spectrum(spectrum, workspace.bins_);
  auto inverse = pair.inverse->run(workspace.bins_, workspace.real_, workspace.inverse_scratch_);
  if (!inverse) return std::unexpected(StftError::fft(inverse.error()));
  // Not divided by n, unlike the lags in cepstral_envelope.
  return std::span<const float>(workspace.real_);
}

}  // namespace fft_core
