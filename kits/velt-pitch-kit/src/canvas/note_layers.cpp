#include "note_layers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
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

// Whether the notes are in order of their starts, and the longest one: then a window's notes
// are found by a binary search instead of a walk over the take.
struct NoteOrder {
  bool sorted = true;
  double longest = 0.0;
};

NoteOrder note_order(std::span<const NoteBlob> notes) {
  NoteOrder o;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const double len = notes[i].end - notes[i].start;
    if (!(len <= 1e9) || !std::isfinite(notes[i].start) || (i > 0 && !(notes[i].start >= notes[i - 1].start))) {
      o.sorted = false;
      return o;
    }
    o.longest = std::fmax(o.longest, len);
  }
  return o;
}

// The notes that can show between t0 and t1 (their connectors to the notes beside them
// included), or all of them when they are out of order.
std::span<const NoteBlob> notes_near(std::span<const NoteBlob> notes, const NoteOrder& order, double t0, double t1) {
  if (!order.sorted) return notes;
  const double from = t0 - order.longest - 1.0;
  const double to = t1 + 1.0;
  const auto lo = std::partition_point(notes.begin(), notes.end(), [&](const NoteBlob& n) { return n.start < from; });
  const auto hi = std::partition_point(lo, notes.end(), [&](const NoteBlob& n) { return n.start <= to; });
  return notes.subspan(static_cast<std::size_t>(lo - notes.begin()), static_cast<std::size_t>(hi - lo));
}

// The layers of a zoomed-in view are painted in tiles of the take's own time axis, each in
// its own coordinates and kept by what it shows: a pan moves the kept tiles and paints only
// those coming in, and a drag paints again only the tiles its notes reach.
struct Tiles {
  double pps = 0.0;    // points a second
  double shift = 0.0;  // where the take's time 0 lands on the screen
  float width = 0.0f;  // a tile's, in points
  float margin = 0.0f; // painted beyond each side, so that what crosses an edge is whole
  std::int64_t first = 0, last = 0;
};

constexpr std::int64_t kMaxTiles = 12;
// Tiles kept per canvas: those a screen shows, and one to spare.
constexpr std::uint64_t kTileSlots = 5;

std::optional<Tiles> tiles_for(const Painter& p, const PlotGeometry& g, double total) {
  // A view of the whole take never pans: painted in one piece.
  if (!(g.view_start > 0.0) && !(g.view_start + g.view_duration < total)) return std::nullopt;
  const double w = static_cast<double>(g.plot.max.x) - g.plot.min.x;
  if (!(w > 0.0) || !(g.view_duration > 0.0) || !std::isfinite(g.view_start)) return std::nullopt;
  Tiles t;
  t.pps = w / g.view_duration;
  t.shift = g.plot.min.x - g.view_start * t.pps;
  // Connectors (0.35 s), glides and curve overrides reach this far from a note; blobs are at
  // least 10 points wide and strokes a few more.
  const double margin = std::ceil(24.0 + 0.36 * t.pps);
  if (!(margin <= 2048.0)) return std::nullopt;
  t.margin = static_cast<float>(margin);
  t.width = static_cast<float>(256.0 * std::ceil(std::fmax(512.0, 2.0 * margin) / 256.0));
  const Rect clip = p.clip_rect();
  const double lo = std::floor((clip.min.x - t.shift) / t.width);
  const double hi = std::floor((clip.max.x - t.shift) / t.width);
  if (!(hi >= lo) || !(hi - lo < static_cast<double>(std::min<std::int64_t>(kMaxTiles, kTileSlots))) ||
      !(std::fabs(lo) < 1e12))
    return std::nullopt;
  t.first = static_cast<std::int64_t>(lo);
  t.last = static_cast<std::int64_t>(hi);
  return t;
}

bool in_drag(const CanvasDrag* drag, BlobKey id) {
  if (drag == nullptr) return false;
  const auto has = [&](std::span<const DragEntry> entries) {
    return std::any_of(entries.begin(), entries.end(), [&](const DragEntry& e) { return e.id == id; });
  };
  if (const auto* pd = std::get_if<PitchDrag>(drag)) return has(pd->entries);
  if (const auto* ld = std::get_if<LaneDrag>(drag)) return has(ld->entries);
  return false;
}

