// The command executor against a real App (YIN engine, real job hub, player on ALSA's null
// device) started untitled, with scripted file dialogs.
#include "merrow-app/executor.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "app_fixtures.hpp"
#include "scripted_dialogs.hpp"
#include "merrow-app/user_files.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "project-core/files/io_error.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;

// Keeps a real App beside the hooks it calls into: dialogs holds the answers a test queues and the
// list of what was asked, while clipboard and languages collect what the hooks receive. A test
// sends actions through run() and then reads the App's public state or status(). Saves and opens
// run as jobs, so their outcome can be read only after finish_save or run_frame_events has driven
// them; asserts placed before that look at the state in between.
struct Executor : ::testing::Test {
  scratch_dir::ScratchDir dir{"merrow-executor"};
  test_support::ScriptedDialogs dialogs;
  std::vector<std::string> clipboard;
  std::vector<std::uint8_t> languages;
  ExecutorHooks hooks;
  // Declared after dir, dialogs and hooks, so it is destroyed before them: the scratch folder and
  // the collected lists still exist while the App shuts down.
  std::unique_ptr<App> app;
  // Read each time a job thread is started, not just at creation, so a test can set it after SetUp
  // and make the next start fail.
  bool fail_threads = false;

  void SetUp() override {
    AppCreation c;
    c.engine = test_support::yin_engine();
    c.presets_file = dir / "custom-presets.tsv";
    // The lambda runs whenever the App asks for the folder, so it must capture the fixture, which
    // outlives the App.
    c.recordings_folder = [this]() -> std::expected<fs::path, UserFileError> { return dir.path(); };
    // No demo: the App starts on the untitled project.
    c.demo_folder = []() -> std::expected<fs::path, me::EngineError> {
      return std::unexpected(me::EngineError::invalid_input("no demo in this test"));
    };
    // A failed start is returned as an error string, the form the job code expects, so the tests
    // can cause one without exhausting real threads. The job's name is ignored. The body is
    // move-only and therefore has to be moved into the thread.
    c.job_thread_starter = [this](std::string, std::move_only_function<void()> body)
        -> std::expected<std::thread, std::string> {
      if (fail_threads) return std::unexpected(std::string("no threads left"));
      return std::thread(std::move(body));
    };
    auto created = App::create(std::move(c));
    // A failed ASSERT leaves SetUp before app is assigned, and GoogleTest then skips the test
    // body, so no test dereferences an empty app.
    ASSERT_TRUE(created.has_value()) << created.error().display();
    app = std::move(*created);
    // A plain pointer to the fixture's member. A test that swaps in other dialogs has to keep them
    // alive for as long as it runs actions.
    hooks.dialogs = &dialogs;
    hooks.set_clipboard = [this](std::string s) { clipboard.push_back(std::move(s)); };
    hooks.set_language = [this](std::uint8_t l) { languages.push_back(l); };
  }

  // Passes the fixture's own hooks each time, so a change a test makes to them holds from the next
  // action on.
  void run(AppAction action) { run_actions(*app, hooks, std::move(action)); }
  // Asks the session anew on each call. To compare across actions, keep a copy of the earlier
  // value first, as the tests do with revision.
  me::SessionStatus status() const { return me::session_status(app->session); }
  // Gives a reference reached through the status's project pointer; copy it, as `before` does in
  // the undo test, when the value is needed after another action.
  const pitch_core::CorrectionParams& correction() const { return status().project->correction; }
  // A change that leaves the session with unsaved changes.
  void make_dirty() {
    run(AppAction::ApplyPreset{3});
    // A failed ASSERT here returns from this helper only; the calling test carries on and fails at
    // its own checks.
    ASSERT_TRUE(status().dirty);
  }
};

