// The executor's harmony-voice, detector, guide, export and companion actions against an App
// holding an imported take (YIN engine, real job threads, scripted file dialogs).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "app_fixtures.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "scripted_dialogs.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;

// Runs AppActions through the executor on an App that holds a freshly imported sung take, then
// checks the project, status and notice they leave. SetUp imports the take directly and adopts it,
// so a test starts with a current clip. An action that opens a dialog takes its answer from the
// scripted queue, so the answer is pushed before run. Work that goes on in a job is finished by
// pumping frames with until_ready, after which status() and clip() read the session afresh.
struct TakeApp : ::testing::Test {
  scratch_dir::ScratchDir dir{"merrow-panels"};
  test_support::ScriptedDialogs dialogs;
  ExecutorHooks hooks;
  // Members are destroyed in reverse order, so the App goes before the scratch folder that its
  // recordings_folder callback reads and before the dialogs.
  std::unique_ptr<App> app;

  void SetUp() override {
    AppCreation c;
    c.engine = test_support::yin_engine();
    c.presets_file = dir / "custom-presets.tsv";
    c.recordings_folder = [this]() -> std::expected<fs::path, UserFileError> { return dir.path(); };
    c.demo_folder = []() -> std::expected<fs::path, me::EngineError> {
      return std::unexpected(me::EngineError::invalid_input("no demo in this test"));
    };
    auto created = App::create(std::move(c));
    ASSERT_TRUE(created.has_value()) << created.error().display();
    app = std::move(*created);
    const fs::path take = dir / "take.wav";
    test_support::write_wav(take, test_support::sung_phrases(44100));
    // Called directly instead of as a job, so the project is there when SetUp ends, without any
    // frames having run.
    auto imported = import_audio_project(*app->engine, take, {}, JobProgress{});
    ASSERT_TRUE(imported.has_value()) << imported.error();
    adopt_loaded_project(*app, *imported);
    hooks.dialogs = &dialogs;
  }

  void run(AppAction action) { run_actions(*app, hooks, std::move(action)); }
  me::SessionStatus status() const { return me::session_status(app->session); }
  // Needs current_clip to be in the project, as the lookup is dereferenced unchecked. The
  // reference points into the current project, so a test that compares across an edit copies what
  // it needs first.
  const me::Clip& clip() const { return *me::find_clip(*status().project, app->current_clip); }

  // Frames until the busy state is over (60 s at most).
  bool until_ready() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      // The frame runs before the status is looked at, so even an App that is already Ready gets
      // one frame.
      run_frame_events(*app);
      if (app->status == AppStatus::Ready) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only the deadline leads here; callers wrap the call in ASSERT_TRUE so that a stuck job fails
    // the test instead of hanging it.
    return false;
  }

  // Looks at the notice now held, whichever action set it, so a test with several cases resets it
  // between them.
  bool error_shown() const { return app->notice && app->notice->kind == NoticeKind::Error; }
};

