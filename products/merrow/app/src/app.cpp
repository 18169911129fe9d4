/*
 * Builds the App, replaces its project, starts its renders and recordings, and takes it down in
 * order. App::create puts an untitled project in place first, so a session exists before a job
 * loads the demo, a project or an audio file; the adopt functions then swap the loaded session in
 * and launch its render. The render requests note the sequence number of the render that makes the
 * original mix, which later calls compare with the newest one. Failures end as notices in the App,
 * except those that stop creation. shut_down_app does its work once, called directly or by the
 * destructor.
 */
#include "merrow-app/app.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "merrow-app/job_bodies.hpp"
#include "merrow-app/settings.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/api/demo_take.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/project_edit.hpp"

namespace merrow {

namespace me = merrow_engine;
namespace fs = std::filesystem;

namespace {

std::int64_t system_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A caller may already have set a busy status for the job; no job will end it now, so the App is
// put back to Ready here.
void show_launch_failure(App& app, const JobLaunchError& error) {
  show_notice(app, NoticeKind::Error, error.display());
  app.status = AppStatus::Ready;
  app.progress = 0.0f;
}

// A project without a clip has nothing to render: the render refuses its empty range.
bool has_clips(const me::SessionView& view) {
  if (!view.status.project) return false;
  for (const me::Track& track : view.status.project->tracks) {
    if (!track.clips.empty()) return true;
  }
  return false;
}

// Nothing when the App was created without plug-in services; the render job then gets no registry.
std::optional<me::SharedTrackRegistry> plugin_registry(const App& app) {
  if (!app.plugin_services) return std::nullopt;
  return app.plugin_services->plugin_registry_handle();
}

// The newest render makes the original mix: the wait for it starts again from nothing.
void original_render_started(App& app) {
  app.original_sequence = app.jobs->render_sequence();
  app.original_progress = 0.0f;
}

}  // namespace

std::string_view app_status_key(AppStatus status) noexcept {
  switch (status) {
    case AppStatus::LoadingDemo: return "status.loading_demo";
    case AppStatus::Importing: return "status.importing";
    case AppStatus::Analyzing: return "status.analyzing";
    case AppStatus::Rendering: return "status.rendering";
    case AppStatus::Exporting: return "status.exporting";
    case AppStatus::Aligning: return "status.aligning";
    // Ready shares the return below the switch, so the function has a text for a value outside the
    // enum too.
    case AppStatus::Ready: break;
  }
  return "status.ready";
}

// Makes a session with one empty track. The clip id it returns is new and names no clip in the
// project, so lookups by current_clip find nothing until a project is adopted.
std::expected<UntitledProject, AppStartError> new_untitled_project() {
  auto session = me::new_project_session(std::string(kUntitledProjectName), kUntitledProjectRate);
  if (!session) return std::unexpected(AppStartError{session.error().display()});
  me::Track track = me::new_track(std::string(kUntitledTrackName));
  // Copied here because the track itself is moved into the edit request below.
  const me::TrackId track_id = track.id;
  me::EditRequest request;
  // The edit names the revision it was made for, so it is read from the session just before the
  // edit.
  request.expected_revision = me::session_status_api(*session).revision;
  request.edits.push_back(me::edit::AddTrack{std::move(track)});
  if (auto added = me::apply_edit_api(*session, std::move(request)); !added) {
    return std::unexpected(AppStartError{added.error().display()});
  }
  // Adding the track was an edit like any other; without the reset the history would begin with it
  // and an undo could take the track away.
  me::reset_history_api(*session);
  return UntitledProject{std::move(*session), track_id, me::new_clip_id()};
}

// Fills the App in order of need: engine, session, repaint handle, the parts that use them, and
// last the job that loads something. An error is returned only when the engine or the untitled
// project cannot be made; a job that does not start becomes a notice.
std::expected<std::unique_ptr<App>, AppStartError> App::create(AppCreation creation) {
  auto app = std::make_unique<App>();
  app->store = creation.store;
  app->toolkit = std::move(creation.toolkit);
  app->texts = creation.texts;

  // The toolkit's fonts, language and saved state, then the App's saved preferences.
  std::uint8_t language = kEnglish;
  if (app->toolkit) language = app->toolkit->start(creation.store, kLanguageVariable);
  const SavedSettings saved = read_settings(creation.store);
  app->workspace.appearance = static_cast<std::uint8_t>(saved.appearance);
  app->workspace.accent = static_cast<std::uint8_t>(saved.accent);
  // A language number past the known ones becomes English, since app_text passes this byte on to
  // the text table.
  app->workspace.language = language < kInterfaceLanguageCount ? language : kEnglish;
  app->workspace.start_screen = !creation.path.has_value();
  app->recent_files = std::move(saved.recent_files);

  if (creation.engine) {
    app->engine = std::move(creation.engine);
  } else {
    auto engine = me::new_engine(creation.engine_settings ? *creation.engine_settings : me::default_engine_settings());
    if (!engine) return std::unexpected(AppStartError{engine.error().display()});
    app->engine = std::shared_ptr<me::Engine>(std::move(*engine));
  }
  app->onnx_available = me::onnx_runtime_available(*app->engine);

  // The start-up project is untitled; the demo take (its folder private to this user) is
  // loaded by a job once the hub exists, so the window draws while it is analysed.
  std::optional<fs::path> demo_folder;
  if (!creation.path) {
    // A demo folder that cannot be had is no error: demo_folder stays empty and the App starts
    // Ready with the untitled project.
    if (auto folder = creation.demo_folder ? creation.demo_folder() : me::default_demo_folder()) {
      demo_folder = std::move(*folder);
    }
  }
  {
    auto untitled = new_untitled_project();
    if (!untitled) return std::unexpected(std::move(untitled.error()));
    app->session = std::move(untitled->session);
    app->current_track = untitled->track;
    app->current_clip = untitled->clip;
    app->detector = DetectorChoice::Yin;
  }

  // Set before the jobs, the player and the plug-in services, which are all given it. Without one
  // from the creation, a handle that does nothing takes its place.
  app->repaint = creation.repaint ? std::move(creation.repaint) : RepaintHandle([] {});
  app->jobs = std::make_unique<Jobs>(app->engine, app->repaint);
  // Must come before the first launch_job below, or the start-up job would not use the given
  // starter.
  if (creation.job_thread_starter) app->jobs->set_thread_starter(std::move(creation.job_thread_starter));
  app->player = player_new(app->repaint, std::move(creation.player));
  if (creation.plugin_services) {
    app->plugin_services = std::make_unique<me::PluginServices>(creation.plugin_services(app->repaint));
    app->plugin_services->start_companion_discovery();
  }
  app->capture = creation.capture_host ? me::capture_state_new(std::move(creation.capture_host))
                                       : me::capture_state_new();

  app->recordings_folder = creation.recordings_folder
                               ? std::move(creation.recordings_folder)
                               : std::function<std::expected<fs::path, UserFileError>()>(
                                     [] { return recordings_dir(); });
  app->unix_seconds = creation.unix_seconds ? std::move(creation.unix_seconds) : system_unix_seconds;
  // A file given by the creation wins over the user's own. When neither is there, presets_file
  // stays empty and no custom presets are loaded.
  if (creation.presets_file) {
    app->presets_file = std::move(creation.presets_file);
  } else if (auto file = presets_file_path()) {
    app->presets_file = std::move(*file);
  }
  if (app->presets_file) app->custom_presets = load_custom_presets(*app->presets_file).presets;
  // The file may hold any finite number, so the values are brought into the knobs' ranges here: a
  // formant of 40 becomes 12.
  for (CustomPreset& preset : app->custom_presets) preset.values = clamp_knob_set(preset.values);

  sync_workspace_with_project(*app);

  if (!creation.path) {
    app->status = AppStatus::Ready;
    if (demo_folder) {
      app->status = AppStatus::LoadingDemo;
      app->progress = 0.0f;
      auto launched = launch_job(*app->jobs, DemoJob{std::move(*demo_folder)});
      // True only when the demo job really started; a failed launch leaves the App Ready with the
      // untitled project.
      app->startup_demo = launched.has_value();
      if (!launched) show_launch_failure(*app, launched.error());
    }
  } else {
    const fs::path& path = *creation.path;
    const std::string extension = path.extension().string();
    // The size test keeps substr(1) off an empty extension, where it would throw. The comparison
    // is exact, letter case included; everything that does not match is imported as audio.
    const bool project = extension.size() > 1 && std::string_view(extension).substr(1) == kProjectExtension;
    app->status = AppStatus::Importing;
    app->progress = 0.0f;
    auto launched = project ? launch_job(*app->jobs, OpenProjectJob{path})
                            : launch_job(*app->jobs, ImportJob{path});
    if (!launched) show_launch_failure(*app, launched.error());
  }

  if (saved.warning) show_notice(*app, NoticeKind::Warning, std::move(*saved.warning));
  return app;
}

App::~App() {
  // Covers an App destroyed without an explicit shutdown, such as one whose creation failed
  // halfway; shut_down_app therefore checks each part before using it.
  if (!shut_down) shut_down_app(*this);
}

// Shortens each long absolute path in a text to its first folder, an ellipsis and its last two
// parts. "/home/user/Music/Sessions/Demos/Spring/Takes/lead-vocal.wav" has 59 bytes and 8 parts,
// so it becomes "/home/…/Takes/lead-vocal.wav". The other text is copied unchanged.
std::string elide_long_paths(std::string_view text) {
  constexpr std::size_t kLongPath = 48;
  // A slash starts a path only at the start of the text or after a blank, quote, opening
  // parenthesis or equals sign, so "and/or" is left as it is.
  const auto opens_path = [&](std::size_t i) {
    if (text[i] != '/') return false;
    if (i == 0) return true;
    const char before = text[i - 1];
    return before == ' ' || before == '\'' || before == '"' || before == '(' || before == '=';
  };
  const auto ends_path = [&](std::size_t i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\'' || c == '"' || c == ')' || c == ',') return true;
    // A colon ends the path only at the end of the text or before a blank: "/a/b: denied" stops at
    // "/a/b", while "/a/b:c" is one path.
    return c == ':' && (i + 1 == text.size() || text[i + 1] == ' ');
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!opens_path(i)) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !ends_path(end)) ++end;
    const std::string_view path = text.substr(i, end - i);
    std::vector<std::string_view> parts;
    // Starts after the leading slash. With "<=" a path ending in a slash gets an empty last part,
    // which keeps that slash in the shortened form.
    for (std::size_t at = 1; at <= path.size();) {
      const std::size_t slash = std::min(path.find('/', at), path.size());
      parts.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    // With three parts, the first and the last two are already the whole path, so there would be
    // nothing to leave out.
    if (path.size() > kLongPath && parts.size() >= 4) {
      out += '/';
      out += parts.front();
      out += "/\u2026/";
      out += parts[parts.size() - 2];
      out += '/';
      out += parts.back();
    } else {
      out += path;
    }
    // The path has at least its opening slash, which does not end it, so the loop moves on each
    // time.
    i = end;
  }
  return out;
}