TEST_F(Executor, FactoryPresetsSetTheTransitionFromTheRetuneTimeAndBadIndicesAreIgnored) {
  run(AppAction::ApplyPreset{4});
  EXPECT_EQ(app->workspace.factory_preset, 4U);  // the preset row names what was applied
  EXPECT_FLOAT_EQ(correction().transition_ms, 2.0f);  // 0.55 × 2 ms, raised to the 2 ms floor
  EXPECT_FLOAT_EQ(correction().center, 1.0f);
  EXPECT_FLOAT_EQ(correction().leveling, 0.65f);
  run(AppAction::ApplyPreset{0});
  EXPECT_FLOAT_EQ(correction().transition_ms, 0.0f);  // no pull: no transition
  // Taken after the last valid preset. An unchanged revision shows that 6 and 255 edited nothing,
  // and factory_preset staying at 0 shows that the preset row kept its mark too.
  const auto revision = status().revision;
  run(AppAction::ApplyPreset{6});
  run(AppAction::ApplyPreset{255});
  EXPECT_EQ(status().revision, revision);
  EXPECT_EQ(app->workspace.factory_preset, 0U);
  // A custom preset's values are clamped into their fields and it becomes the selected one.
  run(AppAction::ApplyCustomPreset{std::string("Mine"), {5.0f, 900.0f, 0.5f, 99.0f, 1.0f, 0.0f, 0.0f, 40.0f}});
  // The eight values are matched to fields by position: the first, 5.0, is held at 1.0 and the
  // second, 900, at 250 ms.
  EXPECT_FLOAT_EQ(correction().center, 1.0f);
  EXPECT_FLOAT_EQ(correction().retune_ms, 250.0f);
  EXPECT_FLOAT_EQ(correction().flex_cents, 30.0f);
  // None of the eight inputs is 24, so the transition is derived here as well: 0.55 × 250 ms would
  // be 137.5 ms, and 24 ms is the most it may reach.
  EXPECT_FLOAT_EQ(correction().transition_ms, 24.0f);
  // The last value, 40, lands in the formant settings rather than the correction, held at 12
  // semitones.
  EXPECT_FLOAT_EQ(status().project->formant.shift_semitones, 12.0f);
  EXPECT_EQ(app->workspace.selected_preset, "Mine");
  // A factory preset after it forgets the custom name.
  run(AppAction::ApplyPreset{3});
  EXPECT_EQ(app->workspace.factory_preset, 3U);
  EXPECT_FALSE(app->workspace.selected_preset.has_value());
}

TEST_F(Executor, CustomPresetsAreSavedCleanedOverwrittenAndDeleted) {
  const auto file = dir / "custom-presets.tsv";
  const auto serial = app->notice_serial;
  // The file does not exist yet, so its absence afterwards proves that a delete without a match
  // skips the write as well as the notice.
  run(AppAction::DeleteCustomPreset{"missing"});
  EXPECT_FALSE(fs::exists(file));  // nothing removed: nothing written
  EXPECT_EQ(app->notice_serial, serial);

  // The name is cleaned before it is stored: the tab becomes a space and the outer spaces go,
  // giving "a b". The next save under "a b" therefore meets the same entry and replaces its first
  // value, 0.5, with 0.7 instead of adding a second preset.
  run(AppAction::SaveCustomPreset{" a\tb ", {0.5f, 10.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}});
  run(AppAction::SaveCustomPreset{"a b", {0.7f, 12.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}});
  ASSERT_EQ(app->custom_presets.size(), 1U);
  EXPECT_EQ(app->custom_presets[0].name, "a b");
  EXPECT_FLOAT_EQ(app->custom_presets[0].values[0], 0.7f);
  EXPECT_EQ(app->notice_serial, serial + 2);  // one notice each
  // Reading the file back and comparing whole lists shows that memory and disk agree after an
  // overwrite, not just after a first save.
  EXPECT_EQ(load_custom_presets(file).presets, app->custom_presets);
  EXPECT_EQ(app->workspace.selected_preset, "a b");

  // Cleaning leaves nothing of this name, and a preset without a name is not stored.
  run(AppAction::SaveCustomPreset{" \t\n", {}});  // blank: nothing
  EXPECT_EQ(app->custom_presets.size(), 1U);

  // The deleted preset is also the selected one, so the selection has to be dropped with it or it
  // would name a preset that no longer exists.
  run(AppAction::DeleteCustomPreset{"a b"});
  EXPECT_TRUE(app->custom_presets.empty());
  EXPECT_TRUE(load_custom_presets(file).presets.empty());
  EXPECT_FALSE(app->workspace.selected_preset.has_value());
}

