#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_test_support.hpp"
#include "merrow-engine/document/correction_edits.hpp"

namespace merrow_engine {
namespace {

using fx_core::FormantSettings;
using pitch_core::CorrectionParams;
using pitch_core::DrawnPoint;
using pitch_core::NoteEdit;
using pitch_core::NoteId;
using pitch_core::NoteTarget;
using pitch_core::ParameterPatch;
using pitch_core::SelectionEdit;
using pitch_core::SourceSpan;
using project_core::JsonStyle;
using testing::Path;
using testing::read_as;
using testing::expect_round_trip;
using testing::read_error;
using testing::text_of;

CorrectionParams sample_params() {
  CorrectionParams p;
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

NoteEdit full_edit() {
  NoteEdit e;
  e.id = NoteId{42};
  e.target = NoteTarget::tune(440.0f);
  e.parameters.retune_ms = 15.0f;
  e.parameters.limit_cents = 2400.0f;
  e.manual_cents = -12.25f;
  e.gain_db = 3.0f;
  e.curve = {DrawnPoint{100, 0.0f}, DrawnPoint{150, -25.5f}, DrawnPoint{200, 4800.0f}};
  return e;
}

// ---- Settings and patches ----

TEST(CorrectionJson, EmptySettingsReadAsDefaultsAndWriteEveryKey) {
  auto params = read_as<CorrectionParams>("{}", Path::Value);
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(*params, CorrectionParams{});
  EXPECT_EQ(text_of(*params, JsonStyle::Compact),
            R"({"center":0.0,"modulation":1.0,"drift":0.0,"shift_semitones":0.0,)"
            R"("fine_cents":0.0,"retune_ms":0.0,"humanize":0.0,"flex_cents":0.0,)"
            R"("vibrato_depth_cents":0.0,"vibrato_rate_hz":0.0,"vibrato_preserve":1.0,)"
            R"("vibrato_onset_ms":0.0,"transition_ms":0.0,"tilt_cents":0.0,"offset_cents":0.0,)"
            R"("scale":1.0,"limit_cents":2400.0,"leveling":0.0})");

  // The keys are pitch-core's names, in its field order.
  const auto tree = nlohmann::ordered_json::parse(text_of(*params, JsonStyle::Compact));
  std::vector<std::string> keys;
  for (const auto& item : tree.items()) keys.push_back(item.key());
  const auto& expected = pitch_core::correction_param_keys();
  EXPECT_EQ(keys, std::vector<std::string>(expected.begin(), expected.end()));
}

TEST(CorrectionJson, SettingsReadFromPartialObjectsAndArrays) {
  auto partial = read_as<CorrectionParams>(R"({"retune_ms": 20, "limit_cents": 100.5})",
                                           Path::Text);
  ASSERT_TRUE(partial) << partial.error();
  CorrectionParams expected;
  expected.retune_ms = 20.0f;
  expected.limit_cents = 100.5f;
  EXPECT_EQ(*partial, expected);

  // The array form may stop early; the rest keep their defaults.
  auto array = read_as<CorrectionParams>("[0.5, 2]", Path::Value);
  ASSERT_TRUE(array) << array.error();
  CorrectionParams two;
  two.center = 0.5f;
  two.modulation = 2.0f;
  EXPECT_EQ(*array, two);
}

TEST(CorrectionJson, PatchesWriteOnlyTheirValues) {
  auto empty = read_as<ParameterPatch>("{}", Path::Value);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ParameterPatch{});
  EXPECT_EQ(text_of(ParameterPatch{}, JsonStyle::Pretty), "{}");
  EXPECT_EQ(text_of(ParameterPatch{}, JsonStyle::Compact), "{}");

  ParameterPatch limit;
  limit.limit_cents = 1200.0f;
  EXPECT_EQ(text_of(limit, JsonStyle::Compact), R"({"limit_cents":1200.0})");
  EXPECT_EQ(text_of(limit, JsonStyle::Pretty), "{\n  \"limit_cents\": 1200.0\n}");

  // Null is an absent value, on both paths.
  for (Path path : {Path::Text, Path::Value}) {
    auto nulled = read_as<ParameterPatch>(R"({"center": null, "drift": 0.25})", path);
    ASSERT_TRUE(nulled) << nulled.error();
    EXPECT_FALSE(nulled->center);
    EXPECT_EQ(nulled->drift, 0.25f);
  }

  // A present value that is not finite is written as null and so reads back absent.
  ParameterPatch nan;
  nan.center = std::numeric_limits<float>::quiet_NaN();
  nan.scale = 2.0f;
  EXPECT_EQ(text_of(nan, JsonStyle::Compact), R"({"center":null,"scale":2.0})");
  auto reread = read_as<ParameterPatch>(text_of(nan, JsonStyle::Compact), Path::Text);
  ASSERT_TRUE(reread);
  EXPECT_FALSE(reread->center);
  EXPECT_EQ(reread->scale, 2.0f);
}

// ---- Note edits ----

TEST(CorrectionJson, NoteEditWithOnlyItsIdTakesTheDefaults) {
  auto edit = read_as<NoteEdit>(R"({"id": 7})", Path::Value);
  ASSERT_TRUE(edit) << edit.error();
  NoteEdit expected;
  expected.id = NoteId{7};
  EXPECT_EQ(*edit, expected);
  EXPECT_EQ(text_of(*edit, JsonStyle::Pretty), R"({
  "id": 7,
  "target": null,
  "parameters": {},
  "manual_cents": 0.0,
  "gain_db": 0.0,
  "curve": []
})");
  // The array form may stop after the id as well.
  auto short_array = read_as<NoteEdit>("[7]", Path::Text);
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_EQ(*short_array, expected);
}

TEST(CorrectionJson, FullNoteEditWritesInFieldOrder) {
  EXPECT_EQ(text_of(full_edit(), JsonStyle::Compact),
            R"({"id":42,"target":{"tune":440.0},"parameters":{"retune_ms":15.0,)"
            R"("limit_cents":2400.0},"manual_cents":-12.25,"gain_db":3.0,"curve":[)"
            R"({"position":100,"offset_cents":0.0},{"position":150,"offset_cents":-25.5},)"
            R"({"position":200,"offset_cents":4800.0}]})");
}

TEST(CorrectionJson, TargetsReadFromNamesAndSingleKeyObjects) {
  struct Case {
    std::string_view input;
    std::optional<NoteTarget> expected;
  };
  const Case cases[] = {
      {R"("keep")", NoteTarget::keep()},
      {R"("bypass")", NoteTarget::bypass()},
      {R"({"keep": null})", NoteTarget::keep()},
      {R"({"bypass": null})", NoteTarget::bypass()},
      {R"({"tune": 440})", NoteTarget::tune(440.0f)},
      {R"({"tune": 261.6256})", NoteTarget::tune(261.6256f)},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    for (Path path : {Path::Text, Path::Value}) {
      auto edit = read_as<NoteEdit>(std::string(R"({"id": 1, "target": )") +
                                        std::string(c.input) + "}",
                                    path);
      ASSERT_TRUE(edit) << c.input << ": " << edit.error();
      EXPECT_EQ(edit->target, c.expected) << c.input;
    }
  }
}

// ---- Spans, points, selections and formants ----

TEST(CorrectionJson, SelectionRanges) {
  auto empty_span = read_as<SelectionEdit>(R"({"range": [100, 100], "parameters": {}})",
                                           Path::Value);
  ASSERT_TRUE(empty_span) << empty_span.error();  // refused only by the later check
  EXPECT_EQ(empty_span->range, (SourceSpan{100, 100}));

  auto as_array = read_as<SelectionEdit>(R"([[0, 48000], {"humanize": 0.5}])", Path::Text);
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->range, (SourceSpan{0, 48000}));
  EXPECT_EQ(as_array->parameters.humanize, 0.5f);
}

