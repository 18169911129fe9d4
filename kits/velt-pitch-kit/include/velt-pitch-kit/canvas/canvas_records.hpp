// What the canvas's parts share below its entry point (pitch_canvas.hpp): the records a frame
// and its edits are made of, the view, the frame's widget id and the shared empty selection.
//
// GUI thread only.
#pragma once

#include "ui-core/region.hpp"
#include "velt-pitch-kit/records/canvas_edit.hpp"
#include "velt-pitch-kit/records/canvas_frame.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace velt_pitch_kit {

// The process-wide empty selection.
const Selection& canvas_static_default();
// The frame's widget id, the parent of every id the canvas keeps state under.
inline ui_core::Id canvas_id(const CanvasFrame& frame) { return ui_core::Id{frame.id}; }

}  // namespace velt_pitch_kit