// Puts a scale-degree voice and a fixed-interval voice side by side, so each action can be seen to
// reach the voice with its id and leave the other alone, and each mode to take only its own step
// value.
TEST_F(TakeApp, VoiceActionsChangeOnlyTheFirstVoiceWithTheirId) {
  run(AppAction::AddHarmonyRecipe{0});  // a third above: one scale-degree voice
  ASSERT_EQ(clip().voices.size(), 1U);
  const auto third = clip().voices[0];
  ASSERT_TRUE(std::holds_alternative<pitch_core::DiatonicHarmony>(third.mode));
  // A fixed-interval voice next to it.
  auto fifth = third;
  // The offset keeps the two ids distinct, which every lookup by id below depends on.
  fifth.id = third.id + 100;
  fifth.mode = pitch_core::FixedHarmony{7};
  // SetVoices carries the whole list, so the existing voice is listed again; without it the clip
  // would keep only the new one.
  ASSERT_EQ(commit_session_change(app->session, {me::edit::SetVoices{{third, fifth}, app->current_clip}}, std::nullopt)
                .kind,
            EditOutcome::Kind::Changed);
  const auto voice = [&](std::uint64_t id) {
    for (const auto& v : clip().voices) {
      if (v.id == id) return v;
    }
    ADD_FAILURE() << "voice " << id << " missing";
    return pitch_core::VoiceSpec{};
  };
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // std::get throws when the voice holds another mode, so these two helpers also show that an
  // update has not switched a voice from one mode to the other.
  const auto degrees = [&](std::uint64_t id) { return std::get<pitch_core::DiatonicHarmony>(voice(id).mode).degrees; };
  const auto semitones = [&](std::uint64_t id) { return std::get<pitch_core::FixedHarmony>(voice(id).mode).semitones; };

  // Switch A is the mute and switch B the solo; toggling A twice brings the voice back to unmuted.
  run(AppAction::ToggleVoiceSwitchA{third.id});
  EXPECT_TRUE(voice(third.id).settings.mix.mute);
  EXPECT_FALSE(voice(fifth.id).settings.mix.mute);
  run(AppAction::ToggleVoiceSwitchA{third.id});
  EXPECT_FALSE(voice(third.id).settings.mix.mute);
  run(AppAction::ToggleVoiceSwitchB{fifth.id});
  EXPECT_TRUE(voice(fifth.id).settings.mix.solo);

  // Faders are clamped; a scale-degree voice ignores the interval and a fixed one the degrees.
  run(AppAction::UpdateVoice{third.id, 5.0f, -3.0f, 20.0f, true, 12, true, 30});
  // The upper limits at work: 30 degrees become 14, gain 5 becomes 2 and formant 20 becomes 12,
  // while pan -3 stops at its lower limit of -1.
  EXPECT_EQ(degrees(third.id), 14);
  EXPECT_FLOAT_EQ(voice(third.id).settings.mix.gain, 2.0f);
  EXPECT_FLOAT_EQ(voice(third.id).settings.mix.pan, -1.0f);
  EXPECT_FLOAT_EQ(voice(third.id).settings.formant_semitones, 12.0f);
  // Zero degrees is no step: it turns to the nearest step on the other side.
  run(AppAction::UpdateVoice{third.id, 1.0f, 0.0f, 0.0f, false, 0, true, 0});
  // The result depends on the degrees held before: 14 is positive, so zero lands on -1, and the
  // same action run again from -1 lands on 1. The two calls therefore cannot change places with
  // the one above.
  EXPECT_EQ(degrees(third.id), -1);
  run(AppAction::UpdateVoice{third.id, 1.0f, 0.0f, 0.0f, false, 0, true, 0});
  EXPECT_EQ(degrees(third.id), 1);
  run(AppAction::UpdateVoice{fifth.id, nan, nan, nan, true, -100, true, 3});
  // An interval of -100 is held at -24, and the 3 degrees sent along have no effect on a fixed
  // voice.
  EXPECT_EQ(semitones(fifth.id), -24);
  // The copy made at the start still holds the right gain and pan, because the only earlier action
  // on this voice was the solo toggle.
  EXPECT_FLOAT_EQ(voice(fifth.id).settings.mix.gain, fifth.settings.mix.gain) << "a non-finite fader keeps its value";
  EXPECT_FLOAT_EQ(voice(fifth.id).settings.mix.pan, fifth.settings.mix.pan);
  EXPECT_FALSE(error_shown());

  // An id no voice has changes nothing and says nothing.
  const auto revision = status().revision;
  // The revision tells whether the project changed and the serial whether a notice was posted, so
  // the silence is checked as well as the lack of an edit.
  const auto serial = app->notice_serial;
  // Relies on neither voice having id 7.
  for (AppAction action : {AppAction{AppAction::RemoveVoice{7}}, AppAction{AppAction::ToggleVoiceSwitchA{7}},
                           AppAction{AppAction::UpdateVoice{7, 1.0f, 0.0f, 0.0f, true, 3, true, 3}}}) {
    run(std::move(action));
  }
  EXPECT_EQ(status().revision, revision);
  EXPECT_EQ(app->notice_serial, serial);

  run(AppAction::RemoveVoice{third.id});
  ASSERT_EQ(clip().voices.size(), 1U);
  EXPECT_EQ(clip().voices[0].id, fifth.id);
  ASSERT_TRUE(until_ready());
}

