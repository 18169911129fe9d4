// The retime gesture's arithmetic and feedback painters.
#include "velt-pitch-kit/canvas/retime.hpp"

#include <cmath>
#include <utility>

#include "canvas_paint.hpp"
#include "pcm-core/numeric.hpp"

namespace velt_pitch_kit {
namespace {

constexpr double kTouch = 0.008;  // neighbours closer than this move with the note

// Bounds that leave room: lower at most upper, neither NaN.
bool room(double lo, double hi) { return lo <= hi; }

// Lower and upper limit in ordered form; false when they cross, so the caller keeps the span.
bool clamp_into(double& out, double value, double lo, double hi) {
  if (!room(lo, hi)) return false;
  out = pcm_core::ordered_clamp(value, lo, hi);
  return true;
}

// The order of the tests matters: ripple wins over touching neighbours, so a drag that has
// neighbours and ripples shows blue, not pink. Orange is left for a note that moves on its own.
ui_core::Color handle_colour(bool dark, const TimeDrag& d) {
  if (!d.prev_present && !d.ripple && !d.next_present)
    return paint::pick(dark, paint::rgb(252, 211, 125), paint::rgb(199, 132, 2));
  if (d.ripple) return paint::pick(dark, paint::rgb(36, 191, 251), paint::rgb(6, 119, 217));
  return paint::pick(dark, paint::rgb(253, 181, 196), paint::rgb(237, 58, 124));
}

// An opaque colour at alpha a.
ui_core::Color at_alpha(ui_core::Color c, std::uint8_t a) { return paint::rgba(c.r, c.g, c.b, a); }

ui_core::Color orange(bool dark) {
  return paint::pick(dark, paint::rgb(252, 211, 125), paint::rgb(199, 132, 2));
}
ui_core::Color blue(bool dark) {
  return paint::pick(dark, paint::rgb(36, 191, 251), paint::rgb(6, 119, 217));
}
ui_core::Color pink(bool dark) {
  return paint::pick(dark, paint::rgb(253, 181, 196), paint::rgb(237, 58, 124));
}

// Fills what the three kinds of grab share. The new span starts equal to the old one, so until
// update_retime changes it the drag maps the note's times onto themselves.
TimeDrag start_drag(std::span<const NoteBlob> notes, const NoteBlob& note, float x, float y) {
  TimeDrag d;
  const FreeSpan free = free_span_around(notes, note);
  d.free_prev_end = free.free_prev_end;
  d.free_next_present = free.free_next_present;
  d.free_next_start = free.free_next_start;
  d.note_id = note.id;
  d.natural = note_natural_length(note);
  d.press_x = x;
  d.press_y = y;
  d.start0 = d.new_start = note.start;
  d.end0 = d.new_end = note.end;
  return d;
}

// Without a touching note the prev fields stay as start_drag left them, so prev_present has to be
// tested before the others are used.
void take_prev(TimeDrag& d, std::span<const NoteBlob> notes, const NoteBlob& note) {
  if (const auto n = adjacent_before(notes, note)) {
    d.prev_present = true;
    d.prev_id = n->id;
    d.prev_start = n->start;
    d.prev_end = n->end;
    d.prev_natural = n->natural;
  }
}

void take_next(TimeDrag& d, std::span<const NoteBlob> notes, const NoteBlob& note) {
  if (const auto n = adjacent_after(notes, note)) {
    d.next_present = true;
    d.next_id = n->id;
    d.next_start = n->start;
    d.next_end = n->end;
    d.next_natural = n->natural;
  }
}

// Maps t from [a, b] onto [c, d], never past d.
double map_span(double t, double a, double b, double c, double d) {
  // For example, t = 1.5 from [1, 2] onto [1, 3] gives 2.0. When a equals b and t is the same
  // value, the division is 0/0; fmin drops the NaN and the result is d.
  return c + (d - c) * std::fmin((t - a) / (b - a), 1.0);
}

}  // namespace

// A stored length that is not finite or is at most 1e-4 is replaced by the note's present span,
// held to at least 1 ms so the limits derived from it stay positive.
double note_natural_length(const NoteBlob& note) {
  if (std::isfinite(note.natural_length) && note.natural_length > 1e-4) return note.natural_length;
  return std::fmax(note.end - note.start, 0.001);
}

// A natural length of 1 s may be squeezed to 0.25 s or stretched to 4 s. The 4 ms floor also holds
// for the maximum, so for very short notes both limits meet at 0.004 and never cross.
double retime_min_length(double natural) { return std::fmax(0.25 * natural, 0.004); }
double retime_max_length(double natural) { return std::fmax(4.0 * natural, retime_min_length(natural)); }

// Gaps and overlaps of up to kTouch both count as touching. Of several candidates the one ending
// latest wins, and on a tie the later one in the list.
std::optional<RetimeNeighbour> adjacent_before(std::span<const NoteBlob> notes, const NoteBlob& note) {
  std::optional<RetimeNeighbour> best;
  const double s = note.start;
  for (const NoteBlob& n : notes) {
    if (&n == &note || n.id == note.id) continue;
    if (!(n.start < s) || !(std::fabs(s - n.end) <= kTouch)) continue;
    if (!best || n.end >= best->end) best = RetimeNeighbour{n.id, n.start, n.end, note_natural_length(n)};
  }
  return best;
}

// Mirror of adjacent_before: the earliest start wins, but on a tie the first in the list is kept.
std::optional<RetimeNeighbour> adjacent_after(std::span<const NoteBlob> notes, const NoteBlob& note) {
  std::optional<RetimeNeighbour> best;
  const double e = note.end;
  for (const NoteBlob& n : notes) {
    if (&n == &note || n.id == note.id) continue;
    if (!(n.end > e) || !(std::fabs(n.start - e) <= kTouch)) continue;
    if (!best || n.start < best->start) best = RetimeNeighbour{n.id, n.start, n.end, note_natural_length(n)};
  }
  return best;
}

// Finds the room around the note whether or not its neighbours touch it. An overlap of up to 1 ms
// still counts as being beside the note; notes that overlap further set no limit. Previous ends
// below zero are raised to zero.
FreeSpan free_span_around(std::span<const NoteBlob> notes, const NoteBlob& note) {
  FreeSpan f;
  const double a = note.start;
  const double b = note.end;
  for (const NoteBlob& n : notes) {
    if (&n == &note || n.id == note.id) continue;
    if (n.end <= a + 0.001 && n.start < a) f.free_prev_end = std::fmax(f.free_prev_end, std::fmax(n.end, 0.0));
    if (n.end > b && n.start >= b - 0.001 && (!f.free_next_present || n.start < f.free_next_start)) {
      f.free_next_present = true;
      f.free_next_start = n.start;
    }
  }
  return f;
}

TimeDrag begin_retime_gesture(std::span<const NoteBlob> notes, const NoteBlob& note, float blob_x0, float blob_x1,
                              float x, float y) {
  TimeDrag d = start_drag(notes, note, x, y);
  // A quarter of the blob's width, held to 7 to 18: a width of 40 gives 10, a width of 100 gives
  // 18. On blobs narrower than 14 the two zones overlap, and the left edge wins because it is
  // tested first.
  const float zone = pcm_core::ordered_clamp(0.25f * (blob_x1 - blob_x0), 7.0f, 18.0f);
  if (x - blob_x0 <= zone) {
    d.left_edge = true;
    take_prev(d, notes, note);
  } else if (blob_x1 - x <= zone) {
    take_next(d, notes, note);
  } else {
    // The middle takes both neighbours, since moving the note shifts both shared edges; an edge
    // grab takes only the neighbour on its own side.
    d.move_whole = true;
    take_prev(d, notes, note);
    take_next(d, notes, note);
  }
  d.locked = true;
  return d;
}

// Looks up no touching neighbours, unlike begin_retime_gesture, so the dragged edge is held by the
// free span and the neighbours keep their times. The drag starts unlocked until update_retime sees
// a clear horizontal move.
TimeDrag begin_edge_gesture(std::span<const NoteBlob> notes, const NoteBlob& note, bool left_edge,
                            std::vector<DragEntry> targets, float x, float y, bool alt) {
  TimeDrag d = start_drag(notes, note, x, y);
  d.left_edge = left_edge;
  d.ripple = alt && !left_edge;
  d.pitch_list = std::move(targets);
  d.locked = false;
  return d;
}

// The span is worked out from the press point and the original times on each call, so rounding
// does not pile up and alt may be pressed or released in mid-drag. When the limits cross, the last
// accepted span stays.
RetimeNote update_retime(TimeDrag& d, const PlotGeometry& g, bool fine, bool alt, float x, float y, double total) {
  d.ripple = alt && !d.left_edge;
  const float dx = x - d.press_x;
  // Once set, locked is not cleared here. With dx = 6, a vertical move of 4 locks (6 > 5.2) but
  // one of 5 does not (6 < 6.5).
  if (std::fabs(dx) >= 5.0f && std::fabs(dx) > 1.3f * std::fabs(y - d.press_y)) d.locked = true;

  const double pps = std::fmax(static_cast<double>(g.plot.width()) / std::fmax(g.view_duration, 1e-6), 1.0);
  // Eight pixels expressed in seconds: 0.04 s at 200 pixels per second. Fine mode leaves only
  // exact hits.
  const double tol = fine ? 0.0 : 8.0 / pps;
  const double dt = static_cast<double>(dx) / pps;
  double w = d.start0 + dt;
  const double len = std::fmax(d.end0 - d.start0, 0.001);
  const auto m = retime_min_length;
  const auto big_m = retime_max_length;

  if (d.move_whole) {
    // lo and hi bound the note's start. With neighbours at 0..1 and 2..3, the note at 1..2 and
    // natural lengths of 1, lo is 0.25 and hi is 3 - 0.25 - 1 = 1.75, so both neighbours keep
    // their minimum length.
    double lo = d.prev_present ? d.prev_start + m(d.prev_natural) : d.free_prev_end;
    double hi = 0.0;
    if (d.ripple) {
      // In a ripple the following notes shift along, so the next note sets no bound here.
      const double twice = 2.0 * total;
      hi = std::isnan(twice) ? d.start0 + 4.0 : std::fmax(twice, d.start0 + 4.0);
    } else if (d.next_present) {
      hi = std::fmax(lo, d.next_end - m(d.next_natural) - len);
    } else if (d.free_next_present) {
      hi = std::fmax(lo, d.free_next_start - len);
    } else {
      hi = total + len;
    }
    // Neither neighbour may be stretched past its maximum. Each limit is held against the other
    // bound, so lo stays at or below hi even when the neighbours' limits conflict.
    if (d.prev_present) hi = std::fmax(lo, std::fmin(hi, d.prev_start + big_m(d.prev_natural)));
    if (d.next_present && !d.ripple) lo = std::fmin(hi, std::fmax(lo, d.next_end - big_m(d.next_natural) - len));
    if (clamp_into(w, w, lo, hi)) {
      const bool snapped = d.free_prev_end >= lo && std::fabs(w - d.free_prev_end) <= tol;
      double s = snapped ? d.free_prev_end : w;
      // A snap to the previous end stands only when no previous note is attached; otherwise s is
      // set again below. It also comes before a snap of the note's end to the next free start.
      const bool done = d.prev_present ? d.ripple : (snapped || d.ripple);
      if (d.prev_present && d.ripple) s = w;
      if (!done) {
        if (!d.next_present && d.free_next_present && std::fabs(w + len - d.free_next_start) <= tol)
          s = std::fmin(hi, std::fmax(lo, d.free_next_start - len));
        else
          s = w;
      }
      d.new_start = s;
      d.new_end = s + len;
    }
  } else if (d.left_edge) {
    w = std::fmax(w, 0.0);
    // The end stays at end0, so the longest allowed length gives the earliest start and the
    // shortest gives the latest.
    double lo = d.end0 - big_m(d.natural);
    double hi = d.end0 - m(d.natural);
    double s = w;
    if (d.prev_present) {
      // The previous note runs from its fixed start to the new edge, so its length limits apply
      // too. If they conflict with the note's own, hi is raised to lo.
      hi = std::fmin(hi, d.prev_start + big_m(d.prev_natural));
      lo = std::fmax(lo, d.prev_start + m(d.prev_natural));
      hi = std::fmax(hi, lo);
    } else {
      lo = std::fmax(lo, d.free_prev_end);
      hi = std::fmax(hi, lo);
      if (d.free_prev_end >= lo && std::fabs(w - d.free_prev_end) <= tol) s = d.free_prev_end;
    }
    if (clamp_into(s, s, lo, hi)) d.new_start = s;
  } else {
    double c = std::fmax(d.end0 + dt, 0.0);
    double lo = d.start0 + m(d.natural);
    double hi = d.start0 + big_m(d.natural);
    // A ripple leaves just the note's own length limits, as later notes move with its end.
    if (d.ripple) {
    } else if (d.next_present) {
      lo = std::fmax(lo, d.next_end - big_m(d.next_natural));
      hi = std::fmax(std::fmin(hi, d.next_end - m(d.next_natural)), lo);
    } else {
      const double limit = d.free_next_present ? d.free_next_start : total + 2.0 * len;
      // Where the free room is shorter than the minimum length, lo drops to the limit so the edge
      // cannot be pushed into the next note.
      lo = std::fmin(lo, limit);
      hi = std::fmax(std::fmin(hi, limit), lo);
      if (d.free_next_present && std::fabs(c - d.free_next_start) <= tol && d.free_next_start <= hi)
        c = d.free_next_start;
    }
    if (clamp_into(c, c, lo, hi)) d.new_end = c;
  }
  return retime_record(d, false);
}

// Neighbours get the note's new edges as their own, which closes any small gap or overlap between
// them. Times and keys are filled in even when a present flag is false, so check the flag first.
RetimeNote retime_record(const TimeDrag& d, bool commit) {
  RetimeNote r;
  r.prev_present = d.prev_present;
  r.prev_key = d.prev_id;
  r.prev_start = d.prev_start;
  r.prev_new_end = d.new_start;
  r.next_present = d.next_present && !d.ripple;
  r.next_key = d.next_id;
  r.next_new_start = d.new_end;
  r.next_end = d.next_end;
  r.key = d.note_id;
  r.new_start = d.new_start;
  r.new_end = d.new_end;
  r.ripple = d.ripple && !d.left_edge;
  r.commit = commit;
  return r;
}

double retime_map_time(const TimeDrag& drag, double t) {
  const TimeDrag* d = &drag;
  constexpr double eps = 1e-4;
  if (t >= d->start0 - eps && t <= d->end0 + eps) return map_span(t, d->start0, d->end0, d->new_start, d->new_end);
  if (d->prev_present && t >= d->prev_start - eps && t <= d->prev_end + eps)
    return map_span(t, d->prev_start, d->prev_end, d->prev_start, d->new_start);
  if (d->ripple && t > d->end0 + eps) return std::fmax(t + d->new_end - d->end0, 0.0);
  if (d->next_present && !d->ripple && t >= d->next_start - eps && t <= d->next_end + eps)
    return map_span(t, d->next_start, d->next_end, d->new_end, d->next_end);
  return t;
}

double retime_map_time(const std::optional<CanvasDrag>& drag, double t) {
  if (!drag) return t;
  const auto* d = std::get_if<TimeDrag>(&*drag);
  return d ? retime_map_time(*d, t) : t;
}

void paint_join_mark(ui_core::Painter& p, const PlotGeometry& g, double t, ui_core::Rect blob,
                     ui_core::Color colour) {
  const float x = g.time_to_x(t);
  const float y0 = std::fmax(blob.min.y - 18.0f, g.plot.min.y);
  const float y1 = std::fmin(blob.max.y + 18.0f, g.plot.max.y);
  // Written as negated comparisons so that a NaN position is rejected as well.
  if (!(x >= g.plot.min.x && x <= g.plot.max.x) || !(y0 < y1)) return;
  paint::vline(p, x, y0, y1, 1.4f, colour);
}

void paint_retime_handles(ui_core::Painter& p, const PlotGeometry& g, bool dark,
                          const CanvasDrag* drag, BlobKey note, ui_core::Rect blob) {
  if (!drag) return;
  const auto* d = std::get_if<TimeDrag>(drag);
  if (!d || d->note_id != note) return;
  const ui_core::Color c = handle_colour(dark, *d);
  const float y0 = blob.min.y + 2.0f;
  const float y1 = blob.max.y - 2.0f;
  if (d->left_edge || d->move_whole) paint::vline(p, blob.min.x + 1.0f, y0, y1, 2.2f, c);
  if (!d->left_edge || d->move_whole) paint::vline(p, blob.max.x - 1.0f, y0, y1, 2.2f, c);
  const ui_core::Color mark = at_alpha(c, 217);
  // The join mark appears only while the edge sits on the free neighbour's edge, within 1e-4 s. A
  // free_prev_end of zero gets none.
  if (!d->prev_present && d->free_prev_end > 0.0 && std::fabs(d->new_start - d->free_prev_end) < 1e-4)
    paint_join_mark(p, g, d->free_prev_end, blob, mark);
  if (!d->ripple && !d->next_present && d->free_next_present && std::fabs(d->new_end - d->free_next_start) < 1e-4)
    paint_join_mark(p, g, d->free_next_start, blob, mark);
}

void paint_edge_hints(ui_core::Painter& p, std::span<const NoteBlob> notes, std::uint8_t tool,
                      bool alt, ui_core::Vec2 pointer, const NoteBlob& hovered, ui_core::Rect blob,
                      bool dark) {
  const float width = blob.width();
  const float y0 = blob.min.y + 2.5f;
  const float y1 = blob.max.y - 2.5f;
  const auto line = [&](float x, ui_core::Color c, std::uint8_t alpha) {
    paint::vline(p, x, y0, y1, 2.2f, at_alpha(c, alpha));
  };
  const float start_x = blob.min.x + 1.0f;
  const float end_x = blob.max.x - 1.0f;
  if (tool == 7) {
    // Must match the zone in begin_retime_gesture, or the hint would light a different edge from
    // the one a press takes.
    const float zone = pcm_core::ordered_clamp(0.25f * width, 7.0f, 18.0f);
    if (pointer.x - blob.min.x <= zone) {
      // Alt is not consulted for the left edge because a left-edge drag cannot ripple.
      line(start_x, adjacent_before(notes, hovered) ? pink(dark) : orange(dark), 224);
    } else if (blob.max.x - pointer.x <= zone) {
      line(end_x, alt ? blue(dark) : adjacent_after(notes, hovered) ? pink(dark) : orange(dark), 224);
    } else {
      const bool touching = adjacent_before(notes, hovered) || adjacent_after(notes, hovered);
      const ui_core::Color c = alt ? blue(dark) : touching ? pink(dark) : orange(dark);
      line(start_x, c, 158);
      line(end_x, c, 158);
    }
  } else if (tool == 0 && width >= 24.0f) {
    // Zones here are narrower, 5.28 at a width of 24 and capped at 9, and touching neighbours do
    // not change the colour.
    const float zone = pcm_core::ordered_clamp(0.22f * width, 4.5f, 9.0f);
    if (pointer.x - blob.min.x <= zone) line(start_x, orange(dark), 224);
    else if (blob.max.x - pointer.x <= zone) line(end_x, alt ? blue(dark) : orange(dark), 224);
  }
}

}  // namespace velt_pitch_kit
