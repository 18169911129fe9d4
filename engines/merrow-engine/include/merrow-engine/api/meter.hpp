// The level meter of the audition: the peak of the tracks' audio around the play position,
// each scaled by its gain and the overall level, summed and capped at full scale.
//
// Threads: the player worker polls it; it reads at most 512 frames per track, allocates
// nothing and cannot fail.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "pcm-core/audio_buffer.hpp"
#include "pcm-core/cell_audio.hpp"

namespace merrow_engine {

inline constexpr std::uint64_t kMeterWindowFrames = 512;

struct MeterLevels {
  float left = 0.0f;   // 0..=1
  float right = 0.0f;  // 0..=1
  friend bool operator==(const MeterLevels&, const MeterLevels&) = default;
};

// Over the first min(gains, tracks) tracks: a track counts when its cells are present with
// a nonzero rate, its gain and gain x overall_level are above 0 and the play position
// (`position` device frames at `device_rate`, mapped to the track's rate) lies inside it.
// The window is the next 512 frames (fewer at the end), across cells; its peak |x|
// (non-finite samples ignored) per side, a mono cell feeding both. Each side adds peak x
// gain x overall_level and is capped at 1. A device rate of 0 meters nothing.
MeterLevels audition_meter(std::span<const std::shared_ptr<const pcm_core::CellAudio>> tracks,
                           std::span<const float> gains, std::uint32_t device_rate, std::uint64_t position,
                           float overall_level) noexcept;

}  // namespace merrow_engine
