// Harmony voices and chords in the project document: their JSON forms and the voice check.
//
// The value types are pitch-core's (VoiceSpec, VoiceMode, VoiceSettings, ChordRegion,
// MidiGuideNote, AssetUuid) and harmony-core's (ChordSymbol, ChordQuality, MidiNote); Scale
// and PitchClass are read and written by document_json.hpp. A clip lists its voices under
// "voices" in display order.
//
// JSON (keys in field order, all always written; pretty in "project.json", compact in the
// cache keys):
// - VoiceSpec {"id", "asset", "mode", "settings"}: all required, unknown keys refused; "id"
//   a nonzero u64, "asset" a UUID string.
// - VoiceMode: "double-track" as its name string; the others as a single-key object whose
//   value is an object of the mode's data ({"fixed": {"semitones": 7}}). The data keys are
//   required, other keys beside them skipped, and the data is never read from an array.
//   fixed {"semitones": i8}, diatonic {"scale", "degrees": i8}, chord {"progression",
//   "preferred_semitones": i8}, midi {"notes"}, contrary {"scale", "pivot": MIDI note}.
// - VoiceSettings {"fine_cents", "offset_frames", "pitch_jitter_cents",
//   "timing_jitter_frames", "seed", "formant_semitones", "mix"}: each may be missing
//   (zeros, and the mix at gain 1, pan 0, not muted, not soloed); unknown keys refused.
// - ChordRegion {"span", "chord"}, MidiGuideNote {"span", "pitch"}: required, unknown keys
//   refused; spans are [start, end] ("sample span is reversed").
// - ChordSymbol {"name", "root", "quality", "intervals", "bass"}: "bass" null or missing is
//   none; unknown keys skipped; "intervals" an array of i8.
// - ChordQuality: its name ("Major" ... "Thirteen").
// - A MIDI note ("pitch", "pivot") is a u8, then refused above 127 with "MIDI note must be in
//   0..=127".
// Every record but VoiceSettings is also read from an array of exactly as many values as it
// has keys; a VoiceSettings array may stop early. Floats the readers refuse as null make
// the write fail when they are not finite; a number beyond the f32 range is refused.
//
// The range check of a voice is pitch-core's validate_voice_spec (its texts are the ones
// the document shows); ids, assets and guide spans against the clip are the session's.
//
// Threads: pure functions.
#pragma once

#include <span>

#include "harmony-core/chord_symbol.hpp"
#include "harmony-core/midi.hpp"
#include "merrow-engine/document/correction_edits.hpp"
#include "merrow-engine/document/document_json.hpp"
#include "pitch-core/voices/note_guides.hpp"
#include "pitch-core/voices/voice_spec.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

// ---- Readers ----

namespace project_core {

template <>
struct JsonRead<pitch_core::AssetUuid> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<harmony_core::MidiNote> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<harmony_core::ChordQuality> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<harmony_core::ChordSymbol> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::ChordRegion> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::MidiGuideNote> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::VoiceMode> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::VoiceSettings> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::VoiceSpec> {
  static const JsonValueReader reader;
};

}  // namespace project_core

namespace merrow_engine {

// ---- Writers ----

void write_json(project_core::JsonWriter& w, const pitch_core::AssetUuid& asset);
void write_json(project_core::JsonWriter& w, harmony_core::MidiNote note);
void write_json(project_core::JsonWriter& w, harmony_core::ChordQuality quality);
void write_json(project_core::JsonWriter& w, const harmony_core::ChordSymbol& chord);
void write_json(project_core::JsonWriter& w, const pitch_core::ChordRegion& region);
void write_json(project_core::JsonWriter& w, const pitch_core::MidiGuideNote& note);
void write_json(project_core::JsonWriter& w, const pitch_core::VoiceMode& mode);
void write_json(project_core::JsonWriter& w, const pitch_core::VoiceSettings& settings);
void write_json(project_core::JsonWriter& w, const pitch_core::VoiceSpec& voice);

// A clip's voices as a JSON array in list order.
void write_json(project_core::JsonWriter& w, std::span<const pitch_core::VoiceSpec> voices);

}  // namespace merrow_engine
