// The App's start-up, its frame's job events and close request, recording names and the
// shut-down order, with the real engine (YIN), the real job hub and the player on ALSA's
// null device.
//
// Sections:
//   fixtures
//   start-up
//   recents, language, texts and settings
//   the frame
//   recording and shut-down
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app_fixtures.hpp"
#include "player_fakes.hpp"
#include "project-core/files/io_error.hpp"
#include "merrow-app/app.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-app/gui_ports.hpp"
#include "merrow-app/settings.hpp"
#include "merrow-app/settings_store.hpp"
#include "merrow-engine/api/demo_take.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/api/session_api.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;

// ---- fixtures ----

// The names of the job threads the App started, the threads themselves run as usual.
struct ThreadLog {
  std::mutex lock;
  std::vector<std::string> names;

  ThreadStarter starter() {
    return [this](std::string name, std::move_only_function<void()> body) -> std::expected<std::thread, std::string> {
      {
        std::lock_guard guard(lock);
        names.push_back(name);
      }
      return std::thread(std::move(body));
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard guard(lock);
    return names;
  }
};

struct StartUp {
  scratch_dir::ScratchDir dir{"merrow-app-start"};
  ThreadLog threads;

  AppCreation creation(std::optional<fs::path> path = std::nullopt) {
    AppCreation c;
    c.path = std::move(path);
    c.engine = test_support::yin_engine();
    c.job_thread_starter = threads.starter();
    c.presets_file = dir / "custom-presets.tsv";
    c.recordings_folder = [this]() -> std::expected<fs::path, UserFileError> { return dir.path(); };
    c.demo_folder = [this]() -> std::expected<fs::path, me::EngineError> {
      fs::create_directories(dir / "demo");
      return dir / "demo";
    };
    return c;
  }
};

std::unique_ptr<App> start(AppCreation creation) {
  auto app = App::create(std::move(creation));
  EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().display());
  return app ? std::move(*app) : nullptr;
}

// Runs frames until `done` holds or 60 s pass.
template <class Done>
bool run_frames_until(App& app, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    run_frame_events(app);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

me::SessionStatus status_of(const App& app) { return me::session_status_api(app.session); }

// ---- start-up ----

TEST(AppStartUp, AFailingDemoGivesAnUntitledProjectWithoutUndoOrRender) {
  StartUp s;
  AppCreation c = s.creation();
  c.demo_folder = []() -> std::expected<fs::path, me::EngineError> {
    return std::unexpected(me::EngineError::invalid_input("no demo folder here"));
  };
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  const me::SessionStatus status = status_of(*app);
  ASSERT_TRUE(status.project);
  EXPECT_EQ(status.project->name, "Untitled Vocal");
  ASSERT_EQ(status.project->tracks.size(), 1u);
  EXPECT_EQ(status.project->tracks.front().name, "Lead Vocal");
  EXPECT_EQ(app->current_track, status.project->tracks.front().id);
  EXPECT_FALSE(status.can_undo);
  EXPECT_EQ(app->status, AppStatus::Ready);
  EXPECT_FALSE(app->demo_loaded);
  EXPECT_FALSE(app->clip_contour.has_value());
  EXPECT_TRUE(s.threads.taken().empty()) << "no render job without a demo";
  EXPECT_TRUE(app->workspace.start_screen);
}

// The demo take is analysed by a job: the App is made at once on the untitled project, with
// the demo's progress in the status, and the demo replaces it when its job is done.
TEST(AppStartUp, TheDemoTakeLoadsAsAJobThenRendersIntoThePlayer) {
  StartUp s;
  const auto started = std::chrono::steady_clock::now();
  auto app = start(s.creation());
  ASSERT_TRUE(app);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "no analysis before the window";
  EXPECT_FALSE(app->demo_loaded);
  EXPECT_EQ(app->status, AppStatus::LoadingDemo);
  EXPECT_EQ(status_of(*app).project->name, "Untitled Vocal");
  EXPECT_EQ(s.threads.taken(), std::vector<std::string>{std::string(job_thread_name(JobKind::Demo))});
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->demo_loaded; }));
  ASSERT_TRUE(app->clip_contour.has_value());
  ASSERT_FALSE(app->clip_contour->notes.empty());
  EXPECT_EQ(app->workspace.selection, velt_pitch_kit::Selection{app->clip_contour->notes.front().id});
  const auto rules = status_of(*app).project->tuning.rules;
  ASSERT_TRUE(rules.has_value()) << "the demo is tuned to its key";
  EXPECT_EQ(app->workspace.key_tonic, static_cast<std::uint8_t>(rules->scale.tonic));
  EXPECT_EQ(app->workspace.key_scale, static_cast<std::uint16_t>(rules->scale.kind));
  EXPECT_TRUE(app->clip_waveform.has_value());
  EXPECT_EQ(app->status, AppStatus::Ready);
  EXPECT_EQ(s.threads.taken(), (std::vector<std::string>{std::string(job_thread_name(JobKind::Demo)),
                                                         std::string(job_thread_name(JobKind::Render))}));
  EXPECT_FALSE(status_of(*app).can_undo);
  EXPECT_FALSE(status_of(*app).dirty);
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->render_waveform.has_value(); }));
  EXPECT_EQ(app->status, AppStatus::Ready) << "a render leaves the status as it was";
  EXPECT_FALSE(app->notice.has_value());
}

// A file that cannot be opened leaves the open project as it was, its render in flight
// included; and a project without a clip starts no render (it would only fail).
TEST(AppStartUp, ARefusedOpenLeavesTheProjectAndItsRenderAndAnEmptyProjectRendersNothing) {
  StartUp s;
  const fs::path take = s.dir / "Take.wav";
  test_support::write_wav(take, test_support::sung_phrases(48000));
  const fs::path broken = s.dir / "broken.wav";
  std::ofstream(broken) << "not a sound";
  AppCreation c = s.creation(take);
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->render_waveform.has_value(); }));
  const auto session_id = app->session.session_id;
  app->notice.reset();

  app->render_waveform.reset();
  ASSERT_TRUE(request_render(*app).has_value());
  ExecutorHooks hooks;
  run_file_action(*app, hooks, PendingFileAction{PendingFileAction::Kind::OpenAudio, broken});
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->notice.has_value(); }));
  EXPECT_EQ(app->notice->kind, NoticeKind::Error);
  const std::string refusal = app->notice->text;
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->render_waveform.has_value(); }))
      << "the render of the open project was dropped";
  EXPECT_EQ(app->session.session_id, session_id);
  EXPECT_EQ(app->notice->text, refusal) << "nothing replaced the refusal";
  EXPECT_EQ(app->status, AppStatus::Ready);

  StartUp bare;
  AppCreation empty = bare.creation();
  empty.demo_folder = []() -> std::expected<fs::path, me::EngineError> { return std::unexpected(me::EngineError::invalid_input("x")); };
  auto untitled = start(std::move(empty));
  ASSERT_TRUE(untitled);
  EXPECT_TRUE(request_render(*untitled).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  run_frame_events(*untitled);
  EXPECT_TRUE(bare.threads.taken().empty());
  EXPECT_FALSE(untitled->notice.has_value());
}

