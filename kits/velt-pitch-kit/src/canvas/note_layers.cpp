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

// Everything the kept layers are drawn from besides the application's data, whose revision
// stands for it. The playhead counts only through the notes it lights.
std::uint64_t layers_content(const ui_core::Painter& p, const PlotGeometry& g,
                             const velt_kit::Theme& theme, const CanvasFrame& frame,
                             const CanvasView& view, std::optional<BlobKey> hovered, float ppp,
                             std::span<const BlobKey> selected_ids, bool selected_packed) {
  KeyHash k;
  k.canvas(p, g, theme);
  k.mix(frame.revision);
  k.span(frame.notes), k.span(frame.contour_a), k.span(frame.contour_b), k.span(frame.curves), k.span(frame.guide);
  k.real(ppp), k.mix(frame.full_detail), k.mix(selected_packed);
  k.mix(view.show_curves), k.mix(view.show_source_curve), k.mix(view.show_guide);
  for (const bool a : frame.scale_mask.allowed) k.mix(a);
  k.mix(frame.scale_mask.tonic);
  k.mix(hovered ? *hovered : ~BlobKey{0});
  for (const BlobKey id : selected_ids) k.mix(id);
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
  // Tiles kept per layer: the most the clip's width can show at once. Those shown are
  // consecutive, so tile k keeps its meshes in slot k mod `slots` and one coming in takes
  // over the storage of the one that left.
  std::int64_t slots = 0;
};

constexpr std::int64_t kMaxTiles = 12;
constexpr std::int64_t kTileSlots = 5;

std::optional<Tiles> tiles_for(const ui_core::Painter& p, const PlotGeometry& g, double total) {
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
  const ui_core::Rect clip = p.clip_rect();
  const double lo = std::floor((clip.min.x - t.shift) / t.width);
  const double hi = std::floor((clip.max.x - t.shift) / t.width);
  const double shown = std::ceil((static_cast<double>(clip.max.x) - clip.min.x) / t.width) + 1.0;
  t.slots = static_cast<std::int64_t>(std::clamp(shown, 1.0, static_cast<double>(std::min(kMaxTiles, kTileSlots))));
  if (!(hi >= lo) || !(hi - lo < static_cast<double>(t.slots)) || !(std::fabs(lo) < 1e12)) return std::nullopt;
  t.first = static_cast<std::int64_t>(lo);
  t.last = static_cast<std::int64_t>(hi);
  return t;
}

// A tile's layers in paint order: curve segments and the notes a drag does not move, the notes
// it moves (notes_apart_from_drag), the curves up to the part it moves, that part, and the
// rest of the curves with the guide notes (CurvePart). While a drag runs only its own layers
// are painted every frame; the others are kept.
enum class Stage : std::uint8_t { under, moving, curves, moving_curve, over };

struct TileContents {
  std::array<std::uint64_t, kMaxTiles> under{}, curves{}, over{};
};

