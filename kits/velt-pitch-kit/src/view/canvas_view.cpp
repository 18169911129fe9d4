/*
 * Keeps the canvas's zoom and scroll state and maps between time, pitch and plot coordinates. The
 * stored zoom and offset are brought into range each time they are read, so visible_window gives a
 * usable window even from a stale or NaN view. That window and a rectangle then make a
 * PlotGeometry, which does the conversions. Zooming, panning and fitting write the horizontal
 * state at once, but leave vertical moves as pending requests in the view, because the scroll
 * position itself is not written here.
 */
#include "velt-pitch-kit/view/canvas_view.hpp"

#include <cmath>
#include <limits>

#include "pcm-core/numeric.hpp"

namespace velt_pitch_kit {
namespace {

// max(total, 0.5); NaN counts as 0.5.
double clip_length(double total) { return std::fmax(total, 0.5); }

double zoom_in_range(double zoom, double t_len) {
  return std::isnan(zoom) ? kMinZoom : pcm_core::ordered_clamp(zoom, kMinZoom, max_zoom(t_len));
}

float rows_in_range(float row_height) {
  return std::isnan(row_height) ? kDefaultRowHeight
                                : pcm_core::ordered_clamp(row_height, kMinRowHeight, kMaxRowHeight);
}

// A 10 s clip at zoom 4 shows 2.5 s. The window is never shorter than 0.25 s, which fits because
// clip_length gives at least 0.5.
double window_duration(double t_len, double zoom) {
  return std::fmin(t_len, std::fmax(t_len / zoom_in_range(zoom, t_len), 0.25));
}

double window_start(double offset, double t_len, double duration) {
  if (!std::isfinite(offset)) return 0.0;
  return pcm_core::ordered_clamp(offset, 0.0, std::fmax(t_len - duration, 0.0));
}

}  // namespace

// A long clip may zoom beyond kMaxZoom, far enough to reach a window of kDeepestWindow. An
// infinite length falls back to kMaxZoom.
double max_zoom(double total) {
  const double t_len = clip_length(total);
  return std::isfinite(t_len) ? std::fmax(kMaxZoom, t_len / kDeepestWindow) : kMaxZoom;
}

float PlotGeometry::time_to_x(double t) const {
  const double left = plot.min.x;
  const double width = static_cast<double>(plot.max.x) - left;
  // The floor on the duration avoids dividing by zero in a geometry with an empty window.
  return static_cast<float>(left + (t - view_start) / std::fmax(view_duration, 0.000001) * width);
}

double PlotGeometry::x_to_time(float x) const {
  const double width = std::fmax(static_cast<double>(plot.max.x) - plot.min.x, 1.0);
  return view_start + (static_cast<double>(x) - plot.min.x) / width * view_duration;
}

float PlotGeometry::pitch_to_y(float pitch) const {
  const float p = std::isfinite(pitch) ? pitch : 60.0f;
  // The half row puts a whole pitch at the centre of its row, while row_top gives that row's upper
  // edge.
  return plot.min.y + (static_cast<float>(top_pitch) - p + 0.5f) * row_height;
}

float PlotGeometry::row_top(int pitch) const {
  return plot.min.y + static_cast<float>(top_pitch - pitch) * row_height;
}

PlotGeometry plot_geometry(ui_core::Rect rect, VisibleWindow window, float row_height) {
  PlotGeometry g;
  g.rect = rect;
  // The key column takes what is left after 40 points, within 24..64: a width of 80 gives 40, and
  // 640 gives 64.
  const float keys_w = pcm_core::ordered_clamp(rect.width() - 40.0f, 24.0f, 64.0f);
  const float left = rect.min.x + (std::isnan(keys_w) ? 24.0f : keys_w);
  // Keeps the plot at least 20 wide, even if it then runs past the right of a very narrow
  // rectangle.
  const float right = std::fmax(rect.max.x - 14.0f, left + 20.0f);
  g.plot = ui_core::Rect{{left, rect.min.y}, {right, rect.max.y}};
  g.keys = ui_core::Rect{rect.min, {left, rect.max.y}};
  g.view_start = window.start;
  g.view_duration = window.duration;
  g.row_height = rows_in_range(row_height);
  return g;
}

VisibleWindow visible_window(const CanvasView& view, double total) {
  const double t_len = clip_length(total);
  const double duration = window_duration(t_len, view.zoom);
  return {window_start(view.offset, t_len, duration), duration};
}

void zoom_at(CanvasView& view, double total, double factor, double anchor) {
  const double t_len = clip_length(total);
  const double old_duration = window_duration(t_len, view.zoom);
  const double old_start = window_start(view.offset, t_len, old_duration);
  const double wanted = view.zoom * factor;
  // A NaN product keeps the current zoom, brought into range.
  const double zoom = std::isnan(wanted)
                          ? zoom_in_range(view.zoom, t_len)
                          : pcm_core::ordered_clamp(wanted, kMinZoom, max_zoom(t_len));
  view.zoom = zoom;
  const double duration = std::fmax(t_len / zoom, 0.25);
  const double a = std::isnan(anchor) ? 0.0 : pcm_core::ordered_clamp(anchor, 0.0, 1.0);
  const double candidate = old_start + a * (old_duration - duration);
  view.offset =
      std::isfinite(candidate)
          ? pcm_core::ordered_clamp(
                candidate, 0.0, std::fmax(std::fmax(total, 0.25) - std::fmin(t_len, duration), 0.0))
          : 0.0;
}

void zoom_rows(CanvasView& view, float factor, float anchor_y) {
  const float old = rows_in_range(view.row_height);
  const float wanted = factor * old;
  if (std::isnan(wanted)) return;
  const float row = pcm_core::ordered_clamp(wanted, kMinRowHeight, kMaxRowHeight);
  if (std::fabs(row - old) < 0.001f) return;
  // Builds on a scroll request still waiting, so that several zooms before it is applied add up
  // instead of each starting from the old position.
  const float current = view.pending_scroll_y.value_or(view.scroll_y);
  const float a = std::fmax(anchor_y, 0.0f);
  view.row_height = row;
  // Scales the content position under the anchor, then subtracts the anchor again. With rows going
  // from 20 to 40, scroll 100 and anchor 50, it gives 150 / 20 * 40 - 50 = 250.
  view.pending_scroll_y = std::fmax((current + a) / old * row - a, 0.0f);
}

void zoom_rows_about_center(CanvasView& view, float factor) {
  zoom_rows(view, factor, std::fmax(view.plot_height * 0.5f, 80.0f));
}

// Fits the selected notes, or every note when nothing is selected. If no note qualifies, or none
// has a finite pitch, the infinite starting bounds survive and the view is reset.
void fit_view_to_notes(CanvasView& view, std::span<const NoteBlob> notes, const Selection& selection, double total) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  double start = kInf;
  double end = -kInf;
  float low = kInfF;
  float high = -kInfF;
  for (const NoteBlob& n : notes) {
    if (!selection.empty() && !selection.contains(n.id)) continue;
    if (n.start < start) start = n.start;
    if (n.end > end) end = n.end;
    if (std::isfinite(n.pitch)) {
      if (n.pitch < low) low = n.pitch;
      if (n.pitch > high) high = n.pitch;
    }
  }
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(low) || !std::isfinite(high)) {
    reset_canvas_view(view);
    return;
  }
  const double t_len = clip_length(total);
  const double span = end - start;
  const double pad = std::fmax(0.22 * span, 0.25);
  // Notes spanning 2..4 s in a 10 s clip get 0.44 s of padding on each side, so the window is 2.88
  // s, the zoom about 3.47 and the offset 1.56.
  const double window = std::fmin(t_len, std::fmax(span + 2.0 * pad, 0.4));
  view.zoom = zoom_in_range(t_len / window, t_len);
  const double s = start - pad;
  view.offset = std::isfinite(s) ? pcm_core::ordered_clamp(
                                       s, 0.0, std::fmax(t_len - std::fmax(0.15, window), 0.0))
                                 : 0.0;
  view.pending_centre_pitch = (low + high) / 2.0f;
  // Drops an earlier scroll request, which would compete with the centring asked for above.
  view.pending_scroll_y.reset();
}

