// Formant block processing: applies a formant shift to PCM, block by block on the grid of a
// `FormantPlan`.
//
// The shifted signal is the dry signal plus a correction: only STFT frames with a nonzero
// shift are transformed, their change (spectrum x (gain - 1)) is overlap-added and added to
// the dry samples. A frame whose shift is exactly 0 (either sign) is never transformed, so
// positions that no shifted frame reaches keep their input samples bit for bit; any other
// value, NaN included, shifts its frame.
//
// Every step reads one frame size of input beyond the output it keeps (or up to the
// signal's end), and frame centres sit on multiples of the hop counted from position 0, so
// the output of a position does not depend on how a range is cut: rendering 0..T at once,
// in parts cut at multiples of `formant_block_len`, or block by block with
// `formant_stft_block` (in any order, on any threads) gives the same samples.
//
// Frame k of a window that starts at source position O is centred at O + k x hop. Mono
// sources are worked four blocks per step and only the frames that overlap the kept output
// are analysed; stereo sources one block per step, both channels taking the same gains,
// estimated from the root-sum-square magnitude of the two.
//
// Threads: the plan is shared read-only; every call makes its own workspaces. The shift
// provider may be called from several threads at once when blocks run in parallel.
// Cancellation is polled between steps and, for mono sources, before every STFT frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "fft-core/stft.hpp"
#include "fx-core/formant/formant_plan.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "sync-core/cancel_token.hpp"

namespace fx_core {

// Given a window [window_start, window_end) of source positions and its frame count Q,
// returns Q frame shifts in semitones for the centres window_start, window_start + hop, ...
// (window_start is always a multiple of the hop), or an error that ends the render.
// Called once per step. An empty provider gives every frame 0.
using ShiftProvider = std::function<std::expected<std::vector<float>, FormantError>(
    std::size_t window_start, std::size_t window_end, std::size_t frame_count)>;

// A provider that gives every frame the same shift (a harmony voice's).
ShiftProvider constant_shift(float shift_semitones);

// The shifted samples of one processing window: one array per channel (one for mono, two
// for stereo), each covering the whole window.
struct FormantBlockResult {
  std::vector<std::vector<float>> channels;
};

// Renders positions start..end-1 of a signal of `total` frames. `source` holds positions
// offset..offset+frames-1 of that signal (the whole signal when offset is 0 and it holds
// `total` frames); it must cover the input window that `align_range_to_blocks` gives for
// the range. Returns a buffer with the source's layout, rate and planar flag holding
// end - start frames (frame j is position start + j), or: Cancelled (token set at the start
// or at a step), UnsupportedLayout (not mono or stereo, another rate than the plan's, an odd
// stereo sample count), SelectionOutOfRange (end past `total`, the source not covering the
// window, offset + frames past `total`), TooLarge, SampleOutOfRange (a window sample that
// is nonfinite or above 3.4028235e38 / (N x 256), or one made nonfinite by the shift), the
// provider's error, or Stft (fewer shifts than frames: InvalidGeometry).
std::expected<pcm_core::AudioBuffer, FormantError> formant_stft_blocks(
    const FormantPlan& plan, const pcm_core::AudioBuffer& source, std::size_t offset,
    std::size_t total, std::size_t start, std::size_t end, const ShiftProvider& shifts,
    const sync_core::CancelToken& cancel);

// Grid blocks [first, end) that output positions start..end-1 touch: the units a parallel
// driver hands out to `formant_stft_block`. Empty for start >= end; TooLarge for a bad grid.
struct FormantBlockSpan {
  std::size_t first = 0;
  std::size_t end = 0;

  friend bool operator==(const FormantBlockSpan&, const FormantBlockSpan&) = default;
};
std::expected<FormantBlockSpan, FormantError> formant_range_blocks(const FormantPlan& plan,
                                                                   std::size_t start,
                                                                   std::size_t end) noexcept;

// One block of the render `formant_stft_blocks` makes for the same arguments: writes output
// positions max(block x D, start) to min((block + 1) x D, end) - 1 into `output`, which must
// be the buffer `formant_output_buffer(source, end - start)` gives (same layout, rate,
// planar flag and frame count; else UnsupportedLayout). `block` must lie in
// `formant_range_blocks(plan, start, end)` (else SelectionOutOfRange). The other checks and
// errors are those of `formant_stft_blocks`. Calls for different blocks touch disjoint
// samples of `output` and may run on several threads at once; the buffer must not be
// resized meanwhile. On failure the block's part of `output` is left as it was.
std::expected<void, FormantError> formant_stft_block(const FormantPlan& plan,
                                                     const pcm_core::AudioBuffer& source,
                                                     std::size_t offset, std::size_t total,
                                                     std::size_t start, std::size_t end,
                                                     std::size_t block, const ShiftProvider& shifts,
                                                     const sync_core::CancelToken& cancel,
                                                     pcm_core::AudioBuffer& output);

// The shifted window [window_start, window_end) of `source` (indices into its frames):
// copies the window per channel, checks its samples (SampleOutOfRange), and unless every
// shift is 0 adds the correction of the frames with a nonzero shift. `keep_start` and
// `keep_end` (relative to window_start) bound the output that must be right; mono work is
// confined to the frames that reach it, stereo work covers the whole window. The plan's
// frame size and hop are used. `shifts` holds one value per frame of the window (Stft
// wrapping InvalidGeometry when a frame needs a missing one). `stop` is asked before every
// mono frame (Cancelled). The source must be mono or stereo (UnsupportedLayout) and the
// window and keep range inside it (SelectionOutOfRange).
std::expected<FormantBlockResult, FormantError> process_formant_block(
    const pcm_core::AudioBuffer& source, std::size_t window_start, std::size_t window_end,
    std::size_t keep_start, std::size_t keep_end, std::span<const float> shifts,
    const FormantPlan& plan, const fft_core::StopCheck& stop);

// Copies result values keep_start - window_start .. keep_end - window_start - 1 of each
// channel into output positions keep_start - start .. keep_end - start - 1, where `output`
// holds the output range [start, end) (planar: one run per channel; interleaved: frame
// after frame). All positions are absolute source positions; the kept range must lie in
// both the result and the output range (otherwise nothing more is stored and the broken
// invariant is counted: "formant block ranges fit the output", "formant block result covers
// the kept range").
void store_formant_block(pcm_core::AudioBuffer& output, const FormantBlockResult& result,
                         std::size_t start, std::size_t end, std::size_t keep_start,
                         std::size_t keep_end, std::size_t window_start) noexcept;

// A silent buffer with the template's layout, rate and planar flag and `frames` frames (one
// sample per frame and channel), or TooLarge when the size overflows or cannot be had.
std::expected<pcm_core::AudioBuffer, FormantError> formant_output_buffer(
    const pcm_core::AudioBuffer& layout_template, std::size_t frames);

}  // namespace fx_core
