/*
 * Pins the exact bytes behind each cache key. A key is the SHA-256 of a compact JSON array that
 * starts with a tag, so the tests write that text by hand, hash it separately and compare. Digests
 * of pitch tracks and note sequences are made first and then enter other keys as arrays of 32
 * numbers, which is how a change of settings travels down the chain. Other tests show which inputs
 * must leave a key alone and which must change it, and how unwritable values fail.
 */
#include "merrow-engine/document/cache_keys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json_test_support.hpp"
#include "merrow-engine/document/note_analysis_json.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/voices_json.hpp"
#include "project-core/files/sha256.hpp"

namespace merrow_engine {
namespace {

// Hashes the text in one piece without the key code, so a key equals it only if the same bytes
// went in.
CacheKey sha_of(std::string_view text) {
  project_core::Sha256 h;
  h.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return h.finish().value();
}

// Gives a failed key a readable text, so a comparison with a real hash fails with the reason
// shown.
std::string hex(const KeyResult& key) {
  return key ? project_core::to_hex(*key) : "<failed> " + key.error().display();
}

// The key must be the SHA-256 of exactly `text`.
void expect_key_text(const KeyResult& key, const std::string& text, const char* what) {
  EXPECT_EQ(hex(key), project_core::to_hex(sha_of(text))) << what << "\n  expected text: " << text;
}

AssetFingerprint fingerprint() { return {1234, std::string(64, 'a')}; }
// Must agree with fingerprint() byte for byte, since the expected texts for keys over the asset
// contain it.
const std::string kFp = R"({"encodedBytes":1234,"sha256":")" + std::string(64, 'a') + "\"}";

// Sets the first bytes and leaves the rest 0. The list may hold at most 32 values, the size of a
// key.
CacheKey digest_from(std::initializer_list<std::uint8_t> head) {
  CacheKey d{};
  std::size_t i = 0;
  for (std::uint8_t b : head) d[i++] = b;
  return d;
}

// "[b0,b1,...,b31]"
std::string digest_text(const CacheKey& d) {
  std::string out = "[";
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i != 0) out += ",";
    out += std::to_string(d[i]);
  }
  return out + "]";
}

// The id is parsed from mixed case while kClipText is lower case, so the keys have to write the
// parsed value in its standard form.
ClipId clip_id() { return ClipId{*parse_uuid("67E55044-10b1-426f-9247-bb680e5fe0c8")}; }
constexpr std::string_view kClipText = "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"";

// Not an even stretch: source frames 0 to 100 take 150 frames when rendered, and the next 200 take
// 180. An identity map could not show source and render being swapped.
resample_core::TimeMap warp_map() {
  return *resample_core::time_map_from_markers({{0, 0}, {100, 150}, {300, 330}});
}
constexpr std::string_view kWarpText =
    R"([{"source":0,"render":0},{"source":100,"render":150},{"source":300,"render":330}])";

TEST(CacheKeys, DecodeKeyMatchesTheReferenceVector) {
  const auto key = hash_decode_key(kDecodeKeyTag, fingerprint(), 48000, 2, 96000);
  // The fixed hash pins tag, field order and number form together. The check after it spells out
  // the text, so a mismatch can be traced to a field.
  EXPECT_EQ(hex(key), "c8e3275ec0623d6ae987a2a0a7fa514552ba1774a5a54633b9d0b6cece6c8cff");
  expect_key_text(key, "[\"merrow/decode-v1\"," + kFp + ",48000,2,96000]", "decode");
}

