/*
 * Checks how harmony voices are read from JSON, written to it and validated. Reading, writing and
 * error tests fill tables that pair an input with its expected result, then hand each table to a
 * runner in test_support, while round trips push values through both directions. Reads name one of
 * two paths, raw text or an already parsed value, because the two can report different faults for
 * the same input. The last test uses no JSON: it builds voices in memory and compares the outcome
 * of validate_voice_spec with an exact message. The small builders at the top supply a voice that
 * is acceptable apart from what a case changes.
 */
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

// Shared by asset() and by the JSON inputs that splice it in, so a voice read from text compares
// equal to one built in memory. Changing it in one place keeps both sides in step.
constexpr std::string_view kAssetText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The parse result is dereferenced without a check, so kAssetText must stay a well-formed UUID.
// The raw bytes are then carried over from the parser's id type into the pitch_core one.
pitch_core::AssetUuid asset() {
  auto id = parse_uuid(kAssetText);
  return pitch_core::AssetUuid{id->bytes};
}

// The result is dereferenced unchecked, so callers must pass 0 to 127. A pitch of 128 has to be
// tested through JSON, as the error table does, and not through this helper.
harmony_core::MidiNote midi(std::uint8_t value) { return *harmony_core::new_midi_note(value); }

// Nothing here compares start with end, which lets the voice check be given empty or overlapping
// regions such as 100 to 100. The chord is taken by value and moved in, so the same symbol can be
// passed to several regions.
pitch_core::ChordRegion region(std::uint64_t start, std::uint64_t end,
                               harmony_core::ChordSymbol chord) {
  return pitch_core::ChordRegion{pitch_core::SourceSpan{start, end}, std::move(chord)};
}

// Settings are left at their defaults, so a case that sets one field has a single possible fault
// there. The id is 1 because the reader refuses 0 as not being a nonzero u64, and round trips
// would then fail.
pitch_core::VoiceSpec voice_with(pitch_core::VoiceMode mode) {
  pitch_core::VoiceSpec v;
  v.id = 1;
  v.asset = asset();
  v.mode = std::move(mode);
  return v;
}

// Matches the repeated-key case, whose JSON uses the same asset, the double-track mode and empty
// settings; only the id differs from voice_with.
pitch_core::VoiceSpec voice_with_id(std::uint64_t id) {
  pitch_core::VoiceSpec v = voice_with(pitch_core::DoubleTrack{});
  v.id = id;
  return v;
}

// ---- Reading ----

TEST(VoicesJson, ValuesRead) {
  // Settings default every key, with the stem at unity, centred and sounding.
  EXPECT_EQ(pitch_core::VoiceSettings{}.mix, (mix_core::StemMix{1.0f, 0.0f, false, false}));
  // Each row gives an input, the path to read it by and the expected value. An empty object and an
  // empty array both give default settings, so no key of VoiceSettings is required. A chord symbol
  // is stricter: only its bass may be left out or null, both meaning no bass note. Its intervals
  // are not checked against its quality, which is why Thirteen with -12, 0 and 127 is accepted.
  const test_support::ReadCase cases[] = {
      {"{}", test_support::Path::Value, test_support::reads_as(pitch_core::VoiceSettings{})},
      // The array form may stop early.
      {"[5, -3]", test_support::Path::Text,
       test_support::reads_as(
           test_support::with_fields<pitch_core::VoiceSettings>([](pitch_core::VoiceSettings& v) {
             // The first array position fills fine_cents, and the integer 5 is accepted for a
             // float field.
             v.fine_cents = 5.0f;
             // The second position fills offset_frames. The input ends here, so the remaining
             // settings keep their defaults. The field order of the type is thus part of the
             // format: swapping these two would change what existing arrays mean.
             v.offset_frames = -3;
           }))},
      {"[]", test_support::Path::Value, test_support::reads_as(pitch_core::VoiceSettings{})},
      // Chord symbols keep name, quality and intervals as given and skip unknown keys.
      {
          R"({"name": "my chord", "root": "Fs", "quality": "Thirteen", "intervals": [-12, 0, 127],)"
          R"( "voicing": "open"})",
          test_support::Path::Text,
          test_support::reads_as(harmony_core::ChordSymbol{"my chord",
                                                           harmony_core::PitchClass::Fs,
                                                           harmony_core::ChordQuality::Thirteen,
                                                           {-12, 0, 127},
                                                           std::nullopt})},
      {R"(["C/E", "C", "Major", [0, 4, 7], "E"])", test_support::Path::Value,
       test_support::reads_as(harmony_core::ChordSymbol{"C/E",
                                                        harmony_core::PitchClass::C,
                                                        harmony_core::ChordQuality::Major,
                                                        {0, 4, 7},
                                                        harmony_core::PitchClass::E})},
      {R"({"name": "C", "root": "C", "quality": "Major", "intervals": [], "bass": null})",
       test_support::Path::Value,
       test_support::reads_as(harmony_core::ChordSymbol{
           "C", harmony_core::PitchClass::C, harmony_core::ChordQuality::Major, {}, std::nullopt})},
      // Of a repeated key the last value counts on a parsed value.
      {std::string(R"({"id": 4, "id": 9, "asset": ")") + std::string(kAssetText) +
           R"(", "mode": "double-track", "settings": {}})",
       test_support::Path::Value, test_support::reads_as(voice_with_id(9))},
  };
  // Runs the whole table, so a new reading case needs only a new row above.
  test_support::expect_reads(cases);
}