// A project without clips starts no render; the render of the project it replaced is stale
// all the same, and its mix never reaches the player.
TEST(AppStartUp, AnEmptyProjectAdoptedMakesThePreviousRenderStale) {
  StartUp s;
  AppCreation c = s.creation();
  auto log = std::make_shared<merrow::test_support::FakeAuditionLog>();
  c.player.backend = std::make_shared<merrow::test_support::FakeBackend>(log);
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->render_waveform.has_value() && player_ready(*app->player); }));
  // The demo's render, finishing only now.
  JobEvent::Rendered late;
  late.generation = app->jobs->generation();
  late.render_sequence = app->jobs->render_sequence();
  late.result = pcm_core::single_cell(std::make_shared<const pcm_core::AudioBuffer>());
  ASSERT_TRUE(job_event_accepted(JobEvent{late}, app->jobs->generation(), app->jobs->render_sequence()));

  auto empty = me::new_project_session("Empty", 48000);
  ASSERT_TRUE(empty.has_value());
  OpenedProject opened{std::move(*empty), std::nullopt, std::nullopt, {}, {}, DetectorChoice::Yin};
  adopt_opened_project(*app, opened);
  EXPECT_FALSE(job_event_accepted(JobEvent{late}, app->jobs->generation(), app->jobs->render_sequence()));
  (void)log->take_calls();
  apply_job_event(*app, JobEvent{std::move(late)});
  player_flush(*app->player);
  EXPECT_FALSE(player_ready(*app->player)) << "the old project's mix was handed to the player";
}

// The extension test is exact: only a lower-case ".merrow" is a project.
TEST(AppStartUp, AGivenFileIsOpenedOrImportedByItsExactExtension) {
  struct Case {
    const char* name;
    JobKind kind;
  };
  for (const Case& c : {Case{"take.merrow", JobKind::OpenProject}, Case{"take.MERROW", JobKind::Import},
                        Case{"take.wav", JobKind::Import}}) {
    SCOPED_TRACE(c.name);
    StartUp s;
    const fs::path missing = s.dir / c.name;
    auto app = start(s.creation(missing));
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->workspace.start_screen);
    EXPECT_EQ(status_of(*app).project->name, "Untitled Vocal");
    EXPECT_EQ(app->status, AppStatus::Importing);
    EXPECT_EQ(s.threads.taken(), std::vector<std::string>{std::string(job_thread_name(c.kind))});
    // The file is missing: its job's failure becomes an error notice and the status ready.
    ASSERT_TRUE(run_frames_until(*app, [&] { return app->notice.has_value(); }));
    EXPECT_EQ(app->notice->kind, NoticeKind::Error);
    EXPECT_EQ(app->status, AppStatus::Ready);
    EXPECT_TRUE(app->recent_files.empty());
  }
}

TEST(AppStartUp, AnImportedFileIsAdoptedAddedToTheRecentsAndAnnounced) {
  StartUp s;
  const fs::path take = s.dir / "Morning Take.wav";
  test_support::write_wav(take, test_support::sung_phrases(48000));
  auto app = start(s.creation(take));
  ASSERT_TRUE(app);
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->notice.has_value(); }));
  EXPECT_EQ(app->notice->kind, NoticeKind::Success) << app->notice->text;
  // Without the views' catalogue a text is its key with its arguments.
  EXPECT_NE(app->notice->text.find("(name=Morning Take, count="), std::string::npos) << app->notice->text;
  // Analysed by YIN because SwiftF0 could not run: the notice holds why, on hover.
  if (app->detector == DetectorChoice::Yin) {
    EXPECT_TRUE(app->notice->detail.starts_with("Pitch detection: SwiftF0 is unavailable ("))
        << app->notice->detail;
  } else {
    EXPECT_EQ(app->notice->detail, "");
  }
  EXPECT_EQ(app->status, AppStatus::Ready);
  ASSERT_EQ(app->recent_files.size(), 1u);
  EXPECT_EQ(app->recent_files.front(), take);
  ASSERT_TRUE(app->clip_contour.has_value());
  EXPECT_EQ(current_clip_asset(*app).has_value(), true);
}

// The private demo folder refuses a link or a folder of another user; the App then starts
// untitled rather than write the demo where someone else can swap it.
TEST(AppStartUp, ADemoFolderThatIsNotPrivateIsNotUsed) {
  StartUp s;
  const fs::path cache = s.dir / "cache";
  fs::create_directories(cache / "merrow");
  fs::create_directories(s.dir / "elsewhere");
  fs::create_symlink(s.dir / "elsewhere", cache / "merrow" / "demo");
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  struct Restore {
    std::optional<std::string> value;
    ~Restore() {
      if (value) ::setenv("XDG_CACHE_HOME", value->c_str(), 1);
      else ::unsetenv("XDG_CACHE_HOME");
    }
  } restore{saved};

  AppCreation c = s.creation();
  c.demo_folder = {};  // the program's own
  auto linked = start(std::move(c));
  ASSERT_TRUE(linked);
  EXPECT_FALSE(linked->demo_loaded);
  EXPECT_TRUE(fs::is_empty(s.dir / "elsewhere"));

  if (::geteuid() != 0) return;  // only root can hand a folder to another user
  fs::remove(cache / "merrow" / "demo");
  fs::create_directories(cache / "merrow" / "demo");
  ASSERT_EQ(::chown((cache / "merrow" / "demo").c_str(), 65534, 65534), 0);
  AppCreation other = s.creation();
  other.demo_folder = {};
  auto foreign = start(std::move(other));
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(foreign->demo_loaded);
  EXPECT_TRUE(fs::is_empty(cache / "merrow" / "demo"));
}

// ---- recents, language, texts and settings ----

