// Reference guides and saved alignments: their JSON in "project.json", the checks a saved
// alignment passes while it is read, and what a new alignment does to note edits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "json_test_support.hpp"
#include "merrow-engine/document/guides_reference.hpp"

namespace merrow_engine {
namespace {

// The value is in the lowercase hyphenated form in which it is written back. The pretty-printed
// text in the first test spells it out again, so a change here needs the same change there.
constexpr std::string_view kAsset = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// 64 hex characters, the length of a SHA-256 digest. It goes into the fingerprint of each MIDI
// source below.
constexpr std::string_view kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The keys stand in the order the writer uses, kind before asset. The result is a bare JSON
// object, so callers can set it into a guide object or a guide array.
std::string vocal_source() {
  return R"({"kind":"vocal","asset":")" + std::string(kAsset) + R"("})";
}

// The object and the one-element array must give the same guide, and writing either must give the
// same text. The written form spells out every setting, so a guide that relied on defaults when
// read no longer does once it has been saved.
TEST(ReferenceGuideJson, GuideWithOnlyASourceTakesTheDefaults) {
  for (const std::string& input : {R"({"source":)" + vocal_source() + "}", "[" + vocal_source() + "]"}) {
    auto guide = test_support::read_as<ReferenceTrack>(input, test_support::Path::Value);
    ASSERT_TRUE(guide) << guide.error();
    EXPECT_EQ(guide->settings, kDocumentAlignmentConfig);
    EXPECT_TRUE(guide->manual.empty());
    // The text fixes key order, indentation and number format. The threshold has to appear as
    // 0.55, the short text of the float, and not as the longer digits it gets when widened to
    // double.
    EXPECT_EQ(test_support::text_of(*guide, project_core::JsonStyle::Pretty), R"({
  "source": {
    "kind": "vocal",
    "asset": "67e55044-10b1-426f-9247-bb680e5fe0c8"
  },
  "settings": {
    "mode": "pitch-only",
    "octaves": "preserve-recording",
    "pitch_strength": 1.0,
    "timing_strength": 1.0,
    "minimum_confidence": 0.55,
    "band_notes": 48,
    "max_cells": 4000000
  },
  "manual": []
})");
  }
  // Comparing with a float literal is exact here, because both sides are the same nearest float to
  // 0.55. A comparison with the double 0.55 would fail.
  EXPECT_EQ(kDocumentAlignmentConfig.minimum_confidence, 0.55f);
}

TEST(ReferenceGuideJson, SettingsAndManualMatches) {
  // Keys left out of a config take the document defaults, in a guide as in a saved alignment.
  auto guide = test_support::read_as<ReferenceTrack>(
      R"({"manual":[{"source_id":4,"reference_id":null},{"source_id":5},[6,9]],)"
      R"("settings":{"octaves":"exact-reference","band_notes":1},"source":)" +
          vocal_source() + "}",
      test_support::Path::Value);
  ASSERT_TRUE(guide) << guide.error();
  // Starting from the defaults and changing the two keys named in the input shows that the five
  // settings left out were filled in rather than zeroed.
  pitch_core::AlignmentConfig expected = kDocumentAlignmentConfig;
  expected.octaves = pitch_core::OctavePolicy::ExactReference;
  expected.band_notes = 1;
  EXPECT_EQ(guide->settings, expected);
  // An explicit null and an absent reference_id both read as an empty optional. The array form
  // goes by position, source first, so [6,9] pairs source note 6 with reference note 9.
  EXPECT_EQ(guide->manual,
            (std::vector<pitch_core::ManualMatch>{{pitch_core::NoteId{4}, std::nullopt},
                                                  {pitch_core::NoteId{5}, std::nullopt},
                                                  {pitch_core::NoteId{6}, pitch_core::NoteId{9}}}));
  // An array config may stop early; the rest are defaults.
  auto config = test_support::read_as<pitch_core::AlignmentConfig>(
      R"(["pitch-and-duration","exact-reference",0.25])", test_support::Path::Text);
  // Array elements fill the fields in declared order: mode, octaves, then pitch_strength. The
  // array stops after three, so timing_strength and the fields behind it come from the defaults.
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->mode, pitch_core::ReferenceMode::PitchAndDuration);
  EXPECT_EQ(config->pitch_strength, 0.25f);
  EXPECT_EQ(config->timing_strength, 1.0f);
  EXPECT_EQ(config->max_cells, 4'000'000U);
  // Settings are not checked while a guide is read.
  auto wide = test_support::read_as<ReferenceTrack>(
      R"({"source":)" + vocal_source() + R"(,"settings":{"pitch_strength":7,"band_notes":0}})",
      test_support::Path::Value);
  // A saved alignment with these same values would be refused, since 7 is above 1 and band_notes
  // may not be 0. Code that takes settings from a freshly read guide therefore can't assume that
  // they are in range.
  EXPECT_TRUE(wide) << wide.error();
}

