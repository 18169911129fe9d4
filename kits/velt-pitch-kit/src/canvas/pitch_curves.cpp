// The source and target pitch curves and the warp markers.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <variant>

#include "canvas_paint.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-pitch-kit/canvas/pitch_curves.hpp"

namespace velt_pitch_kit {
namespace {

constexpr double kOverrideMargin = 0.004;
constexpr double kGlideMaxGap = 0.18;

bool visible(const CurveStroke& s) { return s.width > 0.0f && s.colour.a > 0; }

struct GlideSource {
  bool set = false;
  double time = 0.0;
  ui_core::Vec2 at;
};

// The polyline being built. Zoomed out it keeps at most two points per pixel column: the
// column's lowest and highest, in the order they came. It is drawn only in the part its first
// point is in.
class Run {
 public:
  Run(ui_core::Painter& p, const TraceOptions& o, float ppp) : p_(p), o_(o), ppp_(ppp) {}

  bool empty() const { return count_ == 0 && !column_open_; }

  void add(ui_core::Vec2 pt, CurvePart part) {
    if (empty()) part_ = part;
    if (o_.full_detail) {
      keep(pt);
      return;
    }
    const float col = std::floor(pt.x * ppp_);
    if (column_open_ && col == column_) {
      if (pt.y < lo_.y) lo_ = pt, lo_last_ = true;
      if (pt.y > hi_.y) hi_ = pt, lo_last_ = false;
      return;
    }
    close_column();
    column_open_ = true;
    column_ = col;
    lo_ = hi_ = pt;
    lo_last_ = false;
  }

  // Draws the run (under-stroke, then main) when it has two points or more; returns its last
  // point when there was one.
  std::optional<ui_core::Vec2> flush() {
    close_column();
    std::optional<ui_core::Vec2> last;
    if (count_ > 0) last = points_[count_ - 1];
    if (count_ >= 2 && drawn()) {
      const std::span<const ui_core::Vec2> pts(points_.data(), count_);
      if (o_.under && visible(*o_.under))
        p_.path(pts, false, ui_core::Color{}, ui_core::Stroke{o_.under->width, o_.under->colour});
      if (visible(o_.main))
        p_.path(pts, false, ui_core::Color{}, ui_core::Stroke{o_.main.width, o_.main.colour});
    }
    count_ = 0;
    return last;
  }

 private:
  void close_column() {
    if (!column_open_) return;
    column_open_ = false;
    if (lo_ == hi_) {
      keep(lo_);
    } else if (lo_last_) {
      keep(hi_), keep(lo_);
    } else {
      keep(lo_), keep(hi_);
    }
  }

  // Points closer than 1 across and 0.6 down to the last kept one are dropped.
  void keep(ui_core::Vec2 pt) {
    if (count_ > 0) {
      const ui_core::Vec2 last = points_[count_ - 1];
      if (std::fabs(last.x - pt.x) < 1.0f && std::fabs(last.y - pt.y) < 0.6f) return;
    }
    if (count_ == points_.size()) {
      // Long runs are drawn in pieces that share their end point.
      const ui_core::Vec2 last = points_[count_ - 1];
      flush_piece();
      points_[count_++] = last;
    }
    points_[count_++] = pt;
  }

  void flush_piece() {
    const std::span<const ui_core::Vec2> pts(points_.data(), count_);
    count_ = 0;
    if (!drawn()) return;
    if (o_.under && visible(*o_.under))
      p_.path(pts, false, ui_core::Color{}, ui_core::Stroke{o_.under->width, o_.under->colour});
    if (visible(o_.main))
      p_.path(pts, false, ui_core::Color{}, ui_core::Stroke{o_.main.width, o_.main.colour});
  }

  bool drawn() const { return o_.part == CurvePart::all || o_.part == part_; }

