// Note blobs: connectors, origin markers, bodies (note_shapes.cpp) and labels.
// Sections:
//   shared helpers
//   label texts
//   notes apart from a drag, aggregation
//   selection
//   bodies and connectors
//   labels
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "canvas_paint.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-pitch-kit/canvas/note_painters.hpp"
#include "velt-pitch-kit/canvas/canvas_records.hpp"

namespace velt_pitch_kit {
namespace {

// ---- shared helpers ----
bool note_blobs_meets(ui_core::Rect a, ui_core::Rect b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y;
}
ui_core::Rect widened(const BlobRect& r, float d) {
  return ui_core::Rect{{r.x0 - d, r.y0 - d}, {r.x1 + d, r.y1 + d}};
}

bool moved_by_pitch_drag(const CanvasDrag* drag, BlobKey id) {
  return drag != nullptr && std::holds_alternative<PitchDrag>(*drag) && drag_moves_note(drag, id);
}

bool in_subset(BlobSubset subset, bool moving) {
  return subset == BlobSubset::all || (subset == BlobSubset::moving) == moving;
}

float gain_of(const NoteBlob& n, const CanvasDrag* drag) {
  const float g = effective_lane_value(n, drag, LaneKind::Gain);
  return std::isfinite(g) ? pcm_core::ordered_clamp(g, -24.0f, 12.0f) : 0.0f;
}

// ---- label texts ----
// Label texts by value, in a fixed table of texts laid out once and written again in place
// when their slot is wanted for another value, and the per-frame lists kept: steady frames
// allocate nothing, even while a drag shows a new value every frame.
struct LabelText {
  bool filled = false;
  std::uint64_t key = 0;
  std::uint64_t used = 0;  // the pass that last drew it
  std::shared_ptr<ui_core::LaidOutText> layout;
};

// A screen shows a few dozen labels, each taking up to three slots (name, cents, both).
constexpr std::size_t kLabelSlots = 128;  // a power of two
constexpr std::size_t kLabelProbe = 8;
constexpr std::size_t kLabelRoom = 16;  // bytes and glyphs a slot's text has room for ("C#4 +45¢" is 9 bytes)

// The labels placed in a frame, filed by the columns of the plot they reach, so that a test
// looks at the few placed near it however many notes are labelled.
class PlacedLabels {
 public:
  void reset(float x0, float x1) {
    boxes_.clear();
    for (auto& c : columns_) c.clear();
    left_ = std::isfinite(x0) ? x0 : 0.0f;
    const float span = std::isfinite(x1) && x1 > left_ ? x1 - left_ : 1.0f;
    width_ = std::fmax(kColumn, span / static_cast<float>(kMaxColumns - 1));
    const std::size_t wanted =
        std::min(static_cast<std::size_t>(std::ceil(span / width_)) + 1, kMaxColumns);
    if (columns_.size() < wanted) columns_.resize(wanted);
    used_ = wanted;
  }
  // Whether `box` meets a placed label widened by 2 points left and right and 1 above and below.
  bool overlaps(ui_core::Rect box) const {
    const auto [first, last] = reach(box.min.x - 2.0f, box.max.x + 2.0f);
    for (std::size_t c = first; c <= last; ++c) {
      for (const std::uint32_t i : columns_[c]) {
        const ui_core::Rect& r = boxes_[i];
        if (note_blobs_meets(box, ui_core::Rect{{r.min.x - 2.0f, r.min.y - 1.0f},
                                                {r.max.x + 2.0f, r.max.y + 1.0f}}))
          return true;
      }
    }
    return false;
  }
  void add(ui_core::Rect box) {
    const auto index = static_cast<std::uint32_t>(boxes_.size());
    boxes_.push_back(box);
    const auto [first, last] = reach(box.min.x, box.max.x);
    for (std::size_t c = first; c <= last; ++c) columns_[c].push_back(index);
  }