TEST_F(Executor, ContinuingFaderRecordsMakeOneUndoStep) {
  const auto before = correction();
  // The flag `true` marks a record as part of a drag that goes on. Each record starts from
  // `before` and changes only the center, as a fader does while it moves.
  for (const float center : {0.2f, 0.4f, 0.6f}) {
    auto params = before;
    params.center = center;
    run(AppAction::SetCorrection{params, true});
  }
  auto last = before;
  last.center = 0.8f;
  // The `false` flag ends the drag. This record still belongs to the same undo step as the three
  // before it, and edit_gesture is empty afterwards, so the next change cannot join them.
  run(AppAction::SetCorrection{last, false});
  EXPECT_FLOAT_EQ(correction().center, 0.8f);
  EXPECT_FALSE(app->edit_gesture.has_value());
  // A single change after the drag is a step of its own.
  auto single = last;
  single.center = 0.9f;
  run(AppAction::SetCorrection{single, false});
  // The first undo takes 0.9 back to 0.8, the second goes from 0.8 straight to `before`. With
  // can_undo false after that, the values 0.2, 0.4 and 0.6 have left no steps of their own.
  run(AppAction::Undo{});
  EXPECT_FLOAT_EQ(correction().center, 0.8f);
  run(AppAction::Undo{});
  EXPECT_EQ(correction(), before);
  EXPECT_FALSE(status().can_undo);
}

TEST_F(Executor, UnsavedChangesAskFirst) {
  make_dirty();
  const fs::path take = dir / "take.wav";
  // A real, readable recording, so that the open can start once the changes are discarded.
  test_support::write_wav(take, test_support::sung_phrases(44100));

  // The session is dirty, so the request is only parked in app->unsaved; the status staying Ready
  // shows that no import job has begun.
  run(AppAction::RequestFileAction{{PendingFileAction::Kind::OpenAudio, take}});
  ASSERT_TRUE(app->unsaved.waiting().has_value());
  EXPECT_TRUE(app->unsaved.question_open());
  EXPECT_EQ(app->status, AppStatus::Ready);  // nothing started yet

  run(AppAction::CancelPending{});
  EXPECT_FALSE(app->unsaved.waiting().has_value());

  // Save first, but the save dialog is cancelled: the question stays.
  run(AppAction::RequestFileAction{{PendingFileAction::Kind::OpenAudio, take}});
  // An empty answer is a dialog the user cancelled.
  dialogs.answers.push_back(std::nullopt);
  // `true` means save first, `false` means discard. The project is untitled and has no path, so
  // saving has to ask for one, and the proposed name comes from "Untitled Vocal".
  run(AppAction::ResolveUnsaved{true});
  ASSERT_EQ(dialogs.asked.size(), 1U);
  EXPECT_EQ(dialogs.asked[0].proposed_name, "Untitled Vocal.merrow");
  EXPECT_TRUE(app->unsaved.waiting().has_value());
  EXPECT_TRUE(app->unsaved.question_open()) << "asked again";
  EXPECT_EQ(app->status, AppStatus::Ready);

  // Discard: the action runs.
  run(AppAction::ResolveUnsaved{false});
  EXPECT_FALSE(app->unsaved.waiting().has_value());
  EXPECT_FALSE(app->unsaved.question_open());
  // The import runs as a job, so right after the action the status is Importing and the recent
  // files are still empty.
  EXPECT_EQ(app->status, AppStatus::Importing);
  EXPECT_TRUE(app->recent_files.empty()) << "a file enters Recent once it opened";
}

// "Save" in the unsaved-changes question: the save runs as a job while the question waits
// (busy); its outcome lets the pending action go, or asks again with the error shown.
TEST_F(Executor, SaveFirstWaitsForTheSavesOutcome) {
  make_dirty();
  run(AppAction::RequestFileAction{{PendingFileAction::Kind::OpenAudio, dir / "next.wav"}});
  // A folder that does not exist: the save fails on the job's thread.
  dialogs.answers.push_back(std::optional(dir / "absent" / "song"));
  // The answer names a folder that is missing, which shows only once the job tries to write. Until
  // then the question stays open and app->save holds the running save.
  run(AppAction::ResolveUnsaved{true});
  EXPECT_TRUE(app->save.has_value());
  EXPECT_TRUE(app->unsaved.question_open()) << "waits, busy";
  ASSERT_TRUE(test_support::finish_save(*app));
  ASSERT_TRUE(app->notice.has_value());
  EXPECT_EQ(app->notice->kind, NoticeKind::Error);
  EXPECT_TRUE(app->unsaved.question_open()) << "asked again";
  EXPECT_TRUE(app->unsaved.waiting().has_value());
  // A failed save must not release the pending open, because the unsaved changes would be lost
  // with it. Only a save that succeeded makes resumes() true.
  EXPECT_FALSE(app->unsaved.resumes());
  EXPECT_TRUE(status().dirty);

  dialogs.answers.push_back(std::optional(dir / "song"));
  run(AppAction::ResolveUnsaved{true});
  ASSERT_TRUE(test_support::finish_save(*app));
  EXPECT_FALSE(status().dirty);
  // The finished save only marks the pending action as ready to go. The open itself starts in
  // resume_pending_action, so the status is still Ready between the two.
  EXPECT_TRUE(app->unsaved.resumes());
  EXPECT_EQ(app->status, AppStatus::Ready) << "not before the frame lets it go";
  resume_pending_action(*app, hooks);
  EXPECT_FALSE(app->unsaved.question_open());
  EXPECT_FALSE(app->unsaved.waiting().has_value());
  EXPECT_EQ(app->status, AppStatus::Importing) << "the pending open started";
}

