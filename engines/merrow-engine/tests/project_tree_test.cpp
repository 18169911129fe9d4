// The project tree: name and asset checks, new clips, and the JSON forms of assets, plug-in
// slots, clips, time maps, tracks and projects with their exact refusal texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json_test_support.hpp"
#include "merrow-engine/document/project_tree.hpp"

namespace merrow_engine {
namespace {

// The UUID that valid_asset() parses and minimal_clip_json() puts in its "asset" key. kAssetJson
// spells the same digits out by hand, so a change here must be made there too.
constexpr std::string_view kAssetUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// 64 lower-case hex digits, the form a digest must have: validate_audio_asset refuses 63 digits
// and upper-case ones. kAssetJson holds the same run of letters as literal text.
const std::string kProjectTreeSha(64, 'a');

// The baseline that tests copy and then spoil in one field, so that a refusal can be traced to
// that field. It has to pass validate_audio_asset and also match kAssetJson value for value.
AudioAsset valid_asset() {
  AudioAsset asset;
  // The parse result is dereferenced without a check, which relies on kAssetUuid being a
  // well-formed UUID.
  asset.id = AssetId{*parse_uuid(kAssetUuid)};
  asset.path = "/home/singer/take 1.wav";
  asset.fingerprint = AssetFingerprint{1234, kProjectTreeSha};
  asset.sample_rate = 48000;
  asset.channels = 1;
  asset.source_frames = 96000;
  return asset;
}

// ---- validate_name ----

TEST(ValidateName, AcceptsAndRefusesByTheWholeRule) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Limits are probed on both sides: 255 bytes pass and 256 fail. Padding around visible text is
  // accepted, while a name of white space alone is refused, Unicode spaces included. When adding
  // cases, note that a \x escape swallows all hex digits after it, so the character following
  // "\xFF" must not be one; here a space ends it.
  const std::vector<Case> cases = {
      {"Lead vocal", true},
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
      {"bad \xFF byte", false},  // not UTF-8
      {"", false},
      {"   ", false},
      {"\xE3\x80\x80\xC2\xA0", false},  // ideographic and no-break spaces only
      {"a\tb", false},
      {"line\nbreak", false},
      {"del\x7F", false},
      {"c1 \xC2\x85 control", false},  // U+0085 is both white space and a control
      {"  padded  ", true},
      {"\xE6\xAD\x8C", true},  // a CJK character
  };
  for (const Case& c : cases) {
    auto r = validate_name(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << '"' << c.name << '"';
    if (!r) {
      // One text covers all the refusals, so a control character or a bad byte is reported with
      // the same length message as an empty name.
      EXPECT_EQ(r.error().display(), "invalid project: name must contain 1 to 255 UTF-8 bytes");
    }
  }
}

// Two-byte characters separate the two ways of counting. 127 of them make 254 bytes, one "x" makes
// 255 and still passes, and a 128th makes 256 and fails, although 128 characters would be far
// below a limit counted in characters.
TEST(ValidateName, CountsBytesNotCharacters) {
  std::string two_byte;
  for (int i = 0; i < 127; ++i) two_byte += "\xC3\xA9";  // 254 bytes
  EXPECT_TRUE(validate_name(two_byte));
  EXPECT_TRUE(validate_name(two_byte + "x"));
  EXPECT_FALSE(validate_name(two_byte + "\xC3\xA9"));  // 256 bytes, 128 characters
}

// ---- validate_audio_asset ----

TEST(ValidateAudioAsset, EachRuleRefusesWithOneText) {
  // `change` is a plain function pointer, so the lambdas in the table can't capture anything; they
  // work only on the asset passed in.
  struct Case {
    const char* what;
    void (*change)(AudioAsset&);
  };
  // One field is broken per row. The rates 7999 and 192001 lie one step outside the range whose
  // ends, 8000 and 192000, are accepted in AcceptsTheEdgesOfEachRange.
  const Case cases[] = {
      {"nil id", [](AudioAsset& a) { a.id = AssetId{}; }},
      {"empty path", [](AudioAsset& a) { a.path.clear(); }},
      {"relative path", [](AudioAsset& a) { a.path = "take.wav"; }},
      {"upper-case digest", [](AudioAsset& a) { a.fingerprint.sha256 = std::string(64, 'A'); }},
      {"short digest", [](AudioAsset& a) { a.fingerprint.sha256 = std::string(63, 'a'); }},
      {"zero bytes", [](AudioAsset& a) { a.fingerprint.encoded_bytes = 0; }},
      {"no frames", [](AudioAsset& a) { a.source_frames = 0; }},
      {"no channels", [](AudioAsset& a) { a.channels = 0; }},
      {"three channels", [](AudioAsset& a) { a.channels = 3; }},
      {"7999 Hz", [](AudioAsset& a) { a.sample_rate = 7999; }},
      {"192001 Hz", [](AudioAsset& a) { a.sample_rate = 192001; }},
  };
  // The untouched baseline must pass first; if it were refused, the refusals below would prove
  // nothing about the changed field.
  ASSERT_TRUE(validate_audio_asset(valid_asset()));
  for (const Case& c : cases) {
    AudioAsset asset = valid_asset();
    c.change(asset);
    auto r = validate_audio_asset(asset);
    // This has to be an ASSERT, because r.error() may only be read when there is no value.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, ProjectErrorKind::Invalid);
    EXPECT_EQ(r.error().display(),
              "invalid project: invalid audio asset identity, path or sample geometry")
        << c.what;
  }
}

TEST(ValidateAudioAsset, AcceptsTheEdgesOfEachRange) {
  // The four combinations of lowest and highest rate with one and two channels, with a single
  // source frame as the shortest recording allowed.
  for (std::uint32_t rate : {8000u, 192000u}) {
    for (std::uint8_t channels : {std::uint8_t{1}, std::uint8_t{2}}) {
      AudioAsset asset = valid_asset();
      asset.sample_rate = rate;
      asset.channels = channels;
      asset.source_frames = 1;
      // The braces turn the 8-bit channel count into an int; streamed as it is, it would print as
      // a control character.
      EXPECT_TRUE(validate_audio_asset(asset)) << rate << " Hz, " << int{channels};
    }
  }
}

// ---- new_clip ----

TEST(NewClip, PlacesTheWholeRecordingWithRecordingTransients) {
  // The asset has 96000 source frames, so the map runs from (0, 0) to (96000, 96000), one render
  // frame per source frame. The clip position of 4410 is kept apart and doesn't shift the markers.
  const AudioAsset asset = valid_asset();
  const Clip clip = new_clip(asset, "Verse", 4410);
  EXPECT_FALSE(clip.id.uuid.is_nil());
  EXPECT_EQ(clip.asset, asset.id);
  EXPECT_EQ(clip.name, "Verse");
  EXPECT_EQ(clip.position, 4410u);
  ASSERT_EQ(clip.time_map.size(), 2u);
  EXPECT_EQ(clip.time_map.markers()[1], (WarpMarker{96000, 96000}));
  // A new clip starts with Recording, whereas a clip read from JSON without these keys gets
  // Corrected. The two defaults differ, and
  // ClipWithNothingEditedHasExactlySevenKeysAndReadsBackEqual holds the other one.
  EXPECT_EQ(clip.warp_transients, WarpTransients::Recording);
  EXPECT_EQ(clip.voice_warp_transients, WarpTransients::Recording);
  EXPECT_FALSE(clip.notes || clip.reference || clip.reference_alignment);
  EXPECT_TRUE(clip.note_edits.empty() && clip.selections.empty() && clip.note_formants.empty() &&
              clip.target_regions.empty() && clip.voices.empty());
  // A second call with the same arguments must produce another id, so tests can't compare the
  // whole text or value of a new clip with a fixed one.
  EXPECT_NE(new_clip(asset, "Verse", 4410).id, clip.id);
}

// With no frames the end marker would be (0, 0) again, and a map that repeats a marker is refused
// on reading. new_clip therefore leaves it out. validate_audio_asset would refuse this asset, but
// new_clip still has to give a usable map for it.
TEST(NewClip, EmptyRecordingGetsTheOriginAlone) {
  AudioAsset asset = valid_asset();
  asset.source_frames = 0;
  const Clip clip = new_clip(asset, "Empty", 0);
  ASSERT_EQ(clip.time_map.size(), 1u);
  EXPECT_EQ(clip.time_map.markers()[0], (WarpMarker{0, 0}));
}

// ---- JSON: writing ----

constexpr std::string_view kAssetJson =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","path":"/home/singer/take 1.wav",)"
    R"("fingerprint":{"encodedBytes":1234,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},)"
    R"("sampleRate":48000,"channels":1,"sourceFrames":96000})";

// Fixed ids keep the clip and track texts the same on each run, so they can be compared character
// by character.
constexpr std::string_view kClipId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr std::string_view kTrackId = "11111111-2222-4333-8444-555555555555";

// Only the five keys a clip can't do without. Callers add more by inserting text at size() - 1,
// just before the closing brace, so that brace must stay the last character and the added text
// must begin with a comma.
std::string minimal_clip_json() {
  return std::string(R"({"id":")") + std::string(kClipId) + R"(","asset":")" +
         std::string(kAssetUuid) +
         R"(","name":"Verse","position":0,"timeMap":[{"source":0,"render":0},)"
         R"({"source":96000,"render":96000}]})";
}

// `extra` goes straight after the clips list, so it must be empty or begin with a comma. The gain
// -3.5 and the pan 0.25 are exact in binary floating point, so they come back as the same digits
// when the track is written.
std::string track_json(std::string_view extra) {
  return std::string(R"({"id":")") + std::string(kTrackId) +
         R"(","name":"Lead","gainDb":-3.5,"pan":0.25,"mute":false,"solo":true,"clips":[])" +
         std::string(extra) + "}";
}

// The comparison covers the whole text, so key order, number forms and the lack of spaces are all
// fixed by it.
TEST(ProjectTreeJson, AssetWritesAllSixKeysInOrder) {
  EXPECT_EQ(test_support::compact(valid_asset()), kAssetJson);
}

// Five keys are read and seven written: the two transients settings appear even at their defaults,
// while empty lists and unset options leave no key. Reading the result again must give an equal
// clip, which shows that the omitted keys lose nothing.
TEST(ProjectTreeJson, ClipWithNothingEditedHasExactlySevenKeysAndReadsBackEqual) {
  auto clip = test_support::read_as<Clip>(minimal_clip_json(), test_support::Path::Value);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->warp_transients, WarpTransients::Corrected);
  EXPECT_EQ(clip->voice_warp_transients, WarpTransients::Corrected);
  const std::string written = test_support::compact(*clip);
  // The expected text is the input without its closing brace, followed by the two added keys and a
  // new brace.
  EXPECT_EQ(written, minimal_clip_json().substr(0, minimal_clip_json().size() - 1) +
                         R"(,"warpTransients":"corrected","voiceWarpTransients":"corrected"})");
  auto again = test_support::read_as<Clip>(written, test_support::Path::Value);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *clip);
}