TEST(CorrectionJson, DrawnPointsSkipUnknownKeys) {
  auto point = read_as<DrawnPoint>(R"({"offset_cents": -3, "position": 9, "pen": "soft"})",
                                   Path::Value);
  ASSERT_TRUE(point) << point.error();
  EXPECT_EQ(*point, (DrawnPoint{9, -3.0f}));
  auto text = read_as<DrawnPoint>(R"({"position": 9, "extra": [1, {"a": 2}], "offset_cents": 1})",
                                  Path::Text);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, (DrawnPoint{9, 1.0f}));
}

TEST(CorrectionJson, FormantSettingsDefaults) {
  auto shift_only = read_as<FormantSettings>(R"({"shift_semitones": -4})", Path::Value);
  ASSERT_TRUE(shift_only) << shift_only.error();
  EXPECT_EQ(*shift_only, (FormantSettings{-4.0f, 1.0f, 0.0f}));
  EXPECT_EQ(text_of(*shift_only, JsonStyle::Compact),
            R"({"shift_semitones":-4.0,"preserve":1.0,"pitch_envelope_shift_semitones":0.0})");

  auto formant = read_as<NoteFormant>(R"({"settings": {}, "note": 3})", Path::Value);
  ASSERT_TRUE(formant) << formant.error();
  EXPECT_EQ(*formant, (NoteFormant{NoteId{3}, FormantSettings{}}));
}