// The save writes a snapshot: an edit made while it runs stays, unsaved.
TEST_F(Executor, EditsMadeDuringASaveStayUnsaved) {
  make_dirty();
  dialogs.answers.push_back(std::optional(dir / "song"));
  run(AppAction::SaveAs{});
  ASSERT_TRUE(app->save.has_value());
  // Read after the save started and before the next edit, so this is the revision the file must
  // contain.
  const auto written_revision = status().revision;
  run(AppAction::ApplyPreset{1});
  ASSERT_TRUE(test_support::finish_save(*app));
  // The save finished, but preset 1 came after its snapshot. Clearing the dirty flag here would
  // let that edit be lost without a question.
  EXPECT_TRUE(status().dirty);
  EXPECT_EQ(status().save_path, dir / "song.merrow");
  auto reopened = me::open_project_session(dir / "song.merrow");
  ASSERT_TRUE(reopened.has_value()) << reopened.error().display();
  // Opening the written file and comparing revisions proves that the file holds the snapshot and
  // not the later edit.
  EXPECT_EQ(me::session_status(*reopened).revision, written_revision);
  // A save pressed while one runs follows it, to the same file.
  run(AppAction::Save{});
  run(AppAction::ApplyPreset{2});
  // Pressed while the save before it still runs and after preset 2 was applied. The session can
  // come out clean only if this second request was kept and written after the first. The path is
  // known by now, so the dialog count stays at one.
  run(AppAction::Save{});
  ASSERT_TRUE(test_support::finish_save(*app));
  EXPECT_FALSE(status().dirty);
  EXPECT_EQ(dialogs.asked.size(), 1U);
}

// Each failed task names the user's file (never a staged or internal one) and the cause in
// plain words; the technical text stays beside it for the hover.
TEST_F(Executor, FailuresNameTheUsersFileAndThePlainCause) {
  // Drives the App's frame events until the job ends, at most 60 seconds, so that a hung job fails
  // the test instead of blocking it. The result only says that some notice exists; the text checks
  // after each call tell which failure it belongs to.
  const auto wait_for_notice = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app->status != AppStatus::Ready && std::chrono::steady_clock::now() < until) {
      run_frame_events(*app);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return app->notice.has_value();
  };
  dialogs.answers.push_back(std::optional(dir / "absent" / "song"));
  run(AppAction::SaveAs{});
  ASSERT_TRUE(test_support::finish_save(*app));
  ASSERT_TRUE(app->notice.has_value());
  EXPECT_EQ(app->notice->kind, NoticeKind::Error);
  // The notice text shows its message key and arguments, so the test checks which message was
  // chosen and with which file and cause, independent of any language. The file is the final
  // song.merrow, with the extension added to the typed name.
  EXPECT_EQ(app->notice->text, "failure.save(file=song.merrow, cause=failure.cause.folder_missing)");
  EXPECT_NE(app->notice->detail.find(project_core::io_error_from_errno(ENOENT).display()), std::string::npos)
      << app->notice->detail;

  {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the open is requested.
    std::ofstream(dir / "notes.wav") << "shopping list: eggs, milk";
  }
  run(AppAction::RequestFileAction{{PendingFileAction::Kind::OpenAudio, dir / "notes.wav"}});
  ASSERT_TRUE(wait_for_notice());
  EXPECT_EQ(app->notice->text, "failure.open_audio(file=notes.wav, cause=failure.cause.not_audio)");
  EXPECT_FALSE(app->notice->detail.empty());

  // This file was never created, so the cause differs from that of notes.wav, which exists but
  // holds no audio.
  run(AppAction::RequestFileAction{{PendingFileAction::Kind::OpenAudio, dir / "gone.wav"}});
  ASSERT_TRUE(wait_for_notice());
  EXPECT_EQ(app->notice->text, "failure.open_audio(file=gone.wav, cause=failure.cause.file_moved)");

  {
    // Begins with the two letters a ZIP archive starts with, but no archive follows. The notice
    // calls the project damaged, while the ZIP wording stays in the detail.
    std::ofstream(dir / "broken.merrow") << "PK not really a project";
  }
  run(AppAction::RequestFileAction{{PendingFileAction::Kind::OpenProject, dir / "broken.merrow"}});
  ASSERT_TRUE(wait_for_notice());
  EXPECT_EQ(app->notice->text, "failure.open_project(file=broken.merrow, cause=failure.cause.damaged_project)");
  EXPECT_NE(app->notice->detail.find("ZIP"), std::string::npos) << app->notice->detail;
}