TEST(AppState, RecentFilesMoveToTheFrontAndKeepEight) {
  StartUp s;
  AppCreation c = s.creation();
  c.demo_folder = []() -> std::expected<fs::path, me::EngineError> { return std::unexpected(me::EngineError::invalid_input("x")); };
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  for (const char* p : {"/a/1.wav", "/a/2.wav", "/a/3.wav"}) push_recent_file(*app, p);
  push_recent_file(*app, "/a/1.wav");  // third: to the front, once
  EXPECT_EQ(app->recent_files, (std::vector<fs::path>{"/a/1.wav", "/a/3.wav", "/a/2.wav"}));
  push_recent_file(*app, "/a//3.wav");  // the same path, written otherwise
  EXPECT_EQ(app->recent_files.size(), 3u);
  for (int i = 4; i <= 9; ++i) push_recent_file(*app, "/a/" + std::to_string(i) + ".wav");
  ASSERT_EQ(app->recent_files.size(), 8u);
  EXPECT_EQ(app->recent_files.front(), fs::path("/a/9.wav"));
  EXPECT_EQ(app->recent_files.back(), fs::path("/a/1.wav"));

  const std::uint64_t serial = app->notice_serial;
  show_notice_text(*app, "first");
  app->workspace.notice_hover = true;  // the pointer rests on the first
  show_notice(*app, NoticeKind::Error, "second");
  EXPECT_EQ(app->notice_serial, serial + 2);
  EXPECT_EQ(app->notice->text, "second");
  EXPECT_EQ(app->notice->kind, NoticeKind::Error);
  EXPECT_FALSE(app->workspace.notice_hover) << "a new notice starts its own time";
}

// A toolkit that keeps its saved state in the App's store under one key, as the window's keeps
// its memory: the language it chose at start is the App's, the menu's choice is its own.
struct KeptLanguageToolkit final : ToolkitPort {
  struct Log {
    std::vector<std::string> calls;
    std::uint8_t chosen = kEnglish;  // the toolkit's language, as the menu's choice sets it
  };
  explicit KeptLanguageToolkit(std::shared_ptr<Log> l) : log(std::move(l)) {}
  std::uint8_t start(const KeyValueStore* store, const char* language_variable) override {
    log->calls.push_back(std::string("start ") + language_variable + (store != nullptr ? " with store" : ""));
    if (store != nullptr) {
      if (const auto saved = store->read("toolkit.language")) log->chosen = static_cast<std::uint8_t>(std::stoi(*saved));
    }
    return log->chosen;
  }
  void save(KeyValueStore& store) override {
    log->calls.push_back("save");
    store.write("toolkit.language", std::to_string(log->chosen));
  }
  std::shared_ptr<Log> log;
};

// The language picked in the menu is the toolkit's saved choice, which goes into the settings
// store with the App's own keys and comes back at start. (With the window's toolkit:
// merrow-views' gui_ports_test.)
TEST(AppState, TheToolkitsLanguageChoiceSurvivesARestart) {
  StartUp s;
  const auto untitled = []() -> std::expected<fs::path, me::EngineError> {
    return std::unexpected(me::EngineError::invalid_input("x"));
  };
  {
    SettingsStore store(s.dir / "settings.json");
    auto log = std::make_shared<KeptLanguageToolkit::Log>();
    AppCreation c = s.creation();
    c.toolkit = std::make_unique<KeptLanguageToolkit>(log);
    c.store = &store;
    c.demo_folder = untitled;
    auto app = start(std::move(c));
    ASSERT_TRUE(app);
    EXPECT_EQ(log->calls, std::vector<std::string>{"start MERROW_LANGUAGE with store"});
    EXPECT_EQ(app->workspace.language, kEnglish);
    log->chosen = 3;  // what the menu's choice does
    app->workspace.language = 3;
    shut_down_app(*app, [&] { ASSERT_TRUE(store.flush().has_value()); });
    EXPECT_EQ(log->calls.back(), "save");
  }
  SettingsStore store(s.dir / "settings.json");
  AppCreation c = s.creation();
  c.toolkit = std::make_unique<KeptLanguageToolkit>(std::make_shared<KeptLanguageToolkit::Log>());
  c.store = &store;
  c.demo_folder = untitled;
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->workspace.language, 3);
}

// A language byte past the interface languages starts in English; no toolkit, in English too.
TEST(AppState, ALanguageTheAppDoesNotKnowStartsInEnglish) {
  StartUp s;
  auto log = std::make_shared<KeptLanguageToolkit::Log>();
  log->chosen = kInterfaceLanguageCount;
  AppCreation c = s.creation();
  c.toolkit = std::make_unique<KeptLanguageToolkit>(log);
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->workspace.language, kEnglish);
  EXPECT_EQ(log->calls, std::vector<std::string>{"start MERROW_LANGUAGE"});
  auto bare = start(s.creation());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->workspace.language, kEnglish);
}

// The App's texts come from the texts it was handed, in the view state's language; without
// any, a text is its key with its arguments.
TEST(AppState, TextsAreTheHandedTextsInTheViewStatesLanguage) {
  struct Tagged final : AppTexts {
    std::string text(std::uint8_t language, std::string_view key, std::span<const TextArg> args) const override {
      // Appended piece by piece: GCC 12 takes `" " + std::string&&` for an overlapping copy.
      std::string out = std::to_string(language);
      out += ':';
      out += key;
      for (const TextArg& arg : args) {
        out += ' ';
        out += arg.value;
      }
      return out;
    }
  };
  const Tagged tagged;
  StartUp s;
  AppCreation c = s.creation();
  c.texts = &tagged;
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  app->workspace.language = 5;
  EXPECT_EQ(app_text(*app, "notice.saved", {{"path", "/a.merrow"}}), "5:notice.saved /a.merrow");
  EXPECT_EQ(key_text(app_texts(*app), 5, 1, 1), "C\u266F 5:scale.minor");

  auto bare = start(s.creation());
  ASSERT_TRUE(bare);
  EXPECT_EQ(app_text(*bare, "notice.saved", {{"path", "/a.merrow"}}), "notice.saved(path=/a.merrow)");
  EXPECT_EQ(app_text(*bare, "notice.deleted_notes", {{"count", "2"}, {"extra", "x"}}),
            "notice.deleted_notes(count=2, extra=x)");
  EXPECT_EQ(app_text(*bare, "notice.record_short"), "notice.record_short");
  EXPECT_EQ(key_text(app_texts(*bare), 0, 9, 0), "A scale.major");
  EXPECT_EQ(key_text(app_texts(*bare), 0, 9, 4), "A");
}