 private:
  static constexpr float kColumn = 32.0f;
  static constexpr std::size_t kMaxColumns = 256;
  std::pair<std::size_t, std::size_t> reach(float a, float b) const {
    const auto at = [&](float x) {
      const float c = std::floor((x - left_) / width_);
      if (!(c > 0.0f)) return std::size_t{0};
      return std::min(static_cast<std::size_t>(std::fmin(c, 1e6f)), used_ - 1);
    };
    return {at(a), at(b)};
  }
  float left_ = 0.0f, width_ = kColumn;
  std::size_t used_ = 1;
  std::vector<ui_core::Rect> boxes_;
  // None until the first reset: a fresh cache allocates nothing.
  std::vector<std::vector<std::uint32_t>> columns_;
};

struct LabelCache {
  std::vector<LabelText> slots;
  std::uint64_t pass = 0;
  std::vector<std::size_t> order;
  std::vector<std::uint8_t> selected;  // of the notes, in frame order
  PlacedLabels placed;
};

constexpr float kNameSize = 9.5f;
constexpr float kValueSize = 8.5f;

enum class LabelKind : std::uint64_t { name = 1, gain = 2, formant = 3, plain_name = 4, cents = 5 };

// The key: kind, then the value: a label's pitch in cents with the cents flag, a name's bytes,
// cents, or tenths.
std::uint64_t text_key(LabelKind kind, std::int64_t value) {
  return (static_cast<std::uint64_t>(kind) << 56) ^ static_cast<std::uint64_t>(value & 0x00ffffffffffffff);
}

// The slot of `key`: its own (`hit`), else the least lately drawn one no frame's shapes still
// hold among those it may take (null when every one is in use).
LabelText* label_slot(LabelCache& cache, std::uint64_t key, bool& hit) {
  if (cache.slots.empty()) {
    cache.slots.resize(kLabelSlots);
    for (LabelText& t : cache.slots) {
      t.layout = std::make_shared<ui_core::LaidOutText>();
      t.layout->text.reserve(kLabelRoom);
      t.layout->glyphs.reserve(kLabelRoom);
      t.layout->rows.reserve(1);
    }
  }
  const std::size_t home = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 56) & (kLabelSlots - 1);
  LabelText* victim = nullptr;
  for (std::size_t i = 0; i < kLabelProbe; ++i) {
    LabelText& t = cache.slots[(home + i) & (kLabelSlots - 1)];
    if (t.filled && t.key == key) {
      t.used = cache.pass;
      hit = true;
      return &t;
    }
    if (t.layout.use_count() == 1 && t.used != cache.pass && (!victim || t.used < victim->used)) victim = &t;
  }
  hit = false;
  if (victim) {
    victim->filled = true;
    victim->key = key;
    victim->used = cache.pass;
  }
  return victim;
}

// The text of `key`, laid out from `format(buffer)` (which returns the text) when not kept.
template <class Format>
velt_kit::TextLayout cached_text(ui_core::Context& ctx, LabelCache& cache, std::uint64_t key, float size,
                                 Format&& format) {
  bool hit = false;
  LabelText* slot = label_slot(cache, key, hit);
  if (hit) return slot->layout;
  std::array<char, 64> buffer{};
  const std::string_view text = format(buffer);
  const ui_core::FontId font{size};
  if (!slot) return velt_kit::layout_single_line(ctx, text, font);  // every slot in use: not kept
  ctx.text_system().layout_into(*slot->layout, text, font);
  return slot->layout;
}

// `a` followed by `b` in one row, as shaping the two together lays them out where nothing
// kerns across the join (a note name and its cents meet at a space).
void join_texts(ui_core::LaidOutText& out, const ui_core::LaidOutText& a, const ui_core::LaidOutText& b) {
  out.text.assign(a.text);
  out.text.append(b.text);
  out.font = a.font;
  out.wrap_width = std::numeric_limits<float>::infinity();
  out.row_height = a.row_height;
  out.ascent = a.ascent;
  out.glyphs.assign(a.glyphs.begin(), a.glyphs.end());
  float pen = 0.0f;
  for (const ui_core::PositionedGlyph& g : a.glyphs) pen += g.advance;
  for (ui_core::PositionedGlyph g : b.glyphs) {
    g.position.x += pen;
    g.cluster += static_cast<std::uint32_t>(a.text.size());
    out.glyphs.push_back(g);
  }
  ui_core::TextRow row;
  row.glyph_count = static_cast<std::uint32_t>(out.glyphs.size());
  row.byte_end = static_cast<std::uint32_t>(a.text.size()) + (b.rows.empty() ? 0u : b.rows.front().byte_end);
  row.width = b.rows.empty() ? pen : pen + b.rows.front().width;
  out.rows.assign(1, row);
  out.size = {row.width, std::fmax(a.size.y, b.size.y)};
}

// Where a body's shapes can reach: its ribbon swings and thickens past the blob's rectangle
// (up to 1.06 rows thick, 0.45 rows off its row), the halo and strokes add a few points.
ui_core::Rect body_reach(const BlobRect& r, float row_height) {
  const float dy = 1.45f * row_height + 6.0f;
  return ui_core::Rect{{r.x0 - 4.0f, r.centre_y() - dy},
                       {std::fmax(r.x1, r.x0 + 10.0f) + 4.0f, r.centre_y() + dy}};
}

}  // namespace

