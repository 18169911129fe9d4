// Plain clicks by tool (split, glue, select, seek), the drag readout's texts and bubble, the
// curve shifts a drag previews, and the check every outgoing record passes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gesture_scene.hpp"
#include "velt-pitch-kit/canvas/edit_checks.hpp"
#include "velt-pitch-kit/canvas/edit_overlays.hpp"
#include "velt-pitch-kit/canvas/pitch_curves.hpp"

namespace velt_pitch_kit::scene_tests {
namespace {

using Log = std::vector<std::string>;
// Float, for pitches and lane values; times use a double NaN. Ordered comparisons with NaN are
// false, so a check that only asks whether a value is below the minimum or above the maximum would
// let it through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each case gets a fresh scene and one click, then the whole log is compared, so an extra record
// fails as surely as a missing one. The gap between the notes (2.0 to 2.5) does not stop them
// merging.
TEST(ClickActions, SplitGlueSelectAndSeek) {
  struct Case {
    std::uint8_t tool;
    double t;          // clicked time at pitch 90; notes 1.0..2.0 and 2.5..3.0
    ui_core::Modifiers mods;
    Log expected;
  };
  // The window shows 10 s over 549 points, 54.9 points a second, so 5 points left of the edge is
  // 2.0 - 0.091 = 1.909 s.
  const double right1 = 2.0 - 5.0 / 54.9;
  const Case cases[] = {
      {5, right1, {}, {"Merge 1 2"}},                      // 5 points from the right edge
      {5, 2.0 - 20.0 / 54.9, {}, {"Split 1 1.636"}},       // 20 points: split where clicked
      {5, 2.0 - 20.0 / 54.9, {.alt = true}, {"Merge 1 2"}},
      {5, 3.0 - 5.0 / 54.9, {}, {"Split 2 2.909"}},        // the last note only splits
      {6, 1.5, {}, {"Merge 1 2"}},
      {6, 2.75, {}, {}},                                   // glue on the last note
      {0, 1.5, {.ctrl = true}, {}},
      {5, 1.5, {.ctrl = true}, {}},
      {8, 1.5, {}, {}},
      {0, 1.5, {}, {"Audition 90", "Select{1}"}},
      {0, 1.5, {.shift = true}, {"Audition 90", "Select{}"}},  // toggles 1 out
      {0, 2.75, {.shift = true}, {"Audition 90", "Select{1,2}"}},
      {0, 6.0, {}, {"Seek 6.000", "Select{}"}},
      {0, 6.0, {.shift = true}, {"Seek 6.000", "Select{1}"}},
  };
  for (const Case& c : cases) {
    GestureScene s;
    s.notes = {note(1, 1.0, 2.0, 90.0f), note(2, 2.5, 3.0, 90.0f)};
    // Note 1 starts out selected, which is why a shift-click on it gives an empty selection, and
    // one on note 2 gives both.
    s.selection = {1};
    s.view.tool = c.tool;
    s.run();
    s.click(s.at(c.t, 90.0f), c.mods);
    EXPECT_EQ(s.log, c.expected) << int{c.tool} << " at " << c.t;
  }
}

TEST(DragReadout, TextsByDrag) {
  ScaleMask c_major{};
  for (int pc : {0, 2, 4, 5, 7, 9, 11}) c_major.allowed[static_cast<std::size_t>(pc)] = true;
  const LaneLabels lanes{"Gain", "Formant", "Vibrato", "Drift", "Fine"};
  // The grabbed note is entry 1, placed second behind a decoy at pitch 50, so a readout that just
  // took the first entry would show the wrong name.
  const auto pitch = [](float start, float delta, bool snap, bool fine) {
    PitchDrag d;
    d.entries = {DragEntry{4, 50.0f}, DragEntry{1, start}};
    d.note = 1;
    d.delta = delta;
    d.snap = snap;
    d.fine = fine;
    return CanvasDrag{d};
  };
  // Makes n entries with keys 1 to n, all starting at 0, so the text shows the delta itself. More
  // than one entry adds the count, and quick_adjust adds Ctrl.
  const auto lane = [](std::size_t n, bool quick) {
    LaneDrag d;
    for (std::size_t i = 0; i < n; ++i) d.entries.push_back(DragEntry{i + 1, 0.0f});
    d.note = 1;
    d.delta = 1.5f;
    d.quick_adjust = quick;
    return CanvasDrag{d};
  };
  // New times equal the old ones, hence the ripple of +0 ms. 1.0 and 1.25 are exact in binary, so
  // the length is exactly 250 ms.
  const auto time = [](bool prev, bool ripple) {
    TimeDrag d;
    d.start0 = 1.0;
    d.end0 = 1.25;
    d.new_start = 1.0;
    d.new_end = 1.25;
    d.prev_present = prev;
    d.ripple = ripple;
    return CanvasDrag{d};
  };
  struct Case {
    CanvasDrag drag;
    std::optional<std::string> text;
  };
  // The name and cents give the resulting pitch, the brackets the change from the start: 67 + 2.3
  // = 69.3 reads A4 +30 and +230. With both snap and fine set, the label is FINE. An empty
  // optional means the drag has no readout.
  const Case cases[] = {
      {pitch(67.0f, 2.0f, true, false), "A4 +0\u00a2  (+200\u00a2 \u00b7 SNAP)"},
      {pitch(67.0f, 2.0f, true, true), "A4 +0\u00a2  (+200\u00a2 \u00b7 FINE)"},
      {pitch(67.0f, 2.3f, false, false), "A4 +30\u00a2  (+230\u00a2 \u00b7 FREE)"},
      {pitch(95.0f, 5.0f, true, false), "C7 +0\u00a2  (+100\u00a2 \u00b7 SNAP)"},  // clamped to 96 first
      {pitch(67.0f, 1.0f, true, false), "G4 +0\u00a2  (+0\u00a2 \u00b7 SNAP)"},  // G♯: the tie goes down
      {lane(3, true), "Gain +1.5 dB (Ctrl \u00b7 \u00d73)"},
      {lane(1, true), "Gain +1.5 dB (Ctrl)"},
      {lane(3, false), "Gain +1.5 dB (\u00d73)"},
      {lane(1, false), "Gain +1.5 dB"},
      {time(false, false), "1.00s \u2013 1.25s  (250 ms)"},
      {time(true, false), "SEAM \u00b7 1.00s \u2013 1.25s  (250 ms)"},
      {time(false, true), "RIPPLE +0 ms \u00b7 1.00s \u2013 1.25s"},
      {ZoomDrag{}, "Zoom 2.0\u00d7 \u00b7 22px"},
      {PanDrag{}, std::nullopt},
      {MarkerDrag{}, std::nullopt},
  };
  for (const Case& c : cases) {
    CanvasView view = canvas_view_new();
    view.zoom = 2.0;
    // The zoom readout prints row height in whole points, so 22.4 must read 22px.
    view.row_height = 22.4f;
    view.drag = c.drag;
    EXPECT_EQ(drag_readout_text(view, c_major, lanes), c.text) << c.drag.index();
  }
  // A grabbed note without an entry reads nothing.
  CanvasView view = canvas_view_new();
  PitchDrag orphan;
  orphan.note = 9;
  view.drag = orphan;
  EXPECT_EQ(drag_readout_text(view, c_major, lanes), std::nullopt);
}

TEST(DragReadout, BubbleStaysInsideTheClip) {
  const ui_core::Rect clip{{64, 26}, {613, 387}};
  // Centred 16 points above the pointer where there is room.
  EXPECT_EQ(readout_bubble_rect(clip, {300, 200}, 100, 20),
            (ui_core::Rect{{250, 164}, {350, 184}}));
  // Pushed left to end 8 inside the right edge; never above the top + 6.
  EXPECT_EQ(readout_bubble_rect(clip, {610, 30}, 100, 20), (ui_core::Rect{{505, 32}, {605, 52}}));
  // Pushed right to start 8 inside the left edge, also when wider than the clip.
  EXPECT_EQ(readout_bubble_rect(clip, {70, 200}, 100, 20).min.x, 72.0f);
  // The right limit alone would put the left side at 613 - 8 - 900 = -295; the left limit wins,
  // and the bubble runs out on the right.
  EXPECT_EQ(readout_bubble_rect(clip, {300, 200}, 900, 20).min.x, 72.0f);

  // In a frame: a pitch drag shows its guide row and the bubble with the readout.
  GestureScene s;
  s.notes = {note(1, 1.0, 2.0, 88.0f)};
  s.run();
  const ui_core::Vec2 p = s.at(1.5, 88.0f);
  s.press(p);
  // Rows are 22 points high, so 44 points up is two semitones: 88 becomes 90, which is F♯6.
  s.move({p.x, p.y - 44.0f});
  const std::string text = "F\u266f6 +0\u00a2  (+200\u00a2 \u00b7 FREE)";
  bool found = false;
  for (const auto& t : s.h.last().texts)
    if (t.text == text) {
      found = true;
      EXPECT_GE(t.rect.min.x, 64.0f + 8.0f);
      EXPECT_LE(t.rect.max.y, p.y - 44.0f - 16.0f);
    }
  EXPECT_TRUE(found);
  const float guide_y = s.at(1.5, 90.0f).y;
  bool guide = false;
  // The guide must lie on the target row, 90, not the note's old row 88, and reach from the left
  // edge of the plot to at least x 626.5, beyond the 613 where the time window ends.
  for (const ui_core::ShapeRecord& r : s.shapes(ui_core::ShapeKind::line))
    guide |= r.rect.min.x <= 64.5f && r.rect.max.x >= 626.5f && std::fabs(r.rect.center().y - guide_y) < 0.01f;
  EXPECT_TRUE(guide);
  s.release({p.x, p.y - 44.0f});
}

TEST(DragPreview, CurveShiftsOfPitchAndFineLaneDrags) {
  GestureScene s;
  s.notes = {note(1, 1.0, 2.0, 90.0f), note(2, 3.0, 4.0, 88.0f)};
  s.run();
  const ui_core::Vec2 p = s.at(1.5, 90.0f);
  s.press(p);
  s.move({p.x, p.y - 44.0f});
  std::vector<CurveOverride> shifts;
  // Must run before the release, because it dereferences view.drag, which holds a value only
  // during a drag. The 44 points give the offset of 2 semitones over the note's own span, and the
  // undragged note 2 gets no entry.
  curve_overrides_for_drag(s.notes, &*s.view.drag, s.view.snap_to_scale ? ScaleMask{} : chromatic_scale_mask(), shifts);
  ASSERT_EQ(shifts.size(), 1u);
  EXPECT_DOUBLE_EQ(shifts[0].start, 1.0);
  EXPECT_DOUBLE_EQ(shifts[0].end, 2.0);
  EXPECT_FLOAT_EQ(shifts[0].offset, 2.0f);
  s.release({p.x, p.y - 44.0f});

  // A fine-lane drag to +50 cents shifts the note's curve half a semitone.
  s.view.tool = 0;
  s.view.active_lane = LaneKind::Fine;
  const ui_core::Vec2 q = s.at(3.5, 88.0f);
  // Ctrl at the press turns the gesture into a drag of the active lane instead of a pitch drag.
  s.press(q, {.ctrl = true});
  // In this lane 75 points up make 50 cents, 1.5 points a cent; the curve offset is in semitones,
  // so 50 / 100 = 0.5.
  s.move({q.x, q.y - 75.0f});
  ASSERT_TRUE(s.view.drag && std::holds_alternative<LaneDrag>(*s.view.drag));
  // The vector still holds the first drag's shift, so the size of 1 below also shows that the call
  // replaces old contents rather than appending.
  curve_overrides_for_drag(s.notes, &*s.view.drag, chromatic_scale_mask(), shifts);
  ASSERT_EQ(shifts.size(), 1u);
  EXPECT_DOUBLE_EQ(shifts[0].start, 3.0);
  EXPECT_FLOAT_EQ(shifts[0].offset, 0.5f);
  s.release({q.x, q.y - 75.0f}, {.ctrl = true});
  EXPECT_EQ(s.log.back(), "Lane4{2:50} c1");
}

TEST(EditOverlays, SplitMarkerFollowsThePointerAndTurnsIntoTheJoint) {
  GestureScene s;
  s.notes = {note(1, 1.0, 2.0, 90.0f), note(2, 2.0, 3.0, 90.0f)};
  s.view.tool = 5;
  s.run();
  const ui_core::Color split = ui_core::Color::opaque(244, 63, 94);
  // Finds the cut by its colour among the lines of the latest frame, so it has to be called again
  // after each move.
  const auto cut_lines = [&] {
    std::vector<ui_core::ShapeRecord> out;
    for (const ui_core::ShapeRecord& r : s.shapes(ui_core::ShapeKind::line))
      if (r.color == split) out.push_back(r);
    return out;
  };
  // Inside the note: a vertical cut at the pointer, 5 points past the blob's top and bottom.
  const ui_core::Vec2 p = s.at(1.4, 90.0f);
  s.move(p);
  std::vector<ui_core::ShapeRecord> cuts = cut_lines();
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_NEAR(cuts[0].rect.center().x, p.x, 1.0f);
  // 14.08 is half the blob's height, 0.64 of a 22-point row; with 5 points added at each end the
  // cut is 38.16 long.
  EXPECT_NEAR(cuts[0].rect.height(), 2.0f * 14.08f + 10.0f, 1.0f);
  // Within 9 points of its right end: the joint with the next note, in the accent colour.
  s.move({s.at(2.0, 90.0f).x - 6.0f, p.y});
  EXPECT_TRUE(cut_lines().empty());
  // The dot must sit on the joint itself. The pointer is 6 points away, so the 0.5 tolerance tells
  // the two apart.
  bool dot = false;
  for (const ui_core::ShapeRecord& r : s.shapes(ui_core::ShapeKind::circle_filled))
    dot |= r.color == s.theme.accent && std::fabs(r.rect.center().x - s.at(2.0, 90.0f).x) < 0.5f;
  EXPECT_TRUE(dot);
}

TEST(EditOverlays, CursorsByToolAndDrag) {
  struct Case {
    std::uint8_t tool;
    double t;  // over note 1.0..2.0 at 90; 6.0 is empty plot
    ui_core::CursorIcon cursor;
  };
  using ui_core::CursorIcon;
  // These are hover cursors, with no button down. At 54.9 points a second, 1.0 + 3.0 / 54.9 is 3
  // points inside the note's left edge, where resizing takes over from the tool's usual cursor.
  const Case cases[] = {
      {0, 1.5, CursorIcon::resize_vertical},  {0, 1.0 + 3.0 / 54.9, CursorIcon::resize_horizontal},
      {0, 6.0, CursorIcon::arrow},            {7, 1.5, CursorIcon::grab},
      {7, 1.0 + 5.0 / 54.9, CursorIcon::resize_horizontal},
      {6, 1.5, CursorIcon::pointing_hand},    {8, 1.5, CursorIcon::grab},
      {3, 6.0, CursorIcon::resize_vertical},
  };
  for (const Case& c : cases) {
    GestureScene s;
    s.notes = {note(1, 1.0, 2.0, 90.0f)};
    s.view.tool = c.tool;
    s.run();
    s.move(s.at(c.t, 90.0f));
    EXPECT_EQ(s.h.last().cursor_icon, c.cursor) << int{c.tool} << " at " << c.t;
  }
  // The key column points; a running pitch drag resizes vertically wherever the pointer is.
  GestureScene s;
  s.notes = {note(1, 1.0, 2.0, 90.0f)};
  s.run();
  // x 30 is left of the plot, which starts at 64.
  s.move({30.0f, 200.0f});
  EXPECT_EQ(s.h.last().cursor_icon, ui_core::CursorIcon::pointing_hand);
  s.press(s.at(1.5, 90.0f));
  s.move(s.at(3.0, 86.0f));  // the drag begins after this frame's cursor is chosen
  s.move(s.at(4.0, 84.0f));
  EXPECT_EQ(s.h.last().cursor_icon, ui_core::CursorIcon::resize_vertical);
  // A stroke of one point draws no preview.
  GestureScene pen;
  pen.notes = {note(1, 1.0, 2.0, 90.0f)};
  pen.view.tool = 1;
  pen.run();
  // The stroke is written straight into the view, since only its drawing is tested here, not the
  // input that builds one.
  pen.view.stroke = PencilStroke{{StrokePoint{1.2, 90.0f}}, 1};
  pen.run();
  EXPECT_TRUE(
      pen.shapes(ui_core::ShapeKind::path).empty() ||
      std::ranges::none_of(pen.shapes(ui_core::ShapeKind::path), [](const ui_core::ShapeRecord& r) {
        // Other paths may be in the frame, so the preview is told apart by its colour.
        return r.color == ui_core::Color::opaque(248, 152, 74);
      }));
}

TEST(RecordCheck, InvalidRecordsAreNotSent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RetimeNote good_retime;
  good_retime.new_start = 1.0;
  good_retime.new_end = 1.5;
  // The broken variants are copies of the good record with one span spoiled, so a wrong verdict
  // points at one rule. In bad_prev the note's own span stays valid and only the previous note's,
  // 2.0 to 1.0, is reversed.
  RetimeNote reversed = good_retime;
  reversed.new_end = 0.5;
  RetimeNote bad_prev = good_retime;
  bad_prev.prev_present = true;
  bad_prev.prev_start = 2.0;
  bad_prev.prev_new_end = 1.0;
  RetimeNote bad_next = good_retime;
  bad_next.next_present = true;
  bad_next.next_new_start = nan;
  bad_next.next_end = 3.0;
  struct Case {
    CanvasEdit edit;
    bool valid;
  };
  // Limits are inclusive: pitches 24 and 96 pass, 97 and 23.5 do not. One bad entry condemns the
  // whole record, as with the NaN beside a good pitch. A lane number outside the enum fails even
  // with a value of 0, and a note cannot merge with itself. An empty selection and a loop without
  // a range are valid.
  const Case cases[] = {
      {SetPitches{{KeyPitch{1, 24.0f}, KeyPitch{2, 96.0f}}, true}, true},
      {SetPitches{{KeyPitch{1, 60.0f}, KeyPitch{2, kNaN}}, true}, false},
      {SetPitches{{KeyPitch{1, 97.0f}}, false}, false},
      {SetPitches{{KeyPitch{1, 23.5f}}, false}, false},
      {SetLaneValues{{KeyValue{1, 12.0f}}, true, LaneKind::Gain}, true},
      {SetLaneValues{{KeyValue{1, 12.5f}}, true, LaneKind::Gain}, false},
      {SetLaneValues{{KeyValue{1, -100.0f}}, true, LaneKind::Fine}, true},
      {SetLaneValues{{KeyValue{1, 2.5f}}, true, LaneKind::Vibrato}, false},
      {SetLaneValues{{KeyValue{1, kNaN}}, true, LaneKind::Drift}, false},
      {SetLaneValues{{KeyValue{1, 0.0f}}, true, static_cast<LaneKind>(9)}, false},
      {good_retime, true},
      {reversed, false},
      {bad_prev, false},
      {bad_next, false},
      {DrawPitch{{StrokePoint{1.0, 60.0f}, StrokePoint{nan, 60.0f}}, 1, false}, false},
      {DrawPitch{{StrokePoint{1.0, 60.0f}, StrokePoint{1.1, 100.0f}}, 1, false}, false},
      {DrawPitch{{StrokePoint{1.0, 60.0f}}, 1, true}, true},
      {MoveWarpMarker{1, 2.0, nan, false}, false},
      {MoveWarpMarker{1, 2.0, 2.5, true}, true},
      {SplitNote{1, nan}, false},
      {MergeNotes{1, 1}, false},
      {Seek{-1.0}, false},
      {PlayFrom{nan}, false},
      {LoopRange{TimeRange{2.0, 1.0}}, false},
      {LoopRange{}, true},
      {AuditionPitch{kNaN}, false},
      {SetSelection{}, true},
  };
  std::vector<CanvasEdit> edits;
  std::size_t valid = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(canvas_edit_valid(c.edit), c.valid) << edit_text(c.edit);
    edits.push_back(c.edit);
    valid += c.valid ? 1 : 0;
  }
  // Filters in place. Of the 27 records 8 stay, and as the first and last cases are both valid,
  // they must still be at the ends.
  drop_invalid_canvas_edits(edits);
  ASSERT_EQ(edits.size(), valid);
  EXPECT_EQ(edit_text(edits.front()), "Pitches{1:24,2:96} c1");
  EXPECT_EQ(edit_text(edits.back()), "Select{}");

  // A note with a NaN pitch is dragged from where it is drawn (60), never as NaN.
  GestureScene s;
  s.notes = {note(1, 1.0, 2.0, kNaN)};
  // Unscrolled, pitch 60 would be at y 26 + 36.5 * 22 = 829, below the 400-point root; scrolled by
  // 600 it is at 229. The frame has to run before at() is called, since at() reads the applied
  // scroll.
  s.view.pending_scroll_y = 600.0f;
  s.run();
  const ui_core::Vec2 p = s.at(1.5, 60.0f);
  s.drag(p, {p.x, p.y - 22.0f});
  // One row up from 60 gives 61. The preview has c0 and the record that ends the drag has c1.
  EXPECT_EQ(s.log, (Log{"Select{1}", "Audition 61", "Pitches{1:61} c0", "Audition 61", "Pitches{1:61} c1"}));
}

}  // namespace
}  // namespace velt_pitch_kit::scene_tests
