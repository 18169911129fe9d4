// The executor's handlers: one function per action kind, grouped by concern in their own
// sources (file_actions.cpp, note_actions.cpp, project_actions.cpp, transport_actions.cpp,
// view_actions.cpp; the companion's in companion_glue.cpp), and the few helpers they share
// (defined in executor.cpp). `run_actions` picks the handler by the action's type, so an
// action kind without one does not compile.
//
// Threads: GUI thread.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merrow-app/app.hpp"
#include "merrow-app/app_action.hpp"
#include "merrow-app/edit_application.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/job_bodies.hpp"

namespace merrow::actions {

using A = AppAction;

// ---- shared ----

inline const ClipContour* contour(const App& app) { return app.clip_contour ? &*app.clip_contour : nullptr; }
std::string text(const App& app, std::string_view key, std::initializer_list<TextArg> args = {});
std::shared_ptr<const merrow_engine::Project> project(const App& app);
bool dirty(const App& app);
// A job that could not start: its error as a notice, and the App ready again.
void show_launch(App& app, const LaunchResult& launched);
// A render of the project; during a fader drag the frame only posts (the contour comes from
// the render thread).
void render(App& app);
// The undo-coalescing key of a fader drag: one random key per drag, none for a single change.
UndoKey gesture_key(App& app, bool continuing);
// The file dialog's answer; none when cancelled or failed (the failure shown).
std::optional<std::filesystem::path> ask(App& app, ExecutorHooks& hooks,
                                         const portal_core::FileDialogRequest& request);

// ---- files, saving, recording and export (file_actions.cpp) ----

void handle(App& app, ExecutorHooks& hooks, const A::Save&);
void handle(App& app, ExecutorHooks& hooks, const A::SaveAs&);
void handle(App& app, ExecutorHooks& hooks, const A::OpenFileDialog& a);
void handle(App& app, ExecutorHooks& hooks, A::RequestFileAction a);
void handle(App& app, ExecutorHooks& hooks, const A::ResolveUnsaved& a);
void handle(App& app, ExecutorHooks& hooks, const A::CancelPending&);
void handle(App& app, ExecutorHooks& hooks, const A::ToggleRecording&);
void handle(App& app, ExecutorHooks& hooks, const A::ExportAudio&);
void handle(App& app, ExecutorHooks& hooks, const A::ExportMidi&);

// ---- history and notes (note_actions.cpp) ----

void handle(App& app, ExecutorHooks& hooks, const A::Undo&);
void handle(App& app, ExecutorHooks& hooks, const A::Redo&);
void handle(App& app, ExecutorHooks& hooks, const A::EndEditGesture&);
void handle(App& app, ExecutorHooks& hooks, const A::CanvasEdit& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetLaneValue& a);
void handle(App& app, ExecutorHooks& hooks, const A::SnapSelected&);
void handle(App& app, ExecutorHooks& hooks, const A::DeleteNotes&);
void handle(App& app, ExecutorHooks& hooks, const A::ResetSelected&);
void handle(App& app, ExecutorHooks& hooks, const A::ResetAll&);
void handle(App& app, ExecutorHooks& hooks, const A::SplitMid&);
void handle(App& app, ExecutorHooks& hooks, const A::GlueSelected&);
void handle(App& app, ExecutorHooks& hooks, const A::Reanalyze&);
void handle(App& app, ExecutorHooks& hooks, const A::CopyNotes&);
void handle(App& app, ExecutorHooks& hooks, const A::PasteNotes&);
void handle(App& app, ExecutorHooks& hooks, const A::SetNotePitchOffset& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetNoteFormant& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetNoteGain& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetNoteVibrato& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetNoteDrift& a);
void handle(App& app, ExecutorHooks& hooks, const A::ResetNoteSetting& a);
void handle(App& app, ExecutorHooks& hooks, const A::NudgeNotesPitch& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetNotesGain& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetNotesFormant& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetNotesVibrato& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetNotesDrift& a);

// ---- the project's correction, presets, scale, voices, track, render and guide
// (project_actions.cpp) ----

void handle(App& app, ExecutorHooks& hooks, const A::ApplyPreset& a);
void handle(App& app, ExecutorHooks& hooks, A::ApplyCustomPreset a);
void handle(App& app, ExecutorHooks& hooks, const A::OpenSavePresetModal&);
void handle(App& app, ExecutorHooks& hooks, A::SaveCustomPreset a);
void handle(App& app, ExecutorHooks& hooks, const A::DeleteCustomPreset& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetCorrection& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetFormantShift& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetScale& a);
void handle(App& app, ExecutorHooks& hooks, const A::TogglePitchClass& a);
void handle(App& app, ExecutorHooks& hooks, const A::ApplyKey&);
void handle(App& app, ExecutorHooks& hooks, const A::AddHarmonyRecipe& a);
void handle(App& app, ExecutorHooks& hooks, const A::RemoveVoice& a);
void handle(App& app, ExecutorHooks& hooks, const A::ToggleVoiceSwitchA& a);
void handle(App& app, ExecutorHooks& hooks, const A::ToggleVoiceSwitchB& a);
void handle(App& app, ExecutorHooks& hooks, const A::UpdateVoice& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetTrackMix& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetRenderEngine& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetPitchDetector& a);
void handle(App& app, ExecutorHooks& hooks, const A::AlignGuide&);
void handle(App& app, ExecutorHooks& hooks, const A::ClearGuide&);

// ---- transport (transport_actions.cpp) ----

void handle(App& app, ExecutorHooks& hooks, const A::Play&);
void handle(App& app, ExecutorHooks& hooks, const A::Pause&);
void handle(App& app, ExecutorHooks& hooks, const A::Stop&);
void handle(App& app, ExecutorHooks& hooks, const A::Seek& a);
void handle(App& app, ExecutorHooks& hooks, const A::TogglePlayAt& a);
void handle(App& app, ExecutorHooks& hooks, const A::ToggleLoop&);
void handle(App& app, ExecutorHooks& hooks, const A::SetLoopRange& a);
void handle(App& app, ExecutorHooks& hooks, const A::SwitchCompare&);
void handle(App& app, ExecutorHooks& hooks, const A::AuditionPitch& a);

// ---- the companion (companion_glue.cpp) ----

void handle(App& app, ExecutorHooks& hooks, const A::RunCompanionCommand& a);

// ---- appearance, language and notices (view_actions.cpp) ----

void handle(App& app, ExecutorHooks& hooks, const A::SetAppearance& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetAccent& a);
void handle(App& app, ExecutorHooks& hooks, const A::SetLanguage& a);
void handle(App& app, ExecutorHooks& hooks, const A::DismissNotice&);

}  // namespace merrow::actions
