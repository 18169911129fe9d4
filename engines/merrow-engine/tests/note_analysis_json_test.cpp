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

// Builds two notes that between them cover both states of the optional fields: the first has a
// glide and no vibrato, the second a vibrato and no glide.
// WritesFailRatherThanProduceUnreadableValues spoils `notes[1]` and reaches through its vibrato,
// so the order of the notes matters as well as their values. A change to a value here needs the
// same change in kSampleCompact.
pitch_core::NoteSequence note_analysis_json_sample_sequence() {
  pitch_core::NoteSequence s;
  s.rate = 44100;
  s.source_frames = 88200;
  pitch_core::Note glide;
  glide.id = pitch_core::NoteId{3};
  glide.range = {100, 22050};
  glide.center = 220.0f;
  // 0.1 has no exact binary form. The expected text is still `0.1`, not `0.10000000149`, so this
  // value pins the writer to the short decimal of an f32 instead of the digits of the widened
  // double.
  glide.confidence = 0.1f;
  // The first point has no pitch, which the text shows as `"pitch":null`; the key is not left out.
  glide.source_curve = {{100, std::nullopt}, {612, 218.5f}, {1124, 221.25f}};
  glide.expression = {-12.5f, 3.0f, std::nullopt, pitch_core::Glide{218.5f, 221.25f}};
  pitch_core::Note vibrato;
  vibrato.id = pitch_core::NoteId{7};
  // This range starts at 22050, where the first note ends. Touching ranges pass validation,
  // whereas 0 to 50 followed by 40 to 60 is refused as an overlap.
  vibrato.range = {22050, 88200};
  vibrato.center = 329.63f;
  vibrato.confidence = 1.0f;
  vibrato.source_curve = {{22050, 329.5f}};
  vibrato.expression = {0.0f, 41.75f, pitch_core::Vibrato{30000, 5.5f, 35.0f}, std::nullopt};
  s.notes = {glide, vibrato};
  // Must stay above the largest id in use, here 7, for the sequence to count as valid.
  s.next_id = 8;
  return s;
}

// The adjacent raw literals join into one line without any whitespace, so the comparison fixes key
// order as well as values. Float fields holding whole numbers keep a fraction (`220.0`), while
// integer fields such as `rate` do not, and absent optionals appear as null.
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

// Checks the compact text against the literal, then sends both styles through both reading paths.
// Equal values alone would miss a change in formatting, so the value read back is also written
// again and compared with the first text.
TEST(NoteAnalysisJson, CompactFormIsExactAndReadsBackOnBothPaths) {
  const pitch_core::NoteSequence s = note_analysis_json_sample_sequence();
  // Stops here if the sample itself is not a valid sequence, since the comparisons below would
  // then say little about real data.
  ASSERT_TRUE(pitch_core::validate_note_sequence(s));
  EXPECT_EQ(test_support::compact(s), kSampleCompact);
  for (project_core::JsonStyle style :
       {project_core::JsonStyle::Pretty, project_core::JsonStyle::Compact}) {
    auto text = to_json_text(s, style);
    ASSERT_TRUE(text);
    for (test_support::Path path : {test_support::Path::Text, test_support::Path::Value}) {
      auto back = test_support::read_as<pitch_core::NoteSequence>(*text, path);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, s);
      // Writing again in the same style must give the identical text, which catches a float that
      // lost digits on the way through.
      EXPECT_EQ(to_json_text(*back, style).value(), *text);
    }
  }
}

// Pins the indented layout: two spaces per level, a space after each colon, an empty array kept on
// one line as `[]`, and no newline at the end. Only the rate is set, so the text also fixes the
// defaults of 0 for `source_frames` and 1 for `next_id`.
TEST(NoteAnalysisJson, PrettyFormOfAnEmptySequence) {
  pitch_core::NoteSequence s;
  s.rate = 48000;
  EXPECT_EQ(test_support::text_of(s, project_core::JsonStyle::Pretty),
            "{\n  \"rate\": 48000,\n  \"source_frames\": 0,\n  \"notes\": [],\n"
            "  \"next_id\": 1\n}");
}