// Replaces the notice on show; the App holds one at a time. The serial grows with each, so two
// notices with the same text can still be told apart. The time is from the steady clock, which a
// change of the system time does not move.
void show_notice(App& app, NoticeKind kind, std::string text) {
  ++app.notice_serial;
  // The pointer held the previous notice; the new one starts its own time.
  app.workspace.notice_hover = false;
  app.notice = Notice{elide_long_paths(text), kind, std::chrono::steady_clock::now()};
}

void show_notice_text(App& app, std::string_view text) {
  show_notice(app, NoticeKind::Warning, std::string(text));
}

// Puts the path first and drops its earlier entry, so reopening a file moves it up. Paths are
// compared as written: two spellings of the same file count as two entries.
void push_recent_file(App& app, const fs::path& path) {
  std::erase_if(app.recent_files, [&](const fs::path& entry) { return entry.compare(path) == 0; });
  app.recent_files.insert(app.recent_files.begin(), path);
  if (app.recent_files.size() > kMaxRecentFiles) app.recent_files.resize(kMaxRecentFiles);
}

// Computes the contour here, on the calling thread, and then launches the render. Long clips take
// request_render_contour_later instead, which leaves both to a job.
LaunchResult request_render(App& app) {
  if (contour_goes_later(app)) return request_render_contour_later(app);
  const me::SessionView view = me::session_view(app.session);
  const sync_core::CancelToken cancel = sync_core::cancel_token_new();
  // When the contour cannot be made, the previous one stays and the render is still launched.
  if (auto contour = me::render_clip_contour(view, app.current_clip,
                                             app.clip_waveform ? &*app.clip_waveform : nullptr, cancel)) {
    app.clip_contour = std::move(*contour);
  }
  // Nothing to render is not a failure: the result carries no error, so callers show no notice.
  if (!has_clips(view)) return {};
  const bool with_original = player_wants_original(*app.player);
  auto launched = launch_job(*app.jobs, RenderJob{view, plugin_registry(app), with_original});
  // Read after the launch, so that the contour is marked with the number of the render started
  // alongside it.
  app.contour_sequence = app.jobs->render_sequence();
  if (with_original) original_render_started(app);
  return launched;
}

