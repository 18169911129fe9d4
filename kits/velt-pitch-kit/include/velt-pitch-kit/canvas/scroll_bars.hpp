// The canvas's own scroll bars: vertical for the pitch rows, horizontal for time. Dragging
// the thumb's body scrolls, dragging either end zooms (75 points double the rows), and a
// double click resets. Both act on the view in place; their drag lives in the toolkit's
// memory under the bar's id.
#pragma once

#include "ui-core/region.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace velt_pitch_kit {

// The bar in `bar` (13 wide right of the plot, as high as the visible plot); `viewport` is
// the visible plot height, `content` the height of all rows. Writes row_height,
// pending_scroll_y and auto_fitted, never scroll_y.
void vertical_scrollbar_ui(ui_core::Region& ui, ui_core::Id parent, ui_core::Rect bar,
                           CanvasView& view, float viewport, float content);

// Allocates a strip `width` wide and 13 high; writes zoom and offset.
void horizontal_scrollbar_ui(ui_core::Region& ui, ui_core::Id parent, float width, CanvasView& view, double total);

}  // namespace velt_pitch_kit