// The status right after run shows whether an analysis began: still Ready for the value 2, already
// Analyzing for Yin. No frame is pumped between the action and the check, so a quick job cannot
// hide the difference.
TEST_F(TakeApp, TheDetectorChoiceReanalysesTheClipAndUnknownChoicesAreIgnored) {
  run(AppAction::SetPitchDetector{static_cast<DetectorChoice>(2)});
  EXPECT_EQ(app->status, AppStatus::Ready);
  run(AppAction::SetPitchDetector{DetectorChoice::Yin});
  EXPECT_EQ(app->status, AppStatus::Analyzing);
  ASSERT_TRUE(until_ready());
  EXPECT_EQ(app->detector, DetectorChoice::Yin);
  // The text is read only when the expectation fails, and then error_shown has already found a
  // notice to read.
  EXPECT_FALSE(error_shown()) << app->notice->text;
}

// Takes a MIDI guide through its whole life: absent, cancelled, chosen, aligned again, cleared and
// brought back by undo. Both guide actions are tried first with nothing stored, where they must
// leave status and revision alone.
TEST_F(TakeApp, AMidiGuideIsChosenAlignedClearedAndAlignedAgainOnlyWhenStored) {
  // Without a stored guide there is nothing to align or clear.
  const auto revision = status().revision;
  run(AppAction::AlignGuide{});
  run(AppAction::ClearGuide{});
  EXPECT_EQ(app->status, AppStatus::Ready);
  EXPECT_EQ(status().revision, revision);

  // The take's own melody as the guide.
  const fs::path melody = dir / "melody.mid";
  // Exporting the take's own notes gives a guide file that is bound to resemble the clip, with no
  // MIDI data kept beside the test.
  dialogs.answers.push_back(std::optional(melody));
  run(AppAction::ExportMidi{});
  ASSERT_TRUE(until_ready());
  ASSERT_TRUE(fs::exists(melody)) << (app->notice ? app->notice->text : "");

  dialogs.answers.push_back(std::nullopt);  // cancelled: nothing starts
  run(AppAction::OpenFileDialog{3});
  EXPECT_EQ(app->status, AppStatus::Ready);
  dialogs.answers.push_back(std::optional(melody));
  run(AppAction::OpenFileDialog{3});
  // Three dialogs so far: the MIDI export, the cancelled choice and this one, which is why the
  // last is read at index 2.
  ASSERT_EQ(dialogs.asked.size(), 3U);
  EXPECT_EQ(dialogs.asked[2].title, "dialog.open_midi_guide");  // the App's texts are untranslated here
  EXPECT_EQ(dialogs.asked[2].filters.at(0).name, "MIDI");
  EXPECT_EQ(app->status, AppStatus::Aligning);
  ASSERT_TRUE(until_ready());
  ASSERT_TRUE(clip().reference.has_value()) << (app->notice ? app->notice->text : "");

  // No dialog answer is queued here: aligning again works from the guide stored in the clip.
  run(AppAction::AlignGuide{});
  EXPECT_EQ(app->status, AppStatus::Aligning);
  ASSERT_TRUE(until_ready());
  EXPECT_TRUE(clip().reference.has_value());

  run(AppAction::ClearGuide{});
  EXPECT_FALSE(clip().reference.has_value());
  run(AppAction::Undo{});
  EXPECT_TRUE(clip().reference.has_value()) << "clearing the guide is one undo step";
  ASSERT_TRUE(until_ready());
}

// The clip's guide when it names a vocal asset of the project, else none.
std::optional<me::AssetId> vocal_guide_asset(const me::Clip& clip) {
  if (!clip.reference) return std::nullopt;
  // get_if gives null for a guide of another kind, so such a guide looks the same to the caller as
  // no guide. The id is returned as stored, without a check that the project has the asset.
  const auto* vocal = std::get_if<me::VocalReference>(&clip.reference->source);
  if (vocal == nullptr) return std::nullopt;
  return vocal->asset;
}

// Searches the status it is handed, which is a snapshot, so pass one taken after the change in
// question.
bool analysed(const me::SessionStatus& status, const me::AssetId& asset) {
  return std::find(status.analysis_assets.begin(), status.analysis_assets.end(), asset) !=
         status.analysis_assets.end();
}