// A source is a tagged value: the kind decides which other fields are allowed. In an object the
// kind may stand at any position, while in an array it must be the first element.
TEST(ReferenceGuideJson, SourceForms) {
  const std::string fp = R"({"encodedBytes":12,"sha256":")" + std::string(kSha) + R"("})";
  struct Case {
    std::string input;
    std::string expected;  // "<read>" when it reads
  };
  // Lengths in the array errors leave out the kind. The six-element midi array ending in 0,0 is
  // reported as length 5, and ["midi","/a.mid"] as length 1. The track may be left out of an
  // object, but an array needs null in its place because the fingerprint is found by position.
  const Case cases[] = {
      {vocal_source(), "<read>"},
      {R"({"asset":")" + std::string(kAsset) + R"(","kind":"vocal"})", "<read>"},
      {R"(["vocal",")" + std::string(kAsset) + R"("])", "<read>"},
      {R"({"kind":"midi","path":"/a.mid","track":2,"fingerprint":)" + fp + "}", "<read>"},
      {R"({"kind":"midi","path":"/a.mid","fingerprint":)" + fp + "}", "<read>"},
      {R"(["midi","/a.mid",null,)" + fp + "]", "<read>"},
      {R"({"kind":"vocal","asset":")" + std::string(kAsset) + R"(","extra":1})",
       "unknown field `extra`, expected `asset`"},
      {R"({"kind":"midi","path":"/a","fingerprint":)" + fp + R"(,"port":1})",
       "unknown field `port`, expected one of `path`, `track`, `fingerprint`"},
      {R"({"asset":")" + std::string(kAsset) + R"("})", "missing field `kind`"},
      {R"({"kind":"Vocal","asset":")" + std::string(kAsset) + R"("})",
       "unknown variant `Vocal`, expected `vocal` or `midi`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"vocal"})", "missing field `asset`"},
      {R"({"kind":"midi","path":"/a"})", "missing field `fingerprint`"},
      {R"({"kind":"midi","path":"/a","track":-1,"fingerprint":)" + fp + "}",
       "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"vocal","asset":"nope"})",
       "UUID parsing failed: invalid length 4, expected 32, 36, 38 or 45 characters"},
      {"[]", "missing field `kind`"},
      {R"(["vocal"])", "invalid length 0, expected struct variant ReferenceSource::Vocal with 1 element"},
      {R"(["vocal",")" + std::string(kAsset) + R"(",1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["midi","/a.mid"])", "invalid length 1, expected struct variant ReferenceSource::Midi with 3 elements"},
      {R"(["midi","/a.mid",null,)" + fp + ",0,0]", "invalid length 5, expected 3 elements in sequence"},
      {R"(["midi",7,null,)" + fp + "]", "invalid type: integer `7`, expected a string"},
      {R"("vocal")", "invalid type: string \"vocal\", expected internally tagged enum ReferenceSource"},
      {"null", "invalid type: null, expected internally tagged enum ReferenceSource"},
  };
  for (const Case& c : cases) {
    // Good and bad inputs share one table because read_error gives the marker text for an input
    // that reads. The input is printed on failure, as many cases differ by one token.
    EXPECT_EQ(test_support::read_error<ReferenceSource>(c.input, test_support::Path::Value),
              c.expected)
        << c.input;
  }
  // A guide names its own type when it is not a record.
  EXPECT_EQ(test_support::read_error<ReferenceTrack>("true", test_support::Path::Value),
            "invalid type: boolean `true`, expected struct ReferenceTrack");
}

// The first half reads keys in a shuffled order, with no track, and checks that the output has a
// fixed order. The second half checks that a path which can't be put into JSON stops the write.
TEST(ReferenceGuideJson, MidiSourceWritesEveryKeyAndNeedsUtf8Paths) {
  auto source = test_support::read_as<ReferenceSource>(
      R"({"fingerprint":{"encodedBytes":12,"sha256":")" + std::string(kSha) +
          R"("},"kind":"midi","path":"/songs/ref.mid"})",
      test_support::Path::Value);
  ASSERT_TRUE(source) << source.error();
  // std::get throws if the variant holds the other kind, so a source read as vocal fails here and
  // not in the field checks below.
  const auto& midi = std::get<MidiReference>(*source);
  EXPECT_EQ(midi.path, std::filesystem::path("/songs/ref.mid"));
  EXPECT_FALSE(midi.track);
  // The missing track comes back as an explicit null, and kind moves to the front although the
  // input had it after the fingerprint.
  EXPECT_EQ(
      test_support::text_of(*source, project_core::JsonStyle::Compact),
      R"({"kind":"midi","path":"/songs/ref.mid","track":null,"fingerprint":{"encodedBytes":12,"sha256":")" +
          std::string(kSha) + R"("}})");

  // The byte 0xff can't occur in valid UTF-8. The dot after it also ends the hex escape; a
  // following hex digit would be taken as part of the escape. The failure has to come out through
  // the whole guide, not just through its source.
  ReferenceTrack guide{MidiReference{std::filesystem::path("/songs/\xff.mid"), 1, {12, std::string(kSha)}},
                       kDocumentAlignmentConfig, {}};
  EXPECT_EQ(test_support::text_of(guide, project_core::JsonStyle::Pretty),
            "<write failed> path contains invalid UTF-8 characters");
}

// ---- Saved alignments ----

std::string obs(std::uint64_t id, std::uint64_t start, std::uint64_t end, std::string_view pitch,
                std::string_view confidence = "0.9") {
  // Pitch and confidence go in as raw JSON text, so a case can pass values such as "0" or "-440"
  // that a float parameter would format in its own way.
  return R"({"id":)" + std::to_string(id) + R"(,"span":[)" + std::to_string(start) + "," +
         std::to_string(end) + R"(],"pitch":)" + std::string(pitch) + R"(,"confidence":)" +
         std::string(confidence) + "}";
}

