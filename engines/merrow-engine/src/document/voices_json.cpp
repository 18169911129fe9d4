// JSON of harmony voices, their modes and settings, chord symbols and guide notes.
#include <array>
#include <cstdint>
#include <variant>

#include "document_json_support.hpp"
#include "merrow-engine/document/voices_json.hpp"

namespace merrow_engine {

namespace {

// ---- Small values ----

JsonStep read_asset_uuid(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  // Parsing fills a local Uuid, so the target gets its bytes only when the read ends in Done; any
  // other step goes back to the caller with the target untouched.
  Uuid uuid;
  const JsonStep step = detail::read_uuid(reader, event, uuid);
  if (step == JsonStep::Done) static_cast<pitch_core::AssetUuid*>(frame.target)->bytes = uuid.bytes;
  return step;
}

// A MIDI note: a u8 first (so 256 is a u8 error), then harmony-core's 0..=127 check.
std::expected<harmony_core::MidiNote, JsonStep> read_midi_value(JsonFrame& frame,
                                                                JsonReader& reader,
                                                                const JsonEvent& event) {
  std::uint8_t raw = 0;
  // The frame is copied and pointed at the local byte, so the stock u8 reader can run without
  // changing the caller's frame or putting an unchecked number into its target.
  JsonFrame number = frame;
  number.target = &raw;
  number.reader = &project_core::JsonRead<std::uint8_t>::reader;
  if (const JsonStep step = number.reader->on_event(number, reader, event);
      step != JsonStep::Done) {
    // A step other than Done is handed on as it came, so a failure in the u8 read keeps its own
    // error.
    return std::unexpected(step);
  }
  // A value such as 200 fits the u8 read above but is refused here, with the range text as the
  // message.
  auto note = harmony_core::new_midi_note(raw);
  if (!note) {
    return std::unexpected(reader.fail(JsonError::message(harmony_core::kMidiNoteRangeText)));
  }
  return *note;
}

// The error side of read_midi_value is already a JsonStep, so it can be returned directly; the
// target is written only after the range check has passed.
JsonStep read_midi_note(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  auto note = read_midi_value(frame, reader, event);
  if (!note) return note.error();
  *static_cast<harmony_core::MidiNote*>(frame.target) = *note;
  return JsonStep::Done;
}

// The contrary mode keeps its pivot as a plain u8.
JsonStep read_pivot(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  // Going through the note check keeps the pivot within 0 to 127, although its field could hold up
  // to 255.
  auto note = read_midi_value(frame, reader, event);
  if (!note) return note.error();
  *static_cast<std::uint8_t*>(frame.target) = note->value();
  return JsonStep::Done;
}

// Named here so that the pivot entry of kContraryFields can ask for it; the member's plain integer
// type says nothing about the note range.
constexpr JsonValueReader kPivotReader{&read_pivot, nullptr, nullptr};

// ---- Chords ----

constexpr JsonVariant kChordQualityVariants[] = {
    {"Major", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Major>},
    {"Minor", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Minor>},
    {"Dominant7", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Dominant7>},
    {"Major7", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Major7>},
    {"Minor7", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Minor7>},
    {"MinorMajor7", nullptr, {}, &json_select_value<harmony_core::ChordQuality::MinorMajor7>},
    {"HalfDiminished", nullptr, {}, &json_select_value<harmony_core::ChordQuality::HalfDiminished>},
    {"Diminished7", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Diminished7>},
    {"Diminished", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Diminished>},
    {"Augmented", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Augmented>},
    {"Sus2", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Sus2>},
    {"Sus4", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Sus4>},
    {"Dominant7Sus4", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Dominant7Sus4>},
    {"Add9", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Add9>},
    {"Six", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Six>},
    {"MinorSix", nullptr, {}, &json_select_value<harmony_core::ChordQuality::MinorSix>},
    {"Nine", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Nine>},
    {"Major9", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Major9>},
    {"Minor9", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Minor9>},
    {"Eleven", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Eleven>},
    {"Thirteen", nullptr, {}, &json_select_value<harmony_core::ChordQuality::Thirteen>},
};
// The assertion catches a missing or extra row, not two rows in the wrong order. The order matters
// because the quality writer uses the enum value as the row index, so a new quality needs its row
// at the matching position.
static_assert(std::size(kChordQualityVariants) == harmony_core::kChordQualityCount);
constexpr JsonChoice kChordQualityChoice{kChordQualityVariants};

// Only the bass may be left out when reading. The writer still emits the key for a chord without a
// bass, with null as its value.
constexpr JsonField kChordFields[] = {
    project_core::json_field<&harmony_core::ChordSymbol::name>("name"),
    project_core::json_field<&harmony_core::ChordSymbol::root>("root"),
    project_core::json_field<&harmony_core::ChordSymbol::quality>("quality"),
    project_core::json_field<&harmony_core::ChordSymbol::intervals>("intervals"),
    project_core::json_field<&harmony_core::ChordSymbol::bass>("bass", JsonPresence::Optional),
};
// Skipping of unknown keys is asked for explicitly here, whereas the region and guide note records
// below take the record's default policy.
constexpr JsonRecord kChordRecord{"struct ChordSymbol", kChordFields,
                                  project_core::JsonUnknownKeys::Skip};

constexpr JsonField kChordRegionFields[] = {
    project_core::json_field<&pitch_core::ChordRegion::span>("span"),
    project_core::json_field<&pitch_core::ChordRegion::chord>("chord"),
};
constexpr JsonRecord kChordRegionRecord{"struct ChordRegion", kChordRegionFields};

constexpr JsonField kGuideNoteFields[] = {
    project_core::json_field<&pitch_core::MidiGuideNote::span>("span"),
    project_core::json_field<&pitch_core::MidiGuideNote::pitch>("pitch"),
};
constexpr JsonRecord kGuideNoteRecord{"struct MidiGuideNote", kGuideNoteFields};

// ---- Voice modes ----

// The data of a mode: an object only, its keys required, anything else skipped.
constexpr JsonRecord mode_record(std::span<const JsonField> fields) {
  // The struct variant text stands where other records give a struct name, and the mode table uses
  // the same text for its rows with data. The span does not own the fields, so callers pass arrays
  // that live at namespace scope.
  return JsonRecord{project_core::kJsonExpectStructVariant, fields,
                    project_core::JsonUnknownKeys::Skip, project_core::JsonRecordForms::ObjectOnly};
}

constexpr JsonField kFixedFields[] = {
    project_core::json_field<&pitch_core::FixedHarmony::semitones>("semitones"),
};
constexpr JsonRecord kFixedRecord = mode_record(kFixedFields);
// Each mode with data needs this chain of fields, record and reader. The reader has to be a named
// constant because the mode table stores its address.
constexpr JsonValueReader kFixedReader = project_core::json_record_reader(kFixedRecord);

constexpr JsonField kDiatonicFields[] = {
    project_core::json_field<&pitch_core::DiatonicHarmony::scale>("scale"),
    project_core::json_field<&pitch_core::DiatonicHarmony::degrees>("degrees"),
};
constexpr JsonRecord kDiatonicRecord = mode_record(kDiatonicFields);
constexpr JsonValueReader kDiatonicReader = project_core::json_record_reader(kDiatonicRecord);

// The progression is a list whose elements are read by the reader of their own type;
// preferred_semitones sits beside it as a single signed number.
constexpr JsonField kChordModeFields[] = {
    project_core::json_field<&pitch_core::ChordHarmony::progression>("progression"),
    project_core::json_field<&pitch_core::ChordHarmony::preferred_semitones>("preferred_semitones"),
};
constexpr JsonRecord kChordModeRecord = mode_record(kChordModeFields);
constexpr JsonValueReader kChordModeReader = project_core::json_record_reader(kChordModeRecord);

constexpr JsonField kMidiModeFields[] = {
    project_core::json_field<&pitch_core::MidiHarmony::notes>("notes"),
};
constexpr JsonRecord kMidiModeRecord = mode_record(kMidiModeFields);
constexpr JsonValueReader kMidiModeReader = project_core::json_record_reader(kMidiModeRecord);

// Required is spelled out for the pivot only because the custom reader is the argument after it;
// the scale needs neither.
constexpr JsonField kContraryFields[] = {
    project_core::json_field<&pitch_core::ContraryHarmony::scale>("scale"),
    project_core::json_field<&pitch_core::ContraryHarmony::pivot>("pivot", JsonPresence::Required,
                                                                  kPivotReader),
};
constexpr JsonRecord kContraryRecord = mode_record(kContraryFields);
constexpr JsonValueReader kContraryReader = project_core::json_record_reader(kContraryRecord);

constexpr std::string_view kStructVariant = project_core::kJsonExpectStructVariant;

// Row position, the index given to json_select_alternative and the order of alternatives in
// VoiceMode must all agree, since the writer finds the name through mode.index(): index 3 gives
// "midi". The last row has no reader because that mode carries no data and is a bare string.
constexpr JsonVariant kVoicesJsonModeVariants[] = {
    {"fixed", &kFixedReader, kStructVariant,
     &project_core::json_select_alternative<pitch_core::VoiceMode, 0>},
    {"diatonic", &kDiatonicReader, kStructVariant,
     &project_core::json_select_alternative<pitch_core::VoiceMode, 1>},
    {"chord", &kChordModeReader, kStructVariant,
     &project_core::json_select_alternative<pitch_core::VoiceMode, 2>},
    {"midi", &kMidiModeReader, kStructVariant,
     &project_core::json_select_alternative<pitch_core::VoiceMode, 3>},
    {"contrary", &kContraryReader, kStructVariant,
     &project_core::json_select_alternative<pitch_core::VoiceMode, 4>},
    {"double-track", nullptr, {}, &project_core::json_select_alternative<pitch_core::VoiceMode, 5>},
};
// A new alternative in VoiceMode stops the build here until it has a row, but the order of the
// rows still has to be kept by hand.
static_assert(std::size(kVoicesJsonModeVariants) == std::variant_size_v<pitch_core::VoiceMode>);
constexpr JsonChoice kVoicesJsonModeChoice{kVoicesJsonModeVariants};

// ---- Settings and the voice ----

constexpr JsonField kSettingsFields[] = {
    project_core::json_field<&pitch_core::VoiceSettings::fine_cents>(
        "fine_cents", JsonPresence::Defaulted, project_core::json_finite_f32_reader),
    project_core::json_field<&pitch_core::VoiceSettings::offset_frames>("offset_frames",
                                                                        JsonPresence::Defaulted),
    project_core::json_field<&pitch_core::VoiceSettings::pitch_jitter_cents>(
        "pitch_jitter_cents", JsonPresence::Defaulted, project_core::json_finite_f32_reader),
    project_core::json_field<&pitch_core::VoiceSettings::timing_jitter_frames>(
        "timing_jitter_frames", JsonPresence::Defaulted),
    project_core::json_field<&pitch_core::VoiceSettings::seed>("seed", JsonPresence::Defaulted),
    project_core::json_field<&pitch_core::VoiceSettings::formant_semitones>(
        "formant_semitones", JsonPresence::Defaulted, project_core::json_finite_f32_reader),
    project_core::json_field<&pitch_core::VoiceSettings::mix>("mix", JsonPresence::Defaulted),
};
// Each settings key is Defaulted, so an object may leave out any of them. The two cents values and
// the formant shift go through the finite f32 reader, while mix relies on the reader of its own
// type.
constexpr JsonRecord kSettingsRecord{"struct VoiceSettings", kSettingsFields};

// An id of 0 is refused on reading. The writer emits the id as it is held, so a voice needs a
// nonzero id before it is saved if it is to be read back.
constexpr JsonField kVoiceFields[] = {
    project_core::json_field<&pitch_core::VoiceSpec::id>("id", JsonPresence::Required,
                                                         project_core::json_nonzero_u64_reader),
    project_core::json_field<&pitch_core::VoiceSpec::asset>("asset"),
    project_core::json_field<&pitch_core::VoiceSpec::mode>("mode"),
    project_core::json_field<&pitch_core::VoiceSpec::settings>("settings"),
};
// The settings key must be present even though its members may be absent, so the smallest form is
// an empty settings object and not a missing one.
constexpr JsonRecord kVoiceRecord{"struct VoiceSpec", kVoiceFields};

}  // namespace

// ---- Writers ----

void write_json(JsonWriter& w, const pitch_core::AssetUuid& asset) {
  // Wrapping the bytes in a Uuid gives them the text form of that type, which is also the type
  // read_asset_uuid parses through.
  write_json(w, Uuid{asset.bytes});
}

void write_json(JsonWriter& w, harmony_core::MidiNote note) { w.uint_value(note.value()); }

void write_json(JsonWriter& w, harmony_core::ChordQuality quality) {
  // The enum value is the row index, so it must be a declared quality below kChordQualityCount;
  // row 3, for example, writes "Major7".
  w.string_value(kChordQualityVariants[static_cast<std::size_t>(quality)].name);
}

void write_json(JsonWriter& w, const harmony_core::ChordSymbol& chord) {
  w.begin_object();
  w.key("name");
  w.string_value(chord.name);
  w.key("root");
  write_json(w, chord.root);
  w.key("quality");
  write_json(w, chord.quality);
  w.key("intervals");
  w.begin_array();
  // Intervals are signed, so they go out through int_value and a negative one keeps its sign. A
  // chord without intervals leaves an empty array.
  for (std::int8_t interval : chord.intervals) w.int_value(interval);
  w.end_array();
  w.key("bass");
  // A missing bass becomes an explicit null, so the object has the same five keys for each chord.
  if (chord.bass) {
    write_json(w, *chord.bass);
  } else {
    w.null_value();
  }
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::ChordRegion& region) {
  w.begin_object();
  w.key("span");
  // The span and the chord each go to the write_json overload for their type, so a change to the
  // chord format needs no change here.
  write_json(w, region.span);
  w.key("chord");
  write_json(w, region.chord);
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::MidiGuideNote& note) {
  w.begin_object();
  w.key("span");
  write_json(w, note.span);
  w.key("pitch");
  write_json(w, note.pitch);
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::VoiceMode& mode) {
  // The name comes from the table the reader matches against, so both directions share one
  // spelling of each mode.
  const std::string_view name = kVoicesJsonModeVariants[mode.index()].name;
  // This mode has to leave before any object is opened: it is written as the string
  // "double-track", while a fixed mode becomes {"fixed":{"semitones":4}}.
  if (std::holds_alternative<pitch_core::DoubleTrack>(mode)) {
    w.string_value(name);
    return;
  }
  // The outer object holds a single key, the mode's name, and the inner one holds its data.
  w.begin_object();
  w.key(name);
  w.begin_object();
  // Each alternative with data needs a branch here with the keys of its field table. Without one
  // the inner object would stay empty, and the reader would refuse it for its missing required
  // keys.
  if (const auto* fixed = std::get_if<pitch_core::FixedHarmony>(&mode)) {
    w.key("semitones");
    w.int_value(fixed->semitones);
  } else if (const auto* diatonic = std::get_if<pitch_core::DiatonicHarmony>(&mode)) {
    w.key("scale");
    write_json(w, diatonic->scale);
    w.key("degrees");
    w.int_value(diatonic->degrees);
  } else if (const auto* chord = std::get_if<pitch_core::ChordHarmony>(&mode)) {
    w.key("progression");
    detail::write_array(w, chord->progression);
    w.key("preferred_semitones");
    w.int_value(chord->preferred_semitones);
  } else if (const auto* midi = std::get_if<pitch_core::MidiHarmony>(&mode)) {
    w.key("notes");
    detail::write_array(w, midi->notes);
  } else if (const auto* contrary = std::get_if<pitch_core::ContraryHarmony>(&mode)) {
    w.key("scale");
    write_json(w, contrary->scale);
    w.key("pivot");
    w.uint_value(contrary->pivot);
  }
  w.end_object();
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::VoiceSettings& settings) {
  w.begin_object();
  // The helper takes the key along with the value, so the f32 members have no separate key call.
  // Values are written even when they equal their defaults.
  detail::write_finite_f32_member(w, "fine_cents", settings.fine_cents);
  w.key("offset_frames");
  w.int_value(settings.offset_frames);
  detail::write_finite_f32_member(w, "pitch_jitter_cents", settings.pitch_jitter_cents);
  w.key("timing_jitter_frames");
  w.uint_value(settings.timing_jitter_frames);
  w.key("seed");
  w.uint_value(settings.seed);
  detail::write_finite_f32_member(w, "formant_semitones", settings.formant_semitones);
  w.key("mix");
  write_json(w, settings.mix);
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::VoiceSpec& voice) {
  w.begin_object();
  w.key("id");
  w.uint_value(voice.id);
  w.key("asset");
  write_json(w, voice.asset);
  // The mode may come out as a string or as an object, depending on the alternative held; the
  // reader's choice table accepts both forms.
  w.key("mode");
  write_json(w, voice.mode);
  w.key("settings");
  write_json(w, voice.settings);
  w.end_object();
}

void write_json(JsonWriter& w, std::span<const pitch_core::VoiceSpec> voices) {
  // Voices keep the order they have in the span, and each one goes through the VoiceSpec writer
  // above.
  detail::write_array(w, voices);
}

}  // namespace merrow_engine

