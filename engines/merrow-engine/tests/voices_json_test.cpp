#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_test_support.hpp"
#include "merrow-engine/document/voices_json.hpp"

namespace merrow_engine {
namespace {

using harmony_core::ChordQuality;
using harmony_core::ChordSymbol;
using harmony_core::MidiNote;
using harmony_core::PitchClass;
using harmony_core::Scale;
using harmony_core::ScaleKind;
using pitch_core::AssetUuid;
using pitch_core::ChordHarmony;
using pitch_core::ChordRegion;
using pitch_core::ContraryHarmony;
using pitch_core::DiatonicHarmony;
using pitch_core::DoubleTrack;
using pitch_core::FixedHarmony;
using pitch_core::MidiGuideNote;
using pitch_core::MidiHarmony;
using pitch_core::SourceSpan;
using pitch_core::VoiceMode;
using pitch_core::VoiceSettings;
using pitch_core::VoiceSpec;
using project_core::JsonStyle;
using test_support::ErrorCase;
using test_support::expect_errors;
using test_support::expect_reads;
using test_support::expect_round_trip;
using test_support::expect_writes;
using test_support::Path;
using test_support::read_as;
using test_support::read_error;
using test_support::ReadCase;
using test_support::reads_as;
using test_support::text_of;
using test_support::with_fields;
using test_support::WriteCase;

constexpr std::string_view kAssetText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

AssetUuid asset() {
  auto id = parse_uuid(kAssetText);
  return AssetUuid{id->bytes};
}

MidiNote midi(std::uint8_t value) { return *harmony_core::new_midi_note(value); }

ChordRegion region(std::uint64_t start, std::uint64_t end, ChordSymbol chord) {
  return ChordRegion{SourceSpan{start, end}, std::move(chord)};
}

VoiceSpec voice_with(VoiceMode mode) {
  VoiceSpec v;
  v.id = 1;
  v.asset = asset();
  v.mode = std::move(mode);
  return v;
}

VoiceSpec voice_with_id(std::uint64_t id) {
  VoiceSpec v = voice_with(DoubleTrack{});
  v.id = id;
  return v;
}

// ---- Reading ----

TEST(VoicesJson, ValuesRead) {
  // Settings default every key, with the stem at unity, centred and sounding.
  EXPECT_EQ(VoiceSettings{}.mix, (mix_core::StemMix{1.0f, 0.0f, false, false}));
  const ReadCase cases[] = {
      {"{}", Path::Value, reads_as(VoiceSettings{})},
      // The array form may stop early.
      {"[5, -3]", Path::Text, reads_as(with_fields<VoiceSettings>([](VoiceSettings& v) {
         v.fine_cents = 5.0f;
         v.offset_frames = -3;
       }))},
      {"[]", Path::Value, reads_as(VoiceSettings{})},
      // Chord symbols keep name, quality and intervals as given and skip unknown keys.
      {R"({"name": "my chord", "root": "Fs", "quality": "Thirteen", "intervals": [-12, 0, 127],)"
       R"( "voicing": "open"})",
       Path::Text,
       reads_as(ChordSymbol{"my chord", PitchClass::Fs, ChordQuality::Thirteen, {-12, 0, 127},
                            std::nullopt})},
      {R"(["C/E", "C", "Major", [0, 4, 7], "E"])", Path::Value,
       reads_as(ChordSymbol{"C/E", PitchClass::C, ChordQuality::Major, {0, 4, 7}, PitchClass::E})},
      {R"({"name": "C", "root": "C", "quality": "Major", "intervals": [], "bass": null})",
       Path::Value,
       reads_as(ChordSymbol{"C", PitchClass::C, ChordQuality::Major, {}, std::nullopt})},
      // Of a repeated key the last value counts on a parsed value.
      {std::string(R"({"id": 4, "id": 9, "asset": ")") + std::string(kAssetText) +
           R"(", "mode": "double-track", "settings": {}})",
       Path::Value, reads_as(voice_with_id(9))},
  };
  expect_reads(cases);
}

