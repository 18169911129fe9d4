// The desktop program's menus: the six headings of the workspace menu bar (File, Edit, Tune,
// Playback, View, Help) and the View menu's Appearance and Language submenus, each a keyboard
// menu with its rows in a fixed order, drawn with the kit's menu rows.
//
// A menu never changes the project. A row either queues its `AppAction` (run by the executor
// after the frame is drawn), sets one of the shell's request flags, flips a view flag, or
// stores a choice and queues its action. Row enabled flags are read from
// `WorkspaceMenuState` when the row is drawn, so a status change disables rows in the frame
// it happens.
//
// Labels come from the application's catalogue (`WorkspaceMenuState::catalog`; the English
// base texts are `workspace_menu_texts`), except the native language names.
//
// Threads: GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "merrow-app/app_action.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/widgets/menu_behaviour.hpp"

namespace merrow_views {

// The Help menu's update row, drawn by the self-updater: true when clicked (the menu then
// closes). Without a function the row is left out.
struct UpdateMenuRow {
  bool (*draw)(void* context, ui_core::Region& region) = nullptr;
  void* context = nullptr;
};

// What the shell hands the menus each frame.
struct WorkspaceMenuState {
  velt_kit::Catalog catalog;  // the application's, in the interface language

  // Read only.
  bool ready = false;  // no load, import, analysis, render, export or alignment running
  std::size_t selected_count = 0;
  bool can_undo = false;
  bool can_redo = false;
  bool note_settings_copied = false;
  bool playing = false;
  bool original_audible = false;
  bool playback_available = false;
  bool recording = false;

  // Bound: read and written by the View menu and its submenus.
  bool show_waveform = false;
  bool show_expression_lane = false;
  bool show_reference_guides = false;
  bool follow_playhead = false;
  std::uint8_t appearance = 0;  // 0 system, 1 light, 2 dark
  velt_kit::Language language = velt_kit::Language::en;

  // Request flags: only ever set.
  bool show_about = false;
  bool show_shortcuts = false;
  bool show_settings = false;
  bool show_export = false;

  // Actions queued by the rows, for the executor to run after drawing.
  std::vector<merrow::AppAction> actions;

  UpdateMenuRow update_row;
};

void file_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& state);
void edit_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& state);
void tune_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& state);
void playback_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& state);
void view_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& state);
void appearance_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& state);
void language_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& state);
void help_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& state);

enum class WorkspaceMenu : std::uint8_t { file, edit, tune, playback, view, help };
inline constexpr std::size_t kWorkspaceMenuCount = 6;

// The headings of the workspace menu bar, in `region` (a bar row, as `themed_menu_bar`
// gives). Returns the headings' ids in drawing order.
std::array<ui_core::Id, kWorkspaceMenuCount> workspace_menu_bar(ui_core::Region& region, WorkspaceMenuState& state);

// The English base texts of every key the workspace menus look up.
std::span<const velt_kit::CatalogEntry> workspace_menu_texts();

// One frame of a window's title bar with the workspace menus, painted over the theme's
// background, with menu `open` opened (it shows from the next frame on when it was closed).
// The caller installs the theme. For benchmarks and pictures.
void workspace_menus_frame(ui_core::Context& ctx, WorkspaceMenuState& state, std::optional<WorkspaceMenu> open);

}  // namespace merrow_views