TEST(ProjectTreeJson, NewClipWritesRecordingForBothTransientsSettings) {
  // The id is new on each call, so only the end of the text is checked. The closing brace in the
  // pattern also shows that no key follows the transients settings.
  const std::string text = test_support::compact(new_clip(valid_asset(), "Verse", 0));
  EXPECT_NE(text.find(R"("warpTransients":"recording","voiceWarpTransients":"recording"})"),
            std::string::npos)
      << text;
}

TEST(ProjectTreeJson, PluginSlotWritesOptionalTextsOnlyWhenPresent) {
  // Positional values in the order product id, plug-in uid, plug-in name, bypassed, preset name,
  // preset-is-user flag and state.
  VocalPluginSlot slot{"com.example.deesser", std::nullopt, "De-esser", true, std::nullopt,
                       false, std::nullopt};
  // Both booleans are written even when false; only the three unset optional texts drop out. Once
  // set, they take their places among the other keys rather than going to the end.
  EXPECT_EQ(test_support::compact(slot),
            R"({"productId":"com.example.deesser","pluginName":"De-esser","bypassed":true,)"
            R"("presetIsUser":false})");
  slot.plugin_uid = "ABCD";
  slot.preset_name = "Soft";
  slot.preset_is_user = true;
  slot.state_b64 = "AAEC/w==";
  EXPECT_EQ(test_support::compact(slot),
            R"({"productId":"com.example.deesser","pluginUid":"ABCD","pluginName":"De-esser",)"
            R"("bypassed":true,"presetName":"Soft","presetIsUser":true,"stateB64":"AAEC/w=="})");
}

