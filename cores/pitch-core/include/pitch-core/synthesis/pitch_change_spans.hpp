// Pitch change spans: which source frames sound different after a pitch edit.
//
// Given the pitch a recording has (its contour), the target contour of the previous
// render and the new target, these return the spans of the source whose synthesized
// sound changes, so the render service re-renders only those and drops the cached
// renders they touch. A span where only one target differs from the source is always
// changed; one where both differ identically only if the two targets differ around it.
//
// Change lists are spans [start, end) of source frames, ascending, non-overlapping, with
// touching spans merged. All functions are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/synthesis/synthesis_error.hpp"
#include "pitch-core/synthesis/synthesis_source.hpp"

namespace pitch_core {

// The change list over the whole source [0, source_frames). InvalidInput "mismatched
// pitch change clocks" unless the three contours share source_rate and source_frames.
// Equal old and new point lists give an empty list at once.
std::expected<std::vector<SourceSpan>, SynthesisError> pitch_changes(
    const PitchContour& source, const PitchContour& old_target,
    const PitchContour& new_target);

// The same, looking only inside the frames each epoch region's renders reach
// (epoch_region_reach at the source's rate: its tracked epochs, on to the ends of its
// voiced run and across a gap to the next region of the run), regions taken in list order
// (ascending), all merged into one list.
std::expected<std::vector<SourceSpan>, SynthesisError> pitch_changes_in_regions(
    const PitchContour& source, const PitchContour& old_target,
    const PitchContour& new_target, std::span<const EpochRegion> regions);

// For a source prepared over all its frames (region_start 0, region_end at least the
// contour's source_frames) the changes inside its epoch regions' reach, since synthesis
// only changes frames there; otherwise the changes over the whole source. The source's
// contour is the recording's pitch; a source without one fails as mismatched clocks.
std::expected<std::vector<SourceSpan>, SynthesisError> build_pitch_changes(
    const SynthesisSource& source, const PitchContour& old_target,
    const PitchContour& new_target);

// Sorts spans by start and merges overlapping and touching ones. Empty spans are dropped
// unless they fall inside or at the edge of another span, where they merge away.
std::vector<SourceSpan> merge_change_spans(std::vector<SourceSpan> spans);

// What a harmony voice's plan contributes to its change list besides its curve.
struct VoiceChangeSide {
  float formant_semitones = 0.0f;
  std::optional<std::span<const SourceSpan>> guides;  // absent: the plan has no guides
};

// The change list of a harmony voice from its pitch changes (`changes`, from
// build_pitch_changes on the two plans' curves; when both plans share a nonzero formant
// shift, each span already widened to the formant blocks it reaches):
// - a formant shift that changed, or guides present on one side only: [0, source_frames);
// - both sides with guides that differ: the pitch changes plus every guide span found on
//   one side only (same start and end);
// - otherwise the pitch changes.
// The result is always sorted and merged, also when widened spans or guide spans overlap
// the pitch changes.
std::vector<SourceSpan> voice_change_spans(std::vector<SourceSpan> changes,
                                           const VoiceChangeSide& old_plan,
                                           const VoiceChangeSide& new_plan,
                                           std::uint64_t source_frames);

}  // namespace pitch_core
