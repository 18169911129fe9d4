// The note context menu: snap, reset, split, merge, octave shifts, copy and paste of note
// settings, delete and reanalyse, as the kit's menu rows (keys, hover and closing as in the
// workspace menus). Rows act on the selection when the clicked note is selected, else on the
// clicked note alone. GUI thread only.
#pragma once

#include <vector>

#include "ui-core/region.hpp"
#include "velt-pitch-kit/canvas/canvas_records.hpp"

namespace velt_pitch_kit {

// The popup's id under the canvas.
ui_core::Id canvas_context_menu_id(ui_core::Id canvas_id);

// Opens the menu for `target` at `at` (screen points): stores the target in the view and the
// position in the context's memory. The gesture code calls it on a secondary click on a note.
void open_canvas_context_menu(ui_core::Context& ctx, ui_core::Id canvas_id, CanvasView& view,
                              MenuTarget target, ui_core::Vec2 at);

// Runs the menu while it is open: each row pushes its record into `edits` and closes the
// menu. Closes it when the frame is not editable or there is no target. True while shown.
bool canvas_context_menu_ui(ui_core::Region& ui, const CanvasFrame& frame, CanvasView& view,
                            std::vector<CanvasEdit>& edits);

}  // namespace velt_pitch_kit
