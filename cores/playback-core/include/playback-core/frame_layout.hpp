// FrameLayout and read_direct_frame: how the audio thread reads one stereo frame in place
// from a buffer that is already at the output rate, whatever its channel layout.
//
// The layout is computed once when a track is built, so the per-frame read is a switch
// on its kind. Three or more channels fold to stereo: even channels (0, 2, ...) are
// summed into the left and odd ones into the right, in channel order, and each sum is
// multiplied by its gain, 1 / ceil(n / 2) and 1 / max(floor(n / 2), 1): each side is the
// mean of its channels. Mono plays on both sides without attenuation.
//
// Thread rules: `frame_layout_for` runs anywhere; `read_direct_frame` is audio-thread
// safe (no allocation, lock or wait).
#pragma once

#include <cstdint>
#include <span>

#include "pcm-core/audio_buffer.hpp"

namespace playback_core {

struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

enum class FrameKind : std::uint32_t {
  Mono = 0,               // (s[i], s[i])
  StereoInterleaved = 1,  // (s[2i], s[2i + 1])
  StereoPlanar = 2,       // (s[i], s[i + frames])
  FoldInterleaved = 3,    // channel c of frame i at s[i * n + c]
  FoldPlanar = 4,         // channel c of frame i at s[i + c * frames]
};

struct FrameLayout {
  FrameKind kind = FrameKind::Mono;
  float left_gain = 1.0f;       // fold kinds only
  float right_gain = 1.0f;      // fold kinds only
  std::uint64_t channels = 1;   // n; fold kinds only
  std::uint64_t frames = 0;     // samples / channels, rounded down; the planar block stride

  friend bool operator==(const FrameLayout&, const FrameLayout&) = default;
};

// The layout of `buffer`: one channel (Mono, or Channels of 1) gives Mono; two (Stereo,
// or Channels of 2) a stereo kind; three or more a fold kind; the planar flag picks
// planar over interleaved. A Channels layout of 0 channels gives Mono with 0 frames.
FrameLayout frame_layout_for(const pcm_core::AudioBuffer& buffer) noexcept;

// Frame i of `samples` read through `layout`. Every index is checked against the sample
// count first: a frame at or past `layout.frames`, or one the samples do not hold, reads
// as silence (0, 0).
StereoFrame read_direct_frame(const FrameLayout& layout, std::span<const float> samples,
                              std::uint64_t i) noexcept;

}  // namespace playback_core
