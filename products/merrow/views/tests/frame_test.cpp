// The frame on the real App: job events, the notice timer and the toast, the window's close
// request, files dropped on the window, the menus' actions and flags, in windowless frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "action_values.hpp"
#include "merrow-app/edit_application.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/job_bodies.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "project-core/files/io_error.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "merrow-views/workspace/page.hpp"
#include "note_spot.hpp"
#include "shell_fixture.hpp"

namespace merrow_views::frame_test {
namespace {

namespace fs = std::filesystem;

// The rows of the table run in order on one App, and each leaves its status and progress for the
// next. A dropped event is therefore shown by what stays: after the export row, the last three
// still read Exporting at 0.6.
TEST(ShellFrame, JobEventsBecomeStatusAndNotices) {
  test_support::ShellFixture f;
  merrow::App& app = *f.app;
  // Job events carry the generation they were started under. Events built with the current number
  // are taken and one with gen - 1 is dropped, so the number is read from the live queue and not
  // written as a constant.
  const std::uint64_t gen = app.jobs->generation();
  const struct {
    const char* what;
    merrow::JobEvent event;
    merrow::AppStatus status;
    float progress;
  } cases[] = {
      {"aligning",
       {merrow::JobEvent::Progress{
           .generation = gen, .fraction = 0.3f, .stage = merrow::JobStage::Aligning}},
       merrow::AppStatus::Aligning,
       0.3f},
      {"exporting",
       {merrow::JobEvent::Progress{
           .generation = gen, .fraction = 0.6f, .stage = merrow::JobStage::Exporting}},
       merrow::AppStatus::Exporting,
       0.6f},
      {"a stage beyond the list is ignored",
       {merrow::JobEvent::Progress{
           .generation = gen, .fraction = 0.9f, .stage = static_cast<merrow::JobStage>(7)}},
       merrow::AppStatus::Exporting,
       0.6f},
      {"an older generation is dropped",
       {merrow::JobEvent::Progress{
           .generation = gen - 1, .fraction = 0.1f, .stage = merrow::JobStage::Importing}},
       merrow::AppStatus::Exporting,
       0.6f},
      {"a render of an older number is dropped",
       {merrow::JobEvent::Rendered{.result = std::unexpected(std::string("late")),
                                   .generation = gen,
                                   .render_sequence = app.jobs->render_sequence() + 1}},
       merrow::AppStatus::Exporting,
       0.6f},
  };
  // Do not reorder the rows. The unknown stage carries 0.9 and the older generation 0.1, and both
  // expect the 0.6 set by the row before them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    merrow::apply_job_event(app, c.event);
    EXPECT_EQ(app.status, c.status);
    EXPECT_FLOAT_EQ(app.progress, c.progress);
  }
  // None of the rows may raise a notice, the late render included, although its result is an
  // error. Its generation is current, so the render number alone decides that it is dropped.
  EXPECT_FALSE(app.notice.has_value());

