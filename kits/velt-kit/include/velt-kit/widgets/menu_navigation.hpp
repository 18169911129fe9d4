// The per-menu navigation record: the rows drawn in the current pass (for keyboard focus
// moves), the width the menu is laid out with and what its rows asked for, and the keyboard
// state. Kept in the context's memory under the menu's id + "velt-menu-navigation" and
// rewritten by every pass in which the menu body runs. Menu rows report their desired width
// and register themselves through the region they are drawn in, which carries the menu's id
// as its "velt-menu" tag.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"

namespace velt_kit {

inline constexpr float kMenuMinWidth = 232.0f;

struct MenuRow {
  ui_core::Id id;
  bool enabled = true;
  bool operator==(const MenuRow&) const = default;
};

struct MenuNavigation {
  std::vector<MenuRow> rows;
  std::uint64_t pass = 0;
  ui_core::Id bar{};
  float measured_width = 0.0f;
  float width = 0.0f;
  bool keyboard_active = false;
  bool closed_by_keyboard = false;
  std::uint8_t pending_focus = 2;  // 0 first row, 1 last row, 2 nothing pending
  ui_core::Id hovered{};           // the row under the pointer in this pass, if any
};

ui_core::Id menu_navigation_id(ui_core::Id menu);
// The record, or the empty one.
MenuNavigation menu_navigation(ui_core::Context& ctx, ui_core::Id menu);
void store_menu_navigation(ui_core::Context& ctx, ui_core::Id menu, const MenuNavigation& nav);

// The region (and the children made from it afterwards) draws the rows of `menu`.
void set_menu_scope(ui_core::Region& region, ui_core::Id menu);
std::optional<ui_core::Id> menu_scope(const ui_core::Region& region);

// The stored width, at least 232; 232 without a record or for a width that is not a number.
float menu_min_width(ui_core::Context& ctx, ui_core::Id menu);

// The start of a menu body's pass: rows emptied, the pass and bar set, measured width 0,
// closed-by-keyboard and the pending focus cleared (keyboard_active too when the pointer
// moved). Returns the pending focus the record held.
std::uint8_t begin_menu_pass(ui_core::Context& ctx, ui_core::Id menu, ui_core::Id bar, bool pointer_moved);

// After the rows: the menu takes its widest row's width (at least 232) when that differs by
// more than 0.5; a sizing pass is discarded to lay out again, otherwise a repaint is asked.
// True when the width changed.
bool align_menu_width(ui_core::Region& region, ui_core::Id menu);

// A row's desired width raises the menu's measured width (finite widths, in the menu's pass).
void report_menu_row_width(ui_core::Region& region, float width);
// Enters the row into the menu's rows of this pass, or updates its enabled flag.
void with_menu_navigation(ui_core::Region& region, const ui_core::Response& row);

// The row to focus: mode 0 the first enabled row, 1 the last, 2 the next (or previous) after
// `focused`, wrapping; without a known focused row the first (or the last, backwards).
std::optional<ui_core::Id> next_menu_item(std::span<const MenuRow> rows, std::optional<ui_core::Id> focused,
                                          std::uint8_t mode, bool backwards);

}  // namespace velt_kit
