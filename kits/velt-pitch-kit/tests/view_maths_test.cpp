// The view's window and zoom maths, fit, scroll fraction and row zoom, and that none of
// these operations touches the heap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace velt_pitch_kit {
namespace {

constexpr double kViewMathsNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

NoteBlob note(BlobKey id, double start, double end, float pitch) {
  NoteBlob n;
  n.id = id;
  n.start = start;
  n.end = end;
  n.pitch = pitch;
  return n;
}

TEST(VisibleWindow, FollowsZoomOffsetAndClipLength) {
  struct Case {
    const char* what;
    double total, zoom, offset;
    double start, duration;
    float fraction;
  };
  const Case cases[] = {
      {"10 s at zoom 1", 10.0, 1.0, 0.0, 0.0, 10.0, 0.0f},
      {"10 s at zoom 24", 10.0, 24.0, 0.0, 0.0, 10.0 / 24.0, 0.0f},
      {"a stored zoom of 100 acts as 24", 10.0, 100.0, 0.0, 0.0, 10.0 / 24.0, 0.0f},
      {"a zoom below 1 acts as 1", 10.0, 0.2, 3.0, 0.0, 10.0, 0.0f},
      {"0.1 s clip behaves as 0.5 s", 0.1, 1.0, 0.0, 0.0, 0.5, 0.0f},
      {"0.1 s clip at zoom 24: 0.25 s floor", 0.1, 24.0, 0.0, 0.0, 0.25, 0.0f},
      {"offset past the end at zoom 2", 10.0, 2.0, 1000.0, 5.0, 5.0, 1.0f},
      {"offset past the end at zoom 1", 10.0, 1.0, 1000.0, 0.0, 10.0, 0.0f},
      {"negative offset", 10.0, 2.0, -4.0, 0.0, 5.0, 0.0f},
      {"half way", 10.0, 2.0, 2.5, 2.5, 5.0, 0.5f},
      {"NaN offset gives 0", 10.0, 2.0, kViewMathsNaN, 0.0, 5.0, 0.0f},
      {"infinite offset gives 0", 10.0, 2.0, kInf, 0.0, 5.0, 0.0f},
      {"NaN total acts as 0.5 s", kViewMathsNaN, 1.0, 0.0, 0.0, 0.5, 0.0f},
      {"NaN zoom acts as 1", 10.0, kViewMathsNaN, 0.0, 0.0, 10.0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CanvasView view = canvas_view_new();
    view.zoom = c.zoom;
    view.offset = c.offset;
    const VisibleWindow w = visible_window(view, c.total);
    EXPECT_DOUBLE_EQ(w.start, c.start);
    EXPECT_DOUBLE_EQ(w.duration, c.duration);
    EXPECT_FLOAT_EQ(scroll_fraction(view, c.total), c.fraction);
  }
}

TEST(ZoomAt, KeepsTheAnchoredTimeAndClampsTheZoom) {
  struct Case {
    const char* what;
    double zoom, offset, factor, anchor;
    double zoom_after, start_after, duration_after;
  };
  const Case cases[] = {
      {"1 to 2 about the middle", 1.0, 0.0, 2.0, 0.5, 2.0, 2.5, 5.0},
      {"1 to 2 about the left edge", 1.0, 0.0, 2.0, 0.0, 2.0, 0.0, 5.0},
      {"1 to 2 about the right edge", 1.0, 0.0, 2.0, 1.0, 2.0, 5.0, 5.0},
      {"anchor beyond 1 acts as 1", 1.0, 0.0, 2.0, 7.0, 2.0, 5.0, 5.0},
      {"zoom capped at 24", 12.0, 0.0, 10.0, 0.0, 24.0, 0.0, 10.0 / 24.0},
      {"zoom out stops at 1", 2.0, 5.0, 0.1, 0.5, 1.0, 0.0, 10.0},
      {"NaN factor keeps the zoom", 2.0, 2.0, kViewMathsNaN, 0.5, 2.0, 2.0, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CanvasView view = canvas_view_new();
    view.zoom = c.zoom;
    view.offset = c.offset;
    zoom_at(view, 10.0, c.factor, c.anchor);
    EXPECT_DOUBLE_EQ(view.zoom, c.zoom_after);
    const VisibleWindow w = visible_window(view, 10.0);
    EXPECT_NEAR(w.start, c.start_after, 1e-12);
    EXPECT_NEAR(w.duration, c.duration_after, 1e-12);
  }
}

// However long the take, zooming all the way in shows about 2 s, so single notes stay
// editable; every way of zooming stops at the same depth.
TEST(ZoomAt, TheDeepestZoomShowsTwoSecondsOfALongTake) {
  struct Case {
    const char* what;
    double total;
    double deepest;  // the window at the deepest zoom, seconds
  };
  const Case cases[] = {
      {"a 10 s take: zoom 24", 10.0, 10.0 / 24.0},
      {"48 s: both rules agree", 48.0, 2.0},
      {"a 30-minute take", 1800.0, 2.0},
      {"three hours", 10800.0, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(max_zoom(c.total), std::fmax(24.0, c.total / 2.0));
    CanvasView view = canvas_view_new();
    for (int i = 0; i < 200; ++i) zoom_at(view, c.total, 1.4, 0.5);
    EXPECT_NEAR(visible_window(view, c.total).duration, c.deepest, 1e-9);
    // A stored zoom beyond it (an older project's view) acts as the deepest.
    view.zoom = 1e12;
    EXPECT_NEAR(visible_window(view, c.total).duration, c.deepest, 1e-9);
    // Fitting one short note (0.7 s with its margins) zooms as far as the depth allows.
    const std::vector<NoteBlob> one{note(1, c.total / 2.0, c.total / 2.0 + 0.2, 60.0f)};
    fit_view_to_notes(view, one, {}, c.total);
    EXPECT_NEAR(visible_window(view, c.total).duration, std::fmax(c.deepest, 0.7), 1e-9);
  }
  EXPECT_DOUBLE_EQ(max_zoom(kViewMathsNaN), 24.0);
}

TEST(ZoomRows, KeepsThePitchUnderTheAnchorAndDoesNothingAtTheLimit) {
  CanvasView view = canvas_view_new();
  view.scroll_y = 100.0f;
  zoom_rows(view, 2.0f, 50.0f);
  EXPECT_FLOAT_EQ(view.row_height, 44.0f);
  // The content point 150 at 22 per row is 300 at 44: the anchor stays 50 below the top.
  ASSERT_TRUE(view.pending_scroll_y.has_value());
  EXPECT_FLOAT_EQ(*view.pending_scroll_y, 250.0f);

  // Already at 44 and zooming in: nothing changes, not even the pending scroll.
  view.pending_scroll_y.reset();
  zoom_rows(view, 1.5f, 50.0f);
  EXPECT_FLOAT_EQ(view.row_height, 44.0f);
  EXPECT_FALSE(view.pending_scroll_y.has_value());

  // A pending scroll is the base of the next zoom; the scroll never goes negative.
  view.pending_scroll_y = 0.0f;
  zoom_rows(view, 0.25f, 10.0f);
  EXPECT_FLOAT_EQ(view.row_height, 12.0f);
  EXPECT_FLOAT_EQ(*view.pending_scroll_y, 0.0f);

  // About the centre: half the plot height, at least 80.
  CanvasView centred = canvas_view_new();
  centred.plot_height = 100.0f;
  zoom_rows_about_center(centred, 2.0f);
  EXPECT_FLOAT_EQ(*centred.pending_scroll_y, 80.0f);  // (0 + 80) / 22 * 44 - 80
}

TEST(FitViewToNotes, FitsTheSelectionOrEveryNoteAndResetsWithoutOne) {
  const NoteBlob notes[] = {note(1, 2.0, 2.5, 64.0f), note(2, 6.0, 7.0, 50.0f), note(3, 8.0, 9.0, NAN)};
  CanvasView view = canvas_view_new();
  view.pending_scroll_y = 40.0f;
  fit_view_to_notes(view, std::span(notes).first(1), {}, 10.0);
  EXPECT_DOUBLE_EQ(view.zoom, 10.0);
  EXPECT_DOUBLE_EQ(view.offset, 1.75);
  EXPECT_EQ(view.pending_centre_pitch, 64.0f);
  EXPECT_FALSE(view.pending_scroll_y.has_value());

  // The selection picks the notes; a non-finite pitch stays out of the pitch extent.
  fit_view_to_notes(view, notes, Selection{2, 3}, 10.0);
  // span 3, pad 0.66, window 4.32 s
  EXPECT_NEAR(view.zoom, 10.0 / 4.32, 1e-12);
  EXPECT_NEAR(view.offset, 6.0 - 0.66, 1e-12);
  EXPECT_EQ(view.pending_centre_pitch, 50.0f);

  // No usable note: the view is reset.
  view.row_height = 30.0f;
  view.auto_fitted = true;
  view.pending_scroll_y = 12.0f;
  fit_view_to_notes(view, {}, {}, 10.0);
  EXPECT_DOUBLE_EQ(view.zoom, 1.0);
  EXPECT_DOUBLE_EQ(view.offset, 0.0);
  EXPECT_FLOAT_EQ(view.row_height, 22.0f);
  EXPECT_FALSE(view.auto_fitted);
  EXPECT_FALSE(view.pending_scroll_y.has_value());

  // Only pitchless notes: reset too.
  view.zoom = 5.0;
  fit_view_to_notes(view, std::span(notes).subspan(2), {}, 10.0);
  EXPECT_DOUBLE_EQ(view.zoom, 1.0);
}

TEST(ScrollFraction, RoundTripsAndClamps) {
  CanvasView view = canvas_view_new();
  view.zoom = 4.0;
  set_scroll_fraction(view, 10.0, 0.5f);
  EXPECT_DOUBLE_EQ(view.offset, 3.75);
  EXPECT_FLOAT_EQ(scroll_fraction(view, 10.0), 0.5f);
  set_scroll_fraction(view, 10.0, 3.0f);
  EXPECT_DOUBLE_EQ(view.offset, 7.5);
  set_scroll_fraction(view, 10.0, std::nanf(""));
  EXPECT_DOUBLE_EQ(view.offset, 0.0);
}

TEST(PlotGeometry, LaysOutTheKeyColumnAndMapsBothWays) {
  const PlotGeometry g =
      plot_geometry(ui_core::Rect{{10, 20}, {610, 420}}, VisibleWindow{2.0, 4.0}, 30.0f);
  EXPECT_EQ(g.keys, (ui_core::Rect{{10, 20}, {74, 420}}));
  EXPECT_EQ(g.plot, (ui_core::Rect{{74, 20}, {596, 420}}));
  EXPECT_FLOAT_EQ(g.time_to_x(2.0), 74.0f);
  EXPECT_FLOAT_EQ(g.time_to_x(6.0), 596.0f);
  EXPECT_DOUBLE_EQ(g.x_to_time(335.0f), 4.0);
  EXPECT_FLOAT_EQ(g.pitch_to_y(96.0f), 35.0f);
  EXPECT_FLOAT_EQ(g.pitch_to_y(NAN), g.pitch_to_y(60.0f));
  EXPECT_FLOAT_EQ(g.row_top(95), 50.0f);

  // Narrow canvases: the key column is at least 24 wide and the plot at least 20.
  const PlotGeometry narrow =
      plot_geometry(ui_core::Rect{{0, 0}, {30, 100}}, VisibleWindow{0.0, 1.0}, 100.0f);
  EXPECT_FLOAT_EQ(narrow.plot.min.x, 24.0f);
  EXPECT_FLOAT_EQ(narrow.plot.max.x, 44.0f);
  EXPECT_FLOAT_EQ(narrow.row_height, 44.0f);
}

TEST(PanView, MovesByPlotFractionsWithinTheClip) {
  CanvasView view = canvas_view_new();
  view.zoom = 2.0;
  view.offset = 2.0;
  pan_view(view, 10.0, 500.0f, -100.0f);  // pointer moved left: later times
  EXPECT_DOUBLE_EQ(view.offset, 3.0);
  pan_view(view, 10.0, 500.0f, 10000.0f);
  EXPECT_DOUBLE_EQ(view.offset, 0.0);
  pan_view(view, 10.0, 500.0f, NAN);
  EXPECT_DOUBLE_EQ(view.offset, 0.0);
  pan_view(view, 10.0, 500.0f, -10000.0f);
  EXPECT_DOUBLE_EQ(view.offset, 5.0);
}

TEST(ViewOperations, NeverAllocate) {
  NoteBlob notes[40];
  for (int i = 0; i < 40; ++i) notes[i] = note(static_cast<BlobKey>(i), i * 0.5, i * 0.5 + 0.4, 50.0f + static_cast<float>(i % 12));
  const Selection selection{3, 7, 11};
  CanvasView view = canvas_view_new();
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    const alloc_guard::AudioSection section;
    for (int round = 0; round < 3; ++round) {
      zoom_at(view, 20.0, 1.7, 0.3);
      zoom_rows(view, 1.3f, 40.0f);
      zoom_rows_about_center(view, 0.8f);
      fit_view_to_notes(view, notes, selection, 20.0);
      fit_view_to_notes(view, notes, Selection{}, 20.0);
      set_scroll_fraction(view, 20.0, 0.4f);
      (void)scroll_fraction(view, 20.0);
      (void)visible_window(view, 20.0);
      pan_view(view, 20.0, 300.0f, 12.0f);
      (void)canvas_view_is_busy(view);
      const PlotGeometry g = plot_geometry(ui_core::Rect{{0, 0}, {640, 400}},
                                           visible_window(view, 20.0), view.row_height);
      (void)g.x_to_time(g.time_to_x(3.0));
    }
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
}

}  // namespace
}  // namespace velt_pitch_kit