// ---- notes apart from a drag, aggregation ----
void notes_apart_from_drag(std::span<const NoteBlob> notes, const PlotGeometry& g,
                           const CanvasDrag* drag, const ScaleMask& scale,
                           std::vector<BlobKey>& out, ApartWork& work) {
  out.clear();
  if (drag == nullptr || !(std::holds_alternative<PitchDrag>(*drag) || std::holds_alternative<LaneDrag>(*drag))) return;
  std::vector<BlobKey>& moving = work.moving;
  std::vector<ui_core::Rect>& reach = work.reach;
  moving.clear();
  reach.clear();
  const auto add = [&](std::span<const DragEntry> entries) {
    for (const DragEntry& e : entries) moving.push_back(e.id);
  };
  if (const auto* pd = std::get_if<PitchDrag>(drag)) add(pd->entries);
  if (const auto* ld = std::get_if<LaneDrag>(drag)) add(ld->entries);
  std::sort(moving.begin(), moving.end());
  const auto moves = [&](const NoteBlob& n) { return std::binary_search(moving.begin(), moving.end(), n.id); };
  const auto connected = [&](const NoteBlob& a, const NoteBlob& b) {
    return notes_connected(blob_preview(a, drag, scale), blob_preview(b, drag, scale));
  };
  bool sorted = true;
  float reach_right = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const NoteBlob& n = notes[i];
    if (i > 0 && !(n.start >= notes[i - 1].start)) sorted = false;
    const bool moved = moves(n);
    bool apart = moved || (i > 0 && moves(notes[i - 1]) && connected(notes[i - 1], n)) ||
                 (i + 1 < notes.size() && moves(notes[i + 1]) && connected(n, notes[i + 1]));
    if (!apart && reach.empty()) continue;
    const BlobRect r = blob_rect(n, g, drag, scale);
    ui_core::Rect body = body_reach(r, g.row_height);
    if (!apart) {
      // In start order, no later note reaches back past this one's left edge: the bodies
      // that end before it are of no more use.
      if (sorted && body.min.x > reach_right) {
        reach.clear();
        continue;
      }
      if (sorted)
        std::erase_if(reach, [&](const ui_core::Rect& b) { return b.max.x < body.min.x; });
      apart = std::any_of(reach.begin(), reach.end(),
                          [&](const ui_core::Rect& b) { return note_blobs_meets(b, body); });
      if (!apart) continue;
    }
    // A moved note's origin marker and line span the rows between where it was and where it goes.
    if (moved) body.min.y = -std::numeric_limits<float>::infinity(), body.max.y = std::numeric_limits<float>::infinity();
    out.push_back(n.id);
    reach.push_back(body);
    reach_right = std::fmax(reach_right, body.max.x);
  }
  std::sort(out.begin(), out.end());
}