  // A single exported file is named by its full path, while several are only counted: three paths
  // give "3 studio files" below.
  merrow::apply_job_event(
      app, {merrow::JobEvent::Exported{.generation = gen,
                                       .result = std::vector<fs::path>{"/tmp/out/a.wav"}}});
  EXPECT_EQ(app.notice->text, "Exported /tmp/out/a.wav");
  EXPECT_EQ(app.status, merrow::AppStatus::Ready);
  merrow::apply_job_event(
      app, {merrow::JobEvent::Exported{.generation = gen,
                                       .result = std::vector<fs::path>{"a", "b", "c"}}});
  EXPECT_EQ(app.notice->text, "Exported 3 studio files");
  EXPECT_EQ(app.notice->kind, merrow::NoticeKind::Success);
  // The successful exports left the status at Ready. It is put back to Exporting so that the Ready
  // checked at the end can only come from the failed export.
  app.status = merrow::AppStatus::Exporting;
  // The failure is built from a real errno, so the check covers the whole way from the system's
  // code to the words: ENOSPC becomes an I/O error, then an engine error, then the sentence in the
  // notice. The sentence names just the file, "a.wav" out of "/tmp/out/a.wav", and the system's
  // own message goes to the detail.
  const merrow::JobError full = merrow_engine::EngineError::from(project_core::io_error_from_errno(ENOSPC));
  merrow::apply_job_event(
      app, {merrow::JobEvent::Exported{
               .generation = gen, .result = std::unexpected(full), .target = "/tmp/out/a.wav"}});
  EXPECT_EQ(app.notice->text, "Could not export \u201Ca.wav\u201D: the disk is full. Free some space or choose another disk.");
  EXPECT_EQ(app.notice->detail, "No space left on device");
  EXPECT_EQ(app.notice->kind, merrow::NoticeKind::Error);
  EXPECT_EQ(app.status, merrow::AppStatus::Ready);
}

// The limit is 0.45 inclusive and is compared before rounding. 0.449 would also print as 45%, yet
// it gets the plain text without a key.
TEST(ShellFrame, AnImportNamesTheKeyOnlyWhenConfident) {
  const merrow::LoadedProject& imported = *merrow::test_support::imported_take().loaded;
  const struct {
    float confidence;
    const char* text;
  } cases[] = {{0.45f, "Analyzed take \u00B7 12 notes \u00B7 Auto-Key: A Minor (45%)"},
               {0.449f, "Analyzed take (12 notes)"}};
  test_support::ShellFixture f;
  for (const auto& c : cases) {
    // Each row changes its own copy of the imported take, so the note count and key set here do
    // not reach the shared one or the next row.
    auto loaded = std::make_shared<merrow::LoadedProject>(imported);
    // Twelve notes whatever the analysis found, because the expected texts spell out the count.
    loaded->contour.notes.resize(12);
    loaded->contour.key.best = merrow_engine::ContourKeyCandidate{9, harmony_core::KeyMode::Minor, 1.0f};
    loaded->contour.key.confidence = c.confidence;
    // Read again for each row, so the event matches the generation the app is at by then.
    const std::uint64_t gen = f.app->jobs->generation();
    merrow::apply_job_event(*f.app,
                            {merrow::JobEvent::Imported{
                                .source = imported.source, .generation = gen, .result = loaded}});
    ASSERT_TRUE(f.app->notice.has_value());
    EXPECT_EQ(f.app->notice->text, c.text);
    EXPECT_EQ(f.app->notice->kind, merrow::NoticeKind::Success);
  }
}

// The toast's frame in the last frame, from its hover rectangle.
std::optional<ui_core::Rect> toast_rect(const ui_harness::Harness& h) {
  // No such widget in the last frame means no toast was drawn. Tests use the empty result to check
  // that it is gone.
  if (const auto* w = h.widget(ui_core::Id::global("pitch-floating-toast"))) return w->rect;
  return std::nullopt;
}

// The clock is moved by hand. Hovering holds the age at 0.25 s however long it lasts, and after
// the pointer leaves the five seconds count from the start: 4.8 s later the toast is fading, and
// 0.3 s more makes 5.1 s and ends it.
TEST(ShellFrame, AHeldNoticeStaysAndExpiresFiveSecondsAfterThePointerLeaves) {
  test_support::ShellFixture f;
  f.app->workspace.start_screen = false;
  // With a zero step, time passes only through advance(). The ages compared below depend on that,
  // since frames are run freely between the checks.
  f.harness.set_step(0.0);
  merrow::show_notice(*f.app, merrow::NoticeKind::Success, "Saved take.merrow");
  f.run();
  const auto rect = toast_rect(f.harness);
  ASSERT_TRUE(rect.has_value());
  EXPECT_FLOAT_EQ(rect->width(), 520.0f);

  f.harness.move_to(rect->center());
  f.run();
  EXPECT_TRUE(f.app->workspace.notice_hover);
  // Six times the normal life of a notice, spent under the pointer.
  f.harness.advance(30.0);
  f.run();
  ASSERT_TRUE(f.app->notice.has_value()) << "held for 30 s";
  EXPECT_FLOAT_EQ(f.frame->notice_age(), 0.25f);

  f.harness.move_to({5.0f, 400.0f});
  f.run();
  EXPECT_FALSE(f.app->workspace.notice_hover);
  // The age must read 4.8 here and not 5.05, which is what counting on from the held 0.25 would
  // give, and which would already have ended the notice.
  f.harness.advance(4.8);
  f.run();
  EXPECT_NEAR(f.frame->notice_age(), 4.8f, 0.02f);
  EXPECT_NEAR(toast_opacity(f.frame->notice_age(), false), 0.57f, 0.06f);
  f.harness.advance(0.3);
  f.run();
  EXPECT_FALSE(f.app->notice.has_value());
  // The toast is looked for one frame after the notice went, because the frame that ends a notice
  // may already have drawn it.
  f.run();
  EXPECT_FALSE(toast_rect(f.harness).has_value());
}

// For tests that search the words drawn. The fixture takes these options in its constructor, so
// they have to be chosen before it is built.
ui_core::ContextOptions painted_texts() {
  ui_core::ContextOptions options;
  options.capture_painted = true;
  return options;
}

// An error notice has no time limit, unlike the success above and the warning at the end: after 60
// s it is still there at full opacity. Its technical detail is drawn only as hover text, and that
// must not cover the notice itself.
TEST(ShellFrame, AFailureStaysUntilClosedAndItsDetailShowsAboveIt) {
  test_support::ShellFixture f(painted_texts());
  f.app->workspace.start_screen = false;
  f.harness.set_step(0.0);
  merrow::show_notice(*f.app, merrow::NoticeKind::Error,
                      "Could not open \u201Ctake.wav\u201D: something went wrong.");
  // Set on the notice after it is shown, since show_notice is given only the kind and the sentence
  // here.
  f.app->notice->detail = "decode failed: Probe failed: Invalid data found when processing input";
  f.run();
  f.harness.advance(60.0);
  f.run();
  ASSERT_TRUE(f.app->notice.has_value()) << "a failure waits for its reader";
  EXPECT_FLOAT_EQ(toast_opacity(f.frame->notice_age(), false), 1.0f);
  const auto toast = toast_rect(f.harness);
  ASSERT_TRUE(toast.has_value());

  // The technical cause under the pointer, clear of the notice's own lines.
  f.harness.move_to(toast->center());
  f.run();
  // The pointer has already been over the toast for one frame. A second of rest follows before the
  // hover text is looked for.
  f.harness.advance(1.0);
  f.run();
  const ui_core::TextRecord* detail = nullptr;
  // The record found points into the last frame's output, so it is used before another frame is
  // run.
  for (const ui_core::TextRecord& t : f.harness.last().texts) {
    if (t.text == f.app->notice->detail) detail = &t;
  }
  ASSERT_NE(detail, nullptr) << "the hover text is shown";
  // Screen y grows downward: the bottom edge of the detail must lie at or above the top edge of
  // the toast.
  EXPECT_LE(detail->rect.max.y, toast->min.y);

  // A plain notice still goes by itself.
  f.harness.move_to({5.0f, 400.0f});
  // The pointer was moved off the toast first, because a hovered notice is held and would outlast
  // the 5.5 s below.
  merrow::show_notice(*f.app, merrow::NoticeKind::Warning, "Scanning plug-ins");
  f.run();
  f.harness.advance(5.5);
  f.run();
  EXPECT_FALSE(f.app->notice.has_value());
}

// The frame drawn while a take loads must not leave its busy words in the status bar once
// the open failed.
TEST(ShellFrame, AFailedOpenLeavesNoBusyTextBehind) {
  test_support::ShellFixture f(painted_texts());
  f.app->workspace.start_screen = false;
  f.app->status = merrow::AppStatus::Importing;
  f.run();
  // Looks for part of the text, so words drawn around the phrase do not matter. It reads the last
  // frame only and needs a run() after each change of state.
  const auto busy = [&] {
    for (const ui_core::TextRecord& t : f.harness.last().texts) {
      if (t.text.find("Analyzing vocal pitch") != std::string::npos) return true;
    }
    return false;
  };
  // Without this check the final one would prove nothing, as a phrase that was never drawn is also
  // absent at the end.
  ASSERT_TRUE(busy()) << "the loading frame names the work";
  // The file does not exist, so the open is bound to fail.
  merrow::run_file_action(*f.app, f.frame->services().executor,
                          {merrow::PendingFileAction::Kind::OpenAudio, f.dir / "gone.wav"});
  // Both conditions are needed: the notice shows that the failure arrived, and Ready shows that
  // the status set by hand above was cleared.
  ASSERT_TRUE(f.run_until(
      [&] { return f.app->status == merrow::AppStatus::Ready && f.app->notice.has_value(); }));
  // One more frame, so that the words are read from a drawing made after the wait was over.
  f.run();
  EXPECT_FALSE(busy());
}

// The click and its effect fall in a single frame: one run() after click_at and the notice is
// gone.
TEST(ShellFrame, TheToastsCloseButtonClearsTheNoticeInTheSameFrame) {
  test_support::ShellFixture f;
  f.app->workspace.start_screen = false;
  merrow::show_notice(*f.app, merrow::NoticeKind::Error, "Could not read take.wav");
  f.run();
  const auto toast = toast_rect(f.harness);
  ASSERT_TRUE(toast.has_value());
  const ui_core::WidgetRecord* close = nullptr;
  // The title bar's button is labelled "Close" as well. Only one whose centre lies inside the
  // toast is accepted.
  for (const ui_core::WidgetRecord& w : f.harness.last().widgets) {
    if (w.label == "Close" && toast->contains(w.rect.center())) close = &w;
  }
  ASSERT_NE(close, nullptr);
  f.harness.click_at(close->rect.center());
  f.run();
  EXPECT_FALSE(f.app->notice.has_value());
  EXPECT_FALSE(f.app->unsaved.waiting().has_value()) << "the window's own close button was not the one pressed";
}

// A close request on a session with unsaved edits turns into a waiting Quit with its question
// open, and close_window stays false. Once quit_confirmed is set, the same request closes the
// window.
TEST(ShellFrame, CloseWhileDirtyKeepsTheWindowAndAsks) {
  test_support::ShellFixture f;
  f.run();
  // The session starts clean, so the dirty state checked next comes from the mix change alone.
  EXPECT_FALSE(merrow_engine::session_status_api(f.app->session).dirty);
  merrow::run_actions(*f.app, f.frame->services().executor, merrow::AppAction::SetTrackMix{-3.0f, 0.2f});
  ASSERT_TRUE(merrow_engine::session_status_api(f.app->session).dirty);
  f.close_requested = true;
  f.run();
  EXPECT_FALSE(f.app->close_window);
  EXPECT_TRUE(f.app->unsaved.question_open());
  ASSERT_TRUE(f.app->unsaved.waiting().has_value());
  EXPECT_EQ(f.app->unsaved.waiting()->kind, merrow::PendingFileAction::Kind::Quit);

  f.app->quit_confirmed = true;
  f.close_requested = true;
  f.run();
  EXPECT_TRUE(f.app->close_window);
}

// Opening another take over unsaved edits asks about that, not about closing the program.
TEST(ShellFrame, OpeningAnotherTakeAsksAboutThatNotAboutClosing) {
  test_support::ShellFixture f(painted_texts());
  f.app->workspace.start_screen = false;
  f.run();
  merrow::run_actions(*f.app, f.frame->services().executor, merrow::AppAction::SetTrackMix{-3.0f, 0.2f});
  merrow::run_actions(*f.app, f.frame->services().executor,
                      merrow::AppAction::RequestFileAction{{merrow::PendingFileAction::Kind::OpenAudio, f.dir / "b.wav"}});
  ASSERT_TRUE(f.app->unsaved.question_open());
  f.run();
  f.harness.advance(0.5);
  f.run();
  std::string painted;
  // Each record ends with a line break, so a phrase cannot be matched across two separate texts.
  // The sentences below must each be drawn as one.
  for (const ui_core::TextRecord& t : f.harness.last().texts) painted += t.text + "\n";
  EXPECT_NE(painted.find("Save changes before opening another take?"), std::string::npos) << painted;
  EXPECT_EQ(painted.find("closing Merrow"), std::string::npos) << painted;
  EXPECT_EQ(painted.find("Save & Close"), std::string::npos) << painted;
}

// Answers with a path, noting whether each dialog came while a toolkit frame was running: the
// window's dialogs pump the window until the user answers, which inside a frame started a
// frame within it and left the window blank.
struct FrameAwareDialogs final : merrow::FileDialogs {
  explicit FrameAwareDialogs(ui_core::Context& context) : ctx(context) {}
  ui_core::Context& ctx;
  // One entry for each dialog asked for, so its size also serves as the count of dialogs.
  std::vector<bool> inside_frame;
  // Left empty, it answers like a user who cancelled.
  std::optional<fs::path> answer;
  // The request is not looked at: open and save dialogs get the same answer.
  merrow::DialogAnswer run(const portal_core::FileDialogRequest&) override {
    inside_frame.push_back(ctx.in_frame());
    return answer;
  }
};

// Frames until one asks for nothing more: the window would now wait for input.
void settle(test_support::ShellFixture& f) {
  // The clock moves 0.05 s after each frame that asks for another, whatever delay it asked for.
  // The bound of 600 frames, 30 s of that time, keeps an endless animation from hanging the test.
  // Reaching it is not reported, so a test that needs a sleeping window has to check that itself.
  for (int i = 0; i < 600 && f.run().repaint_after.has_value(); ++i) f.harness.advance(0.05);
}

// With dialogs_after_frame set, the shortcut only queues the dialog: the frame ends and is drawn
// first, then run_after_frame() shows the dialog. That call returns true when it ran something,
// which tells the window to draw again, and false when nothing was queued.
TEST(ShellFrame, AFileDialogWaitsForTheFrameToEndThenItsOutcomeIsDrawnAtOnce) {
  test_support::ShellFixture f(ui_core::ContextOptions{.paint_output = true});
  FrameAwareDialogs dialogs(f.harness.context());
  dialogs.answer = f.dir / "Kept";
  // A reference into the frame's own services, so what is set here applies to the frames that
  // follow.
  auto& hooks = f.frame->services().executor;
  hooks.dialogs = &dialogs;
  hooks.dialogs_after_frame = true;
  f.app->workspace.start_screen = false;
  settle(f);

  f.harness.key_tap(ui_core::Key::S, ui_core::Modifiers{.ctrl = true});  // Save on an untitled project asks
  const ui_core::FrameOutput& asked = f.run();
  EXPECT_TRUE(dialogs.inside_frame.empty()) << "the dialog waits for the frame to end";
  EXPECT_FALSE(asked.painted.vertices.empty()) << "the frame that asked is drawn whole";
  EXPECT_EQ(f.app->after_frame.size(), 1u);

  EXPECT_TRUE(f.frame->run_after_frame());
  EXPECT_EQ(dialogs.inside_frame, std::vector<bool>{false});
  EXPECT_TRUE(f.app->after_frame.empty());
  // The queue was emptied by the first call, so the dialog is not shown twice.
  EXPECT_FALSE(f.frame->run_after_frame());
  // The answer was "Kept" without an extension, and the save adds ".merrow". The file is waited
  // for over further frames, not expected at once.
  ASSERT_TRUE(f.run_until([&] { return fs::exists(f.dir / "Kept.merrow"); }));
}

// The widget whose label starts with `label` (menu rows carry their shortcut after the text);
// of several, the lowest on the screen.
const ui_core::WidgetRecord* labelled(const test_support::ShellFixture& f, std::string_view label) {
  // The record belongs to the last frame, so look it up again after every run(). When two centres
  // are equally low, the first one found is kept.
  const ui_core::WidgetRecord* found = nullptr;
  for (const auto& w : f.harness.last().widgets)
    if (w.label.starts_with(label) && (found == nullptr || w.rect.center().y > found->rect.center().y)) found = &w;
  return found;
}

// The first click lands with the pointer arriving in the click's own frame (nothing hovered
// before it): the start screen's Close in the window's first frames, a menu title and then
// its row, or a note, in the frames right after a file dialog was cancelled.
TEST(ShellFrame, TheFirstClickLands) {
  // The press comes with no earlier frame in which the pointer was over the widget, which is the
  // case under test. Do not add a move and a frame before it. Since only one frame is run,
  // whatever the click opens must be drawn in that frame for the next click to find it.
  const auto click = [](test_support::ShellFixture& f, std::string_view label) {
    const ui_core::WidgetRecord* w = labelled(f, label);
    if (w == nullptr) {
      ADD_FAILURE() << "no \"" << label << "\" in the frame";
      return;
    }
    f.harness.click_at(w->rect.center());
    f.run();
  };
  {
    SCOPED_TRACE("the start screen's Close");
    test_support::ShellFixture f;
    f.run();
    f.run();
    ASSERT_TRUE(f.app->workspace.start_screen);
    click(f, "Close");  // the dialog's button, below the title bar's
    EXPECT_FALSE(f.app->workspace.start_screen);
  }
  {
    SCOPED_TRACE("a menu row after a cancelled dialog");
    test_support::ShellFixture f;
    FrameAwareDialogs dialogs(f.harness.context());  // no answer: cancelled
    auto& hooks = f.frame->services().executor;
    hooks.dialogs = &dialogs;
    hooks.dialogs_after_frame = true;
    f.app->workspace.start_screen = false;
    ASSERT_TRUE(f.run_until(
        [&] { return f.app->status == merrow::AppStatus::Ready; }));  // menu rows wait for it
    settle(f);
    f.harness.key_tap(ui_core::Key::S, ui_core::Modifiers{.ctrl = true});
    f.run();
    ASSERT_TRUE(f.frame->run_after_frame());
    ASSERT_EQ(dialogs.inside_frame.size(), 1u);
    f.run();  // the frame drawn at once after the dialog
    // The row is looked up in the frame that the click on the title has just drawn.
    click(f, "File");
    click(f, "Open Project");
    EXPECT_TRUE(f.frame->run_after_frame());
    EXPECT_EQ(dialogs.inside_frame.size(), 2u) << "the row's dialog was not asked for";
  }
  {
    SCOPED_TRACE("a note right after a cancelled dialog");
    test_support::ShellFixture f;
    // Puts the real workspace into the frame. The note clicked below is found on its canvas.
    f.frame->services().workspace = show_workspace;
    FrameAwareDialogs dialogs(f.harness.context());  // no answer: cancelled
    auto& hooks = f.frame->services().executor;
    hooks.dialogs = &dialogs;
    hooks.dialogs_after_frame = true;
    const fs::path take = f.dir / "take.wav";
    merrow::test_support::write_wav(take, merrow::test_support::sung_phrases(16000));
    f.app->quit_confirmed = true;  // no unsaved-changes question for the untitled project
    f.dropped = {take.native()};
    f.run();
    ASSERT_TRUE(f.run_until(
        [&] { return f.app->status == merrow::AppStatus::Ready && f.app->clip_contour; }));
    settle(f);
    // Cleared so that the selection compared at the end can only come from the click.
    f.app->workspace.selection.clear();
    f.harness.key_tap(ui_core::Key::S, ui_core::Modifiers{.ctrl = true});
    f.run();
    ASSERT_TRUE(f.frame->run_after_frame());
    ASSERT_EQ(dialogs.inside_frame.size(), 1u);
    f.run();  // the frame drawn at once after the dialog
    // Index 1 is the second note.
    const auto spot = test_support::note_spot(*f.app, f.harness, 1);
    ASSERT_TRUE(spot.has_value()) << "the take has no second note on the canvas";
    f.harness.click_at(spot->centre);
    f.run();
    EXPECT_EQ(f.app->workspace.selection, velt_pitch_kit::Selection{spot->id});
  }
  {
    SCOPED_TRACE("the first pick in a just-opened dropdown");
    test_support::ShellFixture f;
    f.app->workspace.start_screen = false;
    ASSERT_TRUE(f.run_until([&] { return f.app->status == merrow::AppStatus::Ready; }));
    f.app->workspace.export_open = true;
    // The field shows the current rate, so setting 44100 is what lets the first click find it by
    // "44.1 kHz".
    f.app->workspace.export_sample_rate = 44100;
    settle(f);
    click(f, "44.1 kHz");  // the select opens
    click(f, "96.0 kHz");  // and takes its first pick
    EXPECT_EQ(f.app->workspace.export_sample_rate, 96000u);
  }
}

// The window's shortcuts work whatever control has the keys: after a click on the Center
// knob, Up steps the knob (it keeps the arrows) and Ctrl+S saves the project, title and all.
TEST(ShellFrame, CtrlSSavesWhileTheCenterKnobHasTheKeys) {
  test_support::ShellFixture f;
  f.frame->services().workspace = show_workspace;
  FrameAwareDialogs dialogs(f.harness.context());
  dialogs.answer = f.dir / "Kept";
  auto& hooks = f.frame->services().executor;
  hooks.dialogs = &dialogs;
  hooks.dialogs_after_frame = true;
  f.app->workspace.start_screen = false;
  ASSERT_TRUE(f.run_until([&] { return f.app->status == merrow::AppStatus::Ready; }));
  const auto dirty = [&] { return merrow_engine::session_status_api(f.app->session).dirty; };
  // Read from the session and not from the knob, so a change counts only once it has reached the
  // project.
  const auto center = [&] {
    return merrow_engine::session_status_api(f.app->session).project->correction.center;
  };
  // Covers both kinds of save. The first one queues a dialog that run_after_frame() shows, the
  // later one has none to show, so the result is not used.
  const auto save = [&] {
    f.harness.key_tap(ui_core::Key::S, ui_core::Modifiers{.ctrl = true});
    f.run();
    (void)f.frame->run_after_frame();
  };
  // Saved once (Save As), so the next Ctrl+S writes without asking.
  settle(f);
  save();
  // Waits for both, since the file can be on disk before the session is marked clean.
  ASSERT_TRUE(f.run_until([&] { return fs::exists(f.dir / "Kept.merrow") && !dirty(); }));
  settle(f);

  const ui_core::WidgetRecord* knob = labelled(f, "Center");
  ASSERT_NE(knob, nullptr);
  f.harness.click_at(knob->rect.center());
  f.run();
  const float before = center();
  f.harness.key_tap(ui_core::Key::ArrowUp);
  f.run();
  ASSERT_TRUE(f.run_until(dirty)) << "Up did not reach the knob";
  EXPECT_GT(center(), before);
  // The title marks unsaved changes with a space and a bullet at its end. Only the ending is
  // compared, so the project's name does not matter.
  const auto bullet = [&] {
    const auto& texts = f.harness.last().texts;
    return std::any_of(texts.begin(), texts.end(),
                       [](const auto& t) { return t.text.ends_with(" \u2022"); });
  };
  settle(f);
  ASSERT_TRUE(bullet()) << "the title does not show the unsaved change";

  save();
  EXPECT_TRUE(f.run_until([&] { return !dirty(); }))
      << "Ctrl+S did not save while the knob had the keys";
  settle(f);
  EXPECT_FALSE(bullet());
  // One dialog over the whole test, from the first save. The second wrote to the path already
  // known.
  EXPECT_EQ(dialogs.inside_frame.size(), 1u) << "the saved project was asked for a name again";
}

// Here dialogs_after_frame is not set, so the dialog is answered within run() itself. The save
// then fails for want of its folder, and the frame has to ask for another at once or the notice
// would wait for the next input.
TEST(ShellFrame, WhatAnActionDidIsDrawnInTheNextFrameWithoutInput) {
  test_support::ShellFixture f;
  FrameAwareDialogs dialogs(f.harness.context());
  dialogs.answer = f.dir / "missing-folder" / "Lost";  // the save fails: its notice must show
  f.frame->services().executor.dialogs = &dialogs;
  f.app->workspace.start_screen = false;
  settle(f);
  // Nothing was due before the key, so the request for a frame below comes from the action.
  ASSERT_FALSE(f.harness.last().repaint_after.has_value());
  f.harness.key_tap(ui_core::Key::S, ui_core::Modifiers{.ctrl = true});
  // Copied out before run_until draws more frames, since the question is what this very frame
  // asked for.
  const std::optional<double> repaint = f.run().repaint_after;
  ASSERT_EQ(dialogs.inside_frame.size(), 1u);
  ASSERT_TRUE(f.run_until([&] { return f.app->notice.has_value(); }));
  EXPECT_EQ(f.app->notice->kind, merrow::NoticeKind::Error);
  EXPECT_TRUE(repaint.has_value() && *repaint == 0.0)
      << "the frame ran an action after it was drawn: the next one is due at once";
}

// Two drops are made in turn, each with a second file that is never written. The refused name
// comes first, so Recent can be checked while it must still be empty.
TEST(ShellFrame, OnlyTheFirstDroppedFileOpensAndItsBytesAreKept) {
  test_support::ShellFixture f;
  f.run();
  // The second file of the drop is ignored. A name that is not UTF-8 cannot go into a
  // project: it is refused with its reason and never enters Recent; the first file that
  // opens does.
  const fs::path bad = f.dir / fs::path(std::string("t\xE9ke.wav"));
  // The same word with its accented letter as the two bytes of UTF-8. The name above has the
  // single byte E9, which is not valid there.
  const fs::path take = f.dir / fs::path(std::string("t\xC3\xA9ke.wav"));
  merrow::test_support::write_wav(bad, merrow::test_support::sung_phrases(16000));
  merrow::test_support::write_wav(take, merrow::test_support::sung_phrases(16000));
  f.app->quit_confirmed = true;  // no unsaved-changes question for the untitled project
  std::string seen;
  for (const fs::path& first : {bad, take}) {
    f.dropped = {first.native(), (f.dir / "other.wav").native()};
    f.run();
    EXPECT_FALSE(f.app->workspace.start_screen);
    // The notice is noted on every check, as it may be gone or replaced by the time the status is
    // Ready.
    ASSERT_TRUE(f.run_until([&] {
      if (f.app->notice) seen = f.app->notice->text + " | " + f.app->notice->detail;
      return f.app->status == merrow::AppStatus::Ready;
    }));
    if (first == bad) {
      EXPECT_NE(seen.find("not valid UTF-8"), std::string::npos) << seen;
      EXPECT_TRUE(f.app->recent_files.empty());
    }
  }
  // One entry after two drops of two files each: neither the refused name nor "other.wav" was
  // added.
  ASSERT_EQ(f.app->recent_files.size(), 1u) << seen;
  EXPECT_EQ(f.app->recent_files.front(), take);
}

// Only the last extension counts, compared letter for letter. A file merely called "merrow" has
// none.
TEST(ShellFrame, ProjectExtensionIsExactAndCaseSensitive) {
  EXPECT_TRUE(is_project_path("/a/x.merrow"));
  EXPECT_FALSE(is_project_path("/a/x.MERROW"));
  EXPECT_FALSE(is_project_path("/a/x.merrow.wav"));
  EXPECT_FALSE(is_project_path("/a/merrow"));
}

// A project holding `values` as its correction, as an open would adopt it.
merrow::OpenedProject project_holding(const merrow::PresetValues& values) {
  auto session = merrow_engine::new_project_session("Opened", 48000);
  EXPECT_TRUE(session.has_value());
  const auto project = merrow_engine::session_status_api(*session).project;
  auto formant = project->formant;
  // The formant shift sits at index 7 of a preset's values but belongs to the project's formant
  // settings, so it goes in through an edit of its own. The rest of the formant is kept from the
  // new project.
  formant.shift_semitones = values[7];
  const auto outcome = merrow::commit_session_change(
      *session,
      {merrow_engine::edit::SetProjectCorrection{merrow::clamp_correction_params(values, project->correction)},
       merrow_engine::edit::SetProjectFormant{formant}},
      std::nullopt);
  EXPECT_EQ(outcome.kind, merrow::EditOutcome::Kind::Changed);
  return merrow::OpenedProject{std::move(*session), std::nullopt, std::nullopt, {}, {}, merrow::DetectorChoice::Yin};
}

// After an open the preset box names the factory preset whose values the project holds, or
// says they are the user's own, whatever preset the window had applied before.
TEST(ShellFrame, AfterAnOpenThePresetBoxNamesWhatTheProjectHolds) {
  test_support::ShellFixture f;
  f.draw_workspace();
  f.app->workspace.start_screen = false;
  const std::string_view natural = "Natural Vocal", hard = "Hard Tune", own = "Your Own Settings";
  // Finds the name with or without the " *" that marks a modified preset, so a false result means
  // that neither form is drawn.
  const auto shown = [&](std::string_view name) {
    f.run();
    f.run();
    return f.harness.widget_labelled(name) != nullptr || f.harness.widget_labelled(std::string(name) + " *") != nullptr;
  };
  auto first = project_holding(merrow::kFactoryPresets[0]);
  merrow::adopt_opened_project(*f.app, first);
  // Gives the window an applied preset to remember. The opens below must not go on showing it.
  merrow::run_actions(*f.app, f.frame->services().executor, merrow::AppAction::ApplyPreset{1});
  ASSERT_TRUE(shown(natural)) << "the applied preset is named";

  merrow::PresetValues hard_values = merrow::kFactoryPresets[4];
  auto opened = project_holding(hard_values);
  merrow::adopt_opened_project(*f.app, opened);
  EXPECT_TRUE(shown(hard));
  // The project holds the preset's values exactly, so it must not be marked as modified.
  EXPECT_EQ(f.harness.widget_labelled(std::string(hard) + " *"), nullptr);
  EXPECT_FALSE(shown(natural));

  hard_values[1] = 100.0f;  // a retune no factory preset has
  auto tuned = project_holding(hard_values);
  merrow::adopt_opened_project(*f.app, tuned);
  EXPECT_TRUE(shown(own));
  EXPECT_FALSE(shown(hard));

  // Once a preset is applied, edits mark that one modified again.
  merrow::run_actions(*f.app, f.frame->services().executor, merrow::AppAction::ApplyPreset{4});
  // The comma runs two frames before the lookup, so the label is read from a fresh drawing. It has
  // to be the bare name, without the star.
  EXPECT_NE((f.run(), f.run(), f.harness.widget_labelled(hard)), nullptr);
}

// apply_menu_state() adds the menus' actions behind those already queued, in their order, and
// empties the menus' list so that the next frame does not run them again. The flags are copied
// into the view state: about and export open, settings stay closed, and the lane is hidden.
TEST(ShellFrame, MenuActionsAndFlagsReachTheFrame) {
  using A = merrow::AppAction;
  ViewContext view;
  ViewState state = merrow::workspace_defaults();
  WorkspaceMenuState menus = menu_state(view, state);
  const std::vector<A> queued = {
      A::OpenFileDialog{1}, A::RequestFileAction{{merrow::PendingFileAction::Kind::Quit, {}}},
      A::Undo{}, A::ApplyPreset{5}, A::SwitchCompare{}, A::SetAppearance{1}, A::SetLanguage{1}, A::ExportMidi{}};
  menus.actions = queued;
  menus.show_about = menus.show_export = true;
  menus.show_expression_lane = false;
  std::vector<A> actions{A::Play{}};  // queued earlier in the frame
  apply_menu_state(menus, state, actions);
  std::vector<A> expected{A::Play{}};
  expected.insert(expected.end(), queued.begin(), queued.end());
  EXPECT_TRUE(test_support::same_actions(actions, expected));
  EXPECT_TRUE(menus.actions.empty());
  EXPECT_TRUE(state.about_open);
  EXPECT_TRUE(state.export_open);
  EXPECT_FALSE(state.settings_open);
  EXPECT_FALSE(state.lane_shown);
}

// The menus stay put whatever the project is called and whether it has unsaved changes.
TEST(ShellFrame, TheMenuBarDoesNotMoveWithTheProjectsName) {
  test_support::ShellFixture f;
  const auto file_menu_x = [&] {
    f.run();
    const ui_core::WidgetRecord* file = f.harness.widget_labelled("File");
    EXPECT_NE(file, nullptr);
    // The -1 only gives the comparison a value when the menu is not found. The check above has
    // already failed the test by then.
    return file != nullptr ? file->rect.min.x : -1.0f;
  };
  const float untitled = file_menu_x();
  for (const char* name : {"A", "Starlight Vocal Take", "A very long project name that no title slot can hold whole"}) {
    merrow_engine::EditRequest rename;
    rename.edits.push_back(merrow_engine::edit::RenameProject{name});
    // The rename goes straight to the session and is never saved, so every name after the first
    // measurement is drawn together with its unsaved mark.
    ASSERT_TRUE(merrow_engine::apply_edit_api(f.app->session, std::move(rename)).has_value());
    ASSERT_TRUE(merrow_engine::session_status_api(f.app->session).dirty);
    // Compared exactly: the menu may not shift by even a fraction of a pixel.
    EXPECT_EQ(file_menu_x(), untitled) << name << " with its unsaved mark";
  }
}

// menu_state() is called without a frame. A status of Analyzing makes the menus not ready, two
// selected ids give a count of 2, and the catalog follows the view's language, here Japanese.
TEST(ShellFrame, MenusAreIdleOnlyWhileReadyAndSpeakTheViewsLanguage) {
  ViewContext view;
  view.status = merrow::AppStatus::Analyzing;
  view.language = velt_kit::Language::ja;
  ViewState state = merrow::workspace_defaults();
  state.selection = {1, 2};
  const WorkspaceMenuState m = menu_state(view, state);
  EXPECT_FALSE(m.ready);
  EXPECT_EQ(m.selected_count, 2u);
  EXPECT_EQ(velt_kit::catalog_text(m.catalog, "menu.file"), "\u30D5\u30A1\u30A4\u30EB");
  EXPECT_NE(m.update_row.draw, nullptr);
}

}  // namespace
}  // namespace merrow_views::frame_test