// An explicit null reads as no slot and isn't written back. The correction goes the other way:
// absent from the input, it reads as an empty patch and is written as {}.
TEST(ProjectTreeJson, TrackWithoutSlotReadsNullAndWritesNoKey) {
  auto track =
      test_support::read_as<Track>(track_json(R"(,"vocalPlugin":null)"), test_support::Path::Value);
  ASSERT_TRUE(track) << track.error();
  EXPECT_FALSE(track->vocal_plugin);
  EXPECT_EQ(track->correction, pitch_core::ParameterPatch{});
  EXPECT_EQ(test_support::compact(*track), track_json(R"(,"correction":{})"));
}

// Six keys go in and nine come out, because correction, formant and tuning are filled with
// defaults on reading and then written in full.
TEST(ProjectTreeJson, ProjectWithoutOptionalSettingsReadsDefaultsAndWritesNineKeys) {
  const std::string text =
      R"({"id":"01234567-89ab-4def-8123-456789abcdef","name":"Song","assets":[],"tracks":[],)"
      R"("render":{"sampleRate":48000,"quality":"final"},)"
      R"("export":{"sampleRate":44100,"format":{"format":"midi"}}})";
  auto project = test_support::read_as<Project>(text, test_support::Path::Value);
  ASSERT_TRUE(project) << project.error();
  EXPECT_EQ(project->correction, pitch_core::CorrectionParams{});
  EXPECT_EQ(project->formant, fx_core::FormantSettings{});
  EXPECT_EQ(project->tuning, TuningSettings{});
  const std::string written = test_support::compact(*project);
  for (std::string_view key : {"\"id\"", "\"name\"", "\"assets\"", "\"tracks\"", "\"render\"",
                               "\"export\"", "\"correction\"", "\"formant\"", "\"tuning\""}) {
    EXPECT_NE(written.find(key), std::string::npos) << key;
  }
  // Here the unset `rules` is written as null, unlike the optional texts of a plug-in slot, which
  // are left out. The concert pitch keeps its decimal point, as 440.0.
  EXPECT_NE(written.find(R"("tuning":{"concertPitch":440.0,"rules":null,"automatic":true})"),
            std::string::npos)
      << written;
  auto again = test_support::read_as<Project>(written, test_support::Path::Value);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *project);
}

