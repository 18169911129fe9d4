// The pitch lines over the notes (the source curve thin and grey, the target curve bright
// with glides over short gaps), the warp markers along the top of the plot, and the two
// read-only layers of other pitch material: curve segments and guide notes.
//
// Level of detail: unless `full_detail`, a curve keeps at most two points per pixel column
// (the column's lowest and highest, in time order), and so does a glide. GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/view/blob_geometry.hpp"

namespace velt_pitch_kit {

// Points whose time lies in [start - 0.004, end + 0.004] are drawn `offset` semitones higher;
// the first matching override wins.
struct CurveOverride {
  double start = 0.0;
  double end = 0.0;
  float offset = 0.0f;
};

// The overrides a drag previews on the target curve: a pitch drag by each note's previewed
// shift, a fine-lane drag by its cents; others none. `out` is cleared first.
void curve_overrides_for_drag(std::span<const NoteBlob> notes, const CanvasDrag* drag, const ScaleMask& scale,
                              std::vector<CurveOverride>& out);

// The spans of the notes a pitch or fine-lane drag moves, with the overrides' margin, in time
// order and merged where they overlap (offsets 0): the curve points the drag may shift. `ids`
// is working space the caller keeps, so a drag's frames allocate nothing.
void curve_moving_spans(std::span<const NoteBlob> notes, const CanvasDrag* drag,
                        std::vector<CurveOverride>& out, std::vector<BlobKey>& ids);

// The part of a curve drawn, in three that together paint as one pass does. Voiced stretches
// joined by glides form chains; in a chain that meets a moving span, `moving` is from its
// first stretch that meets one to its last, with the glides into and out of them; `before`
// and `after` are what lies before and after that in the chain, and `before` holds all other
// chains and the source curve. Only `moving` changes while a drag moves its notes.
enum class CurvePart : std::uint8_t { all, before, moving, after };

// Where a time drag shows a time; identity when null. The retime gesture supplies it.
using CurveTimeMap = double (*)(const TimeDrag& drag, double t);

struct CurveStroke {
  float width = 0.0f;
  ui_core::Color colour;
};

struct TraceOptions {
  std::span<const CurveOverride> overrides;
  std::span<const CurveOverride> moving;  // curve_moving_spans
  CurvePart part = CurvePart::all;
  const TimeDrag* time_drag = nullptr;
  CurveTimeMap time_map = nullptr;
  CurveStroke main;
  std::optional<CurveStroke> under;
  std::optional<CurveStroke> glide;
  bool full_detail = false;
  float pixels_per_point = 1.0f;
};

// One pass over `points` (ascending time): runs of voiced points as open polylines, broken at
// gaps, jumps over 2.2 semitones and steps over 0.085 s, with glides bridging breaks of at
// most 0.18 s when a glide stroke is given.
void trace_curve(ui_core::Painter& p, const PlotGeometry& g, std::span<const ContourPoint> points,
                 const TraceOptions& options);

struct CurvePaintInputs {
  std::span<const NoteBlob> notes;
  std::span<const ContourPoint> contour_a;
  std::span<const ContourPoint> contour_b;
  std::span<const CurveOverride> overrides;  // curve_overrides_for_drag of the pending drag
  std::span<const CurveOverride> moving;     // curve_moving_spans of the pending drag
  CurvePart part = CurvePart::all;           // the source curve is drawn with `before`
  const TimeDrag* time_drag = nullptr;       // the pending drag when it is a time drag
  CurveTimeMap time_map = nullptr;
  bool show_source_curve = true;
  bool full_detail = false;
  float pixels_per_point = 1.0f;
};
void paint_curves(ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme, const CurvePaintInputs& in);

// Diamonds with a line down the plot, at the top of the visible area; emphasised with the
// retime tool (7) and while dragged (the drag's marker at the drag's time).
void paint_warp_markers(ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                        std::span<const CanvasWarpMarker> markers, const CanvasDrag* drag, std::uint8_t tool);

void paint_curve_segments(ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                          std::span<const CurveSegment> segments);
// What paint_guide_notes draws: the bodies, the name labels, or both. Zoomed out (without
// `full_detail`), a guide note narrower than 2 pixels is one flat quad.
struct GuidePaint {
  bool bodies = true;
  bool labels = true;
  bool full_detail = true;
  float pixels_per_point = 1.0f;
};
void paint_guide_notes(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                       std::span<const GuideNote> guide, const GuidePaint& what = {});

}  // namespace velt_pitch_kit
