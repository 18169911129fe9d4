// Small signals and helpers shared by the fx-core tests.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "pcm-core/audio_buffer.hpp"

namespace fx_core_test {

// A sung vowel: equal-amplitude harmonics (up to 0.45 x rate) of a pitch gliding
// geometrically from f0_start to f0_end Hz, through two-pole resonators at the given
// formants, scaled to a peak of `peak`. The glide lets the long-term spectrum trace the
// formant envelope between the harmonics.
struct Formant {
  double hz;
  double bandwidth;
};

inline std::vector<float> vowel(std::size_t frames, std::uint32_t rate, double f0_start,
                                double f0_end, std::span<const Formant> formants,
                                double peak = 0.5) {
  const double fs = rate;
  std::vector<double> x(frames);
  double phase = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double u = static_cast<double>(i) / static_cast<double>(frames);
    const double f = f0_start * std::pow(f0_end / f0_start, u);
    phase += 2.0 * std::numbers::pi * f / fs;
    double s = 0.0;
    for (int h = 1; h * f < 0.45 * fs; ++h) s += std::sin(h * phase);
    x[i] = s;
  }
  for (const Formant& fm : formants) {
    const double r = std::exp(-std::numbers::pi * fm.bandwidth / fs);
    const double a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * fm.hz / fs);
    const double a2 = -r * r;
    double y1 = 0.0, y2 = 0.0;
    for (double& v : x) {
      const double y = (1.0 - r) * v + a1 * y1 + a2 * y2;
      y2 = y1;
      y1 = y;
      v = y;
    }
  }
  double m = 0.0;
  for (const double v : x) m = std::max(m, std::fabs(v));
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(x[i] / m * peak);
  return out;
}

inline std::vector<float> noise(std::size_t n, std::uint32_t seed, float amplitude = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> out(n);
  for (float& v : out) v = dist(rng);
  return out;
}

inline pcm_core::AudioBuffer mono_buffer(std::vector<float> samples, std::uint32_t rate) {
  return pcm_core::AudioBuffer{pcm_core::ChannelLayout::mono(), std::move(samples), rate, false};
}

inline pcm_core::AudioBuffer stereo_buffer(const std::vector<float>& left,
                                           const std::vector<float>& right, std::uint32_t rate,
                                           bool planar) {
  pcm_core::AudioBuffer b{pcm_core::ChannelLayout::stereo(), {}, rate, planar};
  b.samples.reserve(left.size() * 2);
  if (planar) {
    b.samples = left;
    b.samples.insert(b.samples.end(), right.begin(), right.end());
  } else {
    for (std::size_t i = 0; i < left.size(); ++i) {
      b.samples.push_back(left[i]);
      b.samples.push_back(right[i]);
    }
  }
  return b;
}

// Channel c of a mono or stereo buffer, frames [from, to).
inline std::vector<float> channel(const pcm_core::AudioBuffer& b, std::size_t c,
                                  std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, b.frames());
  std::vector<float> out;
  for (std::size_t i = from; i < to; ++i) out.push_back(b.samples[b.index(c, i)]);
  return out;
}

// Bit-for-bit equality, NaNs included.
inline bool same_bits(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  }
  return true;
}

}  // namespace fx_core_test
