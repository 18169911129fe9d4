// The command executor: carries out the `AppAction`s the views queued, one by one in queue
// order, after the frame's view state is committed. Everything that changes the project, the
// player, the files or the notices goes through here.
//
// What the executor needs of the window comes in `ExecutorHooks`, so tests drive the App
// without one: the file dialogs, the clipboard, the interface language and the close request.
//
// Threads: GUI thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merrow-app/app.hpp"
#include "merrow-app/app_action.hpp"
#include "merrow-app/file_dialogs.hpp"
#include "merrow-app/workspace_state.hpp"

namespace merrow {

struct ExecutorHooks {
  FileDialogs* dialogs = nullptr;                       // none: every dialog is an error notice
  std::string dialog_parent;                            // "x11:<hex id>" or ""
  std::function<void(std::string)> set_clipboard;       // the system clipboard's text
  std::function<void(std::uint8_t)> set_language;       // the GUI context's language byte
  std::function<void()> close_window;                   // after a confirmed quit
  float pixels_per_point = 1.0f;                        // the window's scale, for hosted editors
  // The window's dialogs run after its frame, never inside it: a frame's action that may open
  // one waits in `App::after_frame` with those queued after it (`run_after_frame_actions`).
  bool dialogs_after_frame = false;
};

inline constexpr std::size_t kFactoryPresetCount = 6;
// Factory presets in custom-preset order: center, retune_ms, drift, flex_cents,
// vibrato_preserve, humanize, leveling, formant shift.
extern const std::array<PresetValues, kFactoryPresetCount> kFactoryPresets;

// One action by its handler (one per kind, grouped by concern: files, notes, the project,
// transport, the companion, the view).
void run_actions(App& app, ExecutorHooks& hooks, AppAction action);
// Actions the views queued, in queue order. With `dialogs_after_frame`, one that may open a
// dialog waits in `App::after_frame`, and so does every action while one waits there; the
// others run now.
void run_queued_actions(App& app, ExecutorHooks& hooks, std::vector<AppAction> actions);

// One layout pass of the frame around the workspace views: the working view state is
// refreshed (first pass only), handed to `views`, stored back, and unless the toolkit
// discards the pass, committed and the queued actions run (with `dialogs_after_frame`, up to
// the first that may open a dialog). Returns the number of actions taken from the queue.
using WorkspaceViews = std::function<std::pair<WorkspaceState, std::vector<AppAction>>(WorkspaceState)>;
std::size_t update_app_pass(App& app, ExecutorHooks& hooks, int pass_index, const WorkspaceViews& views,
                            const std::function<bool()>& will_discard);
// Save, Save As, open, export and a save-first answer to the unsaved-changes question.
bool action_may_open_dialog(const AppAction& action);
// Outside any frame: the actions set aside for after the frame, in order. True when any ran.
bool run_after_frame_actions(App& app, ExecutorHooks& hooks);

void request_file_action(App& app, ExecutorHooks& hooks, PendingFileAction action);
void run_file_action(App& app, ExecutorHooks& hooks, PendingFileAction action);
// Starts saving the project on a snapshot of the session (a job writes it; the GUI thread
// only asks for the path). True when the save started or waits behind the running one;
// false when the dialog was cancelled or the save could not start (its error shown).
bool save_project(App& app, ExecutorHooks& hooks, bool save_as);
// A save job of the session's current state to `path` (none: its own file); false with
// the error shown when it cannot start.
bool start_project_save(App& app, std::optional<std::filesystem::path> path, bool skip_destination_check);
// The save job's outcome: the session marked saved as of its snapshot (edits made
// meanwhile stay unsaved), the notice, a save that waited started, and the unsaved-changes
// question either answered (`App::unsaved`) or asked again.
void finish_project_save(App& app, JobResult<std::shared_ptr<SavedProject>>& result);
// Runs the pending action once a save let it go (the frame calls it after the job events).
void resume_pending_action(App& app, ExecutorHooks& hooks);
// False when nothing was applied (no project, or the edit failed with a notice).
bool apply_preset_values(App& app, std::optional<std::string> name, const PresetValues& values);
// The project's correction with the preset's values clamped into their fields; a centre
// below 0.01 turns the note-edge transition off, else it follows the retune time.
pitch_core::CorrectionParams clamp_correction_params(const PresetValues& values,
                                                     const pitch_core::CorrectionParams& current);
bool store_custom_presets(App& app);

// The companion glue: thin calls into the App's plug-in services (none: nothing happens).
using PluginSlots = std::vector<std::pair<merrow_engine::TrackId, std::optional<merrow_engine::VocalPluginSlot>>>;
PluginSlots project_plugin_slots(const merrow_engine::Project& project);
// The first `count` entries of both lists are equal (the caller compares the lengths).
bool plugin_slots_equal(const PluginSlots& a, const PluginSlots& b, std::size_t count);
// Closes the hosted editors and re-creates the project's inserts from its slots.
void close_plugin_editors(App& app);
void close_plugin_editors_on_exit(App& app);
// What the companion commands ask of the plug-in services, over this port so tests can fake
// them; the App's port passes each call to `merrow_engine::PluginServices` as it is.
class CompanionPort {
 public:
  virtual ~CompanionPort() = default;
  virtual void start_companion_discovery() = 0;
  // The restore's notice, if any; the failure text.
  virtual std::expected<std::optional<std::string>, std::string> open_companion_for_track(
      const merrow_engine::TrackId& track, const std::optional<merrow_engine::VocalPluginSlot>& saved) = 0;
  virtual std::expected<void, std::string> open_companion_editor(const merrow_engine::TrackId& track,
                                                                 const std::string& title, float scale) = 0;
  virtual void close_track_editor(const merrow_engine::TrackId& track) = 0;
  virtual void detach_track_plugin(const merrow_engine::TrackId& track) = 0;
  virtual void set_track_insert_bypass(const merrow_engine::TrackId& track, bool bypassed) = 0;
  // The preset's name; the failure text.
  virtual std::expected<std::string, std::string> apply_companion_preset(const merrow_engine::TrackId& track,
                                                                         std::uint64_t index) = 0;
  virtual void refresh_track_presets(const merrow_engine::TrackId& track) = 0;
  // The insert's slot as the project would save it now; none without an insert.
  virtual std::optional<merrow_engine::VocalPluginSlot> track_plugin_slot(const merrow_engine::TrackId& track) = 0;
};

// One companion toolbar command on its track: attaches the companion when needed, then opens
// its editor, bypasses it or loads a preset. A refusal is a warning notice; a slot that
// changed is written into the project and rendered (true). The slot is written at the
// revision the command started from, so a project that changed meanwhile refuses it: that
// refusal, like any other, is a warning notice and no change. Closing an editor writes its
// slot before the editor goes.
bool run_companion_command(CompanionPort& services, App& app, const CompanionCommand& command,
                           float pixels_per_point);
// The same over the App's plug-in services (none: nothing happens).
bool run_companion_command(App& app, const CompanionCommand& command, float pixels_per_point);

// The per-frame poll of the plug-in services, over this port so tests can fake them. Neither
// call may wait: a running discovery or an instance a render holds is looked at next time.
class PluginPollPort {
 public:
  virtual ~PluginPollPort() = default;
  // Takes a finished companion discovery (its presets with it) and re-attaches the project's
  // inserts; true when one was taken.
  virtual bool take_discovery(const merrow_engine::Project& project) = 0;
  // Tracks with an open editor whose plug-in state changed since the last call.
  virtual std::vector<merrow_engine::TrackId> changed_states() = 0;
};
// Editor states are read at most this often, so turning a knob does not re-render every frame.
inline constexpr std::chrono::milliseconds kPluginStatePollInterval{240};
// Applies a finished discovery every call; reads the editors' states when the interval passed
// since `last_poll` (none: starts the interval at `now`). True when a re-render is needed.
bool poll_plugin_services(PluginPollPort& port, const merrow_engine::Project* project,
                          std::chrono::steady_clock::time_point now,
                          std::optional<std::chrono::steady_clock::time_point>& last_poll);
// The App's services (none: false) at `now`, the frame's clock.
bool poll_plugin_services(App& app, std::chrono::steady_clock::time_point now);
// The track's name in the project; "Lead Vocal" for a track the project does not have.
std::string track_display_name(const App& app, const merrow_engine::TrackId& track);
// Writes the inserts' current states (tracks with an open editor) into the project.
void collect_plugin_slots(App& app);
void finish_edit(App& app, const EditOutcome& outcome);

}  // namespace merrow
