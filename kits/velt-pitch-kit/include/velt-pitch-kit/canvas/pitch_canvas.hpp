// The pitch canvas's entry point: the frame the desktop starts from, and the call that lays
// out and draws the canvas for a frame and returns the edits the user made. The frame and its
// edits are records (records/canvas_frame.hpp, records/canvas_edit.hpp), which the canvas's
// parts take from canvas_records.hpp.
//
// GUI thread only. The frame borrows the application's data for the call; nothing is kept.
#pragma once

#include <span>
#include <string_view>

#include "velt-pitch-kit/canvas/canvas_records.hpp"

namespace velt_pitch_kit {

// The canvas's English texts.
CanvasLabels canvas_default_labels();

// The frame the desktop starts from: id from `id_source`, the notes, total max(total, 0.5),
// the shared empty selection, English labels, all pitch classes, editable.
CanvasFrame canvas_frame_new(std::string_view id_source, std::span<const NoteBlob> notes, double total);
// The frame with its playhead at max(t, 0) (NaN: 0).
CanvasFrame canvas_frame_playhead(CanvasFrame frame, double t);

// Lays out and draws the canvas in `ui`'s available space (ruler, plot with key column,
// scroll bars), applies the wheel, ruler and scroll-bar gestures to `view`, and returns the
// frame's edits.
CanvasOutput pitch_canvas_ui(ui_core::Region& ui, const CanvasFrame& frame, CanvasView& view);
// The same into `out`, an output the application keeps from frame to frame: the last frame's
// edits are dropped and their storage reused, so a steady drag allocates nothing.
void pitch_canvas_ui(ui_core::Region& ui, const CanvasFrame& frame, CanvasView& view, CanvasOutput& out);

}  // namespace velt_pitch_kit
