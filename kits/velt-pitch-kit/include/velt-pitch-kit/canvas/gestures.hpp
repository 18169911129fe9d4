// The canvas body's pointer handling: hover readout, key-column drags and clicks, panning,
// the context-menu target, double clicks, the cursor, and the gesture machine of the primary
// button (begin on drag start, update every dragged frame with previews, commit on release).
//
// Positions are read from ui-core in screen points and mapped into the body layer's own
// coordinates (its transform's inverse), so a scaled canvas is hit where it is drawn.
// GUI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ui-core/region.hpp"
#include "velt-pitch-kit/canvas/canvas_records.hpp"
#include "velt-pitch-kit/view/blob_geometry.hpp"

namespace velt_pitch_kit {

struct PointerReadout {
  std::optional<BlobKey> hovered_note;
  std::optional<float> hover_pitch;     // while the pointer is over the body's rect
  std::optional<BlobRect> hover_rect;   // the hovered note's blob as drawn
  std::optional<ui_core::Vec2> pointer;  // the pointer over the plot, in body coordinates
  float scroll_delta = 0.0f;            // vertical scroll the body applies this frame
};

// The lists of the pitch and lane records an output handed back (recycle_canvas_edits), which
// the next frame's records take instead of allocating; kept in the context.
struct EditLists {
  std::vector<KeyPitch> pitches;
  std::vector<KeyValue> values;
};
EditLists& canvas_edit_lists(ui_core::Context& ctx);
// Empties `edits`, keeping the lists of its pitch and lane records for the context's next frame.
void recycle_canvas_edits(ui_core::Context& ctx, std::vector<CanvasEdit>& edits);

// The first marker whose handle (visible top + 10) lies within 8 points across and 10 up or
// down of `at`.
std::optional<std::size_t> marker_hit_test(std::span<const CanvasWarpMarker> markers,
                                           const PlotGeometry& g, float visible_top,
                                           ui_core::Vec2 at);

// A lane drag of `lane` over the pressed note's targets, starting from their shown values.
LaneDrag begin_lane_gesture(std::span<const NoteBlob> notes, const Selection& selection, BlobKey pressed, LaneKind lane,
                            float y);

// Points per lane unit of a lane drag, normal and fine (shift).
float lane_drag_scale(LaneKind lane, bool fine);

// Runs the pointer for one frame of the body: `resp` is the body's response, `g` its
// geometry, `visible_top` the y of its visible top. Pushes records into `edits`.
PointerReadout canvas_pointer_ui(ui_core::Region& ui, const ui_core::Response& resp, const PlotGeometry& g,
                                 const CanvasFrame& frame, CanvasView& view, float visible_top,
                                 std::vector<CanvasEdit>& edits);

}  // namespace velt_pitch_kit
