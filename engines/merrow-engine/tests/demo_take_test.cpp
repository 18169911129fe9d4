/*
 * Runs the demo import and the session import calls end to end on real files in scratch
 * directories. The demo vocal is written out, decoded, analysed and tuned, and the resulting
 * project is then read back through the session's status. A table test checks the choice of scale
 * by itself, without audio. The other import tests use history.revision as the sign of a commit: a
 * new session stands at 0, a new asset takes it to 1, and a refused or repeated import leaves it
 * alone. Engines are built with their own settings, so the limits under test travel with the
 * engine.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "merrow-engine/api/demo_take.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace merrow_engine {
namespace {

// The score decides, not the number beside the key: 0.44 with 0.3 falls back to C chromatic, while
// 0.45 with 0.1 is accepted as D minor. With no best key the first candidate is judged by the same
// limit.
TEST(DemoTake, ScaleComesFromTheChosenCandidatesScore) {
  struct Row {
    const char* what;
    ContourKey key;
    harmony_core::Scale scale;
  };
  // The tonic counts semitones up from C, so 2 is D, 7 is G and 9 is A. The scores 0.45 and 0.44
  // sit on either side of the limit, and 0.45 itself passes.
  const ContourKeyCandidate d_minor_45{2, harmony_core::KeyMode::Minor, 0.45f};
  const ContourKeyCandidate g_major_44{7, harmony_core::KeyMode::Major, 0.44f};
  const ContourKeyCandidate a_major_60{9, harmony_core::KeyMode::Major, 0.60f};
  // The last row has an A major candidate at 0.60 in second place and still expects chromatic: the
  // fallback looks at the front of the list and does not search for a higher score.
  const Row rows[] = {
      {"no key, no candidates",
       {},
       harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Chromatic)},
      {"best scored 0.44",
       {g_major_44, 0.3f, {g_major_44}},
       harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Chromatic)},
      {"best scored 0.45, minor",
       {d_minor_45, 0.1f, {d_minor_45}},
       harmony_core::Scale::of(harmony_core::PitchClass::D, harmony_core::ScaleKind::Minor)},
      {"no best: the first candidate",
       {std::nullopt, 0.0f, {a_major_60, g_major_44}},
       harmony_core::Scale::of(harmony_core::PitchClass::A, harmony_core::ScaleKind::Major)},
      {"no best, first candidate 0.44",
       {std::nullopt, 0.0f, {g_major_44, a_major_60}},
       harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Chromatic)},
  };
  for (const Row& row : rows) EXPECT_EQ(demo_scale_from_key(row.key), row.scale) << row.what;
}

// Without ONNX Runtime: YIN finds the tune, the demo is tuned to C major, and the fresh
// session has nothing to undo and nothing unsaved.
TEST(DemoTake, ImportsAnalysesAndTunesTheDemoWithYin) {
  scratch_dir::ScratchDir dir("engine-demo-take");
  EngineSettings settings = default_engine_settings();
  // Nothing creates this file in the scratch directory, so no runtime can be loaded from the path.
  // The hook set below also answers false, which keeps the result the same on machines that have
  // ONNX Runtime installed.
  settings.onnx_runtime_path = dir.path() / "no-runtime.so";
  auto engine = new_engine(settings);
  ASSERT_TRUE(engine.has_value()) << engine.error().display();
  (*engine)->hooks.onnx_runtime_found = [] { return false; };

  // The "demo" folder does not exist yet; the import has to create it before it can write the
  // vocal there.
  auto take = import_demo_take(**engine, dir.path() / "demo", {});
  ASSERT_TRUE(take.has_value()) << take.error().display();
  EXPECT_EQ(take->detector, DetectorKind::Yin);
  EXPECT_EQ(take->demo_path, dir.path() / "demo" / kDemoVocalFileName);
  EXPECT_EQ(take->waveform.levels.front().size(), kDemoWaveformBins);

  const SessionStatus status = session_status_api(take->session);
  EXPECT_FALSE(status.can_undo);
  EXPECT_FALSE(status.can_redo);
  EXPECT_FALSE(status.dirty);
  // The reference points into what status holds, so status stays a named local for as long as
  // project is read.
  const Project& project = *status.project;
  EXPECT_EQ(project.name, "Starlight Vocal Take");
  EXPECT_EQ(project.render.sample_rate, 44100u);
  ASSERT_EQ(project.tracks.size(), 1u);
  EXPECT_EQ(project.tracks[0].name, "Lead Vocal");
  // The ids handed back with the take must be the ones stored in the project, because a caller
  // uses them to address the track, clip and asset afterwards.
  EXPECT_EQ(project.tracks[0].id, take->track);
  ASSERT_EQ(project.tracks[0].clips.size(), 1u);
  EXPECT_EQ(project.tracks[0].clips[0].name, "Starlight Take");
  EXPECT_EQ(project.tracks[0].clips[0].id, take->clip);
  EXPECT_EQ(project.tracks[0].clips[0].position, 0u);
  ASSERT_EQ(project.assets.size(), 1u);
  EXPECT_EQ(project.assets[0].id, take->asset);

  ASSERT_TRUE(project.tuning.rules.has_value());
  EXPECT_EQ(project.tuning.rules->scale,
            harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Major));
  EXPECT_EQ(project.tuning.rules->max_shift_semitones, 3.0);
  EXPECT_TRUE(project.tuning.automatic);
  EXPECT_EQ(project.tuning.concert_pitch.hz(), 440.0);

  ASSERT_TRUE(take->contour.key.best.has_value());
  // Here the tonic is a plain number, 0 for C. It has to agree with the C major scale in the
  // tuning rules, which was chosen from this same key.
  EXPECT_EQ(take->contour.key.best->tonic, 0);
  EXPECT_EQ(take->contour.key.best->mode, harmony_core::KeyMode::Major);
  // The tuned scale rests on this score: a best key under 0.45 would have given the chromatic
  // scale, as the table test shows.
  EXPECT_GE(take->contour.key.best->score, kDemoKeyMinScore);
  EXPECT_GE(take->contour.notes.size(), 10u);
  for (const ContourNote& note : take->contour.notes) {
    EXPECT_EQ(note.envelope.size(), kEnvelopePoints);
  }

  // A second demo take reuses the written file.
  const auto written = std::filesystem::last_write_time(take->demo_path);
  auto again = import_demo_take(**engine, dir.path() / "demo", {});
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(std::filesystem::last_write_time(again->demo_path), written);
}

TEST(DemoTake, AddingTheSameFileTwiceKeepsOneAsset) {
  scratch_dir::ScratchDir dir("engine-add-asset");
  auto path = write_demo_vocal(dir.path());
  ASSERT_TRUE(path.has_value()) << path.error().display();
  auto session = new_project_session("Song", 44100);
  ASSERT_TRUE(session.has_value());
  const auto limits = engine_decode_limits(default_engine_settings());
  auto first = add_audio_asset(*session, *path, limits, 65536, {});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(session->history.revision, 1u);
  // The added "." gives the same file a different path text, so the repeat has to be recognised by
  // more than comparing the paths as they were passed.
  auto second = add_audio_asset(*session, dir.path() / "." / path->filename(), limits, 65536, {});
  ASSERT_TRUE(second.has_value()) << second.error().display();
  // The second member of the returned pair is the asset's id, and equal ids mean that the first
  // asset was found again.
  EXPECT_EQ(second->second, first->second);
  EXPECT_EQ(session->history.revision, 1u);  // nothing committed
  EXPECT_EQ(session_status_api(*session).project->assets.size(), 1u);

  auto missing = add_audio_asset(*session, dir.path() / "absent.wav", limits, 65536, {});
  EXPECT_FALSE(missing.has_value());
}

TEST(SessionImport, TheEngineWrappersImportWithTheEngineLimitsAndPublish) {
  scratch_dir::ScratchDir dir("engine-add-asset-api");
  auto path = write_demo_vocal(dir.path());
  ASSERT_TRUE(path.has_value()) << path.error().display();
  auto engine = new_engine(default_engine_settings());
  ASSERT_TRUE(engine.has_value());
  auto session = new_project_session("Song", 44100);
  ASSERT_TRUE(session.has_value());
  // The view must be taken before the import. It goes stale when the session publishes a new
  // state, and that is how the test sees the publish.
  const SessionView before = session_view(*session);
  auto first = add_audio_asset_api(*session, *path, **engine, {});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_FALSE(before.is_current());  // published
  EXPECT_EQ(session->history.revision, 1u);
  // The engine-first form forwards to it: the same file is the same asset.
  auto again = add_audio_asset_from_path(**engine, *session, *path, {});
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(again->second, first->second);
  EXPECT_EQ(session->history.revision, 1u);

  // The engine's limits apply: a byte ceiling below the file's size refuses it.
  EngineSettings tight = default_engine_settings();
  // At four bytes a frame after 68 other bytes, 1024 bytes would hold only 239 frames, far less
  // than the take.
  tight.max_encoded_bytes = 1024;
  auto small = new_engine(tight);
  ASSERT_TRUE(small.has_value());
  // A new session is needed because the first one already holds this file, and a repeat could be
  // answered with the existing asset.
  auto fresh = new_project_session("Song", 44100);
  ASSERT_TRUE(fresh.has_value());
  auto refused = add_audio_asset_from_path(**small, *fresh, *path, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid project: file is not a regular source or exceeds the project resource limit");
  EXPECT_EQ(fresh->history.revision, 0u);
}

// A path the bundle cannot store as text is refused when it enters the project, with the
// project unchanged and saving still possible.
TEST(SessionImport, APathThatIsNotUtf8IsRefusedWhenCommitted) {
  scratch_dir::ScratchDir dir("engine-add-asset-latin1");
  auto demo = write_demo_vocal(dir.path());
  ASSERT_TRUE(demo.has_value()) << demo.error().display();
  // The byte 0xE9 is an accented e in Latin-1. In UTF-8 it opens a three-byte sequence, and the
  // dot after it cannot continue one, so the name is invalid.
  const std::filesystem::path latin1 = dir.path() / "caf\xe9.wav";
  // The content is a good copy of the demo, which leaves the name as the only reason to refuse it.
  std::filesystem::copy_file(*demo, latin1);
  auto engine = new_engine(default_engine_settings());
  ASSERT_TRUE(engine.has_value());
  auto session = new_project_session("Song", 44100);
  ASSERT_TRUE(session.has_value());

  auto refused = add_audio_asset_from_path(**engine, *session, latin1, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid project: the audio file's path is not valid UTF-8; rename the file or its "
            "folder to use it in a project");
  EXPECT_EQ(session->history.revision, 0u);
  EXPECT_TRUE(session_status_api(*session).project->assets.empty());

  // A MIDI guide at such a path: the edit is refused whole.
  auto added = add_audio_asset_api(*session, *demo, **engine, {});
  ASSERT_TRUE(added.has_value()) << added.error().display();
  auto asset = find_document_asset(*session, added->second);
  ASSERT_TRUE(asset.has_value());
  Track track = new_track("Lead");
  // The ids are copied out first, since the track and the clip are moved into the edits below.
  const TrackId track_id = track.id;
  Clip clip = new_clip(*asset, "Take", 0);
  const ClipId clip_id = clip.id;
  EditRequest build;
  build.edits.push_back(edit::AddTrack{std::move(track)});
  build.edits.push_back(edit::AddClip{std::move(clip), track_id});
  ASSERT_TRUE(apply_edit_api(*session, std::move(build)).has_value());
  // Read after the track and clip are in, so that it is the state a refused reference edit must
  // leave behind.
  const std::uint64_t revision = session->history.revision;
  // The bad name has to come first, because the revision compared below was read before the loop
  // and the good name commits an edit. Neither MIDI file exists on disk: setting the reference
  // needs only a path that can be stored. The byte 0xFF never occurs in UTF-8.
  for (const char* name : {"guide-\xff.mid", "guide.mid"}) {
    ReferenceTrack guide{MidiReference{dir.path() / name, std::nullopt, asset->fingerprint},
                         kDocumentAlignmentConfig, {}};
    EditRequest set;
    set.edits.push_back(edit::SetReference{std::move(guide), clip_id});
    auto applied = apply_edit_api(*session, std::move(set));
    if (std::string_view(name) == "guide.mid") {
      EXPECT_TRUE(applied.has_value()) << applied.error().display();
      continue;
    }
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().display(),
              "invalid project: the MIDI file's path is not valid UTF-8; rename the file or its "
              "folder to use it in a project");
    EXPECT_EQ(session->history.revision, revision);
  }
  // What was committed saves.
  EXPECT_TRUE(save_project_bundle(*session, dir.path() / "song.merrow", false).has_value());
}

}  // namespace
}  // namespace merrow_engine
