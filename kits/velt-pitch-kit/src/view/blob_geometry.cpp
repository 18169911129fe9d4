/*
 * Works out where each note's blob is drawn and which blob a point hits, with any drag in progress
 * applied to the result but not to the note. Pitch and lane drags carry entries holding a start
 * value per note, found by id through a sorted index, and a time drag carries its new boundaries
 * directly. blob_preview turns these into start, end and pitch, which blob_span and blob_rect
 * convert to plot coordinates. Hit testing uses the same rectangles, so it follows what the
 * preview shows. The remaining helpers size edge grab zones, cut contour points to a time range
 * and decide whether two notes join.
 */
#include "velt-pitch-kit/view/blob_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "pcm-core/numeric.hpp"

namespace velt_pitch_kit {
namespace {

// clamp to 24..96 with NaN kept for the caller's rule.
float clamp_pitch(float p) {
  return pcm_core::ordered_clamp(p, static_cast<float>(kLowPitch), static_cast<float>(kTopPitch));
}

bool inside(float x0, float y0, float x1, float y1, ui_core::Vec2 p) {
  return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
}

}  // namespace

// Sorts positions rather than the entries, so the entries keep their order. The index must be
// rebuilt whenever the entries change, as find_drag_entry compares only the two sizes before using
// it.
void index_drag_entries(std::span<const DragEntry> entries, std::vector<std::uint32_t>& by_id) {
  by_id.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) by_id[i] = static_cast<std::uint32_t>(i);
  std::sort(by_id.begin(), by_id.end(),
            [&](std::uint32_t a, std::uint32_t b) { return entries[a].id < entries[b].id; });
}

// Binary search through the index, falling back to a linear walk when the index has another size
// or the search stops on a position outside the entries. The returned pointer refers into the
// entries and lives no longer than they do.
const DragEntry* find_drag_entry(std::span<const DragEntry> entries,
                                 std::span<const std::uint32_t> by_id, BlobKey id) {
  if (by_id.size() == entries.size()) {
    const auto at = std::partition_point(by_id.begin(), by_id.end(), [&](std::uint32_t i) {
      return i < entries.size() && entries[i].id < id;
    });
    // Every indexed id is below the wanted one, so the note is not part of the drag.
    if (at == by_id.end()) return nullptr;
    if (*at < entries.size()) return entries[*at].id == id ? &entries[*at] : nullptr;
  }
  // No index of these entries: walked.
  for (const DragEntry& e : entries)
    if (e.id == id) return &e;
  return nullptr;
}

// True only for pitch and lane drags that list the note; a time drag gives false even for notes
// whose start or end it previews.
bool drag_moves_note(const CanvasDrag* drag, BlobKey id) {
  if (drag == nullptr) return false;
  if (const auto* pd = std::get_if<PitchDrag>(drag))
    return find_drag_entry(pd->entries, pd->by_id, id) != nullptr;
  if (const auto* ld = std::get_if<LaneDrag>(drag))
    return find_drag_entry(ld->entries, ld->by_id, id) != nullptr;
  return false;
}

// Starts from the stored note and overrides only what the drag changes. A lane drag alters the
// pitch only in the Fine lane.
BlobPreview blob_preview(const NoteBlob& note, const CanvasDrag* drag, const ScaleMask& scale) {
  BlobPreview out{note.start, note.end, note_pitch_or_60(note)};
  if (drag == nullptr) return out;
  if (const auto* pd = std::get_if<PitchDrag>(drag)) {
    if (const DragEntry* e = find_drag_entry(pd->entries, pd->by_id, note.id)) {
      float p = clamp_pitch(e->start + pd->delta);
      if (pd->snap) p = snap_pitch_to_scale(scale, p);
      // Snapping can leave the range again: 96 with only pitch class 1 allowed snaps to 97, and
      // this brings it back to 96.
      p = clamp_pitch(p);
      out.pitch = std::isfinite(p) ? p : 60.0f;
    }
  } else if (const auto* ld = std::get_if<LaneDrag>(drag)) {
    if (ld->lane != LaneKind::Fine) return out;
    if (const DragEntry* e = find_drag_entry(ld->entries, ld->by_id, note.id)) {
      const float raw = pcm_core::ordered_clamp(e->start + ld->delta, -100.0f, 100.0f);
      const float c = std::isfinite(raw) ? std::round(raw) : 0.0f;
      const float stored = std::isfinite(note.fine) ? note.fine : 0.0f;
      // Only the change in cents is added to the note's pitch: a stored 20 dragged to 50 raises it
      // by 0.3.
      const float p = clamp_pitch(out.pitch + (c - stored) / 100.0f);
      out.pitch = std::isfinite(p) ? p : 60.0f;
    }
  } else if (const auto* td = std::get_if<TimeDrag>(drag)) {
    // The order of these cases matters. The dragged note and its predecessor come first, so ripple
    // cannot shift them as well, and with ripple on the next note moves whole instead of having
    // only its start changed.
    if (note.id == td->note_id) {
      out.start = td->new_start;
      out.end = td->new_end;
    } else if (td->prev_present && note.id == td->prev_id) {
      out.start = td->prev_start;
      out.end = td->new_start;
    } else if (td->ripple) {
      // The 5 ms tolerance still catches a note that begins just before the old end. With the end
      // going from 2.0 to 2.5, a note at 1.996..3.0 moves to 2.496..3.5.
      if (note.start >= td->end0 - 0.005) {
        const double shift = td->new_end - td->end0;
        out.start = std::fmax(note.start + shift, 0.0);
        out.end = std::fmax(note.end + shift, 0.0);
      }
    } else if (td->next_present && note.id == td->next_id) {
      out.start = td->new_end;
      out.end = td->next_end;
    }
  }
  return out;
}