// Each row pairs a key with the whole text it must hash. An absent value is null, a range is a
// pair of start and end, engine and quality are lower case words in an array of their own, and the
// largest 64-bit number keeps all its digits instead of being rounded through a double. Moving a
// field or writing a number differently gives another key, so cached values under the old one are
// no longer found.
TEST(CacheKeys, KeyTextsOfTheFixedShapeKeys) {
  const CacheKey d = digest_from({0x0C, 0xFF, 0x00});
  const std::string dt = digest_text(d);
  // Bytes are plain decimal numbers: 0x0C is 12 and 0xFF is 255. The expected texts below are
  // built with this helper, so the test stops here if it is wrong.
  ASSERT_EQ(dt.substr(0, 10), "[12,255,0,");
  const CacheKey zero{};
  const std::string zt = digest_text(zero);
  pitch_core::PitchDetectionSettings detection;
  pitch_core::NoteSegmentationSettings segmentation;
  struct Case {
    const char* what;
    KeyResult key;
    std::string text;
  };
  const Case cases[] = {
      {"pitch",
       hash_pitch_key(kPitchKeyTag, fingerprint(), 44100, pitch_core::DetectorId::Yin, detection),
       "[\"project/pitch-v1\"," + kFp +
           R"(,44100,"yin",{"min_hz":46.875,"max_hz":2093.75,"confidence_threshold":0.5,)"
           R"("min_level_dbfs":-65.0,"repair_isolated_errors":true}])"},
      {"notes", hash_notes_key(kNotesKeyTag, d, segmentation),
       "[\"project/notes-v3\"," + dt +
           R"(,{"min_note_frames":3,"change_cents":75.0,"reattack_db":7.0}])"},
      {"spectrum of a zero digest", hash_spectrum_key(kSpectrumKeyTag, zero),
       "[\"project/spectrum-v1\"," + zt + "]"},
      {"whole-asset prepared", hash_prepared_key(kPreparedKeyTag, fingerprint(), d, std::nullopt),
       "[\"merrow/prepared-v3\"," + kFp + "," + dt + ",null]"},
      {"prepared range", hash_prepared_key(kPreparedKeyTag, fingerprint(), d, FrameRange{100, 200}),
       "[\"merrow/prepared-v3\"," + kFp + "," + dt + ",[100,200]]"},
      {"lead attacks without analysis",
       hash_lead_attacks_key(kLeadAttacksKeyTag, clip_id(), fingerprint(), std::nullopt,
                             RenderEngine::Natural, RenderQuality::Final),
       "[\"merrow/lead-attacks-v11\"," + std::string(kClipText) + "," + kFp +
           R"(,null,["natural","final"]])"},
      {"lead attacks",
       hash_lead_attacks_key(kLeadAttacksKeyTag, clip_id(), fingerprint(), d, RenderEngine::Classic,
                             RenderQuality::Preview),
       "[\"merrow/lead-attacks-v11\"," + std::string(kClipText) + "," + kFp + "," + dt +
           R"(,["classic","preview"]])"},
      {"note region",
       hash_note_region_key(kNoteRegionKeyTag, fingerprint(), d, {5, 10}, segmentation),
       "[\"project/note-region-v1\"," + kFp + "," + dt +
           R"(,[5,10],{"min_note_frames":3,"change_cents":75.0,"reattack_db":7.0}])"},
      {"voice origin",
       hash_voice_origin_key(kVoiceOriginKeyTag, fingerprint(), d, RenderEngine::Natural,
                             RenderQuality::Preview, clip_id(), 18446744073709551615ULL),
       "[\"merrow/voice-origin-v11\"," + kFp + "," + dt + R"(,["natural","preview"],)" +
           std::string(kClipText) + ",18446744073709551615]"},
      {"attacks", hash_attacks_key(kAttacksKeyTag, fingerprint(), 48000, 96000),
       "[\"merrow/attacks-v1\"," + kFp + ",48000,96000]"},
      {"voice",
       hash_voice_key(kVoiceKeyTag, d, warp_map(), WarpTransients::Recording, 44100, {0, 330}),
       "[\"merrow/voice-v14\"," + dt + "," + std::string(kWarpText) +
           ",\"recording\",44100,[0,330]]"},
      {"voice attacks", hash_voice_attacks_key(kVoiceAttacksKeyTag, d, true),
       "[\"merrow/voice-attacks-v11\"," + dt + ",true]"},
      {"voice silenced",
       hash_voice_silenced_key(kVoiceSilencedKeyTag, d,
                               std::vector<FrameRange>{{0, 21168}, {30000, 30500}}),
       "[\"merrow/voice-silenced-v1\"," + dt + ",[[0,21168],[30000,30500]]]"},
      // The tag is written like any string: escaped as JSON requires and no further.
      {"escaped tag", hash_spectrum_key("q\"b\\s/\n\t\x01\x1f\u00e9\u20ac", zero),
       "[\"q\\\"b\\\\s/\\n\\t\\u0001\\u001f\u00e9\u20ac\"," + zt + "]"},
  };
  for (const Case& c : cases) expect_key_text(c.key, c.text, c.what);

  // A key whose tag is not UTF-8 cannot be written.
  auto bad = hash_spectrum_key("\xff", zero);
  // The byte 0xff cannot occur in UTF-8, so the writer fails and its error comes back in place of
  // a key.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "string is not valid UTF-8");
}