// A settings file that cannot be written is said once while the window shows, and on
// standard error once the window is gone.
TEST(AppState, AFailedSettingsWriteIsToldOnce) {
  StartUp s;
  const fs::path folder = s.dir / "settings-folder";
  fs::create_directories(folder);
  SettingsStore store(folder / "settings.json");
  AppCreation c = s.creation();
  c.store = &store;
  c.demo_folder = []() -> std::expected<fs::path, me::EngineError> { return std::unexpected(me::EngineError::invalid_input("x")); };
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  push_recent_file(*app, s.dir / "one.wav");
  save_app_settings(*app);
  flush_app_settings(*app, store, true);
  ASSERT_TRUE(app->notice.has_value());
  EXPECT_EQ(app->notice->kind, NoticeKind::Error);
  // Shortened as every notice's long path is, the file's own folder and name kept.
  const std::string told =
      elide_long_paths("could not save the settings in " + (folder / "settings.json").string() + ": ");
  EXPECT_TRUE(app->notice->text.starts_with(told)) << app->notice->text;
  EXPECT_NE(app->notice->text.find("settings-folder/settings.json: "), std::string::npos) << app->notice->text;
  const std::uint64_t serial = app->notice_serial;
  flush_app_settings(*app, store, true);
  EXPECT_EQ(app->notice_serial, serial) << "told once";

  app->settings_write_error.reset();
  ::testing::internal::CaptureStderr();
  flush_app_settings(*app, store, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("merrow: could not save the settings in "), std::string::npos) << err;
  EXPECT_EQ(app->notice_serial, serial);

  fs::permissions(folder, fs::perms::owner_all);
  flush_app_settings(*app, store, true);
  EXPECT_FALSE(app->settings_write_error.has_value());
  EXPECT_TRUE(fs::exists(folder / "settings.json"));
}

// A notice that names a long path keeps the cause in sight: the path's middle goes, its first
// folder and its last two components stay; short paths and other text are left alone.
TEST(AppState, NoticesElideTheMiddleOfLongPaths) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Exported /tmp/out/a.wav", "Exported /tmp/out/a.wav"},
      {"/home/singer/Music/Sessions/2026/December/LeadTakes/take-07-final.merrow: not a project bundle",
       "/home/\u2026/LeadTakes/take-07-final.merrow: not a project bundle"},
      {"could not read '/home/singer/Music/Sessions/2026/December/take-07-final.wav': No such file",
       "could not read '/home/\u2026/December/take-07-final.wav': No such file"},
      {"I/O error while finishing at /media/usb-disk/projects/clients/2026/mix-final.merrow: No space left on device",
       "I/O error while finishing at /media/\u2026/2026/mix-final.merrow: No space left on device"},
      {"ratio 1/2 and a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/aa/bb/cc stay",
       "ratio 1/2 and a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/aa/bb/cc stay"},
  };
  for (const auto& c : cases) EXPECT_EQ(elide_long_paths(c.text), c.shown) << c.text;
  StartUp s;
  AppCreation creation = s.creation();
  creation.demo_folder = []() -> std::expected<fs::path, me::EngineError> { return std::unexpected(me::EngineError::invalid_input("x")); };
  auto app = start(std::move(creation));
  ASSERT_TRUE(app);
  show_notice(*app, NoticeKind::Error, cases[1].text);
  EXPECT_EQ(app->notice->text, cases[1].shown);
}

// ---- the frame ----

// Events of an older generation or an older render change nothing; progress stages map to
// their statuses; exports are announced by count.
TEST(AppFrame, JobEventsAreFilteredAndMapped) {
  StartUp s;
  AppCreation c = s.creation();
  c.demo_folder = []() -> std::expected<fs::path, me::EngineError> { return std::unexpected(me::EngineError::invalid_input("x")); };
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  const std::uint64_t generation = app->jobs->generation();

  struct StageCase {
    JobStage stage;
    AppStatus status;
  };
  for (const StageCase& sc : {StageCase{JobStage::LoadingDemo, AppStatus::LoadingDemo},
                              StageCase{JobStage::Importing, AppStatus::Importing},
                              StageCase{JobStage::Analysing, AppStatus::Analyzing},
                              StageCase{JobStage::Aligning, AppStatus::Aligning},
                              StageCase{JobStage::Exporting, AppStatus::Exporting}}) {
    apply_job_event(*app, JobEvent{JobEvent::Progress{
                              .generation = generation, .fraction = 0.25f, .stage = sc.stage}});
    EXPECT_EQ(app->status, sc.status);
    EXPECT_FLOAT_EQ(app->progress, 0.25f);
  }
  apply_job_event(
      *app, JobEvent{JobEvent::Progress{
                .generation = generation - 1, .fraction = 0.75f, .stage = JobStage::Importing}});
  EXPECT_EQ(app->status, AppStatus::Exporting) << "an older generation's progress is dropped";

  const auto before = status_of(*app).project;
  apply_job_event(*app,
                  JobEvent{JobEvent::Imported{.source = "/late.wav",
                                              .generation = generation - 1,
                                              .result = std::unexpected(std::string("late"))}});
  EXPECT_FALSE(app->notice.has_value());
  EXPECT_EQ(status_of(*app).project, before);

  JobEvent::Rendered stale;
  stale.generation = generation;
  stale.render_sequence = app->jobs->render_sequence() + 1;
  stale.result = std::unexpected(std::string("stale render"));
  apply_job_event(*app, JobEvent{std::move(stale)});
  EXPECT_FALSE(app->notice.has_value());

  apply_job_event(*app,
                  JobEvent{JobEvent::Exported{.generation = generation,
                                              .result = std::vector<fs::path>{"/out/take.wav"}}});
  EXPECT_EQ(app->status, AppStatus::Ready);
  EXPECT_EQ(app->notice->text, "notice.exported_one(path=/out/take.wav)");
  EXPECT_EQ(app->notice->kind, NoticeKind::Success);
  // An export cancelled by opening another project still reports.
  apply_job_event(*app,
                  JobEvent{JobEvent::Exported{.generation = generation - 1,
                                              .result = std::vector<fs::path>{"/a", "/b", "/c"}}});
  EXPECT_EQ(app->notice->text, "notice.exported_many(count=3)");
  const std::string full = project_core::io_error_from_errno(ENOSPC).display();
  const JobError disk_full = me::EngineError::from(project_core::io_error_from_errno(ENOSPC));
  apply_job_event(*app, JobEvent{JobEvent::Exported{.generation = generation,
                                                    .result = std::unexpected(disk_full),
                                                    .target = "/out/take.wav"}});
  EXPECT_EQ(app->notice->text, "failure.export(file=take.wav, cause=failure.cause.disk_full)");
  EXPECT_EQ(app->notice->detail, full);
  EXPECT_EQ(app->notice->kind, NoticeKind::Error);
}

