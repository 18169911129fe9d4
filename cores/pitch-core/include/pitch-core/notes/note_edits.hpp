// Note edits: the structural changes of a NoteSequence that the editing session makes
// when the user glues, splits, draws, deletes or resizes notes, and the region
// re-analysis of the engine.
//
// Each edit works on one sequence in place and either succeeds completely or leaves the
// sequence exactly as it was with a NotesError. Every edit except `remove_note` first
// validates the sequence (validate_note_sequence) and stops with its error. Edits taking
// a PitchTrack then check it: Invalid "invalid source pitch track" when it breaks the
// track invariants (find_pitch_track_defect), Invalid "edit uses a different source pitch
// track" when its source rate or length differs from the sequence's. Every note they
// create or reshape is computed anew by note_expression over its new span, whose failure
// passes through. New identifiers come from `next_id` (allocate_note_id): Exhausted when
// none is left.
//
// Spans are source frames [start, end). A span that is empty or reversed, or ends beyond
// the source, is refused with Invalid "note range must be inside the source".
//
// Plain computations on the caller's thread; the caller owns the sequence exclusively
// for the length of a call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/notes/notes_error.hpp"
#include "pitch-core/contour/pitch_track.hpp"

namespace pitch_core {

// The range [start, end) widened to the whole notes it overlaps, for the region
// re-analysis: segment the returned range anew, then hand it to replace_note_region.
// Invalid "note analysis selection is outside the source" for an empty range or one
// ending beyond the source; Invalid "invalid expanded note analysis range" when the
// widened range is reversed.
std::expected<SourceSpan, NotesError> select_notes_in_range(const NoteSequence& sequence,
                                                            std::uint64_t start,
                                                            std::uint64_t end);

// Replaces the notes overlapping [start, end) (whole, also one reaching over a boundary)
// by the replacement's notes. Each replacement note, in order, takes the identifier of
// the old region note it overlaps by at least half the shorter span (rounded up), the
// largest such overlap winning and a later candidate winning a tie, each old identifier
// used once; the others get fresh identifiers. The replacement's own identifiers are
// not kept. Validates both sequences; Invalid "replacement note region does not match
// existing analysis" when the replacement has another rate or length or a note outside
// [start, end].
std::expected<void, NotesError> replace_note_region(NoteSequence& sequence, std::uint64_t start,
                                                    std::uint64_t end,
                                                    const NoteSequence& replacement);

// Merges note `first` with the note right after it, which must be `second`, into one
// note over [start of first, end of second) with the identifier `first`, gap included.
// Missing when `first` does not exist; Invalid "merge requires consecutive notes in
// source order" when the next note is not `second`.
std::expected<void, NotesError> merge_notes(NoteSequence& sequence, const PitchTrack& track,
                                            NoteId first, NoteId second);

// Splits note `id` at `position` (strictly inside it): the left part keeps the
// identifier, the right part gets a fresh one, which is returned. Missing for an unknown
// note; Invalid "split point must be inside the note".
std::expected<NoteId, NotesError> split_note(NoteSequence& sequence, const PitchTrack& track,
                                             NoteId id, std::uint64_t position);

// Adds a note over the free span [start, end) with a fresh identifier, which is
// returned. With `center` (Hz, positive and finite) the span may be unvoiced. Overlap
// when the span collides with a neighbour (touching is fine).
std::expected<NoteId, NotesError> insert_note(NoteSequence& sequence, const PitchTrack& track,
                                              std::uint64_t start, std::uint64_t end,
                                              std::optional<float> center);

// Removes note `id`, shifting the later notes; `next_id` stays. Missing for an unknown
// note. Does not validate the sequence.
std::expected<void, NotesError> remove_note(NoteSequence& sequence, NoteId id);

// Moves note `id` to [start, end), computed anew without a manual centre. Missing for an
// unknown note; Overlap when the previous note ends after `start` or the next starts
// before `end`.
std::expected<void, NotesError> resize_note(NoteSequence& sequence, const PitchTrack& track,
                                            NoteId id, std::uint64_t start, std::uint64_t end);

}  // namespace pitch_core