// ---- Round trips ----

TEST(CorrectionJson, EveryTypeRoundTripsInBothForms) {
  expect_round_trip(CorrectionParams{});
  expect_round_trip(sample_params());

  ParameterPatch every;
  every.center = 1.0f;
  every.modulation = 0.1f;
  every.drift = 1e-7f;
  every.shift_semitones = -0.0f;
  every.fine_cents = 99.99f;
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
  every.scale = 0.333333343f;
  every.limit_cents = 4800.0f;
  every.leveling = 0.5f;
  expect_round_trip(ParameterPatch{});
  expect_round_trip(every);

  expect_round_trip(full_edit());
  NoteEdit keep = full_edit();
  keep.target = NoteTarget::keep();
  keep.curve.clear();
  expect_round_trip(keep);
  NoteEdit bypass;
  bypass.id = NoteId{std::numeric_limits<std::uint64_t>::max()};
  bypass.target = NoteTarget::bypass();
  expect_round_trip(bypass);
  expect_round_trip(NoteEdit{NoteId{1}, std::nullopt, {}, 0.0f, 0.0f, {}});

  expect_round_trip(DrawnPoint{0, 0.0f});
  expect_round_trip(DrawnPoint{std::numeric_limits<std::uint64_t>::max(), -4800.0f});

  SelectionEdit selection;
  selection.range = SourceSpan{10, 20};
  selection.parameters = every;
  expect_round_trip(selection);
  expect_round_trip(SelectionEdit{});

  expect_round_trip(FormantSettings{});
  expect_round_trip(FormantSettings{12.0f, 0.25f, -24.0f});
  expect_round_trip(NoteFormant{NoteId{9}, FormantSettings{-3.5f, 0.0f, 7.0f}});
  expect_round_trip(SourceSpan{0, std::numeric_limits<std::uint64_t>::max()});
}

TEST(CorrectionJson, ListsWriteAsArrays) {
  const std::vector<NoteEdit> edits = {NoteEdit{NoteId{1}, {}, {}, 0.0f, 0.0f, {}}};
  EXPECT_EQ(text_of(std::span<const NoteEdit>(edits), JsonStyle::Compact),
            R"([{"id":1,"target":null,"parameters":{},"manual_cents":0.0,"gain_db":0.0,)"
            R"("curve":[]}])");
  const std::vector<SelectionEdit> selections = {SelectionEdit{SourceSpan{1, 2}, {}}};
  EXPECT_EQ(text_of(std::span<const SelectionEdit>(selections), JsonStyle::Compact),
            R"([{"range":[1,2],"parameters":{}}])");
  EXPECT_EQ(text_of(std::span<const NoteFormant>(), JsonStyle::Pretty), "[]");
  auto read = read_as<std::vector<NoteFormant>>(R"([{"note": 2, "settings": {}}])", Path::Value);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].note, NoteId{2});
}

// ---- Writing what cannot be read back ----

TEST(CorrectionJson, WritesFailRatherThanProduceUnreadableValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  CorrectionParams params;
  params.retune_ms = inf;
  EXPECT_EQ(text_of(params, JsonStyle::Compact),
            "<write failed> cannot write `retune_ms`: the value is not finite");

  NoteEdit edit;
  edit.id = NoteId{1};
  edit.gain_db = nan;
  EXPECT_EQ(text_of(edit, JsonStyle::Pretty),
            "<write failed> cannot write `gain_db`: the value is not finite");
  edit.gain_db = 0.0f;
  edit.curve = {DrawnPoint{1, -inf}};
  EXPECT_EQ(text_of(edit, JsonStyle::Pretty),
            "<write failed> cannot write `offset_cents`: the value is not finite");

  for (float hz : {0.0f, -440.0f, nan, inf}) {
    EXPECT_EQ(text_of(NoteTarget::tune(hz), JsonStyle::Compact),
              "<write failed> pitch must be finite and positive")
        << hz;
  }
  EXPECT_EQ(text_of(FormantSettings{0.0f, nan, 0.0f}, JsonStyle::Compact),
            "<write failed> cannot write `preserve`: the value is not finite");
}

// ---- Reading errors ----

