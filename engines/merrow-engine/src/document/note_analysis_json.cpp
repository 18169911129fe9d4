// JSON of note sequences, notes, their expression and source curves.
#include "merrow-engine/document/note_analysis_json.hpp"

#include <cmath>

#include <fmt/format.h>

#include "document_json_support.hpp"
#include "json_array_forms.hpp"

namespace merrow_engine {

namespace {

// Any number rounded to f32 like every float field, then the pitch rule. A value that
// rounds to 0 or to infinity is refused with the same text as 0 or a negative number.
JsonStep read_pitch(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  // The shared f32 reader leaves its rounded result in `frame.target`, so the check below tests
  // the number that will be stored, not the one in the text. For example `1e-60` arrives as 0 and
  // `1e39` is beyond the f32 range, although both are positive finite numbers as written.
  const JsonStep step = project_core::json_read_f32(frame, reader, event);
  if (step != JsonStep::Done) return step;
  // The cast holds only while `frame.target` points to a float, so attach this reader to plain
  // float fields such as `Note::center` or `Glide::from`. Optional pitches go through
  // `detail::kOptionalPitchReader` instead.
  if (!is_storable_pitch(*static_cast<const float*>(frame.target))) {
    return reader.fail(JsonError::message(kPitchFinitePositiveText));
  }
  return JsonStep::Done;
}

}  // namespace

// `constinit` makes the compiler reject any initializer that would have to run at startup, so
// other static objects cannot meet this reader before it is set up.
constinit const JsonValueReader kPitchReader{&read_pitch, nullptr, nullptr};

namespace {

// A null or left-out pitch is accepted, because `write_json` for a point writes null when the
// pitch is absent. The key strings here and in that function have to change together.
constexpr JsonField kNoteAnalysisJsonPointFields[] = {
    json_field<&pitch_core::PitchPoint::position>("position"),
    json_field<&pitch_core::PitchPoint::pitch>("pitch", JsonPresence::Optional,
                                               detail::kOptionalPitchReader),
};
constexpr JsonRecord kNoteAnalysisJsonPointRecord{"struct PitchPoint", kNoteAnalysisJsonPointFields, JsonUnknownKeys::Skip};

// Rate and depth use the finite-number reader rather than the pitch reader: they are not pitches,
// so the rule that a value must be above zero is not applied to them here.
constexpr JsonField kVibratoFields[] = {
    json_field<&pitch_core::Vibrato::onset>("onset"),
    json_field<&pitch_core::Vibrato::rate_hz>("rate_hz", JsonPresence::Required,
                                              detail::kFiniteF32),
    json_field<&pitch_core::Vibrato::depth_cents>("depth_cents", JsonPresence::Required,
                                                  detail::kFiniteF32),
};
constexpr JsonRecord kVibratoRecord{"struct Vibrato", kVibratoFields, JsonUnknownKeys::Skip};

// Both ends are required and both follow the pitch rule, so half a glide cannot be read. A note
// without a glide leaves out the whole object, which `kExpressionFields` allows.
constexpr JsonField kGlideFields[] = {
    json_field<&pitch_core::Glide::from>("from", JsonPresence::Required, kPitchReader),
    json_field<&pitch_core::Glide::to>("to", JsonPresence::Required, kPitchReader),
};
constexpr JsonRecord kGlideRecord{"struct Glide", kGlideFields, JsonUnknownKeys::Skip};

// The two cents values must be present, while vibrato and glide may each be missing on their own.
// That mirrors the writer, which puts null for either one.
constexpr JsonField kExpressionFields[] = {
    json_field<&pitch_core::NoteExpression::drift_cents>("drift_cents", JsonPresence::Required,
                                                         detail::kFiniteF32),
    json_field<&pitch_core::NoteExpression::modulation_rms_cents>(
        "modulation_rms_cents", JsonPresence::Required, detail::kFiniteF32),
    json_field<&pitch_core::NoteExpression::vibrato>("vibrato", JsonPresence::Optional),
    json_field<&pitch_core::NoteExpression::glide>("glide", JsonPresence::Optional),
};
constexpr JsonRecord kExpressionRecord{"struct NoteExpression", kExpressionFields,
                                       JsonUnknownKeys::Skip};

// Unlike the pitch of a curve point, the center of a note is required: a note without a usable
// pitch is refused, while its source curve may still contain points that have none.
constexpr JsonField kNoteFields[] = {
    json_field<&pitch_core::Note::id>("id"),
    json_field<&pitch_core::Note::range>("range"),
    json_field<&pitch_core::Note::center>("center", JsonPresence::Required, kPitchReader),
    json_field<&pitch_core::Note::confidence>("confidence", JsonPresence::Required,
                                              detail::kFiniteF32),
    json_field<&pitch_core::Note::source_curve>("source_curve"),
    json_field<&pitch_core::Note::expression>("expression"),
};
constexpr JsonRecord kNoteRecord{"struct Note", kNoteFields, JsonUnknownKeys::Skip};

// The rate goes through the nonzero reader, so a sequence with rate 0 fails while it is read and
// does not get as far as the checks made on the finished value.
constexpr JsonField kSequenceFields[] = {
    json_field<&pitch_core::NoteSequence::rate>("rate", JsonPresence::Required,
                                                project_core::json_nonzero_u32_reader),
    json_field<&pitch_core::NoteSequence::source_frames>("source_frames"),
    json_field<&pitch_core::NoteSequence::notes>("notes"),
    json_field<&pitch_core::NoteSequence::next_id>("next_id"),
};
constexpr JsonRecord kSequenceRecord{"struct NoteSequence", kSequenceFields,
                                     JsonUnknownKeys::Skip};

}  // namespace

// Both tests are needed: positive infinity passes `hz > 0` and is stopped only by `isfinite`,
// while 0, -0 and negative numbers are finite and are stopped only by the comparison. NaN fails
// either one. Reader and writer share this rule, so they agree on which pitches a document may
// hold.
bool is_storable_pitch(float hz) noexcept { return std::isfinite(hz) && hz > 0.0f; }

// Writes the value only. The caller has already written the key, and `key` is passed again just to
// name the member in the error text. On a refused pitch no value follows that key; the callers
// here do not look for this, so the failure travels in the writer.
void write_pitch(JsonWriter& w, std::string_view key, float hz) {
  if (!is_storable_pitch(hz)) {
    w.fail(JsonError::message(fmt::format("cannot write `{}`: {}", key, kPitchFinitePositiveText)));
    return;
  }
  w.f32_value(hz);
}

// Pairs with the fixed array reader registered for `SourceSpan` at the end: a span is stored as an
// array, so its meaning rests on element order and not on keys.
void write_json(JsonWriter& w, const pitch_core::SourceSpan& span) { detail::write_span(w, span); }

void write_json(JsonWriter& w, const pitch_core::NoteSequence& sequence) {
  w.begin_object();
  w.key("rate");
  w.uint_value(sequence.rate);
  w.key("source_frames");
  w.uint_value(sequence.source_frames);
  w.key("notes");
  detail::write_array(w, sequence.notes);
  w.key("next_id");
  w.uint_value(sequence.next_id);
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::Note& note) {
  w.begin_object();
  w.key("id");
  write_json(w, note.id);
  w.key("range");
  write_json(w, note.range);
  // The `_member` helpers take the key themselves, so there is no `w.key` call before them, in
  // contrast to `write_pitch` and the plain value calls.
  detail::write_pitch_member(w, "center", note.center);
  detail::write_finite_f32_member(w, "confidence", note.confidence);
  w.key("source_curve");
  detail::write_array(w, note.source_curve);
  w.key("expression");
  write_json(w, note.expression);
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::NoteExpression& expression) {
  w.begin_object();
  detail::write_finite_f32_member(w, "drift_cents", expression.drift_cents);
  detail::write_finite_f32_member(w, "modulation_rms_cents", expression.modulation_rms_cents);
  w.key("vibrato");
  // An absent vibrato is written as null and the key stays, so every expression object has the
  // same four keys. The reader takes null for an optional field as absent. Glide below works the
  // same way.
  if (expression.vibrato) {
    write_json(w, *expression.vibrato);
  } else {
    w.null_value();
  }
  w.key("glide");
  if (expression.glide) {
    write_json(w, *expression.glide);
  } else {
    w.null_value();
  }
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::Vibrato& vibrato) {
  w.begin_object();
  w.key("onset");
  w.uint_value(vibrato.onset);
  detail::write_finite_f32_member(w, "rate_hz", vibrato.rate_hz);
  detail::write_finite_f32_member(w, "depth_cents", vibrato.depth_cents);
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::Glide& glide) {
  w.begin_object();
  detail::write_pitch_member(w, "from", glide.from);
  detail::write_pitch_member(w, "to", glide.to);
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::PitchPoint& point) {
  w.begin_object();
  w.key("position");
  w.uint_value(point.position);
  w.key("pitch");
  // Absence is carried by the optional alone. An empty one becomes null, but a present 0.0 is not
  // treated as "no pitch": it reaches `write_pitch` and fails the write.
  if (point.pitch) {
    write_pitch(w, "pitch", *point.pitch);
  } else {
    w.null_value();
  }
  w.end_object();
}

}  // namespace merrow_engine

