// Windowed sample-rate conversion: a range of output frames without converting the whole
// source, and the output range that an edit of the source disturbs.
//
// A window uses the kernel and the read positions of `convert_sample_rate`, so its frames
// are bit for bit the frames a conversion of the whole source would give, however the
// output is split into windows. Positions: p(k) = -128 + t + ... + t (k + 1 additions of
// t = source rate / target rate, each rounded to double); output frame k reads input
// frames floor(p(k)) .. floor(p(k)) + 256, frames outside [0, source frames) reading 0.
//
// Units: frames at the source rate for input positions, frames at the target rate for
// output positions; ranges are [start, end). Thread rules: no shared state; windows of one
// source may be converted in parallel. Never throws.
#pragma once

#include <cstdint>
#include <expected>

#include "pcm-core/audio_buffer.hpp"
#include "pcm-core/numeric.hpp"
#include "resample-core/resample/resample_error.hpp"
#include "sync-core/cancel_token.hpp"

namespace resample_core {

// What a window needs of its source, made by `rescale_window_to_rate`.
// For equal rates origin, end and start position are 0 and the clamped range is the
// window itself (limited to the source). For an empty window the ranges, frame count and
// start position are 0; rates, ratio and source frames are kept.
struct ResampleWindowPlan {
  pcm_core::i128 input_origin = 0;        // floor(p(start)): first input frame read (may be < 0)
  pcm_core::i128 input_end = 0;           // floor(p(end - 1)) + 257, one past the last read
  std::uint64_t clamped_input_start = 0;  // origin and end limited to [0, source frames]:
  std::uint64_t clamped_input_end = 0;    //   the source frames the caller must supply
  std::uint64_t source_frames = 0;
  std::uint64_t output_frames = 0;        // end - start
  double start_position = 0.0;            // p(start - 1); -128 for a window starting at 0
  double ratio = 0.0;                     // target / source
  std::uint32_t source_rate = 0;
  std::uint32_t target_rate = 0;

  friend bool operator==(const ResampleWindowPlan&, const ResampleWindowPlan&) = default;
};

// Output frames [start, end) of a whole conversion.
struct OutputRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const OutputRange&, const OutputRange&) = default;
};

// p(k) for step t = source rate / target rate: -128.0 plus k + 1 additions of `step`, each
// rounded to double, bit for bit; runs of additions that stay within one binary exponent
// are taken in closed form, so a large k costs about a hundred steps. `step` must be
// finite and positive.
double read_position(double step, std::uint64_t k) noexcept;

// `position` plus `additions` additions of `step`, each rounded to double, bit for bit.
// `position` finite, `step` finite and positive.
double advance_position(double position, double step, std::uint64_t additions) noexcept;

// The plan for output window [start, end) of a source of `source_frames` frames.
// Processing details: "output frame count overflow" (the total output does not fit in 64
// bits), "resampling selection exceeds output duration" (end past the total output),
// "invalid resampling support range" (a reversed window). A rate of 0 gives
// UnsupportedSampleRate(0).
std::expected<ResampleWindowPlan, ResampleError> rescale_window_to_rate(
    std::uint32_t source_rate, std::uint64_t source_frames, std::uint32_t target_rate,
    std::uint64_t start, std::uint64_t end);

// The window's frames at the target rate. `pcm` holds source frames from
// `pcm_first_frame` on; it must have the plan's source rate, lie within the plan's source
// frames and cover the plan's clamped input range. Rates differing, the result has the
// PCM's layout and interleaved samples (planar false); rates equal, it is the PCM region
// of the clamped range, storage order kept; an empty window gives an empty buffer that
// keeps the planar flag only when the rates are equal. Polls `cancel` before starting and
// every 1024 output frames (Cancelled).
// UnsupportedChannelLayout "resampling window needs mono or stereo PCM"; Processing
// "input window overflow", "PCM does not cover the converter's required input window",
// "filter input capacity overflow", "filter input origin overflow", "output capacity
// overflow", "invalid resampling support range" (a plan whose ranges disagree), or the
// region error's text for equal rates; AllocationFailed "resampling window".
std::expected<pcm_core::AudioBuffer, ResampleWindowError> resample_window(
    const ResampleWindowPlan& plan, const pcm_core::AudioBuffer& pcm,
    std::uint64_t pcm_first_frame, const sync_core::CancelToken& cancel);

// The output frames whose values change when source frames [change_start, change_end)
// change: every k with floor(p(k)) < change_end and floor(p(k)) + 257 > change_start.
// Equal rates give the changed range itself; an empty change gives the empty range at
// round(change_end x target / source). Processing details: "changed PCM exceeds source
// duration", "output frame count overflow", "invalid resampling support range" (a
// reversed change). A rate of 0 gives UnsupportedSampleRate(0).
std::expected<OutputRange, ResampleError> resampling_impact_window(
    std::uint32_t source_rate, std::uint64_t source_frames, std::uint32_t target_rate,
    std::uint64_t change_start, std::uint64_t change_end);

}  // namespace resample_core