bool blob_aggregation_wanted(std::size_t count, double total, double points_per_second, bool full_detail) {
  if (full_detail || count == 0 || !(total > 0.0) || !(points_per_second > 0.0)) return false;
  return points_per_second * total / static_cast<double>(count) < 4.0;
}

namespace {

// Per column of 2 pixels (on the take's own time axis, so tiles meet) and semitone, one cell
// over the notes `take` accepts, coloured by `ink` from the loudest note's loudness and the
// share of the column the semitone fills. As many cells as the plot has room for, however
// many notes there are.
template <class Take, class Ink>
void paint_note_cells(ui_core::Painter& p, const PlotGeometry& g, const BlobPaintInputs& in,
                      Take&& take, Ink&& ink) {
  const double pps = static_cast<double>(g.plot.max.x - g.plot.min.x) / g.view_duration;
  if (!(pps > 0.0) || !std::isfinite(pps)) return;
  const ScaleMask scale = in.scale ? *in.scale : chromatic_scale_mask();
  const double column = 2.0 / static_cast<double>(std::fmax(in.pixels_per_point, 0.25f)) / pps;  // seconds
  const ui_core::Rect clip = p.clip_rect();
  const double from = g.x_to_time(clip.min.x) - column, to = g.x_to_time(clip.max.x) + column;
  struct Cell {
    std::int64_t column;
    std::int32_t row;
    float filled;  // seconds of the column
    float loudness;
  };
  std::vector<Cell> cells;
  cells.reserve(in.notes.size() + 64);
  for (const NoteBlob& n : in.notes) {
    if (!take(n)) continue;
    const BlobPreview pv = blob_preview(n, in.drag, scale);
    if (!(pv.end >= from) || !(pv.start <= to) || !(pv.end >= pv.start)) continue;
    const double a = std::fmax(pv.start, from), b = std::fmin(pv.end, to);
    const auto first = static_cast<std::int64_t>(std::floor(a / column));
    const auto last = std::max(first, static_cast<std::int64_t>(std::floor(b / column)));
    const auto row =
        static_cast<std::int32_t>(std::lround(pcm_core::ordered_clamp(pv.pitch, 0.0f, 127.0f)));
    const float loud = note_loudness(n, gain_of(n, in.drag));
    for (std::int64_t c = first; c <= last && c - first < 4096; ++c) {
      const double c0 = static_cast<double>(c) * column;
      const double inside = std::fmin(b, c0 + column) - std::fmax(a, c0);
      cells.push_back(Cell{c, row, static_cast<float>(std::fmax(inside, 0.0)), loud});
    }
  }
  std::sort(cells.begin(), cells.end(),
            [](const Cell& x, const Cell& y) { return x.column != y.column ? x.column < y.column : x.row < y.row; });
  const float half = pcm_core::ordered_clamp(0.22f * g.row_height, 1.5f, 5.0f);
  for (std::size_t i = 0; i < cells.size();) {
    Cell merged = cells[i];
    std::size_t j = i + 1;
    for (; j < cells.size() && cells[j].column == merged.column && cells[j].row == merged.row; ++j) {
      merged.filled += cells[j].filled;
      merged.loudness = std::fmax(merged.loudness, cells[j].loudness);
    }
    i = j;
    const float x0 = g.time_to_x(static_cast<double>(merged.column) * column);
    const float x1 = g.time_to_x(static_cast<double>(merged.column + 1) * column);
    const float y = g.pitch_to_y(static_cast<float>(merged.row));
    const float share =
        pcm_core::ordered_clamp(merged.filled / static_cast<float>(column), 0.0f, 1.0f);
    p.rect_filled(ui_core::Rect{{x0, y - half}, {x1, y + half}}, ui_core::Radii{},
                  ink(merged.loudness, share));
  }
}

bool is_apart(const BlobPaintInputs& in, BlobKey id) {
  return std::binary_search(in.apart.begin(), in.apart.end(), id);
}

// A selected note drawn as a bar of cells instead of a body: the selected notes are packed
// too, and the pointer is not on it.
bool selected_bar(const BlobPaintInputs& in, const NoteBlob& n) {
  return in.aggregate && in.selected_packed && !(in.hovered && *in.hovered == n.id) &&
         blob_selected(in, n);
}

}  // namespace

