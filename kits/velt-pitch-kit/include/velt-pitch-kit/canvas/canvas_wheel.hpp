// The wheel and zoom gestures over the canvas, and the modifier keys the canvas reads.
#pragma once

#include "ui-core/context.hpp"
#include "ui-core/input.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace velt_pitch_kit {

// Applies this frame's wheel and zoom gesture while the pointer is over `canvas` (edges
// inclusive): a zoom gesture (`zoom_factor` other than 1; the desktop passes 1) zooms time,
// or rows with alt or shift; ctrl with the wheel zooms time, alt zooms rows, shift pans
// with either axis, a horizontal wheel pans. What it uses is consumed. Returns the vertical
// wheel delta left to scroll the pitch rows (0 when none is left).
float canvas_wheel_ui(ui_core::Context& ctx, ui_core::Rect canvas, const PlotGeometry& geometry,
                      CanvasView& view, double total, float zoom_factor);

}  // namespace velt_pitch_kit