// A save that fails on its own file, then Save As to another folder: the new file is written
// and said so, whether the Save As came after the failure was told or while it still ran.
TEST_F(Executor, SaveAsAfterAFailedSaveWritesTheNewFile) {
  for (const bool while_running : {false, true}) {
    SCOPED_TRACE(while_running ? "Save As while the failing save runs" : "Save As after the failure");
    // Both passes use the same App and scratch folder, so each needs folders of its own.
    const fs::path first = dir / (while_running ? "a2" : "a1");
    const fs::path second = dir / (while_running ? "b2" : "b1");
    fs::create_directories(first);
    fs::create_directories(second);
    dialogs.answers.push_back(std::optional(first / "song"));
    run(AppAction::SaveAs{});
    ASSERT_TRUE(test_support::finish_save(*app));
    // The first pass ends with preset 3 saved, so the second applies preset 1 to make a real
    // change.
    run(AppAction::ApplyPreset{static_cast<std::uint8_t>(while_running ? 1 : 3)});
    ASSERT_TRUE(status().dirty);
    fs::remove_all(first);  // the project's folder went away: its next save fails
    run(AppAction::Save{});
    // The save starts although its folder is gone; the error comes from the job. This leaves room
    // for the pass in which Save As arrives before the failure has been told.
    ASSERT_TRUE(app->save.has_value());
    if (!while_running) {
      ASSERT_TRUE(test_support::finish_save(*app));
      ASSERT_TRUE(app->notice.has_value());
      EXPECT_EQ(app->notice->kind, NoticeKind::Error);
    }
    dialogs.answers.push_back(std::optional(second / "song"));
    run(AppAction::SaveAs{});
    ASSERT_TRUE(test_support::finish_save(*app));
    // When Save As was pressed during the failing save, a second job may still be running after
    // the first has ended, and it has to finish as well.
    if (app->save) {
      ASSERT_TRUE(test_support::finish_save(*app));
    }
    EXPECT_TRUE(fs::exists(second / "song.merrow"));
    ASSERT_TRUE(app->notice.has_value());
    // The success of the new file has to be the last word; the earlier save's error must not
    // remain as the notice.
    EXPECT_EQ(app->notice->kind, NoticeKind::Success) << app->notice->text;
    EXPECT_FALSE(status().dirty);
    EXPECT_EQ(status().save_path, second / "song.merrow");
  }
}

TEST_F(Executor, RecordingWhileDirtyAsksFirst) {
  make_dirty();
  run(AppAction::ToggleRecording{});
  ASSERT_TRUE(app->unsaved.waiting().has_value());
  // Starting a recording goes through the same question as opening a file, as a pending action of
  // its own kind, and the capture stays inactive until the question is answered.
  EXPECT_EQ(app->unsaved.waiting()->kind, PendingFileAction::Kind::Record);
  EXPECT_TRUE(app->unsaved.question_open());
  EXPECT_FALSE(me::capture_is_active(*app->capture));
  run(AppAction::CancelPending{});
  EXPECT_FALSE(app->unsaved.waiting().has_value());
  EXPECT_FALSE(app->unsaved.question_open());
}