// ---- selection ----
ui_core::Color packed_selection_ink(bool dark) {
  return paint::pick(dark, paint::rgb(255, 250, 240), paint::rgb(15, 23, 42));
}

bool blob_selected(const BlobPaintInputs& in, const NoteBlob& note) {
  const std::less<const NoteBlob*> before;
  const NoteBlob* first = in.flagged_notes.data();
  if (in.selected_flags.size() == in.flagged_notes.size() && !before(&note, first) &&
      before(&note, first + in.flagged_notes.size()))
    return in.selected_flags[static_cast<std::size_t>(&note - first)] != 0;
  if (in.selected_ids)
    return std::binary_search(in.selected_ids->begin(), in.selected_ids->end(), note.id);
  return in.selection != nullptr && !in.selection->empty() && in.selection->contains(note.id);
}

bool selected_notes_packed(std::span<const NoteBlob> notes, std::span<const BlobKey> selected_ids,
                           double view_duration, double points_per_second, bool full_detail) {
  if (selected_ids.empty()) return false;
  std::size_t count = 0;
  for (const NoteBlob& n : notes)
    count += std::binary_search(selected_ids.begin(), selected_ids.end(), n.id) ? 1u : 0u;
  return blob_aggregation_wanted(count, view_duration, points_per_second, full_detail);
}

// ---- bodies and connectors ----
void paint_aggregated_notes(ui_core::Painter& p, const PlotGeometry& g,
                            const velt_kit::Theme& theme, const BlobPaintInputs& in) {
  paint_note_cells(
      p, g, in, [&](const NoteBlob& n) { return in_subset(in.subset, is_apart(in, n.id)); },
      [&](float loudness, float share) {
        return paint::faded(heat_color(theme.dark, loudness).fill, 0.45f + 0.55f * share);
      });
  if (!in.selected_packed) return;
  paint_note_cells(
      p, g, in,
      [&](const NoteBlob& n) {
        return in_subset(in.subset, is_apart(in, n.id)) && selected_bar(in, n);
      },
      [&](float, float share) {
        return paint::faded(packed_selection_ink(theme.dark), 0.6f + 0.4f * share);
      });
}