// Judged by the length of the contour held now. Without one there is no length to go by, so
// request_render computes it at once.
bool contour_goes_later(const App& app) {
  return app.clip_contour && app.clip_contour->duration > kInlineContourSeconds;
}

LaunchResult request_render_contour_later(App& app) {
  const me::SessionView view = me::session_view(app.session);
  if (!has_clips(view)) return {};
  // The job gets its own copy of the waveform, since the App may replace clip_waveform while the
  // job still runs.
  ContourRequest contour{app.current_clip, app.clip_waveform
                                               ? std::make_shared<const me::Waveform>(*app.clip_waveform)
                                               : nullptr};
  const bool with_original = player_wants_original(*app.player);
  auto launched = launch_job(*app.jobs, ContourAndRenderJob{view, std::move(contour), plugin_registry(app),
                                                            with_original});
  if (with_original) original_render_started(app);
  return launched;
}

// Launches nothing unless the player holds a mix and wants the original, the newest render is not
// already making it, and the project has a clip.
LaunchResult request_original_mix(App& app) {
  if (!player_holds_mix(*app.player) || !player_wants_original(*app.player)) return {};
  if (app.original_sequence == app.jobs->render_sequence()) return {};  // on its way
  const me::SessionView view = me::session_view(app.session);
  if (!has_clips(view)) return {};
  // The original alone: the edited mix plays on as it is, and the window says the original is
  // being prepared. A render it overtakes is started again once the original is there.
  auto launched = launch_job(*app.jobs, RenderJob{view, plugin_registry(app), true, true});
  if (launched) original_render_started(app);
  return launched;
}