// What each tile's kept layers show: the frame's settings and data, the tile; for the notes,
// the state of every note that reaches the tile (selected, hovered, lit by the playhead, moved
// by the drag: then left out); for the curves, the spans the drag moves.
void tile_contents(const ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                   const CanvasFrame& frame, const CanvasView& view, std::optional<BlobKey> hovered,
                   float ppp, const Tiles& t, const NoteOrder& order,
                   std::span<const BlobKey> apart, std::span<const CurveOverride> moving_spans,
                   std::span<const BlobKey> selected_ids, bool selected_packed, TileContents& out) {
  KeyHash base;
  base.theme(theme);
  base.real(p.clip_rect().min.y), base.real(p.clip_rect().max.y), base.real(p.opacity());
  base.real(g.plot.min.y), base.real(g.row_height), base.mix(static_cast<std::uint64_t>(g.top_pitch));
  base.real(t.pps), base.real(t.width), base.real(t.margin);
  base.mix(frame.revision);
  base.span(frame.notes), base.span(frame.contour_a), base.span(frame.contour_b), base.span(frame.curves),
      base.span(frame.guide);
  base.real(ppp), base.mix(frame.full_detail), base.mix(selected_packed);
  base.mix(view.show_curves), base.mix(view.show_source_curve), base.mix(view.show_guide);
  for (const bool a : frame.scale_mask.allowed) base.mix(a);
  base.mix(frame.scale_mask.tonic);
  std::array<KeyHash, kMaxTiles> under, curves;
  const std::int64_t count = t.last - t.first + 1;
  for (std::int64_t i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    under[k] = curves[k] = base;
    under[k].mix(static_cast<std::uint64_t>(t.first + i));
    curves[k].mix(static_cast<std::uint64_t>(t.first + i));
  }
  // The tiles that the span a..b (points on the take's axis, margins added) reaches.
  const auto for_tiles = [&](double a, double b, auto&& fn) {
    if (!(b >= a)) return;
    const double ka = std::fmax(std::floor(a / t.width), static_cast<double>(t.first));
    const double kb = std::fmin(std::floor(b / t.width), static_cast<double>(t.last));
    for (double k = ka; k <= kb; k += 1.0)
      fn(static_cast<std::size_t>(static_cast<std::int64_t>(k) - t.first));
  };
  const double reach = 2.0 * t.margin;
  const double near_from = (static_cast<double>(t.first) * t.width - reach) / t.pps;
  const double near_to = (static_cast<double>(t.last + 1) * t.width + reach) / t.pps;
  for (const NoteBlob& n : notes_near(frame.notes, order, near_from, near_to)) {
    const bool left_out = std::binary_search(apart.begin(), apart.end(), n.id);
    const bool lit = !left_out && n.start <= frame.playhead && frame.playhead <= n.end;
    const bool is_hovered = !left_out && hovered && *hovered == n.id;
    if (!lit && !is_hovered && !left_out &&
        !std::binary_search(selected_ids.begin(), selected_ids.end(), n.id))
      continue;
    for_tiles(n.start * t.pps - reach, n.end * t.pps + reach, [&](std::size_t k) {
      under[k].mix(n.id), under[k].mix(lit), under[k].mix(is_hovered), under[k].mix(left_out);
    });
  }
  for (const CurveOverride& s : moving_spans)
    for_tiles(s.start * t.pps - reach, s.end * t.pps + reach,
              [&](std::size_t k) { curves[k].real(s.start), curves[k].real(s.end); });
  for (std::int64_t i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    out.under[k] = under[k].h;
    out.curves[k] = curves[k].h;
    curves[k].mix(1);  // the same spans, the layer over the drag's
    out.over[k] = curves[k].h;
  }
}

template <class Layers>
void paint_tiles(ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                 const CanvasFrame& frame, const CanvasView& view, std::optional<BlobKey> hovered,
                 float ppp, const Tiles& t, const NoteOrder& order, std::span<const BlobKey> apart,
                 std::span<const CurveOverride> moving_spans, std::span<const BlobKey> selected_ids,
                 bool selected_packed, Layers&& layers) {
  // A retime moves later material by its map: nothing is kept while one is held.
  const bool keep = frame.revision != 0 && !(view.drag && std::holds_alternative<TimeDrag>(*view.drag));
  TileContents contents;
  if (keep)
    tile_contents(p, g, theme, frame, view, hovered, ppp, t, order, apart, moving_spans,
                  selected_ids, selected_packed, contents);
  // A tile's layer is kept from the first frame it shows: a tile's mesh is small to copy, and
  // one painted plainly would hold its room in the draw lists.
  const ui_core::Rect clip = p.clip_rect();
  const float local_w = t.width + 2.0f * t.margin;
  const ui_core::Rect local_clip{{0.0f, clip.min.y}, {local_w, clip.max.y}};
  const std::uint64_t under_key = canvas_id(frame).child("tile").value;
  const std::uint64_t curves_key = canvas_id(frame).child("tile-curves").value;
  const std::uint64_t over_key = canvas_id(frame).child("tile-over").value;
  // A tile's geometry in its own coordinates, from `first` to `last`, and where its 0 lands.
  const auto local = [&](std::int64_t from, std::int64_t to, PlotGeometry& lg) {
    const double left = static_cast<double>(from) * t.width - t.margin;  // local 0 on the take's axis
    const float w = static_cast<float>(to - from + 1) * t.width + 2.0f * t.margin;
    lg = g;
    lg.plot.min.x = lg.rect.min.x = 0.0f;
    lg.plot.max.x = lg.rect.max.x = w;
    lg.view_start = left / t.pps;
    lg.view_duration = static_cast<double>(w) / t.pps;
    return static_cast<float>(t.shift + left);
  };
  // One kept layer over every tile. The tiles' clips do not overlap, so painting a layer over
  // all of them before the next changes nothing. The drag's own layers are painted once
  // across all tiles, in coordinates whose 0 lies a whole number of points from the tiles'
  // (widths and margins are whole), so what snaps to pixels snaps as in a tile.
  const auto across = [&](Stage stage) {
    PlotGeometry lg;
    const float ox = local(t.first, t.last, lg);
    p.placed_group(canvas_id(frame)
                       .child(stage == Stage::moving ? "tiles-moving" : "tiles-moving-curve")
                       .value,
                   std::nullopt, ui_core::Vec2{ox, 0.0f},
                   ui_core::Rect{{0.0f, clip.min.y}, {lg.rect.max.x, clip.max.y}},
                   [&](ui_core::Painter& q) { layers(q, lg, stage); });
  };
  const auto tiled = [&](std::uint64_t key, std::span<const std::uint64_t> stage_contents, Stage stage) {
    for (std::int64_t k = t.first; k <= t.last; ++k) {
      PlotGeometry lg;
      const float ox = local(k, k, lg);
      // Tiles meet on a whole pixel, so that the renderer's whole-pixel scissors neither leave a
      // column between two of them nor cover one twice; each has margin enough to spare.
      const auto on_pixel = [&](double x) { return static_cast<float>(std::round(x * ppp) / ppp); };
      const float x0 = on_pixel(t.shift + static_cast<double>(k) * t.width);
      const float x1 = on_pixel(t.shift + static_cast<double>(k + 1) * t.width);
      ui_core::Painter tile = p.with_clip(ui_core::Rect{{x0, clip.min.y}, {x1, clip.max.y}});
      if (tile.clip_rect().empty()) continue;
      const auto slot = static_cast<std::uint64_t>((k % t.slots + t.slots) % t.slots);
      std::optional<std::uint64_t> content;
      if (keep) content = stage_contents[static_cast<std::size_t>(k - t.first)];
      tile.placed_group(key ^ ((slot + 1) * 0x9E3779B97F4A7C15ull), content,
                        ui_core::Vec2{ox, 0.0f}, local_clip,
                        [&](ui_core::Painter& q) { layers(q, lg, stage); });
    }
  };
  tiled(under_key, contents.under, Stage::under);
  if (view.drag) across(Stage::moving);
  tiled(curves_key, contents.curves, Stage::curves);
  if (!moving_spans.empty()) across(Stage::moving_curve);
  tiled(over_key, contents.over, Stage::over);
}

}  // namespace