namespace project_core {

// These definitions sit in project_core because JsonRead belongs to that namespace. With constinit
// the readers are ready before any dynamic initialisation runs, so static objects elsewhere can
// use them in any order.
constinit const JsonValueReader JsonRead<pitch_core::AssetUuid>::reader{
    &merrow_engine::read_asset_uuid, nullptr, nullptr};
constinit const JsonValueReader JsonRead<harmony_core::MidiNote>::reader{
    &merrow_engine::read_midi_note, nullptr, nullptr};
// Choice readers pick a row by name, while the record readers below work from field tables; both
// point at constants in this file's unnamed namespace.
constinit const JsonValueReader JsonRead<harmony_core::ChordQuality>::reader =
    json_choice_reader(merrow_engine::kChordQualityChoice);
constinit const JsonValueReader JsonRead<harmony_core::ChordSymbol>::reader =
    json_record_reader(merrow_engine::kChordRecord);
constinit const JsonValueReader JsonRead<pitch_core::ChordRegion>::reader =
    json_record_reader(merrow_engine::kChordRegionRecord);
constinit const JsonValueReader JsonRead<pitch_core::MidiGuideNote>::reader =
    json_record_reader(merrow_engine::kGuideNoteRecord);
constinit const JsonValueReader JsonRead<pitch_core::VoiceMode>::reader =
    json_choice_reader(merrow_engine::kVoicesJsonModeChoice);
constinit const JsonValueReader JsonRead<pitch_core::VoiceSettings>::reader =
    json_record_reader(merrow_engine::kSettingsRecord);
constinit const JsonValueReader JsonRead<pitch_core::VoiceSpec>::reader =
    json_record_reader(merrow_engine::kVoiceRecord);

}  // namespace project_core
