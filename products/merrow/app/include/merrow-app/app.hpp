// The application object: the one place every long-lived service of the desktop program
// hangs off (engine, jobs, player, plug-in services, microphone, settings store) together
// with the open session and the state the window shows. `App::create` builds it once the
// window and its GL context exist; `shut_down_app` takes it down in a fixed order before the
// window goes.
//
// Start-up without a file imports the demo take synchronously from the private demo folder
// (a failure falls back to an untitled project); with a file the session starts untitled and
// a job loads the file.
//
// Threads: GUI thread. The repaint waker and the engine are shared with job threads, the
// player worker, the recorder and the plug-in services.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio-device-core/input_device.hpp"
#include "merrow-app/app_action.hpp"
#include "merrow-app/detector_choice.hpp"
#include "merrow-app/edit_application.hpp"
#include "merrow-app/gui_ports.hpp"
#include "merrow-app/job_bodies.hpp"
#include "merrow-app/jobs.hpp"
#include "merrow-app/player.hpp"
#include "merrow-app/unsaved_changes.hpp"
#include "merrow-app/user_files.hpp"
#include "merrow-app/workspace_state.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/infrastructure/capture_worker.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_services.hpp"
#include "merrow-engine/service/render/contour.hpp"
#include "merrow-engine/service/waveform.hpp"

namespace merrow {

struct LoadedProject;
struct OpenedProject;

inline constexpr std::string_view kUntitledProjectName = "Untitled Vocal";
inline constexpr std::string_view kUntitledTrackName = "Lead Vocal";
inline constexpr std::uint32_t kUntitledProjectRate = 44100;
inline constexpr std::string_view kProjectExtension = "merrow";
inline constexpr std::string_view kRecordingPrefix = "vocal-take-";

enum class NoticeKind : std::uint8_t { Neutral = 0, Success = 1, Warning = 2, Error = 3 };

struct Notice {
  std::string text;
  NoticeKind kind = NoticeKind::Neutral;
  std::chrono::steady_clock::time_point shown;
  std::string detail{};  // the technical text behind a failure, shown on hover; may be empty
};

// Whether a notice goes by itself after a while. A failure stays until the user closes it:
// its hover text with the technical cause must still be there when they come to read it.
constexpr bool notice_expires(NoticeKind kind) noexcept { return kind != NoticeKind::Error; }

// The busy state of the status bar; the catalogue key of each is app_status_key.
enum class AppStatus : std::uint8_t {
  LoadingDemo = 0,
  Importing = 1,
  Analyzing = 2,
  Rendering = 3,
  Exporting = 4,
  Aligning = 5,
  Ready = 6,
};
std::string_view app_status_key(AppStatus status) noexcept;

// Why the App could not be built: the engine or the untitled project could not be made.
struct AppStartError {
  std::string text;
  const std::string& display() const noexcept { return text; }
};

// What the window hands the App at creation. Every service left unset takes the program's
// own; tests replace them.
struct AppCreation {
  // The GUI's fonts, interface language and saved state (gui_ports.hpp); none: English, and
  // the store holds the App's own keys only.
  std::unique_ptr<ToolkitPort> toolkit;
  KeyValueStore* store = nullptr;            // the program's key-value settings; none: defaults
  const AppTexts* texts = nullptr;           // the application's catalogue; none: untranslated_texts
  RepaintHandle repaint;                     // thread-safe: asks the window for a frame
  std::optional<std::filesystem::path> path; // the file given on the command line