TEST_F(Executor, SaveAsWritesTheChosenFileAndPutsItFirstInRecents) {
  dialogs.answers.push_back(std::optional(dir / "song"));  // typed without extension
  run(AppAction::SaveAs{});
  ASSERT_TRUE(test_support::finish_save(*app));
  const auto saved = dir / "song.merrow";
  EXPECT_TRUE(fs::exists(saved));
  ASSERT_FALSE(app->recent_files.empty());
  EXPECT_EQ(app->recent_files.front(), saved);
  EXPECT_FALSE(status().dirty);
  ASSERT_TRUE(app->notice.has_value());
  EXPECT_EQ(app->notice->kind, NoticeKind::Success);
  // The second save goes to the same file without asking.
  make_dirty();
  // The project has a path by now, so this save needs no dialog: the count of asked dialogs stays
  // at the one from Save As.
  run(AppAction::Save{});
  ASSERT_TRUE(test_support::finish_save(*app));
  EXPECT_EQ(dialogs.asked.size(), 1U);
  EXPECT_FALSE(status().dirty);
}

TEST_F(Executor, RecentsMoveToTheFrontAndKeepEight) {
  for (int i = 0; i < 10; ++i) {
    std::string name = "t";  // appended: GCC 12 takes `"t" + std::string&&` for an overlapping copy
    name += std::to_string(i);
    name += ".wav";
    push_recent_file(*app, dir / name);
  }
  // After t0 to t9 the list is t9 down to t2, as only eight are kept. Pushing t5 again moves it,
  // giving t5, t9, t8, t7, t6, t4, t3, t2: still eight, with t5 in it once.
  push_recent_file(*app, dir / "t5.wav");
  ASSERT_EQ(app->recent_files.size(), 8U);
  EXPECT_EQ(app->recent_files[0], dir / "t5.wav");
  EXPECT_EQ(app->recent_files[1], dir / "t9.wav");
  EXPECT_EQ(std::count(app->recent_files.begin(), app->recent_files.end(), dir / "t5.wav"), 1);
}

TEST_F(Executor, RecentFilesTakeOnlyFilesThatOpened) {
  // Waits for the job's end, bounded to 60 seconds, and reports whether the App really became
  // Ready instead of just running out of time.
  const auto until_ready = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app->status != AppStatus::Ready && std::chrono::steady_clock::now() < until) {
      run_frame_events(*app);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return app->status == AppStatus::Ready;
  };
  std::ofstream(dir / "broken.merrow") << "not a bundle";
  // One case for a missing project, a damaged project and missing audio, since each kind of
  // failure must leave the list empty.
  const struct {
    PendingFileAction::Kind kind;
    fs::path path;
  } refused[] = {
      {PendingFileAction::Kind::OpenProject, dir / "missing.merrow"},
      {PendingFileAction::Kind::OpenProject, dir / "broken.merrow"},
      {PendingFileAction::Kind::OpenAudio, dir / "missing.wav"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path.string());
    run(AppAction::RequestFileAction{{r.kind, r.path}});
    ASSERT_TRUE(until_ready());
    ASSERT_TRUE(app->notice.has_value());
    EXPECT_EQ(app->notice->kind, NoticeKind::Error);
    EXPECT_TRUE(app->recent_files.empty());
  }
  const fs::path take = dir / "take.wav";
  test_support::write_wav(take, test_support::sung_phrases(44100));
  run(AppAction::RequestFileAction{{PendingFileAction::Kind::OpenAudio, take}});
  ASSERT_TRUE(until_ready());
  // The list is compared whole: the one file that opened is in it, and none of the three refused
  // paths came in late.
  EXPECT_EQ(app->recent_files, std::vector<fs::path>{take});
}

TEST_F(Executor, AThreadStartFailureIsAnErrorNoticeAndStatusReady) {
  fail_threads = true;
  // Calls the file action directly, without the unsaved-changes step. The status must return to
  // Ready, because with no thread running there is no job end that could reset it later.
  run_file_action(*app, hooks, {PendingFileAction::Kind::OpenAudio, dir / "x.wav"});
  ASSERT_TRUE(app->notice.has_value());
  EXPECT_EQ(app->notice->kind, NoticeKind::Error);
  EXPECT_EQ(app->status, AppStatus::Ready);
}

