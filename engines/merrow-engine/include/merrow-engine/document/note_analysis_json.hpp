// JSON forms of a note analysis: pitch-core's NoteSequence, Note, NoteExpression, Vibrato,
// Glide and PitchPoint.
//
// One form serves three outputs: a clip's own "notes" in "project.json" (pretty, read from
// the parsed document), the "notes" of an analysis entry (compact, read straight from its
// text) and the content digest of cache keys (compact). Only the whitespace differs.
//
// Keys, in the order written (every key always written, an absent optional as null):
// - NoteSequence: "rate", "source_frames", "notes", "next_id"
// - Note: "id", "range", "center", "confidence", "source_curve", "expression"
// - NoteExpression: "drift_cents", "modulation_rms_cents", "vibrato", "glide"
// - Vibrato: "onset", "rate_hz", "depth_cents"
// - Glide: "from", "to"
// - PitchPoint: "position", "pitch"
//
// Reading (both paths, see project-core/json/json_read.hpp for what differs between them):
// - every key is required except "vibrato", "glide" and a point's "pitch" (missing or null:
//   absent); an unknown key is skipped with its value; the array form needs every value.
// - "rate" refuses 0 ("a nonzero u32"), "id" refuses 0 ("a nonzero u64"); "range" is
//   [start, end] ("sample span is reversed" when end < start).
// - "center", "from", "to" and a present point "pitch" must be finite and positive as f32,
//   else "pitch must be finite and positive"; other floats take any number whose f32 is
//   finite.
// Reading checks values one by one; the sequence as a whole is checked by pitch-core's
// validate_note_sequence, which the caller runs.
//
// Writing fails (instead of writing something that would not read back) when a float the
// reader refuses as null is not finite ("cannot write `confidence`: the value is not
// finite"), or when a pitch is present but not finite and positive ("cannot write `center`:
// pitch must be finite and positive").
//
// Threads: constant tables and pure functions.
#pragma once

#include <string_view>

#include "merrow-engine/document/document_json.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace project_core {

template <>
struct JsonRead<pitch_core::SourceSpan> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::NoteSequence> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::Note> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::NoteExpression> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::Vibrato> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::Glide> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::PitchPoint> {
  static const JsonValueReader reader;
};

}  // namespace project_core

namespace merrow_engine {

// The text of a pitch that is 0, negative or beyond the f32 range (a note's, a tune
// target's, an observation's).
inline constexpr std::string_view kPitchFinitePositiveText = "pitch must be finite and positive";

// True when `hz` can be stored as a pitch: finite and greater than 0.
bool is_storable_pitch(float hz) noexcept;

// Reader of a pitch field (f32, finite and positive; integers accepted). Shared with the
// other document readers that store pitches (alignment observations, pitch frames, tune
// targets).
extern const project_core::JsonValueReader kPitchReader;

// Writes a pitch, failing the write when it is not finite and positive.
void write_pitch(project_core::JsonWriter& w, std::string_view key, float hz);

// pitch-core's SourceSpan (a note's range, an edit's selection, a chord's or guide's span):
// only the array [start, end], read like SampleSpan ("sample span is reversed" when
// end < start).
void write_json(project_core::JsonWriter& w, const pitch_core::SourceSpan& span);

void write_json(project_core::JsonWriter& w, const pitch_core::NoteSequence& sequence);
void write_json(project_core::JsonWriter& w, const pitch_core::Note& note);
void write_json(project_core::JsonWriter& w, const pitch_core::NoteExpression& expression);
void write_json(project_core::JsonWriter& w, const pitch_core::Vibrato& vibrato);
void write_json(project_core::JsonWriter& w, const pitch_core::Glide& glide);
void write_json(project_core::JsonWriter& w, const pitch_core::PitchPoint& point);

}  // namespace merrow_engine