  // The program's plug-in services for a waker (none: the App runs without plug-ins).
  std::function<merrow_engine::PluginServicesConfig(RepaintHandle)> plugin_services;
  // The demo take's folder (default: merrow_engine::default_demo_folder).
  std::function<std::expected<std::filesystem::path, merrow_engine::EngineError>()> demo_folder;
  // The recordings folder (default: recordings_dir).
  std::function<std::expected<std::filesystem::path, UserFileError>()> recordings_folder;
  // The presets file (default: presets_file_path); none: no presets.
  std::optional<std::filesystem::path> presets_file;
  std::optional<merrow_engine::EngineSettings> engine_settings;  // default_engine_settings
  std::shared_ptr<merrow_engine::Engine> engine;                // given: used instead
  PlayerOptions player;
  std::shared_ptr<audio_device_core::InputHost> capture_host;  // null: ALSA
  ThreadStarter job_thread_starter;                            // null: the hub's own
  // Seconds since 1970 for recording names (default: the system clock).
  std::function<std::int64_t()> unix_seconds;
};

struct App {
  // Services.
  std::shared_ptr<merrow_engine::Engine> engine;
  RepaintHandle repaint;
  std::unique_ptr<Jobs> jobs;
  std::unique_ptr<Player> player;
  std::unique_ptr<merrow_engine::PluginServices> plugin_services;  // null: without plug-ins
  // What the companion editors did to the project: the insert's state as each open editor
  // reported it when it opened (closing with that state is no change), and the revision an
  // editor's opening inserted the companion at (the unsaved-changes question says so).
  struct CompanionEdits {
    std::vector<std::pair<merrow_engine::TrackId, std::optional<merrow_engine::VocalPluginSlot>>> opened_as;
    std::optional<std::uint64_t> inserted_at;
  };
  CompanionEdits companion_edits;
  std::optional<std::chrono::steady_clock::time_point> plugin_poll_time;  // the editors' last state poll
  std::unique_ptr<merrow_engine::CaptureHandle> capture;
  KeyValueStore* store = nullptr;
  std::function<std::expected<std::filesystem::path, UserFileError>()> recordings_folder;
  std::function<std::int64_t()> unix_seconds;
  std::optional<std::filesystem::path> presets_file;
  std::unique_ptr<ToolkitPort> toolkit;  // its saved state goes with the settings; none: nothing
  const AppTexts* texts = nullptr;       // the texts the App shows; none: untranslated_texts
  std::optional<std::string> settings_write_error;  // the store's last failed write, shown once

  // The open project.
  merrow_engine::ProjectSession session;
  merrow_engine::TrackId current_track{};
  merrow_engine::ClipId current_clip{};
  DetectorChoice detector = DetectorChoice::Yin;
  bool onnx_available = false;  // the model's runtime was found at start: SwiftF0 can be chosen
  std::optional<merrow_engine::ContourRender> clip_contour;
  std::optional<merrow_engine::Waveform> clip_waveform;
  std::optional<merrow_engine::Waveform> render_waveform;
  std::optional<std::vector<CopiedNoteSettings>> note_clipboard;
  std::optional<merrow_engine::UndoGroupKey> edit_gesture;  // undo-coalescing key of the fader drag
  // The render number whose session state `clip_contour` shows (a contour computed on the
  // render thread replaces it only when newer).
  std::uint64_t contour_sequence = 0;
  // The render number of the newest render started with the original mix (0: none on its
  // way), and how far it has made it (0 to 1).
  std::uint64_t original_sequence = 0;
  float original_progress = 0.0f;


  std::vector<std::filesystem::path> recent_files;  // newest first, at most 8
  std::vector<CustomPreset> custom_presets;

  std::optional<Notice> notice;
  std::uint64_t notice_serial = 0;
  std::uint64_t shown_play_failures = 0;  // the player's failed plays already told as notices
  AppStatus status = AppStatus::Ready;
  float progress = 0.0f;
  UnsavedChanges unsaved;  // the unsaved-changes question and the action behind it
  // The save running off the GUI thread, and what waits for its outcome.
  struct SaveInFlight {
    bool again = false;         // saved again to its file when this one ends
    std::optional<std::filesystem::path> again_as;  // or to this path (Save As meanwhile)
    std::filesystem::path destination;              // the user's file this save writes
  };
  std::optional<SaveInFlight> save;
  bool quit_confirmed = false;  // the user chose to quit: a close request passes
  bool close_window = false;    // the quit action asks the window to close after this frame

  // The view state: committed, the frame's working copy, and the actions the views queued.
  WorkspaceState workspace = workspace_defaults();
  std::optional<WorkspaceState> frame_workspace;
  WorkspaceState spare_workspace;  // storage for the next working copy (ViewStateSlots::spare)
  std::vector<AppAction> action_queue;
  std::vector<AppAction> after_frame;  // actions that wait for the frame's end (dialogs)
  bool shut_down = false;

