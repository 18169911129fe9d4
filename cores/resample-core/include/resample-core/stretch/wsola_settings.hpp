// WSOLA settings: the grain geometry of the time stretch at one sample rate.
//
// Everything derives from the rate: 12 ms grain hop N (grains are 2N frames and overlap by
// N), a 9 ms search radius R, a search decimation K (rate / 12000, at least 1) and a 5 ms
// edge length J0 for the cross-fades at a piece's edges. The fade curve holds the N
// smoothstep weights (3 - 2x) x^2, x = i / (N - 1), that blend each grain into the next.
//
// Threads: settings are made once per rate and shared read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "resample-core/stretch/stretch_error.hpp"

namespace resample_core {

inline constexpr std::uint32_t kWsolaMinRate = 8000;
inline constexpr std::uint32_t kWsolaMaxRate = 192000;

struct WsolaSettings {
  std::vector<float> fade;       // N weights, fade[0] = 0, fade[N - 1] = 1
  std::uint64_t hop = 0;         // N: floor(rate * 12 / 1000) frames
  std::uint64_t radius = 0;      // R: floor(rate * 9 / 1000) frames
  std::uint64_t step = 1;        // K: floor(rate / 12000), at least 1
  std::uint64_t edge = 0;        // J0: floor(rate / 200) frames
  std::uint32_t sample_rate = 0;
};

// The settings for `sample_rate` Hz, or SampleRate outside 8000..192000 Hz.
std::expected<WsolaSettings, StretchError> stretch_fade_curve(std::uint32_t sample_rate);

// The smoothstep (3 - 2x) x^2 in single precision; the edge fades of a piece use it.
inline float stretch_smoothstep(float x) noexcept { return (3.0f - 2.0f * x) * (x * x); }

}  // namespace resample_core
