// The desktop program's menus: the six headings of the workspace menu bar (File, Edit, Tune,
// Playback, View, Help) and the View menu's Appearance and Language submenus, each a keyboard
// menu with its rows in a fixed order.
//
// A menu never changes the project. A row either queues a `MenuRecord` (the application's
// action tag and its payload bytes, which the application core maps to its own action after
// the frame is drawn), sets one of the shell's request flags, flips a view flag, or stores a
// choice and queues a record for it. Row enabled flags are read from `WorkspaceMenuState`
// when the row is drawn, so a status change disables rows in the frame it happens.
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

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/widgets/menu_behaviour.hpp"

namespace velt_kit {

// The application's action tags the workspace menus hand over.
namespace menu_tag {
inline constexpr std::uint8_t undo = 20, redo = 21, save = 22, save_as = 23;
inline constexpr std::uint8_t open_dialog = 24;  // payload: one byte, 0 vocal audio, 1 project
inline constexpr std::uint8_t file_action = 25;  // payload: 64-bit kind, 0 demo take, 4 quit
inline constexpr std::uint8_t play = 28, pause = 29, stop = 30, loop = 33, original_or_edited = 35;
inline constexpr std::uint8_t apply_preset = 37;  // payload: one byte, the preset number
inline constexpr std::uint8_t save_preset_dialog = 39, apply_key = 47;
inline constexpr std::uint8_t snap_to_scale = 50, delete_notes = 51, reset_selected = 52, reset_all = 53;
inline constexpr std::uint8_t split = 54, glue = 55, reanalyze = 56, copy_notes = 68, paste_notes = 69;
inline constexpr std::uint8_t record = 82, export_midi = 84;
inline constexpr std::uint8_t appearance = 85;  // payload: one byte, 0 system, 1 light, 2 dark
inline constexpr std::uint8_t language = 87;    // payload: one byte, a `Language`
}  // namespace menu_tag

// One action a menu row hands over: a tag and up to eight payload bytes (little-endian).
struct MenuRecord {
  std::uint8_t tag = 0;
  std::uint8_t size = 0;
  std::array<std::uint8_t, 8> payload{};

  static MenuRecord plain(std::uint8_t tag);
  static MenuRecord with_byte(std::uint8_t tag, std::uint8_t value);
  static MenuRecord with_u64(std::uint8_t tag, std::uint64_t value);
  std::span<const std::uint8_t> bytes() const { return {payload.data(), size}; }
  bool operator==(const MenuRecord&) const = default;
};

// The Help menu's update row, drawn by the self-updater: true when clicked (the menu then
// closes). Without a function the row is left out.
struct UpdateMenuRow {
  bool (*draw)(void* context, ui_core::Region& region) = nullptr;
  void* context = nullptr;
};

// What the shell hands the menus each frame.
struct WorkspaceMenuState {
  Catalog catalog;  // the application's, in the interface language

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
  Language language = Language::en;

  // Request flags: only ever set.
  bool show_about = false;
  bool show_shortcuts = false;
  bool show_settings = false;
  bool show_export = false;

  // Records queued by the rows, for the shell to run after drawing.
  std::vector<MenuRecord> actions;

  UpdateMenuRow update_row;
};

// A row that queues `record` when clicked; false and nothing queued otherwise.
bool action_menu_row(ui_core::Region& region, std::string_view label, IconId icon, bool enabled,
                     const MenuRecord& record, std::vector<MenuRecord>& queue);

void file_menu(ui_core::Region& region, const MenuIds& ids, WorkspaceMenuState& state);
void edit_menu(ui_core::Region& region, const MenuIds& ids, WorkspaceMenuState& state);
void tune_menu(ui_core::Region& region, const MenuIds& ids, WorkspaceMenuState& state);
void playback_menu(ui_core::Region& region, const MenuIds& ids, WorkspaceMenuState& state);
void view_menu(ui_core::Region& region, const MenuIds& ids, WorkspaceMenuState& state);
void appearance_menu(ui_core::Region& region, const MenuIds& ids, WorkspaceMenuState& state);
void language_menu(ui_core::Region& region, const MenuIds& ids, WorkspaceMenuState& state);
void help_menu(ui_core::Region& region, const MenuIds& ids, WorkspaceMenuState& state);

enum class WorkspaceMenu : std::uint8_t { file, edit, tune, playback, view, help };
inline constexpr std::size_t kWorkspaceMenuCount = 6;

// The headings of the workspace menu bar, in `region` (a bar row, as `themed_menu_bar`
// gives). Returns the headings' ids in drawing order.
std::array<Id, kWorkspaceMenuCount> workspace_menu_bar(ui_core::Region& region, WorkspaceMenuState& state);

// The English base texts of every key the workspace menus look up.
std::span<const CatalogEntry> workspace_menu_texts();

// One frame of a window's title bar with the workspace menus, painted over the theme's
// background, with menu `open` opened (it shows from the next frame on when it was closed).
// The caller installs the theme. For benchmarks and pictures.
void workspace_menus_frame(ui_core::Context& ctx, WorkspaceMenuState& state, std::optional<WorkspaceMenu> open);

}  // namespace velt_kit
