// Small generated signals for the rack tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tessarynth_engine::test {

// Starts at phase zero and works from the index: at 12000 Hz and a rate of 48000, sample 1 equals
// the amplitude.
inline std::vector<float> sine(std::size_t frames, float hz, float amplitude, float rate = 48000.0F) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = amplitude * std::sin(2.0F * std::numbers::pi_v<float> * hz * static_cast<float>(i) / rate);
  }
  return out;
}

// Deterministic white noise in -amplitude..amplitude.
inline std::vector<float> noise(std::size_t frames, float amplitude, std::uint32_t seed = 12345) {
  std::vector<float> out(frames);
  for (float& x : out) {
    // Unsigned arithmetic wraps at 2^32 by definition, so a seed gives the same sequence
    // everywhere.
    seed = seed * 1664525U + 1013904223U;
    // The upper 24 bits fit a float exactly. Scaled by 2^-23 they span 0 to just under 2, then -1
    // to just under 1.
    x = amplitude * (static_cast<float>(seed >> 8) * 0x1p-23F - 1.0F);
  }
  return out;
}

// `to` is cut to the size, so the default reads to the end; an empty range gives 0.
inline float peak(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  float p = 0.0F;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) p = std::max(p, std::abs(x[i]));
  return p;
}

// Rising zero crossings per second over [from, to).
inline float crossing_rate(const std::vector<float>& x, std::size_t from, std::size_t to, float rate = 48000.0F) {
  // Needs `from < to <= x.size()`. For example, 480 crossings in 48000 samples give 480.
  std::size_t count = 0;
  for (std::size_t i = from + 1; i < to; ++i) count += (x[i - 1] < 0.0F && x[i] >= 0.0F) ? 1U : 0U;
  return static_cast<float>(count) * rate / static_cast<float>(to - from);
}

// The frequency of a grid lo..hi (step apart) where [from, to) has the most energy.
inline float dominant_frequency(const std::vector<float>& x, std::size_t from, std::size_t to, float lo, float hi,
                                float step, float rate = 48000.0F) {
  float best_hz = lo;
  // Below any energy, so silence returns `lo`.
  double best = -1.0;
  for (float hz = lo; hz <= hi; hz += step) {
    // Correlating with both cosine and sine makes the result independent of phase.
    double re = 0.0, im = 0.0;
    const double w = 2.0 * std::numbers::pi * hz / rate;
    for (std::size_t i = from; i < to; ++i) {
      re += x[i] * std::cos(w * static_cast<double>(i));
      im += x[i] * std::sin(w * static_cast<double>(i));
    }
    if (re * re + im * im > best) {
      best = re * re + im * im;
      best_hz = hz;
    }
  }
  return best_hz;
}

}  // namespace tessarynth_engine::test
