// WaveformLevels: peak and RMS overview of PCM for drawing a waveform.
//
// An accumulator sized once for a declared number of frames and a wanted number of bins,
// fed interleaved samples in runs of whole frames (a decoder can push packet by packet
// without keeping the file), and finished into a pyramid: the finest level with one span
// per bin that received frames, then levels that each merge pairs of the level below,
// down to one span for the whole signal. Nonfinite samples count as frames but not in the
// levels. No allocation after waveform_levels_new; owned by one caller, not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pcm_core {

struct LevelBin {
  double sum_of_squares = 0.0;     // of the finite samples, each square taken in double
  std::uint64_t finite_samples = 0;  // all channels
  std::uint64_t frames = 0;          // frames that fell in the bin, finite or not
  float peak = 0.0f;                 // largest |x| of a finite sample; 0 when none
};

struct LevelSpan {
  std::uint64_t start_frame = 0;  // first frame of the span
  std::uint64_t end_frame = 0;    // frame after the last
  float peak = 0.0f;
  float rms = 0.0f;  // over the span's finite samples; 0 when none
};

// Plain data; change it only through the three calls below.
struct WaveformLevels {
  std::vector<LevelBin> bins;         // in frame order
  std::size_t channels = 1;           // samples per frame of the fed PCM
  std::size_t total_frames = 1;       // declared frames, at least 1
  std::size_t consumed_frames = 0;    // frames fed so far
  std::size_t current_bin = 0;        // bin being filled
  std::size_t current_bin_end = 1;    // frame (exclusive) where the current bin ends
};

// Sizes the accumulator: `frames` is the declared total (0 is taken as 1); the bin count is
// min(bins, total) so no bin is narrower than a frame. Bin k covers frames
// ceil(total x k / count) to ceil(total x (k + 1) / count).
// Caller bugs, not input errors: `bins` and `channels` must be at least 1. Builds with
// assertions stop on a 0 with a message; other builds report it once on standard error
// and return an accumulator without bins, which takes nothing and finishes empty.
WaveformLevels waveform_levels_new(std::size_t frames, std::size_t bins, std::size_t channels);

// Adds a run of interleaved samples; its length must be a whole number of frames (a
// broken run is a caller bug: builds with assertions stop with "incomplete channel frame",
// others use its whole frames and drop the rest). A push after finish, or into an
// accumulator without bins, does nothing. Frames beyond the declared total all fall into
// the last bin.
void waveform_levels_push(WaveformLevels& levels, std::span<const float> samples);

// Consumes the bins and returns the levels, finest first: 1 + ceil(log2 N) levels for the
// N bins that received frames (empty bins are dropped), the last a single span over every
// fed frame. Nothing fed: an empty list.
std::vector<std::vector<LevelSpan>> waveform_levels_finish(WaveformLevels&& levels);

}  // namespace pcm_core
