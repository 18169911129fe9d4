// Note-level edits of one clip: the structural note operations, retiming a note through the
// clip's time map, storing a note edit and taking over a reanalysis. The note model
// (pitch-core) changes the note list; these operations keep what hangs on note ids (note
// edits and their drawn curves, note formants, manual reference matches) in step.
//
// Every operation first copies the asset analysis' notes into the clip when it has none of
// its own ("materialise"). A refusal leaves the clip as it was; note-model refusals become
// ProjectError Invalid with the model's text.
//
// Threads: pure functions on the caller's working copy.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "pitch-core/correction/correction.hpp"
#include "pitch-core/notes/note_sequence.hpp"

namespace merrow_engine {

inline constexpr std::string_view kRetimeOverlapText = "retimed note overlaps neighboring note";
inline constexpr std::string_view kNoRenderSpanText = "note has no audible render span";
inline constexpr std::string_view kRippleOverflowText = "ripple timing overflow";

struct InsertNote {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<float> center;  // Hz; a manual centre lets the span be unvoiced
};
struct RemoveNote {
  pitch_core::NoteId id;
};
struct SplitNote {
  std::uint64_t position = 0;
  pitch_core::NoteId id;
};
struct MergeNotes {
  pitch_core::NoteId first;
  pitch_core::NoteId second;
};
struct ResizeNote {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  pitch_core::NoteId id;
};

// Index = the shared order: insert, remove, split, merge, resize.
using NoteOperation = std::variant<InsertNote, RemoveNote, SplitNote, MergeNotes, ResizeNote>;

// The note's span, or Missing "note NoteId(n)".
std::expected<pitch_core::SourceSpan, ProjectError> note_span_by_id(
    const pitch_core::NoteSequence& notes, pitch_core::NoteId id);

// The curve's points inside [start, end - 1], with points at start and end - 1 holding the
// curve's value there added where missing. An empty curve stays empty.
std::vector<pitch_core::DrawnPoint> clip_curve_to_span(std::span<const pitch_core::DrawnPoint> curve,
                                                       std::uint64_t start, std::uint64_t end);

// A drawn curve copied from one note, as (fraction of the note's length, cents) pairs.
struct CarriedPoint {
  float fraction = 0.0f;
  float cents = 0.0f;
};

// Places a carried curve on a note's span [start, end): fractions clamped to 0..=0.999 (NaN
// as 0), positions start + round(fraction x length) (half away from zero, at most end - 1),
// cents clamped to -2400..=2400; points not after the previous kept one are dropped. An
// empty span gives an empty curve.
std::vector<pitch_core::DrawnPoint> place_carried_curve(std::span<const CarriedPoint> curve,
                                                        std::uint64_t start, std::uint64_t end);

// Copies the analysis notes into the clip when it has none of its own.
void materialise_notes(Clip& clip, const AnalysisResult* analysis);

std::expected<void, ProjectError> apply_note_operation(Clip& clip, const NoteOperation& operation,
                                                       const AnalysisResult& analysis);

// Replaces the clip's first edit of the same note, or appends the edit.
void upsert_note_edit(Clip& clip, const AnalysisResult* analysis, pitch_core::NoteEdit edit);

// Takes over re-segmented notes; every note edit must still name a note ("reanalysis would
// remove edited note NoteId(n)"), and curves are clipped to their note's new span.
std::expected<void, ProjectError> apply_reanalysis_notes(Clip& clip,
                                                         const pitch_core::NoteSequence& analysis_notes,
                                                         const pitch_core::NoteSequence& next);

// Moves note `id` to render frames [start, end) by rewriting the clip's time map. An overlap
// of the previous audible note below 65 frames snaps to its end; a larger one is refused
// (kRetimeOverlapText). With ripple every later marker moves with the note's end; without,
// the gap before the next audible note absorbs the change.
std::expected<void, ProjectError> retime_note(Clip& clip, const AnalysisResult* analysis,
                                              pitch_core::NoteId id, std::uint64_t start,
                                              std::uint64_t end, bool ripple);

}  // namespace merrow_engine
