/*
 * Pins down how target rules, regions and scales are read from JSON, and how rules and scales are
 * written back. Input goes through one of two routes: Path::Value works on a parsed value,
 * Path::Text reads the text as it goes and adds line and column to its errors. Accepted input is
 * compared with the objects built in code, and refused input with exact message texts. Since the
 * two routes can meet the faults of one input in a different order, a few inputs appear in the
 * refusal table once for each route.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_test_support.hpp"
#include "merrow-engine/document/document_json.hpp"

namespace merrow_engine {
namespace {

// The exact written form of the defaults: arrays put one element on a line, and the shift keeps
// its decimal as 3.0 although a bare integer is accepted on reading.
constexpr std::string_view kDefaultRulesPretty = R"({
  "scale": {
    "tonic": "C",
    "kind": "chromatic"
  },
  "range": [
    0,
    127
  ],
  "notes": [
    "inherit",
    "inherit",
    "inherit",
    "inherit",
    "inherit",
    "inherit",
    "inherit",
    "inherit",
    "inherit",
    "inherit",
    "inherit",
    "inherit"
  ],
  "max_shift_semitones": 3.0
})";

TEST(TargetRulesJson, EmptyFormsReadAsTheDefaultRules) {
  // Both the object and the array form may leave out everything; absent keys and absent trailing
  // values take their defaults.
  for (std::string_view input : {"{}", "[]"}) {
    auto rules = test_support::read_as<harmony_core::TargetRules>(input, test_support::Path::Value);
    ASSERT_TRUE(rules) << rules.error();
    EXPECT_EQ(*rules, harmony_core::default_target_rules());
    EXPECT_EQ(test_support::pretty(*rules), kDefaultRulesPretty);
  }
}

TEST(TargetRulesJson, RangesNotesAndShift) {
  // Equal ends are a valid range of a single note, since both ends are inclusive; the refusal
  // table covers the reversed pair 61, 60.
  auto single = test_support::read_as<harmony_core::TargetRules>(R"({"range": [60, 60]})",
                                                                 test_support::Path::Value);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->range, (harmony_core::PitchRange{60, 60}));

  // A note rule may be a plain string or a map with a single key whose value is null, and the two
  // mix freely in one list. The list needs exactly 12 entries, so index 11 proves that the last
  // one is read too.
  auto notes = test_support::read_as<harmony_core::TargetRules>(
      R"({"notes": ["allow", {"allow": null}, "forbid", "bypass", "inherit", "inherit",)"
      R"( "inherit", "inherit", "inherit", "inherit", "inherit", {"bypass": null}]})",
      test_support::Path::Value);
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(notes->notes[0], harmony_core::NoteRule::Allow);
  EXPECT_EQ(notes->notes[1], harmony_core::NoteRule::Allow);
  EXPECT_EQ(notes->notes[2], harmony_core::NoteRule::Forbid);
  EXPECT_EQ(notes->notes[3], harmony_core::NoteRule::Bypass);
  EXPECT_EQ(notes->notes[11], harmony_core::NoteRule::Bypass);

  // The largest shift is checked later, by the targets' own check.
  auto wide = test_support::read_as<harmony_core::TargetRules>(R"({"max_shift_semitones": 200})",
                                                               test_support::Path::Value);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->max_shift_semitones, 200.0);

  // The array form is positional, in the order scale, range, notes, shift. With two values given,
  // the notes and the shift fall back to their defaults, hence the 3.0 below.
  auto array = test_support::read_as<harmony_core::TargetRules>(
      R"([{"tonic": "D", "kind": "dorian"}, [40, 80]])", test_support::Path::Text);
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->scale,
            harmony_core::Scale::of(harmony_core::PitchClass::D, harmony_core::ScaleKind::Dorian));
  EXPECT_EQ(array->range, (harmony_core::PitchRange{40, 80}));
  EXPECT_EQ(array->max_shift_semitones, 3.0);
}

TEST(ScaleJson, NamedAndCustomKinds) {
  // Custom intervals become a bit mask, one bit for each semitone above the tonic: 0, 4 and 7 give
  // 1 + 16 + 128, which is 0b10010001. The repeated 7 sets the same bit again, so duplicates and
  // input order are lost and the list is written back ascending as 0, 4, 7.
  auto custom = test_support::read_as<harmony_core::Scale>(
      R"({"tonic": "Fs", "kind": {"custom": [7, 0, 4, 7]}})", test_support::Path::Value);
  ASSERT_TRUE(custom) << custom.error();
  EXPECT_EQ(*custom, harmony_core::Scale::custom(harmony_core::PitchClass::Fs, 0b10010001));
  EXPECT_EQ(test_support::compact(*custom), R"({"tonic":"Fs","kind":{"custom":[0,4,7]}})");
  // A named kind given as a map with a null value reads like the plain string, and is written back
  // in the string form.
  auto named = test_support::read_as<harmony_core::Scale>(R"(["As", {"harmonic-minor": null}])",
                                                          test_support::Path::Text);
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(*named, harmony_core::Scale::of(harmony_core::PitchClass::As,
                                            harmony_core::ScaleKind::HarmonicMinor));
  EXPECT_EQ(test_support::compact(*named), R"({"tonic":"As","kind":"harmonic-minor"})");
}

// Function pointers to the three instantiations share one signature, which lets a single table mix
// rows for different types.
constexpr auto kRules = &test_support::read_error<harmony_core::TargetRules>;
constexpr auto kRegion = &test_support::read_error<harmony_core::TargetRegion>;
constexpr auto kScale = &test_support::read_error<harmony_core::Scale>;

// The array form with one value too many.
const std::string kFiveRules =
    R"([["C", "major"], [0, 1], ["inherit", "inherit", "inherit", "inherit", "inherit", )"
    R"("inherit", "inherit", "inherit", "inherit", "inherit", "inherit", "inherit"], 3, 1])";

TEST(TargetRulesJson, RefusalsHaveExactTexts) {
  // For a range of three values the value route knows the whole array and reports length 3, while
  // the text route stops at the first digit of the surplus 127, column 19. The five-value rules
  // behave alike: column 163 is where the fifth value stands.
  const test_support::Path V = test_support::Path::Value;
  const test_support::Path T = test_support::Path::Text;
  // Checks run in layers, and the rows fix their order. A range end must first fit u8 (256 fails
  // there), then lie in 0..=127, and then the pair must be ordered, so 200, 100 is reported as a
  // bad note and not as a reversed range. Custom intervals follow the same pattern: in 12, 256 the
  // whole list is read as u8 before the 0..=11 check, so the later 256 is reported first. An empty
  // custom list gets the same text as an interval out of range.
  const test_support::ErrorCase cases[] = {
      // "range"
      {kRules, R"({"range": [61, 60]})", V, "invalid melody targets: pitch range must be ordered"},
      {kRules, R"({"range": [0, 128]})", V, "invalid pitch: MIDI note must be in 0..=127"},
      {kRules, R"({"range": [200, 100]})", V, "invalid pitch: MIDI note must be in 0..=127"},
      {kRules, R"({"range": [0, 256]})", V, "invalid value: integer `256`, expected u8"},
      {kRules, R"({"range": [0, 1.5]})", V, "invalid type: floating point `1.5`, expected u8"},
      {kRules, R"({"range": [60]})", V, "invalid length 1, expected an array of length 2"},
      {kRules, R"({"range": [0, 60, 127]})", V,
       "invalid length 3, expected fewer elements in array"},
      {kRules, R"({"range": [0, 60, 127]})", T, "trailing characters at line 1 column 19"},
      {kRules, R"({"range": {"low": 0}})", V, "invalid type: map, expected an array of length 2"},
      // "notes"
      {kRules,
       R"({"notes": ["inherit", "inherit", "inherit", "inherit", "inherit", "inherit",)"
       R"( "inherit", "inherit", "inherit", "inherit", "inherit"]})",
       V, "invalid length 11, expected an array of length 12"},
      {kRules,
       R"({"notes": ["inherit", "inherit", "inherit", "inherit", "inherit", "inherit",)"
       R"( "inherit", "inherit", "inherit", "inherit", "inherit", "inherit", "allow"]})",
       V, "invalid length 13, expected fewer elements in array"},
      {kRules, R"({"notes": ["Allow"]})", V,
       "unknown variant `Allow`, expected one of `inherit`, `allow`, `forbid`, `bypass`"},
      {kRules, R"({"notes": [{"allow": null, "forbid": null}]})", V,
       "invalid value: map, expected map with a single key"},
      {kRules, R"({"notes": [{"allow": true}]})", V, "invalid type: boolean `true`, expected unit"},
      {kRules, R"({"notes": [1]})", V, "invalid type: integer `1`, expected string or map"},
      {kRules, R"({"notes": "inherit"})", V,
       "invalid type: string \"inherit\", expected an array of length 12"},
      // Keys and order: a parsed value reports the first faulty key in byte order.
      {kRules, R"({"scale": 5, "range": [61, 60]})", V,
       "invalid melody targets: pitch range must be ordered"},
      {kRules, R"({"scale": 5, "range": [61, 60]})", T,
       "invalid type: integer `5`, expected struct Scale at line 1 column 11"},
      {kRules, R"({"max_shift": 1})", V,
       "unknown field `max_shift`, expected one of `scale`, `range`, `notes`, "
       "`max_shift_semitones`"},
      {kRules, R"({"max_shift_semitones": "3"})", V, "invalid type: string \"3\", expected f64"},
      {kRules, R"({"max_shift_semitones": null})", V, "invalid type: null, expected f64"},
      {kRules, R"([null, null, null, null, null])", V, "invalid type: null, expected struct Scale"},
      {kRules, kFiveRules, V, "invalid length 5, expected fewer elements in array"},
      {kRules, kFiveRules, T, "trailing characters at line 1 column 163"},
      // Regions
      {kRegion, R"({"start": 0, "end": 10})", V, "missing field `rules`"},
      {kRegion, R"({"rules": {}})", V, "missing field `start`"},
      {kRegion, R"([0, 10])", V, "invalid length 2, expected struct TargetRegion with 3 elements"},
      {kRegion, R"([0, 10, {}, 1])", V, "invalid length 4, expected fewer elements in array"},
      {kRegion, R"({"start": 0, "end": 10, "rules": {}, "name": "x"})", V,
       "unknown field `name`, expected one of `start`, `end`, `rules`"},
      {kRegion, R"({"start": -1, "end": 10, "rules": {}})", V,
       "invalid value: integer `-1`, expected u64"},
      // Scales
      {kScale, R"({"tonic": "Db", "kind": "major"})", V,
       "unknown variant `Db`, expected one of `C`, `Cs`, `D`, `Ds`, `E`, `F`, `Fs`, `G`, `Gs`, "
       "`A`, `As`, `B`"},
      {kScale, R"({"tonic": "C", "kind": "Major"})", V,
       "unknown variant `Major`, expected one of `chromatic`, `major`, `minor`, `harmonic-minor`, "
       "`melodic-minor`, `dorian`, `phrygian`, `lydian`, `mixolydian`, `locrian`, "
       "`major-pentatonic`, `minor-pentatonic`, `blues`, `custom`"},
      {kScale, R"({"tonic": "C", "kind": "custom"})", V,
       "invalid type: unit variant, expected newtype variant"},
      {kScale, R"({"tonic": "C", "kind": {"custom": []}})", V,
       "custom intervals must be in 0..=11"},
      {kScale, R"({"tonic": "C", "kind": {"custom": [12]}})", V,
       "custom intervals must be in 0..=11"},
      {kScale, R"({"tonic": "C", "kind": {"custom": [12, 256]}})", V,
       "invalid value: integer `256`, expected u8"},
      {kScale, R"({"tonic": "C", "kind": {"custom": [-1]}})", V,
       "invalid value: integer `-1`, expected u8"},
      {kScale, R"({"tonic": "C"})", V, "missing field `kind`"},
      {kScale, R"(["C"])", V, "invalid length 1, expected struct Scale with 2 elements"},
      {kScale, R"({"tonic": "C", "kind": "major", "mode": 1})", V,
       "unknown field `mode`, expected `tonic` or `kind`"},
  };
  test_support::expect_errors(cases);
}

TEST(TargetRegionJson, ReadsWithoutComparingItsBounds) {
  // start == end reads; the project checks refuse it later.
  auto region = test_support::read_as<harmony_core::TargetRegion>(
      R"({"rules": {}, "end": 5, "start": 5})", test_support::Path::Value);
  ASSERT_TRUE(region) << region.error();
  EXPECT_EQ(region->start, 5U);
  EXPECT_EQ(region->end, 5U);
  EXPECT_EQ(region->rules, harmony_core::default_target_rules());
}

}  // namespace
}  // namespace merrow_engine
