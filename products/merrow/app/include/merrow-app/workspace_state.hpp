// The view state the workspace views may change directly while they draw (canvas view,
// selection, toggles, modal inputs, export choices, appearance, accent, language), kept
// twice: the committed copy and the working copy of the frame being drawn.
//
// Each frame the working copy is refreshed from the committed one in the frame's first
// layout pass only, so a repeated pass continues from where the earlier one left off; the
// views edit it and return their actions; unless the toolkit discards the pass, the working
// copy becomes the committed one and the queued actions are handed out to be run.
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velt-pitch-kit/records/lanes.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"
#include "velt-pitch-kit/records/view_state.hpp"

namespace merrow {

struct AppAction;

// factory_preset after an open, until a preset is applied: no choice of the user's names the
// values, so the preset box names the factory preset they match, or says they are the user's own.
inline constexpr std::uint32_t kPresetFromValues = 0xFFFF'FFFFu;

struct WorkspaceState {
  std::optional<std::uint64_t> hovered_note;
  velt_pitch_kit::CanvasView canvas = velt_pitch_kit::canvas_view_new();
  std::string preset_name_input;                 // the save-preset modal's text
  std::optional<std::string> selected_preset;    // custom preset last applied or saved
  std::uint32_t factory_preset = 0;              // last applied, or kPresetFromValues
  velt_pitch_kit::Selection selection;           // the canvas's selected note keys
  float page_width = 344.0f;
  float lane_height = 112.0f;
  // Export choices.
  std::uint32_t export_sample_rate = 44100;
  std::uint8_t export_encoding = 1;  // WAV 24-bit
  bool dither = false;
  std::uint8_t export_scope = 0;     // 0 full mix, 1 lead only, 2 stems
  // Toolbar key.
  std::uint8_t key_tonic = 0;
  std::uint16_t key_scale = 1;  // major
  std::uint16_t key_mask = 0;   // kind 13 (custom) only
  // Toggles.
  bool start_screen = true;
  bool about_open = false;
  bool shortcuts_open = false;
  bool settings_open = false;
  bool export_open = false;
  bool save_preset_open = false;
  bool app_modal_open = false;
  bool waveform_shown = true;
  bool lane_shown = true;
  bool references_shown = true;
  bool follow_playhead = true;
  bool scale_snap = false;
  bool notice_hover = false;
  bool meter_clip = false;  // playback reached full scale since the meter was last clicked
  // Appearance.
  std::uint8_t appearance = 2;  // 0 system, 1 light, 2 dark
  std::uint8_t accent = 2;      // 0 blue, 1 teal, 2 orange, 3 graphite
  std::uint8_t language = 0;
  velt_pitch_kit::LaneKind active_lane = velt_pitch_kit::LaneKind::Gain;

  // The workspace shortcuts are off while any of these covers it (and while the question about
  // the take being recorded or the unsaved-changes one is up, which the App's UnsavedChanges
  // holds).
  bool shortcuts_blocked() const {
    return start_screen || about_open || settings_open || export_open || save_preset_open || app_modal_open;
  }
};

WorkspaceState workspace_defaults();

// The slots of the App a frame works on; the App holds them as fields. `spare`, when given,
// keeps the storage of the state a commit replaced, so that the next frame's working copy is
// copied into it instead of allocated anew: a selection of thousands of notes is not built
// and freed again in every frame.
struct ViewStateSlots {
  WorkspaceState& workspace;
  std::optional<WorkspaceState>& frame_workspace;
  std::vector<AppAction>& action_queue;
  WorkspaceState* spare = nullptr;
};

// Start of a pass: in the frame's first pass (`pass_index` 0) the working copy becomes a
// fresh copy of the committed state and the queue is emptied; later passes keep both.
void sync_view_state(ViewStateSlots slots, int pass_index);
// The views' results: the state replaces the working copy; a non-empty action list replaces
// the queue (an empty one leaves an earlier pass's actions queued).
void store_view_state(ViewStateSlots slots, WorkspaceState state, std::vector<AppAction> actions);
// End of a pass: unless the pass is discarded, the working copy becomes the committed state
// and the queued actions are returned (in queue order) for the executor; else nothing.
std::vector<AppAction> commit_view_state(ViewStateSlots slots, bool will_discard);

}  // namespace merrow