// What each tile shows: the frame's settings and data, the tile, and the state of every note
// that reaches it (selected, hovered, lit by the playhead, moved by a drag).
void tile_contents(const Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme, const CanvasFrame& frame,
                   const CanvasView& view, std::optional<BlobKey> hovered, float ppp, const Tiles& t,
                   std::span<std::uint64_t> out) {
  KeyHash base;
  base.theme(theme);
  base.real(p.clip_rect().min.y), base.real(p.clip_rect().max.y), base.real(p.opacity());
  base.real(g.plot.min.y), base.real(g.row_height), base.mix(static_cast<std::uint64_t>(g.top_pitch));
  base.real(t.pps), base.real(t.width), base.real(t.margin);
  base.mix(frame.revision);
  base.span(frame.notes), base.span(frame.contour_a), base.span(frame.contour_b), base.span(frame.curves),
      base.span(frame.guide);
  base.real(ppp), base.mix(frame.full_detail);
  base.mix(view.show_curves), base.mix(view.show_source_curve), base.mix(view.show_guide);
  for (const bool a : frame.scale_mask.allowed) base.mix(a);
  base.mix(frame.scale_mask.tonic);
  std::array<KeyHash, kMaxTiles> keys;
  const std::int64_t count = t.last - t.first + 1;
  for (std::int64_t i = 0; i < count; ++i) {
    keys[static_cast<std::size_t>(i)] = base;
    keys[static_cast<std::size_t>(i)].mix(static_cast<std::uint64_t>(t.first + i));
  }
  const CanvasDrag* drag = view.drag ? &*view.drag : nullptr;
  const Selection& selection = frame.selection ? *frame.selection : canvas_static_default();
  const double reach = 2.0 * t.margin;
  for (const NoteBlob& n : frame.notes) {
    const BlobPreview pv = blob_preview(n, drag, frame.scale_mask);
    const bool lit = pv.start <= frame.playhead && frame.playhead <= pv.end;
    const bool is_hovered = hovered && *hovered == n.id;
    const bool dragged = in_drag(drag, n.id);
    if (!lit && !is_hovered && !dragged && (selection.empty() || !selection.contains(n.id))) continue;
    const double a = std::fmin(n.start, pv.start) * t.pps - reach;
    const double b = std::fmax(n.end, pv.end) * t.pps + reach;
    if (!(b >= a)) continue;
    const double ka = std::fmax(std::floor(a / t.width), static_cast<double>(t.first));
    const double kb = std::fmin(std::floor(b / t.width), static_cast<double>(t.last));
    for (double k = ka; k <= kb; k += 1.0) {
      KeyHash& h = keys[static_cast<std::size_t>(static_cast<std::int64_t>(k) - t.first)];
      h.mix(n.id), h.mix(lit), h.mix(is_hovered), h.mix(dragged);
      if (dragged) {
        h.real(pv.start), h.real(pv.end), h.real(pv.pitch);
        for (const LaneKind lane : kLaneKinds) h.real(effective_lane_value(n, drag, lane));
      }
    }
  }
  for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = keys[static_cast<std::size_t>(i)].h;
}

template <class Layers>
void paint_tiles(ui_core::Context& ctx, Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                 const CanvasFrame& frame, const CanvasView& view, std::optional<BlobKey> hovered, float ppp,
                 const Tiles& t, Layers&& layers) {
  // A retime moves later material by its map: nothing is kept while one is held.
  const bool keep = frame.revision != 0 && !(view.drag && std::holds_alternative<TimeDrag>(*view.drag));
  std::array<std::uint64_t, kMaxTiles> contents{};
  if (keep) tile_contents(p, g, theme, frame, view, hovered, ppp, t, contents);
  // A tile is kept once it showed the same twice in a row: those a drag changes every frame
  // are painted without copying their meshes for nothing.
  using SlotContents = std::array<std::uint64_t, kTileSlots>;
  const ui_core::Id last_key = frame.id.child("tile-contents");
  SlotContents last = ctx.memory().get<SlotContents>(last_key).value_or(SlotContents{});
  const Rect clip = p.clip_rect();
  const float local_w = t.width + 2.0f * t.margin;
  const Rect local_clip{{0.0f, clip.min.y}, {local_w, clip.max.y}};
  const std::uint64_t key = frame.id.child("tile").value;
  for (std::int64_t k = t.first; k <= t.last; ++k) {
    const double left = static_cast<double>(k) * t.width - t.margin;  // the tile's local 0 on the take's axis
    PlotGeometry lg = g;
    lg.plot.min.x = lg.rect.min.x = 0.0f;
    lg.plot.max.x = lg.rect.max.x = local_w;
    lg.view_start = left / t.pps;
    lg.view_duration = static_cast<double>(local_w) / t.pps;
    const float ox = static_cast<float>(t.shift + left);
    // Tiles meet on a whole pixel, so that the renderer's whole-pixel scissors neither leave a
    // column between two of them nor cover one twice; each has margin enough to spare.
    const auto on_pixel = [&](double x) { return static_cast<float>(std::round(x * ppp) / ppp); };
    const float x0 = on_pixel(t.shift + static_cast<double>(k) * t.width);
    const float x1 = on_pixel(t.shift + static_cast<double>(k + 1) * t.width);
    Painter tile = p.with_clip(Rect{{x0, clip.min.y}, {x1, clip.max.y}});
    if (tile.clip_rect().empty()) continue;
    const std::uint64_t slot = static_cast<std::uint64_t>(k) % kTileSlots;
    std::optional<std::uint64_t> content;
    if (keep) {
      const std::uint64_t c = contents[static_cast<std::size_t>(k - t.first)];
      if (last[slot] == c) content = c;
      last[slot] = c;
    }
    tile.placed_group(key ^ ((slot + 1) * 0x9E3779B97F4A7C15ull), content, Vec2{ox, 0.0f}, local_clip,
                      [&](Painter& q) { layers(q, lg); });
  }
  ctx.memory().insert(last_key, last);
}

}  // namespace

