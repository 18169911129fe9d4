// Stem settings, the mix error, and the per-stem half of the mixdown: where a stem lands
// in the output window and how it is added into a block.
//
// A stem is a validated mono or stereo `AudioBuffer` placed on the project timeline at a
// signed start frame, with a `StemMix` (fader gain, pan, mute, solo). Gains follow a
// square-root pan law: a mono stem is spread with k = 1/sqrt(2), a stereo stem keeps each
// channel at unity in the centre (k = 1), so hard-panning a stereo stem raises the kept
// side by sqrt(2). All gains, products and sums are 64-bit floats.
//
// Plain functions on values; safe on any thread. Stem buffers are read through shared
// references and never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "pcm-core/audio_buffer.hpp"

namespace mix_core {

// The mix settings of one stem; kept as plain data in this field order (the project
// document stores it as "StemMix" with the keys "gain", "pan", "mute", "solo").
struct StemMix {
  float gain = 1.0f;  // linear fader gain, valid in 0..=16
  float pan = 0.0f;   // -1 full left, 0 centre, +1 full right; valid when |pan| <= 1
  bool mute = false;  // left out of the mix
  bool solo = false;  // when any unmuted stem is soloed, only soloed stems are mixed

  friend bool operator==(const StemMix&, const StemMix&) = default;
};

enum class MixErrorKind : std::uint8_t {
  InvalidStemMix = 0,
  StemFormat = 1,
  InvalidCeiling = 2,
  MemoryBudget = 3,
  OutOfRange = 4,
  Cancelled = 5,
};

struct MixError {
  MixErrorKind kind;

  // "stem fader must be in 0..=16 and pan in -1..=1",
  // "stem PCM must be finite mono or stereo at the mix sample rate",
  // "mix peak ceiling must be positive and at most full scale",
  // "requested stereo output exceeds the mixdown memory budget",
  // "floating-point mix exceeds representable PCM range", "mixdown cancelled".
  std::string_view display() const noexcept;
  friend bool operator==(const MixError&, const MixError&) = default;
};

// Success when 0 <= gain <= 16 and |pan| <= 1 (a NaN in either fails); else InvalidStemMix.
std::expected<void, MixError> stem_mix_is_valid(const StemMix& mix) noexcept;

// One input stem: its PCM, the timeline frame of its first frame (may be negative), and
// its settings.
struct MixStem {
  std::shared_ptr<const pcm_core::AudioBuffer> buffer;
  std::int64_t start_frame = 0;
  StemMix mix;
};

// Where a contributing stem meets the output window [start, end). Frames of the overlap
// are relative to the window start; `source_offset` is the stem frame read at
// `overlap_start`.
struct StemPlacement {
  std::shared_ptr<const pcm_core::AudioBuffer> buffer;
  std::uint64_t source_offset = 0;
  std::uint64_t overlap_start = 0;
  std::uint64_t overlap_end = 0;
  double left_gain = 0.0;
  double right_gain = 0.0;
};

// One stereo frame of the block accumulator.
struct MixFrame {
  double left = 0.0;
  double right = 0.0;
};

// Validates the stem's PCM (`validate_pcm`, then the rate must be `sample_rate`; else
// StemFormat, also for a missing buffer), then places it against the window
// [window_start, window_end): nothing when they do not overlap, else the placement with
// left gain sqrt(1 - pan) x k x gain and right gain sqrt(1 + pan) x k x gain. Positions are
// compared in 128-bit signed arithmetic, so no start frame or length overflows.
std::expected<std::optional<StemPlacement>, MixError> prepare_stem(const MixStem& stem,
                                                                   std::uint32_t sample_rate,
                                                                   std::uint64_t window_start,
                                                                   std::uint64_t window_end);

// Adds the placement's overlap with the block of `block.size()` frames starting at
// window-relative frame `block_start` into `block` (entry i is frame block_start + i):
// a mono stem adds gain x sample to each side, a stereo stem its own channel to each side,
// read interleaved or planar as its buffer says. Products and sums are 64-bit. Never
// allocates.
void accumulate_stem(const StemPlacement& placement, std::uint64_t block_start,
                     std::span<MixFrame> block) noexcept;

}  // namespace mix_core