void paint_blobs(ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                 const BlobPaintInputs& in) {
  const bool dark = theme.dark;
  // Packed notes: the resting ones aggregated, the selected and hovered ones as bodies over
  // them; the selected ones as bars when they are packed too. A drag's moving notes are
  // bodies, or cells and bars when the selected notes are packed.
  const bool cells_only = in.aggregate && in.selected_packed;
  const bool aggregated = in.aggregate && (in.subset != BlobSubset::moving || cells_only);
  if (aggregated) paint_aggregated_notes(p, g, theme, in);
  const ScaleMask scale = in.scale ? *in.scale : chromatic_scale_mask();
  const ui_core::Rect clip = p.clip_rect();
  const float right = g.rect.max.x;
  const std::span<const NoteBlob> notes = in.notes;

  // A note's span in pixels, as its body measures it (note_shapes.cpp).
  const auto span_px = [&](const NoteBlob& n) {
    const BlobPreview pv = blob_preview(n, in.drag, scale);
    return (g.time_to_x(pv.end) - g.time_to_x(pv.start)) * in.pixels_per_point;
  };

  // Connectors between close neighbours.
  for (std::size_t i = 1; i < notes.size() && !aggregated; ++i) {
    const NoteBlob& a = notes[i - 1];
    const NoteBlob& b = notes[i];
    if (in.subset != BlobSubset::all &&
        !in_subset(in.subset, drag_moves_note(in.drag, a.id) || drag_moves_note(in.drag, b.id)))
      continue;
    if (!notes_connected(blob_preview(a, in.drag, scale), blob_preview(b, in.drag, scale))) continue;
    if (!(blob_span(b, g, in.drag, scale).x0 >= g.plot.min.x) || !(blob_span(a, g, in.drag, scale).x1 <= right)) continue;
    const BlobRect ra = blob_rect(a, g, in.drag, scale);
    const BlobRect rb = blob_rect(b, g, in.drag, scale);
    if (!(rb.x0 >= g.plot.min.x) || !(ra.x1 <= right)) continue;
    const ui_core::Color fill = heat_color(dark, note_loudness(a, gain_of(a, in.drag))).fill;
    const float f = dark ? 0.48f : 0.42f;
    // Between notes of a pixel or so (bodies of one quad) the line is one pixel wide with the
    // same ink: the 0.3-pixel core strip of the wider stroke costs a third more vertices.
    if (!in.full_detail && !(span_px(a) >= 2.0f) && !(span_px(b) >= 2.0f))
      p.line({ra.x1, ra.centre_y()}, {rb.x0, rb.centre_y()},
             ui_core::Stroke{1.0f, paint::faded(fill, f * 1.3f)});
    else
      p.line({ra.x1, ra.centre_y()}, {rb.x0, rb.centre_y()},
             ui_core::Stroke{1.3f, paint::faded(fill, f)});
  }

  const ui_core::Color marker =
      dark ? paint::rgba(168, 178, 196, 132) : paint::rgba(100, 116, 139, 138);
  for (const NoteBlob& n : notes) {
    if (in.subset != BlobSubset::all &&
        !in_subset(in.subset, std::binary_search(in.apart.begin(), in.apart.end(), n.id)))
      continue;
    if (aggregated && !(in.hovered && *in.hovered == n.id) && !blob_selected(in, n)) continue;
    if (selected_bar(in, n)) continue;
    if (const BlobSpan x = blob_span(n, g, in.drag, scale); x.x1 < g.plot.min.x || x.x0 > right) continue;
    const BlobRect r = blob_rect(n, g, in.drag, scale);
    if (r.x1 < g.plot.min.x || r.x0 > right || !note_blobs_meets(widened(r, 24.0f), clip)) continue;
    const bool selected = blob_selected(in, n);
    const float gain = gain_of(n, in.drag);
    const float loud = note_loudness(n, gain);
    const HeatColors colours = heat_color(dark, loud);
    const BlobPreview pv = blob_preview(n, in.drag, scale);
    const float yc = r.centre_y();

    // Where the analysis found the note, when it has moved.
    const float detected = std::isfinite(n.detected_pitch) ? n.detected_pitch : 60.0f;
    const float ys = g.pitch_to_y(detected);
    const bool moved = std::fabs(detected - r.pitch) >= 0.35f ||
                       (moved_by_pitch_drag(in.drag, n.id) && std::fabs(yc - ys) > 2.0f);
    if (moved) {
      const float half = pcm_core::ordered_clamp(0.28f * g.row_height, 4.0f, 9.0f);
      const ui_core::Rect box{{r.x0, ys - half}, {r.x1, ys + half}};
      p.rect_filled(box, ui_core::Radii::same(3), paint::faded(marker, 0.14f));
      p.rect_stroke(box, ui_core::Radii::same(3),
                    ui_core::Stroke{0.85f, paint::faded(marker, 0.45f)},
                    ui_core::StrokeKind::centered);
      const float mx = 0.5f * (r.x0 + r.x1);
      p.line({mx, ys}, {mx, yc}, ui_core::Stroke{1.0f, paint::faded(marker, 0.75f)});
      p.circle_filled({mx, ys}, 2.1f, marker);
    }

    NoteShapeInputs shape;
    shape.rect = r;
    shape.levels = n.levels;
    shape.start = pv.start;
    shape.end = pv.end;
    shape.curve = in.contour_b;
    shape.pitch = pv.pitch;
    shape.shift = std::isfinite(n.pitch) ? pv.pitch - n.pitch : 0.0f;
    shape.gain_db = gain;
    shape.vibrato = effective_lane_value(n, in.drag, LaneKind::Vibrato);
    shape.heat = loud;
    shape.colours = colours;
    shape.selected = selected;
    shape.hovered = in.hovered && *in.hovered == n.id;
    shape.playing = pv.start <= in.playhead && in.playhead <= pv.end;
    shape.dark = dark;
    shape.pixels_per_point = in.pixels_per_point;
    paint_shapes(p, g, shape, in.full_detail);
  }
}