TEST(CacheKeys, PitchSettingsChangeTheChainBelowThem) {
  pitch_core::PitchDetectionSettings detection;
  pitch_core::NoteSegmentationSettings segmentation;
  const auto pitch = *hash_pitch_key(kPitchKeyTag, fingerprint(), 48000,
                                     pitch_core::DetectorId::SwiftF0, detection);
  // The default is 46.875, as the pitch text in the fixed-shape test shows; nothing else differs
  // between the two keys.
  detection.min_hz = 50.0f;
  const auto other_pitch = *hash_pitch_key(kPitchKeyTag, fingerprint(), 48000,
                                           pitch_core::DetectorId::SwiftF0, detection);
  EXPECT_NE(pitch, other_pitch);
  // The notes and spectrum keys take the pitch key as an input, so they follow a change in
  // detection settings without listing those settings themselves.
  EXPECT_NE(*hash_notes_key(kNotesKeyTag, pitch, segmentation),
            *hash_notes_key(kNotesKeyTag, other_pitch, segmentation));
  EXPECT_NE(*hash_spectrum_key(kSpectrumKeyTag, pitch),
            *hash_spectrum_key(kSpectrumKeyTag, other_pitch));
  // Other segmentation settings change the notes key only.
  auto resegmented = segmentation;
  // The default is 75. The same pitch key goes into both calls, so the difference comes from the
  // segmentation settings alone.
  resegmented.change_cents = 80.0f;
  EXPECT_NE(*hash_notes_key(kNotesKeyTag, pitch, segmentation),
            *hash_notes_key(kNotesKeyTag, pitch, resegmented));
  // The detector alone changes the pitch key too.
  EXPECT_NE(*hash_pitch_key(kPitchKeyTag, fingerprint(), 48000, pitch_core::DetectorId::Yin,
                            detection),
            other_pitch);
  // NaN settings are null, so NaN and infinity in one field give one key.
  detection.max_hz = std::numeric_limits<float>::quiet_NaN();
  // JSON has no form for NaN or infinity. In these settings both are written as null, so the two
  // texts, and with them the keys, are equal.
  const auto nan_key = hash_pitch_key(kPitchKeyTag, fingerprint(), 48000,
                                      pitch_core::DetectorId::Yin, detection);
  detection.max_hz = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(hex(nan_key), hex(hash_pitch_key(kPitchKeyTag, fingerprint(), 48000,
                                             pitch_core::DetectorId::Yin, detection)));
}

