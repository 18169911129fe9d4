/*
 * Aligns a short analysed take to a MIDI melody or to another recording and checks the matches,
 * the refusals and the timing warp that follow. One fixture writes the take and the melody to a
 * scratch directory, records their fingerprints and hands out session views of the project. Tests
 * then alter one thing, such as the analyses, the guide's source or the bytes on disk, and expect
 * a particular error. Because fingerprints are recorded when the fixture is built, a later change
 * to a file shows up as a mismatch.
 */
#include "merrow-engine/api/guide_alignment.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "midi-core/smf_write.hpp"
#include "project-core/files/sha256.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "session_fixtures.hpp"

namespace merrow_engine {
namespace {

// The take lasts two seconds. The melody uses 480 ticks per quarter and a quarter lasts half a
// second, or 24000 frames, so one tick is 50 frames. The frame positions expected below follow
// from that.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kFrames = 96000;

// Returns the size and SHA-256 of the bytes as the file's identity. Tests that overwrite a file
// drop this result on purpose, so the guide keeps the old identity.
AssetFingerprint guide_alignment_write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return {bytes.size(), project_core::sha256_hex(bytes)};
}

// A take on disk with three analysed notes (A4, B4, C5 for half a second each from 0.25 s)
// and a MIDI melody of the same three notes from tick 0, lasting one, one and a half and
// half a quarter (a quarter is half a second).
struct GuideFixture {
  // Must stay the first member: midi_path is initialised from it, and members are initialised in
  // declaration order. It is also destroyed last, after the members that name files inside it.
  scratch_dir::ScratchDir dir{"guide-alignment-test"};
  Project project;
  // Views share this map instead of copying it, so a test can empty it and the views see the
  // change.
  std::shared_ptr<AnalysisMap> analyses = std::make_shared<AnalysisMap>();
  std::shared_ptr<const RevisionToken> token = std::make_shared<RevisionToken>();
  std::filesystem::path midi_path = dir.path() / "melody.mid";
  AssetFingerprint midi_fingerprint;

  GuideFixture() {
    project = *new_project("Song", kRate);
    // Filler bytes, not a playable recording. The analysis is supplied ready-made below, so the
    // take needs nothing more than a file with a matching fingerprint.
    const std::vector<std::uint8_t> audio(1000, 7);
    AudioAsset asset = test_support::fixture_asset(kRate, kFrames);
    asset.path = dir.path() / "take.wav";
    // Path and fingerprint have to be set before the asset is used for the clip and copied into
    // the project; later changes to this local would not reach the project.
    asset.fingerprint = guide_alignment_write_file(asset.path, audio);
    Track track = new_track("Lead");
    track.clips.push_back(new_clip(asset, "Take", 0));
    project.assets.push_back(asset);
    project.tracks.push_back(std::move(track));

    // The general fixture analysis is kept except for its notes, which are replaced by three of
    // 24000 frames each. The next id has to move past the last of them.
    auto analysis = std::make_shared<AnalysisResult>(test_support::fixture_analysis(asset));
    analysis->notes.notes = {test_support::note_at(1, 12000, 36000, 440.0f),
                             test_support::note_at(2, 36000, 60000, 493.88f),
                             test_support::note_at(3, 60000, 84000, 523.25f)};
    analysis->notes.next_id = 4;
    (*analyses)[asset.id] = analysis;

    midi_core::ExportTrack melody;
    melody.name = "Melody";
    // Each note is start tick, end tick, key and velocity. Keys 69, 71 and 72 are A4, B4 and C5,
    // the take's own pitches, so matching by pitch is unambiguous. The lengths of 480, 720 and 240
    // ticks make 24000, 36000 and 12000 frames, so only the first note is as long as its
    // counterpart in the take.
    melody.notes = {{0, 480, 69, 96}, {480, 1200, 71, 96}, {1200, 1440, 72, 96}};
    auto bytes = midi_core::encode_smf_tracks({1440, midi_core::kDefaultTempo, 480},
                                              std::span(&melody, 1));
    EXPECT_TRUE(bytes);
    midi_fingerprint = guide_alignment_write_file(midi_path, *bytes);
  }