// Recording, reference, confidence and shift are inserted unquoted, which is what lets a case pass
// "null" for them. The status is put in quotes here, so callers give the bare word.
std::string match(const std::string& recording, const std::string& reference,
                  std::string_view status, std::string_view confidence, std::string_view shift) {
  return R"({"recording":)" + recording + R"(,"reference":)" + reference + R"(,"status":")" +
         std::string(status) + R"(","confidence":)" + std::string(confidence) +
         R"(,"octave_shift":)" + std::string(shift) + "}";
}

// A saved alignment of a 1000-frame recording against a 2000-frame reference.
std::string saved(const std::vector<std::string>& matches, std::string_view unmatched = "[]",
                  std::string_view config = "{}") {
  std::string list;
  // The comma is added ahead of each match but the first, so an empty list gives "[]". The matches
  // are not checked here and may be any JSON, including arrays or strings.
  for (const std::string& m : matches) list += (list.empty() ? "" : ",") + m;
  // With the default config of {} the document defaults apply, so the 0.55 confidence threshold is
  // in force in each case that passes no config of its own.
  return R"({"source_rate":44100,"source_frames":1000,"reference_rate":48000,)"
         R"("reference_frames":2000,"config":)" + std::string(config) + R"(,"matches":[)" + list +
         R"(],"unmatched_reference_ids":)" + std::string(unmatched) + "}";
}

// These texts are shared by several tables below and must equal the reader's messages to the
// letter, as the tests compare whole strings.
constexpr std::string_view kInconsistent = "inconsistent match evidence in saved alignment";
constexpr std::string_view kBadRecording = "invalid recording observation in saved alignment";
constexpr std::string_view kBadReference = "invalid reference observation in saved alignment";
constexpr std::string_view kBadUnmatched = "invalid unmatched note in saved alignment";
constexpr std::string_view kBadConfig =
    "invalid reference alignment: strength or confidence outside 0..=1, or invalid DTW limits";

// A match is accepted only when its status, confidence, octave shift and reference agree with one
// another. Each case changes one or two of them from a combination that reads.
TEST(SavedAlignmentJson, MatchEvidenceMustFitTogether) {
  // The shift counts octaves from the reference up to the recording: 880 over 440 is a factor of
  // 2, so the shift is 1. With the two pitches swapped it is -1.
  const std::string rec880 = obs(1, 0, 100, "880");
  const std::string ref440 = obs(1, 0, 100, "440");
  struct Case {
    std::string match;
    std::string_view expected;  // "<read>" when it reads
  };
  // With a reference, matched needs a confidence from the threshold up to 1, low-confidence needs
  // one below it, and manual needs null. Exactly 0.55 counts as matched, so the same value is
  // refused as low-confidence. Without a reference only unmatched and manual-skip read, with both
  // confidence and shift null.
  const Case cases[] = {
      {match(rec880, ref440, "matched", "0.6", "1"), "<read>"},
      {match(rec880, ref440, "matched", "0.6", "0"), kInconsistent},
      {match(rec880, ref440, "matched", "0.6", "null"), kInconsistent},
      {match(obs(1, 0, 100, "440"), obs(1, 0, 100, "880"), "matched", "0.6", "-1"), "<read>"},
      {match(rec880, ref440, "matched", "0.55", "1"), "<read>"},
      {match(rec880, ref440, "matched", "0.5", "1"), kInconsistent},
      {match(rec880, ref440, "matched", "0", "1"), kInconsistent},
      {match(rec880, ref440, "matched", "null", "1"), kInconsistent},
      {match(rec880, ref440, "matched", "1.5", "1"), kInconsistent},
      {match(rec880, ref440, "low-confidence", "0", "1"), "<read>"},
      {match(rec880, ref440, "low-confidence", "0.3", "1"), "<read>"},
      {match(rec880, ref440, "low-confidence", "0.55", "1"), kInconsistent},
      {match(rec880, ref440, "manual", "null", "1"), "<read>"},
      {match(rec880, ref440, "manual", "0.9", "1"), kInconsistent},
      {match(rec880, ref440, "unmatched", "null", "1"), kInconsistent},
      {match(rec880, "null", "unmatched", "null", "null"), "<read>"},
      {match(rec880, "null", "manual-skip", "null", "null"), "<read>"},
      {match(rec880, "null", "unmatched", "null", "1"), kInconsistent},
      {match(rec880, "null", "unmatched", "0.5", "null"), kInconsistent},
      {match(rec880, "null", "matched", "0.9", "null"), kInconsistent},
      {match(rec880, "null", "manual", "null", "null"), kInconsistent},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_support::read_error<pitch_core::SavedAlignment>(saved({c.match}),
                                                                   test_support::Path::Value),
              c.expected)
        << c.match;
  }
}

