// JSON of the correction edits: settings, patches, note and selection edits, formants.
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json_array_forms.hpp"
#include "merrow-engine/correction_edits.hpp"

namespace merrow_engine {

using pitch_core::CorrectionParams;
using pitch_core::DrawnPoint;
using pitch_core::NoteEdit;
using pitch_core::NoteTarget;
using pitch_core::NoteTargetKind;
using pitch_core::ParameterPatch;
using pitch_core::SelectionEdit;
using pitch_core::SourceSpan;
using project_core::JsonChoice;
using project_core::JsonError;
using project_core::JsonEvent;
using project_core::JsonField;
using project_core::JsonFrame;
using project_core::JsonPresence;
using project_core::JsonReader;
using project_core::JsonRecord;
using project_core::JsonStep;
using project_core::JsonValueReader;
using project_core::JsonVariant;
using project_core::JsonWriter;

namespace {

// Converts the correction edit types between their structs and JSON in both directions. Reading is
// driven by constant tables that pair keys with struct members, and the JsonRead definitions at
// the end publish those tables as readers. Writing is done by the write_json overloads, where a
// compound value calls the overloads of its parts. The settings and the patch share one key table,
// and the same index selects a key and its member in both directions, so the three arrays have to
// change together.
constexpr std::size_t kParamCount = pitch_core::kCorrectionParamCount;

// The keys of the 18 settings in field order (the same names as pitch-core's
// correction_param_keys(), which is not a constant expression).
constexpr std::array<std::string_view, kParamCount> kParamKeys = {
    "center",          "modulation",          "drift",           "shift_semitones",
    "fine_cents",      "retune_ms",           "humanize",        "flex_cents",
    "vibrato_depth_cents", "vibrato_rate_hz", "vibrato_preserve", "vibrato_onset_ms",
    "transition_ms",   "tilt_cents",          "offset_cents",    "scale",
    "limit_cents",     "leveling",
};

// Runs parallel to kParamKeys: entry i must be the member that kParamKeys[i] names, so index 3 is
// shift_semitones in both. All entries have the same type, so swapping two still compiles and
// silently reads and writes the wrong setting. An entry left out at the end would become a null
// member pointer.
constexpr std::array<float CorrectionParams::*, kParamCount> kParamMembers = {
    &CorrectionParams::center,           &CorrectionParams::modulation,
    &CorrectionParams::drift,            &CorrectionParams::shift_semitones,
    &CorrectionParams::fine_cents,       &CorrectionParams::retune_ms,
    &CorrectionParams::humanize,         &CorrectionParams::flex_cents,
    &CorrectionParams::vibrato_depth_cents, &CorrectionParams::vibrato_rate_hz,
    &CorrectionParams::vibrato_preserve, &CorrectionParams::vibrato_onset_ms,
    &CorrectionParams::transition_ms,    &CorrectionParams::tilt_cents,
    &CorrectionParams::offset_cents,     &CorrectionParams::scale,
    &CorrectionParams::limit_cents,      &CorrectionParams::leveling,
};

// The same order again for the optional members of a patch. Index 15 is "scale" here, in
// kParamKeys and in kParamMembers; a new setting needs an entry at the same index in all three.
constexpr std::array<std::optional<float> ParameterPatch::*, kParamCount> kPatchMembers = {
    &ParameterPatch::center,           &ParameterPatch::modulation,
    &ParameterPatch::drift,            &ParameterPatch::shift_semitones,
    &ParameterPatch::fine_cents,       &ParameterPatch::retune_ms,
    &ParameterPatch::humanize,         &ParameterPatch::flex_cents,
    &ParameterPatch::vibrato_depth_cents, &ParameterPatch::vibrato_rate_hz,
    &ParameterPatch::vibrato_preserve, &ParameterPatch::vibrato_onset_ms,
    &ParameterPatch::transition_ms,    &ParameterPatch::tilt_cents,
    &ParameterPatch::offset_cents,     &ParameterPatch::scale,
    &ParameterPatch::limit_cents,      &ParameterPatch::leveling,
};

// A patch value: null is absent, a number beyond the f32 range is refused like a setting.
constexpr project_core::JsonOptionalDesc kPatchValueDesc{
    &project_core::json_finite_f32_reader, &project_core::json_detail::emplace_optional<float>,
    &project_core::json_detail::reset_optional<float>};
// Carries the address of kPatchValueDesc, so the descriptor has to be a constant with static
// storage for this reader to be one too.
constexpr JsonValueReader kPatchValueReader{&project_core::json_optional_event,
                                            &project_core::json_pass_child_done,
                                            &kPatchValueDesc};

// Builds the table by expanding an index pack, not with a loop, because the member pointer is a
// template argument of json_field and so needs an index that is a compile-time constant.
template <std::size_t... I>
constexpr std::array<JsonField, kParamCount> params_fields(std::index_sequence<I...>) {
  // Every setting is marked Defaulted, and each number goes through the finite f32 reader, which
  // matches write_finite_f32 on the writing side.
  return {project_core::json_field<kParamMembers[I]>(kParamKeys[I], JsonPresence::Defaulted,
                                                     project_core::json_finite_f32_reader)...};
}

// Expands like params_fields and uses the same keys, but pairs them with the optional members.
template <std::size_t... I>
constexpr std::array<JsonField, kParamCount> patch_fields(std::index_sequence<I...>) {
  // The value reader differs from that of the full settings: kPatchValueReader also takes null,
  // which leaves the member without a value.
  return {project_core::json_field<kPatchMembers[I]>(kParamKeys[I], JsonPresence::Defaulted,
                                                     kPatchValueReader)...};
}

// make_index_sequence yields 0 to 17, one index for each key.
constexpr auto kParamsFields = params_fields(std::make_index_sequence<kParamCount>{});
constexpr JsonRecord kParamsRecord{"struct CorrectionParams", kParamsFields};

constexpr auto kPatchFields = patch_fields(std::make_index_sequence<kParamCount>{});
constexpr JsonRecord kPatchRecord{"struct ParameterPatch", kPatchFields};

// ---- SourceSpan ----

void* span_bound(void* target, std::size_t index) {
  // The target arrives untyped from the array reader, so the cast holds only while kSpanDesc is
  // used for SourceSpan alone.
  auto* span = static_cast<SourceSpan*>(target);
  // Index 0 is the start and anything else the end; kSpanDesc fixes the length at 2, so only 0 and
  // 1 are meaningful. The elements are read as std::uint64_t through this pointer, so both members
  // must keep that type.
  return index == 0 ? &span->start : &span->end;
}

// Compares the two bounds with each other, so it makes sense only once both are stored. [5,4]
// gives the error text, while [5,5], an empty span, gives an empty string, as any ordered span
// does.
std::string span_check(const void* target) {
  const auto* span = static_cast<const SourceSpan*>(target);
  return span->end < span->start ? std::string(kSampleSpanReversedText) : std::string();
}

// Ties the parts together: two unsigned 64-bit elements, placed by span_bound and compared by
// span_check.
constexpr detail::FixedArrayDesc kSpanDesc{&project_core::JsonRead<std::uint64_t>::reader, 2,
                                           kExpectArrayOfTwo, &span_bound, &span_check};

// ---- NoteTarget ----

// Any number rounded to f32, then refused unless finite and above 0.
JsonStep read_tune(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  // The number is read into a local first, so a refused value never reaches the real target.
  float hz = 0.0f;
  // A copy of the frame with its target redirected to hz lets the ordinary f32 reader be reused
  // while the caller's frame stays as it was.
  JsonFrame number = frame;
  number.target = &hz;
  // Any step other than Done is handed back unchanged, before hz is looked at, since hz holds a
  // read value only after Done.
  if (const JsonStep step = project_core::json_read_f32(number, reader, event);
      step != JsonStep::Done) {
    return step;
  }
  // Both tests matter: infinity is above 0 and is caught only by isfinite, while 0 and negative
  // numbers are finite and are caught only by the comparison. The test follows the rounding, so a
  // tiny positive number that rounds to 0 is refused too.
  if (!(std::isfinite(hz) && hz > 0.0f)) {
    return reader.fail(JsonError::message(kPitchFinitePositiveText));
  }
  *static_cast<float*>(frame.target) = hz;
  return JsonStep::Done;
}

// A tune is a single number that read_tune finishes by itself, so there is no child handler and no
// descriptor.
constexpr JsonValueReader kTuneReader{&read_tune, nullptr, nullptr};

// Overwrites the whole target with the chosen kind and a zero pitch, so no pitch from an earlier
// value is left behind. The returned address of hz is where the payload goes: read_tune stores
// there for "tune", while "keep" and "bypass" have no payload reader and leave it at 0.
template <NoteTargetKind Kind>
void* select_target(void* target) {
  auto* t = static_cast<NoteTarget*>(target);
  *t = NoteTarget{Kind, 0.0f};
  return &t->hz;
}

// "keep" and "bypass" stand alone as strings, and "tune" carries a number, as in {"tune":440}.
// These names must match the ones write_json emits for a NoteTarget, or written documents could
// not be read back.
constexpr JsonVariant kTargetVariants[] = {
    {"keep", nullptr, {}, &select_target<NoteTargetKind::Keep>},
    {"bypass", nullptr, {}, &select_target<NoteTargetKind::Bypass>},
    {"tune", &kTuneReader, project_core::kJsonExpectNewtypeVariant,
     &select_target<NoteTargetKind::Tune>},
};
constexpr JsonChoice kTargetChoice{kTargetVariants};

// ---- Records ----

constexpr JsonField kPointFields[] = {
    project_core::json_field<&DrawnPoint::position>("position"),
    project_core::json_field<&DrawnPoint::offset_cents>("offset_cents", JsonPresence::Required,
                                                        project_core::json_finite_f32_reader),
};
// Of the records here, only this one names a policy for unknown keys, which is to skip them; the
// others leave the default of JsonRecord.
constexpr JsonRecord kPointRecord{"struct DrawnPoint", kPointFields,
                                  project_core::JsonUnknownKeys::Skip};

// Apart from id, every field is marked Defaulted. The keys must stay equal to those in the
// NoteEdit writer, which repeats them as literals.
constexpr JsonField kNoteEditFields[] = {
    project_core::json_field<&NoteEdit::id>("id"),
    project_core::json_field<&NoteEdit::target>("target", JsonPresence::Defaulted),
    project_core::json_field<&NoteEdit::parameters>("parameters", JsonPresence::Defaulted),
    project_core::json_field<&NoteEdit::manual_cents>("manual_cents", JsonPresence::Defaulted,
                                                      project_core::json_finite_f32_reader),
    project_core::json_field<&NoteEdit::gain_db>("gain_db", JsonPresence::Defaulted,
                                                 project_core::json_finite_f32_reader),
    project_core::json_field<&NoteEdit::curve>("curve", JsonPresence::Defaulted),
};
constexpr JsonRecord kNoteEditRecord{"struct NoteEdit", kNoteEditFields};

// Neither field is marked Defaulted, unlike the parameters of a NoteEdit.
constexpr JsonField kSelectionFields[] = {
    project_core::json_field<&SelectionEdit::range>("range"),
    project_core::json_field<&SelectionEdit::parameters>("parameters"),
};
constexpr JsonRecord kSelectionRecord{"struct SelectionEdit", kSelectionFields};

// All three numbers go through the finite f32 reader, in step with the finite writer used for them
// below.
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

void write_json(JsonWriter& w, const SourceSpan& span) {
  // The order matches span_bound, where element 0 is the start: a span from 100 to 250 becomes
  // [100,250].
  w.begin_array();
  w.uint_value(span.start);
  w.uint_value(span.end);
  w.end_array();
}

// Walks the shared tables, so the key order is the table order and all 18 settings are written,
// whatever their values. KeyStream::element hashes the compact text of such writers, so reordering
// the table also changes the cache keys of values that contain these settings.
void write_json(JsonWriter& w, const CorrectionParams& params) {
  w.begin_object();
  for (std::size_t i = 0; i < kParamCount; ++i) {
    w.key(kParamKeys[i]);
    write_finite_f32(w, kParamKeys[i], params.*kParamMembers[i]);
  }
  w.end_object();
}

// Writes only the members that hold a value: a patch with just drift set gives an object with that
// one key, and an empty patch gives {}.
void write_json(JsonWriter& w, const ParameterPatch& patch) {
  w.begin_object();
  for (std::size_t i = 0; i < kParamCount; ++i) {
    const std::optional<float>& value = patch.*kPatchMembers[i];
    // Tests presence, not the number, so a member that holds 0 is still written and stays distinct
    // from an absent one.
    if (!value) continue;
    w.key(kParamKeys[i]);
    // A non-finite value becomes null, which reads back as absent.
    w.f32_value(*value);
  }
  w.end_object();
}

void write_json(JsonWriter& w, const NoteTarget& target) {
  // Only Tune leaves the switch. There is no default case, so a kind added without its own case
  // would drop into the tune code below.
  switch (target.kind) {
    case NoteTargetKind::Keep: w.string_value("keep"); return;
    case NoteTargetKind::Bypass: w.string_value("bypass"); return;
    case NoteTargetKind::Tune: break;
  }
  // The reader refuses any other tune, so writing one would make a document that cannot
  // be opened again.
  if (!(std::isfinite(target.hz) && target.hz > 0.0f)) {
    // Reports the same text the reader uses and returns before the object is opened.
    w.fail(JsonError::message(kPitchFinitePositiveText));
    return;
  }
  // The single key object is the form the "tune" entry of kTargetVariants accepts.
  w.begin_object();
  w.key("tune");
  w.f32_value(target.hz);
  w.end_object();
}

void write_json(JsonWriter& w, const DrawnPoint& point) {
  w.begin_object();
  w.key("position");
  w.uint_value(point.position);
  w.key("offset_cents");
  write_finite_f32(w, "offset_cents", point.offset_cents);
  w.end_object();
}

// Writes all six keys each time, even where the reader would take a default, so the text has the
// same shape for every edit.
void write_json(JsonWriter& w, const NoteEdit& edit) {
  w.begin_object();
  w.key("id");
  write_json(w, edit.id);
  w.key("target");
  // An absent target becomes null. That is not the same as "keep", which is a target that is
  // present.
  if (edit.target) {
    write_json(w, *edit.target);
  } else {
    w.null_value();
  }
  w.key("parameters");
  write_json(w, edit.parameters);
  w.key("manual_cents");
  write_finite_f32(w, "manual_cents", edit.manual_cents);
  w.key("gain_db");
  write_finite_f32(w, "gain_db", edit.gain_db);
  w.key("curve");
  // Points keep the order of the vector, and an edit without a curve writes [].
  w.begin_array();
  for (const DrawnPoint& point : edit.curve) write_json(w, point);
  w.end_array();
  w.end_object();
}

// Delegates to the span and patch overloads, so the range is a two-element array and the
// parameters hold only the settings that are present.
void write_json(JsonWriter& w, const SelectionEdit& selection) {
  w.begin_object();
  w.key("range");
  write_json(w, selection.range);
  w.key("parameters");
  write_json(w, selection.parameters);
  w.end_object();
}

// The keys are spelled twice, for the writer and for its error context, and must also equal those
// in kFormantFields.
void write_json(JsonWriter& w, const fx_core::FormantSettings& settings) {
  w.begin_object();
  w.key("shift_semitones");
  write_finite_f32(w, "shift_semitones", settings.shift_semitones);
  w.key("preserve");
  write_finite_f32(w, "preserve", settings.preserve);
  w.key("pitch_envelope_shift_semitones");
  write_finite_f32(w, "pitch_envelope_shift_semitones", settings.pitch_envelope_shift_semitones);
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

// Each item goes to the single NoteEdit overload, in the order given; an empty span writes [].
void write_json(JsonWriter& w, std::span<const NoteEdit> edits) {
  w.begin_array();
  for (const NoteEdit& edit : edits) write_json(w, edit);
  w.end_array();
}

void write_json(JsonWriter& w, std::span<const SelectionEdit> selections) {
  w.begin_array();
  for (const SelectionEdit& selection : selections) write_json(w, selection);
  w.end_array();
}

void write_json(JsonWriter& w, std::span<const NoteFormant> formants) {
  w.begin_array();
  for (const NoteFormant& formant : formants) write_json(w, formant);
  w.end_array();
}

}  // namespace merrow_engine

namespace project_core {

// These members belong to templates of project_core, so they are defined in that namespace, but
// they need the tables above, which are visible only in this translation unit. constinit makes the
// compiler reject them unless they are initialized at compile time, so other static initializers
// can use the readers in any order.
constinit const JsonValueReader JsonRead<pitch_core::SourceSpan>::reader =
    merrow_engine::detail::fixed_array_reader(merrow_engine::kSpanDesc);
constinit const JsonValueReader JsonRead<pitch_core::CorrectionParams>::reader =
    json_record_reader(merrow_engine::kParamsRecord);
constinit const JsonValueReader JsonRead<pitch_core::ParameterPatch>::reader =
    json_record_reader(merrow_engine::kPatchRecord);
// Uses the choice reader, not the record reader, because a target is one of several named forms
// and not a fixed set of keys.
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