// The key is checked twice, once with all that is optional left out and once with it filled in.
// The first shows that absent parts keep their place as null or an empty list, so two different
// inputs cannot slide into the same text.
TEST(CacheKeys, LeadKeyWritesEveryInputInOrder) {
  const auto map = warp_map();
  pitch_core::CorrectionParams global;
  pitch_core::ParameterPatch patch;
  fx_core::FormantSettings formant;
  RenderSettings render{48000, RenderQuality::Final, RenderEngine::Natural};
  TuningSettings tuning;
  // An empty track patch is written as an empty object, while the missing own notes and the
  // missing analysis become null.
  LeadKeyInputs bare{fingerprint(), map, WarpTransients::Corrected, std::nullopt, {}, {},
                     ClipCorrection{global, patch, {}, {}}, std::nullopt, formant, render, tuning,
                     RenderSource::Corrected, {0, 480}};
  // Without own notes and analysis both are null; empty lists stay as [].
  expect_key_text(
      hash_lead_key(kLeadKeyTag, bare),
      "[\"merrow/lead-v17\"," + kFp + "," + std::string(kWarpText) +
          ",\"corrected\",null,[],[],{\"global\":" + test_support::compact(global) +
          ",\"track\":{},\"notes\":[],\"selections\":[]},null," + test_support::compact(formant) +
          R"(,{"sampleRate":48000,"quality":"final","engine":"natural"},)"
          R"({"concertPitch":440.0,"rules":null,"automatic":true},"corrected",[0,480]])",
      "bare lead");

  const CacheKey notes = digest_from({1, 2, 3});
  // The two digests differ, so exchanging pitch and notes in the key would be noticed.
  const AnalysisDigests analysis{digest_from({9}), digest_from({8, 7})};
  const std::vector<NoteFormant> formants = {{pitch_core::NoteId{4}, {2.0f, 0.5f, 0.0f}}};
  std::vector<harmony_core::TargetRegion> regions(1);
  regions[0].start = 10;
  regions[0].end = 20;
  std::vector<pitch_core::NoteEdit> edits(1);
  edits[0].id = pitch_core::NoteId{4};
  edits[0].manual_cents = 25.0f;
  std::vector<pitch_core::SelectionEdit> selections(1);
  selections[0].range = {0, 50};
  // The correction sees patch by reference: full is copied from bare, which was made before this
  // change, and yet the expected text carries the new center. The objects behind the inputs must
  // therefore stay alive and unchanged until the key is made.
  patch.center = 0.25f;
  LeadKeyInputs full = bare;
  full.warp_transients = WarpTransients::Recording;
  full.clip_notes = notes;
  full.note_formants = formants;
  full.target_regions = regions;
  full.correction.notes = edits;
  full.correction.selections = selections;
  full.analysis = analysis;
  // The source and the window are the last two entries of the text. They differ from those in
  // bare, so the fields are shown to be read and not fixed.
  full.source = RenderSource::Original;
  full.window = {480, 960};
  // The expected entries reuse the document writer, so this test pins where each part goes, not
  // how a note edit itself is written.
  std::string edits_text = "[" + test_support::compact(edits[0]) + "]";
  expect_key_text(
      hash_lead_key(kLeadKeyTag, full),
      "[\"merrow/lead-v17\"," + kFp + "," + std::string(kWarpText) + ",\"recording\"," +
          digest_text(notes) + ",[" + test_support::compact(formants[0]) + "],[" +
          test_support::compact(regions[0]) + "],{\"global\":" + test_support::compact(global) +
          ",\"track\":" + test_support::compact(patch) + ",\"notes\":" + edits_text +
          ",\"selections\":[" + test_support::compact(selections[0]) +
          "]},{\"pitch\":" + digest_text(analysis.pitch) +
          ",\"notes\":" + digest_text(analysis.notes) + "}," + test_support::compact(formant) +
          R"(,{"sampleRate":48000,"quality":"final","engine":"natural"},)"
          R"({"concertPitch":440.0,"rules":null,"automatic":true},"original",[480,960]])",
      "full lead");
}