  const Clip& clip() const { return project.tracks[0].clips[0]; }

  // Each call copies the project as it stands and draws a new session id. A test that compares
  // session ids must therefore keep one view and reuse it.
  SessionView view() const {
    SessionView v;
    v.status.project = std::make_shared<const Project>(project);
    v.status.revision = 7;
    v.analyses = analyses;
    v.revision_token = token;
    v.session_id = new_uuid();
    return v;
  }

  ReferenceTrack midi_guide(pitch_core::ReferenceMode mode = pitch_core::ReferenceMode::PitchOnly,
                            float timing = 1.0f) const {
    ReferenceTrack guide;
    guide.source = MidiReference{midi_path, std::nullopt, midi_fingerprint};
    // Starts from the document's standard settings and overrides just the mode and the timing
    // strength, the two values that decide whether a warp is made.
    guide.settings = kDocumentAlignmentConfig;
    guide.settings.mode = mode;
    guide.settings.timing_strength = timing;
    return guide;
  }
};

// A success becomes a marker text, so a refusal that does not happen fails as a plain text
// mismatch.
std::string failure_text(const std::expected<pitch_core::SavedAlignment, EngineError>& r) {
  return r ? "<aligned>" : r.error().display();
}

TEST(GuideAlignment, MidiGuideMatchesEveryNote) {
  GuideFixture f;
  const SessionView view = f.view();
  auto aligned = align_clip_guide(view, f.clip().id, f.midi_guide(), sync_core::cancel_token_new());
  ASSERT_TRUE(aligned) << aligned.error().display();
  EXPECT_EQ(aligned->source_rate, kRate);
  EXPECT_EQ(aligned->source_frames, kFrames);
  // A MIDI file has no sample rate of its own; its notes are placed on the take's clock, so the
  // take's rate is reported.
  EXPECT_EQ(aligned->reference_rate, kRate);
  EXPECT_EQ(aligned->config, f.midi_guide().settings);
  ASSERT_EQ(aligned->matches.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& m = aligned->matches[i];
    EXPECT_EQ(m.status, pitch_core::MatchStatus::Matched) << i;
    ASSERT_TRUE(m.reference) << i;
    // Melody notes are numbered from 1 in order, so note i of the take pairs with reference i + 1
    // when counting from 0.
    EXPECT_EQ(m.reference->id, pitch_core::NoteId{i + 1});
  }
  // The melody on the take's clock.
  EXPECT_EQ(aligned->matches[1].reference->span, (pitch_core::SourceSpan{24000, 60000}));
  for (std::size_t i = 0; i < 3; ++i) {
  }
  EXPECT_TRUE(aligned->unmatched_reference_ids.empty());
}

TEST(GuideAlignment, Refusals) {
  GuideFixture f;
  const auto cancel = sync_core::cancel_token_new();

  EXPECT_EQ(failure_text(align_clip_guide(f.view(), new_clip_id(), f.midi_guide(), cancel)),
            "invalid input: unknown clip");

  // A separate fixture, because clearing the shared map would also take the analysis away from the
  // cases that use f.
  GuideFixture no_analysis;
  no_analysis.analyses->clear();
  EXPECT_EQ(failure_text(align_clip_guide(no_analysis.view(), no_analysis.clip().id,
                                          no_analysis.midi_guide(), cancel)),
            "invalid input: analyze the lead before aligning a guide");

  // A guide recording that was never analysed.
  GuideFixture vocal;
  AudioAsset second = vocal.project.assets[0];
  // The copy shares the take's file and fingerprint, but its new id has no entry in the analyses.
  second.id = new_asset_id();
  vocal.project.assets.push_back(second);
  ReferenceTrack vocal_guide = vocal.midi_guide();
  vocal_guide.source = VocalReference{second.id};
  EXPECT_EQ(failure_text(align_clip_guide(vocal.view(), vocal.clip().id, vocal_guide, cancel)),
            "invalid input: analyze the guide asset before aligning it");

  // A MIDI guide pointing at the project's own recording.
  ReferenceTrack audio_guide = f.midi_guide();
  // Path and fingerprint change together, so the file matches its recorded identity and the
  // refusal comes from the media type.
  std::get<MidiReference>(audio_guide.source).path = f.project.assets[0].path;
  std::get<MidiReference>(audio_guide.source).fingerprint = f.project.assets[0].fingerprint;
  EXPECT_EQ(failure_text(align_clip_guide(f.view(), f.clip().id, audio_guide, cancel)),
            "invalid input: project guide has inconsistent media type");

  // The guide's own check: a relative path.
  ReferenceTrack relative = f.midi_guide();
  std::get<MidiReference>(relative.source).path = "melody.mid";
  auto r = align_clip_guide(f.view(), f.clip().id, relative, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EngineErrorKind::Project);
}

TEST(GuideAlignment, MidiFileIsCheckedOnTheBytesItParses) {
  GuideFixture f;
  const ReferenceTrack guide = f.midi_guide();
  // Same size, other bytes: a file changed since the guide was loaded is refused, never
  // aligned.
  std::vector<std::uint8_t> bytes(f.midi_fingerprint.encoded_bytes, 0);
  {
    std::ifstream in(f.midi_path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Flipping the lowest bit of the last byte keeps the length, so the size cannot give the change
  // away and the hash has to.
  bytes.back() ^= 1;
  guide_alignment_write_file(f.midi_path, bytes);
  auto changed = align_clip_guide(f.view(), f.clip().id, guide, sync_core::cancel_token_new());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, EngineErrorKind::Project);
  EXPECT_EQ(changed.error().display(),
            "audio asset bytes differ from the recorded identity at " + f.midi_path.string());

  // A file beyond the reference limit is refused without being read whole.
  std::filesystem::resize_file(f.midi_path, kMidiReferenceLimit + 1);
  auto big = align_clip_guide(f.view(), f.clip().id, guide, sync_core::cancel_token_new());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, EngineErrorKind::Project);
}

TEST(GuideSource, OpensEachKindWithItsOwnCheck) {
  GuideFixture f;
  const auto token = sync_core::cancel_token_new();
  ReferenceTrack vocal;
  vocal.source = VocalReference{f.project.assets[0].id};
  auto opened = open_guide_asset(f.view(), vocal, token);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->kind, GuideSourceKind::Vocal);
  EXPECT_EQ(opened->asset, f.project.assets[0].id);
  // Paths come back in canonical form, so the expected path is resolved too; a scratch directory
  // may be reached through a symbolic link.
  EXPECT_EQ(opened->path, std::filesystem::canonical(f.project.assets[0].path));