// Both spellings of a mode are covered: a bare name for the one mode without data, and an object
// whose single key names the mode. The table holds each input once and the loop below doubles it,
// since valid modes must read alike on both paths.
TEST(VoicesJson, ModesReadFromNamesAndSingleKeyObjects) {
  // The view points at string literals, which outlive the table; an input assembled at run time
  // would need an owning string here.
  struct Case {
    std::string_view input;
    pitch_core::VoiceMode expected;
  };
  // Scale equality is what the diatonic row relies on: the JSON names D and dorian separately, and
  // the result has to equal the scale built from the two enumerators.
  const harmony_core::Scale d_dorian =
      harmony_core::Scale::of(harmony_core::PitchClass::D, harmony_core::ScaleKind::Dorian);
  // A custom scale is a bit set in which bit n stands for interval n. The input [7, 0, 4, 7] sets
  // bits 7, 0 and 4, giving 0b10010001; the second 7 changes nothing and order is lost. Keys may
  // come in any order, as pivot before scale shows, and an unknown key inside fixed is skipped.
  // Reading only demands that semitones fit an i8, so -128 is accepted here although the voice
  // check limits fixed harmony to 24 either way.
  const Case modes[] = {
      {R"("double-track")", pitch_core::DoubleTrack{}},
      {R"({"double-track": null})", pitch_core::DoubleTrack{}},
      {R"({"fixed": {"semitones": 7}})", pitch_core::FixedHarmony{7}},
      {R"({"fixed": {"semitones": 0, "comment": [1, 2]}})", pitch_core::FixedHarmony{0}},
      {R"({"fixed": {"semitones": -128}})", pitch_core::FixedHarmony{-128}},
      {R"({"diatonic": {"scale": {"tonic": "D", "kind": "dorian"}, "degrees": -14}})",
       pitch_core::DiatonicHarmony{d_dorian, -14}},
      {R"({"contrary": {"pivot": 60, "scale": {"tonic": "C", "kind": {"custom": [7, 0, 4, 7]}}}})",
       pitch_core::ContraryHarmony{
           harmony_core::Scale::custom(harmony_core::PitchClass::C, 0b10010001), 60}},
      {R"({"chord": {"progression": [], "preferred_semitones": -3}})",
       pitch_core::ChordHarmony{{}, -3}},
      {R"({"midi": {"notes": [{"span": [0, 10], "pitch": 127}]}})",
       pitch_core::MidiHarmony{
           {pitch_core::MidiGuideNote{pitch_core::SourceSpan{0, 10}, midi(127)}}}},
  };
  // Nine modes on two paths give eighteen read cases.
  std::vector<test_support::ReadCase> cases;
  for (const Case& m : modes) {
    for (test_support::Path path : {test_support::Path::Text, test_support::Path::Value}) {
      // The input is copied into an owning string for the case, and the expected mode is wrapped
      // by reads_as again for each path.
      cases.push_back({std::string(m.input), path, test_support::reads_as(m.expected)});
    }
  }
  // Running the cases after the loop keeps all of them in one table, as in the other reading test.
  test_support::expect_reads(cases);
}

// ---- Writing ----