  // The demo take's job delivered it (for tests and the frame bench).
  bool demo_loaded = false;
  // The start-up demo job runs: if it fails, the untitled project stays without a word.
  bool startup_demo = false;

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();  // shut_down_app without a store flush when not yet shut down

  static std::expected<std::unique_ptr<App>, AppStartError> create(AppCreation creation);
};

// A new empty project "Untitled Vocal" (44100 Hz) with the track "Lead Vocal" and no undo
// step, its track and a fresh clip id.
struct UntitledProject {
  merrow_engine::ProjectSession session;
  merrow_engine::TrackId track;
  merrow_engine::ClipId clip;
};
std::expected<UntitledProject, AppStartError> new_untitled_project();

// Notices name files by their paths; a long one would push the cause out of sight. Each path
// (from a "/" that starts a word or follows a quote, to a space, quote, comma, bracket or a
// ": ") longer than 48 bytes keeps its first folder and its last two components around "…".
std::string elide_long_paths(std::string_view text);
void show_notice(App& app, NoticeKind kind, std::string text);
void show_notice_text(App& app, std::string_view text);  // a warning
void push_recent_file(App& app, const std::filesystem::path& path);
// Computes the clip's contour anew (an error keeps the old one) and starts a render job.
// The launch failure is returned; the caller shows it. A clip longer than
// kInlineContourSeconds has its contour computed on the render thread instead
// (request_render_contour_later): on a long take the contour alone takes longer than a frame,
// and the one shown stays until the new one comes.
inline constexpr double kInlineContourSeconds = 60.0;
LaunchResult request_render(App& app);
bool contour_goes_later(const App& app);
// The same with the contour computed on the render thread and delivered ahead of the render
// (JobEvent::ContourRendered): what a fader drag's frames use, so that they only post. On a
// long take the contour alone costs a frame or more.
LaunchResult request_render_contour_later(App& app);
// Compare is on and the player has no original mix (it is rendered only when first asked
// for): a render of the original alone, unless the newest render brings it already. The
// edited mix plays on until it comes (the window says the original is being prepared, with
// `original_progress`); a render of the edited mix it overtook starts again then.
LaunchResult request_original_mix(App& app);
// The newest render that was to bring the original mix ended without it (it failed, or the
// original could not be made): none is on its way, so the next Compare press asks again.
void original_render_ended(App& app);
std::optional<merrow_engine::AssetId> current_clip_asset(const App& app);
// Installs a project delivered by the demo, import or open job, and starts its render.
void adopt_loaded_project(App& app, LoadedProject& loaded);
void adopt_opened_project(App& app, OpenedProject& opened);
// A finished microphone capture: too short is a warning, a take is imported, a failure shown.
void finish_recording(App& app, const merrow_engine::CaptureResult& outcome);

// The next free "vocal-take-<seconds>.wav" in `folder` (then "-2", "-3", ...), created empty
// and exclusively so no other recording can take it; the recorder then writes it.
std::expected<std::filesystem::path, std::string> claim_recording_path(const std::filesystem::path& folder,
                                                                      std::int64_t unix_seconds);
// Starts a recording into the next claimed name; a failure is shown as an error notice.
bool start_recording(App& app);

// The texts the App shows: its `texts`, else untranslated_texts.
const AppTexts& app_texts(const App& app);
// One of them in the view state's interface language.
std::string app_text(const App& app, std::string_view key, std::initializer_list<TextArg> args = {});
// The view state's scale choice from the session's tuning rules (none: left as it is), and
// the selection emptied, then the contour's first note selected.
void sync_workspace_with_project(App& app);

// The settings the window's periodic save writes: appearance, accent, recent files.
void save_app_settings(App& app);

// The exit order: the recording finished (its take written), the job threads, the player
// worker and the plug-in services stopped and joined, then the settings saved and flushed
// (`flush` writes the store; none: nothing to flush). Idempotent.
void shut_down_app(App& app, const std::function<void()>& flush = {});

}  // namespace merrow