TEST(VoicesJson, ModesReadFromNamesAndSingleKeyObjects) {
  struct Case {
    std::string_view input;
    VoiceMode expected;
  };
  const Scale d_dorian = Scale::of(PitchClass::D, ScaleKind::Dorian);
  const Case modes[] = {
      {R"("double-track")", DoubleTrack{}},
      {R"({"double-track": null})", DoubleTrack{}},
      {R"({"fixed": {"semitones": 7}})", FixedHarmony{7}},
      {R"({"fixed": {"semitones": 0, "comment": [1, 2]}})", FixedHarmony{0}},
      {R"({"fixed": {"semitones": -128}})", FixedHarmony{-128}},
      {R"({"diatonic": {"scale": {"tonic": "D", "kind": "dorian"}, "degrees": -14}})",
       DiatonicHarmony{d_dorian, -14}},
      {R"({"contrary": {"pivot": 60, "scale": {"tonic": "C", "kind": {"custom": [7, 0, 4, 7]}}}})",
       ContraryHarmony{Scale::custom(PitchClass::C, 0b10010001), 60}},
      {R"({"chord": {"progression": [], "preferred_semitones": -3}})", ChordHarmony{{}, -3}},
      {R"({"midi": {"notes": [{"span": [0, 10], "pitch": 127}]}})",
       MidiHarmony{{MidiGuideNote{SourceSpan{0, 10}, midi(127)}}}},
  };
  std::vector<ReadCase> cases;
  for (const Case& m : modes) {
    for (Path path : {Path::Text, Path::Value}) {
      cases.push_back({std::string(m.input), path, reads_as(m.expected)});
    }
  }
  expect_reads(cases);
}

// ---- Writing ----

TEST(VoicesJson, ValuesWriteEveryField) {
  // The smallest offset has no positive counterpart: it must be written as is.
  VoiceSettings extremes;
  extremes.offset_frames = std::numeric_limits<std::int64_t>::min();
  extremes.timing_jitter_frames = std::numeric_limits<std::uint32_t>::max();
  extremes.seed = std::numeric_limits<std::uint64_t>::max();
  const ChordSymbol am7 = harmony_core::make_chord_symbol(PitchClass::A, ChordQuality::Minor7);
  const WriteCase cases[] = {
      {text_of(VoiceSettings{}, JsonStyle::Pretty), R"({
  "fine_cents": 0.0,
  "offset_frames": 0,
  "pitch_jitter_cents": 0.0,
  "timing_jitter_frames": 0,
  "seed": 0,
  "formant_semitones": 0.0,
  "mix": {
    "gain": 1.0,
    "pan": 0.0,
    "mute": false,
    "solo": false
  }
})"},
      {text_of(extremes, JsonStyle::Compact),
       R"({"fine_cents":0.0,"offset_frames":-9223372036854775808,"pitch_jitter_cents":0.0,)"
       R"("timing_jitter_frames":4294967295,"seed":18446744073709551615,)"
       R"("formant_semitones":0.0,"mix":{"gain":1.0,"pan":0.0,"mute":false,"solo":false}})"},
      // Modes write as a name, or an object of their data.
      {text_of(VoiceMode{DoubleTrack{}}, JsonStyle::Compact), R"("double-track")"},
      {text_of(VoiceMode{FixedHarmony{7}}, JsonStyle::Compact), R"({"fixed":{"semitones":7}})"},
      {text_of(VoiceMode{FixedHarmony{7}}, JsonStyle::Pretty),
       "{\n  \"fixed\": {\n    \"semitones\": 7\n  }\n}"},
      // A custom scale is written as its set, ascending, without repeats.
      {text_of(VoiceMode{ContraryHarmony{Scale::custom(PitchClass::Gs, 0b10010001), 64}},
               JsonStyle::Compact),
       R"({"contrary":{"scale":{"tonic":"Gs","kind":{"custom":[0,4,7]}},"pivot":64}})"},
      {text_of(VoiceMode{ChordHarmony{{region(0, 100, am7)}, 4}}, JsonStyle::Compact),
       R"({"chord":{"progression":[{"span":[0,100],"chord":{"name":"Am7","root":"A",)"
       R"("quality":"Minor7","intervals":[0,3,7,10],"bass":null}}],)"
       R"("preferred_semitones":4}})"},
      {text_of(VoiceMode{MidiHarmony{}}, JsonStyle::Compact), R"({"midi":{"notes":[]}})"},
      // A chord symbol writes what it was given.
      {text_of(ChordSymbol{"my chord", PitchClass::Fs, ChordQuality::Thirteen, {-12, 0, 127},
                           std::nullopt},
               JsonStyle::Compact),
       R"({"name":"my chord","root":"Fs","quality":"Thirteen","intervals":[-12,0,127],)"
       R"("bass":null})"},
  };
  expect_writes(cases);
}

