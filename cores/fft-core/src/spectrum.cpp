/*
 * Computes the magnitude spectrum of one windowed frame, and separately the average rise from one
 * array of values to another. A plan holds the window and forward transform for a frame size;
 * magnitude_spectrum only reads it and makes its own buffers on each call, so one plan can serve
 * many calls.
 */
#include "fft-core/spectrum.hpp"

#include <algorithm>
#include <cmath>

namespace fft_core {

std::string SpectrumError::display() const {
  switch (kind) {
    case SpectrumErrorKind::FrameSizeZero:
      return "STFT frame size must be nonzero";
    case SpectrumErrorKind::InputLimit:
      return "STFT input limit " + std::to_string(limit) + " exceeds planned frame size " +
             std::to_string(frame_size);
    case SpectrumErrorKind::Fft:
      return "FFT failed: " + fft_text;
  }
  return "STFT frame size must be nonzero";
}

std::expected<SpectrumPlan, SpectrumError> spectrum_plan_new(std::size_t frame_size) {
  if (frame_size == 0) return std::unexpected(SpectrumError::frame_size_zero());
  auto forward = plan_forward_fft_any_size(frame_size);
  if (!forward) {
    return std::unexpected(SpectrumError::fft(forward.error()));
  }
  SpectrumPlan plan;
  plan.frame_size = frame_size;
  plan.forward = std::move(*forward);
  plan.window.resize(frame_size);
  // The general formula would divide by a span of 0 and give NaN for a single sample.
  if (frame_size == 1) {
    plan.window[0] = 1.0f;
  } else {
    const float span = static_cast<float>(frame_size - 1);
    for (std::size_t i = 0; i < frame_size; ++i) {
      // Dividing by frame_size - 1 makes the Hann window symmetric, with both ends at about zero:
      // size 5 gives roughly 0, 0.5, 1, 0.5, 0.
      plan.window[i] = (1.0f - std::cos((static_cast<float>(i) * 6.2831855f) / span)) * 0.5f;
    }
  }
  return plan;
}

std::expected<std::vector<float>, SpectrumError> magnitude_spectrum(const SpectrumPlan& plan,
                                                                    std::span<const float> samples,
                                                                    std::size_t limit) {
  const std::size_t n = plan.frame_size;
  if (limit > n) return std::unexpected(SpectrumError::input_limit(limit, n));

  // Positions past the limit or past a short input stay zero, so the transform size and the bin
  // count do not depend on the input length.
  AlignedVector<float> frame(n, 0.0f);
  const std::size_t count = std::min(limit, samples.size());
  for (std::size_t i = 0; i < count; ++i) frame[i] = samples[i] * plan.window[i];

  AlignedVector<Complex> bins(plan.forward->bins());
  FftScratch scratch = plan.forward->make_scratch();
  auto ran = plan.forward->run(frame, bins, scratch);
  if (!ran) return std::unexpected(SpectrumError::fft(ran.error()));

  std::vector<float> magnitudes(bins.size());
  // std::hypot avoids the overflow or underflow that squaring the parts could cause.
  for (std::size_t k = 0; k < bins.size(); ++k)
    magnitudes[k] = std::hypot(bins[k].real(), bins[k].imag());
  return magnitudes;
}

float spectral_flux(std::span<const float> a, std::span<const float> b) noexcept {
  const std::size_t m = std::min(a.size(), b.size());
  if (m == 0) return 0.0f;
  float sum = 0.0f;
  for (std::size_t i = 0; i < m; ++i) {
    const float rise = b[i] - a[i];
    if (rise > 0.0f) sum += rise;  // false for NaN: adds nothing
  }
  // Falls add nothing but still count in the divisor: a = {1, 4, 2} and b = {3, 1, 3} rise by 2
  // and 1, giving 3 / 3 = 1.
  return sum / static_cast<float>(m);
}

}  // namespace fft_core
