// Analysis entries: the compact golden entry, the strict text reader and the check of an
// analysis against its asset.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "json_test_support.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_tree.hpp"

namespace merrow_engine {
namespace {

// Every value form of an entry: both detectors' fields, absent and present raw pitches and
// pitches, an f32 confidence of 0.1, an f64 raw pitch, a glide and a vibrato. It also passes
// the check against kGoldenAsset.
constexpr std::string_view kGoldenEntry =
    R"({"asset":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
    R"("fingerprint":{"encodedBytes":264644,)"
    R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},)"
    R"("pitch":{"detector":"swift-f0-v030","source_rate":44100,"analysis_rate":16000,)"
    R"("source_frames":1323,"analysis_hop":160,"frames":[)"
    R"({"analysis_position":0,"source_position":0,"raw_pitch_hz":null,"raw_confidence":0.0,)"
    R"("confidence":0.0,"pitch":null,"level_dbfs":-140.0},)"
    R"({"analysis_position":160,"source_position":441,"raw_pitch_hz":220.53125,)"
    R"("raw_confidence":0.1,"confidence":0.1,"pitch":null,"level_dbfs":-41.5},)"
    R"({"analysis_position":320,"source_position":882,"raw_pitch_hz":221.00000000000003,)"
    R"("raw_confidence":0.875,"confidence":0.875,"pitch":221.0,"level_dbfs":-12.25}]},)"
    R"("notes":{"rate":44100,"source_frames":1323,"notes":[)"
    R"({"id":1,"range":[0,441],"center":210.25,"confidence":0.5,)"
    R"("source_curve":[{"position":0,"pitch":null}],)"
    R"("expression":{"drift_cents":12.5,"modulation_rms_cents":0.0,"vibrato":null,)"
    R"("glide":{"from":200.0,"to":220.5}}},)"
    R"({"id":2,"range":[441,1323],"center":221.0,"confidence":0.875,)"
    R"("source_curve":[{"position":441,"pitch":null},{"position":882,"pitch":221.0}],)"
    R"("expression":{"drift_cents":-3.0,"modulation_rms_cents":7.25,)"
    R"("vibrato":{"onset":882,"rate_hz":5.5,"depth_cents":20.0},"glide":null}}],"next_id":3}})";

// Agrees with kGoldenEntry in the values the check compares: id, byte count, digest, sample rate
// 44100 and length 1323. Path and channel count do not occur in the entry. Tests that need a
// mismatch change a copy of this asset or of the analysis.
AudioAsset golden_asset() {
  AudioAsset asset;
  asset.id = AssetId{*parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8")};
  asset.path = "/music/take.wav";
  asset.fingerprint = {264644, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"};
  asset.sample_rate = 44100;
  asset.channels = 1;
  asset.source_frames = 1323;
  return asset;
}

// Uses EXPECT and a fallback value because the ASSERT macros return without a value and so cannot
// stand in a function that returns one. If the entry fails to read, the failure is recorded and
// the caller goes on with a default result.
AnalysisResult golden() {
  auto r = analysis_result_from_json(kGoldenEntry);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : AnalysisResult{};
}

// Checks a few values that are easy to lose, then requires the written text to equal the input
// exactly. The same entry must also pass the check against its asset, which lets later tests start
// from it and break one thing at a time.
TEST(AnalysisEntry, GoldenEntryRoundTripsByteForByte) {
  auto read = analysis_result_from_json(kGoldenEntry);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->pitch.detector, pitch_core::DetectorId::SwiftF0);
  // Compares against the float literal: the decimal 0.1 must come out as the nearest f32.
  EXPECT_EQ(read->pitch.frames[1].confidence, 0.1f);
  // This is the double just above 221. Passing through an f32 would round it to 221.0, so the
  // comparison shows that raw pitches keep f64 precision.
  EXPECT_EQ(read->pitch.frames[2].raw_pitch_hz, 221.00000000000003);
  // This frame has a raw pitch of 220.53125 but no pitch, so the one does not imply the other.
  EXPECT_FALSE(read->pitch.frames[1].pitch);
  auto written = analysis_result_to_json(*read);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, kGoldenEntry);
  EXPECT_TRUE(validate_analysis_for_asset(*read, golden_asset()));
}

