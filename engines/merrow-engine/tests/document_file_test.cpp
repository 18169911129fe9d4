// "project.json": the golden document, both forms' refusal texts, the recovery section, the
// order of the analysis ids and the conversion of a form-1 document.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_test_support.hpp"
#include "merrow-engine/document/document_file.hpp"
#include "test_paths.hpp"

namespace merrow_engine {
namespace {

// Checks how project documents are read from JSON and written back, largely by comparing exact
// text. Reading takes two steps, text to JSON tree and tree to document, and small helpers turn a
// failure of either into a plain string that tables can compare. The golden file must come back
// byte for byte, while smaller documents are put together from string pieces to reach particular
// members and errors. Form-1 documents have their own reader and are then converted to form 2. A
// golden file that can't be opened reads as empty text.
std::string document_file_read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::filesystem::path kGoldenPath =
    std::filesystem::path(MERROW_ENGINE_TEST_DATA) / "project.json";

// Runs both reading steps and flattens their two error types into one string. Syntax errors get
// the prefix "<parse>", so a mistyped test input can't pass for a refusal by the document reader.
// The document is moved out because the local result has a different error type from the returned
// one.
std::expected<Document, std::string> read_document(std::string_view text) {
  auto tree = project_core::parse_json_value(text);
  if (!tree) return std::unexpected("<parse> " + tree.error().display());
  auto doc = document_from_value(*tree);
  if (!doc) return std::unexpected(doc.error().display());
  return std::move(*doc);
}

// Success becomes the marker "<read>". A document that is accepted although a table expects a
// refusal then shows up as an ordinary text mismatch.
std::string document_error(std::string_view text) {
  auto doc = read_document(text);
  return doc ? "<read>" : doc.error();
}

// The form-1 counterpart of document_error. It stops after reading and doesn't convert, so a wrong
// product or version still gives "<read>" here; the header is checked by the conversion.
std::string legacy_error(std::string_view text) {
  auto tree = project_core::parse_json_value(text);
  if (!tree) return "<parse> " + tree.error().display();
  auto doc = legacy_document_from_value(*tree);
  return doc ? "<read>" : doc.error().display();
}

// A short project that the reader accepts. It leaves out the tuning, correction and formant
// settings, the render engine and the dither, so the tests that read it also rely on those members
// being optional. The adjacent raw strings join into one line without breaks.
constexpr std::string_view kProjectJson =
    R"({"id":"01234567-89ab-4def-8123-456789abcdef","name":"Song","assets":[],"tracks":[],)"
    R"("render":{"sampleRate":48000,"quality":"final"},)"
    R"("export":{"sampleRate":48000,"format":["audio","wav24"]}})";

// A form-2 document whose members after "revision" are given by `tail`.
std::string document_json(std::string_view tail) {
  // The tail must be empty or begin with a comma, since it follows the project object directly;
  // the closing brace is added here. An empty tail gives a document without "analyses", which the
  // reader refuses.
  return std::string(R"({"product":"merrow","schemaVersion":2,"revision":3,"project":)") +
         std::string(kProjectJson) + std::string(tail) + "}";
}

// The first digits decide the order of these two ids. Their last digits point the other way, 1 in
// the low id and 0 in the high one, so a comparison that started from the end would sort them
// wrongly.
constexpr std::string_view kIdLow = "00000000-0000-4000-8000-000000000001";
constexpr std::string_view kIdHigh = "ffffffff-0000-4000-8000-000000000000";

// ---- The golden document ----

TEST(GoldenDocument, RoundTripsByteForByte) {
  const std::string golden = document_file_read_file(kGoldenPath);
  ASSERT_FALSE(golden.empty()) << kGoldenPath;
  auto doc = read_document(golden);
  ASSERT_TRUE(doc) << doc.error();
  auto written = document_to_json(*doc);
  ASSERT_TRUE(written) << written.error().display();
  // Comparing bytes also pins the key order, indentation and number format, so a change to any of
  // these in the writer needs a new golden file.
  EXPECT_EQ(*written, golden);

  // A save of the same state writes the same bytes.
  DocumentState state = new_document_state(doc->project);
  // Empty analysis results are enough because the saved text holds the ids and not the results.
  // The state keeps its ids in a map while the document keeps a list, so equal bytes also mean
  // that both routes write the ids in the same order.
  for (const AssetId& id : doc->analyses) state.analyses[id] = std::make_shared<AnalysisResult>();
  auto saved = document_state_to_json(state, doc->revision);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(*saved, golden);
}

// The golden file is only worth its bytes if it holds every kind of value: guard against a
// later edit that quietly drops one.
TEST(GoldenDocument, UsesEveryKindOfValue) {
  auto doc = read_document(document_file_read_file(kGoldenPath));
  ASSERT_TRUE(doc) << doc.error();
  const Project& p = doc->project;
  EXPECT_EQ(doc->analyses.size(), 2u);
  EXPECT_FALSE(doc->recovery);
  EXPECT_TRUE(p.tuning.rules.has_value());
  EXPECT_FALSE(p.tuning.automatic);
  EXPECT_TRUE(p.export_settings.dither.tpdf);
  EXPECT_EQ(p.render.engine, RenderEngine::Classic);

  // The sets collect distinct variant indexes and enum values over the whole project, so it
  // doesn't matter which clip supplies a kind or how often it occurs.
  std::set<std::size_t> voice_modes;
  std::set<std::size_t> reference_kinds;
  std::set<pitch_core::MatchStatus> statuses;
  std::set<int> targets;  // -1: none
  std::set<WarpTransients> transients;
  bool vibrato = false;
  bool glide = false;
  bool slot_with_texts = false;
  bool slot_without_texts = false;
  bool track_without_slot = false;
  bool formants = false;
  bool regions = false;
  bool selections = false;
  for (const Track& track : p.tracks) {
    if (!track.vocal_plugin) track_without_slot = true;
    if (track.vocal_plugin && track.vocal_plugin->state_b64) slot_with_texts = true;
    if (track.vocal_plugin && !track.vocal_plugin->plugin_uid) slot_without_texts = true;
    for (const Clip& clip : track.clips) {
      // Both transient settings feed one set. The two expected values may therefore come from
      // different fields or different clips.
      transients.insert(clip.warp_transients);
      transients.insert(clip.voice_warp_transients);
      for (const auto& voice : clip.voices) voice_modes.insert(voice.mode.index());
      if (clip.reference) reference_kinds.insert(clip.reference->source.index());
      if (clip.reference_alignment) {
        for (const auto& m : clip.reference_alignment->matches) statuses.insert(m.status);
      }
      for (const auto& edit : clip.note_edits) {
        // An edit without a target is counted as a value of its own, next to the target kinds that
        // occur.
        targets.insert(edit.target ? static_cast<int>(edit.target->kind) : -1);
      }
      if (clip.notes) {
        for (const auto& note : clip.notes->notes) {
          vibrato = vibrato || note.expression.vibrato.has_value();
          glide = glide || note.expression.glide.has_value();
        }
      }
      formants = formants || !clip.note_formants.empty();
      regions = regions || !clip.target_regions.empty();
      selections = selections || !clip.selections.empty();
    }
  }
  // These numbers count the kinds found in the golden file and don't follow the code by
  // themselves. After adding a voice mode, for example, the test still passes with 6 until the
  // file gets an example and the number is raised to 7.
  EXPECT_EQ(voice_modes.size(), 6u);
  EXPECT_EQ(reference_kinds.size(), 2u);
  EXPECT_EQ(statuses.size(), 5u);
  EXPECT_EQ(targets.size(), 4u);
  EXPECT_EQ(transients.size(), 2u);
  EXPECT_TRUE(vibrato && glide && slot_with_texts && slot_without_texts && track_without_slot &&
              formants && regions && selections);
}

// ---- Reading form 2 ----

TEST(DocumentFile, RecoverySection) {
  struct Case {
    std::string tail;
    bool has_recovery;
    bool has_base;
  };
  // A missing section and a null one both mean no recovery, while an empty object is a recovery
  // without a base. In the last row the arrays stand for structs by position: the outer one is the
  // section with its single member, the inner one the saved file as path, revision and digest.
  const std::vector<Case> cases = {
      {R"(,"analyses":[])", false, false},
      {R"(,"analyses":[],"recovery":null)", false, false},
      {R"(,"analyses":[],"recovery":{})", true, false},
      {R"(,"analyses":[],"recovery":{"base":null})", true, false},
      {R"(,"analyses":[],"recovery":{"base":{"path":"/p/song.merrow","revision":9,"sha256":"ab"}})",
       true, true},
      {R"(,"analyses":[],"recovery":[[ "/p/song.merrow",9,"ab"]])", true, true},
  };
  for (const Case& c : cases) {
    auto doc = read_document(document_json(c.tail));
    ASSERT_TRUE(doc) << c.tail << ": " << doc.error();
    EXPECT_EQ(doc->recovery.has_value(), c.has_recovery) << c.tail;
    // Cases without a recovery end here, because the checks below dereference it and look at what
    // a save does with a section that was read.
    if (!doc->recovery) continue;
    EXPECT_EQ(doc->recovery->base.has_value(), c.has_base) << c.tail;
    if (c.has_base) {
      // The short digest "ab" comes back as it was written, so the reader doesn't insist on the
      // length of a real SHA-256 text.
      EXPECT_EQ(*doc->recovery->base, (SavedFile{"/p/song.merrow", 9, "ab"}));
    }
    // A save never writes a recovery section.
    auto text = document_to_json(*doc);
    ASSERT_TRUE(text);
    // The closing brace in the searched text also pins "recovery" as the last member.
    EXPECT_NE(text->find("\"recovery\": null\n}"), std::string::npos) << *text;
  }
}

TEST(DocumentFile, RefusalTexts) {
  constexpr std::string_view kDocumentKeys =
      "one of `product`, `schemaVersion`, `revision`, `project`, `analyses`, `recovery`";
  // Leaves out "revision" so that a row can supply its own. With document_json the key would occur
  // twice in the text.
  const std::string head = R"({"product":"merrow","schemaVersion":2,"project":)" +
                           std::string(kProjectJson) + R"(,"analyses":[])";
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
  };
  // Rows differ from a readable document in as little as possible, since one error is reported per
  // read. A bad value wins over a missing member: the row with 4294967296, one more than the
  // largest u32, also lacks "project" and "analyses", yet the number is what gets reported. An
  // array that is too short names the struct and its size, while one that is too long gets a
  // general text.
  const std::vector<Case> cases = {
      {"extra key at the top", document_json(R"(,"analyses":[],"comment":"x")"),
       "unknown field `comment`, expected " + std::string(kDocumentKeys)},
      {"extra key in recovery", document_json(R"(,"analyses":[],"recovery":{"comment":1})"),
       "unknown field `comment`, expected `base`"},
      {"extra key in the saved file",
       document_json(R"(,"analyses":[],"recovery":{"base":{"path":"/p","revision":1,"sha256":"",)"
                     R"("size":1}})"),
       "unknown field `size`, expected one of `path`, `revision`, `sha256`"},
      {"saved file without digest",
       document_json(R"(,"analyses":[],"recovery":{"base":{"path":"/p","revision":1}})"),
       "missing field `sha256`"},
      {"saved file of two values", document_json(R"(,"analyses":[],"recovery":{"base":["/p",1]})"),
       "invalid length 2, expected struct SavedFile with 3 elements"},
      {"recovery as an empty array", document_json(R"(,"analyses":[],"recovery":[])"),
       "invalid length 0, expected struct Recovery with 1 element"},
      {"recovery as a number", document_json(R"(,"analyses":[],"recovery":5)"),
       "invalid type: integer `5`, expected struct Recovery"},
      {"revision -1", head + R"(,"revision":-1})", "invalid value: integer `-1`, expected u64"},
      {"revision as text", head + R"(,"revision":"3"})",
       "invalid type: string \"3\", expected u64"},
      {"schema version beyond 32 bits",
       R"({"product":"merrow","schemaVersion":4294967296,"revision":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {"analyses element not a string", document_json(R"(,"analyses":[5])"),
       "invalid type: integer `5`, expected a formatted UUID string"},
      {"analyses element not a UUID", document_json(R"(,"analyses":["song"])"),
       "UUID parsing failed: " + parse_uuid("song").error()},
      {"analyses null", document_json(R"(,"analyses":null)"),
       "invalid type: null, expected a sequence"},
      {"analyses missing", document_json(""), "missing field `analyses`"},
      {"project missing", R"({"product":"merrow","schemaVersion":2,"revision":1,"analyses":[]})",
       "missing field `project`"},
      // "analyses" sorts before "comment": its fault is the one reported.
      {"first faulty key in byte order", document_json(R"(,"comment":1,"analyses":{})"),
       "invalid type: map, expected a sequence"},
      {"five values", R"(["merrow",2,3,)" + std::string(kProjectJson) + R"(,[]])",
       "invalid length 5, expected struct Document with 6 elements"},
      {"seven values", R"(["merrow",2,3,)" + std::string(kProjectJson) + R"(,[],null,0])",
       "invalid length 7, expected fewer elements in array"},
      {"a string", R"("merrow")", "invalid type: string \"merrow\", expected struct Document"},
      {"a fault inside the project",
       document_json(R"(,"analyses":[])").replace(document_json("").find(R"("name":"Song")"), 13,
                                                  R"("name":7)"),
       "invalid type: integer `7`, expected a string"},
  };
  // The UUID rows build their expected text with parse_uuid, so they check the prefix and that the
  // parser's message is passed on, not its wording.
  for (const Case& c : cases) EXPECT_EQ(document_error(c.input), c.expected) << c.what;
}

// document_json already wrote revision 3, and the tail repeats the key with 8. The later value
// wins and the repetition is no error.
TEST(DocumentFile, RepeatedRevisionKeepsTheSecond) {
  auto doc = read_document(document_json(R"(,"revision":8,"analyses":[])"));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->revision, 8u);
}