// A note with every required key, given the rest of its object as `extra`.
std::string note_text(std::string_view expression, std::string_view extra = "") {
  // `extra` lands after `source_curve` and before `expression`, and must bring its own leading
  // comma. A key repeated there overrides the earlier one on the Value path: `,"center":0` turns
  // the centre from 440 into 0. On the Text path the same input would stop as a duplicate field,
  // so callers passing a repeated key use the Value path.
  return std::string(R"({"id":1,"range":[0,10],"center":440,"confidence":0.5,"source_curve":[])") +
         std::string(extra) + R"(,"expression":)" + std::string(expression) + "}";
}

TEST(NoteAnalysisJson, OptionalValuesAndDefaults) {
  for (test_support::Path path : {test_support::Path::Text, test_support::Path::Value}) {
    // expression without vibrato and glide, or with both null: neither
    for (std::string_view expr : {R"({"drift_cents":0,"modulation_rms_cents":0})",
                                  R"({"drift_cents":0,"modulation_rms_cents":0,"vibrato":null,"glide":null})"}) {
      // Both spellings of the expression must give the same result on both paths, so a missing
      // optional key and an explicit null cannot be told apart after reading.
      auto note = test_support::read_as<pitch_core::Note>(note_text(expr), path);
      ASSERT_TRUE(note) << note.error();
      EXPECT_FALSE(note->expression.vibrato);
      EXPECT_FALSE(note->expression.glide);
      // An integer centre reads as the float and is written with its fraction.
      EXPECT_EQ(note->center, 440.0f);
      // The trailing comma in the searched text matters: it shows that the number ends after
      // `440.0`, with no further digits.
      EXPECT_NE(test_support::compact(*note).find(R"("center":440.0,)"), std::string::npos);
    }
    // A point without pitch or with null: no pitch, written back as null.
    for (std::string_view point : {R"({"position":5})", R"({"position":5,"pitch":null})"}) {
      auto p = test_support::read_as<pitch_core::PitchPoint>(point, path);
      ASSERT_TRUE(p) << p.error();
      EXPECT_EQ(*p, (pitch_core::PitchPoint{5, std::nullopt}));
      // The form without the key does not survive a round trip: `{"position":5}` comes back as
      // `{"position":5,"pitch":null}`.
      EXPECT_EQ(test_support::compact(*p), R"({"position":5,"pitch":null})");
    }
  }
}

// Plants an unknown key at each level, from the sequence down through note, curve point,
// expression, vibrato and glide, with nested objects, arrays, strings and numbers as values.
// Reading has to skip each value whole to find the next key, and since nothing is kept of them,
// reading and writing such a document drops them.
TEST(NoteAnalysisJson, UnknownKeysAreSkippedAndDisappearOnWriting) {
  const std::string future = R"({"note":{"deep":[1,{"x":null}]},"rate":8000,"source_frames":10,"notes":[)"
                             R"({"id":1,"range":[0,10],"center":440,"confidence":0.5,"later":true,)"
                             R"("source_curve":[{"position":0,"pitch":440,"x":1}],)"
                             R"("expression":{"drift_cents":0,"modulation_rms_cents":0,"x":"y",)"
                             R"("vibrato":{"onset":0,"rate_hz":5,"depth_cents":9,"x":[]},)"
                             R"("glide":{"from":1,"to":2,"x":{}}}}],"next_id":2,"zzz":0})";
  for (test_support::Path path : {test_support::Path::Text, test_support::Path::Value}) {
    auto s = test_support::read_as<pitch_core::NoteSequence>(future, path);
    ASSERT_TRUE(s) << s.error();
    const std::string written = test_support::compact(*s);
    // The unknown key `note` is covered through its content, `deep`, because a plain search for
    // the word would also hit the known key `notes`.
    for (std::string_view gone : {"\"x\"", "later", "zzz", "deep"}) {
      EXPECT_EQ(written.find(gone), std::string::npos) << gone;
    }
  }
}

// The same text gives two outcomes. On the Value path the later `center` replaces the earlier one,
// so 440 wins over 220; on the Text path the second key is an error.
TEST(NoteAnalysisJson, RepeatedKeyWinsInTheDocumentAndIsRefusedInAnEntry) {
  const std::string twice =
      R"({"id":1,"range":[0,10],"center":220,"center":440,"confidence":0.5,"source_curve":[],)"
      R"("expression":{"drift_cents":0,"modulation_rms_cents":0}})";
  auto note = test_support::read_as<pitch_core::Note>(twice, test_support::Path::Value);
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->center, 440.0f);
  // Column 44 is the closing quote of the second `"center"`: the reader refuses the key as soon as
  // it has read it, before looking at the value 440.
  EXPECT_EQ(test_support::read_error<pitch_core::Note>(twice, test_support::Path::Text),
            "duplicate field `center` at line 1 column 44");
}

