// JSON of the identifiers and shared values, and the finite-float writers.
#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "document_json_support.hpp"
#include "json_array_forms.hpp"
#include "merrow-engine/document/document_json.hpp"

namespace merrow_engine {

namespace {

// Where the UUID of an identifier lives: all of them wrap exactly one.
template <class Id>
Uuid* uuid_in(void* target) {
  // A bare Uuid is its own target, while the id types hold it in `uuid`. The cast from void* is
  // unchecked, so `Id` must be the type the frame really points to.
  if constexpr (std::is_same_v<Id, Uuid>) {
    return static_cast<Uuid*>(target);
  } else {
    return &static_cast<Id*>(target)->uuid;
  }
}

// One reader body for all UUID-based ids; the instantiation named in each JsonRead below fixes the
// type of the target.
template <class Id>
JsonStep read_id(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  return detail::read_uuid(reader, event, *uuid_in<Id>(frame.target));
}

// Accepts only an Unsigned event other than 0. An Integer event or a 0 is a number of the wrong
// value and gets a value error; any other kind gets a type error.
JsonStep read_note_id(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  constexpr std::string_view kExpect = project_core::kJsonNonzeroU64Desc.expecting;
  if (event.kind == JsonEventKind::Unsigned) {
    if (event.unsigned_value == 0) return reader.fail_value(event, kExpect);
    static_cast<pitch_core::NoteId*>(frame.target)->value = event.unsigned_value;
    return JsonStep::Done;
  }
  if (event.kind == JsonEventKind::Integer) return reader.fail_value(event, kExpect);
  return reader.fail_type(event, kExpect);
}

// The keys here must stay the same as those in the fingerprint's write_json, or written documents
// no longer read back.
constexpr JsonField kFingerprintFields[] = {
    project_core::json_field<&AssetFingerprint::encoded_bytes>("encodedBytes"),
    project_core::json_field<&AssetFingerprint::sha256>("sha256"),
};
constexpr JsonRecord kFingerprintRecord{"struct AssetFingerprint", kFingerprintFields};

// A key left out keeps the value the target already had, so a partial mix is accepted. gain and
// pan are read as finite numbers, matching the writer, which refuses to write others.
constexpr JsonField kStemMixFields[] = {
    project_core::json_field<&mix_core::StemMix::gain>("gain", JsonPresence::Defaulted,
                                                       project_core::json_finite_f32_reader),
    project_core::json_field<&mix_core::StemMix::pan>("pan", JsonPresence::Defaulted,
                                                      project_core::json_finite_f32_reader),
    project_core::json_field<&mix_core::StemMix::mute>("mute", JsonPresence::Defaulted),
    project_core::json_field<&mix_core::StemMix::solo>("solo", JsonPresence::Defaulted),
};
constexpr JsonRecord kStemMixRecord{"struct StemMix", kStemMixFields};

std::string non_finite_text(std::string_view key) {
  return fmt::format("cannot write `{}`: the value is not finite", key);
}

}  // namespace

// JSON has no spelling for NaN or infinity, so such a value fails the whole write instead of being
// replaced. `key` is used only in the message: the caller must have written the key already.
void write_finite_f32(JsonWriter& w, std::string_view key, float value) {
  if (!std::isfinite(value)) {
    w.fail(JsonError::message(non_finite_text(key)));
    return;
  }
  w.f32_value(value);
}

void write_finite_f64(JsonWriter& w, std::string_view key, double value) {
  if (!std::isfinite(value)) {
    w.fail(JsonError::message(non_finite_text(key)));
    return;
  }
  w.f64_value(value);
}

// Writes the 36-character form whatever spelling was read, so loading and saving an id turns
// braces, prefix and upper case into that form.
void write_json(JsonWriter& w, const Uuid& id) { w.string_value(uuid_text(id)); }
void write_json(JsonWriter& w, const AssetId& id) { write_json(w, id.uuid); }
void write_json(JsonWriter& w, const TrackId& id) { write_json(w, id.uuid); }
void write_json(JsonWriter& w, const ClipId& id) { write_json(w, id.uuid); }
// Note ids are plain numbers, not strings. The id should not be 0, since read_note_id refuses it
// on the way back.
void write_json(JsonWriter& w, pitch_core::NoteId id) { w.uint_value(id.value); }

void write_json(JsonWriter& w, const AssetFingerprint& fingerprint) {
  w.begin_object();
  w.key("encodedBytes");
  w.uint_value(fingerprint.encoded_bytes);
  w.key("sha256");
  w.string_value(fingerprint.sha256);
  w.end_object();
}

// A span is a two-element array, start before end, not an object with keys.
void write_json(JsonWriter& w, const SampleSpan& span) { detail::write_span(w, span); }

// All four members are written even at their defaults. A gain that is not finite needs no early
// return: once the writer has failed, nothing more is written.
void write_json(JsonWriter& w, const mix_core::StemMix& mix) {
  w.begin_object();
  detail::write_finite_f32_member(w, "gain", mix.gain);
  detail::write_finite_f32_member(w, "pan", mix.pan);
  w.key("mute");
  w.bool_value(mix.mute);
  w.key("solo");
  w.bool_value(mix.solo);
  w.end_object();
}

}  // namespace merrow_engine

namespace project_core {

// These readers are constinit, so they are ready before any dynamic initialisation and readers in
// other translation units can refer to them in any order. The id readers finish on a single event
// and so have no child handler and no descriptor.
constinit const JsonValueReader JsonRead<merrow_engine::Uuid>::reader{
    &merrow_engine::read_id<merrow_engine::Uuid>, nullptr, nullptr};
constinit const JsonValueReader JsonRead<merrow_engine::AssetId>::reader{
    &merrow_engine::read_id<merrow_engine::AssetId>, nullptr, nullptr};
constinit const JsonValueReader JsonRead<merrow_engine::TrackId>::reader{
    &merrow_engine::read_id<merrow_engine::TrackId>, nullptr, nullptr};
constinit const JsonValueReader JsonRead<merrow_engine::ClipId>::reader{
    &merrow_engine::read_id<merrow_engine::ClipId>, nullptr, nullptr};
constinit const JsonValueReader JsonRead<pitch_core::NoteId>::reader{
    &merrow_engine::read_note_id, nullptr, nullptr};
// The reader refers to the record, which must therefore have static storage, as the constexpr
// tables above do.
constinit const JsonValueReader JsonRead<merrow_engine::AssetFingerprint>::reader =
    json_record_reader(merrow_engine::kFingerprintRecord);
constinit const JsonValueReader JsonRead<merrow_engine::SampleSpan>::reader =
    merrow_engine::detail::fixed_array_reader(
        merrow_engine::detail::kSpanDesc<merrow_engine::SampleSpan>);
constinit const JsonValueReader JsonRead<mix_core::StemMix>::reader =
    json_record_reader(merrow_engine::kStemMixRecord);

}  // namespace project_core