// In the array form the position alone says which member a value is. The final null stands for the
// recovery and can't be left out, as five values are refused. The ids are given high before low in
// both texts, so the equality also covers the order in which they are kept.
TEST(DocumentFile, ArrayOfSixValuesReadsLikeTheObject) {
  const std::string ids = "[\"" + std::string(kIdHigh) + "\",\"" + std::string(kIdLow) + "\"]";
  auto from_array = read_document(R"(["merrow",2,3,)" + std::string(kProjectJson) + "," + ids +
                                  ",null]");
  auto from_object = read_document(document_json(R"(,"analyses":)" + ids));
  ASSERT_TRUE(from_array) << from_array.error();
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(*from_array, *from_object);
}

// ---- Writing form 2 ----

TEST(DocumentFile, AnalysisIdsAreWrittenInAscendingOrder) {
  auto doc = read_document(document_json(R"(,"analyses":[")" + std::string(kIdHigh) + R"(",")" +
                                         std::string(kIdLow) + R"("])"));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->analyses.front(), AssetId{*parse_uuid(kIdHigh)});  // kept as read
  auto text = document_to_json(*doc);
  ASSERT_TRUE(text);
  // Spells out the layout of a filled array: one id per line, indented by four spaces, with the
  // closing bracket back at two.
  const std::string expected = "\"analyses\": [\n    \"" + std::string(kIdLow) + "\",\n    \"" +
                               std::string(kIdHigh) + "\"\n  ],";
  EXPECT_NE(text->find(expected), std::string::npos) << *text;

  // The state's map gives the same order whatever order the ids were added in.
  DocumentState state = new_document_state(doc->project);
  // The higher id goes in first on purpose, so insertion order would give the wrong text.
  state.analyses[AssetId{*parse_uuid(kIdHigh)}] = std::make_shared<AnalysisResult>();
  state.analyses[AssetId{*parse_uuid(kIdLow)}] = std::make_shared<AnalysisResult>();
  auto saved = document_state_to_json(state, 3);
  ASSERT_TRUE(saved);
  // The whole text can match because revision 3, passed in above, is also the one document_json
  // writes.
  EXPECT_EQ(*saved, *text);
}

