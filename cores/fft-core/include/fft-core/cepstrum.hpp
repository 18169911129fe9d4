// Cepstral smoothing of a log magnitude spectrum, and the lag view of a real spectrum.
//
// Both operations take the F = N/2 + 1 real values of one spectrum, read them as complex
// bins with zero imaginary parts and run the unnormalised inverse transform of size N.
// `cepstral_envelope` then weights the cepstrum by a lifter and transforms it forward
// again; `spectrum_to_lag` returns the inverse transform itself, whose peaks reveal the
// period of a voiced frame.
//
// A lifter is two weight arrays: P (length Lp) for quefrencies 0..Lp-1 and M (length Lm)
// for quefrencies N-Lm..N-1; every quefrency in between gets weight 0. A symmetric lifter
// has Lm = Lp - 1 and M holding P[1..Lp-1] in reverse order.
//
// Threads: a `RealFftPair` is read-only and may serve runs on many threads at once; a
// `CepstrumWorkspace` belongs to one run on one thread. Neither operation allocates.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>

#include "fft-core/real_fft.hpp"
#include "fft-core/stft.hpp"

namespace fft_core {

// Immutable once built.
struct RealFftPair {
  std::shared_ptr<const ForwardFft> forward;  // size N
  std::shared_ptr<const InverseFft> inverse;  // size N
  std::size_t size = 0;                       // N
};

// N even in 4..=65536, else InvalidGeometry; Fft if FFTW cannot plan the size.
std::expected<RealFftPair, StftError> real_fft_pair(std::size_t size);

// Buffers of one run: F complex bins, N real values, and both transforms' scratch.
class CepstrumWorkspace {
 public:
  std::size_t size() const noexcept { return size_; }

 private:
  explicit CepstrumWorkspace(const RealFftPair& pair);
  std::size_t size_;
  AlignedVector<Complex> bins_;
  AlignedVector<float> real_;
  FftScratch forward_scratch_;
  FftScratch inverse_scratch_;

  friend CepstrumWorkspace cepstrum_workspace(const RealFftPair& pair);
  friend std::expected<void, StftError> cepstral_envelope(const RealFftPair& pair,
                                                          std::span<float> spectrum,
                                                          std::span<const float> positive,
                                                          std::span<const float> mirrored,
                                                          CepstrumWorkspace& workspace) noexcept;
  friend std::expected<std::span<const float>, StftError> spectrum_to_lag(
      const RealFftPair& pair, std::span<const float> spectrum,
      CepstrumWorkspace& workspace) noexcept;
};

CepstrumWorkspace cepstrum_workspace(const RealFftPair& pair);

// Replaces the F values of `spectrum` by their liftered version: inverse transform, scale
// by 1/N and weight by the lifter (P = `positive`, M = `mirrored`), forward transform, keep
// the real parts. An empty lifter (Lp = Lm = 0) gives zeros. InvalidGeometry, before any
// transform, unless the spectrum holds F values, the workspace is of size N, Lm <= N and
// Lp <= N - Lm. Fft on a transform failure (the spectrum is then partly written).
std::expected<void, StftError> cepstral_envelope(const RealFftPair& pair, std::span<float> spectrum,
                                                 std::span<const float> positive,
                                                 std::span<const float> mirrored,
                                                 CepstrumWorkspace& workspace) noexcept;

// The N values of the unnormalised inverse transform of the real spectrum (no 1/N): entry n
// is the spectrum's cosine sum at lag n. The view points into the workspace and holds until
// its next use. InvalidGeometry unless the spectrum holds F values and the workspace is of
// size N; Fft on a transform failure.
std::expected<std::span<const float>, StftError> spectrum_to_lag(
    const RealFftPair& pair, std::span<const float> spectrum,
    CepstrumWorkspace& workspace) noexcept;

}  // namespace fft_core