TEST(VoicesJson, WritesFailRatherThanProduceUnreadableValues) {
  VoiceSettings jitter;
  jitter.pitch_jitter_cents = std::numeric_limits<float>::quiet_NaN();
  VoiceSpec loud = voice_with(DoubleTrack{});
  loud.settings.mix.gain = std::numeric_limits<float>::infinity();
  const WriteCase cases[] = {
      {text_of(jitter, JsonStyle::Compact),
       "<write failed> cannot write `pitch_jitter_cents`: the value is not finite"},
      {text_of(loud, JsonStyle::Pretty),
       "<write failed> cannot write `gain`: the value is not finite"},
      {text_of(ChordSymbol{"\xff", PitchClass::C, ChordQuality::Major, {0}, std::nullopt},
               JsonStyle::Compact),
       "<write failed> string is not valid UTF-8"},
  };
  expect_writes(cases);
}

// ---- Round trips ----

TEST(VoicesJson, EveryTypeRoundTripsInBothForms) {
  const ChordSymbol am7_g =
      harmony_core::make_chord_symbol(PitchClass::A, ChordQuality::Minor7, PitchClass::G);
  ChordSymbol odd{"\"odd\" \u00e9", PitchClass::B, ChordQuality::Sus2, {-128, 0, 127},
                  PitchClass::Cs};

  expect_round_trip(am7_g);
  expect_round_trip(odd);
  expect_round_trip(ChordSymbol{});
  expect_round_trip(region(0, 96000, am7_g));
  expect_round_trip(MidiGuideNote{SourceSpan{5, 6}, midi(0)});
  expect_round_trip(MidiGuideNote{SourceSpan{5, 5}, midi(127)});
  expect_round_trip(midi(64));
  expect_round_trip(asset());
  for (std::size_t q = 0; q < harmony_core::kChordQualityCount; ++q) {
    expect_round_trip(static_cast<ChordQuality>(q));
  }

  VoiceSettings settings;
  settings.fine_cents = -100.0f;
  settings.offset_frames = -480;
  settings.pitch_jitter_cents = 0.1f;
  settings.timing_jitter_frames = 240;
  settings.seed = 0xfeedface;
  settings.formant_semitones = 1.5f;
  settings.mix = mix_core::StemMix{0.5f, -1.0f, true, true};
  VoiceSettings extremes;
  extremes.offset_frames = std::numeric_limits<std::int64_t>::min();
  extremes.timing_jitter_frames = std::numeric_limits<std::uint32_t>::max();
  extremes.seed = std::numeric_limits<std::uint64_t>::max();
  expect_round_trip(VoiceSettings{});
  expect_round_trip(settings);
  expect_round_trip(extremes);

  const std::vector<VoiceMode> modes = {
      FixedHarmony{-24},
      DiatonicHarmony{Scale::of(PitchClass::E, ScaleKind::HarmonicMinor), 2},
      ChordHarmony{{region(0, 100, am7_g), region(100, 200, odd)}, 12},
      ChordHarmony{{}, -1},
      MidiHarmony{{MidiGuideNote{SourceSpan{0, 10}, midi(60)},
                   MidiGuideNote{SourceSpan{10, 20}, midi(67)}}},
      ContraryHarmony{Scale::custom(PitchClass::D, 0x0fff), 127},
      ContraryHarmony{Scale::of(PitchClass::C, ScaleKind::Blues), 0},
      DoubleTrack{},
  };
  for (const VoiceMode& mode : modes) {
    expect_round_trip(mode);
    VoiceSpec voice = voice_with(mode);
    voice.id = std::numeric_limits<std::uint64_t>::max();
    voice.settings = settings;
    expect_round_trip(voice);
  }

  const std::vector<VoiceSpec> voices = {voice_with(FixedHarmony{3}), voice_with(DoubleTrack{})};
  auto listed = read_as<std::vector<VoiceSpec>>(
      text_of(std::span<const VoiceSpec>(voices), JsonStyle::Compact), Path::Text);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, voices);
}