TEST_F(Executor, IndicesOutOfRangeChangeNothing) {
  const auto before = app->workspace;
  run(AppAction::SetLanguage{10});
  run(AppAction::SetLanguage{255});
  // 266 does not fit in the uint8_t that the language hook takes; cut down to 8 bits it would read
  // as 10.
  run(AppAction::SetLanguage{266});
  run(AppAction::SetAppearance{3});
  run(AppAction::SetAccent{4});
  EXPECT_EQ(app->workspace.language, before.language);
  EXPECT_EQ(app->workspace.appearance, before.appearance);
  EXPECT_EQ(app->workspace.accent, before.accent);
  // A refused index must not reach the hook either, or the interface would change language while
  // the workspace kept the old one.
  EXPECT_TRUE(languages.empty());
  run(AppAction::SetLanguage{3});
  EXPECT_EQ(app->workspace.language, 3);
  EXPECT_EQ(languages, std::vector<std::uint8_t>{3});  // Japanese
  // 3 is accepted where 4 was refused above, so both sides of the accent limit are covered.
  run(AppAction::SetAccent{3});
  EXPECT_EQ(app->workspace.accent, 3);
}

TEST_F(Executor, SelectionActionsWithoutSelectionDoNothing) {
  app->workspace.selection.clear();
  const auto revision = status().revision;
  const auto serial = app->notice_serial;
  // None of these may edit the project, show a notice or touch the clipboard. The three checks
  // after the loop cover all six actions at once.
  for (AppAction action : {AppAction{AppAction::SplitMid{}}, AppAction{AppAction::DeleteNotes{}},
                           AppAction{AppAction::CopyNotes{}}, AppAction{AppAction::PasteNotes{}},
                           AppAction{AppAction::GlueSelected{}}, AppAction{AppAction::Reanalyze{}}}) {
    run(std::move(action));
  }
  EXPECT_EQ(status().revision, revision);
  EXPECT_EQ(app->notice_serial, serial);
  EXPECT_TRUE(clipboard.empty());
}

TEST_F(Executor, DialogsThatCannotOpenGiveAnErrorNotice) {
  // No bus, no portal, no zenity.
  scratch_dir::ScratchDir empty("merrow-no-zenity");
  // Copied into a string, because the pointer from getenv need not stay valid once setenv changes
  // the variable.
  const std::string old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  // With PATH set to an empty folder the zenity program cannot be found, which closes the last way
  // to open a dialog.
  setenv("PATH", empty.path().c_str(), 1);
  auto native = native_file_dialogs({"unix:path=/nonexistent/bus", {}, "zenity"});
  hooks.dialogs = native.get();
  run(AppAction::OpenFileDialog{0});
  // Restored before the first ASSERT; a failed one would leave the test early and hand the empty
  // PATH to the tests that run after it.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(app->notice.has_value());
  EXPECT_EQ(app->notice->kind, NoticeKind::Error);
  EXPECT_FALSE(app->unsaved.waiting().has_value());
  EXPECT_EQ(app->status, AppStatus::Ready);
}

TEST_F(Executor, DismissClearsTheNoticeAndItsHover) {
  show_notice(*app, NoticeKind::Neutral, "x");
  // Hover belongs to the notice on screen, so both have to be cleared together.
  app->workspace.notice_hover = true;
  run(AppAction::DismissNotice{});
  EXPECT_FALSE(app->notice.has_value());
  EXPECT_FALSE(app->workspace.notice_hover);
}

}  // namespace
}  // namespace merrow

