// The retime gesture: length limits by natural length, snapping to the next note with its
// join mark, touching neighbours, ripple with its readout and time mapping, and bounds that
// leave no room.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gesture_scene.hpp"
#include "velt-pitch-kit/canvas/edit_overlays.hpp"
#include "velt-pitch-kit/canvas/retime.hpp"

namespace velt_pitch_kit::scene_tests {
namespace {

using RetimeLog = std::vector<std::string>;

// 100 points a second from x 0.
PlotGeometry hundred_per_second() {
  PlotGeometry g;
  g.rect = g.plot = ui_core::Rect{{0, 0}, {1000, 400}};
  g.view_start = 0.0;
  g.view_duration = 10.0;
  return g;
}

// The end edge of `notes[i]` pressed and moved by dx points.
TimeDrag drag_end(std::span<const NoteBlob> notes, std::size_t i, float dx, bool fine = false, bool alt = false,
                  double total = 10.0) {
  const PlotGeometry g = hundred_per_second();
  const NoteBlob& n = notes[i];
  const float x1 = g.time_to_x(n.end);
  TimeDrag d = begin_retime_gesture(notes, n, g.time_to_x(n.start), x1, x1 - 1.0f, 100.0f);
  update_retime(d, g, fine, alt, x1 - 1.0f + dx, 100.0f, total);
  return d;
}

TEST(Retime, LengthStaysWithinAQuarterAndFourTimesNatural) {
  NoteBlob n = note(1, 1.0, 2.0, 60.0f);
  n.natural_length = 1.0;
  const std::vector<NoteBlob> notes{n};
  struct Case {
    float dx;
    double end;
  };
  const Case cases[] = {{50.0f, 2.5}, {500.0f, 5.0}, {-60.0f, 1.4}, {-95.0f, 1.25}, {-400.0f, 1.25}};
  for (const Case& c : cases) {
    const TimeDrag d = drag_end(notes, 0, c.dx);
    EXPECT_NEAR(d.new_end, c.end, 1e-9) << c.dx;
    EXPECT_DOUBLE_EQ(d.new_start, 1.0);
  }
  // A natural length that is not usable falls back to the note's own.
  n.natural_length = std::numeric_limits<double>::quiet_NaN();
  EXPECT_DOUBLE_EQ(note_natural_length(n), 1.0);
  n.end = n.start;
  EXPECT_DOUBLE_EQ(note_natural_length(n), 0.001);
}

TEST(Retime, EndSnapsToTheNextNoteWithAJoinMarkButNotWhenFine) {
  const std::vector<NoteBlob> notes{note(1, 1.0, 1.25, 60.0f), note(2, 1.5, 2.0, 62.0f)};
  // 1.25 + 0.18 = 1.43 s is 7 points short of 1.5: it snaps.
  TimeDrag d = drag_end(notes, 0, 18.0f);
  EXPECT_DOUBLE_EQ(d.new_end, 1.5);
  EXPECT_FALSE(d.next_present);
  EXPECT_TRUE(d.free_next_present);
  // 9 points short: it does not.
  EXPECT_NEAR(drag_end(notes, 0, 16.0f).new_end, 1.41, 1e-9);
  // Fine never snaps.
  EXPECT_NEAR(drag_end(notes, 0, 18.0f, true).new_end, 1.43, 1e-9);

  // The join mark: a line at 1.5 s from 18 above the blob to 18 below it, in the handles'
  // colour at alpha 217; none when not joined.
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  const PlotGeometry g = hundred_per_second();
  const auto lines_at = [&](const TimeDrag& drag, float x) {
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, ui_core::Rect{{0, 0}, {1000, 400}});
      const CanvasDrag cd{drag};
      paint_retime_handles(p, g, true, &cd, 1, ui_core::Rect{{100, 100}, {150, 120}});
    });
    std::vector<ui_core::ShapeRecord> out;
    for (const ui_core::ShapeRecord& r : h.last().shapes)
      if (r.kind == ui_core::ShapeKind::line && std::fabs(r.rect.center().x - x) < 1.0f)
        out.push_back(r);
    return out;
  };
  const std::vector<ui_core::ShapeRecord> marks = lines_at(d, 150.0f);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NEAR(marks[0].rect.min.y, 82.0f, 1.0f);
  EXPECT_NEAR(marks[0].rect.max.y, 138.0f, 1.0f);
  EXPECT_EQ(marks[0].color, ui_core::Color::from_straight(252, 211, 125, 217));
  EXPECT_TRUE(lines_at(drag_end(notes, 0, 18.0f, true), 150.0f).empty());
  // The end handle itself (the end edge only, no neighbours: orange).
  const std::vector<ui_core::ShapeRecord> handles = lines_at(d, 149.0f);
  ASSERT_FALSE(handles.empty());
  EXPECT_EQ(handles[0].color, ui_core::Color::opaque(252, 211, 125));
}