TEST(ProjectTreeJson, WritesThatCouldNotReadBackFail) {
  AudioAsset asset = valid_asset();
  // 0xFF can't occur in UTF-8, and JSON text has to be UTF-8, so the write fails instead of
  // changing the path. compact() gives the failure as text after "<write failed>".
  asset.path = std::string("/home/\xFF.wav");
  EXPECT_EQ(test_support::compact(asset), "<write failed> path contains invalid UTF-8 characters");

  Track track;
  track.name = "Lead";
  // JSON has no form for NaN or infinity. The writer refuses them and names the JSON key,
  // `gainDb`, not the C++ field.
  track.gain_db = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(test_support::compact(track),
            "<write failed> cannot write `gainDb`: the value is not finite");
  // The gain goes back to a finite value so that the pan is the only bad field left to report.
  track.gain_db = 0.0f;
  track.pan = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(test_support::compact(track),
            "<write failed> cannot write `pan`: the value is not finite");

  // A bad asset deep in a project fails the whole project.
  Project project;
  project.name = "Song";
  project.render = new_render_settings(48000);
  project.export_settings = new_export_settings(48000);
  // This is the asset from the top of the test, still with the 0xFF byte in its path. The message
  // is the same as for the asset alone and doesn't say where in the project it sits.
  project.assets.push_back(asset);
  EXPECT_EQ(test_support::compact(project),
            "<write failed> path contains invalid UTF-8 characters");
}

// ---- JSON: reading ----