// Recording notes and reference notes are checked as two separate streams with the same rules: ids
// are nonzero and unique, spans are not empty, don't overlap and stay inside the stream's frame
// count.
TEST(SavedAlignmentJson, NotesFollowEachOtherInEachStream) {
  auto unmatched = [](std::uint64_t id, std::uint64_t start, std::uint64_t end) {
    return match(obs(id, start, end, "440"), "null", "unmatched", "null", "null");
  };
  // Both sides get the same span and pitch, so the shift is 0 and the evidence fits together. What
  // is left to fail is the order or the ids.
  auto matched = [](std::uint64_t id, std::uint64_t ref_id, std::uint64_t start, std::uint64_t end) {
    return match(obs(id, start, end, "440"), obs(ref_id, start, end, "440"), "matched", "0.9", "0");
  };
  struct Case {
    std::string_view what;
    std::vector<std::string> matches;
    std::string_view unmatched_ids;
    std::string_view expected;
  };
  // A span's end is exclusive: a note may start at 100 where the last one ended, and may end at
  // 1000 in a 1000-frame recording, but 1001 is too far. In the case of two matches of one
  // reference note the spans merely touch, so the repeated id 5 is the sole reason for refusal.
  const Case cases[] = {
      {"nothing", {}, "[]", "<read>"},
      {"touching notes", {unmatched(1, 0, 100), unmatched(2, 100, 200)}, "[]", "<read>"},
      {"overlapping notes", {unmatched(1, 0, 100), unmatched(2, 50, 200)}, "[]", kBadRecording},
      {"past source_frames", {unmatched(1, 900, 1001)}, "[]", kBadRecording},
      {"up to source_frames", {unmatched(1, 900, 1000)}, "[]", "<read>"},
      {"recording id 0", {unmatched(0, 0, 100)}, "[]", kBadRecording},
      {"empty span", {unmatched(1, 100, 100)}, "[]", kBadRecording},
      {"repeated recording id", {unmatched(1, 0, 100), unmatched(1, 100, 200)}, "[]", kBadRecording},
      {"confidence above 1",
       {match(obs(1, 0, 10, "440", "1.25"), "null", "unmatched", "null", "null")}, "[]",
       kBadRecording},
      {"reference past reference_frames",
       {match(obs(1, 0, 10, "440"), obs(1, 1990, 2001, "440"), "matched", "0.9", "0")}, "[]",
       kBadReference},
      {"two matches of one reference note", {matched(1, 5, 0, 100), matched(2, 5, 100, 200)}, "[]",
       kBadReference},
      {"reference notes out of order",
       {match(obs(1, 0, 100, "440"), obs(5, 100, 200, "440"), "matched", "0.9", "0"),
        match(obs(2, 100, 200, "440"), obs(6, 0, 100, "440"), "matched", "0.9", "0")},
       "[]", kBadReference},
      {"unmatched reference ids", {matched(1, 5, 0, 100)}, "[6,7]", "<read>"},
      {"unmatched id of a matched note", {matched(1, 5, 0, 100)}, "[6,5]", kBadUnmatched},
      {"unmatched id twice", {}, "[6,6]", kBadUnmatched},
      {"unmatched id 0", {}, "[0]", kBadUnmatched},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_support::read_error<pitch_core::SavedAlignment>(
                  saved(c.matches, c.unmatched_ids), test_support::Path::Value),
              c.expected)
        << c.what;
  }
}

TEST(SavedAlignmentJson, ConfigIsCheckedBeforeTheMatches) {
  // This match breaks two rules of its own, id 0 and matched without a reference. Getting the
  // config error in spite of that proves that the config is checked first.
  const std::string bad_match = match(obs(0, 0, 100, "440"), "null", "matched", "null", "null");
  // The integer limits are probed one step outside: 0 and 513 for band_notes, 16000001 for
  // max_cells. All five configs give the same message, so the failing config is printed to tell
  // them apart.
  for (std::string_view config : {R"({"band_notes":0})", R"({"pitch_strength":1.5})",
                                  R"({"max_cells":16000001})", R"({"minimum_confidence":-0.5})",
                                  R"({"band_notes":513})"}) {
    EXPECT_EQ(test_support::read_error<pitch_core::SavedAlignment>(saved({bad_match}, "[]", config),
                                                                   test_support::Path::Value),
              kBadConfig)
        << config;
  }
  // The limits themselves are in range.
  auto edge = test_support::read_as<pitch_core::SavedAlignment>(
      saved({}, "[]", R"({"band_notes":512,"max_cells":16000000,"pitch_strength":0})"),
      test_support::Path::Value);
  // The read must succeed before edge is dereferenced below, so this has to be an ASSERT and not
  // an EXPECT.
  ASSERT_TRUE(edge) << edge.error();
  // A config that sets other keys still takes the default for this one, as in a guide.
  EXPECT_EQ(edge->config.timing_strength, 1.0f);
}

