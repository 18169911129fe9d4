// Synthesis geometry: the sample-clock arithmetic both resynthesis methods share.
//
// Resynthesis stays on the source clock (source frames at the source rate) until the very
// last step. The pieces here:
// - `render_geometry`: which output frames a source selection maps to and which source
//   frames (the context) are needed to compute them;
// - the working region: a copy of the source context that the renderers blend synthesized
//   samples into, with the counters every result reports;
// - `gather_sinc_taps`: one 32-tap sinc read of a PCM buffer (channels 0 and 1), and
//   `gather_sinc_taps_lanes` for several reads at once;
// - `resample_synthesis_region`: the rate step from the working region to the output rate.
//
// Positions are unsigned 64-bit frames, spans are [start, end). Output frame 0 is source
// frame 0. Everything here is plain data and pure functions, safe on any thread; a working
// region belongs to one render.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/synthesis/synthesis_error.hpp"
#include "resample-core/resample/sinc_interpolator.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

struct RenderGeometry {
  std::uint64_t context_start = 0;  // source frames whose PCM the output needs, including
  std::uint64_t context_end = 0;    // the interpolation context of the rate step
  std::uint64_t selection_start = 0;  // source frames the caller asked for
  std::uint64_t selection_end = 0;
  std::uint64_t output_start = 0;  // output frames on the output clock
  std::uint64_t output_end = 0;
  std::uint32_t output_rate = 0;  // Hz

  friend bool operator==(const RenderGeometry&, const RenderGeometry&) = default;
};

// Counters in source frames inside the selection.
struct SynthesisStats {
  std::uint64_t synthesized = 0;  // written by a renderer with a positive weight
  std::uint64_t unchanged = 0;    // selection length minus synthesized
  std::uint64_t limited = 0;      // written from a pulse clamped to the method's ratio range
  std::uint64_t uncovered = 0;    // in a differing span but beyond every epoch region's reach

  friend bool operator==(const SynthesisStats&, const SynthesisStats&) = default;
};

struct SynthesisOutput {
  pcm_core::AudioBuffer pcm;  // output_end - output_start frames at the output rate, with the
                              // source's layout and planar flag
  std::uint64_t selection_start = 0;
  std::uint64_t selection_end = 0;
  std::uint64_t output_start = 0;
  std::uint64_t output_end = 0;
  SynthesisStats stats;
};

// The geometry of selection [l, h) of a source of `source_frames` frames at `source_rate`
// rendered at `output_rate` (both rates nonzero; the callers check them):
// output_start = floor((l v + floor(c / 2)) / c), output_end likewise from h (128-bit).
// At equal rates, or for an empty output, the context is the selection; otherwise it runs
// from 15 frames before the source position of the first output frame to 17 after that of
// the last, clamped to [0, source_frames]. TooLarge when an output position does not fit
// in 64 bits or the output range is inverted (as for a selection with h < l); InvalidInput
// "invalid rate ratio" for a zero rate.
std::expected<RenderGeometry, SynthesisError> render_geometry(std::uint64_t source_frames,
                                                              std::uint32_t source_rate,
                                                              SourceSpan selection,
                                                              std::uint32_t output_rate);

// A read view of PCM for the renderers' inner loops: the sample pointer and the frame and
// channel counts computed once. It borrows the buffer's samples.
struct SynthesisPcmView {
  const float* samples = nullptr;
  std::size_t channels = 0;
  std::size_t frames = 0;
  bool planar = false;
};

SynthesisPcmView synthesis_pcm_view(const pcm_core::AudioBuffer& buffer) noexcept;

// The working region of one render: the source PCM over the context, blended in place by
// the renderers, then handed to the rate step.
struct SynthesisWorkingRegion {
  pcm_core::AudioBuffer pcm;  // source frames [context_start, context_end) at the source rate
  std::uint64_t context_start = 0;
  std::uint64_t selection_start = 0;
  std::uint64_t selection_end = 0;
  SynthesisStats stats;
};

// A copy of `source` over the geometry's context (pcm_region; its failure becomes Pcm),
// with all counters 0.
std::expected<SynthesisWorkingRegion, SynthesisError> make_working_region(
    const pcm_core::AudioBuffer& source, const RenderGeometry& geometry);

// Blends (x0, x1) into the frames of a working region, as blend_region_sample does, with
// what that looks up on every call (the layout, the frame count) looked up once: the
// renderers write every frame through one. Only frames inside `counted` (and the
// selection) count: where renders overlap, each frame is counted by the one that owns it.
// It holds the region by reference.
class RegionWriter {
 public:
  explicit RegionWriter(SynthesisWorkingRegion& region,
                        SourceSpan counted = {0, std::numeric_limits<std::uint64_t>::max()}) noexcept
      : region_(region),
        samples_(region.pcm.samples.data()),
        channels_(region.pcm.channel_count()),
        frames_(channels_ == 0 ? 0 : region.pcm.samples.size() / channels_),
        planar_(region.pcm.planar),
        context_start_(region.context_start),
        count_start_(std::max(region.selection_start, counted.start)),
        count_end_(std::min(region.selection_end, counted.end)) {}

