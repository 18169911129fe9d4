// JSON of note sequences, notes, their expression and source curves.
#include "merrow-engine/document/note_analysis_json.hpp"

#include <cmath>

#include <fmt/format.h>

#include "document_json_support.hpp"
#include "json_array_forms.hpp"

namespace merrow_engine {

namespace {
using pitch_core::Glide;
using pitch_core::Note;
using pitch_core::NoteExpression;
using pitch_core::NoteSequence;
using pitch_core::PitchPoint;
using pitch_core::SourceSpan;
using pitch_core::Vibrato;
}  // namespace

namespace {

// Any number rounded to f32 like every float field, then the pitch rule. A value that
// rounds to 0 or to infinity is refused with the same text as 0 or a negative number.
JsonStep read_pitch(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  const JsonStep step = project_core::json_read_f32(frame, reader, event);
  if (step != JsonStep::Done) return step;
  if (!is_storable_pitch(*static_cast<const float*>(frame.target))) {
    return reader.fail(JsonError::message(kPitchFinitePositiveText));
  }
  return JsonStep::Done;
}

}  // namespace

constinit const JsonValueReader kPitchReader{&read_pitch, nullptr, nullptr};

namespace {

using detail::kFiniteF32;
using detail::kOptionalPitchReader;

constexpr JsonField kNoteAnalysisJsonPointFields[] = {
    json_field<&PitchPoint::position>("position"),
    json_field<&PitchPoint::pitch>("pitch", JsonPresence::Optional, kOptionalPitchReader),
};
constexpr JsonRecord kNoteAnalysisJsonPointRecord{"struct PitchPoint", kNoteAnalysisJsonPointFields, JsonUnknownKeys::Skip};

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

constexpr JsonField kExpressionFields[] = {
    json_field<&NoteExpression::drift_cents>("drift_cents", JsonPresence::Required, kFiniteF32),
    json_field<&NoteExpression::modulation_rms_cents>("modulation_rms_cents",
                                                      JsonPresence::Required, kFiniteF32),
    json_field<&NoteExpression::vibrato>("vibrato", JsonPresence::Optional),
    json_field<&NoteExpression::glide>("glide", JsonPresence::Optional),
};
constexpr JsonRecord kExpressionRecord{"struct NoteExpression", kExpressionFields,
                                       JsonUnknownKeys::Skip};

constexpr JsonField kNoteFields[] = {
    json_field<&Note::id>("id"),
    json_field<&Note::range>("range"),
    json_field<&Note::center>("center", JsonPresence::Required, kPitchReader),
    json_field<&Note::confidence>("confidence", JsonPresence::Required, kFiniteF32),
    json_field<&Note::source_curve>("source_curve"),
    json_field<&Note::expression>("expression"),
};
constexpr JsonRecord kNoteRecord{"struct Note", kNoteFields, JsonUnknownKeys::Skip};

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

bool is_storable_pitch(float hz) noexcept { return std::isfinite(hz) && hz > 0.0f; }

void write_pitch(JsonWriter& w, std::string_view key, float hz) {
  if (!is_storable_pitch(hz)) {
    w.fail(JsonError::message(fmt::format("cannot write `{}`: {}", key, kPitchFinitePositiveText)));
    return;
  }
  w.f32_value(hz);
}

void write_json(JsonWriter& w, const SourceSpan& span) { detail::write_span(w, span); }

void write_json(JsonWriter& w, const NoteSequence& sequence) {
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

void write_json(JsonWriter& w, const Note& note) {
  w.begin_object();
  w.key("id");
  write_json(w, note.id);
  w.key("range");
  write_json(w, note.range);
  detail::write_pitch_member(w, "center", note.center);
  detail::write_finite_f32_member(w, "confidence", note.confidence);
  w.key("source_curve");
  detail::write_array(w, note.source_curve);
  w.key("expression");
  write_json(w, note.expression);
  w.end_object();
}

void write_json(JsonWriter& w, const NoteExpression& expression) {
  w.begin_object();
  detail::write_finite_f32_member(w, "drift_cents", expression.drift_cents);
  detail::write_finite_f32_member(w, "modulation_rms_cents", expression.modulation_rms_cents);
  w.key("vibrato");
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
  detail::write_finite_f32_member(w, "rate_hz", vibrato.rate_hz);
  detail::write_finite_f32_member(w, "depth_cents", vibrato.depth_cents);
  w.end_object();
}

void write_json(JsonWriter& w, const Glide& glide) {
  w.begin_object();
  detail::write_pitch_member(w, "from", glide.from);
  detail::write_pitch_member(w, "to", glide.to);
  w.end_object();
}

void write_json(JsonWriter& w, const PitchPoint& point) {
  w.begin_object();
  w.key("position");
  w.uint_value(point.position);
  w.key("pitch");
  if (point.pitch) {
    write_pitch(w, "pitch", *point.pitch);
  } else {
    w.null_value();
  }
  w.end_object();
}

}  // namespace merrow_engine

namespace project_core {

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
