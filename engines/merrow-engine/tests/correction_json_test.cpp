/*
 * Pins how correction settings, patches, note edits, selections and formant settings look as JSON:
 * the text they write, the values that text reads back to, and the wording of failures. The tests
 * build tables of cases and hand them to the test_support helpers, which do the reading, writing
 * and comparing. Reading cases name one of two paths, straight from text or from an already parsed
 * value; error texts carry a line and column on the text path and none on the other. The tests
 * share no mutable state, but the numbers of full_edit are also spelled out in the writing test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_test_support.hpp"
#include "merrow-engine/document/correction_edits.hpp"

namespace merrow_engine {
namespace {

// Gives each setting a value other than the default spelled out in the writing test, so a key lost
// on the way out would come back as its default and show in the round trip. The numbers also
// differ from one another, apart from the two zeros in vibrato_preserve and limit_cents, so that
// swapped fields show as well. A new setting needs a non-default value here to get the same cover.
pitch_core::CorrectionParams sample_params() {
  pitch_core::CorrectionParams p;
  p.center = 0.75f;
  p.modulation = 2.5f;
  p.drift = 0.1f;
  p.shift_semitones = -36.0f;
  p.fine_cents = 12.5f;
  p.retune_ms = 2000.0f;
  p.humanize = 0.3f;
  p.flex_cents = 150.0f;
  p.vibrato_depth_cents = 40.0f;
  p.vibrato_rate_hz = 5.5f;
  p.vibrato_preserve = 0.0f;
  p.vibrato_onset_ms = 120.0f;
  p.transition_ms = 35.0f;
  p.tilt_cents = -1200.0f;
  p.offset_cents = 2400.0f;
  p.scale = 3.0f;
  p.limit_cents = 0.0f;
  p.leveling = 1.0f;
  return p;
}

// Fills all six members of a note edit, so that its compact text shows each key with something in
// it. The float values are exact in binary, -12.25 and -25.5 among them, which keeps the expected
// text free of long decimals. ValuesWriteEveryFieldInOrder holds these numbers as literal text, so
// a change here has to be made there too.
pitch_core::NoteEdit full_edit() {
  pitch_core::NoteEdit e;
  e.id = pitch_core::NoteId{42};
  e.target = pitch_core::NoteTarget::tune(440.0f);
  e.parameters.retune_ms = 15.0f;
  // 2400 is also the default of the full settings, yet the expected text still holds this key: a
  // patch writes a value because it is present, not because it differs from a default.
  e.parameters.limit_cents = 2400.0f;
  e.manual_cents = -12.25f;
  e.gain_db = 3.0f;
  e.curve = {pitch_core::DrawnPoint{100, 0.0f}, pitch_core::DrawnPoint{150, -25.5f},
             pitch_core::DrawnPoint{200, 4800.0f}};
  return e;
}

// Builds a patch that holds just this one value. The other settings stay absent, which is
// different from zero: an absent setting writes no key at all.
pitch_core::ParameterPatch patch_with_limit(float cents) {
  return test_support::with_fields<pitch_core::ParameterPatch>(
      [&](pitch_core::ParameterPatch& p) { p.limit_cents = cents; });
}

// ---- Reading ----

TEST(CorrectionJson, ValuesRead) {
  // Shared by the object form {"id": 7} and the array form [7], which must read to the same edit:
  // the members after the id may be left out in both and take their defaults.
  const pitch_core::NoteEdit id_only = test_support::with_fields<pitch_core::NoteEdit>(
      [](pitch_core::NoteEdit& e) { e.id = pitch_core::NoteId{7}; });
  const pitch_core::ParameterPatch half_humanize =
      test_support::with_fields<pitch_core::ParameterPatch>(
          [](pitch_core::ParameterPatch& p) { p.humanize = 0.5f; });
  // The array form fills fields in the order they are written, so [0.5, 2] sets center to 0.5 and
  // modulation to 2 and leaves the other sixteen settings at their defaults. Whole numbers read
  // into float fields, as 20 does for retune_ms. A null center is fine in a patch, whereas the
  // full settings refuse it. A drawn point steps over an unknown key together with its whole
  // value, nested arrays and objects included, and still finds offset_cents after it; the other
  // types refuse unknown keys, which ErrorTexts checks.
  const test_support::ReadCase cases[] = {
      // Settings: missing keys take the defaults; the array form may stop early.
      {"{}", test_support::Path::Value, test_support::reads_as(pitch_core::CorrectionParams{})},
      {R"({"retune_ms": 20, "limit_cents": 100.5})", test_support::Path::Text,
       test_support::reads_as(
           pitch_core::CorrectionParams{.retune_ms = 20.0f, .limit_cents = 100.5f})},
      {"[0.5, 2]", test_support::Path::Value,
       test_support::reads_as(pitch_core::CorrectionParams{.center = 0.5f, .modulation = 2.0f})},
      // Patches: null is an absent value, on both paths, and so is what a non-finite value
      // is written as.
      {"{}", test_support::Path::Value, test_support::reads_as(pitch_core::ParameterPatch{})},
      {R"({"center": null, "drift": 0.25})", test_support::Path::Text,
       test_support::reads_as(test_support::with_fields<pitch_core::ParameterPatch>(
           [](pitch_core::ParameterPatch& p) { p.drift = 0.25f; }))},
      {R"({"center": null, "drift": 0.25})", test_support::Path::Value,
       test_support::reads_as(test_support::with_fields<pitch_core::ParameterPatch>(
           [](pitch_core::ParameterPatch& p) { p.drift = 0.25f; }))},
      {R"({"center":null,"scale":2.0})", test_support::Path::Text,
       test_support::reads_as(test_support::with_fields<pitch_core::ParameterPatch>(
           [](pitch_core::ParameterPatch& p) { p.scale = 2.0f; }))},
      // Note edits: only the id is required, in the array form too; of a repeated key the
      // last value counts on a parsed value.
      {R"({"id": 7})", test_support::Path::Value, test_support::reads_as(id_only)},
      {"[7]", test_support::Path::Text, test_support::reads_as(id_only)},
      {R"({"id": 1, "id": 2})", test_support::Path::Value,
       test_support::reads_as(test_support::with_fields<pitch_core::NoteEdit>(
           [](pitch_core::NoteEdit& e) { e.id = pitch_core::NoteId{2}; }))},
      // Selections: an empty span reads (the later check refuses it); the array form.
      {R"({"range": [100, 100], "parameters": {}})", test_support::Path::Value,
       test_support::reads_as(pitch_core::SelectionEdit{pitch_core::SourceSpan{100, 100}, {}})},
      {R"([[0, 48000], {"humanize": 0.5}])", test_support::Path::Text,
       test_support::reads_as(
           pitch_core::SelectionEdit{pitch_core::SourceSpan{0, 48000}, half_humanize})},
      // Drawn points skip keys they do not know.
      {R"({"offset_cents": -3, "position": 9, "pen": "soft"})", test_support::Path::Value,
       test_support::reads_as(pitch_core::DrawnPoint{9, -3.0f})},
      {R"({"position": 9, "extra": [1, {"a": 2}], "offset_cents": 1})", test_support::Path::Text,
       test_support::reads_as(pitch_core::DrawnPoint{9, 1.0f})},
      // Formants: settings default what they lack.
      {R"({"shift_semitones": -4})", test_support::Path::Value,
       test_support::reads_as(fx_core::FormantSettings{-4.0f, 1.0f, 0.0f})},
      {R"({"settings": {}, "note": 3})", test_support::Path::Value,
       test_support::reads_as(NoteFormant{pitch_core::NoteId{3}, fx_core::FormantSettings{}})},
      {R"([{"note": 2, "settings": {}}])", test_support::Path::Value,
       test_support::reads_as(std::vector<NoteFormant>{
           NoteFormant{pitch_core::NoteId{2}, fx_core::FormantSettings{}}})},
  };
  test_support::expect_reads(cases);
}

// Checks that keep and bypass can be spelled as a bare name or as an object with a null value,
// that tune takes its pitch as the value, and that null means no target. The target is read as a
// member of a note edit, so the expected value is a whole edit with id 1. Seven spellings on two
// paths make fourteen cases.
TEST(CorrectionJson, TargetsReadFromNamesAndSingleKeyObjects) {
  struct Case {
    // A JSON fragment, so a name keeps its own quotes: it is pasted into a larger object as it
    // stands.
    std::string_view input;
    // Empty when the edit should end up without a target. That differs from keep, which is a
    // target in its own right.
    std::optional<pitch_core::NoteTarget> expected;
  };
  const Case targets[] = {
      {R"("keep")", pitch_core::NoteTarget::keep()},
      {R"("bypass")", pitch_core::NoteTarget::bypass()},
      {R"({"keep": null})", pitch_core::NoteTarget::keep()},
      {R"({"bypass": null})", pitch_core::NoteTarget::bypass()},
      {R"({"tune": 440})", pitch_core::NoteTarget::tune(440.0f)},
      {R"({"tune": 261.6256})", pitch_core::NoteTarget::tune(261.6256f)},
      {"null", std::nullopt},
  };
  std::vector<test_support::ReadCase> cases;
  for (const Case& t : targets) {
    const pitch_core::NoteEdit expected =
        test_support::with_fields<pitch_core::NoteEdit>([&](pitch_core::NoteEdit& e) {
          e.id = pitch_core::NoteId{1};
          e.target = t.expected;
        });
    for (test_support::Path path : {test_support::Path::Text, test_support::Path::Value}) {
      // For the fragment "keep" this gives {"id": 1, "target": "keep"}. The id has to be there,
      // since a note edit without one does not read.
      cases.push_back({std::string(R"({"id": 1, "target": )") + std::string(t.input) + "}", path,
                       test_support::reads_as(expected)});
    }
  }
  test_support::expect_reads(cases);
}

// ---- Writing ----

TEST(CorrectionJson, ValuesWriteEveryFieldInOrder) {
  // A patch may hold a NaN and still be written. It comes out as null, and ValuesRead shows that
  // very text reading back with center absent, so the NaN itself does not survive a write and a
  // read.
  pitch_core::ParameterPatch nan;
  nan.center = std::numeric_limits<float>::quiet_NaN();
  nan.scale = 2.0f;
  // Named vectors, because the spans made from them below just point at the elements and need them
  // alive while the text is made.
  const std::vector<pitch_core::NoteEdit> edits = {
      pitch_core::NoteEdit{pitch_core::NoteId{1}, {}, {}, 0.0f, 0.0f, {}}};
  const std::vector<pitch_core::SelectionEdit> selections = {
      pitch_core::SelectionEdit{pitch_core::SourceSpan{1, 2}, {}}};
  // Floats keep a decimal point even when whole, as in 1200.0, while ids, positions and ranges are
  // bare integers. The pretty style indents by two spaces and puts a space after the colon, but an
  // empty object or list stays {} or [] in both styles. A note edit without a target writes null
  // for it rather than dropping the key, and an empty patch inside it writes {}. Keys come out in
  // a fixed order, so a reordered field breaks these texts.
  const test_support::WriteCase cases[] = {
      // Settings write every key; patches only the values they hold.
      {test_support::text_of(pitch_core::CorrectionParams{}, project_core::JsonStyle::Compact),
       R"({"center":0.0,"modulation":1.0,"drift":0.0,"shift_semitones":0.0,)"
       R"("fine_cents":0.0,"retune_ms":0.0,"humanize":0.0,"flex_cents":0.0,)"
       R"("vibrato_depth_cents":0.0,"vibrato_rate_hz":0.0,"vibrato_preserve":1.0,)"
       R"("vibrato_onset_ms":0.0,"transition_ms":0.0,"tilt_cents":0.0,"offset_cents":0.0,)"
       R"("scale":1.0,"limit_cents":2400.0,"leveling":0.0})"},
      {test_support::text_of(pitch_core::ParameterPatch{}, project_core::JsonStyle::Pretty), "{}"},
      {test_support::text_of(pitch_core::ParameterPatch{}, project_core::JsonStyle::Compact), "{}"},
      {test_support::text_of(patch_with_limit(1200.0f), project_core::JsonStyle::Compact),
       R"({"limit_cents":1200.0})"},
      {test_support::text_of(patch_with_limit(1200.0f), project_core::JsonStyle::Pretty),
       "{\n  \"limit_cents\": 1200.0\n}"},
      // A present value that is not finite is written as null.
      {test_support::text_of(nan, project_core::JsonStyle::Compact),
       R"({"center":null,"scale":2.0})"},
      // Note edits write their defaults too.
      {test_support::text_of(test_support::with_fields<pitch_core::NoteEdit>(
                                 [](pitch_core::NoteEdit& e) { e.id = pitch_core::NoteId{7}; }),
                             project_core::JsonStyle::Pretty),
       R"({
  "id": 7,
  "target": null,
  "parameters": {},
  "manual_cents": 0.0,
  "gain_db": 0.0,
  "curve": []
})"},
      {test_support::text_of(full_edit(), project_core::JsonStyle::Compact),
       R"({"id":42,"target":{"tune":440.0},"parameters":{"retune_ms":15.0,)"
       R"("limit_cents":2400.0},"manual_cents":-12.25,"gain_db":3.0,"curve":[)"
       R"({"position":100,"offset_cents":0.0},{"position":150,"offset_cents":-25.5},)"
       R"({"position":200,"offset_cents":4800.0}]})"},
      {test_support::text_of(fx_core::FormantSettings{-4.0f, 1.0f, 0.0f},
                             project_core::JsonStyle::Compact),
       R"({"shift_semitones":-4.0,"preserve":1.0,"pitch_envelope_shift_semitones":0.0})"},
      // Lists write as arrays.
      {test_support::text_of(std::span<const pitch_core::NoteEdit>(edits),
                             project_core::JsonStyle::Compact),
       R"([{"id":1,"target":null,"parameters":{},"manual_cents":0.0,"gain_db":0.0,)"
       R"("curve":[]}])"},
      {test_support::text_of(std::span<const pitch_core::SelectionEdit>(selections),
                             project_core::JsonStyle::Compact),
       R"([{"range":[1,2],"parameters":{}}])"},
      {test_support::text_of(std::span<const NoteFormant>(), project_core::JsonStyle::Pretty),
       "[]"},
  };
  test_support::expect_writes(cases);

  // The keys of the settings are pitch-core's names, in its field order.
  const auto tree = nlohmann::ordered_json::parse(
      test_support::text_of(pitch_core::CorrectionParams{}, project_core::JsonStyle::Compact));
  // An ordered_json tree keeps keys as they stood in the text; a plain nlohmann::json would sort
  // them, putting drift before modulation, and the order could not be checked. Comparing whole
  // vectors catches a missing, extra or moved key at once.
  std::vector<std::string> keys;
  for (const auto& item : tree.items()) keys.push_back(item.key());
  const auto& expected = pitch_core::correction_param_keys();
  EXPECT_EQ(keys, std::vector<std::string>(expected.begin(), expected.end()));
}

// A float that is not finite has no JSON number, and the reader refuses null for a plain float
// member, so writing fails instead of leaving text that would not read back. A patch is the
// exception, as its null reads as absent. text_of turns a failed write into a string that starts
// with <write failed>, which lets failures use the same kind of table as ordinary texts.
TEST(CorrectionJson, WritesFailRatherThanProduceUnreadableValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The message names the innermost key: an infinite drawn point inside a note edit reports
  // offset_cents, not curve. Target pitches follow a stricter rule with its own message, since
  // zero and negative pitches are refused as well as infinity and NaN. The cases can build such a
  // target, so the check has to be made when it is written.
  const test_support::WriteCase cases[] = {
      {test_support::text_of(pitch_core::CorrectionParams{.retune_ms = inf},
                             project_core::JsonStyle::Compact),
       "<write failed> cannot write `retune_ms`: the value is not finite"},
      {test_support::text_of(
           test_support::with_fields<pitch_core::NoteEdit>([&](pitch_core::NoteEdit& e) {
             e.id = pitch_core::NoteId{1};
             e.gain_db = nan;
           }),
           project_core::JsonStyle::Pretty),
       "<write failed> cannot write `gain_db`: the value is not finite"},
      {test_support::text_of(
           test_support::with_fields<pitch_core::NoteEdit>([&](pitch_core::NoteEdit& e) {
             e.id = pitch_core::NoteId{1};
             e.curve = {pitch_core::DrawnPoint{1, -inf}};
           }),
           project_core::JsonStyle::Pretty),
       "<write failed> cannot write `offset_cents`: the value is not finite"},
      {test_support::text_of(pitch_core::NoteTarget::tune(0.0f), project_core::JsonStyle::Compact),
       "<write failed> pitch must be finite and positive"},
      {test_support::text_of(pitch_core::NoteTarget::tune(-440.0f),
                             project_core::JsonStyle::Compact),
       "<write failed> pitch must be finite and positive"},
      {test_support::text_of(pitch_core::NoteTarget::tune(nan), project_core::JsonStyle::Compact),
       "<write failed> pitch must be finite and positive"},
      {test_support::text_of(pitch_core::NoteTarget::tune(inf), project_core::JsonStyle::Compact),
       "<write failed> pitch must be finite and positive"},
      {test_support::text_of(fx_core::FormantSettings{0.0f, nan, 0.0f},
                             project_core::JsonStyle::Compact),
       "<write failed> cannot write `preserve`: the value is not finite"},
  };
  test_support::expect_writes(cases);
}

// ---- Round trips ----

TEST(CorrectionJson, EveryTypeRoundTripsInBothForms) {
  // The defaults cover the values that reading fills in by itself; sample_params covers that each
  // key carries its own value, which the defaults cannot show because a lost key would read as the
  // same number.
  test_support::expect_round_trip(pitch_core::CorrectionParams{});
  test_support::expect_round_trip(sample_params());

  // Sets all eighteen values, several of them at the edges of what a float can hold, to show that
  // the decimal text is exact enough to bring back the same float. The numbers need not make sense
  // as settings, since what is under test is the text and not a useful range.
  pitch_core::ParameterPatch every;
  every.center = 1.0f;
  every.modulation = 0.1f;
  every.drift = 1e-7f;
  // Negative zero has its own bit pattern but compares equal to zero, so the text must carry the
  // minus sign for the bits to come back.
  every.shift_semitones = -0.0f;
  every.fine_cents = 99.99f;
  // Just under the largest float, about 3.4028e38; the error cases use 1e39, which no longer fits.
  every.retune_ms = 3.4e38f;
  every.humanize = 1.17549435e-38f;
  every.flex_cents = 1e-45f;  // the smallest subnormal
  every.vibrato_depth_cents = 300.0f;
  every.vibrato_rate_hz = 20.0f;
  every.vibrato_preserve = 2.0f;
  every.vibrato_onset_ms = 5000.0f;
  every.transition_ms = 500.0f;
  every.tilt_cents = 1200.0f;
  every.offset_cents = -2400.0f;
  // The float nearest to one third. Nine significant digits are enough to identify any float, and
  // fewer may not be.
  every.scale = 0.333333343f;
  every.limit_cents = 4800.0f;
  every.leveling = 0.5f;
  test_support::expect_round_trip(pitch_core::ParameterPatch{});
  test_support::expect_round_trip(every);

  test_support::expect_round_trip(full_edit());
  pitch_core::NoteEdit keep = full_edit();
  keep.target = pitch_core::NoteTarget::keep();
  keep.curve.clear();
  test_support::expect_round_trip(keep);
  pitch_core::NoteEdit bypass;
  // 18446744073709551615 is above what a signed 64-bit integer can hold and is not exact as a
  // double, so this fails if the id passes through either on the way.
  bypass.id = pitch_core::NoteId{std::numeric_limits<std::uint64_t>::max()};
  bypass.target = pitch_core::NoteTarget::bypass();
  test_support::expect_round_trip(bypass);
  test_support::expect_round_trip(
      pitch_core::NoteEdit{pitch_core::NoteId{1}, std::nullopt, {}, 0.0f, 0.0f, {}});

  // Position 0 is valid, unlike note id 0, which the error cases refuse; the next point takes the
  // other end of the range.
  test_support::expect_round_trip(pitch_core::DrawnPoint{0, 0.0f});
  test_support::expect_round_trip(
      pitch_core::DrawnPoint{std::numeric_limits<std::uint64_t>::max(), -4800.0f});

  pitch_core::SelectionEdit selection;
  selection.range = pitch_core::SourceSpan{10, 20};
  selection.parameters = every;
  test_support::expect_round_trip(selection);
  // Both keys are required when a selection is read, so even a default one has to write its range
  // and its empty patch.
  test_support::expect_round_trip(pitch_core::SelectionEdit{});

  test_support::expect_round_trip(fx_core::FormantSettings{});
  test_support::expect_round_trip(fx_core::FormantSettings{12.0f, 0.25f, -24.0f});
  // A preserve of 0 shows that the value is taken from the text, as a missing key would give 1.
  test_support::expect_round_trip(
      NoteFormant{pitch_core::NoteId{9}, fx_core::FormantSettings{-3.5f, 0.0f, 7.0f}});
  test_support::expect_round_trip(
      pitch_core::SourceSpan{0, std::numeric_limits<std::uint64_t>::max()});
}

// ---- Reading errors ----

TEST(CorrectionJson, ErrorTexts) {
  // Columns count from 1 and give the last character read: in {"limit": 1} the closing quote of
  // the key is column 8, and in {"id": 1, "id": 2} the second key ends at column 14. For a u64, -5
  // is an invalid value but 2.5 an invalid type. 1e39 is valid JSON but too large for a float, so
  // a setting reports that it expected a finite f32, while a tune target reports its pitch rule. A
  // reversed range [100, 99] fails here, although the empty [100, 100] reads.
  const test_support::ErrorCase cases[] = {
      // Unknown, missing and repeated keys.
      {test_support::read_error<pitch_core::CorrectionParams>, R"({"centre": 1})",
       test_support::Path::Value,
       "unknown field `centre`, expected one of `center`, `modulation`, `drift`, "
       "`shift_semitones`, `fine_cents`, `retune_ms`, `humanize`, `flex_cents`, "
       "`vibrato_depth_cents`, `vibrato_rate_hz`, `vibrato_preserve`, `vibrato_onset_ms`, "
       "`transition_ms`, `tilt_cents`, `offset_cents`, `scale`, `limit_cents`, `leveling`"},
      {test_support::read_error<pitch_core::ParameterPatch>, R"({"limit": 1})",
       test_support::Path::Text,
       "unknown field `limit`, expected one of `center`, `modulation`, `drift`, "
       "`shift_semitones`, `fine_cents`, `retune_ms`, `humanize`, `flex_cents`, "
       "`vibrato_depth_cents`, `vibrato_rate_hz`, `vibrato_preserve`, `vibrato_onset_ms`, "
       "`transition_ms`, `tilt_cents`, `offset_cents`, `scale`, `limit_cents`, `leveling` "
       "at line 1 column 8"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"target": "keep"})",
       test_support::Path::Value, "missing field `id`"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "note": 2})",
       test_support::Path::Value,
       "unknown field `note`, expected one of `id`, `target`, `parameters`, `manual_cents`, "
       "`gain_db`, `curve`"},
      {test_support::read_error<pitch_core::SelectionEdit>, R"({"range": [0, 1], "extra": true})",
       test_support::Path::Value, "unknown field `extra`, expected `range` or `parameters`"},
      {test_support::read_error<pitch_core::SelectionEdit>, "{}", test_support::Path::Value,
       "missing field `range`"},
      {test_support::read_error<pitch_core::SelectionEdit>, R"({"range": [0, 1]})",
       test_support::Path::Value, "missing field `parameters`"},
      {test_support::read_error<pitch_core::DrawnPoint>, R"({"offset_cents": 1})",
       test_support::Path::Value, "missing field `position`"},
      {test_support::read_error<pitch_core::DrawnPoint>, R"({"position": 1})",
       test_support::Path::Value, "missing field `offset_cents`"},
      {test_support::read_error<fx_core::FormantSettings>, R"({"shift": 1})",
       test_support::Path::Value,
       "unknown field `shift`, expected one of `shift_semitones`, `preserve`, "
       "`pitch_envelope_shift_semitones`"},
      {test_support::read_error<NoteFormant>, R"({"note": 1})", test_support::Path::Value,
       "missing field `settings`"},
      {test_support::read_error<NoteFormant>, R"({"settings": {}, "gain": 1})",
       test_support::Path::Value, "unknown field `gain`, expected `note` or `settings`"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "id": 2})",
       test_support::Path::Text, "duplicate field `id` at line 1 column 14"},
      // Values of the wrong type or range.
      {test_support::read_error<pitch_core::CorrectionParams>, R"({"center": null})",
       test_support::Path::Value, "invalid type: null, expected f32"},
      {test_support::read_error<pitch_core::CorrectionParams>, R"({"center": "1"})",
       test_support::Path::Value, "invalid type: string \"1\", expected f32"},
      {test_support::read_error<pitch_core::CorrectionParams>, R"({"center": 1e39})",
       test_support::Path::Value, "invalid value: floating point `1e+39`, expected a finite f32"},
      {test_support::read_error<pitch_core::ParameterPatch>, R"({"center": 1e39})",
       test_support::Path::Value, "invalid value: floating point `1e+39`, expected a finite f32"},
      {test_support::read_error<pitch_core::CorrectionParams>, "true", test_support::Path::Value,
       "invalid type: boolean `true`, expected struct CorrectionParams"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 0})", test_support::Path::Value,
       "invalid value: integer `0`, expected a nonzero u64"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": -1})", test_support::Path::Value,
       "invalid value: integer `-1`, expected a nonzero u64"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1.5})", test_support::Path::Value,
       "invalid type: floating point `1.5`, expected a nonzero u64"},
      {test_support::read_error<NoteFormant>, R"({"note": 0, "settings": {}})",
       test_support::Path::Value, "invalid value: integer `0`, expected a nonzero u64"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "manual_cents": null})",
       test_support::Path::Value, "invalid type: null, expected f32"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "curve": {}})",
       test_support::Path::Value, "invalid type: map, expected a sequence"},
      {test_support::read_error<pitch_core::DrawnPoint>, R"({"position": -5, "offset_cents": 0})",
       test_support::Path::Value, "invalid value: integer `-5`, expected u64"},
      {test_support::read_error<pitch_core::DrawnPoint>, R"({"position": 2.5, "offset_cents": 0})",
       test_support::Path::Value, "invalid type: floating point `2.5`, expected u64"},
      // Targets.
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "target": "tune"})",
       test_support::Path::Value, "invalid type: unit variant, expected newtype variant"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "target": {"tune": 0}})",
       test_support::Path::Value, "pitch must be finite and positive"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "target": {"tune": -440}})",
       test_support::Path::Value, "pitch must be finite and positive"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "target": {"tune": 1e39}})",
       test_support::Path::Value, "pitch must be finite and positive"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "target": {"tune": null}})",
       test_support::Path::Value, "invalid type: null, expected f32"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "target": {"keep": 5}})",
       test_support::Path::Value, "invalid type: integer `5`, expected unit"},
      {test_support::read_error<pitch_core::NoteEdit>,
       R"({"id": 1, "target": {"keep": null, "bypass": null}})", test_support::Path::Value,
       "invalid value: map, expected map with a single key"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "target": "Keep"})",
       test_support::Path::Value,
       "unknown variant `Keep`, expected one of `keep`, `bypass`, `tune`"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "target": {"Tune": 440}})",
       test_support::Path::Value,
       "unknown variant `Tune`, expected one of `keep`, `bypass`, `tune`"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "target": 440})",
       test_support::Path::Value, "invalid type: integer `440`, expected string or map"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "target": ["tune", 440]})",
       test_support::Path::Value, "invalid type: sequence, expected string or map"},
      {test_support::read_error<pitch_core::NoteEdit>, R"({"id": 1, "target": 440})",
       test_support::Path::Text, "expected value at line 1 column 23"},
      {test_support::read_error<pitch_core::NoteEdit>,
       R"({"id": 1, "target": {"keep": null, "bypass": null}})", test_support::Path::Text,
       "expected value at line 1 column 43"},
      // Spans.
      {test_support::read_error<pitch_core::SelectionEdit>,
       R"({"range": [100, 99], "parameters": {}})", test_support::Path::Value,
       "sample span is reversed"},
      {test_support::read_error<pitch_core::SelectionEdit>,
       R"({"range": [1, 2, 3], "parameters": {}})", test_support::Path::Value,
       "invalid length 3, expected fewer elements in array"},
      {test_support::read_error<pitch_core::SelectionEdit>, R"({"range": [5], "parameters": {}})",
       test_support::Path::Value, "invalid length 1, expected an array of length 2"},
      {test_support::read_error<pitch_core::SelectionEdit>,
       R"({"range": {"start": 1}, "parameters": {}})", test_support::Path::Value,
       "invalid type: map, expected an array of length 2"},
      {test_support::read_error<pitch_core::SelectionEdit>,
       R"({"range": [1, 2, 3], "parameters": {}})", test_support::Path::Text,
       "trailing characters at line 1 column 18"},
      // Array forms.
      {test_support::read_error<pitch_core::NoteEdit>, "[]", test_support::Path::Value,
       "invalid length 0, expected struct NoteEdit with 6 elements"},
      {test_support::read_error<pitch_core::NoteEdit>, "[1, null, {}, 0, 0, [], 9]",
       test_support::Path::Value, "invalid length 7, expected fewer elements in array"},
      {test_support::read_error<pitch_core::NoteEdit>, "[1, null, {}, 0, 0, [], 9]",
       test_support::Path::Text, "trailing characters at line 1 column 25"},
      {test_support::read_error<pitch_core::DrawnPoint>, "[1]", test_support::Path::Value,
       "invalid length 1, expected struct DrawnPoint with 2 elements"},
      {test_support::read_error<pitch_core::SelectionEdit>, "[[0, 1]]", test_support::Path::Value,
       "invalid length 1, expected struct SelectionEdit with 2 elements"},
      {test_support::read_error<NoteFormant>, "[1]", test_support::Path::Value,
       "invalid length 1, expected struct NoteFormant with 2 elements"},
      {test_support::read_error<NoteFormant>, "[1, {}, 2]", test_support::Path::Value,
       "invalid length 3, expected fewer elements in array"},
      {test_support::read_error<fx_core::FormantSettings>, "[0, 1, 0, 5]",
       test_support::Path::Value, "invalid length 4, expected fewer elements in array"},
      {test_support::read_error<pitch_core::CorrectionParams>,
       "[0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2400, 0, 0]", test_support::Path::Value,
       "invalid length 19, expected fewer elements in array"},
      // Trailing text.
      {test_support::read_error<fx_core::FormantSettings>, "{} {}", test_support::Path::Text,
       "trailing characters at line 1 column 4"},
      {test_support::read_error<fx_core::FormantSettings>, "{},", test_support::Path::Text,
       "trailing comma at line 1 column 3"},
      // The first faulty key: "gain_db" sorts before "target", so its fault is the one
      // reported on a parsed value, while the text path stops at the first fault it meets.
      {test_support::read_error<pitch_core::NoteEdit>,
       R"({"target": "Keep", "id": 1, "gain_db": null})", test_support::Path::Value,
       "invalid type: null, expected f32"},
      {test_support::read_error<pitch_core::NoteEdit>,
       R"({"target": "Keep", "id": 1, "gain_db": null})", test_support::Path::Text,
       "unknown variant `Keep`, expected one of `keep`, `bypass`, `tune` at line 1 column 17"},
  };
  // The same input can fail differently on the two paths. [1, null, {}, 0, 0, [], 9] is one
  // element too long: a parsed value knows its length and reports 7, while the text reader has
  // taken six members and stops at the extra 9, column 25. A repeated id fails as text but reads
  // as the last value once parsed, because the parsed object holds one entry per key. When a
  // message changes, check which path its case names before editing the text.
  test_support::expect_errors(cases);
}

}  // namespace
}  // namespace merrow_engine