// Follows a vocal reference from the file dialog through alignment, undo, redo, saving and
// reopening. The states in between are kept as status snapshots, whose project stays as it was
// while the session moves on.
TEST_F(TakeApp, AVocalReferenceJoinsTheProjectAsTheAlignedGuideInOneUndoStepAndSurvivesSaving) {
  // The same line sung at another rate, so the guide has notes to match.
  const fs::path reference = dir / "reference.wav";
  // The take is at 44100 Hz, so the 48000 checked below can only come from this file.
  test_support::write_wav(reference, test_support::sung_phrases(48000));
  const auto before = status();
  dialogs.answers.push_back(std::optional(reference));
  run(AppAction::OpenFileDialog{2});
  ASSERT_EQ(dialogs.asked.size(), 1U);
  EXPECT_EQ(app->status, AppStatus::Aligning);
  ASSERT_TRUE(until_ready());
  ASSERT_FALSE(error_shown()) << app->notice->text;

  // The asset, its analysis and the guide naming it, aligned and shown.
  const auto added = status();
  ASSERT_EQ(added.project->assets.size(), before.project->assets.size() + 1);
  const me::AudioAsset asset = added.project->assets.back();
  // The asset stores the resolved path, so the expected one is resolved too; a scratch folder
  // reached through a symbolic link would otherwise not match.
  EXPECT_EQ(asset.path, fs::canonical(reference));
  EXPECT_EQ(asset.sample_rate, 48000U);
  EXPECT_TRUE(analysed(added, asset.id));
  // Compares an optional with a plain id, so a clip without a vocal guide fails here as well.
  ASSERT_EQ(vocal_guide_asset(clip()), asset.id);
  EXPECT_EQ(clip().reference->settings, me::kDocumentAlignmentConfig);
  ASSERT_TRUE(clip().reference_alignment.has_value());
  EXPECT_FALSE(clip().reference_alignment->matches.empty());
  EXPECT_TRUE(app->workspace.canvas.show_guide);
  EXPECT_TRUE(added.dirty);
  ASSERT_TRUE(app->notice.has_value());
  EXPECT_EQ(app->notice->kind, NoticeKind::Success) << app->notice->text;

  // Undo takes the alignment back, then the reference with its asset and analysis at once.
  run(AppAction::Undo{});
  EXPECT_EQ(vocal_guide_asset(clip()), asset.id);
  EXPECT_FALSE(clip().reference_alignment.has_value());
  run(AppAction::Undo{});
  EXPECT_FALSE(clip().reference.has_value());
  EXPECT_EQ(status().project->assets, before.project->assets);
  EXPECT_FALSE(analysed(status(), asset.id));
  // Two redos for the two undos: the first brings back the reference with its asset and analysis,
  // the second its alignment.
  run(AppAction::Redo{});
  run(AppAction::Redo{});
  EXPECT_EQ(*status().project, *added.project);
  ASSERT_TRUE(until_ready());

  dialogs.answers.push_back(std::optional(dir / "song"));
  run(AppAction::SaveAs{});
  ASSERT_TRUE(test_support::finish_save(*app));
  ASSERT_TRUE(fs::exists(dir / "song.merrow")) << (app->notice ? app->notice->text : "");
  const auto saved = status();
  run(AppAction::RequestFileAction{{PendingFileAction::Kind::OpenProject, dir / "song.merrow"}});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // until_ready alone could return while the old project is still in place, so this waits for the
  // project pointer to change. The deadline ends the loop if opening fails, and the ASSERT_NE
  // below then reports it.
  while (status().project == saved.project && std::chrono::steady_clock::now() < until) {
    run_frame_events(*app);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(until_ready());
  ASSERT_NE(status().project, saved.project) << (app->notice ? app->notice->text : "");
  // The pointers differ, as just checked, so equality here compares the contents of two separate
  // projects.
  EXPECT_EQ(*status().project, *saved.project);
  EXPECT_EQ(vocal_guide_asset(clip()), asset.id);
  EXPECT_TRUE(analysed(status(), asset.id));
}

TEST_F(TakeApp, AnUnreadableVocalReferenceShowsAnErrorAndChangesNothing) {
  const fs::path text = dir / "notes.wav";
  {
    // The enclosing block closes the stream, so the text is on disk before the App tries to read
    // it.
    std::ofstream out(text);
    out << "not audio at all\n";
  }
  // One case fails when the file is opened, the other when its content is decoded; the expected
  // words tell the two apart.
  const struct {
    const char* name;
    fs::path path;
    std::string_view says;
  } cases[] = {{"missing file", dir / "gone.wav", "No such file"}, {"not audio", text, "decode failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = status();
    // Without this the error from the first case would satisfy the check in the second.
    app->notice.reset();
    dialogs.answers.push_back(std::optional(c.path));
    run(AppAction::OpenFileDialog{2});
    ASSERT_TRUE(until_ready());
    ASSERT_TRUE(error_shown());
    EXPECT_NE(app->notice->text.find(c.says), std::string::npos) << app->notice->text;
    EXPECT_EQ(status().revision, before.revision);
    // Compares pointers, so even an equal project put in place of the old one would fail.
    EXPECT_EQ(status().project, before.project);
    EXPECT_FALSE(status().can_undo);
    EXPECT_FALSE(clip().reference.has_value());
  }
}

// Runs the two job bodies by hand instead of through the executor, so that an edit can be placed
// exactly between the staging and the arrival of its result.
TEST_F(TakeApp, AReferenceStagedBeforeAnEditIsStagedAgainAndKeepsTheEdit) {
  const fs::path reference = dir / "reference.wav";
  test_support::write_wav(reference, test_support::sung_phrases(48000));
  // The reference analysed, then staged on the project as it is now.
  test_support::BodyRun run_body(app->engine, app->jobs->generation());
  ReferenceGuideJob{me::session_view(app->session), app->current_clip, std::nullopt, reference,
                    std::nullopt}
      .run(run_body.context);
  auto analysed_event = run_body.result<JobEvent::GuideAligned>();
  ASSERT_TRUE(analysed_event.result.has_value()) << analysed_event.result.error();
  // Both jobs answer with a GuideAligned event and differ in the value inside: the first yields
  // the analysed VocalReference, which the second turns into a StagedReference.
  auto vocal = std::get<VocalReference>((*analysed_event.result)->value);
  // The session view is taken here, before the rename, so the staged result rests on a project
  // that is out of date when it arrives.
  ReferenceStagingJob{me::session_view(app->session), app->current_clip, vocal}.run(
      run_body.context);
  auto staged = run_body.result<JobEvent::GuideAligned>();
  ASSERT_TRUE(staged.result.has_value()) << staged.result.error();
  ASSERT_TRUE(std::holds_alternative<StagedReference>((*staged.result)->value));

  // An edit lands before the staged reference arrives.
  me::EditRequest rename;
  // A rename has nothing to do with the clip, so a lost name can only mean that the whole older
  // project was put back.
  rename.edits.push_back(me::edit::RenameProject{"Edited meanwhile"});
  ASSERT_TRUE(me::apply_edit_api(app->session, std::move(rename)).has_value());
  apply_job_event(*app, JobEvent{std::move(staged)});
  // Going back to Aligning shows that the App stages again on the current project instead of
  // adopting the late result.
  EXPECT_EQ(app->status, AppStatus::Aligning);
  ASSERT_TRUE(until_ready());
  ASSERT_FALSE(error_shown()) << app->notice->text;
  EXPECT_EQ(status().project->name, "Edited meanwhile");
  EXPECT_TRUE(vocal_guide_asset(clip()).has_value());
  EXPECT_TRUE(clip().reference_alignment.has_value());
}

// Covers the two shapes of export: one file whose path the user picks, then a folder filled with
// one file per voice.
TEST_F(TakeApp, AudioExportWritesTheChosenFileOrTheStemsAndNeverOverwritesStems) {
  app->workspace.export_open = true;
  app->workspace.export_scope = 1;
  app->workspace.export_encoding = 4;  // FLAC 24-bit
  dialogs.answers.push_back(std::nullopt);
  run(AppAction::ExportAudio{});
  // The export panel closes even though the dialog was cancelled.
  EXPECT_FALSE(app->workspace.export_open);
  EXPECT_EQ(app->status, AppStatus::Ready) << "a cancelled dialog starts nothing";
  ASSERT_EQ(dialogs.asked.size(), 1U);
  EXPECT_EQ(dialogs.asked[0].title, "dialog.export_audio");  // the App's texts are untranslated here
  // The proposed name is the project's with the extension of the chosen encoding, the same one
  // added to "lead" below.
  EXPECT_EQ(dialogs.asked[0].proposed_name, "take.flac");
  EXPECT_EQ(dialogs.asked[0].filters.at(0).name, "FLAC Audio");

  dialogs.answers.push_back(std::optional(dir / "lead"));  // typed without extension
  run(AppAction::ExportAudio{});
  EXPECT_EQ(app->status, AppStatus::Exporting);
  ASSERT_TRUE(until_ready());
  EXPECT_TRUE(fs::exists(dir / "lead.flac")) << (app->notice ? app->notice->text : "");
  EXPECT_FALSE(error_shown());

  // Stems: the lead and each harmony voice, named after the project.
  run(AppAction::AddHarmonyRecipe{3});
  const auto voices = clip().voices.size();
  // At least two voices are needed to show that the harmony files are numbered, starting from 1.
  ASSERT_GE(voices, 2U);
  const fs::path stems = dir / "stems";
  fs::create_directory(stems);
  app->workspace.export_scope = 2;
  app->workspace.export_encoding = 1;
  dialogs.answers.push_back(std::optional(stems));
  run(AppAction::ExportAudio{});
  EXPECT_TRUE(dialogs.asked.back().directory);
  ASSERT_TRUE(until_ready());
  EXPECT_FALSE(error_shown()) << app->notice->text;
  EXPECT_TRUE(fs::exists(stems / "take-lead.wav"));
  for (std::size_t n = 1; n <= voices; ++n) EXPECT_TRUE(fs::exists(stems / fmt::format("take-harmony-{}.wav", n)));
  // Kept so that the refused export can be shown to have left the file itself alone, beyond
  // reporting an error.
  const auto written = fs::last_write_time(stems / "take-lead.wav");

  // The folder dialog never asked about replacing files: a second export into it is refused.
  dialogs.answers.push_back(std::optional(stems));
  run(AppAction::ExportAudio{});
  ASSERT_TRUE(until_ready());
  EXPECT_TRUE(error_shown());
  EXPECT_EQ(fs::last_write_time(stems / "take-lead.wav"), written);
}

// Separates two outcomes that are easy to confuse: no notice at all when there are no plug-in
// services or the track is unknown, and a warning when the services exist but the companion does
// not.
TEST_F(TakeApp, CompanionCommandsWithoutTheCompanionWarnAndLeaveTheProject) {
  CompanionCommand open;
  open.track_id = app->current_track.uuid.bytes;
  run(AppAction::RunCompanionCommand{open});  // no plug-in services: nothing
  EXPECT_FALSE(app->notice.has_value());

  app->plugin_services = std::make_unique<me::PluginServices>(me::PluginServicesConfig{});
  const auto revision = status().revision;
  for (const auto kind :
       {CompanionCommand::Kind::OpenEditor, CompanionCommand::Kind::SetBypass, CompanionCommand::Kind::LoadPreset}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // Cleared each time so that every kind has to raise its own warning.
    app->notice.reset();
    auto command = open;
    command.kind = kind;
    command.bypass = true;
    run(AppAction::RunCompanionCommand{command});
    ASSERT_TRUE(app->notice.has_value());
    EXPECT_EQ(app->notice->kind, NoticeKind::Warning);
    EXPECT_EQ(status().revision, revision);
  }
  // A track the project does not have: nothing.
  app->notice.reset();
  auto elsewhere = open;
  // Flipping every bit of one byte yields an id that cannot equal the current track's.
  elsewhere.track_id[0] ^= 0xFF;
  run(AppAction::RunCompanionCommand{elsewhere});
  EXPECT_FALSE(app->notice.has_value());
}

}  // namespace
}  // namespace merrow