// ---- Reading errors ----

TEST(VoicesJson, ErrorTexts) {
  // "mode" sorts before "settings": its fault is the one reported on a parsed value, while
  // the text path stops at the first fault it meets.
  const std::string both_bad = std::string(R"({"settings": {"seed": -1}, "id": 1, "asset": ")") +
                               std::string(kAssetText) + R"(", "mode": "fixed"})";
  const ErrorCase cases[] = {
      {read_error<VoiceSpec>, both_bad, Path::Value,
       "invalid type: unit variant, expected struct variant"},
      {read_error<VoiceSpec>, both_bad, Path::Text,
       "invalid value: integer `-1`, expected u64 at line 1 column 24"},
      // Modes.
      {read_error<VoiceMode>, R"("fixed")", Path::Value,
       "invalid type: unit variant, expected struct variant"},
      {read_error<VoiceMode>, R"("contrary")", Path::Text,
       "invalid type: unit variant, expected struct variant at line 1 column 10"},
      {read_error<VoiceMode>, R"("harmonize")", Path::Value,
       "unknown variant `harmonize`, expected one of `fixed`, `diatonic`, `chord`, `midi`, "
       "`contrary`, `double-track`"},
      {read_error<VoiceMode>, R"("Fixed")", Path::Value,
       "unknown variant `Fixed`, expected one of `fixed`, `diatonic`, `chord`, `midi`, "
       "`contrary`, `double-track`"},
      {read_error<VoiceMode>, R"({"fixed": {"semitones": 1}, "midi": {"notes": []}})", Path::Value,
       "invalid value: map, expected map with a single key"},
      {read_error<VoiceMode>, R"({"fixed": {"semitones": 1}, "midi": {"notes": []}})", Path::Text,
       "expected value at line 1 column 34"},
      {read_error<VoiceMode>, "{}", Path::Value,
       "invalid value: map, expected map with a single key"},
      {read_error<VoiceMode>, R"({"double-track": 5})", Path::Value,
       "invalid type: integer `5`, expected unit"},
      {read_error<VoiceMode>, R"({"double-track": {}})", Path::Value,
       "invalid type: map, expected unit"},
      {read_error<VoiceMode>, R"({"fixed": [7]})", Path::Value,
       "invalid type: sequence, expected struct variant"},
      {read_error<VoiceMode>, R"({"fixed": 7})", Path::Value,
       "invalid type: integer `7`, expected struct variant"},
      {read_error<VoiceMode>, R"({"fixed": {}})", Path::Value, "missing field `semitones`"},
      {read_error<VoiceMode>, R"({"diatonic": {"degrees": 1}})", Path::Value,
       "missing field `scale`"},
      {read_error<VoiceMode>, R"({"chord": {"progression": []}})", Path::Value,
       "missing field `preferred_semitones`"},
      {read_error<VoiceMode>,
       R"({"contrary": {"scale": {"tonic": "C", "kind": "major"}}})", Path::Value,
       "missing field `pivot`"},
      {read_error<VoiceMode>, "7", Path::Value,
       "invalid type: integer `7`, expected string or map"},
      {read_error<VoiceMode>, R"(["fixed", 7])", Path::Value,
       "invalid type: sequence, expected string or map"},
      {read_error<VoiceMode>, "7", Path::Text, "expected value at line 1 column 1"},
      // Integers and MIDI notes.
      {read_error<VoiceMode>, R"({"fixed": {"semitones": 200}})", Path::Value,
       "invalid value: integer `200`, expected i8"},
      {read_error<VoiceMode>, R"({"fixed": {"semitones": 7.0}})", Path::Value,
       "invalid type: floating point `7.0`, expected i8"},
      {read_error<VoiceMode>, R"({"fixed": {"semitones": 7e0}})", Path::Text,
       "invalid type: floating point `7.0`, expected i8 at line 1 column 27"},
      {read_error<VoiceMode>,
       R"({"contrary": {"scale": {"tonic": "C", "kind": "major"}, "pivot": 128}})",
       Path::Value, "MIDI note must be in 0..=127"},
      {read_error<VoiceMode>,
       R"({"contrary": {"scale": {"tonic": "C", "kind": "major"}, "pivot": 256}})",
       Path::Value, "invalid value: integer `256`, expected u8"},
      {read_error<MidiGuideNote>, R"({"span": [0, 1], "pitch": 128})", Path::Value,
       "MIDI note must be in 0..=127"},
      {read_error<MidiGuideNote>, R"({"span": [0, 1], "pitch": -1})", Path::Value,
       "invalid value: integer `-1`, expected u8"},
      {read_error<VoiceSettings>, R"({"offset_frames": 9223372036854775808})", Path::Value,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {read_error<VoiceSettings>, R"({"timing_jitter_frames": 4294967296})", Path::Value,
       "invalid value: integer `4294967296`, expected u32"},
      {read_error<VoiceSettings>, R"({"fine_cents": null})", Path::Value,
       "invalid type: null, expected f32"},
      {read_error<VoiceSettings>, R"({"formant_semitones": -1e39})", Path::Value,
       "invalid value: floating point `-1e+39`, expected a finite f32"},
      {read_error<ChordSymbol>,
       R"({"name": "C", "root": "C", "quality": "Major", "intervals": [128]})",
       Path::Value, "invalid value: integer `128`, expected i8"},
      {read_error<ChordSymbol>,
       R"({"name": "C", "root": "C", "quality": "Major", "intervals": [-129]})",
       Path::Value, "invalid value: integer `-129`, expected i8"},
      // Names.
      {read_error<ChordSymbol>,
       R"({"name": "C", "root": "c", "quality": "Major", "intervals": []})", Path::Value,
       "unknown variant `c`, expected one of `C`, `Cs`, `D`, `Ds`, `E`, `F`, `Fs`, `G`, `Gs`, "
       "`A`, `As`, `B`"},
      {read_error<ChordSymbol>,
       R"({"name": "C", "root": "C", "quality": "major", "intervals": []})", Path::Value,
       "unknown variant `major`, expected one of `Major`, `Minor`, `Dominant7`, `Major7`, "
       "`Minor7`, `MinorMajor7`, `HalfDiminished`, `Diminished7`, `Diminished`, `Augmented`, "
       "`Sus2`, `Sus4`, `Dominant7Sus4`, `Add9`, `Six`, `MinorSix`, `Nine`, `Major9`, "
       "`Minor9`, `Eleven`, `Thirteen`"},
      {read_error<ChordSymbol>,
       R"({"name": "C", "root": {"C": 1}, "quality": "Major", "intervals": []})",
       Path::Value, "invalid type: integer `1`, expected unit"},
      {read_error<ChordSymbol>,
       R"({"name": 5, "root": "C", "quality": "Major", "intervals": []})", Path::Value,
       "invalid type: integer `5`, expected a string"},
      // Scales.
      {read_error<VoiceMode>,
       R"({"diatonic": {"scale": {"tonic": "C", "kind": {"custom": [12]}}, "degrees": 1}})",
       Path::Value, "custom intervals must be in 0..=11"},
      {read_error<VoiceMode>,
       R"({"diatonic": {"scale": {"tonic": "C", "kind": {"custom": []}}, "degrees": 1}})",
       Path::Value, "custom intervals must be in 0..=11"},
      {read_error<VoiceMode>,
       R"({"diatonic": {"scale": {"tonic": "C", "kind": "custom"}, "degrees": 1}})",
       Path::Value, "invalid type: unit variant, expected newtype variant"},
      {read_error<VoiceMode>,
       R"({"diatonic": {"scale": {"tonic": "C", "kind": "Major"}, "degrees": 1}})",
       Path::Value,
       "unknown variant `Major`, expected one of `chromatic`, `major`, `minor`, `harmonic-minor`, "
       "`melodic-minor`, `dorian`, `phrygian`, `lydian`, `mixolydian`, `locrian`, "
       "`major-pentatonic`, `minor-pentatonic`, `blues`, `custom`"},
      {read_error<VoiceMode>,
       R"({"diatonic": {"scale": {"tonic": "C", "kind": "major", "mode": 1}, "degrees": 1}})",
       Path::Value, "unknown field `mode`, expected `tonic` or `kind`"},
      // Unknown and missing keys.
      {read_error<VoiceSpec>, R"({"id": 1})", Path::Value, "missing field `asset`"},
      {read_error<VoiceSpec>, R"({"name": "x"})", Path::Value,
       "unknown field `name`, expected one of `id`, `asset`, `mode`, `settings`"},
      {read_error<VoiceSpec>, R"({"id": 0})", Path::Value,
       "invalid value: integer `0`, expected a nonzero u64"},
      {read_error<VoiceSpec>, R"({"asset": 5})", Path::Value,
       "invalid type: integer `5`, expected a formatted UUID string"},
      {read_error<VoiceSettings>, R"({"gain": 1})", Path::Value,
       "unknown field `gain`, expected one of `fine_cents`, `offset_frames`, "
       "`pitch_jitter_cents`, `timing_jitter_frames`, `seed`, `formant_semitones`, `mix`"},
      {read_error<ChordRegion>,
       R"({"span": [0, 1], "label": "x", "chord": {"name": "C", "root": "C", "quality": "Major",)"
       R"( "intervals": [0]}})",
       Path::Value,
       "unknown field `label`, expected `span` or `chord`"},
      {read_error<ChordRegion>, R"({"span": [0, 1]})", Path::Value, "missing field `chord`"},
      {read_error<MidiGuideNote>, R"({"pitch": 60, "velocity": 100})", Path::Value,
       "unknown field `velocity`, expected `span` or `pitch`"},
      {read_error<MidiGuideNote>, R"({"pitch": 60})", Path::Value, "missing field `span`"},
      {read_error<ChordSymbol>, R"({"name": "C", "root": "C", "intervals": []})", Path::Value,
       "missing field `quality`"},
      {read_error<MidiGuideNote>, R"({"span": [9, 8], "pitch": 60})", Path::Value,
       "sample span is reversed"},
      // Array forms.
      {read_error<VoiceSpec>, "[1]", Path::Value,
       "invalid length 1, expected struct VoiceSpec with 4 elements"},
      {read_error<ChordSymbol>, R"(["C", "C", "Major", [0]])", Path::Value,
       "invalid length 4, expected struct ChordSymbol with 5 elements"},
      {read_error<ChordSymbol>, R"(["C", "C", "Major", [0], null, 1])", Path::Value,
       "invalid length 6, expected fewer elements in array"},
      {read_error<ChordSymbol>, R"(["C", "C", "Major", [0], null, 1])", Path::Text,
       "trailing characters at line 1 column 32"},
      {read_error<ChordRegion>, "[[0, 1]]", Path::Value,
       "invalid length 1, expected struct ChordRegion with 2 elements"},
      {read_error<MidiGuideNote>, "[[0, 1]]", Path::Value,
       "invalid length 1, expected struct MidiGuideNote with 2 elements"},
      {read_error<MidiGuideNote>, "[[0, 1], 60, 1]", Path::Value,
       "invalid length 3, expected fewer elements in array"},
      {read_error<VoiceSettings>, "[0, 0, 0, 0, 0, 0, {}, 0]", Path::Value,
       "invalid length 8, expected fewer elements in array"},
      {read_error<VoiceSettings>, "[0, 0, 0, 0, 0, 0, {}, 0]", Path::Text,
       "trailing characters at line 1 column 24"},
      // Trailing text.
      {read_error<VoiceMode>, R"("double-track" x)", Path::Text,
       "trailing characters at line 1 column 16"},
  };
  expect_errors(cases);
}