  // new = x w + old (1 - w) in 64-bit, stored as a 32-bit float; channel 1 only when the
  // region is not mono. A weight not above 0 does nothing. A frame inside the selection
  // (and the counted frames) counts as synthesized, and as limited when `limited` is set.
  // An n outside the region's frames is InvalidInput (kContextOutsidePreparedReason);
  // NonFiniteOutput when a stored value is not finite.
  std::expected<void, SynthesisError> blend(double weight, std::uint64_t n, double x0, double x1,
                                            bool limited) noexcept {
    if (!(weight > 0.0)) return {};
    if (n < context_start_ || n - context_start_ >= frames_) {
      return std::unexpected(SynthesisError::invalid_input(kContextOutsidePreparedReason));
    }
    const std::uint64_t i = n - context_start_;
    const std::size_t at0 = planar_ ? i : i * channels_;
    const std::size_t at1 = planar_ ? i + frames_ : at0 + 1;
    const double keep = 1.0 - weight;
    const auto v0 = static_cast<float>(x0 * weight + static_cast<double>(samples_[at0]) * keep);
    if (!std::isfinite(v0)) return std::unexpected(SynthesisError::non_finite_output());
    samples_[at0] = v0;
    if (channels_ != 1) {
      const auto v1 = static_cast<float>(x1 * weight + static_cast<double>(samples_[at1]) * keep);
      if (!std::isfinite(v1)) return std::unexpected(SynthesisError::non_finite_output());
      samples_[at1] = v1;
    }
    if (n >= count_start_ && n < count_end_) {
      region_.stats.synthesized += 1;
      if (limited) region_.stats.limited += 1;
    }
    return {};
  }

 private:
  SynthesisWorkingRegion& region_;
  float* samples_;
  std::size_t channels_;
  std::size_t frames_;
  bool planar_;
  std::uint64_t context_start_;
  std::uint64_t count_start_;
  std::uint64_t count_end_;
};

// One frame through a RegionWriter of `region`.
inline std::expected<void, SynthesisError> blend_region_sample(SynthesisWorkingRegion& region,
                                                               double weight, std::uint64_t n,
                                                               double x0, double x1,
                                                               bool limited) {
  return RegionWriter(region).blend(weight, n, x0, x1, limited);
}

// The signal of channels 0 and 1 at frame `index` + `fraction`, from the 32 frames
// index - 15 .. index + 16, each clamped into [lo, hi - 1] (hi > lo), through
// `sinc_interpolate`. Mono gives 0 for channel 1; other channel counts read channel 0 only.
resample_core::StereoSample gather_sinc_taps(const SynthesisPcmView& pcm,
                                             const resample_core::SincTable& table,
                                             std::uint64_t index, double fraction,
                                             std::uint64_t lo, std::uint64_t hi) noexcept;

// Up to kSincReadLanes reads of gather_sinc_taps side by side: read l is at index[l] +
// fraction[l] (l < count), and each gives the value gather_sinc_taps gives, its sums taken
// in the same order. One read's sums wait on each other; reads taken together do not.
inline constexpr std::size_t kSincReadLanes = 8;
struct SincReads {
  std::array<float, kSincReadLanes> left{};
  std::array<float, kSincReadLanes> right{};
};
void gather_sinc_taps_lanes(const SynthesisPcmView& pcm, const resample_core::SincTable& table,
                            const std::array<std::uint64_t, kSincReadLanes>& index,
                            const std::array<double, kSincReadLanes>& fraction, std::size_t count,
                            std::uint64_t lo, std::uint64_t hi, SincReads& out) noexcept;

// The rate step: the working region (at the source rate `region.pcm.sample_rate`) as the
// output of the geometry. At equal rates the region's PCM is moved into the result as it
// is; otherwise every output frame is a 32-tap sinc read of the region at its exact source
// position. Sets `unchanged` = selection length - synthesized. Cancelled (checked first and
// every 1024 output frames), TooLarge (output buffer), InvalidInput "invalid rate ratio"
// (no sinc table for the ratio), NonFiniteOutput.
std::expected<SynthesisOutput, SynthesisError> resample_synthesis_region(
    SynthesisWorkingRegion&& region, const RenderGeometry& geometry,
    const sync_core::CancelToken& cancel);

}  // namespace pitch_core
