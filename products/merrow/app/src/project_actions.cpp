// The executor's project actions: the global correction and formant shift, factory and custom
// presets, the scale and key, harmony voices, the track's mix, the render engine, the pitch
// detector and the reference guide.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "action_handlers.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_lookup.hpp"

namespace merrow {

namespace me = merrow_engine;

// Each row is read by position: slots 0 to 6 feed clamp_correction_params in the order it assigns
// them, and slot 7 is the formant shift in semitones that apply_preset_values takes. The row
// number is what ApplyPreset carries and what the workspace remembers as factory_preset, so moving
// a row changes which preset an index means.
const std::array<PresetValues, kFactoryPresetCount> kFactoryPresets = {{
    {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f},        // clean
    {0.72f, 26.0f, 0.28f, 10.0f, 0.95f, 0.35f, 0.35f, 0.0f},  // natural
    {0.86f, 16.0f, 0.5f, 6.0f, 0.88f, 0.22f, 0.55f, 0.0f},    // balanced
    {0.96f, 7.0f, 0.8f, 2.0f, 0.6f, 0.1f, 0.7f, 0.0f},        // tight
    {1.0f, 2.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.65f, 0.0f},        // hard tune
    {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.68f, 0.0f},        // leveling only
}};

// Starts from a copy of the current parameters, so a field that the preset does not cover keeps
// its project value. The formant slot v[7] is left to the caller, because it belongs to another
// edit.
pitch_core::CorrectionParams clamp_correction_params(const PresetValues& v, const pitch_core::CorrectionParams& current) {
  auto next = current;
  next.center = std::clamp(v[0], 0.0f, 1.0f);
  next.retune_ms = std::clamp(v[1], 0.0f, 250.0f);
  next.drift = std::clamp(v[2], 0.0f, 1.0f);
  next.flex_cents = std::clamp(v[3], 0.0f, 30.0f);
  next.vibrato_preserve = std::clamp(v[4], 0.0f, 2.0f);
  next.humanize = std::clamp(v[5], 0.0f, 1.0f);
  next.leveling = std::clamp(v[6], 0.0f, 1.0f);
  // The transition time has no slot of its own and follows the retune time: 26 ms gives 14.3 ms, 2
  // ms gives 1.1 and is raised to 2, and 250 ms gives 137.5 and is held to 24. A center below 0.01
  // sets it to zero.
  next.transition_ms = v[0] < 0.01f ? 0.0f : std::clamp(0.55f * v[1], 2.0f, 24.0f);
  return next;
}

// False means that a presets file exists and could not be written; the error notice is then
// already up, so callers only hold back their own success notice. The list in memory is not rolled
// back.
bool store_custom_presets(App& app) {
  if (!app.presets_file) return true;  // a session without a presets file keeps them in memory
  const auto saved = save_custom_presets(*app.presets_file, app.custom_presets);
  if (!saved) {
    show_notice(app, NoticeKind::Error, saved.error().display());
    return false;
  }
  return true;
}

// Shared by factory and custom presets. Correction and formant go into one commit, so a preset
// lands as a single change. Factory presets pass no name, which clears the custom selection. True
// covers the case where the project already had these values.
bool apply_preset_values(App& app, std::optional<std::string> name, const PresetValues& values) {
  const auto current = actions::project(app);
  if (!current) return false;
  auto formant = current->formant;
  formant.shift_semitones = std::clamp(values[7], -12.0f, 12.0f);
  const auto outcome = commit_session_change(
      app.session,
      {me::edit::SetProjectCorrection{clamp_correction_params(values, current->correction)},
       me::edit::SetProjectFormant{formant}},
      std::nullopt);
  // Leaves before the selection is touched, so after a failed commit the workspace still names the
  // preset chosen before.
  if (outcome.kind == EditOutcome::Kind::Failed) {
    show_notice(app, NoticeKind::Error, outcome.text);
    return false;
  }
  app.workspace.selected_preset = std::move(name);
  // Choosing a preset whose values are already in the project moves the selection but has nothing
  // new to render.
  if (outcome.kind == EditOutcome::Kind::Changed) actions::render(app);
  return true;
}

namespace actions {
namespace {

constexpr std::uint32_t kPitchClassCount = 12;

const me::Clip* current_clip(const me::Project& current, const me::ClipId& id) { return me::find_clip(current, id); }

// Voice edits commit the clip's whole voice list, changed or not; the session finds no
// change when no voice had the id.
template <class Change>
void edit_voices(App& app, Change&& change) {
  // The clip pointer below is looked up in the project that this local holds, so the local has to
  // stay in scope until the voices are copied.
  const auto current = project(app);
  if (!current) return;
  const me::Clip* clip = current_clip(*current, app.current_clip);
  if (clip == nullptr) return;
  // The change works on a copy, and the project sees it only through the SetVoices commit.
  auto voices = clip->voices;
  change(voices);
  finish_edit(app, commit_session_change(app.session, {me::edit::SetVoices{std::move(voices), app.current_clip}},
                                         std::nullopt));
}

// The pointer goes into the caller's vector and is good only until that vector grows or shrinks.
// Null means that no voice has the id; callers then leave the list as it was.
pitch_core::VoiceSpec* first_voice(std::vector<pitch_core::VoiceSpec>& voices, std::uint64_t id) {
  const auto found = std::find_if(voices.begin(), voices.end(), [id](const auto& v) { return v.id == id; });
  return found == voices.end() ? nullptr : &*found;
}

// A non-finite fader value keeps the stored one.
float clamped_or(float value, float lo, float hi, float kept) {
  // The finite test has to come first: std::clamp compares with less-than, which is false for NaN,
  // so NaN would pass straight through. With a range of 0 to 2, a value of 3 becomes 2, while
  // infinity keeps the stored value instead of jumping to the limit.
  return std::isfinite(value) ? std::clamp(value, lo, hi) : kept;
}

// The pitch part depends on the mode the voice already has: an interval reaches only a fixed
// harmony and degrees only a diatonic one, each when its flag is set. The mode itself does not
// change here. For a zero degree request, a stored 3 becomes -1 and a stored -3 becomes 1.
void update_voice(pitch_core::VoiceSpec& voice, const AppAction::UpdateVoice& a) {
  if (auto* fixed = std::get_if<pitch_core::FixedHarmony>(&voice.mode); fixed != nullptr && a.has_interval) {
    fixed->semitones = std::clamp<std::int8_t>(a.interval_semitones, -24, 24);
  } else if (auto* diatonic = std::get_if<pitch_core::DiatonicHarmony>(&voice.mode);
             diatonic != nullptr && a.has_degrees) {
    // Zero is no step of the scale: a zero request flips to the nearest step on the other side.
    diatonic->degrees = a.scale_degrees != 0 ? std::clamp<std::int8_t>(a.scale_degrees, -14, 14)
                                             : static_cast<std::int8_t>(diatonic->degrees < 1 ? 1 : -1);
  }
  // Gain, pan and formant are taken in either mode, and each falls back to its own stored value,
  // so one bad number does not block the other two.
  auto& settings = voice.settings;
  settings.mix.gain = clamped_or(a.gain, 0.0f, 2.0f, settings.mix.gain);
  settings.mix.pan = clamped_or(a.pan, -1.0f, 1.0f, settings.mix.pan);
  settings.formant_semitones = clamped_or(a.formant_semitones, -12.0f, 12.0f, settings.formant_semitones);
}

}  // namespace

// ---- correction and presets ----

void handle(App& app, ExecutorHooks&, const A::ApplyPreset& a) {
  // The index is what the preset row names and the menu checks.
  if (a.index < kFactoryPresetCount && apply_preset_values(app, std::nullopt, kFactoryPresets[a.index]))
    app.workspace.factory_preset = a.index;
}

// The name is selected only if the commit did not fail. The remembered factory_preset index is
// left alone.
void handle(App& app, ExecutorHooks&, A::ApplyCustomPreset a) { apply_preset_values(app, std::move(a.name), a.values); }

// Fills the name field before the dialog opens. A selected custom preset offers its own name, so
// saving under it overwrites that preset; otherwise earlier typing stays unless it is blank, and
// then the default name goes in.
void handle(App& app, ExecutorHooks&, const A::OpenSavePresetModal&) {
  auto& ws = app.workspace;
  if (ws.selected_preset) {
    ws.preset_name_input = *ws.selected_preset;
  } else if (ws.preset_name_input.find_first_not_of(" \t\r\n") == std::string::npos) {
    ws.preset_name_input = text(app, "preset.default_name");
  }
  ws.save_preset_open = true;
}

void handle(App& app, ExecutorHooks&, A::SaveCustomPreset a) {
  // One line per preset in the presets file: tabs and line breaks cannot be kept.
  std::string name = std::move(a.name);
  // Outer white space is cut first, then inner tabs and line breaks turn into spaces, so a name
  // typed as a space, Lead, a tab, A and a space is stored as "Lead A". A name of nothing but
  // white space gives npos here and ends up empty.
  const auto first = name.find_first_not_of(" \t\r\n");
  const auto last = name.find_last_not_of(" \t\r\n");
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  // An empty name saves nothing and leaves the dialog open.
  if (name.empty()) return;
  // The comparison uses the cleaned name, so two spellings that differ only in outer white space
  // are the same preset. A match is overwritten in place and keeps its position in the list.
  const auto found = std::find_if(app.custom_presets.begin(), app.custom_presets.end(),
                                  [&](const CustomPreset& p) { return p.name == name; });
  if (found != app.custom_presets.end()) {
    found->values = a.values;
  } else {
    app.custom_presets.push_back(CustomPreset{name, a.values});
  }
  // Whatever the file write returns, the preset stays in memory, becomes the selected one and the
  // dialog closes; the result decides only whether the success notice appears.
  const bool stored = store_custom_presets(app);
  app.workspace.selected_preset = name;
  app.workspace.save_preset_open = false;
  if (stored) show_notice(app, NoticeKind::Success, text(app, "notice.preset_saved", {{"name", name}}));
}

void handle(App& app, ExecutorHooks&, const A::DeleteCustomPreset& a) {
  const std::string& name = a.name;
  // An unknown name ends here, without rewriting the file or showing a notice.
  if (std::erase_if(app.custom_presets, [&](const CustomPreset& p) { return p.name == name; }) == 0) return;
  const bool stored = store_custom_presets(app);
  // Only the selection is cleared. The correction that the preset put into the project stays.
  if (app.workspace.selected_preset == name) app.workspace.selected_preset.reset();
  if (stored) show_notice(app, NoticeKind::Neutral, text(app, "notice.preset_deleted", {{"name", name}}));
}

void handle(App& app, ExecutorHooks&, const A::SetCorrection& a) {
  const auto key = gesture_key(app, a.continuing);
  finish_edit(app, commit_session_change(app.session, {me::edit::SetProjectCorrection{a.params}}, key));
}

// Edits a copy of the stored formant so that its other fields survive, with the same limit of 12
// semitones either way as a preset. The key from gesture_key takes the place of the nullopt that
// one-off edits pass.
void handle(App& app, ExecutorHooks&, const A::SetFormantShift& a) {
  const auto current = project(app);
  if (!current) return;
  auto formant = current->formant;
  formant.shift_semitones = std::clamp(a.semitones, -12.0f, 12.0f);
  const auto key = gesture_key(app, a.continuing);
  finish_edit(app, commit_session_change(app.session, {me::edit::SetProjectFormant{formant}}, key));
}

// ---- scale and key ----

void handle(App& app, ExecutorHooks&, const A::SetScale& a) {
  finish_edit(app, set_project_scale(app.session, app.current_clip, a.tonic, a.kind, a.custom_mask));
}

void handle(App& app, ExecutorHooks&, const A::TogglePitchClass& a) {
  // The range check has to precede the narrowing cast, where 256 would turn into 0 and toggle the
  // wrong pitch class.
  if (a.pitch_class < kPitchClassCount) {
    finish_edit(app,
                toggle_scale_pitch_class(app.session, app.current_clip, static_cast<std::uint8_t>(a.pitch_class)));
  }
}

void handle(App& app, ExecutorHooks&, const A::ApplyKey&) {
  finish_edit(app, apply_detected_key(app.session, app.current_clip, contour(app)));
}

// ---- harmony voices and the track ----

void handle(App& app, ExecutorHooks&, const A::AddHarmonyRecipe& a) {
  finish_edit(app, add_harmony_recipe(app.session, app.current_clip, a.recipe, contour(app)));
}

void handle(App& app, ExecutorHooks&, const A::RemoveVoice& a) {
  // Erases every voice with the id, whereas the toggles and UpdateVoice touch just the first
  // match.
  edit_voices(app, [&](auto& voices) { std::erase_if(voices, [&](const auto& v) { return v.id == a.voice; }); });
}

// Switch A is the mute. It inverts the stored state instead of setting a given one, so sending the
// action twice puts the voice back.
void handle(App& app, ExecutorHooks&, const A::ToggleVoiceSwitchA& a) {
  edit_voices(app, [&](auto& voices) {
    if (auto* voice = first_voice(voices, a.voice)) voice->settings.mix.mute = !voice->settings.mix.mute;
  });
}

// Switch B is the solo, inverted in the same way as the mute.
void handle(App& app, ExecutorHooks&, const A::ToggleVoiceSwitchB& a) {
  edit_voices(app, [&](auto& voices) {
    if (auto* voice = first_voice(voices, a.voice)) voice->settings.mix.solo = !voice->settings.mix.solo;
  });
}

void handle(App& app, ExecutorHooks&, const A::UpdateVoice& a) {
  edit_voices(app, [&](auto& voices) {
    if (auto* voice = first_voice(voices, a.voice)) update_voice(*voice, a);
  });
}

void handle(App& app, ExecutorHooks&, const A::SetTrackMix& a) {
  finish_edit(app, set_track_mix(app.session, app.current_track, a.gain_db, a.pan));
}

// ---- render engine, pitch detector and guide ----

void handle(App& app, ExecutorHooks&, const A::SetRenderEngine& a) {
  const auto current = project(app);
  // Values above 1 are turned away before the cast below, so only 0 and 1 can become a
  // RenderEngine.
  if (!current || a.engine > 1) return;
  auto settings = current->render;
  settings.engine = static_cast<me::RenderEngine>(a.engine);
  finish_edit(app, commit_session_change(app.session, {me::edit::SetRenderSettings{settings}}, std::nullopt));
}

// Commits no edit itself: it starts a job on a view of the session. A detector other than the two
// listed, or a clip without an asset, returns before the status changes.
void handle(App& app, ExecutorHooks&, const A::SetPitchDetector& a) {
  if (a.detector != DetectorChoice::SwiftF0 && a.detector != DetectorChoice::Yin) return;
  const auto asset = current_clip_asset(app);
  if (!asset) return;
  // Status and progress are set ahead of the launch, so whatever show_launch puts up about it
  // comes after them.
  app.status = AppStatus::Analyzing;
  app.progress = 0.0f;
  show_launch(
      app, launch_job(*app.jobs, PitchCacheJob{me::session_view(app.session), *asset, a.detector}));
}

void handle(App& app, ExecutorHooks&, const A::AlignGuide&) {
  const auto current = project(app);
  if (!current) return;
  const me::Clip* clip = current_clip(*current, app.current_clip);
  // Aligning needs a guide already stored on the clip; without one no job starts and the status
  // stays as it is.
  if (clip == nullptr || !clip->reference) return;
  app.status = AppStatus::Aligning;
  app.progress = 0.15f;
  show_launch(
      app, launch_job(*app.jobs, ReferenceGuideJob{me::session_view(app.session), app.current_clip,
                                                   std::nullopt, std::nullopt, *clip->reference}));
}

void handle(App& app, ExecutorHooks&, const A::ClearGuide&) {
  // Commits an empty reference without first looking for one, and leaves the outcome to
  // finish_edit.
  finish_edit(app, commit_session_change(app.session, {me::edit::SetReference{std::nullopt, app.current_clip}},
                                         std::nullopt));
}

}  // namespace actions

}  // namespace merrow