TEST(NoteAnalysisJson, FirstFaultDependsOnThePath) {
  // id 0 and centre 0: byte order puts "center" first in the document, text order "id" first
  // in an entry.
  const std::string bad = R"({"id":0,"range":[0,1],"center":0,"confidence":0,"source_curve":[],)"
                          R"("expression":{"drift_cents":0,"modulation_rms_cents":0}})";
  // This message has no line or column, unlike the one from the Text path below.
  EXPECT_EQ(test_support::read_error<pitch_core::Note>(bad, test_support::Path::Value),
            "pitch must be finite and positive");
  // Column 7 is the digit 0 right after `{"id":`, so reading stopped before it came to the centre.
  EXPECT_EQ(test_support::read_error<pitch_core::Note>(bad, test_support::Path::Text),
            "invalid value: integer `0`, expected a nonzero u64 at line 1 column 7");
}

// Table of exact messages. Rows on the Text path end with a line and column, rows on the Value
// path do not, so a fault found on both paths still needs a separate text for each.
TEST(NoteAnalysisJson, ErrorTexts) {
  // The smallest expression that reads without error, so that in the rows using it the fault comes
  // from the part under test.
  const std::string expr = R"({"drift_cents":0,"modulation_rms_cents":0})";
  using Read = std::string (*)(std::string_view, test_support::Path);
  // Each instantiation of read_error has the same signature, so one function pointer type lets the
  // table mix rows for different value types.
  const Read seq = &test_support::read_error<pitch_core::NoteSequence>;
  const Read note = &test_support::read_error<pitch_core::Note>;
  const Read expression = &test_support::read_error<pitch_core::NoteExpression>;
  const Read vibrato = &test_support::read_error<pitch_core::Vibrato>;
  const Read glide = &test_support::read_error<pitch_core::Glide>;
  const Read point = &test_support::read_error<pitch_core::PitchPoint>;
  struct Case {
    Read read;
    std::string input;
    test_support::Path path;
    std::string expected;
  };
  // Column 71 in the first row is the closing brace, since only there is it certain that
  // `expression` is missing. The pitch 1e39 exceeds the f32 range and 1e-50 rounds to 0 as f32, so
  // both fail the pitch rule. 4294967296 is 2^32, one more than a u32 holds. For five array values
  // where four belong, the Value path counts the length, while the Text path stops at the fifth
  // value in column 16.
  const Case cases[] = {
      // missing keys, first in field order
      {note, R"({"id":1,"range":[0,10],"center":440,"confidence":0.5,"source_curve":[]})",
       test_support::Path::Text, "missing field `expression` at line 1 column 71"},
      {note, R"({"confidence":0.5})", test_support::Path::Value, "missing field `id`"},
      {note,
       note_text(
           R"({"drift_cents":0,"modulation_rms_cents":0,"vibrato":{"rate_hz":5,"depth_cents":1}})"),
       test_support::Path::Value, "missing field `onset`"},
      // pitches
      {note, note_text(expr, R"(,"center":0)"), test_support::Path::Value,
       "pitch must be finite and positive"},
      {note, note_text(expr, R"(,"center":-3.5)"), test_support::Path::Value,
       "pitch must be finite and positive"},
      {note, note_text(expr, R"(,"center":1e39)"), test_support::Path::Value,
       "pitch must be finite and positive"},
      {note, note_text(expr, R"(,"center":1e-50)"), test_support::Path::Value,
       "pitch must be finite and positive"},
      {point, R"({"position":1,"pitch":0})", test_support::Path::Text,
       "pitch must be finite and positive at line 1 column 23"},
      {point, R"({"position":1,"pitch":-1})", test_support::Path::Value,
       "pitch must be finite and positive"},
      {glide, R"({"from":1e39,"to":2})", test_support::Path::Value,
       "pitch must be finite and positive"},
      {glide, R"({"from":"a","to":2})", test_support::Path::Value,
       "invalid type: string \"a\", expected f32"},
      // other values
      {seq, R"({"rate":0,"source_frames":0,"notes":[],"next_id":1})", test_support::Path::Value,
       "invalid value: integer `0`, expected a nonzero u32"},
      {seq, R"({"rate":4294967296,"source_frames":0,"notes":[],"next_id":1})",
       test_support::Path::Value, "invalid value: integer `4294967296`, expected a nonzero u32"},
      {seq, R"({"rate":1,"source_frames":-1,"notes":[],"next_id":1})", test_support::Path::Value,
       "invalid value: integer `-1`, expected u64"},
      {seq, R"({"rate":1,"source_frames":1.0,"notes":[],"next_id":1})", test_support::Path::Value,
       "invalid type: floating point `1.0`, expected u64"},
      {seq, R"({"rate":1,"source_frames":1,"notes":{},"next_id":1})", test_support::Path::Value,
       "invalid type: map, expected a sequence"},
      {note, note_text(expr, R"(,"range":[200,100])"), test_support::Path::Value,
       "sample span is reversed"},
      {note, note_text(expr, R"(,"range":[1])"), test_support::Path::Value,
       "invalid length 1, expected an array of length 2"},
      {note, note_text(expr, R"(,"confidence":null)"), test_support::Path::Value,
       "invalid type: null, expected f32"},
      {note, note_text(expr, R"(,"confidence":1e39)"), test_support::Path::Value,
       "invalid value: floating point `1e+39`, expected a finite f32"},
      {vibrato, R"({"onset":1,"rate_hz":5,"depth_cents":"x"})", test_support::Path::Value,
       "invalid type: string \"x\", expected f32"},
      {note, note_text("[]"), test_support::Path::Value,
       "invalid length 0, expected struct NoteExpression with 4 elements"},
      {note, note_text("7"), test_support::Path::Value,
       "invalid type: integer `7`, expected struct NoteExpression"},
      // array forms
      {seq, R"([44100,10,[]])", test_support::Path::Value,
       "invalid length 3, expected struct NoteSequence with 4 elements"},
      {seq, R"([44100,10,[],1,5])", test_support::Path::Value,
       "invalid length 5, expected fewer elements in array"},
      {seq, R"([44100,10,[],1,5])", test_support::Path::Text,
       "trailing characters at line 1 column 16"},
      {seq, R"([44100,10,[],1,])", test_support::Path::Text, "trailing comma at line 1 column 16"},
      {expression, R"([1.5,2.5])", test_support::Path::Value,
       "invalid length 2, expected struct NoteExpression with 4 elements"},
      {vibrato, R"([0,1.5])", test_support::Path::Value,
       "invalid length 2, expected struct Vibrato with 3 elements"},
      {glide, R"([1.5])", test_support::Path::Value,
       "invalid length 1, expected struct Glide with 2 elements"},
      {point, R"([3])", test_support::Path::Value,
       "invalid length 1, expected struct PitchPoint with 2 elements"},
      {note, R"([1,[0,1],440,0.5,[]])", test_support::Path::Value,
       "invalid length 5, expected struct Note with 6 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(c.input, c.path), c.expected) << c.input;
  }
}

// Reads a whole sequence written as nested arrays, where position replaces the key: rate, source
// frames, notes, next id, and within a note its id, range, centre, confidence, curve and
// expression. Optional values still need their place, so null must be written out.
TEST(NoteAnalysisJson, ArrayFormsNeedEveryValue) {
  auto s = test_support::read_as<pitch_core::NoteSequence>(
      R"([44100,10,[[1,[0,10],440,0.5,[[0,null]],[0,0,null,null]]],2])", test_support::Path::Text);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->notes.size(), 1U);
  EXPECT_EQ(s->notes[0].source_curve, (std::vector<pitch_core::PitchPoint>{{0, std::nullopt}}));
  // An optional value may not be left off the end of an array.
  EXPECT_EQ(test_support::read_error<pitch_core::PitchPoint>("[0]", test_support::Path::Text),
            "invalid length 1, expected struct PitchPoint with 2 elements at line 1 column 3");
  // Three of four values are present, so it is the last optional, the glide, that is missing, and
  // that is enough to refuse the array.
  EXPECT_EQ(
      test_support::read_error<pitch_core::NoteExpression>("[0,0,null]", test_support::Path::Value),
      "invalid length 3, expected struct NoteExpression with 4 elements");
}