void KeyHash::theme(const velt_kit::Theme& theme) {
  for (const ui_core::Color c : {theme.background, theme.surface, theme.surface_raised, theme.text, theme.text_muted,
                                 theme.border, theme.accent, theme.accent_strong, theme.on_accent, theme.accent_tint,
                                 theme.control, theme.danger, theme.success, theme.warning})
    colour(c);
  mix(theme.dark);
}

void KeyHash::canvas(const ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& t) {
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
  blobs.spelling = frame.spelling;
  blobs.pixels_per_point = ppp;
  blobs.aggregate = blob_aggregation_wanted(frame.notes.size(), frame.total,
                                            static_cast<double>(g.plot.max.x - g.plot.min.x) / g.view_duration,
                                            frame.full_detail);

  // Kept in the context between frames so a drag's previews allocate only when it grows.
  struct LayerScratch {
    std::vector<CurveOverride> overrides, moving_spans;
    std::vector<BlobKey> apart, span_ids, selected_ids;
    std::vector<std::uint8_t> selected_flags;
    ApartWork apart_work;
  };
  LayerScratch& scratch = ctx.scratch<LayerScratch>();
  std::vector<CurveOverride>& overrides = scratch.overrides;
  curve_overrides_for_drag(frame.notes, drag, frame.scale_mask, overrides);
  std::vector<CurveOverride>& moving_spans = scratch.moving_spans;
  curve_moving_spans(frame.notes, drag, moving_spans, scratch.span_ids);

  // A retime may move any later note (ripple): then every note is looked at.
  NoteOrder order = note_order(frame.notes);
  if (drag && std::holds_alternative<TimeDrag>(*drag)) order.sorted = false;
  // The selection looked up once a frame: its ids in order and a flag per note, which the
  // painters read instead of the tree.
  scratch.selected_ids.clear();
  if (frame.selection != nullptr)
    scratch.selected_ids.insert(scratch.selected_ids.end(), frame.selection->begin(),
                                frame.selection->end());
  blobs.selected_ids = std::span<const BlobKey>(scratch.selected_ids);
  scratch.selected_flags.resize(frame.notes.size());
  for (std::size_t i = 0; i < frame.notes.size(); ++i)
    scratch.selected_flags[i] = std::binary_search(scratch.selected_ids.begin(),
                                                   scratch.selected_ids.end(), frame.notes[i].id)
                                    ? 1
                                    : 0;
  blobs.flagged_notes = frame.notes;
  blobs.selected_flags = scratch.selected_flags;
  blobs.selected_packed = selected_notes_packed(
      notes_near(frame.notes, order, g.view_start, g.view_start + g.view_duration),
      *blobs.selected_ids, g.view_duration,
      static_cast<double>(g.plot.max.x - g.plot.min.x) / g.view_duration, frame.full_detail);

  // The notes painted apart from the kept layers, looked for where those are painted.
  const std::optional<Tiles> tiles = tiles_for(p, g, frame.total);
  std::vector<BlobKey>& apart = scratch.apart;
  {
    double t0 = g.view_start, t1 = g.view_start + g.view_duration;
    if (tiles) {
      t0 = (static_cast<double>(tiles->first) * tiles->width - 3.0 * tiles->margin) / tiles->pps;
      t1 = (static_cast<double>(tiles->last + 1) * tiles->width + 3.0 * tiles->margin) / tiles->pps;
    }
    notes_apart_from_drag(notes_near(frame.notes, order, t0, t1), g, drag, frame.scale_mask, apart,
                          scratch.apart_work);
  }
  blobs.apart = apart;

  // A pitch or lane drag's notes are painted apart from the resting ones.
  const bool moves = drag && (std::holds_alternative<PitchDrag>(*drag) || std::holds_alternative<LaneDrag>(*drag));
  const auto layers = [&](ui_core::Painter& q, const PlotGeometry& lg, Stage stage) {
    BlobPaintInputs near = blobs;
    if (stage == Stage::under || stage == Stage::moving)
      near.notes = notes_near(frame.notes, order, lg.view_start, lg.view_start + lg.view_duration);
    switch (stage) {
      case Stage::under:
        if (view.show_curves && !frame.curves.empty())
          paint_curve_segments(q, lg, theme, frame.curves);
        near.subset = moves ? BlobSubset::resting : BlobSubset::all;
        paint_blobs(q, lg, theme, near);
        break;
      case Stage::moving:
        if (moves) {
          near.subset = BlobSubset::moving;
          paint_blobs(q, lg, theme, near);
        }
        // The retimed note's handles and join marks, over the bodies.
        if (const auto* td = drag ? std::get_if<TimeDrag>(drag) : nullptr)
          for (const NoteBlob& n : frame.notes)
            if (n.id == td->note_id) {
              const BlobRect r = blob_rect(n, lg, drag, frame.scale_mask);
              paint_retime_handles(q, lg, theme.dark, drag, n.id,
                                   ui_core::Rect{{r.x0, r.y0}, {r.x1, r.y1}});
              break;
            }
        break;
      case Stage::curves:
      case Stage::moving_curve:
      case Stage::over: {
        CurvePaintInputs curves;
        curves.notes = frame.notes;
        curves.contour_a = frame.contour_a;
        curves.contour_b = frame.contour_b;
        curves.overrides = overrides;
        curves.moving = moving_spans;
        curves.part = moving_spans.empty()       ? CurvePart::all
                      : stage == Stage::curves ? CurvePart::before
                      : stage == Stage::moving_curve ? CurvePart::moving
                                                     : CurvePart::after;
        curves.time_drag = drag ? std::get_if<TimeDrag>(drag) : nullptr;
        curves.time_map = [](const TimeDrag& d, double t) { return retime_map_time(d, t); };
        curves.show_source_curve = view.show_source_curve;
        curves.full_detail = frame.full_detail;
        curves.pixels_per_point = ppp;
        if (stage != Stage::over || !moving_spans.empty()) paint_curves(q, lg, theme, curves);
        if (stage == Stage::over && view.show_guide && !frame.guide.empty())
          paint_guide_notes(ctx, q, lg, theme, frame.guide, GuidePaint{true, false, frame.full_detail, ppp});
        break;
      }
    }
  };

  if (tiles) {
    paint_tiles(p, g, theme, frame, view, hovered, ppp, *tiles, order, apart, moving_spans,
                *blobs.selected_ids, blobs.selected_packed, layers);
  } else {
    // Kept from the last frame while nothing they show changed: a still view of a long take
    // is not walked and tessellated again.
    std::optional<std::uint64_t> content;
    if (frame.revision != 0 && !drag)
      content = layers_content(p, g, theme, frame, view, hovered, ppp, *blobs.selected_ids,
                               blobs.selected_packed);
    paint_kept(ctx, p, canvas_id(frame).child("layers"), content, [&](ui_core::Painter& q) {
      layers(q, g, Stage::under);
      if (drag) layers(q, g, Stage::moving);
      layers(q, g, Stage::curves);
      if (!moving_spans.empty()) layers(q, g, Stage::moving_curve);
      layers(q, g, Stage::over);
    });
  }

  if (view.show_guide && !frame.guide.empty())
    paint_guide_notes(ctx, p, g, theme, frame.guide, GuidePaint{false, true, frame.full_detail, ppp});
  blobs.notes = notes_near(frame.notes, order, g.view_start, g.view_start + g.view_duration);
  paint_blob_labels(ctx, p, g, theme, blobs);
  paint_warp_markers(p, g, theme, frame.markers, drag, view.tool);
}

}  // namespace velt_pitch_kit
