// Signals and helpers shared by the time stretch tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "pcm-core/audio_buffer.hpp"
#include "resample-core/stretch/stretch_signal.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace resample_core::stretch_testing {

inline pcm_core::AudioBuffer mono(std::vector<float> samples, std::uint32_t rate) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::mono();
  b.samples = std::move(samples);
  b.sample_rate = rate;
  return b;
}

// Stereo from two channels, stored interleaved or planar.
inline pcm_core::AudioBuffer stereo(const std::vector<float>& left,
                                    const std::vector<float>& right, std::uint32_t rate,
                                    bool planar) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::stereo();
  b.sample_rate = rate;
  b.planar = planar;
  b.samples.resize(2 * left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    b.samples[b.index(0, i)] = left[i];
    b.samples[b.index(1, i)] = right[i];
  }
  return b;
}

// A sung-like tone: 12 harmonics of `f0` with a 5.5 Hz vibrato of 30 cents, falling
// harmonic weights, peak about 0.3 at gain 1.
inline std::vector<float> vocal_tone(std::size_t frames, std::uint32_t rate, double f0 = 220.0,
                                     double gain = 1.0) {
  std::vector<float> out(frames);
  double phase = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f = f0 * std::pow(2.0, 30.0 / 1200.0 * std::sin(2 * std::numbers::pi * 5.5 * t));
    phase += 2 * std::numbers::pi * f / rate;
    double s = 0.0;
    for (int h = 1; h <= 12; ++h) s += std::sin(h * phase) / h;
    out[i] = static_cast<float>(gain * 0.18 * s);
  }
  return out;
}

// Adds decaying noise bursts (drum-like clicks) at the given frames.
inline void add_clicks(std::vector<float>& x, const std::vector<std::size_t>& at,
                       std::uint32_t rate, std::uint64_t seed = 7) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const auto len = static_cast<std::size_t>(rate / 50);
  for (std::size_t a : at) {
    for (std::size_t i = 0; i < len && a + i < x.size(); ++i) {
      const float env = std::exp(-static_cast<float>(i) / static_cast<float>(len / 6 + 1));
      x[a + i] += 0.6f * env * u(rng);
    }
  }
}

inline TimeMap make_map(std::vector<WarpMarker> markers) {
  auto map = time_map_from_markers(std::move(markers));
  EXPECT_TRUE(map.has_value()) << "fixture map breaks the rules";
  return map.value_or(TimeMap());
}

inline SignalView view_of(const pcm_core::AudioBuffer& pcm, std::uint64_t first = 0) {
  auto v = make_signal_view(pcm, pcm.sample_rate, first);
  EXPECT_TRUE(v.has_value());
  return v.value_or(SignalView{});
}

// Bit-for-bit equality of sample lists (tells -0 from +0, which == does not).
inline ::testing::AssertionResult same_bits(const std::vector<float>& a,
                                            const std::vector<float>& b) {
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << "sizes " << a.size() << " vs " << b.size();
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      return ::testing::AssertionFailure()
             << "first difference at sample " << i << ": " << a[i] << " vs " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// A cancel check that answers "stop" from its `stop_at`-th call on (1-based) and counts.
struct CountingCancel {
  std::uint64_t stop_at = UINT64_MAX;
  std::uint64_t calls = 0;
  bool operator()() { return ++calls >= stop_at; }
};

}  // namespace resample_core::stretch_testing