// Writes the track and the notes by themselves and looks for the results inside the golden entry,
// so a part cannot take on a different form when it is written within an entry.
TEST(AnalysisEntry, PitchTrackAloneUsesTheSameCompactText) {
  const AnalysisResult r = golden();
  const std::string track = test_support::text_of(r.pitch, project_core::JsonStyle::Compact);
  // The text before and after the track pins both of its ends; without `,"notes"` a track cut
  // short could still be found.
  EXPECT_NE(kGoldenEntry.find(R"("pitch":)" + track + R"(,"notes")"), std::string_view::npos);
  const std::string notes = test_support::text_of(r.notes, project_core::JsonStyle::Compact);
  // The last brace closes the entry, so the notes must be its final member.
  EXPECT_TRUE(kGoldenEntry.ends_with(R"("notes":)" + notes + "}"));
}

// The golden entry with `from` replaced by `to` once (the text must occur).
std::string edited(std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced, so callers pass enough of the neighbouring text to
  // reach the place they mean. If `from` is not found, the failure is recorded and the entry is
  // returned unedited.
  std::string text(kGoldenEntry);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Serves both as the text to replace and, with something appended, as the replacement, which puts
// a new key directly after the detector.
constexpr std::string_view kDetector = R"("detector":"swift-f0-v030")";
// The level of -140.0 occurs only in the first frame, which makes this unique. The closing brace
// is included so that a key can be added at the end of the frame.
constexpr std::string_view kFirstFrameEnd = R"("pitch":null,"level_dbfs":-140.0})";

// Collects inputs that differ from the golden text and must still read. Each row checks the one
// value its edit touches, and the loop then looks at what is written back.
TEST(AnalysisEntry, WhatReadsBeyondTheGoldenForm) {
  struct Case {
    std::string input;
    void (*check)(const AnalysisResult&);
  };
  // The detector may be a plain string or an object with that name as its single key and null as
  // the value; both give the same id. Unknown keys are accepted inside the track and its frames,
  // but ReadErrors shows them refused at the top level of the entry.
  const Case cases[] = {
      {edited(kDetector, R"("detector":"yin")"),
       [](const AnalysisResult& r) { EXPECT_EQ(r.pitch.detector, pitch_core::DetectorId::Yin); }},
      {edited(kDetector, R"("detector":{"yin":null})"),
       [](const AnalysisResult& r) { EXPECT_EQ(r.pitch.detector, pitch_core::DetectorId::Yin); }},
      {edited(kDetector, R"("detector" : { "swift-f0-v030" : null })"),
       [](const AnalysisResult& r) {
         EXPECT_EQ(r.pitch.detector, pitch_core::DetectorId::SwiftF0);
       }},
      // a frame without "pitch" and "raw_pitch_hz" reads like one with null
      {edited(R"("raw_pitch_hz":null,)", ""),
       [](const AnalysisResult& r) { EXPECT_FALSE(r.pitch.frames[0].raw_pitch_hz); }},
      {edited(R"(,"pitch":null,"level_dbfs":-140.0})", R"(,"level_dbfs":-140.0})"),
       [](const AnalysisResult& r) { EXPECT_FALSE(r.pitch.frames[0].pitch); }},
      // unknown keys inside a track or a frame are skipped
      {edited(kDetector, std::string(kDetector) + R"(,"note":{"a":[1,2]})"),
       [](const AnalysisResult& r) { EXPECT_EQ(r.pitch.frames.size(), 3U); }},
      {edited(kFirstFrameEnd, R"("pitch":null,"level_dbfs":-140.0,"note":"x"})"),
       [](const AnalysisResult& r) { EXPECT_EQ(r.pitch.frames[0].level_dbfs, -140.0f); }},
      // floats written without a fraction, whitespace around the entry
      {edited(R"("level_dbfs":-12.25)", R"("level_dbfs":-12)"),
       [](const AnalysisResult& r) { EXPECT_EQ(r.pitch.frames[2].level_dbfs, -12.0f); }},
      {" \n" + std::string(kGoldenEntry) + "\n\t ",
       [](const AnalysisResult& r) { EXPECT_EQ(r.notes.notes.size(), 2U); }},
  };
  for (const Case& c : cases) {
    auto r = analysis_result_from_json(c.input);
    ASSERT_TRUE(r) << r.error().display() << "\n" << c.input;
    c.check(*r);
    // Whatever read writes back in the golden form (apart from the detector it names).
    auto again = analysis_result_to_json(*r);
    // Reading a looser form must not leave a result that the writer refuses.
    ASSERT_TRUE(again);
    // The row with a level of -12 is left out as well, because its value is no longer -12.25. In
    // the remaining rows the edits leave no trace: optional keys that were removed return as null,
    // and unknown keys and outer whitespace are gone.
    if (r->pitch.detector == pitch_core::DetectorId::SwiftF0 &&
        r->pitch.frames[2].level_dbfs != -12.0f) {
      EXPECT_EQ(*again, kGoldenEntry);
    }
  }
}

// An entry may also be an array of its four members in the order asset, fingerprint, track, notes.
// The members themselves stay in object form here, so the test mixes both forms, and it covers one
// value too few and one too many.
TEST(AnalysisEntry, ArrayFormOfTheResult) {
  const AnalysisResult r = golden();
  const std::string fingerprint =
      test_support::text_of(r.fingerprint, project_core::JsonStyle::Compact);
  const std::string track = test_support::text_of(r.pitch, project_core::JsonStyle::Compact);
  const std::string notes = test_support::text_of(r.notes, project_core::JsonStyle::Compact);
  const std::string four = R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",)" + fingerprint + "," +
                           track + "," + notes + "]";
  auto read = analysis_result_from_json(four);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, r);

  // Leaves out the notes, the last of the four members.
  auto three = analysis_result_from_json(R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",)" +
                                         fingerprint + "," + track + "]");
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message_text(),
            "invalid length 3, expected struct AnalysisResult with 4 elements");

  // Cuts off the closing bracket and appends `,1]`, which gives an otherwise valid array a fifth
  // value.
  const std::string five = four.substr(0, four.size() - 1) + ",1]";
  auto extra = analysis_result_from_json(five);
  ASSERT_FALSE(extra);
  // The bracket is the last character, so the extra `1` stands one column before the end, at the
  // size less 1. Reading stops there, before the bracket.
  EXPECT_EQ(extra.error().display(),
            "trailing characters at line 1 column " + std::to_string(five.size() - 1));
}

