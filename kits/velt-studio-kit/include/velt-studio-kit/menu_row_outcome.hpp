// A menu popup opened by a control the caller drew (the preset menu's kit button), behaving
// as the kit's menu headings do: a primary click opens or closes it once a frame, Enter or
// Space on the focused control opens it with the first row focused, Up and Down on it open
// it with the last or first row focused, and a press outside the popup and the control
// closes it. The body is the kit's keyboard menu (Escape, Home, End, Up, Down over the rows,
// kept in the kit's menu navigation record under the popup id) drawn with the kit's menu
// style and panel; its rows are the kit's menu rows.
//
// Threads: GUI thread only.
#pragma once

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/menu_behaviour.hpp"

namespace velt_studio_kit {

struct MenuRowOutcome {
  bool clicked = false;   // primary click, or keyboard or accessibility activation
  bool open = false;      // the popup is open after the call
  bool keyboard = false;  // opened from the keyboard in this call
  bool operator==(const MenuRowOutcome&) const = default;
};

// Opens or closes `popup` for the control's response of this pass.
MenuRowOutcome menu_row_outcome(ui_core::Region& region, const ui_core::Response& button, ui_core::Id popup);

struct MenuPopupShape {
  float min_width = 232.0f;   // of the rows
  float max_height = 1e6f;    // the rows scroll beyond it
};

// While `popup` is open: the panel below the control's rectangle, kept on the screen, with
// `rows` drawn by the kit's keyboard menu. Returns the panel's rectangle when shown.
std::optional<ui_core::Rect> menu_row_popup(ui_core::Region& region, const ui_core::Response& button, ui_core::Id popup,
                                            MenuPopupShape shape, velt_kit::MenuRowsFn rows);

// One row of such a popup: the kit's menu row; a click (never on a disabled row) closes the
// popup and gives true.
bool menu_row_item_clicked(ui_core::Region& rows, const velt_kit::MenuItem& item, ui_core::Id popup);

}  // namespace velt_studio_kit