TEST(ProjectTreeJson, TimeMapMustBeAValidMap) {
  constexpr std::string_view kMapText =
      "a time map must start at (0, 0) and increase in at least one coordinate per segment";
  struct Case {
    std::string map;
    std::string expected;  // "" when the clip reads
  };
  // Both coordinates may stay level or rise, but not together stay level: (0, 0) to (10, 0) and
  // (0, 0) to (0, 10) are read, a repeated (0, 0) isn't. Going from (10, 5) to (9, 20) fails
  // because the source falls, even though the render rises. The origin alone is enough, an empty
  // list isn't. Markers may also be pairs such as [5,7], and faults in a single marker give their
  // own texts instead of the map's.
  const std::vector<Case> cases = {
      {"[]", std::string(kMapText)},
      {R"([{"source":0,"render":0}])", ""},
      {R"([{"source":0,"render":0},{"source":0,"render":0}])", std::string(kMapText)},
      {R"([{"source":0,"render":0},{"source":10,"render":0}])", ""},
      {R"([{"source":0,"render":0},{"source":0,"render":10}])", ""},
      {R"([{"source":0,"render":0},{"source":10,"render":5},{"source":9,"render":20}])",
       std::string(kMapText)},
      {R"([{"source":1,"render":1}])", std::string(kMapText)},
      {R"([[0,0],[5,7]])", ""},
      {R"([{"source":0}])", "missing field `render`"},
      {R"([{"source":0,"render":0,"at":1}])", "unknown field `at`, expected `source` or `render`"},
      {R"([[0]])", "invalid length 1, expected struct WarpMarker with 2 elements"},
      {R"([[0,0,0]])", "invalid length 3, expected fewer elements in array"},
      {R"([{"source":-1,"render":0}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"source":0.5,"render":0}])", "invalid type: floating point `0.5`, expected u64"},
      {R"(["origin"])", "invalid type: string \"origin\", expected struct WarpMarker"},
      {R"({"source":0,"render":0})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"id":")") + std::string(kClipId) +
                             R"(","asset":")" + std::string(kAssetUuid) +
                             R"(","name":"Verse","position":0,"timeMap":)" + c.map + "}";
    // read_error returns "<read>" when the text is accepted, so an empty expectation is turned
    // into that word.
    EXPECT_EQ(test_support::read_error<Clip>(text, test_support::Path::Value),
              c.expected.empty() ? "<read>" : c.expected)
        << c.map;
  }
  // The table shows only that pairs are accepted. This reads one back to fix their order: [5,7] is
  // source 5, render 7.
  auto clip = test_support::read_as<Clip>(
      std::string(R"({"id":")") + std::string(kClipId) + R"(","asset":")" +
          std::string(kAssetUuid) + R"(","name":"V","position":0,"timeMap":[[0,0],[5,7]]})",
      test_support::Path::Value);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->time_map.markers()[1], (WarpMarker{5, 7}));
}

