// The stem mixdown: sums stems into one interleaved stereo buffer for a window of the
// project timeline.
//
// The mix is accumulated in 64-bit floats, one block of 2048 frames at a time, into a
// single reused block accumulator; the output is the only other allocation, and the memory
// budget is checked before any allocation. With a peak ceiling the stems are mixed twice
// (first for the peak, then scaled) instead of keeping a 64-bit copy of the whole mix.
//
// Threads: runs on the calling thread; stems are read through shared references and not
// changed; the only shared state read during the run is the cancel token, polled before
// each stem's preparation and before each block of either pass.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "mix-core/mixdown_audio.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "sync-core/cancel_token.hpp"

namespace mix_core {

// Frames per accumulation block.
inline constexpr std::uint64_t kMixBlockFrames = 2048;

struct MixdownRequest {
  std::optional<float> ceiling;      // peak ceiling as a linear magnitude, in (0, 1]
  std::vector<MixStem> stems;        // mixed in this order
  std::uint64_t start_frame = 0;     // output window [start_frame, end_frame) on the timeline
  std::uint64_t end_frame = 0;
  std::uint64_t memory_budget = 0;   // bytes the output may occupy
  std::uint32_t sample_rate = 0;     // the mix rate; every mixed stem must have it
};

struct MixdownResult {
  pcm_core::AudioBuffer audio;       // Stereo, interleaved, the mix rate, end - start frames
  double peak = 0.0;                 // largest absolute sample of the unscaled mix
  double gain = 1.0;                 // scale applied (below 1 only when the ceiling lowered it)
  std::uint64_t clipped_samples = 0; // samples of the unscaled mix with magnitude above 1.0
};

// Mixes the request's stems over its window. Errors, in order of precedence: the window and
// budget (MemoryBudget when end < start or 2 x frames x 4 bytes exceeds the budget, the
// product checked for overflow), the ceiling (InvalidCeiling unless 0 < ceiling <= 1), the
// first invalid StemMix in stem order (InvalidStemMix), then per stem Cancelled and
// StemFormat, then per block Cancelled and OutOfRange (an unscaled sample beyond the
// largest finite 32-bit float when no ceiling is given). Muted stems, stems left out by an
// active solo (any unmuted stem soloed) and stems of gain exactly 0 are skipped before
// their PCM is examined. No partial output is ever returned.
std::expected<MixdownResult, MixError> mixdown_render(const MixdownRequest& request,
                                                      const sync_core::CancelToken& cancel);

}  // namespace mix_core