// Clears the number that request_original_mix compares with the newest render's, so a finished or
// failed render no longer counts as on its way.
void original_render_ended(App& app) { app.original_sequence = 0; }

std::optional<me::AssetId> current_clip_asset(const App& app) {
  const me::SessionStatus status = me::session_status_api(app.session);
  if (!status.project) return std::nullopt;
  // The current clip id may name no clip, as in the untitled project; the answer is then nothing.
  if (const me::Clip* clip = me::find_clip(*status.project, app.current_clip)) return clip->asset;
  return std::nullopt;
}

const AppTexts& app_texts(const App& app) { return app.texts != nullptr ? *app.texts : untranslated_texts(); }

std::string app_text(const App& app, std::string_view key, std::initializer_list<TextArg> args) {
  // The span points into the argument list, which lives only for the duration of this call.
  return app_texts(app).text(app.workspace.language, key, std::span<const TextArg>(args.begin(), args.size()));
}

// Takes the toolbar's key from the project and selects the first note of the contour. A project
// without tuning rules leaves the toolbar's key as it was.
void sync_workspace_with_project(App& app) {
  const me::SessionStatus status = me::session_status_api(app.session);
  if (status.project && status.project->tuning.rules) {
    const harmony_core::Scale& scale = status.project->tuning.rules->scale;
    app.workspace.key_tonic = static_cast<std::uint8_t>(scale.tonic);
    app.workspace.key_scale = static_cast<std::uint16_t>(scale.kind);
    app.workspace.key_mask = scale.custom_mask;
  }
  // The selection is by note id, and the ids selected before may not exist in the contour now
  // held.
  app.workspace.selection.clear();
  if (app.clip_contour && !app.clip_contour->notes.empty()) {
    app.workspace.selection.insert(app.clip_contour->notes.front().id);
  }
}

namespace {

// The shared path for loaded and opened projects. It first clears the player of the old mix, then
// replaces everything that belongs to the old project, and last starts the new render.
void adopt_session(App& app, me::ProjectSession session, const me::TrackId& track, const me::ClipId& clip,
                   DetectorChoice detector, std::optional<me::Waveform> waveform,
                   std::optional<me::ContourRender> contour) {
  player_clear(*app.player);
  app.session = std::move(session);
  app.current_track = track;
  app.current_clip = clip;
  app.detector = detector;
  app.clip_waveform = std::move(waveform);
  // This waveform was drawn from the old project's render; it stays empty until there is a new
  // one.
  app.render_waveform.reset();
  app.clip_contour = std::move(contour);
  app.workspace.selected_preset.reset();
  app.workspace.factory_preset = kPresetFromValues;
  // Must follow the new session and contour, since it reads the key from one and the first note
  // from the other.
  sync_workspace_with_project(app);
  app.workspace.canvas.auto_fitted = false;  // the canvas fits the new notes
  if (app.plugin_services) app.plugin_services->close_all_editors();
  const me::SessionView view = me::session_view(app.session);
  if (!has_clips(view)) {
    // No render of its own to overtake the previous project's: that one is dropped outright.
    retire_renders(*app.jobs);
    return;
  }
  const bool with_original = player_wants_original(*app.player);
  // The contour came with the project, so the render is launched directly; request_render would
  // compute the contour again.
  auto launched = launch_job(*app.jobs, RenderJob{view, plugin_registry(app), with_original});
  if (!launched) return show_launch_failure(app, launched.error());
  if (with_original) original_render_started(app);
}

}  // namespace

