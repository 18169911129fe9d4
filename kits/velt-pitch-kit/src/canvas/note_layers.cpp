#include "note_layers.hpp"

#include <bit>
#include <cstdint>
#include <variant>
#include <vector>

#include "velt-pitch-kit/canvas/note_painters.hpp"
#include "velt-pitch-kit/canvas/pitch_curves.hpp"
#include "velt-pitch-kit/canvas/retime.hpp"

namespace velt_pitch_kit {
namespace {

using ui_core::Painter;

struct KeyHash {
  std::uint64_t h = 0x84222325cbf29ce4ull;
  void mix(std::uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
  }
  void real(float v) { mix(std::bit_cast<std::uint32_t>(v)); }
  void real(double v) { mix(std::bit_cast<std::uint64_t>(v)); }
  void colour(ui_core::Color c) { mix((std::uint64_t{c.r} << 24) | (std::uint64_t{c.g} << 16) | (std::uint64_t{c.b} << 8) | c.a); }
  void rect(const Rect& r) { real(r.min.x), real(r.min.y), real(r.max.x), real(r.max.y); }
  template <class T>
  void span(std::span<const T> s) {
    mix(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s.data())));
    mix(s.size());
  }
};

// Everything the kept layers are drawn from besides the application's data, whose revision
// stands for it. The playhead counts only through the notes it lights.
std::uint64_t layers_content(const Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                             const CanvasFrame& frame, const CanvasView& view, std::optional<BlobKey> hovered, float ppp) {
  KeyHash k;
  k.mix(frame.revision);
  k.span(frame.notes), k.span(frame.contour_a), k.span(frame.contour_b), k.span(frame.curves), k.span(frame.guide);
  k.rect(g.rect), k.rect(g.plot), k.rect(p.clip_rect());
  k.real(g.view_start), k.real(g.view_duration), k.real(g.row_height), k.real(p.opacity()), k.real(ppp);
  for (const ui_core::Color c : {theme.background, theme.surface, theme.surface_raised, theme.text, theme.text_muted,
                                 theme.border, theme.accent, theme.accent_strong, theme.on_accent, theme.accent_tint,
                                 theme.control, theme.danger, theme.success, theme.warning})
    k.colour(c);
  k.mix(theme.dark), k.mix(frame.full_detail);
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

void paint_note_layers(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                       const CanvasFrame& frame, const CanvasView& view, std::optional<BlobKey> hovered) {
  const CanvasDrag* drag = view.drag ? &*view.drag : nullptr;
  const float ppp = canvas_pixels_per_point(ctx, p);
  // Kept from the last frame while nothing they show changed: a still view of a long take
  // is not walked and tessellated again. Only once the same content came twice in a row,
  // so that a pan does not copy every frame's mesh for nothing.
  std::optional<std::uint64_t> content;
  if (frame.revision != 0 && !drag) content = layers_content(p, g, theme, frame, view, hovered, ppp);
  const ui_core::Id last_key = frame.id.child("layers-content");
  const bool keep = content && ctx.memory().get<std::uint64_t>(last_key) == content;
  if (content) ctx.memory().insert(last_key, *content);
  else ctx.memory().remove<std::uint64_t>(last_key);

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
  if (keep) p.kept_group(frame.id.child("layers").value, *content, Vec2{}, layers);
  else layers(p);

  if (view.show_guide && !frame.guide.empty())
    paint_guide_notes(ctx, p, g, theme, frame.guide, GuidePaint{false, true, frame.full_detail, ppp});
  paint_blob_labels(ctx, p, g, theme, blobs);
  paint_warp_markers(p, g, theme, frame.markers, drag, view.tool);
}

}  // namespace velt_pitch_kit