// A device that fails while playing is named to the user once, not every frame, and not
// while nothing was asked to play.
TEST(AppFrame, APlaybackErrorWhilePlayingIsShownOnce) {
  StartUp s;
  AppCreation c = s.creation();
  auto log = std::make_shared<merrow::test_support::FakeAuditionLog>();
  c.player.backend = std::make_shared<merrow::test_support::FakeBackend>(log);
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->render_waveform.has_value(); }));
  {
    const std::lock_guard lock(log->mutex);
    log->poll.error = "audio output device is consuming samples without a playback clock";
  }
  const auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      run_frame_events(*app);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  frames(20);
  EXPECT_FALSE(app->notice.has_value()) << "nothing was asked to play";
  player_play(*app->player);
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->notice.has_value(); }));
  EXPECT_EQ(app->notice->kind, NoticeKind::Error);
  EXPECT_EQ(app->notice->text, "audio output device is consuming samples without a playback clock");
  // The transport is back at stop: no "Pause" left showing over a silent device.
  const TransportSnapshot stopped = transport_snapshot(*app->player);
  EXPECT_FALSE(stopped.playing);
  EXPECT_EQ(stopped.position, 0.0);
  app->notice.reset();
  frames(20);
  EXPECT_FALSE(app->notice.has_value()) << "shown once";
  // A second play that fails the same way is told again.
  player_play(*app->player);
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->notice.has_value(); }));
  EXPECT_FALSE(transport_snapshot(*app->player).playing);
}

// The analysis a pitch-cache job made is stored only on the revision it analysed.
TEST(AppFrame, AnAnalysisOfAnOlderRevisionIsNotStored) {
  StartUp s;
  auto app = start(s.creation());
  ASSERT_TRUE(app);
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->demo_loaded; }));  // the demo loads as a job
  const auto asset = current_clip_asset(*app);
  ASSERT_TRUE(asset.has_value());
  const auto stored = me::find_analysis(app->session, *asset);
  ASSERT_TRUE(stored);
  const std::uint64_t analysed_at = status_of(*app).revision;
  const me::TrackId track = app->current_track;
  ASSERT_TRUE(me::apply_edit_api(app->session,
                                 me::EditRequest{analysed_at, {me::edit::SetTrackMix{track, -3.0f, 0.0f}}, std::nullopt}));
  ASSERT_NE(status_of(*app).revision, analysed_at);
  const std::uint64_t revision = status_of(*app).revision;
  const auto event = [&](std::uint64_t at) {
    return JobEvent{
        JobEvent::PitchCacheReady{.generation = app->jobs->generation(),
                                  .detector = DetectorChoice::Yin,
                                  .result = std::make_shared<me::AnalysisResult>(*stored),
                                  .revision = at}};
  };
  apply_job_event(*app, event(analysed_at));
  EXPECT_EQ(status_of(*app).revision, revision) << "an edit came between: refused";
  ASSERT_TRUE(app->notice.has_value());
  EXPECT_EQ(app->notice->kind, NoticeKind::Error);
  EXPECT_EQ(app->notice->text,
            "project edit expected revision " + std::to_string(analysed_at) + ", current revision is " +
                std::to_string(revision));
  const std::uint64_t serial = app->notice_serial;
  apply_job_event(*app, event(revision));
  EXPECT_EQ(app->notice_serial, serial) << "the analysis of this revision is stored";
}

// A knob drag: every frame commits a change and asks for a render. The renders share one
// thread, and the player is handed revisions that only rise, ending with the drag's last.
TEST(AppFrame, ADragOfManyFramesKeepsOneRenderThreadAndPlaysTheLatestRevision) {
  StartUp s;
  AppCreation c = s.creation();
  auto log = std::make_shared<merrow::test_support::FakeAuditionLog>();
  c.player.backend = std::make_shared<merrow::test_support::FakeBackend>(log);
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->render_waveform.has_value() && player_ready(*app->player); }));
  ExecutorHooks hooks;
  pitch_core::CorrectionParams params = status_of(*app).project->correction;
  std::size_t most_threads = 0;
  for (int frame = 0; frame < 30; ++frame) {
    run_frame_events(*app);
    params.retune_ms = 10.0f + static_cast<float>(frame);
    run_actions(*app, hooks, AppAction::SetCorrection{params, true});
    most_threads = std::max(most_threads, app->jobs->live_threads());
  }
  run_actions(*app, hooks, AppAction::EndEditGesture{});
  EXPECT_EQ(most_threads, 1u);
  // The start-up's demo job, then one render thread for the whole drag.
  EXPECT_EQ(s.threads.taken(), (std::vector<std::string>{std::string(job_thread_name(JobKind::Demo)),
                                                         std::string(job_thread_name(JobKind::Render))}));

  const std::string last = "replace " + std::to_string(status_of(*app).revision);
  std::vector<std::string> calls;
  ASSERT_TRUE(run_frames_until(*app, [&] {
    for (auto& call : log->take_calls()) calls.push_back(std::move(call));
    return std::find(calls.begin(), calls.end(), last) != calls.end();
  })) << last;
  std::vector<std::uint64_t> revisions;
  for (const std::string& call : calls) {
    if (call.starts_with("replace ")) revisions.push_back(std::stoull(call.substr(8)));
  }
  EXPECT_TRUE(std::is_sorted(revisions.begin(), revisions.end()));
  EXPECT_EQ(std::adjacent_find(revisions.begin(), revisions.end()), revisions.end()) << "each revision once";
  EXPECT_EQ("replace " + std::to_string(revisions.back()), last);

  // The drag's frames left the contour to the render thread; the one shown is the last value's.
  ASSERT_TRUE(run_frames_until(*app, [&] { return app->contour_sequence == app->jobs->render_sequence(); }));
  const auto expected = me::render_clip_contour(me::session_view(app->session), app->current_clip,
                                                app->clip_waveform ? &*app->clip_waveform : nullptr,
                                                sync_core::cancel_token_new());
  ASSERT_TRUE(expected.has_value());
  ASSERT_TRUE(app->clip_contour.has_value());
  ASSERT_EQ(app->clip_contour->corrected_curve.size(), expected->corrected_curve.size());
  for (std::size_t i = 0; i < expected->corrected_curve.size(); ++i) {
    ASSERT_EQ(app->clip_contour->corrected_curve[i].pitch, expected->corrected_curve[i].pitch) << i;
  }
}

