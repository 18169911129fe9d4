// JSON of note sequences, notes, their expression and source curves.
#include "merrow-engine/note_analysis_json.hpp"

#include <cmath>

#include <fmt/format.h>

#include "json_array_forms.hpp"

namespace merrow_engine {

using pitch_core::Glide;
using pitch_core::Note;
using pitch_core::NoteExpression;
using pitch_core::NoteSequence;
using pitch_core::PitchPoint;
using pitch_core::SourceSpan;
using pitch_core::Vibrato;
using project_core::JsonError;
using project_core::JsonEvent;
using project_core::JsonField;
using project_core::JsonFrame;
using project_core::JsonPresence;
using project_core::JsonReader;
using project_core::JsonRecord;
using project_core::JsonStep;
using project_core::JsonUnknownKeys;
using project_core::JsonValueReader;
using project_core::JsonWriter;
using project_core::json_field;

namespace {

// For a pitch that is 0, negative or beyond the f32 range (the same text as a tune target's).
constexpr std::string_view kPitchText = "pitch must be finite and positive";

// Any number rounded to f32 like every float field, then the pitch rule. A value that
// rounds to 0 or to infinity is refused with the same text as 0 or a negative number.
JsonStep read_pitch(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  // The float reader stores its value in frame.target, so the pitch rule can only run once the
  // step is Done. Any other step goes back unchanged, before the target is read.
  const JsonStep step = project_core::json_read_f32(frame, reader, event);
  if (step != JsonStep::Done) return step;
  // The test sees the rounded f32 and not the number in the text: 1e-50 has become 0 by now and
  // 1e39 infinity, so both are refused although the text held a finite positive number.
  if (!is_storable_pitch(*static_cast<const float*>(frame.target))) {
    return reader.fail(JsonError::message(kPitchText));
  }
  return JsonStep::Done;
}

// Maps an element index to the field it fills. Index 0 is start and any other index is end, which
// is exact because kSpanDesc fixes the length at 2.
void* span_bound(void* target, std::size_t index) {
  auto* span = static_cast<SourceSpan*>(target);
  return index == 0 ? &span->start : &span->end;
}

// An empty string accepts the span. Equal bounds pass, so [5, 5] is a valid empty span while [9,
// 5] is refused.
std::string span_check(const void* target) {
  const auto* span = static_cast<const SourceSpan*>(target);
  return span->end < span->start ? std::string(kSampleSpanReversedText) : std::string();
}

// The order rule needs both bounds, so it is a check on the whole SourceSpan and not part of
// either element's reader.
constexpr detail::FixedArrayDesc kSpanDesc{&project_core::JsonRead<std::uint64_t>::reader, 2,
                                           kExpectArrayOfTwo, &span_bound, &span_check};

}  // namespace

// Built at compile time, so the field tables below and readers in other static data can hold its
// address without depending on initialisation order.
constinit const JsonValueReader kPitchReader{&read_pitch, nullptr, nullptr};
constinit const JsonValueReader kSourceSpanReader = detail::fixed_array_reader(kSpanDesc);

namespace {

// JSON null clears the optional, and a value is emplaced and then read by kPitchReader. Absence is
// therefore allowed, but a pitch of 0 is still an error and does not count as "no pitch".
constexpr project_core::JsonOptionalDesc kOptionalPitchDesc{
    &kPitchReader, &project_core::json_detail::emplace_optional<float>,
    &project_core::json_detail::reset_optional<float>};
constexpr JsonValueReader kOptionalPitchReader{&project_core::json_optional_event,
                                               &project_core::json_pass_child_done,
                                               &kOptionalPitchDesc};

constexpr const JsonValueReader& kFiniteF32 = project_core::json_finite_f32_reader;

// Keys and value forms in these tables mirror the write_json overloads below. Change a key or a
// form on both sides together, or written text will no longer read back.
constexpr JsonField kPointFields[] = {
    json_field<&PitchPoint::position>("position"),
    json_field<&PitchPoint::pitch>("pitch", JsonPresence::Optional, kOptionalPitchReader),
};
constexpr JsonRecord kPointRecord{"struct PitchPoint", kPointFields, JsonUnknownKeys::Skip};

constexpr JsonField kVibratoFields[] = {
    json_field<&Vibrato::onset>("onset"),
    json_field<&Vibrato::rate_hz>("rate_hz", JsonPresence::Required, kFiniteF32),
    json_field<&Vibrato::depth_cents>("depth_cents", JsonPresence::Required, kFiniteF32),
};
constexpr JsonRecord kVibratoRecord{"struct Vibrato", kVibratoFields, JsonUnknownKeys::Skip};

constexpr JsonField kGlideFields[] = {
    json_field<&Glide::from>("from", JsonPresence::Required, kPitchReader),
    json_field<&Glide::to>("to", JsonPresence::Required, kPitchReader),
};
constexpr JsonRecord kGlideRecord{"struct Glide", kGlideFields, JsonUnknownKeys::Skip};

// vibrato and glide name no reader here, so they rely on the JsonRead readers defined at the end
// for their types.
constexpr JsonField kExpressionFields[] = {
    json_field<&NoteExpression::drift_cents>("drift_cents", JsonPresence::Required, kFiniteF32),
    json_field<&NoteExpression::modulation_rms_cents>("modulation_rms_cents",
                                                      JsonPresence::Required, kFiniteF32),
    json_field<&NoteExpression::vibrato>("vibrato", JsonPresence::Optional),
    json_field<&NoteExpression::glide>("glide", JsonPresence::Optional),
};
constexpr JsonRecord kExpressionRecord{"struct NoteExpression", kExpressionFields,
                                       JsonUnknownKeys::Skip};

// The range is a two-number array and not an object. The center must pass the pitch rule, while
// confidence only has to be finite: no 0 to 1 limit is applied here.
constexpr JsonField kNoteFields[] = {
    json_field<&Note::id>("id"),
    json_field<&Note::range>("range", JsonPresence::Required, kSourceSpanReader),
    json_field<&Note::center>("center", JsonPresence::Required, kPitchReader),
    json_field<&Note::confidence>("confidence", JsonPresence::Required, kFiniteF32),
    json_field<&Note::source_curve>("source_curve"),
    json_field<&Note::expression>("expression"),
};
constexpr JsonRecord kNoteRecord{"struct Note", kNoteFields, JsonUnknownKeys::Skip};

// Each field is checked by itself. The table has no rule across fields, so next_id is not compared
// with the ids in notes, nor note ranges with source_frames.
constexpr JsonField kSequenceFields[] = {
    json_field<&NoteSequence::rate>("rate", JsonPresence::Required,
                                    project_core::json_nonzero_u32_reader),
    json_field<&NoteSequence::source_frames>("source_frames"),
    json_field<&NoteSequence::notes>("notes"),
    json_field<&NoteSequence::next_id>("next_id"),
};
constexpr JsonRecord kSequenceRecord{"struct NoteSequence", kSequenceFields,
                                     JsonUnknownKeys::Skip};

}  // namespace

// NaN and both infinities fail isfinite, and 0 and -0 fail the comparison. Reader and writer share
// this one test, so a pitch that can be written also passes the rule when read.
bool is_storable_pitch(float hz) noexcept { return std::isfinite(hz) && hz > 0.0f; }

// The caller has already written the key; here it only names the field in the error. A center of 0
// gives "cannot write `center`: pitch must be finite and positive", and no value is written.
void write_pitch(JsonWriter& w, std::string_view key, float hz) {
  if (!is_storable_pitch(hz)) {
    w.fail(JsonError::message(fmt::format("cannot write `{}`: {}", key, kPitchText)));
    return;
  }
  w.f32_value(hz);
}

void write_source_span(JsonWriter& w, const SourceSpan& span) {
  w.begin_array();
  w.uint_value(span.start);
  w.uint_value(span.end);
  w.end_array();
}

void write_json(JsonWriter& w, const NoteSequence& sequence) {
  w.begin_object();
  w.key("rate");
  w.uint_value(sequence.rate);
  w.key("source_frames");
  w.uint_value(sequence.source_frames);
  w.key("notes");
  w.begin_array();
  for (const Note& note : sequence.notes) {
    write_json(w, note);
    // A bad value marks the writer as failed instead of returning an error, so the loop asks after
    // each note and leaves the remaining ones unwritten.
    if (w.failed()) break;
  }
  w.end_array();
  w.key("next_id");
  w.uint_value(sequence.next_id);
  w.end_object();
}

void write_json(JsonWriter& w, const Note& note) {
  w.begin_object();
  w.key("id");
  write_json(w, note.id);
  w.key("range");
  write_source_span(w, note.range);
  w.key("center");
  write_pitch(w, "center", note.center);
  w.key("confidence");
  write_finite_f32(w, "confidence", note.confidence);
  w.key("source_curve");
  w.begin_array();
  // No failure test is needed in this loop: a bad point leaves the writer failed, and the loop
  // over notes stops once this note is finished.
  for (const PitchPoint& point : note.source_curve) write_json(w, point);
  w.end_array();
  w.key("expression");
  write_json(w, note.expression);
  w.end_object();
}

void write_json(JsonWriter& w, const NoteExpression& expression) {
  w.begin_object();
  w.key("drift_cents");
  write_finite_f32(w, "drift_cents", expression.drift_cents);
  w.key("modulation_rms_cents");
  write_finite_f32(w, "modulation_rms_cents", expression.modulation_rms_cents);
  w.key("vibrato");
  // An absent vibrato or glide is written as an explicit null, so both keys appear in each
  // expression object.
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

void write_json(JsonWriter& w, const Vibrato& vibrato) {
  w.begin_object();
  w.key("onset");
  w.uint_value(vibrato.onset);
  w.key("rate_hz");
  write_finite_f32(w, "rate_hz", vibrato.rate_hz);
  w.key("depth_cents");
  write_finite_f32(w, "depth_cents", vibrato.depth_cents);
  w.end_object();
}

void write_json(JsonWriter& w, const Glide& glide) {
  w.begin_object();
  w.key("from");
  write_pitch(w, "from", glide.from);
  w.key("to");
  write_pitch(w, "to", glide.to);
  w.end_object();
}

void write_json(JsonWriter& w, const PitchPoint& point) {
  w.begin_object();
  w.key("position");
  w.uint_value(point.position);
  w.key("pitch");
  // Only an empty optional becomes null. A pitch that is present but 0 or not finite goes through
  // write_pitch and fails the writer.
  if (point.pitch) {
    write_pitch(w, "pitch", *point.pitch);
  } else {
    w.null_value();
  }
  w.end_object();
}

}  // namespace merrow_engine

namespace project_core {

// Static members of JsonRead specialisations must be defined in a namespace that encloses the
// template, hence project_core here. The records stay private to merrow_engine's unnamed
// namespace, which the qualified name can still reach within this translation unit.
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
    json_record_reader(merrow_engine::kPointRecord);

}  // namespace project_core