// Compares messages without their positions, so the edits to the long golden text need no column
// counting. That a position is present is still required for each case, and ErrorsNameTheirPlace
// checks exact places.
TEST(AnalysisEntry, ReadErrors) {
  struct Case {
    std::string input;
    std::string expected;  // the message; positions are checked separately
  };
  // When several members are missing, the first in field order is named: `{}` reports `asset`, and
  // an entry with just the asset reports `fingerprint`. Detector names are case-sensitive, and the
  // object form takes exactly one key whose value is null. A level of -1e39 is outside the f32
  // range and is refused instead of becoming minus infinity. Cutting the entry after 40 characters
  // ends inside the asset id, hence the message about an unfinished string.
  const Case cases[] = {
      {R"({"asset":"67e55044-10b1-426f-9247-bb680e5fe0c8","note":1})",
       "unknown field `note`, expected one of `asset`, `fingerprint`, `pitch`, `notes`"},
      {R"({"asset":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", "missing field `fingerprint`"},
      {R"({})", "missing field `asset`"},
      {R"("entry")", "invalid type: string \"entry\", expected struct AnalysisResult"},
      {R"(null)", "invalid type: null, expected struct AnalysisResult"},
      {edited(R"("source_frames":1323,"analysis_hop":160)", R"("analysis_hop":160)"),
       "missing field `source_frames`"},
      {edited(R"("raw_confidence":0.0,)", ""), "missing field `raw_confidence`"},
      // repeated keys are refused at every level of an entry
      {edited(kDetector, std::string(kDetector) + R"(,"detector":"yin")"),
       "duplicate field `detector`"},
      {edited(R"("level_dbfs":-140.0})", R"("level_dbfs":-140.0,"level_dbfs":1})"),
       "duplicate field `level_dbfs`"},
      {edited(R"("next_id":3})", R"("next_id":3,"notes":[]})"), "duplicate field `notes`"},
      // the detector
      {edited(kDetector, R"("detector":"YIN")"),
       "unknown variant `YIN`, expected `swift-f0-v030` or `yin`"},
      {edited(kDetector, R"("detector":{"Yin":null})"),
       "unknown variant `Yin`, expected `swift-f0-v030` or `yin`"},
      {edited(kDetector, R"("detector":{"yin":0})"), "invalid type: integer `0`, expected unit"},
      {edited(kDetector, R"("detector":{"yin":null,"swift-f0-v030":null})"), "expected value"},
      {edited(kDetector, R"("detector":{})"), "expected value"},
      {edited(kDetector, R"("detector":1)"), "expected value"},
      {edited(kDetector, R"("detector":["yin"])"), "expected value"},
      {edited(kDetector, R"("detector":null)"), "expected value"},
      // values
      {edited(R"("analysis_rate":16000)", R"("analysis_rate":0)"),
       "invalid value: integer `0`, expected a nonzero u32"},
      {edited(R"("source_rate":44100,"analysis)", R"("source_rate":0,"analysis)"),
       "invalid value: integer `0`, expected a nonzero u32"},
      {edited(R"("pitch":221.0,"level)", R"("pitch":0,"level)"), "pitch must be finite and positive"},
      {edited(R"("pitch":221.0,"level)", R"("pitch":-5.5,"level)"),
       "pitch must be finite and positive"},
      {edited(R"("level_dbfs":-12.25)", R"("level_dbfs":null)"), "invalid type: null, expected f32"},
      {edited(R"("level_dbfs":-12.25)", R"("level_dbfs":-1e39)"),
       "invalid value: floating point `-1e+39`, expected a finite f32"},
      {edited(R"("raw_pitch_hz":220.53125)", R"("raw_pitch_hz":"220")"),
       "invalid type: string \"220\", expected f64"},
      {edited(R"("asset":"67e55044-10b1-426f-9247-bb680e5fe0c8")", R"("asset":"67e55044")"),
       "UUID parsing failed: invalid length 8, expected 32, 36, 38 or 45 characters"},
      {edited(R"({"encodedBytes":264644,)", R"({)"), "missing field `encodedBytes`"},
      {edited(R"("center":221.0)", R"("center":0)"), "pitch must be finite and positive"},
      {edited(R"([441,1323])", R"([1323,441])"), "sample span is reversed"},
      // malformed text
      {std::string(kGoldenEntry.substr(0, 40)), "EOF while parsing a string"},
      {std::string(kGoldenEntry) + "x", "trailing characters"},
      {R"({"asset" "x"})", "expected `:`"},
  };
  for (const Case& c : cases) {
    auto r = analysis_result_from_json(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message_text(), c.expected) << c.input;
    // Even errors about a missing member must carry a position, although no single value is to
    // blame for them.
    EXPECT_TRUE(r.error().position) << c.input;
  }
}