// On a clip longer than kInlineContourSeconds the contour costs more than a frame: a knob's
// committed step leaves it to the render thread (the frame shows the one it has) and the
// contour that comes is the new setting's, as render_clip_contour gives it.
TEST(AppFrame, ALongClipsContourIsComputedOnTheRenderThread) {
  StartUp s;
  const fs::path take = s.dir / "long.wav";
  const sung_voice::SungVoice voice = sung_voice::sung_take((kInlineContourSeconds + 10.0) / 60.0, 5, 16000);
  pcm_core::AudioBuffer pcm;
  pcm.sample_rate = 16000;
  pcm.samples = voice.samples;
  merrow::test_support::write_wav(take, pcm);
  auto app = start(s.creation(take));
  ASSERT_TRUE(app);
  ASSERT_TRUE(run_frames_until(*app, [&] {
    return app->clip_contour.has_value() && !app->clip_contour->notes.empty() && app->render_waveform.has_value() &&
           app->jobs->idle();
  }));
  ASSERT_GT(app->clip_contour->duration, kInlineContourSeconds);
  ASSERT_TRUE(contour_goes_later(*app));
  const std::vector<me::ContourPoint> before = app->clip_contour->corrected_curve;

  ExecutorHooks hooks;
  pitch_core::CorrectionParams params = status_of(*app).project->correction;
  params.center = params.center > 0.5f ? 0.0f : 1.0f;  // the corrected curve moves
  run_actions(*app, hooks, AppAction::SetCorrection{params, false});
  const auto same_curve = [](const std::vector<me::ContourPoint>& a, const std::vector<me::ContourPoint>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
             return x.pitch == y.pitch && x.time == y.time && x.voiced == y.voiced;
           });
  };
  EXPECT_TRUE(same_curve(app->clip_contour->corrected_curve, before)) << "the contour was computed in the frame";

  ASSERT_TRUE(run_frames_until(*app, [&] { return app->contour_sequence == app->jobs->render_sequence(); }));
  const auto expected = me::render_clip_contour(me::session_view(app->session), app->current_clip,
                                                app->clip_waveform ? &*app->clip_waveform : nullptr,
                                                sync_core::cancel_token_new());
  ASSERT_TRUE(expected.has_value());
  EXPECT_TRUE(same_curve(app->clip_contour->corrected_curve, expected->corrected_curve));
  const bool moved = !same_curve(app->clip_contour->corrected_curve, before);
  EXPECT_TRUE(moved) << "the new setting's contour";
}