TEST(VoicesJson, ValuesWriteEveryField) {
  // The smallest offset has no positive counterpart: it must be written as is.
  pitch_core::VoiceSettings extremes;
  // This value is -9223372036854775808. Negating it to print a minus sign and a magnitude would
  // overflow a signed 64-bit integer.
  extremes.offset_frames = std::numeric_limits<std::int64_t>::min();
  // The upper limit, 4294967295, does not fit a signed 32-bit integer, so a writer that narrowed
  // it would print a negative number.
  extremes.timing_jitter_frames = std::numeric_limits<std::uint32_t>::max();
  // The value 18446744073709551615 is beyond the signed 64-bit range and cannot be held exactly by
  // a double, so it must be written through an unsigned integer path.
  extremes.seed = std::numeric_limits<std::uint64_t>::max();
  // Built by the factory and not by hand, so the expected JSON below also fixes what the factory
  // derives: the name Am7, the intervals 0, 3, 7 and 10, and no bass.
  const harmony_core::ChordSymbol am7 = harmony_core::make_chord_symbol(
      harmony_core::PitchClass::A, harmony_core::ChordQuality::Minor7);
  // Fields are written even when they hold defaults, in a fixed order, and a missing bass becomes
  // null. Whole floats keep their decimal part, as in 0.0 and 1.0. Pretty style indents by two
  // spaces for each level, and the comparison is on exact text, so spacing counts. The set
  // 0b10010001 has bits 0, 4 and 7, hence [0,4,7]. Empty lists are written as [] and not dropped,
  // because the reader reports a missing progression or notes list as an error in the same way as
  // other mode fields.
  const test_support::WriteCase cases[] = {
      {test_support::text_of(pitch_core::VoiceSettings{}, project_core::JsonStyle::Pretty), R"({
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
      {test_support::text_of(extremes, project_core::JsonStyle::Compact),
       R"({"fine_cents":0.0,"offset_frames":-9223372036854775808,"pitch_jitter_cents":0.0,)"
       R"("timing_jitter_frames":4294967295,"seed":18446744073709551615,)"
       R"("formant_semitones":0.0,"mix":{"gain":1.0,"pan":0.0,"mute":false,"solo":false}})"},
      // Modes write as a name, or an object of their data.
      {test_support::text_of(pitch_core::VoiceMode{pitch_core::DoubleTrack{}},
                             project_core::JsonStyle::Compact),
       R"("double-track")"},
      {test_support::text_of(pitch_core::VoiceMode{pitch_core::FixedHarmony{7}},
                             project_core::JsonStyle::Compact),
       R"({"fixed":{"semitones":7}})"},
      {test_support::text_of(pitch_core::VoiceMode{pitch_core::FixedHarmony{7}},
                             project_core::JsonStyle::Pretty),
       "{\n  \"fixed\": {\n    \"semitones\": 7\n  }\n}"},
      // A custom scale is written as its set, ascending, without repeats.
      {test_support::text_of(
           pitch_core::VoiceMode{pitch_core::ContraryHarmony{
               harmony_core::Scale::custom(harmony_core::PitchClass::Gs, 0b10010001), 64}},
           project_core::JsonStyle::Compact),
       R"({"contrary":{"scale":{"tonic":"Gs","kind":{"custom":[0,4,7]}},"pivot":64}})"},
      {test_support::text_of(
           pitch_core::VoiceMode{pitch_core::ChordHarmony{{region(0, 100, am7)}, 4}},
           project_core::JsonStyle::Compact),
       R"({"chord":{"progression":[{"span":[0,100],"chord":{"name":"Am7","root":"A",)"
       R"("quality":"Minor7","intervals":[0,3,7,10],"bass":null}}],)"
       R"("preferred_semitones":4}})"},
      {test_support::text_of(pitch_core::VoiceMode{pitch_core::MidiHarmony{}},
                             project_core::JsonStyle::Compact),
       R"({"midi":{"notes":[]}})"},
      // A chord symbol writes what it was given.
      {test_support::text_of(harmony_core::ChordSymbol{"my chord",
                                                       harmony_core::PitchClass::Fs,
                                                       harmony_core::ChordQuality::Thirteen,
                                                       {-12, 0, 127},
                                                       std::nullopt},
                             project_core::JsonStyle::Compact),
       R"({"name":"my chord","root":"Fs","quality":"Thirteen","intervals":[-12,0,127],)"
       R"("bass":null})"},
  };
  // The texts were already produced while the table was built; this step only compares them with
  // the expected strings.
  test_support::expect_writes(cases);
}

// JSON has no notation for NaN or infinity, and its text has to be valid Unicode, so such values
// must stop the write. A failure arrives from text_of as a string starting with a marker, which
// lets failed writes use the same table type as successful ones.
TEST(VoicesJson, WritesFailRatherThanProduceUnreadableValues) {
  pitch_core::VoiceSettings jitter;
  // Lies directly in the settings, unlike the gain below, which is nested two levels down.
  jitter.pitch_jitter_cents = std::numeric_limits<float>::quiet_NaN();
  pitch_core::VoiceSpec loud = voice_with(pitch_core::DoubleTrack{});
  // The fault sits inside a voice, its settings and its mix, yet the message names only the
  // innermost field, gain. The voice is written in pretty style to show that the style does not
  // affect the refusal.
  loud.settings.mix.gain = std::numeric_limits<float>::infinity();
  // The last row uses the byte 0xff, which cannot occur anywhere in UTF-8. Its message names no
  // field, unlike the two for numbers.
  const test_support::WriteCase cases[] = {
      {test_support::text_of(jitter, project_core::JsonStyle::Compact),
       "<write failed> cannot write `pitch_jitter_cents`: the value is not finite"},
      {test_support::text_of(loud, project_core::JsonStyle::Pretty),
       "<write failed> cannot write `gain`: the value is not finite"},
      {test_support::text_of(harmony_core::ChordSymbol{"\xff",
                                                       harmony_core::PitchClass::C,
                                                       harmony_core::ChordQuality::Major,
                                                       {0},
                                                       std::nullopt},
                             project_core::JsonStyle::Compact),
       "<write failed> string is not valid UTF-8"},
  };
  // A write that wrongly succeeded would put real JSON in the first column and fail the
  // comparison.
  test_support::expect_writes(cases);
}

// ---- Round trips ----

TEST(VoicesJson, EveryTypeRoundTripsInBothForms) {
  // Carries a bass note, so the optional field is exercised with a value as well as empty.
  const harmony_core::ChordSymbol am7_g = harmony_core::make_chord_symbol(
      harmony_core::PitchClass::A, harmony_core::ChordQuality::Minor7, harmony_core::PitchClass::G);
  // Chosen to strain the string and integer handling: the name has quotes that must be escaped and
  // a character outside ASCII, and the intervals touch both ends of the i8 range. They do not fit
  // a Sus2 chord, so a reader that recomputed them from the quality would fail here.
  harmony_core::ChordSymbol odd{"\"odd\" \u00e9",
                                harmony_core::PitchClass::B,
                                harmony_core::ChordQuality::Sus2,
                                {-128, 0, 127},
                                harmony_core::PitchClass::Cs};

  test_support::expect_round_trip(am7_g);
  test_support::expect_round_trip(odd);
  // A default symbol must survive too, so nothing in it may be refused on reading back.
  test_support::expect_round_trip(harmony_core::ChordSymbol{});
  test_support::expect_round_trip(region(0, 96000, am7_g));
  test_support::expect_round_trip(pitch_core::MidiGuideNote{pitch_core::SourceSpan{5, 6}, midi(0)});
  // A span of zero length is readable, since the reader refuses only one that runs backwards, such
  // as 9 to 8. The voice check is stricter and turns down an empty chord region.
  test_support::expect_round_trip(
      pitch_core::MidiGuideNote{pitch_core::SourceSpan{5, 5}, midi(127)});
  test_support::expect_round_trip(midi(64));
  test_support::expect_round_trip(asset());
  // The cast relies on the qualities being numbered from 0 without gaps up to kChordQualityCount.
  // A quality added within that count is covered here without further change.
  for (std::size_t q = 0; q < harmony_core::kChordQualityCount; ++q) {
    test_support::expect_round_trip(static_cast<harmony_core::ChordQuality>(q));
  }

  // Each field below is moved away from its default. A field lost in writing or reading would come
  // back as the default and break equality, which a round trip of default settings cannot reveal.
  pitch_core::VoiceSettings settings;
  settings.fine_cents = -100.0f;
  settings.offset_frames = -480;
  // A binary float cannot hold 0.1 exactly, so the written digits must be enough to recover the
  // same float and not merely a close one.
  settings.pitch_jitter_cents = 0.1f;
  settings.timing_jitter_frames = 240;
  // Larger than 2147483647, so it would not survive a trip through a signed 32-bit integer.
  settings.seed = 0xfeedface;
  settings.formant_semitones = 1.5f;
  settings.mix = mix_core::StemMix{0.5f, -1.0f, true, true};
  // Kept apart from the ordinary settings so that a failure at the integer limits can be told from
  // a failure in the common case.
  pitch_core::VoiceSettings extremes;
  extremes.offset_frames = std::numeric_limits<std::int64_t>::min();
  extremes.timing_jitter_frames = std::numeric_limits<std::uint32_t>::max();
  extremes.seed = std::numeric_limits<std::uint64_t>::max();
  test_support::expect_round_trip(pitch_core::VoiceSettings{});
  test_support::expect_round_trip(settings);
  test_support::expect_round_trip(extremes);

  // All six kinds of mode appear, with chord harmony both filled and empty. The mask 0x0fff sets
  // bits 0 to 11, which is the fullest custom scale possible, and pivots 127 and 0 are the ends of
  // the MIDI range. A new kind of mode needs a row here to be covered.
  const std::vector<pitch_core::VoiceMode> modes = {
      pitch_core::FixedHarmony{-24},
      pitch_core::DiatonicHarmony{harmony_core::Scale::of(harmony_core::PitchClass::E,
                                                          harmony_core::ScaleKind::HarmonicMinor),
                                  2},
      pitch_core::ChordHarmony{{region(0, 100, am7_g), region(100, 200, odd)}, 12},
      pitch_core::ChordHarmony{{}, -1},
      pitch_core::MidiHarmony{
          {pitch_core::MidiGuideNote{pitch_core::SourceSpan{0, 10}, midi(60)},
           pitch_core::MidiGuideNote{pitch_core::SourceSpan{10, 20}, midi(67)}}},
      pitch_core::ContraryHarmony{harmony_core::Scale::custom(harmony_core::PitchClass::D, 0x0fff),
                                  127},
      pitch_core::ContraryHarmony{
          harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Blues), 0},
      pitch_core::DoubleTrack{},
  };
  // Each mode is tried alone and then inside a voice, so that a fault in the mode can be told from
  // one in the way a voice embeds it.
  for (const pitch_core::VoiceMode& mode : modes) {
    test_support::expect_round_trip(mode);
    pitch_core::VoiceSpec voice = voice_with(mode);
    // The largest u64, replacing the helper's 1, shows that ids keep their full unsigned range.
    voice.id = std::numeric_limits<std::uint64_t>::max();
    voice.settings = settings;
    test_support::expect_round_trip(voice);
  }

  // Both voices carry id 1 from the helper. The list reader must return them unchanged, so it does
  // not treat repeated ids as an error.
  const std::vector<pitch_core::VoiceSpec> voices = {voice_with(pitch_core::FixedHarmony{3}),
                                                     voice_with(pitch_core::DoubleTrack{})};
  // Lists are checked by hand because the two sides have different types: writing takes a span
  // over the voices and reading returns a vector.
  auto listed = test_support::read_as<std::vector<pitch_core::VoiceSpec>>(
      test_support::text_of(std::span<const pitch_core::VoiceSpec>(voices),
                            project_core::JsonStyle::Compact),
      test_support::Path::Text);
  // The fatal form of the check is needed, since the next line dereferences the result; a failed
  // read ends the test here and prints its error.
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, voices);
}

