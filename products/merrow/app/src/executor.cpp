#include "merrow-app/executor.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "merrow-app/job_bodies.hpp"
#include "merrow-app/job_launchers.hpp"
#include "merrow-app/export.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/document/midi_export.hpp"
#include "merrow-engine/api/session_api.hpp"

namespace merrow {

namespace me = merrow_engine;
namespace fs = std::filesystem;
namespace vpk = velt_pitch_kit;

const std::array<PresetValues, kFactoryPresetCount> kFactoryPresets = {{
    {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f},        // clean
    {0.72f, 26.0f, 0.28f, 10.0f, 0.95f, 0.35f, 0.35f, 0.0f},  // natural
    {0.86f, 16.0f, 0.5f, 6.0f, 0.88f, 0.22f, 0.55f, 0.0f},    // balanced
    {0.96f, 7.0f, 0.8f, 2.0f, 0.6f, 0.1f, 0.7f, 0.0f},        // tight
    {1.0f, 2.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.65f, 0.0f},        // hard tune
    {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.68f, 0.0f},        // leveling only
}};

namespace {

constexpr std::uint8_t kAppearanceCount = 3;
constexpr std::uint8_t kAccentCount = 4;
constexpr std::uint32_t kPitchClassCount = 12;

const ClipContour* contour(const App& app) { return app.clip_contour ? &*app.clip_contour : nullptr; }

std::string text(const App& app, std::string_view key, std::initializer_list<TextArg> args = {}) {
  return app_text(app, key, args);
}

void show_launch(App& app, const LaunchResult& launched) {
  if (launched) return;
  show_notice(app, NoticeKind::Error, launched.error().display());
  app.status = AppStatus::Ready;
  app.progress = 0.0f;
}

// During a fader drag the frame only posts: the contour comes from the render thread.
void render(App& app) {
  show_launch(app, app.edit_gesture ? request_render_contour_later(app) : request_render(app));
}

// The undo-coalescing key of a fader drag: one random key per drag, none for a single change.
// The drag's closing record still carries the drag's key, so the whole drag is one undo step.
UndoKey gesture_key(App& app, bool continuing) {
  if (!continuing) return std::exchange(app.edit_gesture, std::nullopt);
  if (!app.edit_gesture) {
    std::random_device random;
    me::UndoGroupKey key{};
    for (auto& byte : key) byte = static_cast<std::uint8_t>(random());
    key[6] = static_cast<std::uint8_t>((key[6] & 0x0FU) | 0x40U);  // version 4
    key[8] = static_cast<std::uint8_t>((key[8] & 0x3FU) | 0x80U);  // variant
    app.edit_gesture = key;
  }
  return app.edit_gesture;
}

NoteKeys selection_keys(const App& app) { return {app.workspace.selection.begin(), app.workspace.selection.end()}; }

std::shared_ptr<const me::Project> project(const App& app) { return me::session_status(app.session).project; }

bool dirty(const App& app) { return me::session_status(app.session).dirty; }

void canvas_edit(App& app, const vpk::CanvasEdit& edit) {
  finish_edit(app, apply_canvas_edit(app.session, app.current_clip, contour(app), edit));
}

void delete_selected_notes(App& app, const NoteKeys& keys) {
  if (keys.empty()) return;
  const auto deleted = delete_notes_edit(app.session, app.current_clip, contour(app), keys);
  if (!deleted) {
    show_notice(app, NoticeKind::Error, deleted.error());
    return;
  }
  if (*deleted == 0) return;
  for (const auto key : keys) app.workspace.selection.erase(key);
  render(app);
  show_notice(app, NoticeKind::Neutral, text(app, "notice.deleted_notes", {{"count", std::to_string(*deleted)}}));
}

void copy_note_settings(App& app, ExecutorHooks& hooks) {
  const auto current = project(app);
  if (!current) return;
  auto copied = collect_note_settings(*current, app.current_clip, contour(app), app.workspace.selection);
  if (!copied || copied->empty()) return;
  const auto count = std::to_string(copied->size());
  app.note_clipboard = std::move(*copied);
  if (hooks.set_clipboard) hooks.set_clipboard("merrow:notes:" + count);
  show_notice(app, NoticeKind::Neutral, text(app, "notice.copied_notes", {{"count", count}}));
}

void paste_note_settings(App& app) {
  if (!app.note_clipboard) return;
  const auto clipboard = *app.note_clipboard;
  const auto pasted =
      paste_note_settings_onto(app.session, app.current_clip, contour(app), app.workspace.selection, clipboard);
  if (!pasted) {
    show_notice(app, NoticeKind::Error, pasted.error());
    return;
  }
  if (*pasted == 0) return;
  render(app);
  show_notice(app, NoticeKind::Success, text(app, "notice.pasted_notes", {{"count", std::to_string(*pasted)}}));
}

void start_analysis(App& app, const NoteKeys& keys) {
  if (!app.clip_contour) return;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  for (const auto& note : app.clip_contour->notes) {
    if (std::find(keys.begin(), keys.end(), note.id) == keys.end()) continue;
    range = range ? std::pair{std::min(range->first, note.start_frame), std::max(range->second, note.end_frame)}
                  : std::pair{note.start_frame, note.end_frame};
  }
  if (!range || range->first >= range->second) return;
  app.status = AppStatus::Analyzing;
  app.progress = 0.0f;
  show_launch(app, spawn_analysis_job(*app.jobs, me::session_view(app.session), app.current_clip, range->first,
                                      range->second));
}

void split_mid(App& app) {
  if (app.workspace.selection.empty() || !app.clip_contour) return;
  const auto key = *app.workspace.selection.begin();
  for (const auto& note : app.clip_contour->notes) {
    if (note.id == key) {
      canvas_edit(app, vpk::SplitNote{key, (note.start + note.end) * 0.5});
      return;
    }
  }
}

std::optional<fs::path> ask(App& app, ExecutorHooks& hooks, const portal_core::FileDialogRequest& request) {
  if (hooks.dialogs == nullptr) {
    show_notice(app, NoticeKind::Error, "No file dialog is available");
    return std::nullopt;
  }
  auto answer = hooks.dialogs->run(request);
  if (!answer) {
    show_notice(app, NoticeKind::Error, std::move(answer.error()));
    return std::nullopt;
  }
  return std::move(*answer);
}

void start_guide(App& app, std::optional<fs::path> midi, std::optional<fs::path> vocal) {
  app.status = AppStatus::Aligning;
  app.progress = 0.1f;
  show_launch(app, spawn_reference_guide_job(*app.jobs, me::session_view(app.session), app.current_clip,
                                             std::move(midi), std::move(vocal), std::nullopt));
}

void open_file_dialog(App& app, ExecutorHooks& hooks, std::uint8_t kind) {
  switch (kind) {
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

const me::Clip* current_clip(const me::Project& current, const me::ClipId& id) { return me::find_clip(current, id); }

// Voice edits commit the clip's whole voice list, changed or not; the session finds no
// change when no voice had the id.
template <class Change>
void edit_voices(App& app, Change&& change) {
  const auto current = project(app);
  if (!current) return;
  const me::Clip* clip = current_clip(*current, app.current_clip);
  if (clip == nullptr) return;
  auto voices = clip->voices;
  change(voices);
  finish_edit(app, commit_session_change(app.session, {me::edit::SetVoices{std::move(voices), app.current_clip}},
                                         std::nullopt));
}

pitch_core::VoiceSpec* first_voice(std::vector<pitch_core::VoiceSpec>& voices, std::uint64_t id) {
  const auto found = std::find_if(voices.begin(), voices.end(), [id](const auto& v) { return v.id == id; });
  return found == voices.end() ? nullptr : &*found;
}

// A non-finite fader value keeps the stored one.
float clamped_or(float value, float lo, float hi, float kept) {
  return std::isfinite(value) ? std::clamp(value, lo, hi) : kept;
}

void update_voice(pitch_core::VoiceSpec& voice, const AppAction::UpdateVoice& a) {
  if (auto* fixed = std::get_if<pitch_core::FixedHarmony>(&voice.mode); fixed != nullptr && a.has_interval) {
    fixed->semitones = std::clamp<std::int8_t>(a.interval_semitones, -24, 24);
  } else if (auto* diatonic = std::get_if<pitch_core::DiatonicHarmony>(&voice.mode);
             diatonic != nullptr && a.has_degrees) {
    // Zero is no step of the scale: a zero request flips to the nearest step on the other side.
    diatonic->degrees = a.scale_degrees != 0 ? std::clamp<std::int8_t>(a.scale_degrees, -14, 14)
                                             : static_cast<std::int8_t>(diatonic->degrees < 1 ? 1 : -1);
  }
  auto& settings = voice.settings;
  settings.mix.gain = clamped_or(a.gain, 0.0f, 2.0f, settings.mix.gain);
  settings.mix.pan = clamped_or(a.pan, -1.0f, 1.0f, settings.mix.pan);
  settings.formant_semitones = clamped_or(a.formant_semitones, -12.0f, 12.0f, settings.formant_semitones);
}

void set_pitch_detector(App& app, std::uint8_t detector) {
  if (detector > 1) return;  // 0 the model, 1 YIN
  const auto asset = current_clip_asset(app);
  if (!asset) return;
  app.status = AppStatus::Analyzing;
  app.progress = 0.0f;
  show_launch(app, spawn_pitch_cache_job(*app.jobs, me::session_view(app.session), *asset, detector));
}

void align_stored_guide(App& app) {
  const auto current = project(app);
  if (!current) return;
  const me::Clip* clip = current_clip(*current, app.current_clip);
  if (clip == nullptr || !clip->reference) return;
  app.status = AppStatus::Aligning;
  app.progress = 0.15f;
  show_launch(app, spawn_reference_guide_job(*app.jobs, me::session_view(app.session), app.current_clip,
                                             std::nullopt, std::nullopt, *clip->reference));
}

std::optional<me::SharedTrackRegistry> export_registry(const App& app) {
  if (!app.plugin_services) return std::nullopt;
  return app.plugin_services->plugin_registry_handle();
}

void export_audio(App& app, ExecutorHooks& hooks) {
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
    show_launch(app, spawn_export_job(*app.jobs, me::session_view(app.session), std::move(*targets),
                                      export_registry(app), false));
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
  show_launch(app,
              spawn_bounce_job(*app.jobs, me::session_view(app.session), std::move(target), settings, export_registry(app)));
}

void export_midi(App& app, ExecutorHooks& hooks) {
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
  show_launch(app, spawn_export_job(*app.jobs, me::session_view(app.session), {std::move(target)}, std::nullopt, true));
}

void save_custom_preset(App& app, std::string name, const PresetValues& values) {
  // One line per preset in the presets file: tabs and line breaks cannot be kept.
  const auto first = name.find_first_not_of(" \t\r\n");
  const auto last = name.find_last_not_of(" \t\r\n");
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  if (name.empty()) return;
  const auto found = std::find_if(app.custom_presets.begin(), app.custom_presets.end(),
                                  [&](const CustomPreset& p) { return p.name == name; });
  if (found != app.custom_presets.end()) {
    found->values = values;
  } else {
    app.custom_presets.push_back(CustomPreset{name, values});
  }
  const bool stored = store_custom_presets(app);
  app.workspace.selected_preset = name;
  app.workspace.save_preset_open = false;
  if (stored) show_notice(app, NoticeKind::Success, text(app, "notice.preset_saved", {{"name", name}}));
}

void delete_custom_preset(App& app, const std::string& name) {
  if (std::erase_if(app.custom_presets, [&](const CustomPreset& p) { return p.name == name; }) == 0) return;
  const bool stored = store_custom_presets(app);
  if (app.workspace.selected_preset == name) app.workspace.selected_preset.reset();
  if (stored) show_notice(app, NoticeKind::Neutral, text(app, "notice.preset_deleted", {{"name", name}}));
}

void history_step(App& app, me::HistoryDirection direction) {
  const auto before_project = project(app);
  const auto before = before_project ? project_plugin_slots(*before_project) : PluginSlots{};
  if (!me::step_history(app.session, direction)) return;
  const auto after_project = project(app);
  const auto after = after_project ? project_plugin_slots(*after_project) : PluginSlots{};
  if (before.size() != after.size() || !plugin_slots_equal(before, after, before.size())) close_plugin_editors(app);
  render(app);
}

void set_correction(App& app, const pitch_core::CorrectionParams& params, bool continuing) {
  const auto key = gesture_key(app, continuing);
  finish_edit(app, commit_session_change(app.session, {me::edit::SetProjectCorrection{params}}, key));
}

void set_formant_shift(App& app, float semitones, bool continuing) {
  const auto current = project(app);
  if (!current) return;
  auto formant = current->formant;
  formant.shift_semitones = std::clamp(semitones, -12.0f, 12.0f);
  const auto key = gesture_key(app, continuing);
  finish_edit(app, commit_session_change(app.session, {me::edit::SetProjectFormant{formant}}, key));
}

void open_save_preset_modal(App& app) {
  auto& ws = app.workspace;
  if (ws.selected_preset) {
    ws.preset_name_input = *ws.selected_preset;
  } else if (ws.preset_name_input.find_first_not_of(" \t\r\n") == std::string::npos) {
    ws.preset_name_input = text(app, "preset.default_name");
  }
  ws.save_preset_open = true;
}

void set_language(App& app, ExecutorHooks& hooks, std::uint32_t index) {
  if (index >= kInterfaceLanguageCount) return;  // past the table of interface languages
  app.workspace.language = static_cast<std::uint8_t>(index);
  if (hooks.set_language) hooks.set_language(static_cast<std::uint8_t>(index));
}

}  // namespace

pitch_core::CorrectionParams clamp_correction_params(const PresetValues& v, const pitch_core::CorrectionParams& current) {
  auto next = current;
  next.center = std::clamp(v[0], 0.0f, 1.0f);
  next.retune_ms = std::clamp(v[1], 0.0f, 250.0f);
  next.drift = std::clamp(v[2], 0.0f, 1.0f);
  next.flex_cents = std::clamp(v[3], 0.0f, 30.0f);
  next.vibrato_preserve = std::clamp(v[4], 0.0f, 2.0f);
  next.humanize = std::clamp(v[5], 0.0f, 1.0f);
  next.leveling = std::clamp(v[6], 0.0f, 1.0f);
  next.transition_ms = v[0] < 0.01f ? 0.0f : std::clamp(0.55f * v[1], 2.0f, 24.0f);
  return next;
}

void finish_edit(App& app, const EditOutcome& outcome) {
  switch (outcome.kind) {
    case EditOutcome::Kind::Failed: show_notice(app, NoticeKind::Error, outcome.text); break;
    case EditOutcome::Kind::Changed: render(app); break;
    case EditOutcome::Kind::Unchanged: break;
  }
}

bool store_custom_presets(App& app) {
  if (!app.presets_file) return true;  // a session without a presets file keeps them in memory
  const auto saved = save_custom_presets(*app.presets_file, app.custom_presets);
  if (!saved) {
    show_notice(app, NoticeKind::Error, saved.error().display());
    return false;
  }
  return true;
}

bool apply_preset_values(App& app, std::optional<std::string> name, const PresetValues& values) {
  const auto current = project(app);
  if (!current) return false;
  auto formant = current->formant;
  formant.shift_semitones = std::clamp(values[7], -12.0f, 12.0f);
  const auto outcome = commit_session_change(
      app.session,
      {me::edit::SetProjectCorrection{clamp_correction_params(values, current->correction)},
       me::edit::SetProjectFormant{formant}},
      std::nullopt);
  if (outcome.kind == EditOutcome::Kind::Failed) {
    show_notice(app, NoticeKind::Error, outcome.text);
    return false;
  }
  app.workspace.selected_preset = std::move(name);
  if (outcome.kind == EditOutcome::Kind::Changed) render(app);
  return true;
}

bool start_project_save(App& app, std::optional<fs::path> path, bool skip_destination_check) {
  auto snapshot = me::take_save_snapshot(app.session, path, skip_destination_check);
  if (!snapshot) {
    show_notice(app, NoticeKind::Error, snapshot.error().display());
    return false;
  }
  if (auto launched = spawn_save_job(*app.jobs, std::move(*snapshot)); !launched) {
    show_notice(app, NoticeKind::Error, launched.error().display());
    return false;
  }
  app.save = App::SaveInFlight{};
  return true;
}

bool save_project(App& app, ExecutorHooks& hooks, bool save_as) {
  collect_plugin_slots(app);
  const auto status = me::session_status(app.session);
  std::optional<fs::path> chosen;
  if (save_as || !status.save_path) {
    const std::string stem = status.project ? status.project->name : std::string(kUntitledProjectName);
    auto path = ask(app, hooks, save_project_request(stem, text(app, "dialog.save_project"), hooks.dialog_parent));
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
    show_notice(app, NoticeKind::Error, std::move(result.error()));
  } else {
    SavedProject& saved = **result;
    const fs::path path = saved.written.path;
    // Another project since: the file is written all the same, only this session is not marked.
    (void)me::mark_snapshot_saved(app.session, saved.snapshot, std::move(saved.written));
    push_recent_file(app, path);
    show_notice(app, NoticeKind::Success, text(app, "notice.saved", {{"path", path.string()}}));
  }
  if (!finished) return;
  if (finished->again_as) {
    if (start_project_save(app, finished->again_as, true)) app.save->then_pending = finished->then_pending;
  } else if (finished->again && result) {
    if (start_project_save(app, std::nullopt, false)) app.save->then_pending = finished->then_pending;
  }
  if (app.save || !finished->then_pending) return;
  // The unsaved-changes answer was "save": the pending action follows a clean session,
  // anything else (a failed save, edits made meanwhile) asks again.
  if (result && !dirty(app)) {
    app.resume_pending = true;
  } else {
    app.workspace.unsaved_open = true;
  }
}

void resume_pending_action(App& app, ExecutorHooks& hooks) {
  if (!std::exchange(app.resume_pending, false)) return;
  app.workspace.unsaved_open = false;
  if (auto pending = std::exchange(app.pending_action, std::nullopt)) run_file_action(app, hooks, std::move(*pending));
}

void request_file_action(App& app, ExecutorHooks& hooks, PendingFileAction action) {
  if (dirty(app)) {
    app.pending_action = std::move(action);
    app.workspace.unsaved_open = true;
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
      show_launch(app, spawn_demo_job(*app.jobs, *folder));
      return;
    }
    // Recent files take a path once it opened (the job's success), never a refused one.
    case PendingFileAction::Kind::OpenAudio:
      app.status = AppStatus::Importing;
      app.progress = 0.0f;
      show_launch(app, spawn_import_job(*app.jobs, std::move(action.path)));
      return;
    case PendingFileAction::Kind::OpenProject:
      app.status = AppStatus::Importing;
      app.progress = 0.0f;
      show_launch(app, spawn_open_project_job(*app.jobs, std::move(action.path)));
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

void run_actions(App& app, ExecutorHooks& hooks, AppAction action) {
  using A = AppAction;
  auto& player = app.player;
  std::visit(
      [&](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::CanvasEdit>) {
          if (auto* copy = std::get_if<vpk::CopyNoteSettings>(&a.edit)) {
            (void)copy;
            copy_note_settings(app, hooks);
          } else if (std::holds_alternative<vpk::PasteNoteSettings>(a.edit)) {
            paste_note_settings(app);
          } else if (auto* del = std::get_if<vpk::DeleteNotes>(&a.edit)) {
            delete_selected_notes(app, del->keys);
          } else if (auto* again = std::get_if<vpk::ReanalyzeNote>(&a.edit)) {
            start_analysis(app, {again->key});
          } else {
            canvas_edit(app, a.edit);
          }
        } else if constexpr (std::is_same_v<T, A::Undo>) {
          history_step(app, me::HistoryDirection::Undo);
        } else if constexpr (std::is_same_v<T, A::Redo>) {
          history_step(app, me::HistoryDirection::Redo);
        } else if constexpr (std::is_same_v<T, A::EndEditGesture>) {
          app.edit_gesture.reset();
          me::end_undo_group(app.session);
        } else if constexpr (std::is_same_v<T, A::Save>) {
          save_project(app, hooks, false);
        } else if constexpr (std::is_same_v<T, A::SaveAs>) {
          save_project(app, hooks, true);
        } else if constexpr (std::is_same_v<T, A::OpenFileDialog>) {
          open_file_dialog(app, hooks, a.kind);
        } else if constexpr (std::is_same_v<T, A::RequestFileAction>) {
          request_file_action(app, hooks, std::move(a.action));
        } else if constexpr (std::is_same_v<T, A::ResolveUnsaved>) {
          if (a.save_first && (dirty(app) || app.save)) {
            // The question stays up, busy, until the save's outcome (finish_project_save);
            // a cancelled dialog or a save that cannot start asks again at once.
            app.workspace.unsaved_open = true;
            if (save_project(app, hooks, false) && app.save) app.save->then_pending = true;
            return;
          }
          app.workspace.unsaved_open = false;
          if (auto pending = std::exchange(app.pending_action, std::nullopt)) run_file_action(app, hooks, *pending);
        } else if constexpr (std::is_same_v<T, A::CancelPending>) {
          app.pending_action.reset();
          app.workspace.unsaved_open = false;
        } else if constexpr (std::is_same_v<T, A::ToggleRecording>) {
          if (app.capture && me::capture_is_active(*app.capture)) {
            finish_recording(app, me::finish_capture_worker(*app.capture));
          } else {
            request_file_action(app, hooks, {PendingFileAction::Kind::Record, {}});
          }
        } else if constexpr (std::is_same_v<T, A::Play>) {
          if (player) player_play(*player);
        } else if constexpr (std::is_same_v<T, A::Pause>) {
          if (player) player_pause(*player);
        } else if constexpr (std::is_same_v<T, A::Stop>) {
          if (player) player_stop(*player);
        } else if constexpr (std::is_same_v<T, A::Seek>) {
          if (player) player_seek(*player, a.seconds);
        } else if constexpr (std::is_same_v<T, A::TogglePlayAt>) {
          if (player) player_toggle_play_at(*player, a.seconds);
        } else if constexpr (std::is_same_v<T, A::ToggleLoop>) {
          if (player) player_toggle_loop(*player);
        } else if constexpr (std::is_same_v<T, A::SetLoopRange>) {
          if (player) {
            player_set_loop(*player, a.range ? std::optional(LoopRange{a.range->start, a.range->end}) : std::nullopt);
          }
        } else if constexpr (std::is_same_v<T, A::SwitchCompare>) {
          if (player) player_switch_compare(*player);
        } else if constexpr (std::is_same_v<T, A::AuditionPitch>) {
          const auto current = project(app);
          const double concert = current ? current->tuning.concert_pitch.hz() : 440.0;
          if (player) player_audition_pitch(*player, a.pitch, static_cast<float>(concert));
        } else if constexpr (std::is_same_v<T, A::ApplyPreset>) {
          // The index is what the preset row names and the menu checks.
          if (a.index < kFactoryPresetCount && apply_preset_values(app, std::nullopt, kFactoryPresets[a.index]))
            app.workspace.factory_preset = a.index;
        } else if constexpr (std::is_same_v<T, A::ApplyCustomPreset>) {
          apply_preset_values(app, std::move(a.name), a.values);
        } else if constexpr (std::is_same_v<T, A::OpenSavePresetModal>) {
          open_save_preset_modal(app);
        } else if constexpr (std::is_same_v<T, A::SaveCustomPreset>) {
          save_custom_preset(app, std::move(a.name), a.values);
        } else if constexpr (std::is_same_v<T, A::DeleteCustomPreset>) {
          delete_custom_preset(app, a.name);
        } else if constexpr (std::is_same_v<T, A::SetCorrection>) {
          set_correction(app, a.params, a.continuing);
        } else if constexpr (std::is_same_v<T, A::SetFormantShift>) {
          set_formant_shift(app, a.semitones, a.continuing);
        } else if constexpr (std::is_same_v<T, A::SetScale>) {
          finish_edit(app, set_project_scale(app.session, app.current_clip, a.tonic, a.kind, a.custom_mask));
        } else if constexpr (std::is_same_v<T, A::TogglePitchClass>) {
          if (a.pitch_class < kPitchClassCount) {
            finish_edit(app, toggle_scale_pitch_class(app.session, app.current_clip,
                                                      static_cast<std::uint8_t>(a.pitch_class)));
          }
        } else if constexpr (std::is_same_v<T, A::ApplyKey>) {
          finish_edit(app, apply_detected_key(app.session, app.current_clip, contour(app)));
        } else if constexpr (std::is_same_v<T, A::SetLaneValue>) {
          finish_edit(app, apply_lane_action(app.session, app.current_clip, contour(app), a));
        } else if constexpr (std::is_same_v<T, A::SnapSelected>) {
          canvas_edit(app, vpk::SnapToScale{selection_keys(app)});
        } else if constexpr (std::is_same_v<T, A::DeleteNotes>) {
          delete_selected_notes(app, selection_keys(app));
        } else if constexpr (std::is_same_v<T, A::ResetSelected>) {
          canvas_edit(app, vpk::ResetNotes{selection_keys(app)});
        } else if constexpr (std::is_same_v<T, A::ResetAll>) {
          NoteKeys keys;
          if (app.clip_contour) {
            for (const auto& note : app.clip_contour->notes) keys.push_back(note.id);
          }
          canvas_edit(app, vpk::ResetNotes{std::move(keys)});
        } else if constexpr (std::is_same_v<T, A::SplitMid>) {
          split_mid(app);
        } else if constexpr (std::is_same_v<T, A::GlueSelected>) {
          finish_edit(app, glue_selected_notes(app.session, app.current_clip, contour(app), app.workspace.selection));
        } else if constexpr (std::is_same_v<T, A::Reanalyze>) {
          start_analysis(app, selection_keys(app));
        } else if constexpr (std::is_same_v<T, A::CopyNotes>) {
          copy_note_settings(app, hooks);
        } else if constexpr (std::is_same_v<T, A::PasteNotes>) {
          paste_note_settings(app);
        } else if constexpr (std::is_same_v<T, A::SetNotePitchOffset>) {
          const auto key = gesture_key(app, a.continuing);
          finish_edit(app, set_note_pitch_offset(app.session, app.current_clip, contour(app), a.key, key, a.value));
        } else if constexpr (std::is_same_v<T, A::SetNoteFormant>) {
          const auto key = gesture_key(app, a.continuing);
          finish_edit(app, set_note_formant(app.session, app.current_clip, contour(app), a.key, key, a.value));
        } else if constexpr (std::is_same_v<T, A::SetNoteGain>) {
          const auto key = gesture_key(app, a.continuing);
          finish_edit(app, set_note_gain(app.session, app.current_clip, contour(app), a.key, key, a.value));
        } else if constexpr (std::is_same_v<T, A::SetNoteVibrato>) {
          const auto key = gesture_key(app, a.continuing);
          finish_edit(app, set_note_vibrato_keep(app.session, app.current_clip, contour(app), a.key, key, a.value));
        } else if constexpr (std::is_same_v<T, A::SetNoteDrift>) {
          const auto key = gesture_key(app, a.continuing);
          finish_edit(app, set_note_drift(app.session, app.current_clip, contour(app), a.key, key, a.value));
        } else if constexpr (std::is_same_v<T, A::ResetNoteSetting>) {
          finish_edit(app, reset_note_setting(app.session, app.current_clip, contour(app), a.keys, a.setting));
        } else if constexpr (std::is_same_v<T, A::NudgeNotesPitch>) {
          finish_edit(app, nudge_notes_pitch(app.session, app.current_clip, contour(app), a.keys, a.cents));
        } else if constexpr (std::is_base_of_v<A::NotesValue, T>) {
          constexpr auto lane = std::is_same_v<T, A::SetNotesGain>      ? vpk::LaneKind::Gain
                                : std::is_same_v<T, A::SetNotesFormant> ? vpk::LaneKind::Formant
                                : std::is_same_v<T, A::SetNotesVibrato> ? vpk::LaneKind::Vibrato
                                                                        : vpk::LaneKind::Drift;
          const auto key = gesture_key(app, a.continuing);
          finish_edit(app, apply_lane_value_to_notes(app.session, app.current_clip, contour(app), a.keys, a.value,
                                                     lane, key));
        } else if constexpr (std::is_same_v<T, A::AddHarmonyRecipe>) {
          finish_edit(app, add_harmony_recipe(app.session, app.current_clip, a.recipe));
        } else if constexpr (std::is_same_v<T, A::SetTrackMix>) {
          finish_edit(app, set_track_mix(app.session, app.current_track, a.gain_db, a.pan));
        } else if constexpr (std::is_same_v<T, A::SetRenderEngine>) {
          const auto current = project(app);
          if (!current || a.engine > 1) return;
          auto settings = current->render;
          settings.engine = static_cast<me::RenderEngine>(a.engine);
          finish_edit(app, commit_session_change(app.session, {me::edit::SetRenderSettings{settings}}, std::nullopt));
        } else if constexpr (std::is_same_v<T, A::RemoveVoice>) {
          edit_voices(app, [&](auto& voices) { std::erase_if(voices, [&](const auto& v) { return v.id == a.voice; }); });
        } else if constexpr (std::is_same_v<T, A::ToggleVoiceSwitchA>) {
          edit_voices(app, [&](auto& voices) {
            if (auto* voice = first_voice(voices, a.voice)) voice->settings.mix.mute = !voice->settings.mix.mute;
          });
        } else if constexpr (std::is_same_v<T, A::ToggleVoiceSwitchB>) {
          edit_voices(app, [&](auto& voices) {
            if (auto* voice = first_voice(voices, a.voice)) voice->settings.mix.solo = !voice->settings.mix.solo;
          });
        } else if constexpr (std::is_same_v<T, A::UpdateVoice>) {
          edit_voices(app, [&](auto& voices) {
            if (auto* voice = first_voice(voices, a.voice)) update_voice(*voice, a);
          });
        } else if constexpr (std::is_same_v<T, A::SetPitchDetector>) {
          set_pitch_detector(app, a.detector);
        } else if constexpr (std::is_same_v<T, A::AlignGuide>) {
          align_stored_guide(app);
        } else if constexpr (std::is_same_v<T, A::ClearGuide>) {
          finish_edit(app, commit_session_change(app.session, {me::edit::SetReference{std::nullopt, app.current_clip}},
                                                 std::nullopt));
        } else if constexpr (std::is_same_v<T, A::OpenCompanion>) {
          run_companion_command(app, a.command, hooks.pixels_per_point);
        } else if constexpr (std::is_same_v<T, A::ExportAudio>) {
          export_audio(app, hooks);
        } else if constexpr (std::is_same_v<T, A::ExportMidi>) {
          export_midi(app, hooks);
        } else if constexpr (std::is_same_v<T, A::SetAppearance>) {
          if (a.appearance < kAppearanceCount) app.workspace.appearance = a.appearance;
        } else if constexpr (std::is_same_v<T, A::SetAccent>) {
          if (a.accent < kAccentCount) app.workspace.accent = a.accent;
        } else if constexpr (std::is_same_v<T, A::SetLanguage>) {
          set_language(app, hooks, a.language);
        } else {
          static_assert(std::is_same_v<T, A::DismissNotice>, "every action has its branch");
          app.notice.reset();
          app.workspace.notice_hover = false;
        }
      },
      action.payload);
}

bool action_may_open_dialog(const AppAction& action) {
  using A = AppAction;
  return std::visit(
      [](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::ResolveUnsaved>) {
          return a.save_first;
        } else {
          return std::is_same_v<T, A::Save> || std::is_same_v<T, A::SaveAs> || std::is_same_v<T, A::OpenFileDialog> ||
                 std::is_same_v<T, A::ExportAudio> || std::is_same_v<T, A::ExportMidi>;
        }
      },
      action.payload);
}

std::size_t update_app_pass(App& app, ExecutorHooks& hooks, int pass_index, const WorkspaceViews& views,
                            const std::function<bool()>& will_discard) {
  const ViewStateSlots slots{app.workspace, app.frame_workspace, app.action_queue};
  sync_view_state(slots, pass_index);
  if (auto working = std::exchange(app.frame_workspace, std::nullopt)) {
    auto [state, actions] = views(std::move(*working));
    store_view_state(slots, std::move(state), std::move(actions));
  }
  if (will_discard && will_discard()) return 0;
  std::vector<AppAction> actions = commit_view_state(slots, false);
  const std::size_t taken = actions.size();
  for (auto& action : actions) {
    // A dialog pumps the window while the user chooses: inside the frame that would run a
    // frame within this one. It and everything queued after it run once the frame is over.
    if (hooks.dialogs_after_frame && (action_may_open_dialog(action) || !app.after_frame.empty())) {
      app.after_frame.push_back(std::move(action));
      continue;
    }
    run_actions(app, hooks, std::move(action));
  }
  return taken;
}

bool run_after_frame_actions(App& app, ExecutorHooks& hooks) {
  if (app.after_frame.empty()) return false;
  std::vector<AppAction> actions = std::exchange(app.after_frame, {});
  for (auto& action : actions) run_actions(app, hooks, std::move(action));
  return true;
}

}  // namespace merrow