// Without an output device the player still keeps the mix it was handed, so an edit's
// render replaces it as it would with one: the first cells reach the player while the rest
// renders and the cells they replace are freed then, never two whole mixes side by side. (The engine's cell cache is kept smaller than a cell,
// so only the player can hold a cell.)
TEST(AppFrame, WithoutADeviceAnEditsRenderHandsItsCellsToThePlayerAndFreesTheOldOnes) {
  StartUp s;
  const fs::path take = s.dir / "long.wav";
  constexpr std::uint32_t kRate = 16000;
  const sung_voice::SungVoice voice =
      sung_voice::sung_take(static_cast<double>((kStreamedRenderCells + 2) * me::kRenderWindowSeconds) / 60.0, 5, kRate);
  pcm_core::AudioBuffer pcm;
  pcm.sample_rate = kRate;
  pcm.samples = voice.samples;
  merrow::test_support::write_wav(take, pcm);
  AppCreation c = s.creation(take);
  me::EngineSettings settings = me::default_engine_settings();
  settings.cache_bytes = 64 * 1024;
  auto engine = me::new_engine(settings);
  ASSERT_TRUE(engine.has_value());
  c.engine = std::move(*engine);
  c.engine->hooks.onnx_runtime_found = [] { return false; };
  auto log = std::make_shared<merrow::test_support::FakeAuditionLog>();
  log->start_error = "no device";
  c.player.backend = std::make_shared<merrow::test_support::FakeBackend>(log);
  auto app = start(std::move(c));
  ASSERT_TRUE(app);

  // The first render: the edited mix, kept by the player although no device opened.
  std::vector<std::weak_ptr<const pcm_core::AudioBuffer>> first_cells;
  const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(120); };
  for (const auto until = deadline(); first_cells.empty() || !app->jobs->idle();) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the import's render";
    for (JobEvent& event : drain_job_events(*app->jobs)) {
      auto* rendered = std::get_if<JobEvent::Rendered>(&event.value);
      if (rendered != nullptr && rendered->result &&
          job_event_accepted(event, app->jobs->generation(), app->jobs->render_sequence())) {
        first_cells.assign((*rendered->result)->cells.begin(), (*rendered->result)->cells.end());
      }
      apply_job_event(*app, std::move(event));
    }
    player_flush(*app->player);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(player_ready(*app->player));
  ASSERT_GT(first_cells.size(), kStreamedRenderCells + 1);

  ExecutorHooks hooks;
  pitch_core::CorrectionParams params = status_of(*app).project->correction;
  params.center = params.center > 0.5f ? 0.0f : 1.0f;  // every cell changes
  run_actions(*app, hooks, AppAction::SetCorrection{params, false});

  std::size_t handed_over = 0, freed = 0;
  bool ended = false;
  for (const auto until = deadline(); !ended;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the edit's render";
    for (JobEvent& event : drain_job_events(*app->jobs)) {
      const bool current = job_event_accepted(event, app->jobs->generation(), app->jobs->render_sequence());
      if (auto* cells = std::get_if<JobEvent::RenderedCells>(&event.value); cells != nullptr && current && !ended) {
        const std::vector<std::shared_ptr<const pcm_core::AudioBuffer>> fresh = cells->cells;
        apply_job_event(*app, std::move(event));
        player_flush(*app->player);
        for (const auto handled = deadline(); app->player->shared->in_flight.load() != 0;) {
          ASSERT_LT(std::chrono::steady_clock::now(), handled) << "the player taking the cells";
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (std::size_t i = handed_over; i < fresh.size(); ++i) {
          if (first_cells[i].lock() == fresh[i]) continue;  // a cell the edit left as it was
          EXPECT_TRUE(first_cells[i].expired()) << "cell " << i << " is held beside its replacement";
          ++freed;
        }
        handed_over = fresh.size();
        continue;
      }
      if (auto* rendered = std::get_if<JobEvent::Rendered>(&event.value); rendered != nullptr && current) {
        EXPECT_FALSE(rendered->with_original) << "the original was rendered again";
        EXPECT_EQ(rendered->original, nullptr);
        ended = true;
      }
      apply_job_event(*app, std::move(event));
    }
    player_flush(*app->player);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(handed_over, kStreamedRenderCells) << "no cells reached the player before the render's end";
  EXPECT_GT(freed, 0u);
}

// The original mix (the take as it was, for Compare) is as big as the edited one and most
// sessions never play it: an import renders the edited mix alone, and Compare's first use
// renders the original alone once, off the GUI thread, while the edited mix plays on and the
// window says the original is being prepared; it then joins the running audition where it
// plays (no second audition, no gap); the edits after it keep it.
TEST(AppFrame, TheOriginalMixIsRenderedOnlyWhenCompareFirstAsksForIt) {
  StartUp s;
  const fs::path take = s.dir / "Take.wav";
  test_support::write_wav(take, test_support::sung_phrases(48000));
  AppCreation c = s.creation(take);
  auto log = std::make_shared<merrow::test_support::FakeAuditionLog>();
  c.player.backend = std::make_shared<merrow::test_support::FakeBackend>(log);
  auto app = start(std::move(c));
  ASSERT_TRUE(app);

  std::vector<JobEvent::Rendered> renders;
  const auto frames_until = [&](auto done) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60); !done();) {
      if (std::chrono::steady_clock::now() > until) return false;
      for (JobEvent& event : drain_job_events(*app->jobs)) {
        auto* rendered = std::get_if<JobEvent::Rendered>(&event.value);
        if (rendered != nullptr && job_event_accepted(event, app->jobs->generation(), app->jobs->render_sequence())) {
          renders.push_back(*rendered);
        }
        apply_job_event(*app, std::move(event));
      }
      player_flush(*app->player);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  ASSERT_TRUE(frames_until([&] { return !renders.empty() && app->jobs->idle() && player_ready(*app->player); }));
  ASSERT_EQ(renders.size(), 1u);
  EXPECT_FALSE(renders[0].with_original) << "the import rendered the original mix";
  EXPECT_EQ(renders[0].original, nullptr);
  EXPECT_FALSE(app->player->holds_original);

  ExecutorHooks hooks;
  run_actions(*app, hooks, AppAction::Play{});  // playing, the audition stays open
  const std::uint64_t before = app->jobs->render_sequence();
  run_actions(*app, hooks, AppAction::SwitchCompare{});
  EXPECT_TRUE(transport_snapshot(*app->player).compare);
  EXPECT_TRUE(player_preparing_original(*app->player));
  EXPECT_EQ(app->jobs->render_sequence(), before + 1) << "Compare started no render of the original";
  // Switched off and on again while it renders: still the one render.
  run_actions(*app, hooks, AppAction::SwitchCompare{});
  run_actions(*app, hooks, AppAction::SwitchCompare{});
  EXPECT_EQ(app->jobs->render_sequence(), before + 1);
  (void)log->take_calls();
  ASSERT_TRUE(frames_until([&] { return renders.size() == 2 && app->jobs->idle(); }));
  EXPECT_TRUE(renders[1].original_only);
  ASSERT_NE(renders[1].original, nullptr);
  EXPECT_EQ(renders[1].original->frames, (*renders[0].result)->frames);
  EXPECT_TRUE(app->player->holds_original);
  EXPECT_FALSE(player_preparing_original(*app->player));
  EXPECT_FLOAT_EQ(app->original_progress, 1.0f) << "the wait showed no progress";
  ASSERT_TRUE(frames_until([&] { return app->player->shared->in_flight.load() == 0; }));
  const std::vector<std::string> calls = log->take_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "replace original"), calls.end())
      << "the original did not join the audition";
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("start"); }), 0)
      << "the audition started again for the original";
  EXPECT_EQ(calls.back(), "source original");
  ASSERT_NE(log->original, nullptr);
  EXPECT_EQ(log->original->samples, test_support::whole_of(renders[1].original)->samples);

  // An edit renders the edited mix alone; the original stays, and Compare asks for nothing.
  pitch_core::CorrectionParams params = status_of(*app).project->correction;
  params.center = params.center > 0.5f ? 0.0f : 1.0f;
  run_actions(*app, hooks, AppAction::SetCorrection{params, false});
  ASSERT_TRUE(frames_until([&] { return renders.size() == 3 && app->jobs->idle(); }));
  EXPECT_FALSE(renders[2].with_original);
  EXPECT_TRUE(app->player->holds_original);
  const std::uint64_t after_edit = app->jobs->render_sequence();
  run_actions(*app, hooks, AppAction::SwitchCompare{});
  run_actions(*app, hooks, AppAction::SwitchCompare{});
  EXPECT_EQ(app->jobs->render_sequence(), after_edit);
}

