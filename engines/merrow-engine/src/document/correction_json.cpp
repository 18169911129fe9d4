// JSON of the correction edits: settings, patches, note and selection edits, formants.
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "correction_param_fields.hpp"
#include "document_json_support.hpp"
#include "merrow-engine/document/correction_edits.hpp"

namespace merrow_engine {

namespace {

template <std::size_t... I>
constexpr std::array<JsonField, detail::kParamCount> params_fields(std::index_sequence<I...>) {
  return {project_core::json_field<detail::kParamMembers[I]>(
      detail::kParamKeys[I], JsonPresence::Defaulted, project_core::json_finite_f32_reader)...};
}

// The keys are the ones the full settings use, so a patch names a setting exactly as
// CorrectionParams does. Only the member table and the value reader differ, because each member is
// a std::optional<float>.
template <std::size_t... I>
constexpr std::array<JsonField, detail::kParamCount> patch_fields(std::index_sequence<I...>) {
  return {project_core::json_field<detail::kPatchMembers[I]>(
      detail::kParamKeys[I], JsonPresence::Defaulted, detail::kOptionalFiniteF32Reader)...};
}

// The index sequence runs from 0 to kParamCount - 1. A new setting has to enter the key table and
// both member tables at the same position: a std::array initializer that is too short still
// compiles and fills the rest with empty keys or null member pointers.
constexpr auto kParamsFields = params_fields(std::make_index_sequence<detail::kParamCount>{});
constexpr JsonRecord kParamsRecord{"struct CorrectionParams", kParamsFields};

constexpr auto kPatchFields = patch_fields(std::make_index_sequence<detail::kParamCount>{});
constexpr JsonRecord kPatchRecord{"struct ParameterPatch", kPatchFields};

// ---- NoteTarget ----

template <pitch_core::NoteTargetKind Kind>
void* select_target(void* target) {
  // The target comes in untyped, so the cast is valid only for a NoteTarget. Assigning a whole new
  // value sets the kind and clears hz together, so no earlier frequency survives a change of kind.
  auto* t = static_cast<pitch_core::NoteTarget*>(target);
  *t = pitch_core::NoteTarget{Kind, 0.0f};
  // The returned address is where the payload of the variant belongs. For "tune" that is the
  // frequency; "keep" and "bypass" have no payload reader, so hz stays at 0.
  return &t->hz;
}

// These names and shapes must match write_json for NoteTarget: "keep" and "bypass" are bare
// strings, while "tune" is an object with one member that holds the pitch.
constexpr JsonVariant kTargetVariants[] = {
    {"keep", nullptr, {}, &select_target<pitch_core::NoteTargetKind::Keep>},
    {"bypass", nullptr, {}, &select_target<pitch_core::NoteTargetKind::Bypass>},
    {"tune", &kPitchReader, project_core::kJsonExpectNewtypeVariant,
     &select_target<pitch_core::NoteTargetKind::Tune>},
};
constexpr JsonChoice kTargetChoice{kTargetVariants};

// ---- Records ----

constexpr JsonField kPointFields[] = {
    project_core::json_field<&pitch_core::DrawnPoint::position>("position"),
    project_core::json_field<&pitch_core::DrawnPoint::offset_cents>(
        "offset_cents", JsonPresence::Required, project_core::json_finite_f32_reader),
};
// The policy for unknown keys is set explicitly here, so extra keys in a drawn point are skipped.
// The other records in this file leave that argument at its default.
constexpr JsonRecord kPointRecord{"struct DrawnPoint", kPointFields,
                                  project_core::JsonUnknownKeys::Skip};

// Only the id is left at the default presence; the other five members are marked Defaulted. The
// writer still puts out all six.
constexpr JsonField kNoteEditFields[] = {
    project_core::json_field<&pitch_core::NoteEdit::id>("id"),
    project_core::json_field<&pitch_core::NoteEdit::target>("target", JsonPresence::Defaulted),
    project_core::json_field<&pitch_core::NoteEdit::parameters>("parameters",
                                                                JsonPresence::Defaulted),
    project_core::json_field<&pitch_core::NoteEdit::manual_cents>(
        "manual_cents", JsonPresence::Defaulted, project_core::json_finite_f32_reader),
    project_core::json_field<&pitch_core::NoteEdit::gain_db>("gain_db", JsonPresence::Defaulted,
                                                             project_core::json_finite_f32_reader),
    project_core::json_field<&pitch_core::NoteEdit::curve>("curve", JsonPresence::Defaulted),
};
constexpr JsonRecord kNoteEditRecord{"struct NoteEdit", kNoteEditFields};

// Unlike in a note edit, the parameters are not marked Defaulted here. The writer fits this,
// because an empty patch still produces the key with an empty object.
constexpr JsonField kSelectionFields[] = {
    project_core::json_field<&pitch_core::SelectionEdit::range>("range"),
    project_core::json_field<&pitch_core::SelectionEdit::parameters>("parameters"),
};
constexpr JsonRecord kSelectionRecord{"struct SelectionEdit", kSelectionFields};

constexpr JsonField kFormantFields[] = {
    project_core::json_field<&fx_core::FormantSettings::shift_semitones>(
        "shift_semitones", JsonPresence::Defaulted, project_core::json_finite_f32_reader),
    project_core::json_field<&fx_core::FormantSettings::preserve>(
        "preserve", JsonPresence::Defaulted, project_core::json_finite_f32_reader),
    project_core::json_field<&fx_core::FormantSettings::pitch_envelope_shift_semitones>(
        "pitch_envelope_shift_semitones", JsonPresence::Defaulted,
        project_core::json_finite_f32_reader),
};
constexpr JsonRecord kFormantRecord{"struct FormantSettings", kFormantFields};

constexpr JsonField kNoteFormantFields[] = {
    project_core::json_field<&NoteFormant::note>("note"),
    project_core::json_field<&NoteFormant::settings>("settings"),
};
constexpr JsonRecord kNoteFormantRecord{"struct NoteFormant", kNoteFormantFields};

}  // namespace

// ---- Writers ----

void write_json(JsonWriter& w, const pitch_core::CorrectionParams& params) {
  // Every setting is written, in table order, whether or not it equals its default. This is the
  // difference from a patch, which leaves out what is unset.
  w.begin_object();
  for (std::size_t i = 0; i < detail::kParamCount; ++i) {
    detail::write_finite_f32_member(w, detail::kParamKeys[i], params.*detail::kParamMembers[i]);
  }
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::ParameterPatch& patch) {
  w.begin_object();
  for (std::size_t i = 0; i < detail::kParamCount; ++i) {
    const std::optional<float>& value = patch.*detail::kPatchMembers[i];
    // This tests presence, not value: a setting of 0 is written, an unset one is left out. A patch
    // with only drift set to 0 becomes an object with the single key "drift", and an empty patch
    // becomes an empty object.
    if (!value) continue;
    w.key(detail::kParamKeys[i]);
    // A non-finite value becomes null, which reads back as absent.
    w.f32_value(*value);
  }
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::NoteTarget& target) {
  // The first two kinds finish here as bare strings; Tune leaves the switch for the object form
  // below. A kind added to the enum without a case would also fall through to that tune code, so
  // give it one here and in kTargetVariants.
  switch (target.kind) {
    case pitch_core::NoteTargetKind::Keep: w.string_value("keep"); return;
    case pitch_core::NoteTargetKind::Bypass: w.string_value("bypass"); return;
    case pitch_core::NoteTargetKind::Tune: break;
  }
  // The reader refuses any other tune, so writing one would make a document that cannot
  // be opened again.
  if (!is_storable_pitch(target.hz)) {
    // The function returns nothing, so the error is recorded on the writer. No value is written
    // for this target.
    w.fail(JsonError::message(kPitchFinitePositiveText));
    return;
  }
  w.begin_object();
  w.key("tune");
  w.f32_value(target.hz);
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::DrawnPoint& point) {
  w.begin_object();
  w.key("position");
  w.uint_value(point.position);
  detail::write_finite_f32_member(w, "offset_cents", point.offset_cents);
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::NoteEdit& edit) {
  w.begin_object();
  w.key("id");
  write_json(w, edit.id);
  w.key("target");
  // No target and a target of kind Keep are different states: the first is written as null, the
  // second as "keep". The key itself is present in both cases.
  if (edit.target) {
    write_json(w, *edit.target);
  } else {
    w.null_value();
  }
  w.key("parameters");
  write_json(w, edit.parameters);
  detail::write_finite_f32_member(w, "manual_cents", edit.manual_cents);
  detail::write_finite_f32_member(w, "gain_db", edit.gain_db);
  w.key("curve");
  detail::write_array(w, edit.curve);
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::SelectionEdit& selection) {
  w.begin_object();
  w.key("range");
  write_json(w, selection.range);
  w.key("parameters");
  write_json(w, selection.parameters);
  w.end_object();
}

void write_json(JsonWriter& w, const fx_core::FormantSettings& settings) {
  w.begin_object();
  detail::write_finite_f32_member(w, "shift_semitones", settings.shift_semitones);
  detail::write_finite_f32_member(w, "preserve", settings.preserve);
  detail::write_finite_f32_member(w, "pitch_envelope_shift_semitones",
                                  settings.pitch_envelope_shift_semitones);
  w.end_object();
}

void write_json(JsonWriter& w, const NoteFormant& formant) {
  w.begin_object();
  w.key("note");
  write_json(w, formant.note);
  w.key("settings");
  write_json(w, formant.settings);
  w.end_object();
}

// The three span overloads write a bare array without an enclosing object.
void write_json(JsonWriter& w, std::span<const pitch_core::NoteEdit> edits) {
  detail::write_array(w, edits);
}

void write_json(JsonWriter& w, std::span<const pitch_core::SelectionEdit> selections) {
  detail::write_array(w, selections);
}

void write_json(JsonWriter& w, std::span<const NoteFormant> formants) {
  detail::write_array(w, formants);
}

}  // namespace merrow_engine