namespace merrow {
namespace {

TEST_F(Executor, AFramePassRunsTheViewsThenTheirActionsUnlessDiscarded) {
  // A discarded first pass queues a preset; the repeated pass queues nothing and commits.
  int views_run = 0;
  // A view gets the workspace by value and returns the changed copy with its actions, so nothing
  // reaches the App until a pass commits.
  const auto queue_preset = [&](WorkspaceState state) {
    ++views_run;
    state.selection.insert(7);
    return std::pair{std::move(state), std::vector<AppAction>{AppAction::ApplyPreset{4}}};
  };
  const auto queue_nothing = [&](WorkspaceState state) {
    ++views_run;
    return std::pair{std::move(state), std::vector<AppAction>{}};
  };
  // The last argument says whether the pass was discarded. Here it was, so neither the selection
  // nor the preset shows in the App yet.
  update_app_pass(*app, hooks, 0, queue_preset, [] { return true; });
  EXPECT_FLOAT_EQ(correction().center, 0.0f);  // nothing ran yet
  EXPECT_FALSE(app->workspace.selection.contains(7));
  // This pass queues nothing itself, yet the preset is applied and note 7 is selected: what the
  // discarded pass produced is carried over and committed now. Afterwards the queue and the
  // frame's workspace copy are empty, so the next frame cannot apply them twice.
  update_app_pass(*app, hooks, 1, queue_nothing, [] { return false; });
  EXPECT_EQ(views_run, 2);
  EXPECT_FLOAT_EQ(correction().center, 1.0f);
  EXPECT_TRUE(app->workspace.selection.contains(7));
  EXPECT_TRUE(app->action_queue.empty());
  EXPECT_FALSE(app->frame_workspace.has_value());
}

// With the window's dialogs, an action that may open one waits for the frame's end, and so do
// those queued after it, so the queue's order holds; the ones before it run in the frame.
TEST_F(Executor, ActionsThatMayOpenADialogWaitForTheFrameInQueueOrder) {
  hooks.dialogs_after_frame = true;
  const auto queue = [](WorkspaceState state) {
    return std::pair{std::move(state), std::vector<AppAction>{AppAction::ApplyPreset{1}, AppAction::SaveAs{},
                                                              AppAction::ApplyPreset{4}}};
  };
  dialogs.answers.push_back(std::optional(dir / "Ordered"));
  // The count covers all three queued actions, including the two that are put off.
  EXPECT_EQ(update_app_pass(*app, hooks, 0, queue, [] { return false; }), 3u);
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(app->workspace.factory_preset, 1U) << "the action before the dialog ran in the frame";
  // Save As waits because it may ask for a path, and preset 4 waits because it was queued after
  // it. Run early, preset 4 would end up in the saved snapshot.
  ASSERT_EQ(app->after_frame.size(), 2u);
  EXPECT_TRUE(run_after_frame_actions(*app, hooks));
  EXPECT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(app->workspace.factory_preset, 4U);
  EXPECT_TRUE(app->after_frame.empty());

  // Save and a "save first" answer count as asking, since an untitled project needs a path.
  // Discarding does not, and neither does a request that already brings its path.
  const struct {
    AppAction action;
    bool may_ask;
  } cases[] = {
      {AppAction::Save{}, true},           {AppAction::SaveAs{}, true},
      {AppAction::OpenFileDialog{2}, true}, {AppAction::ExportAudio{}, true},
      {AppAction::ExportMidi{}, true},     {AppAction::ResolveUnsaved{true}, true},
      {AppAction::ResolveUnsaved{false}, false}, {AppAction::Undo{}, false},
      {AppAction::RequestFileAction{PendingFileAction{PendingFileAction::Kind::OpenAudio, "/a.wav"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(action_may_open_dialog(c.action), c.may_ask) << int(c.action.tag());
}

}  // namespace
}  // namespace merrow

namespace merrow {
namespace {

TEST(PluginSlots, EqualOnlyWhenTrackAndEveryFieldAgree) {
  me::VocalPluginSlot slot;
  slot.product_id = "tessarynth";
  slot.plugin_name = "Tessarynth";
  auto bypassed = slot;
  bypassed.bypassed = true;
  auto with_state = slot;
  with_state.state_b64 = "AAAA";
  me::TrackId one{};
  me::TrackId two{};
  // The two ids differ in a single byte, enough to make them different tracks.
  two.uuid.bytes[0] = 1;
  // One track with a plugin and one without, so the cases can change a field, remove the slot,
  // swap the track or drop the last entry.
  const PluginSlots base{{one, slot}, {two, std::nullopt}};
  const struct {
    const char* what;
    PluginSlots other;
    bool equal;
  } cases[] = {
      {"same", base, true},
      {"bypass differs", {{one, bypassed}, {two, std::nullopt}}, false},
      {"state differs", {{one, with_state}, {two, std::nullopt}}, false},
      {"slot removed", {{one, std::nullopt}, {two, std::nullopt}}, false},
      {"other track", {{two, slot}, {two, std::nullopt}}, false},
      {"shorter", {{one, slot}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The third argument is the expected number of tracks. The "shorter" case has one entry
    // against two, so its missing entry has to count as a difference.
    EXPECT_EQ(plugin_slots_equal(base, c.other, base.size()), c.equal);
  }
}

}  // namespace
}  // namespace merrow
