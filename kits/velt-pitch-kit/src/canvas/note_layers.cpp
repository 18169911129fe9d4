#include "note_layers.hpp"

#include <cstdint>
#include <variant>
#include <vector>

#include "velt-pitch-kit/canvas/note_painters.hpp"
#include "velt-pitch-kit/canvas/pitch_curves.hpp"
#include "velt-pitch-kit/canvas/retime.hpp"

namespace velt_pitch_kit {
namespace {

using ui_core::Painter;

// Everything the kept layers are drawn from besides the application's data, whose revision
// stands for it. The playhead counts only through the notes it lights.
std::uint64_t layers_content(const Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                             const CanvasFrame& frame, const CanvasView& view, std::optional<BlobKey> hovered, float ppp) {
  KeyHash k;
  k.canvas(p, g, theme);
  k.mix(frame.revision);
  k.span(frame.notes), k.span(frame.contour_a), k.span(frame.contour_b), k.span(frame.curves), k.span(frame.guide);
  k.real(ppp), k.mix(frame.full_detail);
  k.mix(view.show_curves), k.mix(view.show_source_curve), k.mix(view.show_guide);
  for (const bool a : frame.scale_mask.allowed) k.mix(a);
  k.mix(frame.scale_mask.tonic);
  k.mix(hovered ? *hovered : ~BlobKey{0});
  if (frame.selection)
    for (const BlobKey id : *frame.selection) k.mix(id);
  for (const NoteBlob& n : frame.notes)
    if (n.start <= frame.playhead && frame.playhead <= n.end) k.mix(n.id);
  return k.h;
}

}  // namespace

void KeyHash::canvas(const Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme) {
  rect(g.rect), rect(g.plot), rect(p.clip_rect());
  real(g.view_start), real(g.view_duration), real(g.row_height), real(p.opacity());
  for (const ui_core::Color c : {theme.background, theme.surface, theme.surface_raised, theme.text, theme.text_muted,
                                 theme.border, theme.accent, theme.accent_strong, theme.on_accent, theme.accent_tint,
                                 theme.control, theme.danger, theme.success, theme.warning})
    colour(c);
  mix(theme.dark);
}

void paint_note_layers(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                       const CanvasFrame& frame, const CanvasView& view, std::optional<BlobKey> hovered) {
  const CanvasDrag* drag = view.drag ? &*view.drag : nullptr;
  const float ppp = canvas_pixels_per_point(ctx, p);
  // Kept from the last frame while nothing they show changed: a still view of a long take
  // is not walked and tessellated again.
  std::optional<std::uint64_t> content;
  if (frame.revision != 0 && !drag) content = layers_content(p, g, theme, frame, view, hovered, ppp);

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

  const auto layers = [&](Painter& q) {
    if (view.show_curves && !frame.curves.empty()) paint_curve_segments(q, g, theme, frame.curves);
    paint_blobs(q, g, theme, blobs);
    // The retimed note's handles and join marks, over the bodies.
    if (const auto* td = drag ? std::get_if<TimeDrag>(drag) : nullptr)
      for (const NoteBlob& n : frame.notes)
        if (n.id == td->note_id) {
          const BlobRect r = blob_rect(n, g, drag, frame.scale_mask);
          paint_retime_handles(q, g, theme.dark, drag, n.id, Rect{{r.x0, r.y0}, {r.x1, r.y1}});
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
    paint_curves(q, g, theme, curves);

    if (view.show_guide && !frame.guide.empty())
      paint_guide_notes(ctx, q, g, theme, frame.guide, GuidePaint{true, false, frame.full_detail, ppp});
  };
  paint_kept(ctx, p, frame.id.child("layers"), content, layers);

  if (view.show_guide && !frame.guide.empty())
    paint_guide_notes(ctx, p, g, theme, frame.guide, GuidePaint{false, true, frame.full_detail, ppp});
  paint_blob_labels(ctx, p, g, theme, blobs);
  paint_warp_markers(p, g, theme, frame.markers, drag, view.tool);
}

}  // namespace velt_pitch_kit
