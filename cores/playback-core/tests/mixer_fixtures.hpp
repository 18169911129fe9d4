// Fixtures of the mixer, cue and factory tests: ramp tracks whose samples encode their
// frame, constant tracks, and helpers to render and read blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "playback-core/mixer.hpp"
#include "playback-core/mixer_state.hpp"
#include "playback-core/playback_types.hpp"
#include "playback-core/player_track.hpp"

namespace playback_core::fixtures {

// A ramp sample is frame / 65536 on the left and its negative on the right: exact in
// 32-bit for every frame below 2^16, and linear interpolation between two frames gives
// the fractional position exactly for quarter steps.
inline constexpr double kRampScale = 65536.0;

inline PlayerTrack ramp_track(std::size_t frames) {
  PreparedTrack t;
  t.left.resize(frames);
  t.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    t.left[i] = static_cast<float>(static_cast<double>(i) / kRampScale);
    t.right[i] = -t.left[i];
  }
  return t;
}

inline PlayerTrack constant_track(std::size_t frames, float value) {
  return PreparedTrack{std::vector<float>(frames, value), std::vector<float>(frames, value),
                       std::nullopt};
}

inline pcm_core::AudioBuffer constant_buffer(std::uint32_t rate, std::size_t frames, float value) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::mono();
  b.sample_rate = rate;
  b.samples.assign(frames, value);
  return b;
}

// A playing command with no fades, so that ramp samples come out unchanged.
inline TransportCommand rolling_command(EndMode mode) {
  TransportCommand c = TransportCommand::audition({});
  c.end_mode = static_cast<std::uint64_t>(mode);
  c.fade_seconds = 0.0f;
  c.playing = 1;
  return c;
}

struct Block {
  std::vector<float> left;
  std::vector<float> right;
};

inline Block render(MixerState& state, std::size_t frames) {
  Block b{std::vector<float>(frames, 9.0f), std::vector<float>(frames, 9.0f)};
  mix_output_block(state, b.left, b.right);
  return b;
}

// Renders `frames` in blocks of `block` frames.
inline Block render_in_blocks(MixerState& state, std::size_t frames, std::size_t block) {
  Block out{std::vector<float>(frames), std::vector<float>(frames)};
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    mix_output_block(state, std::span<float>(out.left).subspan(at, n),
                     std::span<float>(out.right).subspan(at, n));
  }
  return out;
}

// The frame a ramp sample stands for.
inline double ramp_frame(float sample) { return static_cast<double>(sample) * kRampScale; }

inline void send(MixerControls& controls, const TransportCommand& command) {
  controls.commands.publish(std::make_unique<TransportCommand>(command));
}

}  // namespace playback_core::fixtures