// Uses short inputs whose columns can be counted by hand, with line breaks in two of them to show
// that the line advances and the column starts again.
TEST(AnalysisEntry, ErrorsNameTheirPlace) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"({"asset":"67e55044-10b1-426f-9247-bb680e5fe0c8","note":1})",
       "unknown field `note`, expected one of `asset`, `fingerprint`, `pitch`, `notes` at line 1 "
       "column 54"},
      {"{\n  \"fingerprint\": {\"encodedBytes\": 1, \"sha256\": \"a\"},\n  \"asset\": 7\n}",
       "invalid type: integer `7`, expected a formatted UUID string at line 3 column 12"},
      {"[\n\"67e55044-10b1-426f-9247-bb680e5fe0c8\"\n]",
       "invalid length 1, expected struct AnalysisResult with 4 elements at line 3 column 1"},
      {R"({"asset":"67e55044-10b1-426f-9247-bb680e5fe0c8","asset":"x"})",
       "duplicate field `asset` at line 1 column 55"},
  };
  for (const Case& c : cases) {
    auto r = analysis_result_from_json(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().display(), c.expected);
  }
}

// The counterpart for whole entries: a value that the reader would refuse makes the write fail
// with the name of its field. The second part covers the exception, a raw pitch, where null is
// available as a substitute.
TEST(AnalysisEntry, WritesFailRatherThanProduceUnreadableEntries) {
  // Static, so that the lambdas in the table need no capture and still convert to function
  // pointers.
  static constexpr float inf = std::numeric_limits<float>::infinity();
  static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    void (*spoil)(AnalysisResult&);
    std::string_view expected;
  };
  // The second frame has no pitch in the golden entry, so assigning 0 makes one present but
  // invalid. That must be an error; turning it into null would silently change what the frame
  // says. The last row reaches into the notes, where the same pitch rule covers the centre.
  const Case cases[] = {
      {[](AnalysisResult& r) { r.pitch.frames[1].level_dbfs = -inf; },
       "cannot write `level_dbfs`: the value is not finite"},
      {[](AnalysisResult& r) { r.pitch.frames[1].confidence = nan; },
       "cannot write `confidence`: the value is not finite"},
      {[](AnalysisResult& r) { r.pitch.frames[1].raw_confidence = inf; },
       "cannot write `raw_confidence`: the value is not finite"},
      {[](AnalysisResult& r) { r.pitch.frames[1].pitch = 0.0f; },
       "cannot write `pitch`: pitch must be finite and positive"},
      {[](AnalysisResult& r) { r.notes.notes[0].center = -inf; },
       "cannot write `center`: pitch must be finite and positive"},
  };
  for (const Case& c : cases) {
    // Each case spoils its own copy, so the field named in the error is the one just changed.
    AnalysisResult r = golden();
    c.spoil(r);
    auto text = analysis_result_to_json(r);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().display(), c.expected);
  }
  // A raw pitch may be absent, so a non-finite one is written as null and reads as absent.
  AnalysisResult r = golden();
  // The last frame is used because its raw pitch is present in the golden entry, so its absence
  // after reading can only come from this change.
  r.pitch.frames[2].raw_pitch_hz = std::numeric_limits<double>::quiet_NaN();
  auto text = analysis_result_to_json(r);
  ASSERT_TRUE(text);
  auto back = analysis_result_from_json(*text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_FALSE(back->pitch.frames[2].raw_pitch_hz);
}