// These are failures of form: a value of the wrong type or range, a wrong key or a wrong array
// length. They carry the field reader's own message instead of the texts about observations and
// matches used above.
TEST(SavedAlignmentJson, ErrorTexts) {
  const std::string one_match = match(obs(1, 0, 10, "440"), "null", "unmatched", "null", "null");
  // This is the control for the table. It reads, so a case built in the same way fails because of
  // what that case changes.
  const std::string reading = saved({one_match});
  struct Case {
    std::string input;
    std::string expected;
  };
  // A reversed span [10,0] is stopped while the span is read, whereas the empty span [100,100]
  // above gets as far as the check on recordings. 4294967296 is 2^32, one more than a u32 holds.
  // An array that is too short names the struct and its full size; one that is too long says that
  // fewer elements were expected. An empty array is a valid config, because each of its fields has
  // a default.
  const Case cases[] = {
      // the reader's own checks
      {saved({match(obs(1, 0, 10, "0"), "null", "unmatched", "null", "null")}),
       "pitch must be finite and positive"},
      {saved({match(obs(1, 0, 10, "-440"), "null", "unmatched", "null", "null")}),
       "pitch must be finite and positive"},
      {saved({match(obs(1, 10, 0, "440"), "null", "unmatched", "null", "null")}),
       "sample span is reversed"},
      {R"({"source_rate":0,"source_frames":1,"reference_rate":1,"reference_frames":1,"config":{},"matches":[],"unmatched_reference_ids":[]})",
       "invalid value: integer `0`, expected a nonzero u32"},
      {R"({"source_rate":1,"source_frames":1,"reference_rate":4294967296,"reference_frames":1,"config":{},"matches":[],"unmatched_reference_ids":[]})",
       "invalid value: integer `4294967296`, expected a nonzero u32"},
      {R"({"source_rate":1,"source_frames":1.5,"reference_rate":1,"reference_frames":1,"config":{},"matches":[],"unmatched_reference_ids":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"source_rate":1,"source_frames":1,"reference_rate":1,"reference_frames":1,"config":{},"matches":[],"unmatched_reference_ids":[-1]})",
       "invalid value: integer `-1`, expected u64"},
      // missing, unknown and misnamed keys
      {R"({"source_rate":1,"source_frames":1,"reference_rate":1,"reference_frames":1,"matches":[],"unmatched_reference_ids":[]})",
       "missing field `config`"},
      {R"({"source_rate":1,"source_frames":1,"reference_rate":1,"reference_frames":1,"config":{},"matches":[],"unmatched_reference_ids":[],"when":0})",
       "unknown field `when`, expected one of `source_rate`, `source_frames`, `reference_rate`, "
       "`reference_frames`, `config`, `matches`, `unmatched_reference_ids`"},
      {saved({}, "[]", R"({"speed":1})"),
       "unknown field `speed`, expected one of `mode`, `octaves`, `pitch_strength`, "
       "`timing_strength`, `minimum_confidence`, `band_notes`, `max_cells`"},
      {saved({}, "[]", R"({"mode":"Pitch-Only"})"),
       "unknown variant `Pitch-Only`, expected `pitch-only` or `pitch-and-duration`"},
      {saved({}, "[]", R"({"octaves":{"exact":null}})"),
       "unknown variant `exact`, expected `preserve-recording` or `exact-reference`"},
      {saved({match(obs(1, 0, 10, "440"), "null", "skipped", "null", "null")}),
       "unknown variant `skipped`, expected one of `matched`, `low-confidence`, `unmatched`, "
       "`manual`, `manual-skip`"},
      {saved({R"({"recording":{"id":1,"span":[0,10],"pitch":440,"confidence":1,"note":"x"},"reference":null,"status":"unmatched"})"}),
       "unknown field `note`, expected one of `id`, `span`, `pitch`, `confidence`"},
      {saved({R"({"reference":null,"status":"unmatched"})"}), "missing field `recording`"},
      {saved({}, "[]", "[]"), "<read>"},
      {saved({}, "[]", "7"), "invalid type: integer `7`, expected struct AlignmentConfig"},
      {saved({R"("match")"}),
       "invalid type: string \"match\", expected struct ReferenceMatch"},
      // array forms
      {R"([44100,1000,48000,2000,{},[]])",
       "invalid length 6, expected struct SavedAlignment with 7 elements"},
      {R"([44100,1000,48000,2000,{},[],[],0])",
       "invalid length 8, expected fewer elements in array"},
      {saved({R"([[1,[0,10],440,1],null,"unmatched",null])"}),
       "invalid length 4, expected struct ReferenceMatch with 5 elements"},
      {saved({R"([[1,[0,10],440],null,"unmatched",null,null])"}),
       "invalid length 3, expected struct MelodyObservation with 4 elements"},
      {saved({R"([[1,[0,10],440,1,0],null,"unmatched",null,null])"}),
       "invalid length 5, expected fewer elements in array"},
  };
  EXPECT_EQ(
      test_support::read_error<pitch_core::SavedAlignment>(reading, test_support::Path::Value),
      "<read>");
  for (const Case& c : cases) {
    EXPECT_EQ(
        test_support::read_error<pitch_core::SavedAlignment>(c.input, test_support::Path::Value),
        c.expected)
        << c.input;
  }
  // The remaining record types' array lengths.
  EXPECT_EQ(test_support::read_error<pitch_core::ManualMatch>("[1]", test_support::Path::Value),
            "invalid length 1, expected struct ManualMatch with 2 elements");
  // The message asks for 3 elements, yet one is enough, as the first test shows: settings and
  // manual have defaults, and the source is the element that can't be left out.
  EXPECT_EQ(test_support::read_error<ReferenceTrack>("[]", test_support::Path::Value),
            "invalid length 0, expected struct ReferenceTrack with 3 elements");
  EXPECT_EQ(test_support::read_error<ReferenceTrack>("[" + vocal_source() + ",{},[],1]",
                                                     test_support::Path::Value),
            "invalid length 4, expected fewer elements in array");
  // With two known keys the message joins them with "or". With one it names just that key, and
  // with three or more it says "one of".
  EXPECT_EQ(test_support::read_error<pitch_core::ManualMatch>(R"({"source_id":1,"x":2})",
                                                              test_support::Path::Value),
            "unknown field `x`, expected `source_id` or `reference_id`");
}

TEST(SavedAlignmentJson, ReadingTheParsedDocument) {
  // A repeated key keeps its last value; an unknown key of a match is skipped.
  const std::string twice =
      R"({"source_rate":44100,"source_frames":5,"source_frames":1000,"reference_rate":48000,)"
      R"("reference_frames":2000,"config":{},"matches":[{"recording":)" + obs(3, 0, 1000, "440") +
      R"(,"status":"unmatched","comment":{"a":[1]}}],"unmatched_reference_ids":[]})";
  // The repeated key makes the read itself part of the proof: had the first source_frames of 5
  // been kept, the span [0,1000] would run past the end and the document would be refused.
  auto read = test_support::read_as<pitch_core::SavedAlignment>(twice, test_support::Path::Value);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->source_frames, 1000U);
  // The size is asserted first because the lines below index the first match.
  ASSERT_EQ(read->matches.size(), 1U);
  // The input leaves out all three keys. Absent means the same as null here, which is the form an
  // unmatched note needs to pass the evidence check.
  EXPECT_FALSE(read->matches[0].reference);
  EXPECT_FALSE(read->matches[0].confidence);
  EXPECT_FALSE(read->matches[0].octave_shift);
}