TEST(Retime, TouchingPreviousNeighbourFollowsTheStart) {
  GestureScene s;
  s.notes = {note(1, 0.5, 1.0, 90.0f), note(2, 1.005, 1.5, 90.0f)};
  s.view.tool = 7;
  s.run();
  const ui_core::Vec2 start = s.at(1.005, 90.0f);
  s.drag({start.x + 2.0f, start.y}, {start.x + 2.0f - 10.98f, start.y});  // 0.2 s earlier
  EXPECT_EQ(s.log, (RetimeLog{"Select{2}", "Retime 2 0.805..1.500 prev 1 0.500..0.805 c0",
                        "Retime 2 0.805..1.500 prev 1 0.500..0.805 c1"}));

  // The whole note dragged: both neighbours, and the readout says so.
  GestureScene w;
  w.notes = {note(1, 0.5, 1.0, 90.0f), note(2, 1.0, 1.5, 90.0f), note(3, 1.5, 2.0, 90.0f)};
  w.view.tool = 7;
  w.run();
  const ui_core::Vec2 mid = w.at(1.25, 90.0f);
  w.press(mid);
  w.move({mid.x + 10.98f, mid.y});  // 0.2 s later
  ASSERT_FALSE(w.log.empty());
  EXPECT_EQ(w.log.back(), "Retime 2 1.200..1.700 prev 1 0.500..1.200 next 3 1.700..2.000 c0");
  EXPECT_TRUE(w.has_text("SEAM \u00b7 1.20s \u2013 1.70s  (500 ms)"));
  w.release({mid.x + 10.98f, mid.y});
}

TEST(Retime, RippleMovesLaterMaterialAndReadsSo) {
  NoteBlob n = note(1, 1.0, 1.25, 60.0f);
  const std::vector<NoteBlob> notes{n, note(2, 1.25, 1.6, 60.0f), note(3, 3.0, 3.5, 60.0f)};
  const PlotGeometry g = hundred_per_second();
  // The body grabbed with alt: the whole note moves 40 ms later, the next note is left alone.
  TimeDrag d = begin_retime_gesture(notes, notes[0], 100.0f, 125.0f, 112.0f, 100.0f);
  EXPECT_TRUE(d.move_whole);
  const RetimeNote r = update_retime(d, g, false, true, 116.0f, 100.0f, 10.0);
  EXPECT_TRUE(r.ripple);
  EXPECT_FALSE(r.next_present);
  EXPECT_NEAR(r.new_start, 1.04, 1e-9);
  EXPECT_NEAR(r.new_end, 1.29, 1e-9);
  CanvasView view = canvas_view_new();
  view.drag = d;
  EXPECT_EQ(drag_readout_text(view, chromatic_scale_mask(), {}), "RIPPLE +40 ms \u00b7 1.04s \u2013 1.29s");
  EXPECT_NEAR(retime_map_time(view.drag, 3.2), 3.24, 1e-9);
  EXPECT_NEAR(retime_map_time(view.drag, 1.125), 1.165, 1e-9);
  EXPECT_DOUBLE_EQ(retime_map_time(view.drag, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(retime_map_time(std::nullopt, 3.2), 3.2);

  // Without alt the touching next note gives way instead and nothing later moves.
  TimeDrag e = begin_retime_gesture(notes, notes[0], 100.0f, 125.0f, 112.0f, 100.0f);
  update_retime(e, g, false, false, 116.0f, 100.0f, 10.0);
  view.drag = e;
  EXPECT_DOUBLE_EQ(retime_map_time(view.drag, 3.2), 3.2);
  EXPECT_NEAR(retime_map_time(view.drag, 1.6), 1.6, 1e-9);
  EXPECT_NEAR(retime_map_time(view.drag, 1.25 + 0.35 / 2), 1.29 + 0.31 / 2, 1e-9);
}

TEST(Retime, NoRoomLeavesTheSpanAndStillSends) {
  // A note lying past the clip's end with another before it: the whole-note bounds cross.
  const std::vector<NoteBlob> notes{note(1, 2.0, 3.0, 60.0f), note(2, 3.2, 3.6, 60.0f)};
  const PlotGeometry g = hundred_per_second();
  TimeDrag d = begin_retime_gesture(notes, notes[1], 320.0f, 360.0f, 340.0f, 100.0f);
  ASSERT_TRUE(d.move_whole);
  for (float x : {300.0f, 340.0f, 500.0f, -1e30f, std::numeric_limits<float>::quiet_NaN()}) {
    const RetimeNote r = update_retime(d, g, false, false, x, 100.0f, 0.5);
    EXPECT_DOUBLE_EQ(r.new_start, 3.2) << x;
    EXPECT_DOUBLE_EQ(r.new_end, 3.6) << x;
    EXPECT_FALSE(r.commit);
  }
  // Ripple has room up to 4 s past the start: the same move goes through.
  const RetimeNote r = update_retime(d, g, false, true, 360.0f, 100.0f, 0.5);
  EXPECT_NEAR(r.new_start, 3.4, 1e-9);
  // Edges whose neighbours leave no room keep a valid span.
  const std::vector<NoteBlob> tight{note(1, 0.0, 1.0, 60.0f), note(2, 1.0, 1.001, 60.0f), note(3, 1.001, 2.0, 60.0f)};
  for (std::size_t i = 0; i < tight.size(); ++i)
    for (float x : {0.0f, 100.0f, 100.05f, 200.0f, 1000.0f}) {
      const BlobRect b{g.time_to_x(tight[i].start), 0, std::fmax(g.time_to_x(tight[i].end), g.time_to_x(tight[i].start) + 10.0f), 10, 60};
      for (float press : {b.x0, b.x1, 0.5f * (b.x0 + b.x1)}) {
        TimeDrag t = begin_retime_gesture(tight, tight[i], b.x0, b.x1, press, 5.0f);
        const RetimeNote rec = update_retime(t, g, false, false, x, 5.0f, 10.0);
        EXPECT_TRUE(std::isfinite(rec.new_start) && std::isfinite(rec.new_end));
        EXPECT_GE(rec.new_end, rec.new_start) << i << " " << x << " " << press;
      }
    }
}

}  // namespace
}  // namespace velt_pitch_kit::scene_tests