TEST(ProjectTreeJson, RefusalTexts) {
  const std::string asset = std::string(kAssetJson);
  // Replaces the first match only and works on its own copy of the text. `from` must occur in it:
  // otherwise find() returns npos and replace() throws std::out_of_range.
  const auto with = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string input;
    // A plain function pointer lets rows for five different types share one table; the reader
    // lambdas below convert to it because they capture nothing.
    std::string (*read)(std::string_view);
    std::string expected;
  };
  const auto asset_error = [](std::string_view t) {
    return test_support::read_error<AudioAsset>(t, test_support::Path::Value);
  };
  const auto track_error = [](std::string_view t) {
    return test_support::read_error<Track>(t, test_support::Path::Value);
  };
  const auto clip_error = [](std::string_view t) {
    return test_support::read_error<Clip>(t, test_support::Path::Value);
  };
  const auto slot_error = [](std::string_view t) {
    return test_support::read_error<VocalPluginSlot>(t, test_support::Path::Value);
  };
  const auto project_error = [](std::string_view t) {
    return test_support::read_error<Project>(t, test_support::Path::Value);
  };
  // Left open after a comma, so a row has to add at least one more key and the closing brace.
  const std::string project_head =
      R"({"id":"01234567-89ab-4def-8123-456789abcdef","name":"Song","assets":[],)";
  // Number limits come from the field types: 256 is one past u8, and 1e39 exceeds the largest f32,
  // about 3.4e38. Array rows stop one value short of the shortest form
  // ShortArrayFormsTakeTheDefaults accepts, yet the message names the full field count: six track
  // values give "with 9 elements". Keys are examined in byte order, so "Zone" ('Z' is 0x5A) is
  // reported before the bad "gainDb" ('g' is 0x67), but "zzz" is not. With both tracks and export
  // missing, the earlier field, tracks, is named.
  const std::vector<Case> cases = {
      {"asset rate 0", with(asset, "48000", "0"), asset_error,
       "invalid value: integer `0`, expected a nonzero u32"},
      {"asset channels 256", with(asset, R"("channels":1)", R"("channels":256)"), asset_error,
       "invalid value: integer `256`, expected u8"},
      {"asset unknown key", with(asset, R"("sourceFrames")", R"("frames":1,"sourceFrames")"),
       asset_error,
       "unknown field `frames`, expected one of `id`, `path`, `fingerprint`, `sampleRate`, "
       "`channels`, `sourceFrames`"},
      {"asset missing key", with(asset, R"(,"sourceFrames":96000)", ""), asset_error,
       "missing field `sourceFrames`"},
      {"asset path not a string", with(asset, R"("/home/singer/take 1.wav")", "7"), asset_error,
       "invalid type: integer `7`, expected path string"},
      {"asset bad id", with(asset, "67e55044-10b1", "67e55044-zzb1"), asset_error,
       "UUID parsing failed: " +
           parse_uuid("67e55044-zzb1-426f-9247-bb680e5fe0c8").error()},
      {"asset short array",
       R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","/a",{"encodedBytes":1,"sha256":""},8000,1])",
       asset_error,
       "invalid length 5, expected struct AudioAsset with 6 elements"},
      {"asset as string", R"("take.wav")", asset_error,
       "invalid type: string \"take.wav\", expected struct AudioAsset"},
      {"fingerprint short array",
       with(asset, R"({"encodedBytes":1234,"sha256":")" + kProjectTreeSha + R"("})", "[1234]"),
       asset_error, "invalid length 1, expected struct AssetFingerprint with 2 elements"},
      {"track key of its own", track_json(R"(,"color":"red")"), track_error,
       "unknown field `color`, expected one of `id`, `name`, `gainDb`, `pan`, `mute`, `solo`, "
       "`clips`, `correction`, `vocalPlugin`"},
      {"track six values", R"(["11111111-2222-4333-8444-555555555555","L",0,0,false,false])",
       track_error, "invalid length 6, expected struct Track with 9 elements"},
      {"track ten values",
       R"(["11111111-2222-4333-8444-555555555555","L",0,0,false,false,[],{},null,1])",
       track_error, "invalid length 10, expected fewer elements in array"},
      {"track clips null", with(track_json(""), R"("clips":[])", R"("clips":null)"), track_error,
       "invalid type: null, expected a sequence"},
      {"track mute null", with(track_json(""), R"("mute":false)", R"("mute":null)"), track_error,
       "invalid type: null, expected a boolean"},
      {"track gain beyond f32", with(track_json(""), "-3.5", "1e39"), track_error,
       "invalid value: floating point `1e+39`, expected a finite f32"},
      {"track missing solo", with(track_json(""), R"(,"solo":true)", ""), track_error,
       "missing field `solo`"},
      // Keys are examined in byte order: "gainDb" comes before "zzz".
      {"first faulty key in byte order", with(track_json(R"(,"zzz":1)"), "-3.5", "\"loud\""),
       track_error, "invalid type: string \"loud\", expected f32"},
      {"unknown key before a bad one", with(track_json(R"(,"Zone":1)"), "-3.5", "\"loud\""),
       track_error,
       "unknown field `Zone`, expected one of `id`, `name`, `gainDb`, `pan`, `mute`, `solo`, "
       "`clips`, `correction`, `vocalPlugin`"},
      {"clip four values",
       R"(["aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","67e55044-10b1-426f-9247-bb680e5fe0c8","V",0])",
       clip_error, "invalid length 4, expected struct Clip with 15 elements"},
      {"clip transients misspelt",
       minimal_clip_json().insert(minimal_clip_json().size() - 1,
                                  R"(,"warpTransients":"Corrected")"),
       clip_error, "unknown variant `Corrected`, expected `corrected` or `recording`"},
      {"clip voices as a map",
       minimal_clip_json().insert(minimal_clip_json().size() - 1, R"(,"voices":{})"), clip_error,
       "invalid type: map, expected a sequence"},
      {"clip as number", "3", clip_error, "invalid type: integer `3`, expected struct Clip"},
      {"slot two values", R"(["p",null])", slot_error,
       "invalid length 2, expected struct VocalPluginSlot with 7 elements"},
      {"slot missing name", R"({"productId":"p"})", slot_error, "missing field `pluginName`"},
      {"project missing tracks and export first",
       project_head + R"("render":{"sampleRate":48000,"quality":"final"}})", project_error,
       "missing field `tracks`"},
      {"project missing render", project_head + R"("tracks":[],"export":{"sampleRate":1,"format":["midi"]}})",
       project_error, "missing field `render`"},
      {"project id a number", R"({"id":5})", project_error,
       "invalid type: integer `5`, expected a formatted UUID string"},
      {"project as array of five", R"(["01234567-89ab-4def-8123-456789abcdef","S",[],[],[8000,"final"]])",
       project_error, "invalid length 5, expected struct Project with 9 elements"},
  };
  // The inputs are long and alike, so the `what` label is what identifies a failing row.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.what;
}