// ---- labels ----
void paint_blob_labels(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g,
                       const velt_kit::Theme& theme, const BlobPaintInputs& in) {
  const bool dark = theme.dark;
  const ScaleMask scale = in.scale ? *in.scale : chromatic_scale_mask();
  const ui_core::Rect clip = p.clip_rect();
  const float right = g.rect.max.x;
  const std::span<const NoteBlob> notes = in.notes;

  ctx.memory().update(ui_core::Id::global("velt-pitch-kit-labels"), LabelCache{}, [&](LabelCache& cache) {
    ++cache.pass;
    // Selected notes first, each group in frame order.
    cache.selected.resize(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i)
      cache.selected[i] = blob_selected(in, notes[i]) ? 1 : 0;
    cache.order.clear();
    for (std::size_t i = 0; i < notes.size(); ++i)
      if (cache.selected[i] != 0) cache.order.push_back(i);
    for (std::size_t i = 0; i < notes.size(); ++i)
      if (cache.selected[i] == 0) cache.order.push_back(i);
    cache.placed.reset(g.plot.min.x, right);
    const auto overlaps = [&](ui_core::Rect box) { return cache.placed.overlaps(box); };
    const ui_core::Color fill =
        dark ? paint::rgba(15, 17, 23, 214) : paint::rgba(255, 255, 255, 232);

    for (const std::size_t i : cache.order) {
      const NoteBlob& n = notes[i];
      const BlobSpan span = blob_span(n, g, in.drag, scale);
      if (span.x1 < g.plot.min.x || span.x0 > right) continue;
      // A body's width is its span's: an unselected one narrower than a label has none, nor
      // has a selected one while the selected notes are packed (it is a bar of cells then).
      const bool selected = cache.selected[i] != 0;
      const bool labelled_narrow = selected && !in.selected_packed;
      if (!(span.x1 - span.x0 >= 26.0f) && !labelled_narrow) continue;
      const BlobRect r = blob_rect(n, g, in.drag, scale);
      if (r.x1 < g.plot.min.x || r.x0 > right || !note_blobs_meets(widened(r, 18.0f), clip)) continue;
      const float w = r.x1 - r.x0;
      if (!labelled_narrow && !(w >= 26.0f)) continue;

      // The name, with cents when they matter at this width.
      const float pitch = pcm_core::ordered_clamp(r.pitch, 0.0f, 127.0f);
      const std::int64_t in_cents =
          pcm_core::saturate_cast<std::int64_t>(std::round(pitch * 100.0f));
      const std::int32_t cents = pitch_name(r.pitch, in.spelling).cents;
      const std::int32_t ac = std::abs(cents);
      const bool show_cents = (selected && ac >= 2) || (w >= 42.0f && ac >= 6) || (w >= 76.0f && ac >= 3);
      // Kept per (pitch, cents); a new one is joined from its name and its cents, each kept
      // apart, so that a drag's new values shape no text.
      velt_kit::TextLayout name;
      const std::uint64_t label_key =
          text_key(LabelKind::name, (in_cents * 2 + (show_cents ? 1 : 0)) * 4 + static_cast<std::int64_t>(in.spelling));
      bool hit = false;
      if (LabelText* slot = show_cents ? label_slot(cache, label_key, hit) : nullptr; slot && hit) {
        name = slot->layout;
      } else {
        const PitchName pn = pitch_name(r.pitch, in.spelling);
        std::uint64_t name_bytes = 0;
        for (std::size_t b = 0; b < std::min<std::size_t>(pn.name.size(), 7); ++b)
          name_bytes |= std::uint64_t{static_cast<unsigned char>(pn.name[b])} << (8 * b);
        const velt_kit::TextLayout plain =
            cached_text(ctx, cache, text_key(LabelKind::plain_name, static_cast<std::int64_t>(name_bytes)), kNameSize,
                        [&](auto& buffer) {
                          const auto end = fmt::format_to_n(buffer.data(), buffer.size(), "{}", pn.name).out;
                          return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
                        });
        if (!show_cents) {
          name = plain;
        } else {
          const velt_kit::TextLayout tail =
              cached_text(ctx, cache, text_key(LabelKind::cents, pn.cents), kNameSize, [&](auto& buffer) {
                const auto end = fmt::format_to_n(buffer.data(), buffer.size(), " {:+}\u00a2", pn.cents).out;
                return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
              });
          std::shared_ptr<ui_core::LaidOutText> joined;
          if (slot) joined = slot->layout;
          else joined = std::make_shared<ui_core::LaidOutText>();  // every slot in use: not kept
          join_texts(*joined, *plain, *tail);
          name = joined;
        }
      }
      const ui_core::Vec2 ts = name->size;
      const float box_w = ts.x + 7.0f;
      const float box_h = ts.y + 2.0f;
      const float left = pcm_core::ordered_clamp(r.x0, g.plot.min.x + 2.0f, right - box_w - 4.0f);
      const float top = std::fmax(g.plot.min.y + 2.0f, r.y0 - ts.y - 3.5f);
      const ui_core::Rect box{{left, top}, {left + box_w, top + box_h}};
      // A selected note's label wins over the unselected ones (placed after it); only when
      // the selected notes are packed is it dropped where another one's stands, so that
      // labels never pile up.
      if ((!selected || in.selected_packed) && overlaps(box)) continue;
      cache.placed.add(box);
      p.rect_filled(box, ui_core::Radii::same(3), fill);
      p.rect_stroke(
          box, ui_core::Radii::same(3),
          ui_core::Stroke{0.8f, selected ? theme.accent : paint::faded(theme.border, 0.7f)},
          ui_core::StrokeKind::inside);
      velt_kit::paint_laid_out_text(
          p, name, {box.min.x + 3.5f, box.min.y + 0.5f * (box_h - ts.y)},
          paint::pick(dark, paint::rgb(241, 246, 249), paint::rgb(15, 23, 42)));

      // Gain and formant beside it, dropped when they would overlap anything placed.
      ui_core::Rect prev = box;
      const auto value_label = [&](LabelKind kind, float value, const char* unit,
                                   ui_core::Color colour) {
        const std::int64_t tenths =
            pcm_core::saturate_cast<std::int64_t>(std::round(value * 10.0f));
        const velt_kit::TextLayout text =
            cached_text(ctx, cache, text_key(kind, tenths), kValueSize, [&](auto& buffer) {
              const auto end = fmt::format_to_n(buffer.data(), buffer.size(), "{:+.1f}{}", value, unit).out;
              return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
            });
        const float x = prev.max.x + 3.0f;
        const ui_core::Rect vb{{x, box.min.y}, {x + text->size.x + 5.0f, box.max.y}};
        if (overlaps(vb)) return;
        cache.placed.add(vb);
        p.rect_filled(vb, ui_core::Radii::same(3), fill);
        velt_kit::paint_laid_out_text(p, text, {vb.min.x + 2.5f, vb.min.y + 0.5f * (box_h - text->size.y)}, colour);
        prev = vb;
      };
      const float gain = gain_of(n, in.drag);
      if (std::fabs(gain) >= 0.25f && (selected || w >= 68.0f))
        value_label(LabelKind::gain, gain, "dB",
                    paint::pick(dark, paint::rgb(251, 191, 36), paint::rgb(180, 83, 9)));
      const float formant = effective_lane_value(n, in.drag, LaneKind::Formant);
      if (std::isfinite(formant) && std::fabs(formant) >= 0.15f && (selected || w >= 90.0f))
        value_label(LabelKind::formant, formant, "st",
                    paint::pick(dark, paint::rgb(196, 186, 253), paint::rgb(109, 40, 217)));
    }
    return 0;
  });
}

}  // namespace velt_pitch_kit