// A voice can be moved in time or remixed without being rendered again, so offset, gain, pan, mute
// and solo must leave this key alone. Whatever shapes the sound, such as seed, fine cents, jitter
// and mode, must change it, and so must the voice id.
TEST(CacheKeys, VoiceRequestIgnoresPlacementAndLevel) {
  const AnalysisDigests digests{digest_from({1}), digest_from({2})};
  pitch_core::VoiceSpec voice;
  voice.id = 3;
  voice.mode = pitch_core::FixedHarmony{7};
  voice.settings.fine_cents = 5.0f;
  voice.settings.seed = 11;
  // Compares as hex text, so a key that fails shows its error and does not match the base.
  auto key = [&](const pitch_core::VoiceSpec& v, double concert = 440.0) {
    return hex(hash_voice_request_key(kVoiceRequestKeyTag, fingerprint(), clip_id(), digests, v,
                                      RenderEngine::Natural, RenderQuality::Final, concert));
  };
  // This copy still has the default offset and mix. The key must write these defaults whatever the
  // voice holds, which is why the rows marked same below give the base key.
  pitch_core::VoiceSettings normalised = voice.settings;
  expect_key_text(hash_voice_request_key(kVoiceRequestKeyTag, fingerprint(), clip_id(), digests,
                                         voice, RenderEngine::Natural, RenderQuality::Final, 440.0),
                  "[\"merrow/voice-request-v1\"," + kFp + "," + std::string(kClipText) +
                      ",{\"pitch\":" + digest_text(digests.pitch) + ",\"notes\":" +
                      digest_text(digests.notes) + "},[3," + test_support::compact(voice.mode) +
                      "," + test_support::compact(normalised) + R"(],["natural","final"],440.0])",
                  "voice request");
  const std::string base = key(voice);

  struct Case {
    const char* what;
    void (*change)(pitch_core::VoiceSpec&);
    bool same;
  };
  // Timing jitter counts as part of the sound although it is a shift in time; offset_frames does
  // not. That makes these two rows the pair to watch when the settings change.
  const Case cases[] = {
      {"offset", [](pitch_core::VoiceSpec& v) { v.settings.offset_frames = -48000; }, true},
      {"gain", [](pitch_core::VoiceSpec& v) { v.settings.mix.gain = 0.5f; }, true},
      {"pan, mute, solo",
       [](pitch_core::VoiceSpec& v) {
         v.settings.mix.pan = -1.0f;
         v.settings.mix.mute = true;
         v.settings.mix.solo = true;
       },
       true},
      {"seed", [](pitch_core::VoiceSpec& v) { v.settings.seed = 12; }, false},
      {"fine cents", [](pitch_core::VoiceSpec& v) { v.settings.fine_cents = 6.0f; }, false},
      {"timing jitter", [](pitch_core::VoiceSpec& v) { v.settings.timing_jitter_frames = 1; },
       false},
      {"mode", [](pitch_core::VoiceSpec& v) { v.mode = pitch_core::FixedHarmony{5}; }, false},
      {"id", [](pitch_core::VoiceSpec& v) { v.id = 4; }, false},
  };
  for (const Case& c : cases) {
    // Starts from a new copy of the voice, so the changes of one row do not carry over to the
    // next.
    pitch_core::VoiceSpec changed = voice;
    c.change(changed);
    EXPECT_EQ(key(changed) == base, c.same) << c.what;
  }
  // A concert pitch that is not finite is written as null: NaN and infinity share one key, and it
  // differs from the key for 440.
  EXPECT_EQ(key(voice, std::nan("")), key(voice, std::numeric_limits<double>::infinity()));
  EXPECT_NE(key(voice, std::nan("")), base);
  EXPECT_NE(key(voice, 432.0), base);
}

TEST(CacheKeys, VoiceInputKeyWritesCurveAndGuides) {
  pitch_core::PitchContour curve;
  curve.source_rate = 48000;
  curve.source_frames = 960;
  // The initializer puts the pitch first and the position second, while the text writes the
  // position first. A point without pitch keeps its place with null.
  curve.points = {{220.0f, 0}, {std::nullopt, 480}};
  const CacheKey d = digest_from({5});
  const std::vector<FrameRange> spans = {{0, 100}, {200, 400}};
  // An identity map over 960 frames has just its two ends as markers, 0 to 0 and 960 to 960.
  const auto identity = resample_core::time_map_identity(960);
  const std::string head = "[\"merrow/voice-input-v3\"," + kFp + "," + digest_text(d) +
                           R"(,["natural","final"],{"rate":48000,"frames":960,"points":[)"
                           R"({"position":0,"pitch":220.0},{"position":480,"pitch":null}]},)";
  const std::string identity_text = R"([{"source":0,"render":0},{"source":960,"render":960}])";
  // Without guides the field is null. The call after it passes spans, which are written as a list
  // of pairs, and another map, so both trailing fields are seen to vary.
  expect_key_text(hash_voice_input_key(kVoiceInputKeyTag, fingerprint(), d, RenderEngine::Natural,
                                       RenderQuality::Final, curve, -1.5f, std::nullopt,
                                       identity),
                  head + "-1.5,null," + identity_text + "]", "no guides");
  expect_key_text(hash_voice_input_key(kVoiceInputKeyTag, fingerprint(), d, RenderEngine::Natural,
                                       RenderQuality::Final, curve, 0.0f,
                                       std::span<const FrameRange>(spans), warp_map()),
                  head + "0.0,[[0,100],[200,400]]," + std::string(kWarpText) + "]", "midi guides");
}

