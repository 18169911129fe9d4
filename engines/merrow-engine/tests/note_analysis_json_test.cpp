// Note analyses in JSON: the same form on both reading paths, where the paths differ, and
// writes that refuse what would not read back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "merrow-engine/document/note_analysis_json.hpp"
#include "json_test_support.hpp"

namespace merrow_engine {
namespace {

using pitch_core::Glide;
using pitch_core::Note;
using pitch_core::NoteExpression;
using pitch_core::NoteId;
using pitch_core::NoteSequence;
using pitch_core::PitchPoint;
using pitch_core::Vibrato;
using project_core::JsonStyle;
using test_support::Path;
using test_support::read_as;
using test_support::read_error;
using test_support::compact;
using test_support::text_of;

NoteSequence note_analysis_json_sample_sequence() {
  NoteSequence s;
  s.rate = 44100;
  s.source_frames = 88200;
  Note glide;
  glide.id = NoteId{3};
  glide.range = {100, 22050};
  glide.center = 220.0f;
  glide.confidence = 0.1f;
  glide.source_curve = {{100, std::nullopt}, {612, 218.5f}, {1124, 221.25f}};
  glide.expression = {-12.5f, 3.0f, std::nullopt, Glide{218.5f, 221.25f}};
  Note vibrato;
  vibrato.id = NoteId{7};
  vibrato.range = {22050, 88200};
  vibrato.center = 329.63f;
  vibrato.confidence = 1.0f;
  vibrato.source_curve = {{22050, 329.5f}};
  vibrato.expression = {0.0f, 41.75f, Vibrato{30000, 5.5f, 35.0f}, std::nullopt};
  s.notes = {glide, vibrato};
  s.next_id = 8;
  return s;
}

constexpr std::string_view kSampleCompact =
    R"({"rate":44100,"source_frames":88200,"notes":[)"
    R"({"id":3,"range":[100,22050],"center":220.0,"confidence":0.1,"source_curve":[)"
    R"({"position":100,"pitch":null},{"position":612,"pitch":218.5},)"
    R"({"position":1124,"pitch":221.25}],"expression":{"drift_cents":-12.5,)"
    R"("modulation_rms_cents":3.0,"vibrato":null,"glide":{"from":218.5,"to":221.25}}},)"
    R"({"id":7,"range":[22050,88200],"center":329.63,"confidence":1.0,"source_curve":[)"
    R"({"position":22050,"pitch":329.5}],"expression":{"drift_cents":0.0,)"
    R"("modulation_rms_cents":41.75,"vibrato":{"onset":30000,"rate_hz":5.5,"depth_cents":35.0},)"
    R"("glide":null}}],"next_id":8})";

TEST(NoteAnalysisJson, CompactFormIsExactAndReadsBackOnBothPaths) {
  const NoteSequence s = note_analysis_json_sample_sequence();
  ASSERT_TRUE(pitch_core::validate_note_sequence(s));
  EXPECT_EQ(compact(s), kSampleCompact);
  for (JsonStyle style : {JsonStyle::Pretty, JsonStyle::Compact}) {
    auto text = to_json_text(s, style);
    ASSERT_TRUE(text);
    for (Path path : {Path::Text, Path::Value}) {
      auto back = read_as<NoteSequence>(*text, path);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, s);
      EXPECT_EQ(to_json_text(*back, style).value(), *text);
    }
  }
}

TEST(NoteAnalysisJson, PrettyFormOfAnEmptySequence) {
  NoteSequence s;
  s.rate = 48000;
  EXPECT_EQ(text_of(s, JsonStyle::Pretty), "{\n  \"rate\": 48000,\n  \"source_frames\": 0,\n  \"notes\": [],\n"
                                "  \"next_id\": 1\n}");
}

// A note with every required key, given the rest of its object as `extra`.
std::string note_text(std::string_view expression, std::string_view extra = "") {
  return std::string(R"({"id":1,"range":[0,10],"center":440,"confidence":0.5,"source_curve":[])") +
         std::string(extra) + R"(,"expression":)" + std::string(expression) + "}";
}

TEST(NoteAnalysisJson, OptionalValuesAndDefaults) {
  for (Path path : {Path::Text, Path::Value}) {
    // expression without vibrato and glide, or with both null: neither
    for (std::string_view expr : {R"({"drift_cents":0,"modulation_rms_cents":0})",
                                  R"({"drift_cents":0,"modulation_rms_cents":0,"vibrato":null,"glide":null})"}) {
      auto note = read_as<Note>(note_text(expr), path);
      ASSERT_TRUE(note) << note.error();
      EXPECT_FALSE(note->expression.vibrato);
      EXPECT_FALSE(note->expression.glide);
      // An integer centre reads as the float and is written with its fraction.
      EXPECT_EQ(note->center, 440.0f);
      EXPECT_NE(compact(*note).find(R"("center":440.0,)"), std::string::npos);
    }
    // A point without pitch or with null: no pitch, written back as null.
    for (std::string_view point : {R"({"position":5})", R"({"position":5,"pitch":null})"}) {
      auto p = read_as<PitchPoint>(point, path);
      ASSERT_TRUE(p) << p.error();
      EXPECT_EQ(*p, (PitchPoint{5, std::nullopt}));
      EXPECT_EQ(compact(*p), R"({"position":5,"pitch":null})");
    }
  }
}

TEST(NoteAnalysisJson, UnknownKeysAreSkippedAndDisappearOnWriting) {
  const std::string future = R"({"note":{"deep":[1,{"x":null}]},"rate":8000,"source_frames":10,"notes":[)"
                             R"({"id":1,"range":[0,10],"center":440,"confidence":0.5,"later":true,)"
                             R"("source_curve":[{"position":0,"pitch":440,"x":1}],)"
                             R"("expression":{"drift_cents":0,"modulation_rms_cents":0,"x":"y",)"
                             R"("vibrato":{"onset":0,"rate_hz":5,"depth_cents":9,"x":[]},)"
                             R"("glide":{"from":1,"to":2,"x":{}}}}],"next_id":2,"zzz":0})";
  for (Path path : {Path::Text, Path::Value}) {
    auto s = read_as<NoteSequence>(future, path);
    ASSERT_TRUE(s) << s.error();
    const std::string written = compact(*s);
    for (std::string_view gone : {"\"x\"", "later", "zzz", "deep"}) {
      EXPECT_EQ(written.find(gone), std::string::npos) << gone;
    }
  }
}

TEST(NoteAnalysisJson, RepeatedKeyWinsInTheDocumentAndIsRefusedInAnEntry) {
  const std::string twice =
      R"({"id":1,"range":[0,10],"center":220,"center":440,"confidence":0.5,"source_curve":[],)"
      R"("expression":{"drift_cents":0,"modulation_rms_cents":0}})";
  auto note = read_as<Note>(twice, Path::Value);
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->center, 440.0f);
  EXPECT_EQ(read_error<Note>(twice, Path::Text), "duplicate field `center` at line 1 column 44");
}

