// The executor's file actions: saving (one save job at a time, a save that follows the running
// one), the open dialogs, the file actions that wait behind the unsaved-changes question,
// recording, and audio and MIDI export.
#include <algorithm>
#include <utility>
#include <vector>

#include "action_handlers.hpp"
#include "merrow-app/export.hpp"
#include "merrow-app/failure_notice.hpp"
#include "merrow-app/job_bodies.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/api/session_api.hpp"

namespace merrow {

namespace me = merrow_engine;
namespace fs = std::filesystem;

namespace actions {
namespace {

void start_guide(App& app, std::optional<fs::path> midi, std::optional<fs::path> vocal) {
  app.status = AppStatus::Aligning;
  app.progress = 0.1f;
  show_launch(app, launch_job(*app.jobs,
                              ReferenceGuideJob{me::session_view(app.session), app.current_clip,
                                                std::move(midi), std::move(vocal), std::nullopt}));
}

std::optional<me::SharedTrackRegistry> export_registry(const App& app) {
  if (!app.plugin_services) return std::nullopt;
  return app.plugin_services->plugin_registry_handle();
}

}  // namespace

void handle(App& app, ExecutorHooks& hooks, const A::Save&) { save_project(app, hooks, false); }

void handle(App& app, ExecutorHooks& hooks, const A::SaveAs&) { save_project(app, hooks, true); }

void handle(App& app, ExecutorHooks& hooks, const A::OpenFileDialog& a) {
  switch (a.kind) {
    case 0:
      if (auto path = ask(app, hooks,
                          open_dialog_request(OpenDialogKind::Audio, text(app, "dialog.open_audio"), hooks.dialog_parent)))
        request_file_action(app, hooks, {PendingFileAction::Kind::OpenAudio, std::move(*path)});
      return;
    case 1:
      if (auto path = ask(app, hooks, open_dialog_request(OpenDialogKind::Project, text(app, "dialog.open_project"),
                                                          hooks.dialog_parent)))
        request_file_action(app, hooks, {PendingFileAction::Kind::OpenProject, std::move(*path)});
      return;
    case 2:
      if (auto path = ask(app, hooks, open_dialog_request(OpenDialogKind::Audio, text(app, "dialog.open_reference"),
                                                          hooks.dialog_parent)))
        start_guide(app, std::nullopt, std::move(*path));
      return;
    case 3:
      if (auto path = ask(app, hooks, open_dialog_request(OpenDialogKind::Midi, text(app, "dialog.open_midi_guide"),
                                                          hooks.dialog_parent)))
        start_guide(app, std::move(*path), std::nullopt);
      return;
    default:
      return;
  }
}

void handle(App& app, ExecutorHooks& hooks, A::RequestFileAction a) {
  // "Stop and Close" answers the take's question: the close goes on, to the unsaved-changes
  // question when there are edits.
  if (app.unsaved.recording_question_open()) (void)app.unsaved.recording_answered();
  request_file_action(app, hooks, std::move(a.action));
}

void handle(App& app, ExecutorHooks& hooks, const A::ResolveUnsaved& a) {
  if (a.save_first && (dirty(app) || app.save)) {
    // The question stays up, busy, until the save's outcome (finish_project_save);
    // a cancelled dialog or a save that cannot start asks again at once.
    if (save_project(app, hooks, false) && app.save) app.unsaved.save_started();
    else app.unsaved.ask_again();
    return;
  }
  if (auto pending = app.unsaved.discard()) run_file_action(app, hooks, *pending);
}

void handle(App& app, ExecutorHooks&, const A::CancelPending&) { app.unsaved.keep(); }

void handle(App& app, ExecutorHooks& hooks, const A::ToggleRecording&) {
  if (app.capture && me::capture_is_active(*app.capture)) {
    finish_recording(app, me::finish_capture_worker(*app.capture));
  } else {
    request_file_action(app, hooks, {PendingFileAction::Kind::Record, {}});
  }
}

void handle(App& app, ExecutorHooks& hooks, const A::ExportAudio&) {
  auto& ws = app.workspace;
  ws.export_open = false;
  if (app.plugin_services && app.plugin_services->companion_discovery_running()) {
    // The companion's inserts are not known yet: an export now would leave them out.
    show_notice(app, NoticeKind::Warning, text(app, "notice.plugins_scanning"));
    return;
  }
  const auto current = project(app);
  if (!current) return;
  ExportChoices choices;
  choices.sample_rate = ws.export_sample_rate != 0 ? ws.export_sample_rate : current->render.sample_rate;
  choices.dither = ws.dither;
  choices.scope = ws.export_scope;
  choices.encoding = std::min<std::uint8_t>(ws.export_encoding, 4);
  const auto settings = export_settings_for(choices);
  const std::string stem = file_stem_for_project(current->name);
  if (choices.scope == 2) {
    auto folder = ask(app, hooks, folder_request(text(app, "dialog.export_folder"), hooks.dialog_parent));
    if (!folder) return;
    auto targets = stem_export_targets(*current, app.current_clip, *folder, settings);
    if (!targets) {
      show_notice(app, NoticeKind::Error, targets.error().display());
      return;
    }
    app.status = AppStatus::Exporting;
    app.progress = 0.0f;
    // The folder dialog never asked about the files in it: existing stems are an error, not lost.
    show_launch(app,
                launch_job(*app.jobs, ExportJob{me::session_view(app.session), std::move(*targets),
                                                export_registry(app), false}));
    return;
  }
  auto path = ask(app, hooks,
                  save_audio_request(stem, choices.encoding, text(app, "dialog.export_audio"), hooks.dialog_parent));
  if (!path) return;
  ExportTarget target;
  target.request.lead_only = choices.scope == 1;
  target.settings = settings;
  target.path = with_default_extension(std::move(*path), export_extension(choices.encoding));
  app.status = AppStatus::Exporting;
  app.progress = 0.0f;
  show_launch(app, launch_job(*app.jobs, BounceJob{me::session_view(app.session), std::move(target),
                                                   settings, export_registry(app)}));
}

void handle(App& app, ExecutorHooks& hooks, const A::ExportMidi&) {
  const auto current = project(app);
  if (!current) return;
  auto path = ask(app, hooks,
                  save_midi_request(file_stem_for_project(current->name), text(app, "dialog.export_midi"),
                                    hooks.dialog_parent));
  if (!path) return;
  ExportTarget target;
  target.settings = me::ExportSettings{current->render.sample_rate, me::ExportFormat::midi(), {}};
  target.path = with_default_extension(std::move(*path), "mid");
  app.status = AppStatus::Exporting;
  app.progress = 0.0f;
  // The save dialog has confirmed replacing an existing file.
  ExportJob job{me::session_view(app.session), {std::move(target)}, std::nullopt, true};
  show_launch(app, launch_job(*app.jobs, std::move(job)));
}

}  // namespace actions

bool start_project_save(App& app, std::optional<fs::path> path, bool skip_destination_check) {
  auto snapshot = me::take_save_snapshot(app.session, path, skip_destination_check);
  if (!snapshot) {
    show_failure(app, FailedTask::Save, path.value_or(fs::path()), JobError(snapshot.error()));
    return false;
  }
  fs::path destination = snapshot->destination;
  if (auto launched = launch_job(*app.jobs, SaveJob{std::move(*snapshot)}); !launched) {
    show_failure(app, FailedTask::Save, destination, JobError(launched.error().display()));
    return false;
  }
  app.save = App::SaveInFlight{};
  app.save->destination = std::move(destination);
  return true;
}

bool save_project(App& app, ExecutorHooks& hooks, bool save_as) {
  collect_plugin_slots(app);
  const auto status = me::session_status(app.session);
  std::optional<fs::path> chosen;
  if (save_as || !status.save_path) {
    const std::string stem = status.project ? status.project->name : std::string(kUntitledProjectName);
    auto path = actions::ask(
        app, hooks,
        save_project_request(stem, actions::text(app, "dialog.save_project"), hooks.dialog_parent));
    if (!path) return false;
    chosen = with_default_extension(std::move(*path), kProjectExtension);
  }
  if (app.save) {
    // One save at a time (they would meet on the destination's lock): this one follows.
    app.save->again = true;
    if (chosen) app.save->again_as = std::move(chosen);
    return true;
  }
  // A chosen path was confirmed by the save dialog: no changed-on-disk check.
  const bool skip_check = chosen.has_value();
  return start_project_save(app, std::move(chosen), skip_check);
}

void finish_project_save(App& app, JobResult<std::shared_ptr<SavedProject>>& result) {
  const std::optional<App::SaveInFlight> finished = std::exchange(app.save, std::nullopt);
  if (!result) {
    show_failure(app, FailedTask::Save, finished ? finished->destination : fs::path(), result.error());
  } else {
    SavedProject& saved = **result;
    const fs::path path = saved.written.path;
    // Another project since: the file is written all the same, only this session is not marked.
    (void)me::mark_snapshot_saved(app.session, saved.snapshot, std::move(saved.written));
    push_recent_file(app, path);
    show_notice(app, NoticeKind::Success,
                actions::text(app, "notice.saved", {{"path", path.string()}}));
  }
  if (!finished) return;
  if (finished->again_as) {
    (void)start_project_save(app, finished->again_as, true);
  } else if (finished->again && result) {
    (void)start_project_save(app, std::nullopt, false);
  }
  // The unsaved-changes answer was "save": the waiting action follows a clean session once
  // the last save ends, anything else (a failed save, edits made meanwhile) asks again.
  if (app.save) return;
  app.unsaved.save_finished(result && !actions::dirty(app));
}

void resume_pending_action(App& app, ExecutorHooks& hooks) {
  if (auto pending = app.unsaved.take_resumed()) run_file_action(app, hooks, std::move(*pending));
}

void request_file_action(App& app, ExecutorHooks& hooks, PendingFileAction action) {
  if (actions::dirty(app)) {
    app.unsaved.ask(std::move(action));
    return;
  }
  run_file_action(app, hooks, std::move(action));
}

void run_file_action(App& app, ExecutorHooks& hooks, PendingFileAction action) {
  if (app.player) player_stop(*app.player);
  app.startup_demo = false;  // what the user asked for now reports its own failures
  switch (action.kind) {
    case PendingFileAction::Kind::LoadDemo: {
      const auto folder = me::default_demo_folder();
      if (!folder) {
        show_notice(app, NoticeKind::Error, folder.error().display());
        return;
      }
      app.status = AppStatus::LoadingDemo;
      app.progress = 0.0f;
      actions::show_launch(app, launch_job(*app.jobs, DemoJob{*folder}));
      return;
    }
    // Recent files take a path once it opened (the job's success), never a refused one.
    case PendingFileAction::Kind::OpenAudio:
      app.status = AppStatus::Importing;
      app.progress = 0.0f;
      actions::show_launch(app, launch_job(*app.jobs, ImportJob{std::move(action.path)}));
      return;
    case PendingFileAction::Kind::OpenProject:
      app.status = AppStatus::Importing;
      app.progress = 0.0f;
      actions::show_launch(app, launch_job(*app.jobs, OpenProjectJob{std::move(action.path)}));
      return;
    case PendingFileAction::Kind::Record:
      if (app.player) player_pause(*app.player);
      start_recording(app);
      return;
    case PendingFileAction::Kind::Quit:
      app.quit_confirmed = true;
      close_plugin_editors_on_exit(app);
      if (app.player) player_shutdown(*app.player);
      if (hooks.close_window) hooks.close_window();
      return;
  }
}

}  // namespace merrow
