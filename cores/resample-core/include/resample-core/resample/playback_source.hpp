// Playback preparation: a track's PCM converted once, on a worker thread, into two planar
// channels at the device rate that the audio thread plays without further work.
//
// Frames are read as (left, right): mono (or one channel) on both sides; stereo (or two
// channels) from interleaved or planar storage; three or more channels folded to stereo,
// even channels summed into the left and odd ones into the right in channel order, each
// sum multiplied by 1 / ceil(n / 2) and 1 / floor(n / 2) so each side is the mean of its
// channels. Rates differing, the frames go through the component's sinc converter in
// chunks of 4096 frames and equal, bit for bit, the frames `convert_sample_rate` gives
// for the same (folded) input.
//
// Thread rules: preparation allocates and runs for a while: never on the audio thread.
// No shared state. Never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pcm-core/audio_buffer.hpp"
#include "resample-core/resample/resample_error.hpp"

namespace resample_core {

// Two channels of equal length at the device rate.
struct PlaybackSource {
  std::vector<float> left;
  std::vector<float> right;
};

// The sinc converter of the preparation: two channels, a fixed input chunk of 4096 frames,
// ratio device rate / source rate, with its four workspaces. The caller fills the two
// input workspaces and calls `process`; the new frames are at the start of the output
// workspaces. Workspace memory does not grow with the source.
class PreparedResampler {
 public:
  static constexpr std::size_t kChunkFrames = 4096;

  // Rates of 0 are refused (Processing with the converter's text). AllocationFailed names
  // the workspace: "resampler left input workspace", "resampler right input workspace"
  // (16384 bytes each), "resampler left output workspace", "resampler right output
  // workspace".
  static std::expected<PreparedResampler, ResampleError> create(std::uint32_t source_rate,
                                                                std::uint32_t device_rate);

  PreparedResampler(PreparedResampler&&) noexcept;
  PreparedResampler& operator=(PreparedResampler&&) noexcept;
  ~PreparedResampler();

  std::span<float> left_input() noexcept;
  std::span<float> right_input() noexcept;
  // Converts the chunk in the input workspaces and returns how many new frames (at most
  // `max_frames`) start the output workspaces.
  std::expected<std::size_t, ResampleError> process(std::size_t max_frames);
  std::span<const float> left_output() const noexcept;
  std::span<const float> right_output() const noexcept;
  // Input frames the converter reads past a frame's position: ceil(source / device) + 258.
  std::uint64_t look_ahead_frames() const noexcept;

 private:
  struct State;
  explicit PreparedResampler(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

// Whether `pcm` can be prepared for playback: UnsupportedSampleRate(0) without a sample
// rate; UnsupportedChannelLayout "playback needs at least one source channel" for a
// Channels layout of 0 channels; nothing when it can.
std::optional<ResampleError> playback_frames_error(const pcm_core::AudioBuffer& pcm);

// `pcm` at `device_rate` (0 counts as 1): G = ceil(frames x device / source) frames per
// channel, copied through the frame reader when the rates are equal. Errors beyond those
// of playback_frames_error and PreparedResampler::create: AllocationFailed "prepared
// playback frames" (G x 8 bytes, when G does not fit in 64 bits), "left playback channel"
// / "right playback channel" (G x 4 bytes); Processing "resampler produced X of G required
// frames" when the converter's look-ahead does not fit one 4096-frame flush chunk.
std::expected<PlaybackSource, ResampleError> prepare_playback_source(
    const pcm_core::AudioBuffer& pcm, std::uint32_t device_rate);

}  // namespace resample_core