  auto midi = open_guide_asset(f.view(), f.midi_guide(), token);
  ASSERT_TRUE(midi) << midi.error().display();
  EXPECT_EQ(midi->kind, GuideSourceKind::Midi);
  // A MIDI guide is a file outside the project's asset list, so it has no asset id.
  EXPECT_FALSE(midi->asset.has_value());
  EXPECT_EQ(midi->path, std::filesystem::canonical(f.midi_path));

  ReferenceTrack unknown;
  // A freshly drawn id cannot belong to an asset in the project, so the lookup fails before a file
  // comes into play.
  unknown.source = VocalReference{AssetId{new_uuid()}};
  auto missing = open_guide_asset(f.view(), unknown, token);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProjectErrorKind::Missing);

  // One byte of the MIDI file changed since the guide was loaded.
  std::vector<std::uint8_t> bytes(f.midi_fingerprint.encoded_bytes, 0);
  {
    std::ifstream in(f.midi_path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  bytes.back() ^= 1;
  guide_alignment_write_file(f.midi_path, bytes);
  auto changed = open_guide_asset(f.view(), f.midi_guide(), token);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, ProjectErrorKind::AssetChanged);
}

TEST(GuideAlignment, TimingWarpOnlyWhenTimingIsFollowed) {
  GuideFixture f;
  auto engine = new_engine(default_engine_settings());
  ASSERT_TRUE(engine);
  // One view serves the whole test, since the session id is compared with the prepared result
  // below.
  const SessionView view = f.view();
  const auto cancel = sync_core::cancel_token_new();
  struct Case {
    const char* what;
    ReferenceTrack guide;
    bool warp;
  };
  ReferenceTrack skipped = f.midi_guide(pitch_core::ReferenceMode::PitchAndDuration);
  // A manual entry without a reference leaves that take note unmatched. With all three skipped,
  // timing has nothing to follow, even in a mode that would use it.
  for (std::uint64_t id = 1; id <= 3; ++id) skipped.manual.push_back({pitch_core::NoteId{id}, std::nullopt});
  // A warp needs three things at once: a mode that includes duration, a timing strength above zero
  // and at least one matched note. The first three cases each remove one of them. The order
  // matters, as cases[3] and cases[0] are used again below.
  const Case cases[] = {
      {"pitch only", f.midi_guide(pitch_core::ReferenceMode::PitchOnly, 1.0f), false},
      {"no timing strength", f.midi_guide(pitch_core::ReferenceMode::PitchAndDuration, 0.0f), false},
      {"every note skipped", skipped, false},
      {"timing followed", f.midi_guide(pitch_core::ReferenceMode::PitchAndDuration, 1.0f), true},
  };
  for (const Case& c : cases) {
    auto prepared = prepare_guide_alignment(**engine, view, f.clip().id, c.guide, cancel);
    ASSERT_TRUE(prepared) << c.what << ": " << prepared.error().display();
    EXPECT_EQ(prepared->timing_warp.has_value(), c.warp) << c.what;
    EXPECT_EQ(prepared->guide, c.guide);
    EXPECT_EQ(prepared->clip, f.clip().id);
    EXPECT_EQ(prepared->session_id, view.session_id);
    EXPECT_EQ(prepared->revision, 7U);
  }
  // Followed timing gives the second note the melody's longer length: 24000 source frames
  // become 36000 render frames.
  auto prepared = prepare_guide_alignment(**engine, view, f.clip().id, cases[3].guide, cancel);
  ASSERT_TRUE(prepared && prepared->timing_warp);
  const auto& warp = *prepared->timing_warp;
  EXPECT_EQ(warp.front(), (resample_core::WarpMarker{0, 0}));
  // Take note 2 covers source frames 36000 to 60000, and the warp must have a marker exactly at
  // both borders. Their render distance is the note's new length, which at full strength equals
  // the melody note's 720 ticks * 50 = 36000 frames.
  const auto second_start = std::find_if(warp.begin(), warp.end(),
                                         [](const auto& m) { return m.source == 36000; });
  const auto second_end = std::find_if(warp.begin(), warp.end(),
                                       [](const auto& m) { return m.source == 60000; });
  ASSERT_NE(second_start, warp.end());
  ASSERT_NE(second_end, warp.end());
  EXPECT_EQ(second_end->render - second_start->render, 36000U);

  auto cancelled = sync_core::cancel_token_new();
  // Cancelled before the call, so the result does not depend on timing. Even the pitch-only guide,
  // which succeeded above, must now stop with Cancelled.
  sync_core::cancel(cancelled);
  auto stopped = prepare_guide_alignment(**engine, view, f.clip().id, cases[0].guide, cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, EngineErrorKind::Cancelled);
}

}  // namespace
}  // namespace merrow_engine
