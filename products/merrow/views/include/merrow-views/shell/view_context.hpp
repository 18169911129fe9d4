// The records every view of the window reads each frame: the read-only ViewContext the
// frame builds from the App, and the view state (the App's WorkspaceState) the views change
// for matters of view only. Everything else a view wants done is an AppAction. Also the small
// texts of keys and scales several views show.
//
// Threads: GUI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "merrow-app/app.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-app/player.hpp"
#include "merrow-app/user_files.hpp"
#include "merrow-app/workspace_state.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/infrastructure/capture_worker.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_services.hpp"
#include "merrow-engine/service/render/contour.hpp"
#include "merrow-engine/service/waveform.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"

namespace merrow_views {

using ViewState = merrow::WorkspaceState;

// Built by the frame from the App; the pointers and spans borrow the App's own records and
// live for the frame only.
struct ViewContext {
  std::optional<merrow::LoopRange> loop_range;
  merrow::AppStatus status = merrow::AppStatus::Ready;
  float progress = 0.0f;
  merrow_engine::SessionStatus project;
  std::span<const std::filesystem::path> recent_files;
  std::span<const merrow::CustomPreset> custom_presets;
  std::optional<merrow_engine::VocalPluginSlot> plugin_state;  // the current track's insert
  // The plug-in services' state (companion found, discovery, preset lists, every track's
  // running insert); none while the App runs without plug-in services.
  const merrow_engine::PluginServicesView* companion = nullptr;
  merrow_engine::CaptureSnapshot capture;
  merrow_engine::TrackId current_track{};
  merrow_engine::ClipId current_clip{};
  const merrow_engine::ContourRender* contour = nullptr;
  // The original waveform while comparing against it, else the edited one when there is one.
  const merrow_engine::Waveform* waveform = nullptr;
  double playhead = 0.0;  // seconds
  float level_a = 0.0f;
  float level_b = 0.0f;
  const merrow::Notice* notice = nullptr;
  float notice_age = 0.0f;  // seconds, counted from when the pointer last left the toast
  merrow::DetectorChoice detector = merrow::DetectorChoice::Yin;
  bool onnx_available = false;
  bool playing = false;
  bool loop_enabled = false;
  bool compare = false;
  // Compare is on and the original mix is still being made (the edited mix plays meanwhile),
  // and how far it has come, 0 to 1.
  bool preparing_original = false;
  float original_progress = 0.0f;
  bool can_undo = false;
  bool can_redo = false;
  bool dirty = false;
  bool clipboard_has_settings = false;
  bool player_enabled = false;
  bool saving = false;  // a save job runs
  // The unsaved-changes question is up (UnsavedChanges::question_open) and what it is about:
  // the action that waits behind it (none: closing).
  bool unsaved_open = false;
  std::optional<merrow::PendingFileAction::Kind> unsaved_for;
  // The only unsaved change is the companion an editor's opening inserted.
  bool unsaved_companion_only = false;
  // The question about the take being recorded is up (UnsavedChanges::recording_question_open).
  bool recording_close_open = false;
  std::string playback_error;  // why playback failed or is unavailable; empty: no failure
  velt_kit::Language language = velt_kit::Language::en;
};

// The catalogue key of a scale kind; an unknown kind reads as chromatic.
std::string_view scale_name_key(std::uint16_t kind) noexcept;
// How note names spell the black keys: by the project's scale, else by the detected key (the
// signature of its major or relative major), else the mixed names.
velt_pitch_kit::Spelling note_spelling(const ViewContext& view) noexcept;

}  // namespace merrow_views