// ---- The voice check ----

TEST(VoicesCheck, RangesAndGuideSpans) {
  const std::string mix = "stem fader must be in 0..=16 and pan in -1..=1";
  const std::string settings =
      "invalid harmony voice: detune, pitch variation or formant shift outside supported range";
  const std::string spans =
      "invalid harmony voice: chords and MIDI guide notes need ordered nonoverlapping spans";
  const ChordSymbol major = harmony_core::make_chord_symbol(PitchClass::C, ChordQuality::Major);
  ChordSymbol empty_chord = major;
  empty_chord.intervals.clear();

  auto with_settings = [](auto member, auto value) {
    VoiceSpec v = voice_with(DoubleTrack{});
    v.settings.*member = value;
    return v;
  };
  VoiceSpec loud_and_detuned = with_settings(&VoiceSettings::fine_cents, 500.0f);
  loud_and_detuned.settings.mix.gain = 17.0f;
  VoiceSpec wide_pan = voice_with(FixedHarmony{0});
  wide_pan.settings.mix.pan = -1.5f;
  VoiceSpec contrary = voice_with(ContraryHarmony{Scale::of(PitchClass::C, ScaleKind::Major), 127});
  contrary.settings.offset_frames = std::numeric_limits<std::int64_t>::min();
  contrary.settings.timing_jitter_frames = std::numeric_limits<std::uint32_t>::max();

  struct Case {
    const char* name;
    VoiceSpec voice;
    std::string expected;
  };
  const Case cases[] = {
      {"mix before the settings", loud_and_detuned, mix},
      {"pan out of range", wide_pan, mix},
      {"fine cents at the bound", with_settings(&VoiceSettings::fine_cents, 100.0f), "<ok>"},
      {"fine cents past the bound", with_settings(&VoiceSettings::fine_cents, 100.5f), settings},
      {"negative jitter", with_settings(&VoiceSettings::pitch_jitter_cents, -1.0f), settings},
      {"formant NaN",
       with_settings(&VoiceSettings::formant_semitones, std::numeric_limits<float>::quiet_NaN()),
       settings},
      {"fixed 0", voice_with(FixedHarmony{0}), "<ok>"},
      {"fixed 25", voice_with(FixedHarmony{25}),
       "invalid harmony voice: fixed harmony needs -24 to 24 semitones"},
      {"diatonic 0", voice_with(DiatonicHarmony{Scale{}, 0}),
       "invalid harmony voice: diatonic harmony needs a nonzero displacement within 14 scale "
       "degrees"},
      {"diatonic -14", voice_with(DiatonicHarmony{Scale{}, -14}), "<ok>"},
      {"chord preferred 0", voice_with(ChordHarmony{{}, 0}),
       "invalid harmony voice: chord harmony needs a nonzero register interval within 24 "
       "semitones"},
      {"empty progression", voice_with(ChordHarmony{{}, 24}), "<ok>"},
      {"touching regions",
       voice_with(ChordHarmony{{region(0, 100, major), region(100, 200, major)}, 3}),
       "<ok>"},
      {"overlapping regions",
       voice_with(ChordHarmony{{region(0, 100, major), region(50, 200, major)}, 3}), spans},
      {"empty region", voice_with(ChordHarmony{{region(100, 100, major)}, 3}), spans},
      {"chord without tones",
       voice_with(ChordHarmony{{region(0, 100, major), region(100, 200, empty_chord)}, 3}),
       "invalid harmony voice: a chord must have at least one note"},
      {"spans checked before tones",
       voice_with(ChordHarmony{{region(0, 100, empty_chord), region(50, 200, major)}, 3}), spans},
      {"midi notes out of order",
       voice_with(MidiHarmony{{MidiGuideNote{SourceSpan{10, 20}, midi(60)},
                               MidiGuideNote{SourceSpan{0, 5}, midi(60)}}}),
       spans},
      {"contrary never refused", contrary, "<ok>"},
  };
  for (const Case& c : cases) {
    auto r = pitch_core::validate_voice_spec(c.voice);
    EXPECT_EQ(r ? std::string("<ok>") : r.error().display(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace merrow_engine