namespace project_core {

// constinit makes the build fail if a reader cannot be initialised at compile time, so code that
// runs during static initialisation can already use them. A type read through JsonRead needs its
// own definition in this block.
constinit const JsonValueReader JsonRead<pitch_core::CorrectionParams>::reader =
    json_record_reader(merrow_engine::kParamsRecord);
constinit const JsonValueReader JsonRead<pitch_core::ParameterPatch>::reader =
    json_record_reader(merrow_engine::kPatchRecord);
constinit const JsonValueReader JsonRead<pitch_core::NoteTarget>::reader =
    json_choice_reader(merrow_engine::kTargetChoice);
constinit const JsonValueReader JsonRead<pitch_core::DrawnPoint>::reader =
    json_record_reader(merrow_engine::kPointRecord);
constinit const JsonValueReader JsonRead<pitch_core::NoteEdit>::reader =
    json_record_reader(merrow_engine::kNoteEditRecord);
constinit const JsonValueReader JsonRead<pitch_core::SelectionEdit>::reader =
    json_record_reader(merrow_engine::kSelectionRecord);
constinit const JsonValueReader JsonRead<fx_core::FormantSettings>::reader =
    json_record_reader(merrow_engine::kFormantRecord);
constinit const JsonValueReader JsonRead<merrow_engine::NoteFormant>::reader =
    json_record_reader(merrow_engine::kNoteFormantRecord);

}  // namespace project_core