// ---- Reading errors ----

TEST(VoicesJson, ErrorTexts) {
  // "mode" sorts before "settings": its fault is the one reported on a parsed value, while
  // the text path stops at the first fault it meets.
  const std::string both_bad = std::string(R"({"settings": {"seed": -1}, "id": 1, "asset": ")") +
                               std::string(kAssetText) + R"(", "mode": "fixed"})";
  // Each row names the type to read, the input, the path and the exact message. Messages from the
  // text path end with a position counted from column 1: in both_bad the digit of -1 is the 24th
  // character. Messages for a parsed value have no position. Strictness varies by type: voices,
  // settings, regions, guide notes and scales refuse unknown keys, while chord symbols skip them.
  // A number is first checked against its integer type and then its meaning, so pivot 256 fails as
  // a u8 but 128 fails as a MIDI note.
  const test_support::ErrorCase cases[] = {
      {test_support::read_error<pitch_core::VoiceSpec>, both_bad, test_support::Path::Value,
       "invalid type: unit variant, expected struct variant"},
      {test_support::read_error<pitch_core::VoiceSpec>, both_bad, test_support::Path::Text,
       "invalid value: integer `-1`, expected u64 at line 1 column 24"},
      // Modes.
      {test_support::read_error<pitch_core::VoiceMode>, R"("fixed")", test_support::Path::Value,
       "invalid type: unit variant, expected struct variant"},
      {test_support::read_error<pitch_core::VoiceMode>, R"("contrary")", test_support::Path::Text,
       "invalid type: unit variant, expected struct variant at line 1 column 10"},
      {test_support::read_error<pitch_core::VoiceMode>, R"("harmonize")", test_support::Path::Value,
       "unknown variant `harmonize`, expected one of `fixed`, `diatonic`, `chord`, `midi`, "
       "`contrary`, `double-track`"},
      {test_support::read_error<pitch_core::VoiceMode>, R"("Fixed")", test_support::Path::Value,
       "unknown variant `Fixed`, expected one of `fixed`, `diatonic`, `chord`, `midi`, "
       "`contrary`, `double-track`"},
      {test_support::read_error<pitch_core::VoiceMode>,
       R"({"fixed": {"semitones": 1}, "midi": {"notes": []}})", test_support::Path::Value,
       "invalid value: map, expected map with a single key"},
      {test_support::read_error<pitch_core::VoiceMode>,
       R"({"fixed": {"semitones": 1}, "midi": {"notes": []}})", test_support::Path::Text,
       "expected value at line 1 column 34"},
      {test_support::read_error<pitch_core::VoiceMode>, "{}", test_support::Path::Value,
       "invalid value: map, expected map with a single key"},
      {test_support::read_error<pitch_core::VoiceMode>, R"({"double-track": 5})",
       test_support::Path::Value, "invalid type: integer `5`, expected unit"},
      {test_support::read_error<pitch_core::VoiceMode>, R"({"double-track": {}})",
       test_support::Path::Value, "invalid type: map, expected unit"},
      {test_support::read_error<pitch_core::VoiceMode>, R"({"fixed": [7]})",
       test_support::Path::Value, "invalid type: sequence, expected struct variant"},
      {test_support::read_error<pitch_core::VoiceMode>, R"({"fixed": 7})",
       test_support::Path::Value, "invalid type: integer `7`, expected struct variant"},
      {test_support::read_error<pitch_core::VoiceMode>, R"({"fixed": {}})",
       test_support::Path::Value, "missing field `semitones`"},
      {test_support::read_error<pitch_core::VoiceMode>, R"({"diatonic": {"degrees": 1}})",
       test_support::Path::Value, "missing field `scale`"},
      {test_support::read_error<pitch_core::VoiceMode>, R"({"chord": {"progression": []}})",
       test_support::Path::Value, "missing field `preferred_semitones`"},
      {test_support::read_error<pitch_core::VoiceMode>,
       R"({"contrary": {"scale": {"tonic": "C", "kind": "major"}}})", test_support::Path::Value,
       "missing field `pivot`"},
      {test_support::read_error<pitch_core::VoiceMode>, "7", test_support::Path::Value,
       "invalid type: integer `7`, expected string or map"},
      {test_support::read_error<pitch_core::VoiceMode>, R"(["fixed", 7])",
       test_support::Path::Value, "invalid type: sequence, expected string or map"},
      {test_support::read_error<pitch_core::VoiceMode>, "7", test_support::Path::Text,
       "expected value at line 1 column 1"},
      // Integers and MIDI notes.
      {test_support::read_error<pitch_core::VoiceMode>, R"({"fixed": {"semitones": 200}})",
       test_support::Path::Value, "invalid value: integer `200`, expected i8"},
      {test_support::read_error<pitch_core::VoiceMode>, R"({"fixed": {"semitones": 7.0}})",
       test_support::Path::Value, "invalid type: floating point `7.0`, expected i8"},
      {test_support::read_error<pitch_core::VoiceMode>, R"({"fixed": {"semitones": 7e0}})",
       test_support::Path::Text,
       "invalid type: floating point `7.0`, expected i8 at line 1 column 27"},
      {test_support::read_error<pitch_core::VoiceMode>,
       R"({"contrary": {"scale": {"tonic": "C", "kind": "major"}, "pivot": 128}})",
       test_support::Path::Value, "MIDI note must be in 0..=127"},
      {test_support::read_error<pitch_core::VoiceMode>,
       R"({"contrary": {"scale": {"tonic": "C", "kind": "major"}, "pivot": 256}})",
       test_support::Path::Value, "invalid value: integer `256`, expected u8"},
      {test_support::read_error<pitch_core::MidiGuideNote>, R"({"span": [0, 1], "pitch": 128})",
       test_support::Path::Value, "MIDI note must be in 0..=127"},
      {test_support::read_error<pitch_core::MidiGuideNote>, R"({"span": [0, 1], "pitch": -1})",
       test_support::Path::Value, "invalid value: integer `-1`, expected u8"},
      {test_support::read_error<pitch_core::VoiceSettings>,
       R"({"offset_frames": 9223372036854775808})", test_support::Path::Value,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {test_support::read_error<pitch_core::VoiceSettings>,
       R"({"timing_jitter_frames": 4294967296})", test_support::Path::Value,
       "invalid value: integer `4294967296`, expected u32"},
      {test_support::read_error<pitch_core::VoiceSettings>, R"({"fine_cents": null})",
       test_support::Path::Value, "invalid type: null, expected f32"},
      {test_support::read_error<pitch_core::VoiceSettings>, R"({"formant_semitones": -1e39})",
       test_support::Path::Value, "invalid value: floating point `-1e+39`, expected a finite f32"},
      {test_support::read_error<harmony_core::ChordSymbol>,
       R"({"name": "C", "root": "C", "quality": "Major", "intervals": [128]})",
       test_support::Path::Value, "invalid value: integer `128`, expected i8"},
      {test_support::read_error<harmony_core::ChordSymbol>,
       R"({"name": "C", "root": "C", "quality": "Major", "intervals": [-129]})",
       test_support::Path::Value, "invalid value: integer `-129`, expected i8"},
      // Names.
      {test_support::read_error<harmony_core::ChordSymbol>,
       R"({"name": "C", "root": "c", "quality": "Major", "intervals": []})",
       test_support::Path::Value,
       "unknown variant `c`, expected one of `C`, `Cs`, `D`, `Ds`, `E`, `F`, `Fs`, `G`, `Gs`, "
       "`A`, `As`, `B`"},
      {test_support::read_error<harmony_core::ChordSymbol>,
       R"({"name": "C", "root": "C", "quality": "major", "intervals": []})",
       test_support::Path::Value,
       "unknown variant `major`, expected one of `Major`, `Minor`, `Dominant7`, `Major7`, "
       "`Minor7`, `MinorMajor7`, `HalfDiminished`, `Diminished7`, `Diminished`, `Augmented`, "
       "`Sus2`, `Sus4`, `Dominant7Sus4`, `Add9`, `Six`, `MinorSix`, `Nine`, `Major9`, "
       "`Minor9`, `Eleven`, `Thirteen`"},
      {test_support::read_error<harmony_core::ChordSymbol>,
       R"({"name": "C", "root": {"C": 1}, "quality": "Major", "intervals": []})",
       test_support::Path::Value, "invalid type: integer `1`, expected unit"},
      {test_support::read_error<harmony_core::ChordSymbol>,
       R"({"name": 5, "root": "C", "quality": "Major", "intervals": []})",
       test_support::Path::Value, "invalid type: integer `5`, expected a string"},
      // Scales.
      {test_support::read_error<pitch_core::VoiceMode>,
       R"({"diatonic": {"scale": {"tonic": "C", "kind": {"custom": [12]}}, "degrees": 1}})",
       test_support::Path::Value, "custom intervals must be in 0..=11"},
      {test_support::read_error<pitch_core::VoiceMode>,
       R"({"diatonic": {"scale": {"tonic": "C", "kind": {"custom": []}}, "degrees": 1}})",
       test_support::Path::Value, "custom intervals must be in 0..=11"},
      {test_support::read_error<pitch_core::VoiceMode>,
       R"({"diatonic": {"scale": {"tonic": "C", "kind": "custom"}, "degrees": 1}})",
       test_support::Path::Value, "invalid type: unit variant, expected newtype variant"},
      {test_support::read_error<pitch_core::VoiceMode>,
       R"({"diatonic": {"scale": {"tonic": "C", "kind": "Major"}, "degrees": 1}})",
       test_support::Path::Value,
       "unknown variant `Major`, expected one of `chromatic`, `major`, `minor`, `harmonic-minor`, "
       "`melodic-minor`, `dorian`, `phrygian`, `lydian`, `mixolydian`, `locrian`, "
       "`major-pentatonic`, `minor-pentatonic`, `blues`, `custom`"},
      {test_support::read_error<pitch_core::VoiceMode>,
       R"({"diatonic": {"scale": {"tonic": "C", "kind": "major", "mode": 1}, "degrees": 1}})",
       test_support::Path::Value, "unknown field `mode`, expected `tonic` or `kind`"},
      // Unknown and missing keys.
      {test_support::read_error<pitch_core::VoiceSpec>, R"({"id": 1})", test_support::Path::Value,
       "missing field `asset`"},
      {test_support::read_error<pitch_core::VoiceSpec>, R"({"name": "x"})",
       test_support::Path::Value,
       "unknown field `name`, expected one of `id`, `asset`, `mode`, `settings`"},
      {test_support::read_error<pitch_core::VoiceSpec>, R"({"id": 0})", test_support::Path::Value,
       "invalid value: integer `0`, expected a nonzero u64"},
      {test_support::read_error<pitch_core::VoiceSpec>, R"({"asset": 5})",
       test_support::Path::Value, "invalid type: integer `5`, expected a formatted UUID string"},
      {test_support::read_error<pitch_core::VoiceSettings>, R"({"gain": 1})",
       test_support::Path::Value,
       "unknown field `gain`, expected one of `fine_cents`, `offset_frames`, "
       "`pitch_jitter_cents`, `timing_jitter_frames`, `seed`, `formant_semitones`, `mix`"},
      {test_support::read_error<pitch_core::ChordRegion>,
       R"({"span": [0, 1], "label": "x", "chord": {"name": "C", "root": "C", "quality": "Major",)"
       R"( "intervals": [0]}})",
       test_support::Path::Value, "unknown field `label`, expected `span` or `chord`"},
      {test_support::read_error<pitch_core::ChordRegion>, R"({"span": [0, 1]})",
       test_support::Path::Value, "missing field `chord`"},
      {test_support::read_error<pitch_core::MidiGuideNote>, R"({"pitch": 60, "velocity": 100})",
       test_support::Path::Value, "unknown field `velocity`, expected `span` or `pitch`"},
      {test_support::read_error<pitch_core::MidiGuideNote>, R"({"pitch": 60})",
       test_support::Path::Value, "missing field `span`"},
      {test_support::read_error<harmony_core::ChordSymbol>,
       R"({"name": "C", "root": "C", "intervals": []})", test_support::Path::Value,
       "missing field `quality`"},
      {test_support::read_error<pitch_core::MidiGuideNote>, R"({"span": [9, 8], "pitch": 60})",
       test_support::Path::Value, "sample span is reversed"},
      // Array forms.
      {test_support::read_error<pitch_core::VoiceSpec>, "[1]", test_support::Path::Value,
       "invalid length 1, expected struct VoiceSpec with 4 elements"},
      {test_support::read_error<harmony_core::ChordSymbol>, R"(["C", "C", "Major", [0]])",
       test_support::Path::Value, "invalid length 4, expected struct ChordSymbol with 5 elements"},
      {test_support::read_error<harmony_core::ChordSymbol>, R"(["C", "C", "Major", [0], null, 1])",
       test_support::Path::Value, "invalid length 6, expected fewer elements in array"},
      {test_support::read_error<harmony_core::ChordSymbol>, R"(["C", "C", "Major", [0], null, 1])",
       test_support::Path::Text, "trailing characters at line 1 column 32"},
      {test_support::read_error<pitch_core::ChordRegion>, "[[0, 1]]", test_support::Path::Value,
       "invalid length 1, expected struct ChordRegion with 2 elements"},
      {test_support::read_error<pitch_core::MidiGuideNote>, "[[0, 1]]", test_support::Path::Value,
       "invalid length 1, expected struct MidiGuideNote with 2 elements"},
      {test_support::read_error<pitch_core::MidiGuideNote>, "[[0, 1], 60, 1]",
       test_support::Path::Value, "invalid length 3, expected fewer elements in array"},
      {test_support::read_error<pitch_core::VoiceSettings>, "[0, 0, 0, 0, 0, 0, {}, 0]",
       test_support::Path::Value, "invalid length 8, expected fewer elements in array"},
      {test_support::read_error<pitch_core::VoiceSettings>, "[0, 0, 0, 0, 0, 0, {}, 0]",
       test_support::Path::Text, "trailing characters at line 1 column 24"},
      // Trailing text.
      {test_support::read_error<pitch_core::VoiceMode>, R"("double-track" x)",
       test_support::Path::Text, "trailing characters at line 1 column 16"},
  };
  // Whole messages are compared, including the lists of accepted names. Adding or reordering a
  // mode, chord quality, scale kind or settings field therefore means updating the rows above. For
  // arrays with too many elements the paths differ: a parsed value reports the full length, 8 for
  // the settings row, while the text path stops at the first extra element, in column 24.
  test_support::expect_errors(cases);
}