// Builds an alignment that satisfies every rule the reader applies, with one match each of
// matched, manual and manual-skip. Tests that need a broken one copy it and spoil a single field,
// so it must stay valid when changed.
pitch_core::SavedAlignment sample_alignment() {
  pitch_core::SavedAlignment s;
  s.source_rate = 44100;
  s.source_frames = 100000;
  s.reference_rate = 48000;
  s.reference_frames = 96000;
  s.config = kDocumentAlignmentConfig;
  s.config.mode = pitch_core::ReferenceMode::PitchAndDuration;
  // 0.1 has no exact binary form, and neither has the 261.63 pitch below. Such values show whether
  // the written text is precise enough to give the same float back.
  s.config.timing_strength = 0.1f;
  pitch_core::ReferenceMatch matched;
  // 880 against 440 is one octave up, hence the shift of 1 below, and 0.875 lies above the 0.55
  // threshold as matched requires.
  matched.recording = {pitch_core::NoteId{1}, {0, 1000}, 880.0f, 0.75f};
  matched.reference =
      pitch_core::MelodyObservation{pitch_core::NoteId{11}, {10, 900}, 440.0f, 1.0f};
  matched.status = pitch_core::MatchStatus::Matched;
  matched.confidence = 0.875f;
  matched.octave_shift = 1;
  // This starts as a copy of the first match, so each field that must differ has to be replaced,
  // including the confidence.
  pitch_core::ReferenceMatch manual = matched;
  manual.recording = {pitch_core::NoteId{2}, {1000, 2000}, 110.0f, 0.5f};
  manual.reference =
      pitch_core::MelodyObservation{pitch_core::NoteId{12}, {900, 1900}, 440.0f, 0.25f};
  manual.status = pitch_core::MatchStatus::Manual;
  // A manual match with a confidence is refused on reading, so the copied 0.875 has to go.
  manual.confidence.reset();
  // 110 is a quarter of 440, two octaves down.
  manual.octave_shift = -2;
  // Built from scratch and not copied, so that reference, confidence and octave shift stay empty,
  // as a match without a reference needs.
  pitch_core::ReferenceMatch skipped;
  skipped.recording = {pitch_core::NoteId{3}, {2500, 3000}, 261.63f, 0.1f};
  skipped.status = pitch_core::MatchStatus::ManualSkip;
  s.matches = {matched, manual, skipped};
  // These ids must differ from 11 and 12, which the matches above already use.
  s.unmatched_reference_ids = {pitch_core::NoteId{13}, pitch_core::NoteId{14}};
  return s;
}

TEST(SavedAlignmentJson, RoundTripsInBothLayoutsAndPaths) {
  const pitch_core::SavedAlignment s = sample_alignment();
  // Checks the sample before any text is made. If someone breaks it, the failure shows up here and
  // not as a puzzling read error in the loops.
  ASSERT_FALSE(saved_alignment_fault(s));
  const ReferenceTrack guide{
      MidiReference{"/songs/ref.mid", 3, {99, std::string(kSha)}},
      s.config,
      {{pitch_core::NoteId{1}, pitch_core::NoteId{11}}, {pitch_core::NoteId{3}, std::nullopt}}};
  // Two layouts times two ways of reading give four runs, since a layout or number format could
  // work with one reader and fail with the other.
  for (project_core::JsonStyle style :
       {project_core::JsonStyle::Pretty, project_core::JsonStyle::Compact}) {
    const std::string text = test_support::text_of(s, style);
    const std::string guide_text = test_support::text_of(guide, style);
    for (test_support::Path path : {test_support::Path::Value, test_support::Path::Text}) {
      auto back = test_support::read_as<pitch_core::SavedAlignment>(text, path);
      ASSERT_TRUE(back) << back.error() << "\n" << text;
      // Equal values show that nothing was lost in reading. The text comparison that follows adds
      // that a second write is identical, so loading and saving leaves a file unchanged.
      EXPECT_EQ(*back, s);
      EXPECT_EQ(test_support::text_of(*back, style), text);
      auto guide_back = test_support::read_as<ReferenceTrack>(guide_text, path);
      ASSERT_TRUE(guide_back) << guide_back.error() << "\n" << guide_text;
      EXPECT_EQ(*guide_back, guide);
      EXPECT_EQ(test_support::text_of(*guide_back, style), guide_text);
    }
  }
  // Empty fields are written as null and not left out, and the floats keep their short form,
  // 261.63 and 0.1.
  EXPECT_EQ(test_support::text_of(s.matches[2], project_core::JsonStyle::Compact),
            R"({"recording":{"id":3,"span":[2500,3000],"pitch":261.63,"confidence":0.1},)"
            R"("reference":null,"status":"manual-skip","confidence":null,"octave_shift":null})");
}