  ui_core::Painter& p_;
  const TraceOptions& o_;
  float ppp_;
  std::array<ui_core::Vec2, 2048> points_{};
  std::size_t count_ = 0;
  bool column_open_ = false;
  float column_ = 0.0f;
  ui_core::Vec2 lo_, hi_;
  bool lo_last_ = false;
  CurvePart part_ = CurvePart::before;
};

}  // namespace

void curve_overrides_for_drag(std::span<const NoteBlob> notes, const CanvasDrag* drag, const ScaleMask& scale,
                              std::vector<CurveOverride>& out) {
  out.clear();
  if (drag == nullptr) return;
  // The drag's entries are in the notes' order: the notes are walked, each entry found by id.
  if (const auto* pd = std::get_if<PitchDrag>(drag)) {
    for (const NoteBlob& n : notes) {
      const DragEntry* e = find_drag_entry(pd->entries, pd->by_id, n.id);
      if (e == nullptr) continue;
      float target = pcm_core::ordered_clamp(e->start + pd->delta, 24.0f, 96.0f);
      if (pd->snap) target = snap_pitch_to_scale(scale, target);
      const float offset = target - note_pitch_or_60(n);
      if (std::fabs(offset) > 0.0001f) out.push_back({n.start, n.end, offset});
    }
  } else if (const auto* ld = std::get_if<LaneDrag>(drag); ld && ld->lane == LaneKind::Fine) {
    for (const NoteBlob& n : notes) {
      const DragEntry* e = find_drag_entry(ld->entries, ld->by_id, n.id);
      if (e == nullptr) continue;
      const float value = e->start + ld->delta;
      const float v =
          std::isfinite(value) ? std::round(pcm_core::ordered_clamp(value, -100.0f, 100.0f)) : 0.0f;
      const float current = std::isfinite(n.fine) ? n.fine : 0.0f;
      const float offset = (v - current) / 100.0f;
      if (std::fabs(offset) > 0.0001f) out.push_back({n.start, n.end, offset});
    }
  }
}

void curve_moving_spans(std::span<const NoteBlob> notes, const CanvasDrag* drag,
                        std::vector<CurveOverride>& out, std::vector<BlobKey>& ids) {
  out.clear();
  if (drag == nullptr) return;
  std::span<const DragEntry> entries;
  if (const auto* pd = std::get_if<PitchDrag>(drag)) entries = pd->entries;
  else if (const auto* ld = std::get_if<LaneDrag>(drag); ld && ld->lane == LaneKind::Fine) entries = ld->entries;
  if (entries.empty()) return;
  ids.clear();
  for (const DragEntry& e : entries) ids.push_back(e.id);
  std::sort(ids.begin(), ids.end());
  for (const NoteBlob& n : notes)
    if (std::isfinite(n.start) && std::isfinite(n.end) && std::binary_search(ids.begin(), ids.end(), n.id))
      out.push_back({n.start - kOverrideMargin, n.end + kOverrideMargin, 0.0f});
  std::sort(out.begin(), out.end(), [](const CurveOverride& a, const CurveOverride& b) { return a.start < b.start; });
  // Overlapping spans merged, so a walk in time order meets them one after another.
  std::size_t kept = 0;
  for (const CurveOverride& s : out) {
    if (kept > 0 && s.start <= out[kept - 1].end) out[kept - 1].end = std::fmax(out[kept - 1].end, s.end);
    else out[kept++] = s;
  }
  out.resize(kept);
}

void trace_curve(ui_core::Painter& p, const PlotGeometry& g, std::span<const ContourPoint> points,
                 const TraceOptions& o) {
  if (points.empty()) return;
  const bool moving_only = o.part == CurvePart::moving;
  if (moving_only && o.moving.empty()) return;
  const float ppp = std::isfinite(o.pixels_per_point) && o.pixels_per_point > 0.0f ? o.pixels_per_point : 1.0f;
  Run run(p, o, ppp);
  GlideSource glide;
  bool open = false;  // the previous point was voiced
  double prev_time = 0.0;
  float prev_pitch = 0.0f;
  const float left_cull = g.plot.min.x - 12.0f;
  const float right_cull = g.rect.max.x + 12.0f;

  const auto flush = [&](bool record, double time) {
    const std::optional<ui_core::Vec2> last = run.flush();
    if (record && last) glide = {true, time, *last};
  };
  const auto x_of = [&](double t) {
    const double shown = o.time_drag && o.time_map ? o.time_map(*o.time_drag, t) : t;
    return g.time_to_x(shown);
  };
  const auto voiced = [&](const ContourPoint& pt) { return pt.voiced == 1 && std::isfinite(pt.pitch); };

  // Voiced stretches (no unvoiced point, no step over 0.085 s) are cut only where they meet
  // their spans' times, never by how far a drag has gone. A chain holds the stretches that
  // glides may join: each within a glide's reach of the last. Its parts are found when the
  // walk comes to it: `moving_from` .. `moving_to` the indices of its moving part.
  std::size_t chain_end = 0;  // one past the current chain's last point
  std::size_t moving_from = 0, moving_to = 0;
  const auto meets_span = [&](double lo, double hi) {
    const auto s = std::partition_point(o.moving.begin(), o.moving.end(), [&](const CurveOverride& m) { return m.end < lo; });
    return s != o.moving.end() && s->start <= hi;
  };
  const auto chain_at = [&](std::size_t i) {
    moving_from = moving_to = i;
    bool found = false;
    std::size_t stretch = i;  // the current stretch's first point
    double lo = points[i].time, hi = lo, last = lo;
    const auto close_stretch = [&](std::size_t end) {
      if (!meets_span(lo, hi)) return;
      if (!found) moving_from = stretch;
      found = true;
      moving_to = end;
    };
    std::size_t k = i + 1, end = i + 1;
    bool gap = false;  // an unvoiced point since the last voiced one
    for (; k < points.size(); ++k) {
      if (!voiced(points[k])) {
        gap = true;
        continue;
      }
      const double t = points[k].time;
      if (!(t - last <= kGlideMaxGap)) break;
      if (gap || !(t - last <= 0.085)) {
        close_stretch(end);
        stretch = k;
        lo = hi = t;
      }
      gap = false;
      last = t;
      lo = std::fmin(lo, t), hi = std::fmax(hi, t);
      end = k + 1;
    }
    close_stretch(end);
    chain_end = end;
  };
  const auto part_of = [&](std::size_t i) {
    return moving_from == moving_to ? CurvePart::before
           : i < moving_from        ? CurvePart::before
           : i < moving_to          ? CurvePart::moving
                                    : CurvePart::after;
  };
  CurvePart glide_from = CurvePart::before;  // the part of the stretch a glide would leave

  // Start one point before the first one left of the cull line, so the gap test of the first
  // visible point still sees its predecessor. The moving part alone starts at the group of
  // the first moving span.
  std::size_t first = 0;
  if (!o.time_drag) {
    const double t_left = g.x_to_time(left_cull);
    const auto it = std::partition_point(points.begin(), points.end(),
                                         [&](const ContourPoint& pt) { return pt.time < t_left; });
    first = static_cast<std::size_t>(it - points.begin());
    first = first > 0 ? first - 1 : 0;
    if (moving_only) {  // back to where the chain of the first moving span starts
      const double t0 = o.moving.front().start;
      std::size_t k = static_cast<std::size_t>(
          std::partition_point(points.begin(), points.end(), [&](const ContourPoint& pt) { return pt.time < t0; }) -
          points.begin());
      double next = t0;
      while (k > first) {
        const ContourPoint& pt = points[k - 1];
        if (voiced(pt)) {
          if (!(next - pt.time <= kGlideMaxGap)) break;
          next = pt.time;
        }
        --k;
      }
      first = k > first ? k - 1 : first;
    }
  }

  // Overrides in order of their starts (a drag's notes in time order give them so) are met
  // with the points in time order: the first one not yet over is the only candidate, so a
  // drag of thousands of notes does not look through all of them at every point.
  const bool overrides_in_order = std::is_sorted(
      o.overrides.begin(), o.overrides.end(),
      [](const CurveOverride& a, const CurveOverride& b) { return a.start < b.start; });
  std::size_t current = 0;  // of the overrides: none before it covers a point from here on
  double current_time = -std::numeric_limits<double>::infinity();
  const auto override_at = [&](double t) {
    if (!overrides_in_order || !std::isfinite(t)) {
      for (const CurveOverride& ov : o.overrides)
        if (t >= ov.start - kOverrideMargin && t <= ov.end + kOverrideMargin) return ov.offset;
      return 0.0f;
    }
    if (t < current_time) current = 0;
    current_time = t;
    while (current < o.overrides.size() && !(t <= o.overrides[current].end + kOverrideMargin))
      ++current;
    if (current < o.overrides.size() && t >= o.overrides[current].start - kOverrideMargin)
      return o.overrides[current].offset;
    return 0.0f;
  };

  for (std::size_t i = first; i < points.size(); ++i) {
    const ContourPoint& pt = points[i];
    if (!voiced(pt)) {
      flush(open, prev_time);
      open = false;
      continue;
    }
    if (i >= chain_end) chain_at(i);
    const CurvePart part = part_of(i);
    // Overrides lie inside the moving spans, when those are given.
    const float offset =
        part == CurvePart::moving || o.moving.empty() ? override_at(pt.time) : 0.0f;
    const float pitch = pcm_core::ordered_clamp(pt.pitch + offset, 24.0f, 96.0f);
    if (open && (std::fabs(pitch - prev_pitch) > 2.2f || pt.time - prev_time > 0.085)) flush(true, prev_time);
    const float x = x_of(pt.time);
    if (x < left_cull) {
      prev_time = pt.time;
      prev_pitch = pitch;
      open = true;
      continue;
    }
    const float y = g.pitch_to_y(pitch);
    if (x > right_cull) {
      run.add({x, y}, part);
      flush(true, pt.time);
      open = false;
      break;
    }
    // A glide goes with the moving part when it leaves or enters it, else with where it leads.
    const CurvePart glide_part = glide_from == CurvePart::moving ? CurvePart::moving : part;
    if (run.empty() && o.glide && visible(*o.glide) && glide.set &&
        (o.part == CurvePart::all || o.part == glide_part)) {
      const double gap = pt.time - glide.time;
      if (gap >= 0.0 && gap <= kGlideMaxGap) {
        std::array<ui_core::Vec2, 9> bridge{};
        std::size_t count = 0;
        const float dx = std::fmax(x - glide.at.x, 1.0f);
        for (std::size_t k = 0; k < bridge.size(); ++k) {
          const float s = static_cast<float>(k) / 8.0f;
          const ui_core::Vec2 b{glide.at.x + s * dx,
                                glide.at.y + (3.0f - 2.0f * s) * s * s * (y - glide.at.y)};
          // The bridge only climbs or falls: within a pixel column its ends are its extremes,
          // so zoomed out a column keeps its first and last point.
          if (!o.full_detail && count >= 2 && std::floor(bridge[count - 2].x * ppp) == std::floor(b.x * ppp)) {
            bridge[count - 1] = b;
            continue;
          }
          bridge[count++] = b;
        }
        p.path(std::span<const ui_core::Vec2>(bridge.data(), count), false, ui_core::Color{},
               ui_core::Stroke{o.glide->width, o.glide->colour});
      }
    }
    // The moving part's walk ends where it does (its glide out drawn), past the last span.
    if (moving_only && part != CurvePart::moving && pt.time > o.moving.back().end) break;
    run.add({x, y}, part);
    glide_from = part;
    prev_time = pt.time;
    prev_pitch = pitch;
    open = true;
  }
  flush(open, prev_time);
}

void paint_curves(ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                  const CurvePaintInputs& in) {
  const bool dark = theme.dark;
  if (in.show_source_curve && !in.contour_a.empty() && (in.part == CurvePart::all || in.part == CurvePart::before)) {
    TraceOptions o;
    o.main = {1.05f, dark ? paint::rgba(148, 163, 184, 115) : paint::rgba(100, 116, 139, 125)};
    o.full_detail = in.full_detail;
    o.pixels_per_point = in.pixels_per_point;
    trace_curve(p, g, in.contour_a, o);
  }
  if (!in.contour_b.empty()) {
    TraceOptions o;
    o.overrides = in.overrides;
    o.moving = in.moving;
    o.part = in.part;
    o.time_drag = in.time_drag;
    o.time_map = in.time_map;
    o.main = {1.35f, dark ? paint::rgba(255, 246, 236, 242) : paint::rgb(168, 42, 24)};
    o.under =
        CurveStroke{2.6f, dark ? paint::rgba(12, 14, 20, 128) : paint::rgba(255, 255, 255, 128)};
    o.glide =
        CurveStroke{1.15f, dark ? paint::rgba(246, 168, 104, 148) : paint::rgba(194, 72, 28, 126)};
    o.full_detail = in.full_detail;
    o.pixels_per_point = in.pixels_per_point;
    trace_curve(p, g, in.contour_b, o);
  }
}

void paint_warp_markers(ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                        std::span<const CanvasWarpMarker> markers, const CanvasDrag* drag,
                        std::uint8_t tool) {
  if (markers.empty()) return;
  const ui_core::Color colour =
      paint::pick(theme.dark, paint::rgb(251, 191, 36), paint::rgb(217, 119, 6));
  const float y = p.clip_rect().min.y + 10.0f;
  const MarkerDrag* dragged = drag ? std::get_if<MarkerDrag>(drag) : nullptr;
  for (const CanvasWarpMarker& m : markers) {
    const bool is_dragged = dragged && dragged->index == m.index;
    const float x = g.time_to_x(is_dragged ? dragged->time : m.time);
    if (!(x >= g.plot.min.x && x <= g.rect.max.x)) continue;
    const bool strong = tool == 7 || is_dragged;
    paint::vline(p, x, y + 5.0f, g.plot.max.y, 1.0f, paint::faded(colour, strong ? 0.45f : 0.22f));
    const float a = strong ? 5.5f : 4.2f;
    const std::array<ui_core::Vec2, 4> diamond{ui_core::Vec2{x, y - a}, ui_core::Vec2{x + a, y},
                                               ui_core::Vec2{x, y + a}, ui_core::Vec2{x - a, y}};
    const ui_core::Stroke edge = theme.background.a > 0 ? ui_core::Stroke{1.0f, theme.background}
                                                        : ui_core::Stroke{0.0f, ui_core::Color{}};
    p.path(diamond, true, paint::faded(colour, strong ? 0.92f : 0.65f), edge);
  }
}

}  // namespace velt_pitch_kit