// Makes note i from its index: ids start at 1, and each note covers 900 of its 1000 frames, so
// neighbours do not touch. The curve has a point without pitch in the middle. Even notes carry a
// vibrato and odd ones a glide, so two notes in a row show both forms.
pitch_core::Note sample_note(std::uint64_t i) {
  pitch_core::Note n;
  n.id = pitch_core::NoteId{i + 1};
  n.range = {i * 1000, i * 1000 + 900};
  n.center = 220.0f + static_cast<float>(i % 97) * 0.37f;
  n.confidence = 0.8125f;
  n.source_curve = {{i * 1000, 220.5f}, {i * 1000 + 256, std::nullopt}, {i * 1000 + 512, 221.0f}};
  n.expression.drift_cents = -3.5f;
  n.expression.modulation_rms_cents = 12.25f;
  if (i % 2 == 0) {
    n.expression.vibrato = pitch_core::Vibrato{i * 1000 + 256, 5.5f, 30.0f};
  } else {
    n.expression.glide = pitch_core::Glide{200.0f, 230.0f};
  }
  return n;
}

// The source is one step longer than the notes need: with 5 notes the last ends at 4900 of 6000
// frames. The next id is one above the highest in use.
pitch_core::NoteSequence sample_sequence(std::uint64_t count) {
  pitch_core::NoteSequence s;
  s.rate = 48000;
  s.source_frames = count * 1000 + 1000;
  s.next_id = count + 1;
  s.notes.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) s.notes.push_back(sample_note(i));
  return s;
}

TEST(ContentDigests, AreTheHashOfTheCompactDocumentText) {
  // 0 covers the empty list, 1 a list without separators, and 5 a longer one with both vibrato and
  // glide notes.
  for (std::uint64_t count : {0u, 1u, 5u}) {
    const auto seq = sample_sequence(count);
    const std::string text = test_support::compact(seq);
    EXPECT_EQ(hex(digest_note_sequence(seq)), project_core::to_hex(sha_of(text))) << text;
  }
  pitch_core::PitchTrack track;
  track.detector = pitch_core::DetectorId::SwiftF0;
  track.source_rate = 44100;
  track.analysis_rate = 16000;
  track.source_frames = 44100;
  track.analysis_hop = 160;
  // Hashed once before any frame is added, so an empty frame list is covered too.
  EXPECT_EQ(hex(digest_pitch_track(track)),
            project_core::to_hex(sha_of(test_support::compact(track))));
  // A hop of 160 frames at 16000 Hz is 10 ms, which is 441 frames at 44100 Hz. Frame 2 lacks the
  // raw pitch and frame 3 the final pitch, so both optional fields appear with and without a
  // value.
  for (std::uint64_t i = 0; i < 4; ++i) {
    pitch_core::PitchFrame f;
    f.analysis_position = i * 160;
    f.source_position = i * 441;
    f.raw_pitch_hz = i == 2 ? std::nullopt : std::optional<double>(220.25 + static_cast<double>(i));
    f.raw_confidence = 0.5f;
    f.confidence = i == 3 ? 0.0f : 0.5f;
    if (i != 3) f.pitch = 220.25f;
    f.level_dbfs = -20.0f;
    track.frames.push_back(f);
  }
  EXPECT_EQ(hex(digest_pitch_track(track)),
            project_core::to_hex(sha_of(test_support::compact(track))))
      << test_support::compact(track);
}

// A digest stands for a document's text, so it must fail where writing that document fails, and
// with the same error, instead of returning a hash of half a text.
TEST(ContentDigests, FailWithTheWritersError) {
  auto seq = sample_sequence(3);
  // Unlike the settings above, where NaN becomes null, a note with a NaN confidence cannot be
  // written at all.
  seq.notes[2].confidence = std::numeric_limits<float>::quiet_NaN();
  const auto written = to_json_text(seq, project_core::JsonStyle::Compact);
  ASSERT_FALSE(written);
  const auto digest = digest_note_sequence(seq);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error(), written.error());
  // The digest is made before any key sees it; an unwritable key input fails the key.
  seq.notes[2].confidence = 0.5f;
  // The confidence is valid again by now, so the center of 0 in another note is the one thing that
  // makes this digest fail.
  seq.notes[1].center = 0.0f;
  EXPECT_FALSE(digest_note_sequence(seq));
}

}  // namespace
}  // namespace merrow_engine
