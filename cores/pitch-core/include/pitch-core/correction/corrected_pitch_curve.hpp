// The corrected pitch curve: the pitch a clip's voice shall have after correction.
//
// Moves the detected contour of a clip's source note by note under the clip's correction
// set (parameters, patches, note edits, selections) toward each note's target: the
// note edit's target when it sets one, else the automatic tuning target, else `keep`.
// The result is again a PitchContour on the same source clock, which the resynthesis
// compares with the detected contour. Outside every note only the static offsets and the
// selections apply; a `bypass` note keeps its recorded pitch.
//
// Units: source frames at the contour's rate, pitches Hz, offsets cents. Pure computation
// on the caller's thread, apart from one cancel check per output point.
#pragma once

#include <expected>
#include <span>

#include "pitch-core/correction/correction.hpp"
#include "pitch-core/correction/correction_error.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

// The tuning target chosen for one note from the project's tuning settings. At most one
// per note.
struct AutomaticTarget {
  NoteId note;
  NoteTarget target;

  friend bool operator==(const AutomaticTarget&, const AutomaticTarget&) = default;
};

// The corrected contour, or the first failure in this order: `resolve_note_edits`;
// contour and notes on different clocks ("note sequence and contour have different
// sources"); two automatic targets for one note or one for an unknown note ("duplicate
// or unknown automatic target note"); the cancel token set at any output point ("correction
// cancelled"); a corrected pitch that is not a positive finite 32-bit float ("target
// pitch is outside numeric range"). Nothing partial is returned.
//
// Output points lie at every contour point and drawn point; with `boundary_flag` also at
// the edges (start - 1, start, end - 1, end, within the source) of every note whose edit
// changes something against its automatic target, or whose automatic target is bypass;
// and always at the edges of every selection. When no pitch changes, the result is a copy
// of `contour` (the added positions are dropped).
std::expected<PitchContour, CorrectionError> corrected_pitch_curve(
    const PitchContour& contour, const NoteSequence& notes,
    std::span<const AutomaticTarget> automatic_targets, const CorrectionSet& correction,
    bool boundary_flag, const sync_core::CancelToken& cancel);

// The same with the boundary flag set: what the render service uses.
std::expected<PitchContour, CorrectionError> corrected_pitch_curve_for_render(
    const PitchContour& contour, const NoteSequence& notes,
    std::span<const AutomaticTarget> automatic_targets, const CorrectionSet& correction,
    const sync_core::CancelToken& cancel);

}  // namespace pitch_core