// "gainDb" appears twice, -3.5 and then 6.0, and the later value wins without an error. The pan
// given as the integer 0 is accepted for a float field.
TEST(ProjectTreeJson, RepeatedKeyKeepsItsLastValue) {
  const std::string text = std::string(R"({"id":")") + std::string(kTrackId) +
                           R"(","name":"Lead","gainDb":-3.5,"gainDb":6.0,"pan":0,"mute":false,)"
                           R"("solo":false,"clips":[]})";
  auto track = test_support::read_as<Track>(text, test_support::Path::Value);
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ(track->gain_db, 6.0f);
}

// In array form, trailing fields that have defaults may be left out. The shortest forms are seven
// of nine values for a track, three of seven for a slot, five of fifteen for a clip and six of
// nine for a project.
TEST(ProjectTreeJson, ShortArrayFormsTakeTheDefaults) {
  auto track = test_support::read_as<Track>(
      R"(["11111111-2222-4333-8444-555555555555","Lead",-1.5,0.5,true,false,[]])",
      test_support::Path::Value);
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ(track->correction, pitch_core::ParameterPatch{});
  EXPECT_FALSE(track->vocal_plugin);
  // The input has true then false at the fifth and sixth places, so this would fail if mute and
  // solo were read in swapped order.
  EXPECT_TRUE(track->mute);

  // An array can't skip a place, so the unset plug-in uid needs an explicit null before the name.
  // The four values after the name fall back to false or nothing.
  auto slot =
      test_support::read_as<VocalPluginSlot>(R"(["p",null,"Name"])", test_support::Path::Value);
  ASSERT_TRUE(slot) << slot.error();
  EXPECT_EQ(*slot, (VocalPluginSlot{"p", std::nullopt, "Name", false, std::nullopt, false,
                                    std::nullopt}));

  auto clip = test_support::read_as<Clip>(
      R"(["aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","67e55044-10b1-426f-9247-bb680e5fe0c8","V",7,)"
      R"([[0,0]]])",
      test_support::Path::Value);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->position, 7u);
  EXPECT_EQ(clip->warp_transients, WarpTransients::Corrected);

  // The nested settings use array form too: [48000,"preview"] for the render settings and ["midi"]
  // for the export format inside its own pair.
  auto project = test_support::read_as<Project>(
      R"(["01234567-89ab-4def-8123-456789abcdef","S",[],[],[48000,"preview"],[48000,["midi"]]])",
      test_support::Path::Value);
  ASSERT_TRUE(project) << project.error();
  EXPECT_EQ(project->tuning, TuningSettings{});
}

TEST(ProjectTreeJson, NullOnlyForOptionalValues) {
  // An optional slot, plug-in texts and clip notes take null; lists and required texts don't.
  auto slot = test_support::read_as<VocalPluginSlot>(
      R"({"productId":"p","pluginUid":null,"pluginName":"n","presetName":null,"stateB64":null})",
      test_support::Path::Value);
  ASSERT_TRUE(slot) << slot.error();
  EXPECT_FALSE(slot->plugin_uid || slot->preset_name || slot->state_b64);
  EXPECT_EQ(test_support::read_error<VocalPluginSlot>(R"({"productId":null,"pluginName":"n"})",
                                                      test_support::Path::Value),
            "invalid type: null, expected a string");
  EXPECT_EQ(
      test_support::read_error<Clip>(minimal_clip_json().insert(minimal_clip_json().size() - 1,
                                                                R"(,"notes":null,"reference":null,)"
                                                                R"("referenceAlignment":null)"),
                                     test_support::Path::Value),
      "<read>");
  // A list that may be left out still can't be null: absent note edits read as an empty list, but
  // null is a type error.
  EXPECT_EQ(test_support::read_error<Clip>(
                minimal_clip_json().insert(minimal_clip_json().size() - 1, R"(,"noteEdits":null)"),
                test_support::Path::Value),
            "invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace merrow_engine