float scroll_fraction(const CanvasView& view, double total) {
  const double t_len = clip_length(total);
  const double duration = window_duration(t_len, view.zoom);
  const double range = std::fmax(t_len - duration, 0.0);
  // The whole clip is in view, so there is nothing to scroll and the division below would be by
  // zero.
  if (range <= 0.000001) return 0.0f;
  const double start = window_start(view.offset, t_len, duration);
  return static_cast<float>(pcm_core::ordered_clamp(start / range, 0.0, 1.0));
}

void set_scroll_fraction(CanvasView& view, double total, float fraction) {
  const double t_len = clip_length(total);
  const double duration = window_duration(t_len, view.zoom);
  const double f =
      std::isnan(fraction) ? 0.0 : pcm_core::ordered_clamp(static_cast<double>(fraction), 0.0, 1.0);
  view.offset = f * std::fmax(t_len - duration, 0.0);
}

bool canvas_view_is_busy(const CanvasView& view) {
  return view.drag.has_value() || view.marquee.has_value() || view.stroke.has_value();
}

// A positive d moves the window earlier, so content follows the pointer: 100 points on a 500-point
// plot showing 5 s moves it back by 1 s.
void pan_view(CanvasView& view, double total, float plot_width, float d) {
  const VisibleWindow w = visible_window(view, total);
  const double width = std::fmax(static_cast<double>(plot_width), 1.0);
  const double candidate = w.start - static_cast<double>(d) / width * w.duration;
  view.offset = std::isfinite(candidate)
                    ? pcm_core::ordered_clamp(candidate, 0.0,
                                              std::fmax(std::fmax(total, 0.25) - w.duration, 0.0))
                    : 0.0;
}

void reset_canvas_view(CanvasView& view) {
  view.zoom = 1.0;
  view.offset = 0.0;
  view.row_height = kDefaultRowHeight;
  view.auto_fitted = false;
  view.pending_scroll_y.reset();
}

}  // namespace velt_pitch_kit
