/*
 * Turns a stem's timeline position, fader and pan into a placement, then adds placed stems into a
 * stereo accumulator one block at a time. `prepare_stem` does the checking and the gain arithmetic
 * once per stem; `accumulate_stem` reuses the placement for every block and does not look at the
 * validity of the samples again. Overlap ranges and block starts count from the start of the mix
 * window, source offsets from the stem's own first frame.
 */
#include "mix-core/mixdown_audio.hpp"

#include <algorithm>
#include <cmath>

#include "pcm-core/numeric.hpp"

namespace mix_core {

std::string_view MixError::display() const noexcept {
  switch (kind) {
    case MixErrorKind::InvalidStemMix:
      return "stem fader must be in 0..=16 and pan in -1..=1";
    case MixErrorKind::StemFormat:
      return "stem PCM must be finite mono or stereo at the mix sample rate";
    case MixErrorKind::InvalidCeiling:
      return "mix peak ceiling must be positive and at most full scale";
    case MixErrorKind::MemoryBudget:
      return "requested stereo output exceeds the mixdown memory budget";
    case MixErrorKind::OutOfRange:
      return "floating-point mix exceeds representable PCM range";
    case MixErrorKind::Cancelled:
      return "mixdown cancelled";
  }
  return "mixdown cancelled";
}

std::expected<void, MixError> stem_mix_is_valid(const StemMix& mix) noexcept {
  // Written so that a NaN fails every comparison and so the test.
  if (mix.gain >= 0.0f && mix.gain <= 16.0f && std::fabs(mix.pan) <= 1.0f) return {};
  return std::unexpected(MixError{MixErrorKind::InvalidStemMix});
}

// The pan must already be within -1..1, as `stem_mix_is_valid` tests, or a square root below gives
// NaN. The PCM is checked before the overlap, so a bad buffer is an error even when the stem lies
// outside the window.
std::expected<std::optional<StemPlacement>, MixError> prepare_stem(const MixStem& stem,
                                                                   std::uint32_t sample_rate,
                                                                   std::uint64_t window_start,
                                                                   std::uint64_t window_end) {
  using pcm_core::i128;
  if (!stem.buffer || !pcm_core::validate_pcm(*stem.buffer) ||
      stem.buffer->sample_rate != sample_rate) {
    return std::unexpected(MixError{MixErrorKind::StemFormat});
  }
  // Widened to 128 bits so that start plus length cannot overflow.
  const i128 stem_start = stem.start_frame;
  const i128 stem_end = stem_start + static_cast<i128>(stem.buffer->frames());
  const i128 first = std::max(stem_start, static_cast<i128>(window_start));
  const i128 last = std::min(stem_end, static_cast<i128>(window_end));
  // A stem outside the window, or an empty window, is no error: the optional comes back empty.
  if (first >= last) return std::optional<StemPlacement>{};

  const bool mono = stem.buffer->layout.kind == pcm_core::ChannelLayoutKind::Mono;
  const double k = mono ? 0.7071067811865476 : 1.0;
  const double pan = stem.mix.pan;
  const double gain = stem.mix.gain;
  // A 120-frame stem starting at 50, in the window 100..300, gets source offset 50 and overlap
  // 0..70.
  StemPlacement placement;
  placement.buffer = stem.buffer;
  // Each difference lies between 0 and a frame count or the window length.
  placement.source_offset = static_cast<std::uint64_t>(first - stem_start);
  placement.overlap_start = static_cast<std::uint64_t>(first - static_cast<i128>(window_start));
  placement.overlap_end = static_cast<std::uint64_t>(last - static_cast<i128>(window_start));
  // The squares of the two gains add up to 2 x (k x gain)^2 at every pan. At fader 1 a centred
  // stereo stem keeps 1 per side and a centred mono stem 0.7071; panned fully right, mono gives 0
  // and 1.
  placement.left_gain = std::sqrt(1.0 - pan) * k * gain;
  placement.right_gain = std::sqrt(1.0 + pan) * k * gain;
  return placement;
}

// Adds to what the block holds, so the caller clears it before the first stem.
void accumulate_stem(const StemPlacement& placement, std::uint64_t block_start,
                     std::span<MixFrame> block) noexcept {
  if (!placement.buffer) return;
  const std::uint64_t first = std::max(placement.overlap_start, block_start);
  const std::uint64_t block_end = block_start + block.size();
  const std::uint64_t last = std::min(block_end, placement.overlap_end);
  if (first >= last) return;

  const pcm_core::AudioBuffer& pcm = *placement.buffer;
  const float* samples = pcm.samples.data();
  const double lg = placement.left_gain;
  const double rg = placement.right_gain;
  // With overlap start 100 and source offset 0, a 64-frame block at 64 reads from source frame 0
  // into block index 36; the next block, at 128, reads on from 28.
  std::uint64_t s = placement.source_offset + (first - placement.overlap_start);
  MixFrame* out = block.data() + (first - block_start);
  const std::uint64_t count = last - first;

  if (pcm.layout.kind == pcm_core::ChannelLayoutKind::Mono) {
    for (std::uint64_t i = 0; i < count; ++i, ++s) {
      const double x = samples[s];
      out[i].left += lg * x;
      out[i].right += rg * x;
    }
  } else if (pcm.planar) {
    const std::uint64_t frames = pcm.frames();
    for (std::uint64_t i = 0; i < count; ++i, ++s) {
      out[i].left += lg * static_cast<double>(samples[s]);
      out[i].right += rg * static_cast<double>(samples[frames + s]);
    }
  } else {
    for (std::uint64_t i = 0; i < count; ++i, ++s) {
      out[i].left += lg * static_cast<double>(samples[2 * s]);
      out[i].right += rg * static_cast<double>(samples[2 * s + 1]);
    }
  }
}

}  // namespace mix_core