TEST(SavedAlignmentJson, WritesFailRatherThanProduceUnreadableValues) {
  // Static storage lets the lambdas below use this constant without capturing it. A lambda with a
  // capture would not convert to the plain function pointer in Case.
  static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    void (*spoil)(pitch_core::SavedAlignment&);
    std::string_view expected;
  };
  // The message names the field but not the match it sits in. Pitch has a stricter rule than the
  // others: 0 is finite and is still refused. The last case reaches through the reference of the
  // second match, which the sample must therefore keep.
  const Case cases[] = {
      {[](pitch_core::SavedAlignment& s) { s.config.pitch_strength = nan; },
       "cannot write `pitch_strength`: the value is not finite"},
      {[](pitch_core::SavedAlignment& s) { s.config.minimum_confidence = -INFINITY; },
       "cannot write `minimum_confidence`: the value is not finite"},
      {[](pitch_core::SavedAlignment& s) { s.matches[0].recording.pitch = 0.0f; },
       "cannot write `pitch`: pitch must be finite and positive"},
      {[](pitch_core::SavedAlignment& s) { s.matches[1].reference->confidence = nan; },
       "cannot write `confidence`: the value is not finite"},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case keeps one spoiled field from hiding the next.
    pitch_core::SavedAlignment s = sample_alignment();
    c.spoil(s);
    EXPECT_EQ(test_support::text_of(s, project_core::JsonStyle::Pretty),
              "<write failed> " + std::string(c.expected));
  }
  // A match's confidence may be absent: a non-finite one is written as null.
  pitch_core::SavedAlignment s = sample_alignment();
  // Unlike an observation's confidence, which must be a number, this field is optional, so the
  // write goes through.
  s.matches[0].confidence = nan;
  EXPECT_NE(test_support::text_of(s, project_core::JsonStyle::Compact)
                .find(R"("status":"matched","confidence":null)"),
            std::string::npos);
}

// ---- What a new alignment does to note edits ----

pitch_core::SavedAlignment retuning(float strength, pitch_core::OctavePolicy octaves,
                                    pitch_core::MatchStatus status) {
  // Fills in just the config and a single match, which is what the two functions under test are
  // given to work with. Rates and frame counts are not set.
  pitch_core::SavedAlignment s;
  s.config = kDocumentAlignmentConfig;
  s.config.pitch_strength = strength;
  s.config.octaves = octaves;
  pitch_core::ReferenceMatch m;
  // 440 against 220 makes the recording one octave higher, which agrees with the shift of 1 set
  // below. The id 7 is what ties this match to the note edits.
  m.recording = {pitch_core::NoteId{7}, {0, 100}, 440.0f, 0.9f};
  m.reference = pitch_core::MelodyObservation{pitch_core::NoteId{1}, {0, 100}, 220.0f, 0.9f};
  m.status = status;
  // A manual match carries no confidence. The explicit optional type is needed because
  // std::nullopt and a bare float have no common type for the conditional.
  m.confidence =
      status == pitch_core::MatchStatus::Manual ? std::nullopt : std::optional<float>(0.9f);
  m.octave_shift = 1;
  s.matches = {m};
  return s;
}

// Returns an edit that has nothing but its id. Tests set the fields they are about, and also use
// it to build the expected result with the cleared fields back at their defaults.
pitch_core::NoteEdit guides_reference_edit_of(std::uint64_t id) {
  pitch_core::NoteEdit e;
  e.id = pitch_core::NoteId{id};
  return e;
}

// When a match retunes a note, edits of that note lose their target and centre but keep gain,
// modulation and curve. An edit with nothing left is removed. Bypass is the exception and stays
// whole, centre included.
TEST(AlignmentMatches, RetunedNotesGiveUpTheirTargetAndCentre) {
  pitch_core::NoteEdit tune_only = guides_reference_edit_of(7);
  tune_only.target = pitch_core::NoteTarget::tune(450.0f);
  pitch_core::NoteEdit tune_and_gain = tune_only;
  tune_and_gain.gain_db = 3.0f;
  pitch_core::NoteEdit bypass = guides_reference_edit_of(7);
  bypass.target = pitch_core::NoteTarget::bypass();
  bypass.parameters.center = 1.0f;
  pitch_core::NoteEdit centre_and_modulation = guides_reference_edit_of(7);
  centre_and_modulation.parameters.center = 0.5f;
  centre_and_modulation.parameters.modulation = 2.0f;
  pitch_core::NoteEdit centre_only = guides_reference_edit_of(7);
  centre_only.parameters.center = 0.5f;
  pitch_core::NoteEdit curve = guides_reference_edit_of(7);
  curve.target = pitch_core::NoteTarget::keep();
  curve.curve = {{10, 5.0f}};
  pitch_core::NoteEdit other_note = guides_reference_edit_of(8);
  other_note.target = pitch_core::NoteTarget::tune(300.0f);

  // Six of the seven edits share id 7, so each shows its own outcome in a single call. Note 8 has
  // no match and must come through as it was.
  const std::vector<pitch_core::NoteEdit> edits = {
      tune_only, tune_and_gain, bypass, centre_and_modulation, centre_only, curve, other_note};
  pitch_core::NoteEdit gain_kept = guides_reference_edit_of(7);
  gain_kept.gain_db = 3.0f;
  pitch_core::NoteEdit modulation_kept = guides_reference_edit_of(7);
  modulation_kept.parameters.modulation = 2.0f;
  pitch_core::NoteEdit curve_kept = guides_reference_edit_of(7);
  curve_kept.curve = curve.curve;
  // Seven edits become five: tune_only and centre_only held nothing else and are gone. The others
  // keep their relative order, which the vector comparison also checks.
  const std::vector<pitch_core::NoteEdit> retuned = {gain_kept, bypass, modulation_kept, curve_kept,
                                                     other_note};

  struct Case {
    std::string_view what;
    pitch_core::SavedAlignment alignment;
    // A reference is enough because both expected lists are locals that outlive the table.
    const std::vector<pitch_core::NoteEdit>& expected;
  };
  // Edits give way for matched and manual notes when the strength is above 0, under either octave
  // policy. With strength 0, or with a low-confidence match, the user's edits stay as they are.
  const Case cases[] = {
      {"matched, preserve-recording",
       retuning(1.0f, pitch_core::OctavePolicy::PreserveRecording,
                pitch_core::MatchStatus::Matched),
       retuned},
      {"manual",
       retuning(0.5f, pitch_core::OctavePolicy::PreserveRecording, pitch_core::MatchStatus::Manual),
       retuned},
      {"exact-reference",
       retuning(1.0f, pitch_core::OctavePolicy::ExactReference, pitch_core::MatchStatus::Matched),
       retuned},
      {"strength 0",
       retuning(0.0f, pitch_core::OctavePolicy::PreserveRecording,
                pitch_core::MatchStatus::Matched),
       edits},
      {"low-confidence",
       retuning(1.0f, pitch_core::OctavePolicy::PreserveRecording,
                pitch_core::MatchStatus::LowConfidence),
       edits},
  };
  for (const Case& c : cases) {
    // The function changes the list in place, so each case works on its own copy.
    std::vector<pitch_core::NoteEdit> changed = edits;
    apply_alignment_matches(changed, c.alignment);
    EXPECT_EQ(changed, c.expected) << c.what;
  }
  // Matches without a reference leave their notes alone.
  for (pitch_core::MatchStatus status :
       {pitch_core::MatchStatus::Unmatched, pitch_core::MatchStatus::ManualSkip}) {
    pitch_core::SavedAlignment s =
        retuning(1.0f, pitch_core::OctavePolicy::PreserveRecording, status);
    // The helper always sets a reference, so it has to be removed to give these two statuses the
    // form they have in a saved alignment.
    s.matches[0].reference.reset();
    std::vector<pitch_core::NoteEdit> changed = edits;
    apply_alignment_matches(changed, s);
    EXPECT_EQ(changed, edits);
  }
}

