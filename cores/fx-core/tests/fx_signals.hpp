// Small signal fixtures and measurements shared by the effect unit tests.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace fx_core::test_support {

// Deterministic white noise in -1..1.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed ? seed : 1U) {}
  float next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<float>(state_) / 2147483648.0F - 1.0F;
  }

 private:
  std::uint32_t state_;
};

inline std::vector<float> sine(std::size_t frames, double hz, double rate, double amplitude,
                               double phase = 0.0) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    s[i] = static_cast<float>(
        amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate + phase));
  }
  return s;
}

// The largest |value| of the signal reconstructed at 32 points per sample by a
// Kaiser-windowed sinc of 2 x `half` taps (257 by default, twice the support of the
// limiter's own estimate). Measured signals should fade in and out: next to an abrupt edge
// of content at the Nyquist rate the ideal sinc's peak grows with the filter length without
// bound, which no finite look-ahead can follow.
inline double true_peak_32x(const std::vector<float>& x, int half = 128) {
  const int kHalf = half;
  constexpr int kPhases = 32;
  constexpr double kBeta = 9.0;
  const auto bessel_i0 = [](double v) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
      term *= (v / (2.0 * k)) * (v / (2.0 * k));
      sum += term;
    }
    return sum;
  };
  std::vector<double> kernel(static_cast<std::size_t>(kPhases * 2 * kHalf));
  for (int p = 0; p < kPhases; ++p) {
    for (int n = 0; n < 2 * kHalf; ++n) {
      const double t = static_cast<double>(n - kHalf + 1) - static_cast<double>(p) / kPhases;
      const double s = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      const double u = t / kHalf;
      const double w = std::fabs(u) >= 1.0 ? 0.0 : bessel_i0(kBeta * std::sqrt(1.0 - u * u)) / bessel_i0(kBeta);
      kernel[static_cast<std::size_t>(p * 2 * kHalf + n)] = s * w;
    }
  }
  double peak = 0.0;
  const auto size = static_cast<std::ptrdiff_t>(x.size());
  for (std::ptrdiff_t i = 0; i < size; ++i) {
    for (int p = 0; p < kPhases; ++p) {
      double y = 0.0;
      const double* k = &kernel[static_cast<std::size_t>(p * 2 * kHalf)];
      for (int n = 0; n < 2 * kHalf; ++n) {
        const std::ptrdiff_t j = i - kHalf + 1 + n;
        if (j >= 0 && j < size) y += x[static_cast<std::size_t>(j)] * k[n];
      }
      peak = std::max(peak, std::fabs(y));
    }
  }
  return peak;
}

// Raised-cosine fade in and out over `frames` frames at both ends, in place.
inline void fade_ends(std::vector<float>& x, std::size_t frames) {
  for (std::size_t i = 0; i < frames && i < x.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(frames));
    x[i] = static_cast<float>(x[i] * w);
    x[x.size() - 1 - i] = static_cast<float>(x[x.size() - 1 - i] * w);
  }
}

inline bool subnormal(float v) { return v != 0.0F && std::fabs(v) < FLT_MIN; }
inline bool subnormal(double v) { return v != 0.0 && std::fabs(v) < DBL_MIN; }

template <class Range>
bool any_subnormal(const Range& values) {
  return std::any_of(std::begin(values), std::end(values), [](auto v) { return subnormal(v); });
}

inline double rms_db(const float* x, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(n) + 1e-300);
}

}  // namespace fx_core::test_support