TEST(NoteAnalysisJson, FirstFaultDependsOnThePath) {
  // id 0 and centre 0: byte order puts "center" first in the document, text order "id" first
  // in an entry.
  const std::string bad = R"({"id":0,"range":[0,1],"center":0,"confidence":0,"source_curve":[],)"
                          R"("expression":{"drift_cents":0,"modulation_rms_cents":0}})";
  EXPECT_EQ(read_error<Note>(bad, Path::Value), "pitch must be finite and positive");
  EXPECT_EQ(read_error<Note>(bad, Path::Text),
            "invalid value: integer `0`, expected a nonzero u64 at line 1 column 7");
}

TEST(NoteAnalysisJson, ErrorTexts) {
  const std::string expr = R"({"drift_cents":0,"modulation_rms_cents":0})";
  using Read = std::string (*)(std::string_view, Path);
  const Read seq = &read_error<NoteSequence>;
  const Read note = &read_error<Note>;
  const Read expression = &read_error<NoteExpression>;
  const Read vibrato = &read_error<Vibrato>;
  const Read glide = &read_error<Glide>;
  const Read point = &read_error<PitchPoint>;
  struct Case {
    Read read;
    std::string input;
    Path path;
    std::string expected;
  };
  const Case cases[] = {
      // missing keys, first in field order
      {note, R"({"id":1,"range":[0,10],"center":440,"confidence":0.5,"source_curve":[]})",
       Path::Text, "missing field `expression` at line 1 column 71"},
      {note, R"({"confidence":0.5})", Path::Value, "missing field `id`"},
      {note,
       note_text(R"({"drift_cents":0,"modulation_rms_cents":0,"vibrato":{"rate_hz":5,"depth_cents":1}})"),
       Path::Value, "missing field `onset`"},
      // pitches
      {note, note_text(expr, R"(,"center":0)"), Path::Value, "pitch must be finite and positive"},
      {note, note_text(expr, R"(,"center":-3.5)"), Path::Value, "pitch must be finite and positive"},
      {note, note_text(expr, R"(,"center":1e39)"), Path::Value, "pitch must be finite and positive"},
      {note, note_text(expr, R"(,"center":1e-50)"), Path::Value, "pitch must be finite and positive"},
      {point, R"({"position":1,"pitch":0})", Path::Text,
       "pitch must be finite and positive at line 1 column 23"},
      {point, R"({"position":1,"pitch":-1})", Path::Value, "pitch must be finite and positive"},
      {glide, R"({"from":1e39,"to":2})", Path::Value, "pitch must be finite and positive"},
      {glide, R"({"from":"a","to":2})", Path::Value, "invalid type: string \"a\", expected f32"},
      // other values
      {seq, R"({"rate":0,"source_frames":0,"notes":[],"next_id":1})", Path::Value,
       "invalid value: integer `0`, expected a nonzero u32"},
      {seq, R"({"rate":4294967296,"source_frames":0,"notes":[],"next_id":1})", Path::Value,
       "invalid value: integer `4294967296`, expected a nonzero u32"},
      {seq, R"({"rate":1,"source_frames":-1,"notes":[],"next_id":1})", Path::Value,
       "invalid value: integer `-1`, expected u64"},
      {seq, R"({"rate":1,"source_frames":1.0,"notes":[],"next_id":1})", Path::Value,
       "invalid type: floating point `1.0`, expected u64"},
      {seq, R"({"rate":1,"source_frames":1,"notes":{},"next_id":1})", Path::Value,
       "invalid type: map, expected a sequence"},
      {note, note_text(expr, R"(,"range":[200,100])"), Path::Value, "sample span is reversed"},
      {note, note_text(expr, R"(,"range":[1])"), Path::Value,
       "invalid length 1, expected an array of length 2"},
      {note, note_text(expr, R"(,"confidence":null)"), Path::Value,
       "invalid type: null, expected f32"},
      {note, note_text(expr, R"(,"confidence":1e39)"), Path::Value,
       "invalid value: floating point `1e+39`, expected a finite f32"},
      {vibrato, R"({"onset":1,"rate_hz":5,"depth_cents":"x"})", Path::Value,
       "invalid type: string \"x\", expected f32"},
      {note, note_text("[]"), Path::Value,
       "invalid length 0, expected struct NoteExpression with 4 elements"},
      {note, note_text("7"), Path::Value, "invalid type: integer `7`, expected struct NoteExpression"},
      // array forms
      {seq, R"([44100,10,[]])", Path::Value,
       "invalid length 3, expected struct NoteSequence with 4 elements"},
      {seq, R"([44100,10,[],1,5])", Path::Value, "invalid length 5, expected fewer elements in array"},
      {seq, R"([44100,10,[],1,5])", Path::Text, "trailing characters at line 1 column 16"},
      {seq, R"([44100,10,[],1,])", Path::Text, "trailing comma at line 1 column 16"},
      {expression, R"([1.5,2.5])", Path::Value,
       "invalid length 2, expected struct NoteExpression with 4 elements"},
      {vibrato, R"([0,1.5])", Path::Value, "invalid length 2, expected struct Vibrato with 3 elements"},
      {glide, R"([1.5])", Path::Value, "invalid length 1, expected struct Glide with 2 elements"},
      {point, R"([3])", Path::Value, "invalid length 1, expected struct PitchPoint with 2 elements"},
      {note, R"([1,[0,1],440,0.5,[]])", Path::Value,
       "invalid length 5, expected struct Note with 6 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(c.input, c.path), c.expected) << c.input;
  }
}

TEST(NoteAnalysisJson, ArrayFormsNeedEveryValue) {
  auto s = read_as<NoteSequence>(
      R"([44100,10,[[1,[0,10],440,0.5,[[0,null]],[0,0,null,null]]],2])", Path::Text);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->notes.size(), 1U);
  EXPECT_EQ(s->notes[0].source_curve, (std::vector<PitchPoint>{{0, std::nullopt}}));
  // An optional value may not be left off the end of an array.
  EXPECT_EQ(read_error<PitchPoint>("[0]", Path::Text),
            "invalid length 1, expected struct PitchPoint with 2 elements at line 1 column 3");
  EXPECT_EQ(read_error<NoteExpression>("[0,0,null]", Path::Value),
            "invalid length 3, expected struct NoteExpression with 4 elements");
}

