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
using test_support::ErrorCase;
using test_support::expect_errors;
using test_support::expect_reads;
using test_support::expect_round_trip;
using test_support::expect_writes;
using test_support::Path;
using test_support::read_error;
using test_support::ReadCase;
using test_support::reads_as;
using test_support::text_of;
using test_support::with_fields;
using test_support::WriteCase;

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

ParameterPatch patch_with_limit(float cents) {
  return with_fields<ParameterPatch>([&](ParameterPatch& p) { p.limit_cents = cents; });
}

// ---- Reading ----

TEST(CorrectionJson, ValuesRead) {
  const NoteEdit id_only = with_fields<NoteEdit>([](NoteEdit& e) { e.id = NoteId{7}; });
  const ParameterPatch half_humanize =
      with_fields<ParameterPatch>([](ParameterPatch& p) { p.humanize = 0.5f; });
  const ReadCase cases[] = {
      // Settings: missing keys take the defaults; the array form may stop early.
      {"{}", Path::Value, reads_as(CorrectionParams{})},
      {R"({"retune_ms": 20, "limit_cents": 100.5})", Path::Text,
       reads_as(CorrectionParams{.retune_ms = 20.0f, .limit_cents = 100.5f})},
      {"[0.5, 2]", Path::Value, reads_as(CorrectionParams{.center = 0.5f, .modulation = 2.0f})},
      // Patches: null is an absent value, on both paths, and so is what a non-finite value
      // is written as.
      {"{}", Path::Value, reads_as(ParameterPatch{})},
      {R"({"center": null, "drift": 0.25})", Path::Text,
       reads_as(with_fields<ParameterPatch>([](ParameterPatch& p) { p.drift = 0.25f; }))},
      {R"({"center": null, "drift": 0.25})", Path::Value,
       reads_as(with_fields<ParameterPatch>([](ParameterPatch& p) { p.drift = 0.25f; }))},
      {R"({"center":null,"scale":2.0})", Path::Text,
       reads_as(with_fields<ParameterPatch>([](ParameterPatch& p) { p.scale = 2.0f; }))},
      // Note edits: only the id is required, in the array form too; of a repeated key the
      // last value counts on a parsed value.
      {R"({"id": 7})", Path::Value, reads_as(id_only)},
      {"[7]", Path::Text, reads_as(id_only)},
      {R"({"id": 1, "id": 2})", Path::Value,
       reads_as(with_fields<NoteEdit>([](NoteEdit& e) { e.id = NoteId{2}; }))},
      // Selections: an empty span reads (the later check refuses it); the array form.
      {R"({"range": [100, 100], "parameters": {}})", Path::Value,
       reads_as(SelectionEdit{SourceSpan{100, 100}, {}})},
      {R"([[0, 48000], {"humanize": 0.5}])", Path::Text,
       reads_as(SelectionEdit{SourceSpan{0, 48000}, half_humanize})},
      // Drawn points skip keys they do not know.
      {R"({"offset_cents": -3, "position": 9, "pen": "soft"})", Path::Value,
       reads_as(DrawnPoint{9, -3.0f})},
      {R"({"position": 9, "extra": [1, {"a": 2}], "offset_cents": 1})", Path::Text,
       reads_as(DrawnPoint{9, 1.0f})},
      // Formants: settings default what they lack.
      {R"({"shift_semitones": -4})", Path::Value, reads_as(FormantSettings{-4.0f, 1.0f, 0.0f})},
      {R"({"settings": {}, "note": 3})", Path::Value,
       reads_as(NoteFormant{NoteId{3}, FormantSettings{}})},
      {R"([{"note": 2, "settings": {}}])", Path::Value,
       reads_as(std::vector<NoteFormant>{NoteFormant{NoteId{2}, FormantSettings{}}})},
  };
  expect_reads(cases);
}