// Checks which fault is reported first as well as that it is reported. Identity and clocks come
// before the track, and the track before the notes.
TEST(AnalysisCheck, AnalysisAgainstItsAsset) {
  struct Case {
    std::string_view what;
    void (*change)(AnalysisResult&, AudioAsset&);
    std::string_view expected;  // the project error's display text; "" when it passes
  };
  // One text covers identity, rate and length alike, so a caller cannot tell from the message
  // which of them differed.
  constexpr std::string_view kMismatch =
      "invalid project: analysis does not match the original audio asset";
  // Positions in a track follow from the two rates: analysis position 320 at 16000 Hz is 320 *
  // 44100 / 16000 = 882 in the source, so 883 is refused. Moving the end of the first note from
  // 441 to 500 runs it into the second, which starts at 441. Setting `next_id` to 2 makes it equal
  // to the id of the second note, and ids must lie below it.
  const Case cases[] = {
      {"unchanged", [](AnalysisResult&, AudioAsset&) {}, ""},
      {"another asset id", [](AnalysisResult&, AudioAsset& a) { a.id = new_asset_id(); },
       kMismatch},
      {"another byte count", [](AnalysisResult&, AudioAsset& a) { a.fingerprint.encoded_bytes++; },
       kMismatch},
      {"digest differing only in case",
       [](AnalysisResult& r, AudioAsset&) { r.fingerprint.sha256[1] = 'F'; }, kMismatch},
      // the clocks are compared before any frame is looked at
      {"asset sample rate changed",
       [](AnalysisResult& r, AudioAsset& a) {
         a.sample_rate = 48000;
         // A hop of 0 alone gives the geometry error, as a later row shows. With the sample rate
         // changed too, the mismatch must win.
         r.pitch.analysis_hop = 0;
       },
       kMismatch},
      {"notes at another rate", [](AnalysisResult& r, AudioAsset&) { r.notes.rate = 48000; },
       kMismatch},
      {"track of another length", [](AnalysisResult& r, AudioAsset&) { r.pitch.source_frames++; },
       kMismatch},
      {"notes of another length", [](AnalysisResult& r, AudioAsset&) { r.notes.source_frames--; },
       kMismatch},
      // then the track
      {"hop 0", [](AnalysisResult& r, AudioAsset&) { r.pitch.analysis_hop = 0; },
       "invalid project: invalid pitch analysis input: invalid pitch track geometry"},
      {"no frames", [](AnalysisResult& r, AudioAsset&) { r.pitch.frames.clear(); },
       "invalid project: invalid pitch analysis input: invalid pitch track geometry"},
      {"raw pitch 0", [](AnalysisResult& r, AudioAsset&) { r.pitch.frames[1].raw_pitch_hz = 0.0; },
       "invalid project: invalid pitch analysis input: invalid pitch frame, level or sample "
       "position"},
      {"frame off its position",
       [](AnalysisResult& r, AudioAsset&) { r.pitch.frames[2].source_position = 883; },
       "invalid project: invalid pitch analysis input: invalid pitch frame, level or sample "
       "position"},
      // then the notes
      {"overlapping notes", [](AnalysisResult& r, AudioAsset&) { r.notes.notes[0].range.end = 500; },
       "invalid project: vocal notes overlap"},
      {"note id at next_id", [](AnalysisResult& r, AudioAsset&) { r.notes.next_id = 2; },
       "invalid project: invalid vocal note input: invalid note, analysis data or identifier"},
  };
  for (const Case& c : cases) {
    AnalysisResult r = golden();
    AudioAsset asset = golden_asset();
    c.change(r, asset);
    // Copied after the change, so the comparison at the end concerns only what the check itself
    // does.
    const AnalysisResult before = r;
    auto checked = validate_analysis_for_asset(r, asset);
    EXPECT_EQ(checked ? std::string() : checked.error().display(), c.expected) << c.what;
    if (!checked) {
      // Faults from the track and the notes arrive as the same kind of project error as a
      // mismatch; only their text tells them apart.
      EXPECT_EQ(checked.error().kind, ProjectErrorKind::Invalid) << c.what;
    }
    // Validation must leave the analysis as it was, whether it passes or fails, and not repair or
    // reorder anything.
    EXPECT_EQ(r, before);
  }
}

}  // namespace
}  // namespace merrow_engine