// ---- The voice check ----

TEST(VoicesCheck, RangesAndGuideSpans) {
  // These three messages are shared by several rows, so they are held once. Messages that occur in
  // a single row are spelled out there.
  const std::string mix = "stem fader must be in 0..=16 and pan in -1..=1";
  const std::string settings =
      "invalid harmony voice: detune, pitch variation or formant shift outside supported range";
  const std::string spans =
      "invalid harmony voice: chords and MIDI guide notes need ordered nonoverlapping spans";
  const harmony_core::ChordSymbol major = harmony_core::make_chord_symbol(
      harmony_core::PitchClass::C, harmony_core::ChordQuality::Major);
  // Copied from the major chord so that the missing intervals are its only fault; the name, root
  // and quality stay valid.
  harmony_core::ChordSymbol empty_chord = major;
  empty_chord.intervals.clear();

  // Takes a pointer to a member of VoiceSettings and a value, and returns a fresh voice with only
  // that field changed. Rows thus cannot affect one another, and double tracking adds no mode
  // limits of its own to the result.
  auto with_settings = [](auto member, auto value) {
    pitch_core::VoiceSpec v = voice_with(pitch_core::DoubleTrack{});
    v.settings.*member = value;
    return v;
  };
  // Has two faults at once: 500 cents is past the bound of 100, and the gain set next is past 16.
  // Only the mix message is expected, which fixes the order of the checks.
  pitch_core::VoiceSpec loud_and_detuned =
      with_settings(&pitch_core::VoiceSettings::fine_cents, 500.0f);
  loud_and_detuned.settings.mix.gain = 17.0f;
  pitch_core::VoiceSpec wide_pan = voice_with(pitch_core::FixedHarmony{0});
  // Below the lower pan limit of -1, while the gain stays at its default so that only the pan can
  // cause the refusal.
  wide_pan.settings.mix.pan = -1.5f;
  // Uses the highest pivot and the two extreme frame settings below, and must still pass. The
  // check therefore sets no limit on offset_frames or timing_jitter_frames, and code that later
  // does arithmetic with them has to allow for the full range.
  pitch_core::VoiceSpec contrary = voice_with(pitch_core::ContraryHarmony{
      harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Major), 127});
  contrary.settings.offset_frames = std::numeric_limits<std::int64_t>::min();
  contrary.settings.timing_jitter_frames = std::numeric_limits<std::uint32_t>::max();

  // The name is printed when a row fails, since the voices themselves are hard to tell apart in a
  // report.
  struct Case {
    const char* name;
    pitch_core::VoiceSpec voice;
    std::string expected;
  };
  // A span may start where the last one ended, so 0 to 100 then 100 to 200 passes, while a second
  // start at 50 overlaps and 100 to 100 is empty. Spans are checked across the whole progression
  // before any chord is examined for tones, as the row with both faults shows. Zero is valid for
  // fixed harmony but not for a diatonic displacement or a chord's register interval. Comparisons
  // with NaN are false, so a range test has to be phrased to refuse it.
  const Case cases[] = {
      {"mix before the settings", loud_and_detuned, mix},
      {"pan out of range", wide_pan, mix},
      {"fine cents at the bound", with_settings(&pitch_core::VoiceSettings::fine_cents, 100.0f),
       "<ok>"},
      {"fine cents past the bound", with_settings(&pitch_core::VoiceSettings::fine_cents, 100.5f),
       settings},
      {"negative jitter", with_settings(&pitch_core::VoiceSettings::pitch_jitter_cents, -1.0f),
       settings},
      {"formant NaN",
       with_settings(&pitch_core::VoiceSettings::formant_semitones,
                     std::numeric_limits<float>::quiet_NaN()),
       settings},
      {"fixed 0", voice_with(pitch_core::FixedHarmony{0}), "<ok>"},
      {"fixed 25", voice_with(pitch_core::FixedHarmony{25}),
       "invalid harmony voice: fixed harmony needs -24 to 24 semitones"},
      {"diatonic 0", voice_with(pitch_core::DiatonicHarmony{harmony_core::Scale{}, 0}),
       "invalid harmony voice: diatonic harmony needs a nonzero displacement within 14 scale "
       "degrees"},
      {"diatonic -14", voice_with(pitch_core::DiatonicHarmony{harmony_core::Scale{}, -14}), "<ok>"},
      {"chord preferred 0", voice_with(pitch_core::ChordHarmony{{}, 0}),
       "invalid harmony voice: chord harmony needs a nonzero register interval within 24 "
       "semitones"},
      {"empty progression", voice_with(pitch_core::ChordHarmony{{}, 24}), "<ok>"},
      {"touching regions",
       voice_with(pitch_core::ChordHarmony{{region(0, 100, major), region(100, 200, major)}, 3}),
       "<ok>"},
      {"overlapping regions",
       voice_with(pitch_core::ChordHarmony{{region(0, 100, major), region(50, 200, major)}, 3}),
       spans},
      {"empty region", voice_with(pitch_core::ChordHarmony{{region(100, 100, major)}, 3}), spans},
      {"chord without tones",
       voice_with(
           pitch_core::ChordHarmony{{region(0, 100, major), region(100, 200, empty_chord)}, 3}),
       "invalid harmony voice: a chord must have at least one note"},
      {"spans checked before tones",
       voice_with(
           pitch_core::ChordHarmony{{region(0, 100, empty_chord), region(50, 200, major)}, 3}),
       spans},
      {"midi notes out of order",
       voice_with(pitch_core::MidiHarmony{
           {pitch_core::MidiGuideNote{pitch_core::SourceSpan{10, 20}, midi(60)},
            pitch_core::MidiGuideNote{pitch_core::SourceSpan{0, 5}, midi(60)}}}),
       spans},
      {"contrary never refused", contrary, "<ok>"},
  };
  for (const Case& c : cases) {
    auto r = pitch_core::validate_voice_spec(c.voice);
    // Success is turned into the text <ok>, so passing and failing rows share one comparison. The
    // error is read only when the result holds no success.
    EXPECT_EQ(r ? std::string("<ok>") : r.error().display(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace merrow_engine