TEST(CorrectionJson, TargetsReadFromNamesAndSingleKeyObjects) {
  struct Case {
    std::string_view input;
    std::optional<NoteTarget> expected;
  };
  const Case targets[] = {
      {R"("keep")", NoteTarget::keep()},
      {R"("bypass")", NoteTarget::bypass()},
      {R"({"keep": null})", NoteTarget::keep()},
      {R"({"bypass": null})", NoteTarget::bypass()},
      {R"({"tune": 440})", NoteTarget::tune(440.0f)},
      {R"({"tune": 261.6256})", NoteTarget::tune(261.6256f)},
      {"null", std::nullopt},
  };
  std::vector<ReadCase> cases;
  for (const Case& t : targets) {
    const NoteEdit expected = with_fields<NoteEdit>([&](NoteEdit& e) {
      e.id = NoteId{1};
      e.target = t.expected;
    });
    for (Path path : {Path::Text, Path::Value}) {
      cases.push_back({std::string(R"({"id": 1, "target": )") + std::string(t.input) + "}", path,
                       reads_as(expected)});
    }
  }
  expect_reads(cases);
}

// ---- Writing ----

TEST(CorrectionJson, ValuesWriteEveryFieldInOrder) {
  ParameterPatch nan;
  nan.center = std::numeric_limits<float>::quiet_NaN();
  nan.scale = 2.0f;
  const std::vector<NoteEdit> edits = {NoteEdit{NoteId{1}, {}, {}, 0.0f, 0.0f, {}}};
  const std::vector<SelectionEdit> selections = {SelectionEdit{SourceSpan{1, 2}, {}}};
  const WriteCase cases[] = {
      // Settings write every key; patches only the values they hold.
      {text_of(CorrectionParams{}, JsonStyle::Compact),
       R"({"center":0.0,"modulation":1.0,"drift":0.0,"shift_semitones":0.0,)"
       R"("fine_cents":0.0,"retune_ms":0.0,"humanize":0.0,"flex_cents":0.0,)"
       R"("vibrato_depth_cents":0.0,"vibrato_rate_hz":0.0,"vibrato_preserve":1.0,)"
       R"("vibrato_onset_ms":0.0,"transition_ms":0.0,"tilt_cents":0.0,"offset_cents":0.0,)"
       R"("scale":1.0,"limit_cents":2400.0,"leveling":0.0})"},
      {text_of(ParameterPatch{}, JsonStyle::Pretty), "{}"},
      {text_of(ParameterPatch{}, JsonStyle::Compact), "{}"},
      {text_of(patch_with_limit(1200.0f), JsonStyle::Compact), R"({"limit_cents":1200.0})"},
      {text_of(patch_with_limit(1200.0f), JsonStyle::Pretty), "{\n  \"limit_cents\": 1200.0\n}"},
      // A present value that is not finite is written as null.
      {text_of(nan, JsonStyle::Compact), R"({"center":null,"scale":2.0})"},
      // Note edits write their defaults too.
      {text_of(with_fields<NoteEdit>([](NoteEdit& e) { e.id = NoteId{7}; }), JsonStyle::Pretty),
       R"({
  "id": 7,
  "target": null,
  "parameters": {},
  "manual_cents": 0.0,
  "gain_db": 0.0,
  "curve": []
})"},
      {text_of(full_edit(), JsonStyle::Compact),
       R"({"id":42,"target":{"tune":440.0},"parameters":{"retune_ms":15.0,)"
       R"("limit_cents":2400.0},"manual_cents":-12.25,"gain_db":3.0,"curve":[)"
       R"({"position":100,"offset_cents":0.0},{"position":150,"offset_cents":-25.5},)"
       R"({"position":200,"offset_cents":4800.0}]})"},
      {text_of(FormantSettings{-4.0f, 1.0f, 0.0f}, JsonStyle::Compact),
       R"({"shift_semitones":-4.0,"preserve":1.0,"pitch_envelope_shift_semitones":0.0})"},
      // Lists write as arrays.
      {text_of(std::span<const NoteEdit>(edits), JsonStyle::Compact),
       R"([{"id":1,"target":null,"parameters":{},"manual_cents":0.0,"gain_db":0.0,)"
       R"("curve":[]}])"},
      {text_of(std::span<const SelectionEdit>(selections), JsonStyle::Compact),
       R"([{"range":[1,2],"parameters":{}}])"},
      {text_of(std::span<const NoteFormant>(), JsonStyle::Pretty), "[]"},
  };
  expect_writes(cases);

  // The keys of the settings are pitch-core's names, in its field order.
  const auto tree = nlohmann::ordered_json::parse(text_of(CorrectionParams{}, JsonStyle::Compact));
  std::vector<std::string> keys;
  for (const auto& item : tree.items()) keys.push_back(item.key());
  const auto& expected = pitch_core::correction_param_keys();
  EXPECT_EQ(keys, std::vector<std::string>(expected.begin(), expected.end()));
}