void KeyHash::theme(const velt_kit::Theme& theme) {
  for (const ui_core::Color c : {theme.background, theme.surface, theme.surface_raised, theme.text, theme.text_muted,
                                 theme.border, theme.accent, theme.accent_strong, theme.on_accent, theme.accent_tint,
                                 theme.control, theme.danger, theme.success, theme.warning})
    colour(c);
  mix(theme.dark);
}

void KeyHash::canvas(const Painter& p, const PlotGeometry& g, const velt_kit::Theme& t) {
  rect(g.rect), rect(g.plot), rect(p.clip_rect());
  real(g.view_start), real(g.view_duration), real(g.row_height), real(p.opacity());
  theme(t);
}

void paint_note_layers(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                       const CanvasFrame& frame, const CanvasView& view, std::optional<BlobKey> hovered) {
  const CanvasDrag* drag = view.drag ? &*view.drag : nullptr;
  const float ppp = canvas_pixels_per_point(ctx, p);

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

  // Kept between frames so a drag's previews allocate only when it grows.
  thread_local std::vector<CurveOverride> overrides;
  curve_overrides_for_drag(frame.notes, drag, frame.scale_mask, overrides);

  // A retime may move any later note (ripple): then every note is looked at.
  NoteOrder order = note_order(frame.notes);
  if (drag && std::holds_alternative<TimeDrag>(*drag)) order.sorted = false;

  const auto layers = [&](Painter& q, const PlotGeometry& lg) {
    if (view.show_curves && !frame.curves.empty()) paint_curve_segments(q, lg, theme, frame.curves);
    BlobPaintInputs near = blobs;
    near.notes = notes_near(frame.notes, order, lg.view_start, lg.view_start + lg.view_duration);
    paint_blobs(q, lg, theme, near);
    // The retimed note's handles and join marks, over the bodies.
    if (const auto* td = drag ? std::get_if<TimeDrag>(drag) : nullptr)
      for (const NoteBlob& n : frame.notes)
        if (n.id == td->note_id) {
          const BlobRect r = blob_rect(n, lg, drag, frame.scale_mask);
          paint_retime_handles(q, lg, theme.dark, drag, n.id, Rect{{r.x0, r.y0}, {r.x1, r.y1}});
          break;
        }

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
    paint_curves(q, lg, theme, curves);

    if (view.show_guide && !frame.guide.empty())
      paint_guide_notes(ctx, q, lg, theme, frame.guide, GuidePaint{true, false, frame.full_detail, ppp});
  };

  if (const std::optional<Tiles> tiles = tiles_for(p, g, frame.total)) {
    paint_tiles(ctx, p, g, theme, frame, view, hovered, ppp, *tiles, layers);
  } else {
    // Kept from the last frame while nothing they show changed: a still view of a long take
    // is not walked and tessellated again.
    std::optional<std::uint64_t> content;
    if (frame.revision != 0 && !drag) content = layers_content(p, g, theme, frame, view, hovered, ppp);
    paint_kept(ctx, p, frame.id.child("layers"), content, [&](Painter& q) { layers(q, g); });
  }

  if (view.show_guide && !frame.guide.empty())
    paint_guide_notes(ctx, p, g, theme, frame.guide, GuidePaint{false, true, frame.full_detail, ppp});
  blobs.notes = notes_near(frame.notes, order, g.view_start, g.view_start + g.view_duration);
  paint_blob_labels(ctx, p, g, theme, blobs);
  paint_warp_markers(p, g, theme, frame.markers, drag, view.tool);
}

}  // namespace velt_pitch_kit
