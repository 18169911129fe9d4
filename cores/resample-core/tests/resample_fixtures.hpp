// Small generated signals and helpers shared by the resample tests.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "pcm-core/audio_buffer.hpp"

namespace resample_test {

// Interleaved uniform noise in [-1, 1), fixed seed.
inline std::vector<float> noise(std::size_t samples, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> s(samples);
  for (float& v : s) v = dist(rng);
  return s;
}

inline pcm_core::AudioBuffer noise_buffer(pcm_core::ChannelLayout layout, std::size_t frames,
                                          std::uint32_t rate, std::uint32_t seed = 1) {
  return pcm_core::AudioBuffer{layout, noise(frames * layout.channel_count(), seed), rate, false};
}

inline std::vector<float> sine(double freq, std::size_t frames, std::uint32_t rate,
                               double amplitude = 0.5) {
  std::vector<float> s(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    s[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq *
                                                   static_cast<double>(n) / rate));
  }
  return s;
}

// The same frames stored channel block after channel block.
inline pcm_core::AudioBuffer to_planar(const pcm_core::AudioBuffer& b) {
  pcm_core::AudioBuffer p = b;
  p.planar = true;
  const std::size_t c = b.channel_count();
  const std::size_t f = b.frames();
  p.samples.assign(c * f, 0.0f);
  for (std::size_t k = 0; k < f; ++k) {
    for (std::size_t ch = 0; ch < c; ++ch) p.samples[ch * f + k] = b.samples[k * c + ch];
  }
  return p;
}

// Bitwise equality of float vectors, so -0.0 against 0.0 or a changed NaN shows.
inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  }
  return true;
}

}  // namespace resample_test