TEST(CorrectionJson, WritesFailRatherThanProduceUnreadableValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const WriteCase cases[] = {
      {text_of(CorrectionParams{.retune_ms = inf}, JsonStyle::Compact),
       "<write failed> cannot write `retune_ms`: the value is not finite"},
      {text_of(with_fields<NoteEdit>([&](NoteEdit& e) {
                 e.id = NoteId{1};
                 e.gain_db = nan;
               }),
               JsonStyle::Pretty),
       "<write failed> cannot write `gain_db`: the value is not finite"},
      {text_of(with_fields<NoteEdit>([&](NoteEdit& e) {
                 e.id = NoteId{1};
                 e.curve = {DrawnPoint{1, -inf}};
               }),
               JsonStyle::Pretty),
       "<write failed> cannot write `offset_cents`: the value is not finite"},
      {text_of(NoteTarget::tune(0.0f), JsonStyle::Compact),
       "<write failed> pitch must be finite and positive"},
      {text_of(NoteTarget::tune(-440.0f), JsonStyle::Compact),
       "<write failed> pitch must be finite and positive"},
      {text_of(NoteTarget::tune(nan), JsonStyle::Compact),
       "<write failed> pitch must be finite and positive"},
      {text_of(NoteTarget::tune(inf), JsonStyle::Compact),
       "<write failed> pitch must be finite and positive"},
      {text_of(FormantSettings{0.0f, nan, 0.0f}, JsonStyle::Compact),
       "<write failed> cannot write `preserve`: the value is not finite"},
  };
  expect_writes(cases);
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

// ---- Reading errors ----

TEST(CorrectionJson, ErrorTexts) {
  const ErrorCase cases[] = {
      // Unknown, missing and repeated keys.
      {read_error<CorrectionParams>, R"({"centre": 1})", Path::Value,
       "unknown field `centre`, expected one of `center`, `modulation`, `drift`, "
       "`shift_semitones`, `fine_cents`, `retune_ms`, `humanize`, `flex_cents`, "
       "`vibrato_depth_cents`, `vibrato_rate_hz`, `vibrato_preserve`, `vibrato_onset_ms`, "
       "`transition_ms`, `tilt_cents`, `offset_cents`, `scale`, `limit_cents`, `leveling`"},
      {read_error<ParameterPatch>, R"({"limit": 1})", Path::Text,
       "unknown field `limit`, expected one of `center`, `modulation`, `drift`, "
       "`shift_semitones`, `fine_cents`, `retune_ms`, `humanize`, `flex_cents`, "
       "`vibrato_depth_cents`, `vibrato_rate_hz`, `vibrato_preserve`, `vibrato_onset_ms`, "
       "`transition_ms`, `tilt_cents`, `offset_cents`, `scale`, `limit_cents`, `leveling` "
       "at line 1 column 8"},
      {read_error<NoteEdit>, R"({"target": "keep"})", Path::Value, "missing field `id`"},
      {read_error<NoteEdit>, R"({"id": 1, "note": 2})", Path::Value,
       "unknown field `note`, expected one of `id`, `target`, `parameters`, `manual_cents`, "
       "`gain_db`, `curve`"},
      {read_error<SelectionEdit>, R"({"range": [0, 1], "extra": true})", Path::Value,
       "unknown field `extra`, expected `range` or `parameters`"},
      {read_error<SelectionEdit>, "{}", Path::Value, "missing field `range`"},
      {read_error<SelectionEdit>, R"({"range": [0, 1]})", Path::Value,
       "missing field `parameters`"},
      {read_error<DrawnPoint>, R"({"offset_cents": 1})", Path::Value, "missing field `position`"},
      {read_error<DrawnPoint>, R"({"position": 1})", Path::Value, "missing field `offset_cents`"},
      {read_error<FormantSettings>, R"({"shift": 1})", Path::Value,
       "unknown field `shift`, expected one of `shift_semitones`, `preserve`, "
       "`pitch_envelope_shift_semitones`"},
      {read_error<NoteFormant>, R"({"note": 1})", Path::Value, "missing field `settings`"},
      {read_error<NoteFormant>, R"({"settings": {}, "gain": 1})", Path::Value,
       "unknown field `gain`, expected `note` or `settings`"},
      {read_error<NoteEdit>, R"({"id": 1, "id": 2})", Path::Text,
       "duplicate field `id` at line 1 column 14"},
      // Values of the wrong type or range.
      {read_error<CorrectionParams>, R"({"center": null})", Path::Value,
       "invalid type: null, expected f32"},
      {read_error<CorrectionParams>, R"({"center": "1"})", Path::Value,
       "invalid type: string \"1\", expected f32"},
      {read_error<CorrectionParams>, R"({"center": 1e39})", Path::Value,
       "invalid value: floating point `1e+39`, expected a finite f32"},
      {read_error<ParameterPatch>, R"({"center": 1e39})", Path::Value,
       "invalid value: floating point `1e+39`, expected a finite f32"},
      {read_error<CorrectionParams>, "true", Path::Value,
       "invalid type: boolean `true`, expected struct CorrectionParams"},
      {read_error<NoteEdit>, R"({"id": 0})", Path::Value,
       "invalid value: integer `0`, expected a nonzero u64"},
      {read_error<NoteEdit>, R"({"id": -1})", Path::Value,
       "invalid value: integer `-1`, expected a nonzero u64"},
      {read_error<NoteEdit>, R"({"id": 1.5})", Path::Value,
       "invalid type: floating point `1.5`, expected a nonzero u64"},
      {read_error<NoteFormant>, R"({"note": 0, "settings": {}})", Path::Value,
       "invalid value: integer `0`, expected a nonzero u64"},
      {read_error<NoteEdit>, R"({"id": 1, "manual_cents": null})", Path::Value,
       "invalid type: null, expected f32"},
      {read_error<NoteEdit>, R"({"id": 1, "curve": {}})", Path::Value,
       "invalid type: map, expected a sequence"},
      {read_error<DrawnPoint>, R"({"position": -5, "offset_cents": 0})", Path::Value,
       "invalid value: integer `-5`, expected u64"},
      {read_error<DrawnPoint>, R"({"position": 2.5, "offset_cents": 0})", Path::Value,
       "invalid type: floating point `2.5`, expected u64"},
      // Targets.
      {read_error<NoteEdit>, R"({"id": 1, "target": "tune"})", Path::Value,
       "invalid type: unit variant, expected newtype variant"},
      {read_error<NoteEdit>, R"({"id": 1, "target": {"tune": 0}})", Path::Value,
       "pitch must be finite and positive"},
      {read_error<NoteEdit>, R"({"id": 1, "target": {"tune": -440}})", Path::Value,
       "pitch must be finite and positive"},
      {read_error<NoteEdit>, R"({"id": 1, "target": {"tune": 1e39}})", Path::Value,
       "pitch must be finite and positive"},
      {read_error<NoteEdit>, R"({"id": 1, "target": {"tune": null}})", Path::Value,
       "invalid type: null, expected f32"},
      {read_error<NoteEdit>, R"({"id": 1, "target": {"keep": 5}})", Path::Value,
       "invalid type: integer `5`, expected unit"},
      {read_error<NoteEdit>, R"({"id": 1, "target": {"keep": null, "bypass": null}})", Path::Value,
       "invalid value: map, expected map with a single key"},
      {read_error<NoteEdit>, R"({"id": 1, "target": "Keep"})", Path::Value,
       "unknown variant `Keep`, expected one of `keep`, `bypass`, `tune`"},
      {read_error<NoteEdit>, R"({"id": 1, "target": {"Tune": 440}})", Path::Value,
       "unknown variant `Tune`, expected one of `keep`, `bypass`, `tune`"},
      {read_error<NoteEdit>, R"({"id": 1, "target": 440})", Path::Value,
       "invalid type: integer `440`, expected string or map"},
      {read_error<NoteEdit>, R"({"id": 1, "target": ["tune", 440]})", Path::Value,
       "invalid type: sequence, expected string or map"},
      {read_error<NoteEdit>, R"({"id": 1, "target": 440})", Path::Text,
       "expected value at line 1 column 23"},
      {read_error<NoteEdit>, R"({"id": 1, "target": {"keep": null, "bypass": null}})", Path::Text,
       "expected value at line 1 column 43"},
      // Spans.
      {read_error<SelectionEdit>, R"({"range": [100, 99], "parameters": {}})", Path::Value,
       "sample span is reversed"},
      {read_error<SelectionEdit>, R"({"range": [1, 2, 3], "parameters": {}})", Path::Value,
       "invalid length 3, expected fewer elements in array"},
      {read_error<SelectionEdit>, R"({"range": [5], "parameters": {}})", Path::Value,
       "invalid length 1, expected an array of length 2"},
      {read_error<SelectionEdit>, R"({"range": {"start": 1}, "parameters": {}})", Path::Value,
       "invalid type: map, expected an array of length 2"},
      {read_error<SelectionEdit>, R"({"range": [1, 2, 3], "parameters": {}})", Path::Text,
       "trailing characters at line 1 column 18"},
      // Array forms.
      {read_error<NoteEdit>, "[]", Path::Value,
       "invalid length 0, expected struct NoteEdit with 6 elements"},
      {read_error<NoteEdit>, "[1, null, {}, 0, 0, [], 9]", Path::Value,
       "invalid length 7, expected fewer elements in array"},
      {read_error<NoteEdit>, "[1, null, {}, 0, 0, [], 9]", Path::Text,
       "trailing characters at line 1 column 25"},
      {read_error<DrawnPoint>, "[1]", Path::Value,
       "invalid length 1, expected struct DrawnPoint with 2 elements"},
      {read_error<SelectionEdit>, "[[0, 1]]", Path::Value,
       "invalid length 1, expected struct SelectionEdit with 2 elements"},
      {read_error<NoteFormant>, "[1]", Path::Value,
       "invalid length 1, expected struct NoteFormant with 2 elements"},
      {read_error<NoteFormant>, "[1, {}, 2]", Path::Value,
       "invalid length 3, expected fewer elements in array"},
      {read_error<FormantSettings>, "[0, 1, 0, 5]", Path::Value,
       "invalid length 4, expected fewer elements in array"},
      {read_error<CorrectionParams>,
       "[0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2400, 0, 0]", Path::Value,
       "invalid length 19, expected fewer elements in array"},
      // Trailing text.
      {read_error<FormantSettings>, "{} {}", Path::Text, "trailing characters at line 1 column 4"},
      {read_error<FormantSettings>, "{},", Path::Text, "trailing comma at line 1 column 3"},
      // The first faulty key: "gain_db" sorts before "target", so its fault is the one
      // reported on a parsed value, while the text path stops at the first fault it meets.
      {read_error<NoteEdit>, R"({"target": "Keep", "id": 1, "gain_db": null})", Path::Value,
       "invalid type: null, expected f32"},
      {read_error<NoteEdit>, R"({"target": "Keep", "id": 1, "gain_db": null})", Path::Text,
       "unknown variant `Keep`, expected one of `keep`, `bypass`, `tune` at line 1 column 17"},
  };
  expect_errors(cases);
}

}  // namespace
}  // namespace merrow_engine