// Empty unless a drag of this very lane includes the note. The value is clamped and rounded per
// note, so a gain of 11 dragged by 3 shows 12.
std::optional<float> lane_preview_value(const NoteBlob& note, const CanvasDrag* drag, LaneKind lane) {
  if (drag == nullptr) return std::nullopt;
  const auto* ld = std::get_if<LaneDrag>(drag);
  if (ld == nullptr || ld->lane != lane) return std::nullopt;
  const DragEntry* e = find_drag_entry(ld->entries, ld->by_id, note.id);
  if (e == nullptr) return std::nullopt;
  return lane_value_clamp(lane, e->start + ld->delta);
}

float effective_lane_value(const NoteBlob& note, const CanvasDrag* drag, LaneKind lane) {
  if (const std::optional<float> v = lane_preview_value(note, drag, lane)) return *v;
  return note_lane_value(note, lane);
}

// Scales the weight by the gain as an amplitude ratio: weight 0.5 at 6 dB gives about 1.0. The
// result stays within 0.04..1.55, so weight 1 at 12 dB, about 3.98, is cut to 1.55.
float note_loudness(const NoteBlob& note, float gain_db) {
  const float g = std::isfinite(gain_db) ? pcm_core::ordered_clamp(gain_db, -24.0f, 12.0f) : 0.0f;
  const float w =
      std::isfinite(note.weight) ? pcm_core::ordered_clamp(note.weight, 0.08f, 1.0f) : 0.08f;
  return std::fmin(std::fmax(w * std::pow(10.0f, g / 20.0f), 0.04f), 1.55f);
}

// The horizontal extent of blob_rect without the height work. Both must apply the same minimum
// width of 10, or hit testing would reject points that lie on a drawn blob.
BlobSpan blob_span(const NoteBlob& note, const PlotGeometry& g, const CanvasDrag* drag, const ScaleMask& scale) {
  const BlobPreview pv = blob_preview(note, drag, scale);
  const float x0 = g.time_to_x(pv.start);
  return {x0, std::fmax(g.time_to_x(pv.end), x0 + 10.0f)};
}

BlobRect blob_rect(const NoteBlob& note, const PlotGeometry& g, const CanvasDrag* drag, const ScaleMask& scale) {
  const BlobPreview pv = blob_preview(note, drag, scale);
  BlobRect r;
  r.pitch = pv.pitch;
  r.x0 = g.time_to_x(pv.start);
  const float x1 = g.time_to_x(pv.end);
  const float yc = g.pitch_to_y(pv.pitch);
  const float gain_raw = effective_lane_value(note, drag, LaneKind::Gain);
  const float gain =
      std::isfinite(gain_raw) ? pcm_core::ordered_clamp(gain_raw, -24.0f, 12.0f) : 0.0f;
  const float w = note_loudness(note, gain);
  const float rows = g.row_height;
  // Half the blob's height. With rows of 20, weight 1 and no gain, base is 20 * (0.22 + 0.42) =
  // 12.8, so the blob is 25.6 high and reaches beyond its own row. Loudness above 1.15 adds
  // nothing here, though gain still scales the height below.
  const float base = rows * (std::fmin(w, 1.15f) * 0.22f + 0.42f);
  const float h = pcm_core::ordered_clamp(
      base * pcm_core::ordered_clamp(std::pow(10.0f, gain / 28.0f), 0.45f, 1.42f), 7.0f,
      0.88f * rows);
  r.y0 = yc - h;
  r.y1 = yc + h;
  r.x1 = std::fmax(x1, r.x0 + 10.0f);
  return r;
}

