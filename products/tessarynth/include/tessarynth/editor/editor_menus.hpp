// The editor title bar's menu strip: Voice, Edit, View and Help, in that order. Every title
// and row is a fixed English and Simplified Chinese pair, Chinese while the interface
// language is a Chinese one. A chosen row never changes anything itself: it queues a request
// for the editor to carry out after the frame, and closes its menu. The View menu's two rail
// rows are the exception: they write the rail mode of the UI state directly.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
#include "ui-core/region.hpp"

namespace tessarynth {

struct EditorViewModel;

// What the strip reads of the frame, copied before it is drawn.
struct MenuBarSnapshot {
  std::optional<std::string> user_voice_name;  // present only while a user voice is loaded
  bool settings_open = false;
  std::uint8_t rail_mode = 0;  // 0 voices, 1 modules
};

MenuBarSnapshot menu_bar_snapshot(const EditorViewModel& model, const EditorUiState& ui_state);

// The kit's menu bar with the four menus, in `region` (the title row's strip area).
void show_menu_strip(ui_core::Region& region, const MenuBarSnapshot& snapshot, std::vector<EditRequest>& requests,
                     EditorUiState& ui_state);

}  // namespace tessarynth
