// The stage's canvas and expression lane: what they are handed each frame, copied out of the
// clip's contour (note blobs, the two pitch contours, the harmony voices as coloured curves,
// the guide notes and the warp markers), and what their records become (view state or
// AppActions). The contour stays the App's; the copies live in a CanvasInputs that a caller
// keeps between frames, so a steady frame reuses its buffers instead of allocating.
//
// Threads: GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "merrow-app/app_action.hpp"
#include "merrow-engine/service/render/contour.hpp"
#include "merrow-views/shell/view_context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-pitch-kit/canvas/lane_plot.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"
#include "velt-pitch-kit/records/scale_mask.hpp"

namespace merrow_views {

using Actions = std::vector<merrow::AppAction>;

// The lists the canvas draws, in the contour's order. `curves` point into `curve_items`.
struct CanvasInputs {
  std::vector<velt_pitch_kit::NoteBlob> notes;
  std::vector<velt_pitch_kit::ContourPoint> contour_a;  // detected pitch
  std::vector<velt_pitch_kit::ContourPoint> contour_b;  // corrected pitch
  std::vector<velt_pitch_kit::CurveItem> curve_items;
  std::vector<velt_pitch_kit::CurveSegment> curves;     // one per harmony voice
  std::vector<velt_pitch_kit::GuideNote> guide;
  std::vector<velt_pitch_kit::CanvasWarpMarker> markers;
  // Counts the changes of the contour's data the lists were filled from (the canvas keeps
  // its note and curve layers while it stays); 0 until the first fill.
  std::uint64_t revision = 0;
  std::uint64_t data_print = 0;  // of the data besides the notes, at the last fill
  velt_pitch_kit::NoteBlob spare;  // a blob is filled here and kept only when it differs
};

// One blob of a contour note: its source length in seconds over max(asset rate, 8000), its
// level clamp(intensity x 10^(leveling / 20), 0.08, 1) and its gain clamp(own + leveling,
// -24, 12) dB; the rest as the contour has it.
void fill_note_blob(velt_pitch_kit::NoteBlob& blob, const merrow_engine::ContourNote& note, std::uint32_t asset_rate);
// Refills `out` from the contour (empty lists without one), reusing its buffers: the notes
// alone, then the rest. The pitch curves are copied only between `from` and `to` seconds (and
// one point beyond each end, so a line leaving the range is kept); the other lists whole.
// fill_canvas_notes writes only the blobs that differ and counts a change of the notes or of
// the rest of the contour's data (its whole curves, voices, guide, markers) in `revision`.
void fill_canvas_notes(CanvasInputs& out, const merrow_engine::ContourRender* contour);
void fill_canvas_curves(CanvasInputs& out, const merrow_engine::ContourRender* contour, bool dark,
                        double from = -std::numeric_limits<double>::infinity(),
                        double to = std::numeric_limits<double>::infinity());
void fill_canvas_inputs(CanvasInputs& out, const merrow_engine::ContourRender* contour, bool dark);

// The span of curve times a frame of the canvas can draw: the visible window with a window
// and the longest note on either side, so the canvas's own wheel pan or zoom-out in this
// frame, or a note reaching into the window, still finds its points; everything while a
// gesture is in progress (a retime draws points at moved times) or without notes to bound
// the longest one. The stage asks after its tools row, whose buttons may move the window.
struct CurveSpan {
  double from = -std::numeric_limits<double>::infinity();
  double to = std::numeric_limits<double>::infinity();
};
CurveSpan canvas_curve_span(const velt_pitch_kit::CanvasView& view, std::span<const velt_pitch_kit::NoteBlob> notes,
                            double total);

// The colour of harmony voice i (0xRRGGBBAA, opaque): four colours in turn, a set per theme.
std::uint32_t voice_curve_colour(std::size_t index, bool dark);

// The project's scale as the canvas's mask: all twelve classes and tonic C without a scale.
velt_pitch_kit::ScaleMask scale_pitch_class_mask(const merrow_engine::Project& project);

// The canvas's texts in `language` (the catalogue's, in the canvas's slot order).
velt_pitch_kit::CanvasLabels canvas_labels(velt_kit::Language language);
// The lane plot's five lane names in `language`.
std::array<std::string_view, velt_pitch_kit::kLaneCount> lane_labels(velt_kit::Language language);

// The lane plot's records: a lane switch becomes the view state's lane; values are queued as
// a lane value action.
void route_lane_events(std::vector<velt_pitch_kit::LanePlotEvent>& events, ViewState& state, Actions& actions);

// One canvas frame over the inputs, with the view state's overlay, snap and lane, and its
// records routed (route_canvas_edits).
void show_pitch_canvas(ui_core::Region& region, const CanvasInputs& inputs, double total,
                       const velt_pitch_kit::ScaleMask& scale, const ViewContext& view, ViewState& state,
                       Actions& actions);
// One lane frame over the canvas's visible window; editable while the App is ready.
void show_expression_lane(ui_core::Region& region, std::span<const velt_pitch_kit::NoteBlob> notes, bool ready,
                          ViewState& state, Actions& actions, double total, double playhead);

// The lane split under the stage bars: the lane (height clamp(stored, 132, 200), at least
// 210 left for the canvas) at the bottom, the canvas above; the height is stored back.
inline constexpr float kLaneMinHeight = 132.0f;
inline constexpr float kLaneMaxHeight = 200.0f;
inline constexpr float kCanvasMinHeight = 210.0f;
void show_canvas_and_lane(ui_core::Region& region, const CanvasInputs& inputs, double total,
                          const velt_pitch_kit::ScaleMask& scale, const ViewContext& view, ViewState& state,
                          Actions& actions);

}  // namespace merrow_views