// Shows where reading ends and validate_note_sequence begins. Reading judges single values, such
// as a reversed range or an id of 0; rules about the sequence as a whole are left over, so a
// caller must validate after reading.
TEST(NoteAnalysisJson, ReadingLeavesTheWholeSequenceToValidation) {
  struct Case {
    std::string_view notes;
    std::string_view next_id;
    std::string_view expected;  // validate_note_sequence's display text, "" when valid
  };
  // A `next_id` of 0 reads although a note id of 0 does not. The range 100 to 100 reads too,
  // because only an end before the start is refused. In the last row each note is well formed, and
  // the clash shows only when 40 is compared with the previous end, 50.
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
    auto s = test_support::read_as<pitch_core::NoteSequence>(text, test_support::Path::Value);
    // The read must succeed even for the rows that validation refuses; that is half of what this
    // test shows.
    ASSERT_TRUE(s) << text << ": " << s.error();
    auto valid = pitch_core::validate_note_sequence(*s);
    EXPECT_EQ(valid ? std::string() : valid.error().display(), c.expected) << text;
  }
}

// Writing has to fail where the text could not be read back, and the message names the field.
// Pitches must be finite and above 0, while the other floats only need to be finite, so 0 spoils
// `center` but is an ordinary value for `drift_cents`.
TEST(NoteAnalysisJson, WritesFailRatherThanProduceUnreadableValues) {
  // With static storage the lambdas can name these without a capture. A capturing lambda would not
  // convert to the plain function pointer in Case.
  static constexpr float inf = std::numeric_limits<float>::infinity();
  static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    void (*spoil)(pitch_core::Note&);
    std::string_view expected;
  };
  const Case cases[] = {
      {[](pitch_core::Note& n) { n.center = 0.0f; },
       "cannot write `center`: pitch must be finite and positive"},
      {[](pitch_core::Note& n) { n.center = nan; },
       "cannot write `center`: pitch must be finite and positive"},
      {[](pitch_core::Note& n) { n.confidence = inf; },
       "cannot write `confidence`: the value is not finite"},
      {[](pitch_core::Note& n) { n.expression.drift_cents = nan; },
       "cannot write `drift_cents`: the value is not finite"},
      {[](pitch_core::Note& n) { n.expression.modulation_rms_cents = -inf; },
       "cannot write `modulation_rms_cents`: the value is not finite"},
      {[](pitch_core::Note& n) { n.expression.vibrato->rate_hz = nan; },
       "cannot write `rate_hz`: the value is not finite"},
      {[](pitch_core::Note& n) { n.expression.vibrato->depth_cents = inf; },
       "cannot write `depth_cents`: the value is not finite"},
      {[](pitch_core::Note& n) {
         // The second sample note has no glide, so a whole one is assigned. Its `to` is valid,
         // which leaves `from` as the only fault.
         n.expression.glide = pitch_core::Glide{-1.0f, 2.0f};
       },
       "cannot write `from`: pitch must be finite and positive"},
      {[](pitch_core::Note& n) {
         // `from` is valid here, so the writer gets past it and the error names `to`.
         n.expression.glide = pitch_core::Glide{1.0f, inf};
       },
       "cannot write `to`: pitch must be finite and positive"},
      {[](pitch_core::Note& n) { n.source_curve[0].pitch = nan; },
       "cannot write `pitch`: pitch must be finite and positive"},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case keeps one spoiled field from hiding the next.
    pitch_core::NoteSequence s = note_analysis_json_sample_sequence();
    // The first note stays intact, so the error arises after part of the text has been produced,
    // and the result must still be an error and not that partial text.
    c.spoil(s.notes[1]);
    for (project_core::JsonStyle style :
         {project_core::JsonStyle::Pretty, project_core::JsonStyle::Compact}) {
      auto text = to_json_text(s, style);
      ASSERT_FALSE(text) << *text;
      EXPECT_EQ(text.error().display(), c.expected);
    }
  }
}

}  // namespace
}  // namespace merrow_engine
