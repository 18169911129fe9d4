// Small PCM sources for the analysis tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "pcm-core/audio_buffer.hpp"

namespace pitch_core::test {

inline pcm_core::AudioBuffer mono(std::uint32_t rate, std::vector<float> samples) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::mono();
  b.sample_rate = rate;
  b.samples = std::move(samples);
  return b;
}

inline pcm_core::AudioBuffer stereo(std::uint32_t rate, std::vector<float> interleaved) {
  pcm_core::AudioBuffer b = mono(rate, std::move(interleaved));
  b.layout = pcm_core::ChannelLayout::stereo();
  return b;
}

// `count` samples of a sine at `hz`, sampled at `rate`.
inline std::vector<float> sine(double hz, std::uint32_t rate, std::size_t count,
                               double amplitude = 0.5) {
  std::vector<float> s(count);
  for (std::size_t i = 0; i < count; ++i) {
    s[i] = static_cast<float>(amplitude *
                              std::sin(6.283185307179586 * hz * static_cast<double>(i) / rate));
  }
  return s;
}

// A harmonic tone: harmonics 1..`harmonics` below 0.45 x rate, amplitudes 1/k, phases
// spread so the waveform has no single sharp peak.
inline std::vector<float> harmonic(double hz, std::uint32_t rate, std::size_t count,
                                   int harmonics, double amplitude = 0.3) {
  std::vector<float> s(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.0;
    for (int k = 1; k <= harmonics && hz * k < 0.45 * rate; ++k) {
      v += std::sin(6.283185307179586 * hz * k * t + 0.7 * k * k) / k;
    }
    s[i] = static_cast<float>(amplitude * v);
  }
  return s;
}

}  // namespace pitch_core::test