// The corrected pitch moves from the recording towards a goal by the strength, measured in
// octaves. The goal is the reference itself under exact-reference, or the reference raised by the
// octave shift under preserve-recording. An empty result means that no usable pitch exists.
TEST(AlignmentMatches, CorrectedPitch) {
  struct Case {
    std::string_view what;
    pitch_core::SavedAlignment alignment;
    void (*change)(pitch_core::ReferenceMatch&);
    std::optional<float> expected;
  };
  // Under preserve-recording the goal is 220 times 2, which is the recording's own 440. Half
  // strength towards 220 gives 440 times 2^-0.5, about 311.1 and not the arithmetic middle of 330.
  // A shift of 32767 would need 220 times 2^32767, far past the largest float, so there is no
  // result.
  const Case cases[] = {
      {"an octave up is the recording's own pitch",
       retuning(1.0f, pitch_core::OctavePolicy::PreserveRecording,
                pitch_core::MatchStatus::Matched),
       [](pitch_core::ReferenceMatch&) {}, 440.0f},
      {"exact reference",
       retuning(1.0f, pitch_core::OctavePolicy::ExactReference, pitch_core::MatchStatus::Matched),
       [](pitch_core::ReferenceMatch&) {}, 220.0f},
      {"half way to the reference",
       retuning(0.5f, pitch_core::OctavePolicy::ExactReference, pitch_core::MatchStatus::Matched),
       [](pitch_core::ReferenceMatch&) {}, static_cast<float>(440.0 * std::exp2(-0.5))},
      {"no octave shift under preserve-recording",
       retuning(1.0f, pitch_core::OctavePolicy::PreserveRecording,
                pitch_core::MatchStatus::Matched),
       [](pitch_core::ReferenceMatch& m) { m.octave_shift.reset(); }, std::nullopt},
      {"no octave shift needed under exact-reference",
       retuning(1.0f, pitch_core::OctavePolicy::ExactReference, pitch_core::MatchStatus::Matched),
       [](pitch_core::ReferenceMatch& m) { m.octave_shift.reset(); }, 220.0f},
      {"strength 0 keeps the recording",
       retuning(0.0f, pitch_core::OctavePolicy::ExactReference, pitch_core::MatchStatus::Matched),
       [](pitch_core::ReferenceMatch&) {}, 440.0f},
      {"corrected pitch beyond f32",
       retuning(1.0f, pitch_core::OctavePolicy::PreserveRecording,
                pitch_core::MatchStatus::Matched),
       [](pitch_core::ReferenceMatch& m) { m.octave_shift = 32767; }, std::nullopt},
      {"reference pitch of 0",
       retuning(1.0f, pitch_core::OctavePolicy::ExactReference, pitch_core::MatchStatus::Matched),
       [](pitch_core::ReferenceMatch& m) { m.reference->pitch = 0.0f; }, std::nullopt},
  };
  for (const Case& c : cases) {
    // The match is changed in a copy, because the table is const. The function takes its settings
    // from the alignment and the pitches and shift from the match passed to it, so the copy
    // needn't be put back.
    pitch_core::ReferenceMatch m = c.alignment.matches[0];
    c.change(m);
    // The floats are compared exactly. For the half-way case the expected value is worked out in
    // double and then narrowed, so the function's rounding has to end at the same float.
    EXPECT_EQ(reference_match_pitch(c.alignment, m), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace merrow_engine