TEST(DocumentFile, NoAnalysesIsAnEmptyArrayOnOneLine) {
  auto doc = read_document(document_json(R"(,"analyses":[])"));
  ASSERT_TRUE(doc);
  auto text = document_to_json(*doc);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\n  \"analyses\": [],\n  \"recovery\": null\n}"), std::string::npos)
      << *text;
  // The header takes 64 characters: 2 for the brace line, 23 for the product, 22 for the schema
  // version and 17 for the revision, line breaks included. A change to any of these lines has to
  // change this count as well.
  EXPECT_EQ(text->substr(0, 64),
            "{\n  \"product\": \"merrow\",\n  \"schemaVersion\": 2,\n  \"revision\": 3,\n");
}

TEST(DocumentFile, WriteFailsWhenTheProjectCannotBeWritten) {
  auto doc = read_document(document_json(R"(,"analyses":[])"));
  ASSERT_TRUE(doc);
  AudioAsset asset;
  // In UTF-8 the byte C3 opens a two-byte sequence and needs a byte from 80 to BF after it. The
  // bracket is 28, so the path isn't valid text and can't be written as a JSON string.
  asset.path = std::string("/music/\xC3(.wav");
  doc->project.assets.push_back(asset);
  auto text = document_to_json(*doc);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "path contains invalid UTF-8 characters");
  // Saving from a state must pass the same failure on instead of returning partial text.
  EXPECT_FALSE(document_state_to_json(new_document_state(doc->project), 1));
}

