// Magnitude spectrum of one frame and the spectral flux between two spectra.
//
// A `SpectrumPlan` holds a symmetric Hann window and a forward transform of one frame
// size N (any N >= 1, odd sizes too); `magnitude_spectrum` windows the leading samples of a
// frame (never stretched or centred to fit) and returns the N/2 + 1 bin magnitudes (integer
// division). `spectral_flux` is the mean positive change from one magnitude spectrum to the
// next. All values are 32-bit floats. Samples are not checked for finiteness here.
//
// Threads: a plan is read-only and may be used from any number of threads at once.
// `magnitude_spectrum` makes fresh buffers per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fft-core/real_fft.hpp"

namespace fft_core {

enum class SpectrumErrorKind : std::uint8_t {
  FrameSizeZero = 0,
  InputLimit = 1,
  Fft = 2,
};

struct SpectrumError {
  SpectrumErrorKind kind;
  std::size_t limit = 0;       // InputLimit: the requested limit
  std::size_t frame_size = 0;  // InputLimit: the planned frame size
  std::string fft_text;        // Fft: the FFT wrapper's display text

  static SpectrumError frame_size_zero() { return {SpectrumErrorKind::FrameSizeZero, 0, 0, {}}; }
  static SpectrumError input_limit(std::size_t limit, std::size_t frame_size) {
    return {SpectrumErrorKind::InputLimit, limit, frame_size, {}};
  }
  static SpectrumError fft(const FftError& error) {
    return {SpectrumErrorKind::Fft, 0, 0, error.display()};
  }

  // "STFT frame size must be nonzero", "STFT input limit {limit} exceeds planned frame size
  // {frame_size}", "FFT failed: " followed by the carried text.
  std::string display() const;
  friend bool operator==(const SpectrumError&, const SpectrumError&) = default;
};

// Immutable once built.
struct SpectrumPlan {
  std::vector<float> window;                  // N values, window[0] = window[N - 1] = 0 (N > 1)
  std::shared_ptr<const ForwardFft> forward;  // size N
  std::size_t frame_size = 0;                 // N
};

// FrameSizeZero for N = 0. N = 1 gets the window [1]; otherwise
// window[i] = (1 - cos((i x 6.2831855) / (N - 1))) x 0.5 in 32-bit floats.
// Fft if FFTW cannot plan the size (above kMaxAnyForwardFftSize, or a planner failure).
std::expected<SpectrumPlan, SpectrumError> spectrum_plan_new(std::size_t frame_size);

// Magnitudes (single-precision hypot) of the N/2 + 1 bins of the frame whose first
// min(limit, samples.size()) values are samples[i] x window[i] and the rest zero.
// InputLimit (limit, N) when limit > N, before any work; Fft on a transform failure.
std::expected<std::vector<float>, SpectrumError> magnitude_spectrum(const SpectrumPlan& plan,
                                                                    std::span<const float> samples,
                                                                    std::size_t limit);

// Sum of max(b[i] - a[i], 0) over the first m = min(|a|, |b|) values (a NaN difference adds
// nothing), divided by m; 0 when m = 0. Only rises from a to b count.
float spectral_flux(std::span<const float> a, std::span<const float> b) noexcept;

}  // namespace fft_core