namespace project_core {

// These specializations belong to `project_core`, where the template is declared. The record
// tables sit in an unnamed namespace, so they can be named only within this source file, and the
// definitions have to stay beside them.
constinit const JsonValueReader JsonRead<pitch_core::SourceSpan>::reader =
    merrow_engine::detail::fixed_array_reader(
        merrow_engine::detail::kSpanDesc<pitch_core::SourceSpan>);
constinit const JsonValueReader JsonRead<pitch_core::NoteSequence>::reader =
    json_record_reader(merrow_engine::kSequenceRecord);
constinit const JsonValueReader JsonRead<pitch_core::Note>::reader =
    json_record_reader(merrow_engine::kNoteRecord);
constinit const JsonValueReader JsonRead<pitch_core::NoteExpression>::reader =
    json_record_reader(merrow_engine::kExpressionRecord);
constinit const JsonValueReader JsonRead<pitch_core::Vibrato>::reader =
    json_record_reader(merrow_engine::kVibratoRecord);
constinit const JsonValueReader JsonRead<pitch_core::Glide>::reader =
    json_record_reader(merrow_engine::kGlideRecord);
constinit const JsonValueReader JsonRead<pitch_core::PitchPoint>::reader =
    json_record_reader(merrow_engine::kNoteAnalysisJsonPointRecord);

}  // namespace project_core
