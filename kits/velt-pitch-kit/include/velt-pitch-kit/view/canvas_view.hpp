// The one mapping between seconds, pitches and points that every painter and handler uses,
// and the operations on the canvas's view state (records/view_state.hpp).
//
// Times are seconds (f64), pitches MIDI numbers (f32, fraction = cents / 100), screen values
// points (f32). Nothing here allocates, fails or keeps state of its own; a clip shorter than
// 0.5 s counts as 0.5 s. GUI thread only.
#pragma once

#include <span>

#include "ui-core/geometry.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"
#include "velt-pitch-kit/records/view_state.hpp"

namespace velt_pitch_kit {

struct VisibleWindow {
  double start = 0.0;
  double duration = 0.0;
};

// The frame's layout: the canvas rectangle, the plot right of the key column, and the
// window and row height that map between seconds, pitches and points.
struct PlotGeometry {
  ui_core::Rect rect;
  ui_core::Rect plot;
  ui_core::Rect keys;
  double view_start = 0.0;
  double view_duration = 0.0;
  int low_pitch = kLowPitch;
  int top_pitch = kTopPitch;
  float row_height = kDefaultRowHeight;

  float time_to_x(double t) const;
  double x_to_time(float x) const;
  // The centre of a pitch's row (not finite: 60).
  float pitch_to_y(float pitch) const;
  // The top edge of an integer pitch's row.
  float row_top(int pitch) const;
};

// Over `rect`: key column clamp(width - 40, 24, 64) wide, plot to 14 before the right edge
// (at least 20 wide); row height clamped to 12..44.
PlotGeometry plot_geometry(ui_core::Rect rect, VisibleWindow window, float row_height);

// The deepest zoom for a clip of `total` seconds: kMaxZoom, or as deep as shows kDeepestWindow
// on a longer take, so single notes stay editable however long it is.
double max_zoom(double total);

VisibleWindow visible_window(const CanvasView& view, double total);
// Horizontal zoom by `factor` keeping the time under `anchor` (0..1 of the plot) in place.
void zoom_at(CanvasView& view, double total, double factor, double anchor);
// Row zoom by `factor` keeping the pitch `anchor_y` points below the visible top in place;
// writes pending_scroll_y, and nothing at all when the row height would not change.
void zoom_rows(CanvasView& view, float factor, float anchor_y);
void zoom_rows_about_center(CanvasView& view, float factor);
// Fits the window to the selected notes (all when the selection is empty) and asks the next
// frame to centre their pitch range; with no usable note, resets the view.
void fit_view_to_notes(CanvasView& view, std::span<const NoteBlob> notes, const Selection& selection, double total);
float scroll_fraction(const CanvasView& view, double total);
void set_scroll_fraction(CanvasView& view, double total, float fraction);
// A drag, a marquee or a stroke is in progress.
bool canvas_view_is_busy(const CanvasView& view);
// Moves the window by `d` points of a plot `plot_width` wide (positive: earlier times).
void pan_view(CanvasView& view, double total, float plot_width, float d);
// The application's reset: zoom 1, offset 0, default rows, fit again.
void reset_canvas_view(CanvasView& view);

}  // namespace velt_pitch_kit