// ---- Form 1 ----

std::string legacy_json(std::string_view product, std::string_view version,
                        std::string_view sample_rate) {
  // The version and sample rate are inserted without quotes, so callers can pass numbers outside
  // the valid range, such as 4294967296. One asset and one track without clips give the conversion
  // something to carry over.
  return std::string(R"({"product":")") + std::string(product) + R"(","schemaVersion":)" +
         std::string(version) +
         R"(,"revision":41,"id":"01234567-89ab-4def-8123-456789abcdef","name":"Old song",)"
         R"("sampleRate":)" +
         std::string(sample_rate) +
         R"(,"assets":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","path":"/a.wav",)"
         R"("fingerprint":{"encodedBytes":5,"sha256":"x"},"sampleRate":44100,"channels":2,)"
         R"("sourceFrames":10}],)"
         R"("tracks":[{"id":"11111111-2222-4333-8444-555555555555","name":"T","gainDb":0,)"
         R"("pan":0,"mute":false,"solo":false,"clips":[]}]})";
}

TEST(LegacyDocument, ConvertsWithTheNewProjectSettings) {
  auto tree = project_core::parse_json_value(legacy_json("merrow", "1", "44100"));
  ASSERT_TRUE(tree);
  auto legacy = legacy_document_from_value(*tree);
  ASSERT_TRUE(legacy) << legacy.error().display();
  // Keeps the values as they were read, so the expectations below don't depend on what the
  // conversion does with its argument.
  const LegacyDocument copy = *legacy;
  auto doc = convert_legacy_document(*legacy);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->product, "merrow");
  EXPECT_EQ(doc->schema_version, 2u);
  EXPECT_EQ(doc->revision, 41u);
  EXPECT_TRUE(doc->analyses.empty());
  EXPECT_FALSE(doc->recovery);
  const Project& p = doc->project;
  EXPECT_EQ(p.id, copy.id);
  EXPECT_EQ(p.name, "Old song");
  EXPECT_EQ(p.assets, copy.assets);
  EXPECT_EQ(p.tracks, copy.tracks);
  // Form 1 has a single sample rate. Its 44100 must turn up in both the render and the export
  // settings, while the other settings take fixed starting values.
  EXPECT_EQ(p.render, (RenderSettings{44100, RenderQuality::Final, RenderEngine::Natural}));
  EXPECT_EQ(p.export_settings,
            (ExportSettings{44100, ExportFormat::audio(codec_core::AudioExportFormat::WavFloat),
                            codec_core::Dither::none()}));
  EXPECT_EQ(p.tuning.concert_pitch.hz(), 440.0);
  EXPECT_FALSE(p.tuning.rules);
  EXPECT_TRUE(p.tuning.automatic);
  // The defaults written out, so a change of a struct's default shows here.
  EXPECT_EQ(test_support::compact(p.correction),
            R"({"center":0.0,"modulation":1.0,"drift":0.0,"shift_semitones":0.0,)"
            R"("fine_cents":0.0,"retune_ms":0.0,"humanize":0.0,"flex_cents":0.0,)"
            R"("vibrato_depth_cents":0.0,"vibrato_rate_hz":0.0,"vibrato_preserve":1.0,)"
            R"("vibrato_onset_ms":0.0,"transition_ms":0.0,"tilt_cents":0.0,"offset_cents":0.0,)"
            R"("scale":1.0,"limit_cents":2400.0,"leveling":0.0})");
  EXPECT_EQ(test_support::compact(p.formant),
            R"({"shift_semitones":0.0,"preserve":1.0,"pitch_envelope_shift_semitones":0.0})");
}