// Returns an index into notes. Selected notes are tried first and with a wider margin, so they win
// over unselected ones that overlap them. Both passes run from the back, so the later note wins
// among overlapping ones.
std::optional<std::size_t> note_hit_index(std::span<const NoteBlob> notes,
                                          const Selection& selection, const PlotGeometry& g,
                                          const CanvasDrag* drag, const ScaleMask& scale,
                                          ui_core::Vec2 at) {
  if (!std::isfinite(at.x) || !std::isfinite(at.y)) return std::nullopt;
  if (!selection.empty()) {
    for (std::size_t i = notes.size(); i-- > 0;) {
      if (!selection.contains(notes[i].id)) continue;
      // Rejects by time extent before the costlier rectangle. The margin must match the horizontal
      // one used with inside() below.
      if (const BlobSpan x = blob_span(notes[i], g, drag, scale); !(at.x >= x.x0 - 4.0f && at.x <= x.x1 + 4.0f)) continue;
      const BlobRect r = blob_rect(notes[i], g, drag, scale);
      if (inside(r.x0 - 4.0f, r.y0 - 6.0f, r.x1 + 4.0f, r.y1 + 6.0f, at)) return i;
    }
  }
  for (std::size_t i = notes.size(); i-- > 0;) {
    if (const BlobSpan x = blob_span(notes[i], g, drag, scale); !(at.x >= x.x0 - 3.0f && at.x <= x.x1 + 3.0f)) continue;
    const BlobRect r = blob_rect(notes[i], g, drag, scale);
    if (inside(r.x0 - 3.0f, r.y0 - 5.0f, r.x1 + 3.0f, r.y1 + 5.0f, at)) return i;
  }
  return std::nullopt;
}

std::optional<BlobKey> note_hit_test(std::span<const NoteBlob> notes, const Selection& selection,
                                     const PlotGeometry& g, const CanvasDrag* drag,
                                     const ScaleMask& scale, ui_core::Vec2 at) {
  const std::optional<std::size_t> i = note_hit_index(notes, selection, g, drag, scale, at);
  if (!i) return std::nullopt;
  return notes[*i].id;
}

float pitch_tool_edge_zone(float blob_width) {
  // Written as a negated comparison so that a NaN width also gives no zone. A width of 24 gives
  // 5.28, and from about 41 the zone stays at 9.
  if (!(blob_width >= 24.0f)) return 0.0f;
  return pcm_core::ordered_clamp(0.22f * blob_width, 4.5f, 9.0f);
}

float retime_tool_edge_zone(float blob_width) {
  const float z = pcm_core::ordered_clamp(0.25f * blob_width, 7.0f, 18.0f);
  return std::isnan(z) ? 7.0f : z;
}

// The start is tested first, so it wins where the two zones overlap. A zone of 0, as
// pitch_tool_edge_zone gives for narrow blobs, turns edges off.
BlobEdge blob_edge_at(const BlobRect& r, float x, float zone) {
  if (!(zone > 0.0f) || !std::isfinite(x)) return BlobEdge::none;
  if (std::fabs(x - r.x0) <= zone) return BlobEdge::start;
  if (std::fabs(x - r.x1) <= zone) return BlobEdge::end;
  return BlobEdge::none;
}

// Index one past the last point at or before t + 15 ms. With curve_points_start it bounds a
// half-open range of points. Both search by bisection, so the points must be sorted by time.
std::size_t curve_points_end(std::span<const ContourPoint> points, double t) {
  const double limit = t + 0.015;
  return static_cast<std::size_t>(
      std::partition_point(points.begin(), points.end(), [&](const ContourPoint& p) { return p.time <= limit; }) -
      points.begin());
}

std::size_t curve_points_start(std::span<const ContourPoint> points, double t) {
  const double limit = t - 0.015;
  return static_cast<std::size_t>(
      std::partition_point(points.begin(), points.end(), [&](const ContourPoint& p) { return p.time < limit; }) -
      points.begin());
}

// Allows an overlap of 20 ms up to a gap of 350 ms: after an end at 1.0, a start at 1.3 connects
// and one at 1.4 does not.
bool notes_connected(const BlobPreview& first, const BlobPreview& second) {
  const double gap = second.start - first.end;
  return gap >= -0.02 && gap <= 0.35;
}

}  // namespace velt_pitch_kit
