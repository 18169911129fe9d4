// A plain primary click in the plot: split and glue tools, selection with audition on a
// note, seek on empty space. Ctrl and the hand tool do nothing here. GUI thread only.
#pragma once

#include <vector>

#include "ui-core/input.hpp"
#include "velt-pitch-kit/canvas/canvas_records.hpp"

namespace velt_pitch_kit {

// `mods` are the modifiers held at the click; `at` is the click in body coordinates.
void canvas_click(ui_core::Modifiers mods, const PlotGeometry& g, std::span<const NoteBlob> notes,
                  const Selection& selection, const ScaleMask& scale, ui_core::Vec2 at,
                  double total, const CanvasView& view, std::vector<CanvasEdit>& edits);

}  // namespace velt_pitch_kit
