#include "note_layers.hpp"

#include <variant>
#include <vector>

#include "velt-pitch-kit/canvas/note_painters.hpp"
#include "velt-pitch-kit/canvas/pitch_curves.hpp"
#include "velt-pitch-kit/canvas/retime.hpp"

namespace velt_pitch_kit {

void paint_note_layers(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                       const CanvasFrame& frame, const CanvasView& view, std::optional<BlobKey> hovered) {
  const CanvasDrag* drag = view.drag ? &*view.drag : nullptr;
  const float ppp = canvas_pixels_per_point(ctx, p);
  if (view.show_curves && !frame.curves.empty()) paint_curve_segments(p, g, theme, frame.curves);

  BlobPaintInputs blobs;
  blobs.notes = frame.notes;
  blobs.contour_b = frame.contour_b;
  blobs.playhead = frame.playhead;
  blobs.selection = frame.selection;
  blobs.hovered = hovered;
  blobs.drag = drag;
  blobs.scale = &frame.scale_mask;
  blobs.full_detail = frame.full_detail;
  blobs.pixels_per_point = ppp;
  paint_blobs(p, g, theme, blobs);
  // The retimed note's handles and join marks, over the bodies.
  if (const auto* td = drag ? std::get_if<TimeDrag>(drag) : nullptr)
    for (const NoteBlob& n : frame.notes)
      if (n.id == td->note_id) {
        const BlobRect r = blob_rect(n, g, drag, frame.scale_mask);
        paint_retime_handles(p, g, theme.dark, drag, n.id, Rect{{r.x0, r.y0}, {r.x1, r.y1}});
        break;
      }

  // Kept between frames so a drag's previews allocate only when it grows.
  thread_local std::vector<CurveOverride> overrides;
  curve_overrides_for_drag(frame.notes, drag, frame.scale_mask, overrides);
  CurvePaintInputs curves;
  curves.notes = frame.notes;
  curves.contour_a = frame.contour_a;
  curves.contour_b = frame.contour_b;
  curves.overrides = overrides;
  curves.time_drag = drag ? std::get_if<TimeDrag>(drag) : nullptr;
  curves.time_map = [](const TimeDrag& d, double t) { return retime_map_time(d, t); };
  curves.show_source_curve = view.show_source_curve;
  curves.full_detail = frame.full_detail;
  curves.pixels_per_point = ppp;
  paint_curves(p, g, theme, curves);

  if (view.show_guide && !frame.guide.empty()) paint_guide_notes(ctx, p, g, theme, frame.guide);
  paint_blob_labels(ctx, p, g, theme, blobs);
  paint_warp_markers(p, g, theme, frame.markers, drag, view.tool);
}

}  // namespace velt_pitch_kit