// Moves the session, waveform and contour out of the argument, so the caller must not use them
// afterwards.
void adopt_loaded_project(App& app, LoadedProject& loaded) {
  adopt_session(app, std::move(loaded.session), loaded.track, loaded.clip, loaded.detector,
                std::move(loaded.waveform), std::move(loaded.contour));
}

void adopt_opened_project(App& app, OpenedProject& opened) {
  adopt_session(app, std::move(opened.session), opened.track, opened.clip, opened.detector,
                std::move(opened.waveform), std::move(opened.contour));
}

// A written take goes through the same import job as an audio file opened at start. The other
// outcomes only show a notice and leave status and session alone.
void finish_recording(App& app, const me::CaptureResult& outcome) {
  switch (outcome.kind) {
    case me::CaptureResult::Kind::NoTake:
      show_notice(app, NoticeKind::Warning, app_text(app, "notice.record_short"));
      return;
    case me::CaptureResult::Kind::Written: {
      app.status = AppStatus::Importing;
      app.progress = 0.0f;
      auto launched = launch_job(*app.jobs, ImportJob{outcome.path});
      if (!launched) show_launch_failure(app, launched.error());
      return;
    }
    case me::CaptureResult::Kind::Failed:
      show_notice(app, NoticeKind::Error, outcome.failure);
      return;
  }
}

// Creates an empty file under the first free name and returns its path. For second 100 it tries
// the prefix with "100.wav", then "100-2.wav", "100-3.wav" and so on up to 10000 tries. A time
// before 1970 counts as 0, which keeps a minus sign out of the name.
std::expected<fs::path, std::string> claim_recording_path(const fs::path& folder, std::int64_t unix_seconds) {
  const std::int64_t seconds = unix_seconds < 0 ? 0 : unix_seconds;
  for (std::uint32_t attempt = 1; attempt <= 10000; ++attempt) {
    const std::string name = attempt == 1 ? fmt::format("{}{}.wav", kRecordingPrefix, seconds)
                                          : fmt::format("{}{}-{}.wav", kRecordingPrefix, seconds, attempt);
    const fs::path path = folder / name;
    // O_EXCL makes the check and the creation one step: two programs recording in the same second
    // cannot both get the name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another try; a missing folder or a refused permission would fail
    // the same way for every number.
    if (errno != EEXIST) {
      return std::unexpected(fmt::format("could not create {}: {}", path.string(), std::strerror(errno)));
    }
  }
  return std::unexpected(fmt::format("no free recording name in {}", folder.string()));
}

// True only when the capture worker has started. Each failure on the way has already been shown as
// a notice, so the caller need not report it.
bool start_recording(App& app) {
  auto folder = app.recordings_folder();
  if (!folder) {
    show_notice(app, NoticeKind::Error, folder.error().display());
    return false;
  }
  auto path = claim_recording_path(*folder, app.unix_seconds());
  if (!path) {
    show_notice(app, NoticeKind::Error, std::move(path.error()));
    return false;
  }
  // The recorder refuses an existing file: the claim is held by name, the empty file goes.
  std::error_code ignored;
  fs::remove(*path, ignored);
  if (auto started = me::start_capture_worker(*app.capture, *path, app.repaint); !started) {
    show_notice(app, NoticeKind::Error, std::move(started.error()));
    return false;
  }
  return true;
}

// Without a store there is nowhere to write, and the call does nothing.
void save_app_settings(App& app) {
  if (app.store == nullptr) return;
  save_settings(*app.store, appearance_from_byte(app.workspace.appearance), accent_from_byte(app.workspace.accent),
                app.recent_files);
  // The toolkit's saved state holds the kit's own choices, the language among them.
  if (app.toolkit) app.toolkit->save(*app.store);
}

void shut_down_app(App& app, const std::function<void()>& flush) {
  if (app.shut_down) return;
  // Set before the work, so that a second call, the destructor's included, returns at once.
  app.shut_down = true;
  // The capture ends first, and its outcome is dropped: no import is started for a take that ends
  // with the program.
  if (app.capture) (void)me::finish_capture_worker(*app.capture);
  // Jobs end before the player and the plug-in services, because a render job may hold the
  // registry those services handed out.
  if (app.jobs) shut_down_jobs(*app.jobs);
  if (app.player) player_shutdown(*app.player);
  if (app.plugin_services) {
    app.plugin_services->close_all_editors();
    app.plugin_services.reset();
  }
  // Saved after the parts have stopped but before flush, so that flush can write out what was just
  // put into the store.
  save_app_settings(app);
  if (flush) flush();
}

}  // namespace merrow