TEST(LegacyDocument, HeaderMustBeMerrowVersionOne) {
  // The headers have a wrong product, a wrong version, and both wrong. Version 2 is refused too,
  // although it is the current form number, because the rest of the text has the form-1 layout.
  for (const auto& [product, version] :
       std::vector<std::pair<std::string, std::string>>{{"merrow2", "1"}, {"merrow", "2"},
                                                        {"", "0"}}) {
    auto tree = project_core::parse_json_value(legacy_json(product, version, "44100"));
    ASSERT_TRUE(tree);
    auto legacy = legacy_document_from_value(*tree);
    // Reading has to succeed for these headers; the refusal belongs to the conversion step that
    // follows.
    ASSERT_TRUE(legacy) << legacy.error().display();
    auto doc = convert_legacy_document(*legacy);
    ASSERT_FALSE(doc) << product << " " << version;
    EXPECT_EQ(doc.error().display(), "invalid project: invalid version-one header");
  }
}

TEST(LegacyDocument, RefusalTexts) {
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
  };
  const std::string good = legacy_json("merrow", "1", "44100");
  // Several rows edit the valid text in place. Inserting at 1 puts a key right after the opening
  // brace. Replacing the 13 characters "01234567-89ab" with "0123" leaves
  // "0123-4def-8123-456789abcdef", the string whose parser message is expected. The two sample
  // rates lie just outside the accepted range, at 0 and at 4294967296.
  const std::vector<Case> cases = {
      {"sample rate 0", legacy_json("merrow", "1", "0"),
       "invalid value: integer `0`, expected a nonzero u32"},
      {"sample rate beyond 32 bits", legacy_json("merrow", "1", "4294967296"),
       "invalid value: integer `4294967296`, expected a nonzero u32"},
      {"a form-2 key", std::string(good).insert(1, R"("project":{},)"),
       "unknown field `project`, expected one of `product`, `schemaVersion`, `revision`, `id`, "
       "`name`, `sampleRate`, `assets`, `tracks`"},
      {"id not a UUID", std::string(good).replace(good.find("01234567-89ab"), 13, "0123"),
       "UUID parsing failed: " + parse_uuid("0123-4def-8123-456789abcdef").error()},
      {"missing tracks", good.substr(0, good.find(R"(,"tracks")")) + "}",
       "missing field `tracks`"},
      {"seven values", R"(["merrow",1,1,"01234567-89ab-4def-8123-456789abcdef","n",8000,[]])",
       "invalid length 7, expected struct LegacyDocument with 8 elements"},
      {"nine values",
       R"(["merrow",1,1,"01234567-89ab-4def-8123-456789abcdef","n",8000,[],[],null])",
       "invalid length 9, expected fewer elements in array"},
      {"a number", "1", "invalid type: integer `1`, expected struct LegacyDocument"},
  };
  for (const Case& c : cases) EXPECT_EQ(legacy_error(c.input), c.expected) << c.what;
  // Eight values are accepted. This shows that the rows with seven and nine values fail because of
  // their length and not because of one of the values they share with this text.
  EXPECT_EQ(legacy_error(R"(["merrow",1,1,"01234567-89ab-4def-8123-456789abcdef","n",8000,[],[]])"),
            "<read>");
}

}  // namespace
}  // namespace merrow_engine