// A render that was to bring the original and fails leaves no wait behind: Compare goes back
// to the edited mix with the reason, and the next press asks for the original again. The
// original comes alone (Compare's first press) or with the edited mix (an edit made while
// Compare waits overtakes it); a job that fails outside its body says nothing of what it
// carried.
TEST(AppFrame, AFailedRenderThatCarriedTheOriginalEndsItsWait) {
  struct Case {
    const char* name;
    bool edit_while_waiting;
    bool event_tells;  // the failure's event says it carried the original
  };
  for (const Case& c : {Case{"the original alone", false, true},
                        Case{"the original with the edited mix", true, true},
                        Case{"the original with the edited mix, failed outside the job's body", true, false}}) {
    SCOPED_TRACE(c.name);
    StartUp s;
    const fs::path take = s.dir / "Take.wav";
    test_support::write_wav(take, test_support::sung_phrases(48000));
    AppCreation creation = s.creation(take);
    auto log = std::make_shared<merrow::test_support::FakeAuditionLog>();
    creation.player.backend = std::make_shared<merrow::test_support::FakeBackend>(log);
    auto app = start(std::move(creation));
    ASSERT_TRUE(app);
    ASSERT_TRUE(run_frames_until(*app, [&] { return app->jobs->idle() && player_ready(*app->player); }));

    ExecutorHooks hooks;
    run_actions(*app, hooks, AppAction::Play{});
    run_actions(*app, hooks, AppAction::SwitchCompare{});
    ASSERT_TRUE(player_preparing_original(*app->player));
    if (c.edit_while_waiting) {
      pitch_core::CorrectionParams params = status_of(*app).project->correction;
      params.center = params.center > 0.5f ? 0.0f : 1.0f;
      run_actions(*app, hooks, AppAction::SetCorrection{params, false});
    }
    const std::uint64_t failing = app->jobs->render_sequence();

    // The render's own event comes back failed, as the job sends it.
    bool failed = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60); !failed;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the render did not end";
      for (JobEvent& event : drain_job_events(*app->jobs)) {
        auto* rendered = std::get_if<JobEvent::Rendered>(&event.value);
        if (rendered != nullptr && rendered->render_sequence == failing) {
          ASSERT_EQ(rendered->original_only, !c.edit_while_waiting);
          rendered->result = std::unexpected(JobError(std::string("the render ran out of memory")));
          rendered->original = nullptr;
          rendered->overview = nullptr;
          if (!c.event_tells) rendered->with_original = rendered->original_only = false;
          failed = true;
        }
        apply_job_event(*app, std::move(event));
      }
      player_flush(*app->player);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(player_preparing_original(*app->player)) << "still preparing the original";
    EXPECT_FALSE(transport_snapshot(*app->player).compare) << "Compare stayed on without an original";
    ASSERT_TRUE(app->notice.has_value());
    EXPECT_EQ(app->notice->kind, NoticeKind::Error);
    EXPECT_NE(app->notice->text.find("the render ran out of memory"), std::string::npos) << app->notice->text;

    // The next press asks for it again, and it comes.
    run_actions(*app, hooks, AppAction::SwitchCompare{});
    EXPECT_TRUE(transport_snapshot(*app->player).compare);
    EXPECT_EQ(app->jobs->render_sequence(), failing + 1) << "Compare asked for no original";
    EXPECT_TRUE(player_preparing_original(*app->player));
    ASSERT_TRUE(run_frames_until(*app, [&] { return app->jobs->idle() && app->player->holds_original; }));
    EXPECT_FALSE(player_preparing_original(*app->player));
  }
}

TEST(AppFrame, AWindowCloseWaitsForUnsavedChanges) {
  StartUp s;
  AppCreation c = s.creation();
  c.demo_folder = []() -> std::expected<fs::path, me::EngineError> { return std::unexpected(me::EngineError::invalid_input("x")); };
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  EXPECT_TRUE(app_close_request(*app)) << "a clean session closes at once";
  EXPECT_FALSE(app->unsaved.waiting().has_value());

  me::EditRequest rename;
  rename.edits.push_back(me::edit::RenameProject{"Changed"});
  ASSERT_TRUE(me::apply_edit_api(app->session, std::move(rename)).has_value());
  ASSERT_TRUE(status_of(*app).dirty);
  app->unsaved.ask(PendingFileAction{PendingFileAction::Kind::OpenAudio, "/x.wav"});
  EXPECT_FALSE(app_close_request(*app));
  ASSERT_TRUE(app->unsaved.waiting().has_value());
  EXPECT_EQ(app->unsaved.waiting()->kind, PendingFileAction::Kind::Quit);
  EXPECT_TRUE(app->unsaved.waiting()->path.empty());
  EXPECT_TRUE(app->unsaved.question_open()) << "the question is asked";
  // A close while the answer's save runs waits for its outcome: the question stays busy.
  app->unsaved.save_started();
  EXPECT_FALSE(app_close_request(*app));
  EXPECT_TRUE(app->unsaved.awaits_save()) << "the close turned the busy question back into asking";
  app->quit_confirmed = true;
  EXPECT_TRUE(app_close_request(*app));
}

// ---- recording and shut-down ----

TEST(AppRecording, NamesAreClaimedExclusivelyWithinOneSecond) {
  scratch_dir::ScratchDir dir("merrow-takes");
  struct Case {
    std::int64_t seconds;
    const char* first;
    const char* second;
  };
  for (const Case& c : {Case{1700000000, "vocal-take-1700000000.wav", "vocal-take-1700000000-2.wav"},
                        Case{-5, "vocal-take-0.wav", "vocal-take-0-2.wav"}}) {
    auto a = claim_recording_path(dir.path(), c.seconds);
    auto b = claim_recording_path(dir.path(), c.seconds);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->filename(), c.first);
    EXPECT_EQ(b->filename(), c.second);
  }
  // Another user's file (here: a link) at the name is skipped, never opened.
  fs::create_symlink(dir / "target", dir / "vocal-take-5.wav");
  auto linked = claim_recording_path(dir.path(), 5);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->filename(), "vocal-take-5-2.wav");
  EXPECT_FALSE(fs::exists(dir / "target"));

  auto missing = claim_recording_path(dir / "no-such-folder", 5);
  EXPECT_FALSE(missing.has_value());
}

TEST(AppShutDown, SavesTheSettingsLastAndOnlyOnce) {
  StartUp s;
  SettingsStore store(s.dir / "settings.json");
  AppCreation c = s.creation();
  c.store = &store;
  c.demo_folder = []() -> std::expected<fs::path, me::EngineError> { return std::unexpected(me::EngineError::invalid_input("x")); };
  auto app = start(std::move(c));
  ASSERT_TRUE(app);
  push_recent_file(*app, s.dir / "one.wav");
  int flushes = 0;
  const auto flush = [&] {
    ++flushes;
    EXPECT_TRUE(app->jobs->is_shut_down()) << "jobs stop before the settings are written";
    ASSERT_TRUE(store.flush().has_value());
  };
  shut_down_app(*app, flush);
  shut_down_app(*app, flush);
  EXPECT_EQ(flushes, 1);
  SettingsStore reread(s.dir / "settings.json");
  EXPECT_TRUE(reread.read(kAppearanceKey).has_value());
  EXPECT_TRUE(reread.read(kAccentKey).has_value());
  ASSERT_TRUE(reread.read(kRecentKey).has_value());
  EXPECT_NE(reread.read(kRecentKey)->find("one.wav"), std::string::npos);
}

}  // namespace
}  // namespace merrow
