// Single-frequency measurements for the dynamics unit tests: the amplitude of one sinusoid
// in a stretch of signal, and the complex response of a sequence at one frequency.
#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace fx_core::test_support {

// DFT bin at `hz` over x[start .. start + n), Hann-windowed; the amplitude of a sinusoid.
inline double tone_amplitude(const std::vector<float>& x, std::size_t start, std::size_t n,
                             double hz, double rate) {
  std::complex<double> acc = 0.0;
  double wsum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                          static_cast<double>(n));
    const double phase = -2.0 * std::numbers::pi * hz * static_cast<double>(start + i) / rate;
    acc += w * static_cast<double>(x[start + i]) * std::polar(1.0, phase);
    wsum += w;
  }
  return 2.0 * std::abs(acc) / wsum;
}

inline double tone_db(const std::vector<float>& x, std::size_t start, std::size_t n, double hz,
                      double rate) {
  return 20.0 * std::log10(tone_amplitude(x, start, n, hz, rate) + 1e-30);
}

// |H(hz)| in dB of an impulse response (no window: the response has decayed to nothing).
inline double response_db(const std::vector<double>& h, double hz, double rate) {
  std::complex<double> acc = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    acc += h[i] * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
  }
  return 20.0 * std::log10(std::abs(acc));
}

inline std::vector<float> tone_mix(std::size_t frames, double rate,
                                   std::initializer_list<std::pair<double, double>> tones) {
  std::vector<float> x(frames, 0.0F);
  for (const auto& [hz, amplitude] : tones) {
    for (std::size_t i = 0; i < frames; ++i) {
      x[i] += static_cast<float>(
          amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
  }
  return x;
}

}  // namespace fx_core::test_support