TEST(NoteAnalysisJson, ReadingLeavesTheWholeSequenceToValidation) {
  struct Case {
    std::string_view notes;
    std::string_view next_id;
    std::string_view expected;  // validate_note_sequence's display text, "" when valid
  };
  const Case cases[] = {
      {"[]", "1", ""},
      {"[]", "0", "vocal note ID range exhausted"},
      {R"([[1,[100,100],440,0.5,[],[0,0,null,null]]])", "2",
       "invalid vocal note input: invalid note, analysis data or identifier"},
      {R"([[1,[0,50],440,0.5,[],[0,0,null,null]],[2,[40,60],440,0.5,[],[0,0,null,null]]])", "3",
       "vocal notes overlap"},
  };
  for (const Case& c : cases) {
    const std::string text = "[44100,1000," + std::string(c.notes) + "," + std::string(c.next_id) + "]";
    auto s = read_as<NoteSequence>(text, Path::Value);
    ASSERT_TRUE(s) << text << ": " << s.error();
    auto valid = pitch_core::validate_note_sequence(*s);
    EXPECT_EQ(valid ? std::string() : valid.error().display(), c.expected) << text;
  }
}

TEST(NoteAnalysisJson, WritesFailRatherThanProduceUnreadableValues) {
  static constexpr float inf = std::numeric_limits<float>::infinity();
  static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    void (*spoil)(Note&);
    std::string_view expected;
  };
  const Case cases[] = {
      {[](Note& n) { n.center = 0.0f; }, "cannot write `center`: pitch must be finite and positive"},
      {[](Note& n) { n.center = nan; }, "cannot write `center`: pitch must be finite and positive"},
      {[](Note& n) { n.confidence = inf; }, "cannot write `confidence`: the value is not finite"},
      {[](Note& n) { n.expression.drift_cents = nan; },
       "cannot write `drift_cents`: the value is not finite"},
      {[](Note& n) { n.expression.modulation_rms_cents = -inf; },
       "cannot write `modulation_rms_cents`: the value is not finite"},
      {[](Note& n) { n.expression.vibrato->rate_hz = nan; },
       "cannot write `rate_hz`: the value is not finite"},
      {[](Note& n) { n.expression.vibrato->depth_cents = inf; },
       "cannot write `depth_cents`: the value is not finite"},
      {[](Note& n) { n.expression.glide = Glide{-1.0f, 2.0f}; },
       "cannot write `from`: pitch must be finite and positive"},
      {[](Note& n) { n.expression.glide = Glide{1.0f, inf}; },
       "cannot write `to`: pitch must be finite and positive"},
      {[](Note& n) { n.source_curve[0].pitch = nan; },
       "cannot write `pitch`: pitch must be finite and positive"},
  };
  for (const Case& c : cases) {
    NoteSequence s = note_analysis_json_sample_sequence();
    c.spoil(s.notes[1]);
    for (JsonStyle style : {JsonStyle::Pretty, JsonStyle::Compact}) {
      auto text = to_json_text(s, style);
      ASSERT_FALSE(text) << *text;
      EXPECT_EQ(text.error().display(), c.expected);
    }
  }
}

}  // namespace
}  // namespace merrow_engine
