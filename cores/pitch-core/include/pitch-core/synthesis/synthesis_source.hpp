// SynthesisSource: a recording prepared for resynthesis, with its pitch epochs.
//
// Both synthesis methods rebuild the voice from pitch periods of the recording, so they
// need to know where each period starts. Epoch detection walks every voiced run of the
// source contour: the first epoch of a run is the steepest point of the first period,
// every later one the best match of a 25-point waveform template taken around the
// previous epoch, searched about one expected period further on. Where tracking breaks
// (the pitch leaves 25 Hz .. 0.2 x rate, silence, a poor match) the current list closes;
// lists of at least 4 epochs become an `EpochRegion`.
//
// A source is prepared once per recording, contour and range and then read by any number
// of renders at once: it is immutable and keeps its PCM and contour alive through shared
// handles. Positions are source frames at the PCM's rate; spans are [start, end).
// Preparation runs on the caller's thread; cancellation is polled at the start, every
// 1024 contour points, every 32 detection steps and at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/synthesis/synthesis_error.hpp"
#include "pitch-core/synthesis/synthesis_geometry.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

// One voiced stretch in which epochs were tracked without a break.
struct EpochRegion {
  std::vector<std::uint64_t> epochs;  // strictly increasing source frames, at least 4
  std::uint64_t first_epoch = 0;
  std::uint64_t last_epoch = 0;
  std::uint64_t run_start = 0;  // the contour's voiced run [run_start, run_end) the region
  std::uint64_t run_end = 0;    // was found in; renderers clamp every read into it
  std::uint64_t max_spacing = 0;  // longest period of the region
  // Where each epoch lies to a fraction of a frame: the exact position minus the epoch's
  // frame, within -0.5 ..= 0.5. Renderers read grains and periods from the exact positions,
  // so neighbouring grains agree to a fraction of a frame and their high harmonics add up.
  // Empty (or shorter than `epochs`): whole frames.
  std::vector<float> fractions;

  friend bool operator==(const EpochRegion&, const EpochRegion&) = default;
};

// Epoch k of `region` to a fraction of a frame.
inline double exact_epoch(const EpochRegion& region, std::size_t k) noexcept {
  const double whole = static_cast<double>(region.epochs[k]);
  return k < region.fractions.size() ? whole + static_cast<double>(region.fractions[k]) : whole;
}

struct SynthesisSource {
  std::shared_ptr<const pcm_core::AudioBuffer> pcm;
  std::shared_ptr<const PitchContour> contour;  // the pitch the recording has
  std::vector<EpochRegion> regions;             // ascending
  std::uint64_t region_start = 0;  // the prepared range [region_start, region_end): a render
  std::uint64_t region_end = 0;    // may only use source frames inside it
};

// Preparation of [0, frames) and of [start, end). Checks, in order: the cancel token
// (Cancelled); the PCM rate within 8000 ..= 192000 Hz ("sample rate must be 8000 to 192000
// Hz"); the contour's rate and frame count equal to the PCM's ("pitch curve does not
// match the PCM time base"); the range end within the frame count ("preparation region is
// outside the source"; a start at or after the end gives a source without regions);
// validate_pcm (Pcm). Null handles count as a buffer without a rate and as a mismatched
// contour.
std::expected<SynthesisSource, SynthesisError> prepare_synthesis_source(
    std::shared_ptr<const pcm_core::AudioBuffer> pcm,
    std::shared_ptr<const PitchContour> contour, const sync_core::CancelToken& cancel);
std::expected<SynthesisSource, SynthesisError> prepare_synthesis_source_range(
    std::shared_ptr<const pcm_core::AudioBuffer> pcm,
    std::shared_ptr<const PitchContour> contour, std::uint64_t start, std::uint64_t end,
    const sync_core::CancelToken& cancel);

// The common body of both, with the range [0, frames) when none is given. The synthesis
// entry passes borrowed (non-owning) handles; such a source must not outlive the call.
std::expected<SynthesisSource, SynthesisError> build_synthesis_source(
    std::shared_ptr<const pcm_core::AudioBuffer> pcm,
    std::shared_ptr<const PitchContour> contour, std::optional<SourceSpan> range,
    const sync_core::CancelToken& cancel);

// Appends the epoch regions of the voiced run `run` to `out`. A run that does not overlap
// `prepared`, or is shorter than 2 frames, gives none; one that overlaps is tracked whole.
// `pcm_rate` is the PCM's rate; the contour's rate gives the expected periods. Fails only
// with Cancelled (checked every 32 steps, the first included).
std::expected<void, SynthesisError> detect_epochs(SourceSpan run, SourceSpan prepared,
                                                  const SynthesisPcmView& pcm,
                                                  std::uint32_t pcm_rate,
                                                  const PitchContour& contour,
                                                  const sync_core::CancelToken& cancel,
                                                  std::vector<EpochRegion>& out);

// The mono value of frame position + offset (saturating at 0 and at the largest position),
// clamped into the run [start, end - 1] (end > start): the sample of a mono buffer, the
// 32-bit mean of left and right of a stereo one.
float mono_sample_at(const SynthesisPcmView& pcm, std::uint64_t position, std::int64_t offset,
                     SourceSpan run) noexcept;

inline constexpr std::size_t kEpochTemplatePoints = 25;

struct EpochTemplate {
  std::array<double, kEpochTemplatePoints> values{};  // mono values minus their mean
  double energy = 0.0;                                // sum of the squared values
};

// The 25 mono values at centre + offsets(j) (mono_sample_at within `run`), minus their mean.
EpochTemplate epoch_template(const SynthesisPcmView& pcm, std::uint64_t centre, SourceSpan run,
                             const std::array<std::int64_t, kEpochTemplatePoints>& offsets) noexcept;

// How well the template around each candidate frame matches `reference` (taken around the
// last epoch with the same offsets): nothing (score -infinity, correlation 0) where the
// candidate's template energy is not within 0.12 ..= 8 times the reference's; otherwise the
// normalised correlation of the two templates, and as the score that correlation less
// 0.13 x |candidate - expected| / expected_period. Each candidate gets the values
// epoch_template and a plain sum over its points give it, whatever the others.
struct EpochMatch {
  double score = -std::numeric_limits<double>::infinity();
  double correlation = 0.0;
};
void match_epoch_candidates(const SynthesisPcmView& pcm, SourceSpan run,
                            const std::array<std::int64_t, kEpochTemplatePoints>& offsets,
                            const EpochTemplate& reference, double expected,
                            double expected_period, std::span<const std::uint64_t> candidates,
                            std::span<EpochMatch> out) noexcept;

}  // namespace pitch_core
