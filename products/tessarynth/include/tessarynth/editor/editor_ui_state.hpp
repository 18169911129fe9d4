// The editor's UI state kept between frames: which sheets and dialogs are open, the focused
// module, the rails' choices and the split positions. The editor app owns it and lends it to
// the view tree for a frame; views write the few fields that are theirs (rail mode, search
// text, splits, dragged kind) and ask for the rest with requests, which the editor carries
// out after the frame. The pending bank confirmation is not here: it stays with the bank.
//
// Threads: the editor thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tessarynth {

// Module kinds are 0..20; 21 stands for none.
inline constexpr std::uint8_t kNoModule = 21;
// The voices rail's category filter: 0..5 a category, 6 all.
inline constexpr std::uint8_t kAllCategories = 6;

inline constexpr std::uint8_t kDrawerClosed = 0;
inline constexpr std::uint8_t kDrawerOpen = 1;
inline constexpr std::uint8_t kDrawerFollowsEnabled = 2;
constexpr std::array<std::uint8_t, 21> filled_drawer_states(std::uint8_t state) {
  std::array<std::uint8_t, 21> states{};
  states.fill(state);
  return states;
}

enum class RailMode : std::uint8_t { Voices = 0, Modules = 1 };

struct EditorUiState {
  bool settings_open = false;
  bool save_voice_open = false;  // the save-voice popover
  bool save_form_open = false;   // the voice-saving form inside it
  bool about_open = false;
  bool keyboard_consumed = false;  // a view took this frame's keys
  std::uint8_t focused_module = kNoModule;
  std::uint8_t selected_this_frame = kNoModule;
  std::uint8_t rail_mode = static_cast<std::uint8_t>(RailMode::Voices);
  std::string search_text;
  std::uint8_t category_filter = kAllCategories;
  float left_split = 232.0f;   // side panel width in points
  float right_split = 236.0f;  // studio rail width in points
  std::uint8_t dragged_kind = kNoModule;
  // The save dialog's name field: its text as the field edits it (the bank keeps the typed
  // name; changes reach it by request) and the one-time focus when the form opens.
  std::string voice_name_field;
  bool focus_voice_name = false;
  // Module detail controls: the parameter whose drag sent its BeginGesture and the frame its
  // knob was last drawn in, so a drag whose knob vanished still gets its EndGesture.
  std::uint8_t gesture_module = kNoModule;
  std::uint8_t gesture_parameter = 0;
  std::uint64_t gesture_seen_frame = 0;
  // Rack page: one drawer state per module kind (0 closed, 1 open, 2 open while the module is
  // enabled) and the module whose card the next frame opens and scrolls to (21: none).
  std::array<std::uint8_t, 21> drawer_states = filled_drawer_states(2);
  std::uint8_t reveal_module = kNoModule;
  friend bool operator==(const EditorUiState&, const EditorUiState&) = default;
};

}  // namespace tessarynth