TEST(CorrectionJson, ErrorTexts) {
  struct Case {
    const char* type;
    std::string_view input;
    Path path;
    std::string_view expected;
  };
  const Case cases[] = {
      // Unknown, missing and repeated keys.
      {"params", R"({"centre": 1})", Path::Value,
       "unknown field `centre`, expected one of `center`, `modulation`, `drift`, "
       "`shift_semitones`, `fine_cents`, `retune_ms`, `humanize`, `flex_cents`, "
       "`vibrato_depth_cents`, `vibrato_rate_hz`, `vibrato_preserve`, `vibrato_onset_ms`, "
       "`transition_ms`, `tilt_cents`, `offset_cents`, `scale`, `limit_cents`, `leveling`"},
      {"patch", R"({"limit": 1})", Path::Text,
       "unknown field `limit`, expected one of `center`, `modulation`, `drift`, "
       "`shift_semitones`, `fine_cents`, `retune_ms`, `humanize`, `flex_cents`, "
       "`vibrato_depth_cents`, `vibrato_rate_hz`, `vibrato_preserve`, `vibrato_onset_ms`, "
       "`transition_ms`, `tilt_cents`, `offset_cents`, `scale`, `limit_cents`, `leveling` "
       "at line 1 column 8"},
      {"edit", R"({"target": "keep"})", Path::Value, "missing field `id`"},
      {"edit", R"({"id": 1, "note": 2})", Path::Value,
       "unknown field `note`, expected one of `id`, `target`, `parameters`, `manual_cents`, "
       "`gain_db`, `curve`"},
      {"selection", R"({"range": [0, 1], "extra": true})", Path::Value,
       "unknown field `extra`, expected `range` or `parameters`"},
      {"selection", "{}", Path::Value, "missing field `range`"},
      {"selection", R"({"range": [0, 1]})", Path::Value, "missing field `parameters`"},
      {"point", R"({"offset_cents": 1})", Path::Value, "missing field `position`"},
      {"point", R"({"position": 1})", Path::Value, "missing field `offset_cents`"},
      {"formant", R"({"shift": 1})", Path::Value,
       "unknown field `shift`, expected one of `shift_semitones`, `preserve`, "
       "`pitch_envelope_shift_semitones`"},
      {"note_formant", R"({"note": 1})", Path::Value, "missing field `settings`"},
      {"note_formant", R"({"settings": {}, "gain": 1})", Path::Value,
       "unknown field `gain`, expected `note` or `settings`"},
      {"edit", R"({"id": 1, "id": 2})", Path::Text, "duplicate field `id` at line 1 column 14"},
      // Values of the wrong type or range.
      {"params", R"({"center": null})", Path::Value, "invalid type: null, expected f32"},
      {"params", R"({"center": "1"})", Path::Value,
       "invalid type: string \"1\", expected f32"},
      {"params", R"({"center": 1e39})", Path::Value,
       "invalid value: floating point `1e+39`, expected a finite f32"},
      {"patch", R"({"center": 1e39})", Path::Value,
       "invalid value: floating point `1e+39`, expected a finite f32"},
      {"params", "true", Path::Value,
       "invalid type: boolean `true`, expected struct CorrectionParams"},
      {"edit", R"({"id": 0})", Path::Value, "invalid value: integer `0`, expected a nonzero u64"},
      {"edit", R"({"id": -1})", Path::Value,
       "invalid value: integer `-1`, expected a nonzero u64"},
      {"edit", R"({"id": 1.5})", Path::Value,
       "invalid type: floating point `1.5`, expected a nonzero u64"},
      {"note_formant", R"({"note": 0, "settings": {}})", Path::Value,
       "invalid value: integer `0`, expected a nonzero u64"},
      {"edit", R"({"id": 1, "manual_cents": null})", Path::Value,
       "invalid type: null, expected f32"},
      {"edit", R"({"id": 1, "curve": {}})", Path::Value, "invalid type: map, expected a sequence"},
      {"point", R"({"position": -5, "offset_cents": 0})", Path::Value,
       "invalid value: integer `-5`, expected u64"},
      {"point", R"({"position": 2.5, "offset_cents": 0})", Path::Value,
       "invalid type: floating point `2.5`, expected u64"},
      // Targets.
      {"edit", R"({"id": 1, "target": "tune"})", Path::Value,
       "invalid type: unit variant, expected newtype variant"},
      {"edit", R"({"id": 1, "target": {"tune": 0}})", Path::Value,
       "pitch must be finite and positive"},
      {"edit", R"({"id": 1, "target": {"tune": -440}})", Path::Value,
       "pitch must be finite and positive"},
      {"edit", R"({"id": 1, "target": {"tune": 1e39}})", Path::Value,
       "pitch must be finite and positive"},
      {"edit", R"({"id": 1, "target": {"tune": null}})", Path::Value,
       "invalid type: null, expected f32"},
      {"edit", R"({"id": 1, "target": {"keep": 5}})", Path::Value,
       "invalid type: integer `5`, expected unit"},
      {"edit", R"({"id": 1, "target": {"keep": null, "bypass": null}})", Path::Value,
       "invalid value: map, expected map with a single key"},
      {"edit", R"({"id": 1, "target": "Keep"})", Path::Value,
       "unknown variant `Keep`, expected one of `keep`, `bypass`, `tune`"},
      {"edit", R"({"id": 1, "target": {"Tune": 440}})", Path::Value,
       "unknown variant `Tune`, expected one of `keep`, `bypass`, `tune`"},
      {"edit", R"({"id": 1, "target": 440})", Path::Value,
       "invalid type: integer `440`, expected string or map"},
      {"edit", R"({"id": 1, "target": ["tune", 440]})", Path::Value,
       "invalid type: sequence, expected string or map"},
      {"edit", R"({"id": 1, "target": 440})", Path::Text, "expected value at line 1 column 23"},
      {"edit", R"({"id": 1, "target": {"keep": null, "bypass": null}})", Path::Text,
       "expected value at line 1 column 43"},
      // Spans.
      {"selection", R"({"range": [100, 99], "parameters": {}})", Path::Value,
       "sample span is reversed"},
      {"selection", R"({"range": [1, 2, 3], "parameters": {}})", Path::Value,
       "invalid length 3, expected fewer elements in array"},
      {"selection", R"({"range": [5], "parameters": {}})", Path::Value,
       "invalid length 1, expected an array of length 2"},
      {"selection", R"({"range": {"start": 1}, "parameters": {}})", Path::Value,
       "invalid type: map, expected an array of length 2"},
      {"selection", R"({"range": [1, 2, 3], "parameters": {}})", Path::Text,
       "trailing characters at line 1 column 18"},
      // Array forms.
      {"edit", "[]", Path::Value, "invalid length 0, expected struct NoteEdit with 6 elements"},
      {"edit", "[1, null, {}, 0, 0, [], 9]", Path::Value,
       "invalid length 7, expected fewer elements in array"},
      {"edit", "[1, null, {}, 0, 0, [], 9]", Path::Text, "trailing characters at line 1 column 25"},
      {"point", "[1]", Path::Value, "invalid length 1, expected struct DrawnPoint with 2 elements"},
      {"selection", "[[0, 1]]", Path::Value,
       "invalid length 1, expected struct SelectionEdit with 2 elements"},
      {"note_formant", "[1]", Path::Value,
       "invalid length 1, expected struct NoteFormant with 2 elements"},
      {"note_formant", "[1, {}, 2]", Path::Value,
       "invalid length 3, expected fewer elements in array"},
      {"formant", "[0, 1, 0, 5]", Path::Value,
       "invalid length 4, expected fewer elements in array"},
      {"params", "[0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2400, 0, 0]", Path::Value,
       "invalid length 19, expected fewer elements in array"},
      // Trailing text.
      {"formant", "{} {}", Path::Text, "trailing characters at line 1 column 4"},
      {"formant", "{},", Path::Text, "trailing comma at line 1 column 3"},
  };
  for (const Case& c : cases) {
    const std::string_view type = c.type;
    std::string got;
    if (type == "params") got = read_error<CorrectionParams>(c.input, c.path);
    if (type == "patch") got = read_error<ParameterPatch>(c.input, c.path);
    if (type == "edit") got = read_error<NoteEdit>(c.input, c.path);
    if (type == "point") got = read_error<DrawnPoint>(c.input, c.path);
    if (type == "selection") got = read_error<SelectionEdit>(c.input, c.path);
    if (type == "formant") got = read_error<FormantSettings>(c.input, c.path);
    if (type == "note_formant") got = read_error<NoteFormant>(c.input, c.path);
    EXPECT_EQ(got, c.expected) << c.type << " " << c.input
                               << (c.path == Path::Text ? " (text)" : " (value)");
  }
}

TEST(CorrectionJson, FirstFaultyKeyInByteOrderIsReported) {
  // "gain_db" sorts before "target": its fault is the one reported on a parsed value, while
  // the text path stops at the first fault it meets.
  constexpr std::string_view input = R"({"target": "Keep", "id": 1, "gain_db": null})";
  EXPECT_EQ(read_error<NoteEdit>(input, Path::Value), "invalid type: null, expected f32");
  EXPECT_EQ(read_error<NoteEdit>(input, Path::Text),
            "unknown variant `Keep`, expected one of `keep`, `bypass`, `tune` at line 1 column 17");
  // A repeated key keeps its last value on a parsed value.
  auto last = read_as<NoteEdit>(R"({"id": 1, "id": 2})", Path::Value);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->id, NoteId{2});
}

}  // namespace
}  // namespace merrow_engine
