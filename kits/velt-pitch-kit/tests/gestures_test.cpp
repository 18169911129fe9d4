// Scripted pointer sequences over the canvas and the exact records they give: presses,
// pitch and lane drags, marquee, pencil, markers, panning, read-only frames, and the edge
// zones of the pitch tool.
#include <gtest/gtest.h>

#include <cmath>

#include "gesture_scene.hpp"
#include "velt-pitch-kit/canvas/gestures.hpp"

namespace velt_pitch_kit::scene_tests {
namespace {

using GesturesLog = std::vector<std::string>;

// Two notes at MIDI 90 and 88 (rows at y 169 and 213), 10 s on 549 points.
void two_notes(GestureScene& s) {
  s.notes = {note(1, 1.0, 2.0, 90.0f), note(2, 3.0, 4.0, 88.0f)};
  s.run();
}

TEST(PointerGestures, PitchDragSelectsFirstThenPreviewsAndCommits) {
  GestureScene s;
  two_notes(s);
  const ui_core::Vec2 p = s.at(1.5, 90.0f);
  s.drag(p, {p.x, p.y - 66.0f});  // three rows up
  EXPECT_EQ(s.log, (GesturesLog{"Select{1}", "Audition 93", "Pitches{1:93} c0", "Audition 93", "Pitches{1:93} c1"}));
  EXPECT_FALSE(s.view.drag);

  // A selected note moves with the selection, in note order, and selects nothing anew;
  // shift is fine: three rows are 0.75 semitones.
  s.selection = {1, 2};
  s.log.clear();
  s.drag(s.at(3.5, 88.0f), {s.at(3.5, 88.0f).x, s.at(3.5, 88.0f).y - 66.0f}, kShift);
  EXPECT_EQ(s.log, (GesturesLog{"Audition 88.75", "Pitches{1:90.75,2:88.75} c0", "Audition 88.75", "Pitches{1:90.75,2:88.75} c1"}));
}

TEST(PointerGestures, DragStartingAndStoppingInOneFrame) {
  // Back at the press point when released: only the commit.
  GestureScene s;
  two_notes(s);
  const ui_core::Vec2 p = s.at(1.5, 90.0f);
  s.h.move_to(p).press(p).move_to({p.x, p.y - 30.0f}).move_to(p).release(p);
  s.run();
  EXPECT_EQ(s.log, (GesturesLog{"Select{1}", "Audition 90", "Pitches{1:90} c1"}));

  // Released away from it: one preview first.
  GestureScene t;
  two_notes(t);
  t.h.move_to(p).press(p).move_to({p.x, p.y - 33.0f}).release({p.x, p.y - 33.0f});
  t.run();
  EXPECT_EQ(t.log, (GesturesLog{"Select{1}", "Audition 91.5", "Pitches{1:91.5} c0", "Audition 91.5", "Pitches{1:91.5} c1"}));
}

TEST(PointerGestures, MotionBatchedWithTheReleaseMovesTheCommit) {
  // A loaded host delivers the last motion and the release in one frame: the note lands
  // where the button rose, not one motion short.
  GestureScene s;
  two_notes(s);
  const ui_core::Vec2 p = s.at(1.5, 90.0f);
  s.h.move_to(p).press(p);
  s.run();
  s.h.move_to({p.x, p.y - 22.0f});
  s.run();
  s.log.clear();
  s.h.move_to({p.x, p.y - 66.0f}).release({p.x, p.y - 66.0f});
  s.run();
  ASSERT_FALSE(s.log.empty());
  EXPECT_EQ(s.log.back(), "Pitches{1:93} c1");
  EXPECT_FALSE(s.view.drag);
}

TEST(PointerGestures, MarqueeReplacesAddsOrClears) {
  struct Case {
    ui_core::Modifiers mods;
    double from_t, to_t;
    const char* expected;
  };
  const Case cases[] = {
      {{}, 0.5, 2.5, "Select{1}"},           // replaces the selection of 2
      {kShift, 0.5, 2.5, "Select{1,2}"},     // adds
      {{}, 5.0, 6.0, "Select{}"},            // an empty one clears
      {kShift, 5.0, 6.0, "Select{2}"},
  };
  for (const Case& c : cases) {
    GestureScene s;
  two_notes(s);
    s.selection = {2};
    s.press(s.at(c.from_t, 93.0f), c.mods);
    s.move(s.at(c.to_t, 86.0f));
    ASSERT_TRUE(s.view.marquee);
    EXPECT_EQ(s.view.marquee->additive, c.mods.shift);
    s.release(s.at(c.to_t, 86.0f), c.mods);
    EXPECT_FALSE(s.view.marquee);
    EXPECT_EQ(s.log, GesturesLog{c.expected}) << c.from_t << " shift " << c.mods.shift;
  }
}

TEST(PointerGestures, ReadOnlyFramesIgnoreNotesButStillPanAndAudition) {
  GestureScene s;
  two_notes(s);
  s.editable = false;
  s.view.zoom = 2.0;
  s.view.offset = 0.0;
  const ui_core::Vec2 p = s.at(1.5, 90.0f);
  s.click(p);
  s.h.advance(0.05);
  s.click(p);  // a double click
  s.drag(p, {p.x, p.y - 66.0f});
  s.drag(p, {p.x + 40.0f, p.y}, kCtrl);
  EXPECT_EQ(s.log, GesturesLog{});
  EXPECT_FALSE(s.view.drag);
  // The key column still auditions; a secondary drag from empty space still pans.
  s.click({30.0f, s.at(0.0, 90.0f).y});
  EXPECT_EQ(s.log, GesturesLog{"Audition 90"});
  const ui_core::Vec2 empty = s.at(3.0, 84.0f);
  s.press(empty, {}, ui_core::PointerButton::Secondary);
  s.move({empty.x - 100.0f, empty.y});
  s.release({empty.x - 100.0f, empty.y}, {}, ui_core::PointerButton::Secondary);
  EXPECT_GT(s.view.offset, 0.5);
}

TEST(PointerGestures, SecondaryDragPansButNotFromANote) {
  GestureScene s;
  two_notes(s);
  s.view.zoom = 2.0;
  const ui_core::Vec2 on_note = s.at(1.5, 90.0f);
  s.press(on_note, {}, ui_core::PointerButton::Secondary);
  s.move({on_note.x - 100.0f, on_note.y});
  s.move({on_note.x - 150.0f, on_note.y});
  s.release({on_note.x - 150.0f, on_note.y}, {}, ui_core::PointerButton::Secondary);
  EXPECT_DOUBLE_EQ(s.view.offset, 0.0);

  const ui_core::Vec2 empty = s.at(2.5, 84.0f);
  s.press(empty, {}, ui_core::PointerButton::Secondary);
  s.move({empty.x - 54.9f, empty.y});
  s.release({empty.x - 54.9f, empty.y}, {}, ui_core::PointerButton::Secondary);
  EXPECT_NEAR(s.view.offset, 0.5, 1e-4);  // 54.9 points of a 5 s window on 549
}

TEST(PointerGestures, PitchToolEdgeZonesByBlobWidth) {
  struct Case {
    double length;   // seconds; 54.9 points per second
    float from_x0;   // press this far right of the blob's start (negative: left of its end)
    bool retime;
    bool left;
  };
  const Case cases[] = {
      {20.0 / 54.9, 1.0f, false, false},   // 20 points: never an edge
      {20.0 / 54.9, -1.0f, false, false},
      {100.0 / 54.9, 8.5f, true, true},    // 100 points: 9-point zones
      {100.0 / 54.9, 9.5f, false, false},
      {100.0 / 54.9, -8.5f, true, false},
      {100.0 / 54.9, -9.5f, false, false},
  };
  for (const Case& c : cases) {
    GestureScene s;
    s.notes = {note(1, 1.0, 1.0 + c.length, 90.0f)};
    s.run();
    const ui_core::Vec2 start = s.at(1.0, 90.0f);
    const float x = c.from_x0 >= 0.0f ? start.x + c.from_x0 : s.at(1.0 + c.length, 90.0f).x + c.from_x0;
    s.press({x, start.y});
    s.move({x + 12.0f, start.y});
    ASSERT_TRUE(s.view.drag) << c.length << " " << c.from_x0;
    const auto* td = std::get_if<TimeDrag>(&*s.view.drag);
    EXPECT_EQ(td != nullptr, c.retime) << c.length << " " << c.from_x0;
    if (td) {
      EXPECT_EQ(td->left_edge, c.left);
    }
    s.release({x + 12.0f, start.y});
  }
}

TEST(PointerGestures, EdgeGestureMovedMostlyUpBecomesAPitchDrag) {
  GestureScene s;
  s.notes = {note(1, 1.0, 1.0 + 30.0 / 54.9, 90.0f)};
  s.run();
  const ui_core::Vec2 start = s.at(1.0, 90.0f);
  s.press({start.x + 2.0f, start.y});
  s.move({start.x + 4.0f, start.y - 6.0f});
  ASSERT_TRUE(s.view.drag);
  ASSERT_TRUE(std::holds_alternative<PitchDrag>(*s.view.drag));
  const auto& pd = std::get<PitchDrag>(*s.view.drag);
  EXPECT_FLOAT_EQ(pd.delta, 6.0f / 22.0f);  // measured from the press
  s.release({start.x + 4.0f, start.y - 6.0f});
  EXPECT_EQ(s.log.back(), fmt::format("Pitches{{1:{}}} c1", 90.0f + 6.0f / 22.0f));

  // Sideways first: it stays a retime.
  GestureScene t;
  t.notes = s.notes;
  t.run();
  t.press({start.x + 2.0f, start.y});
  t.move({start.x + 12.0f, start.y - 2.0f});
  t.move({start.x + 12.0f, start.y - 30.0f});
  ASSERT_TRUE(t.view.drag);
  EXPECT_TRUE(std::holds_alternative<TimeDrag>(*t.view.drag));
}

TEST(PointerGestures, LaneDragsByToolAndQuickAdjustWithCtrl) {
  GestureScene s;
  two_notes(s);
  s.view.tool = 3;  // gain: 7.5 points a dB
  const ui_core::Vec2 p = s.at(1.5, 90.0f);
  s.drag(p, {p.x, p.y - 15.0f});
  EXPECT_EQ(s.log, (GesturesLog{"Select{1}", "Lane0{1:2} c0", "Lane0{1:2} c1"}));

  // Ctrl drags the lane in force with any tool and marks the drag quick.
  s.log.clear();
  s.view.tool = 0;
  s.view.active_lane = LaneKind::Fine;
  s.selection = {1, 2};
  s.press(p, kCtrl);
  s.move({p.x, p.y - 30.0f});  // 1.5 points a cent
  ASSERT_TRUE(s.view.drag);
  const auto* ld = std::get_if<LaneDrag>(&*s.view.drag);
  ASSERT_NE(ld, nullptr);
  EXPECT_TRUE(ld->quick_adjust);
  s.release({p.x, p.y - 30.0f}, kCtrl);
  EXPECT_EQ(s.log, (GesturesLog{"Lane4{1:20,2:20} c0", "Lane4{1:20,2:20} c1"}));

  // Past the lane's range the values stay inside it.
  s.log.clear();
  s.selection = {};
  s.view.tool = 4;  // vibrato 0..2, 90 points a unit
  s.drag(p, {p.x, p.y - 300.0f});
  EXPECT_EQ(s.log, (GesturesLog{"Select{1}", "Lane2{1:2} c0", "Lane2{1:2} c1"}));
}

TEST(PointerGestures, PencilMarkerPanAndZoomDrags) {
  GestureScene s;
  two_notes(s);
  s.view.tool = 1;
  const ui_core::Vec2 p = s.at(1.2, 90.0f);
  s.press(p);
  s.move({p.x + 10.0f, p.y - 5.0f});
  s.move({p.x + 20.0f, p.y - 8.0f});
  s.release({p.x + 20.0f, p.y - 8.0f});
  EXPECT_EQ(s.log, (GesturesLog{"Select{1}", "Draw 1 n2 c0", "Draw 1 n3 c0", "Draw 1 n3 c1"}));
  EXPECT_FALSE(s.view.stroke);

  // A marker handle sits 10 points below the visible top whatever the tool.
  s.log.clear();
  s.markers = {CanvasWarpMarker{7, 2.0, 2.5}};
  const ui_core::Vec2 handle{s.at(2.5, 90.0f).x, 36.0f};
  s.press(handle);
  s.move({handle.x + 54.9f, handle.y + 20.0f});
  s.release({handle.x + 54.9f, handle.y + 20.0f});
  EXPECT_EQ(s.log, (GesturesLog{"Marker 7 3.500 c0", "Marker 7 3.500 c1"}));

  // Ctrl with alt zooms; the hand tool pans.
  s.log.clear();
  s.markers.clear();
  const ui_core::Vec2 e = s.at(5.0, 84.0f);
  s.press(e, ui_core::Modifiers{.ctrl = true, .alt = true});
  s.move({e.x + 110.0f, e.y});
  EXPECT_NEAR(s.view.zoom, 2.0, 1e-9);
  s.release({e.x + 110.0f, e.y}, ui_core::Modifiers{.ctrl = true, .alt = true});
  s.view.tool = 8;
  s.press(e);
  s.move({e.x - 54.9f, e.y});
  s.release({e.x - 54.9f, e.y});
  EXPECT_GT(s.view.offset, 0.0);
  EXPECT_EQ(s.log, GesturesLog{});
}

TEST(PointerGestures, DoubleClicksByTool) {
  struct Case {
    std::uint8_t tool;
    bool snap;
    GesturesLog expected;
  };
  const Case cases[] = {
      {0, false, {"Audition 90", "Pitches{1:90} c1"}},
      {1, true, {"Snap{1}"}},
      {2, false, {"Lane1{1:0} c1"}},
      {3, false, {"Lane0{1:0} c1"}},
      {4, false, {"Lane2{1:1} c1"}},
      {7, false, {}},
  };
  for (const Case& c : cases) {
    GestureScene s;
    s.notes = {note(1, 1.0, 2.0, 90.4f)};
    s.selection = {1};
    s.view.tool = c.tool;
    s.view.snap_to_scale = c.snap;
    s.run();
    s.click(s.at(1.5, 90.0f));
    s.log.clear();
    s.h.advance(0.05);
    s.click(s.at(1.5, 90.0f));
    // The second click is a plain click too: drop its selection records.
    std::erase_if(s.log, [](const std::string& l) { return l.starts_with("Select") || l == "Audition 90.4"; });
    EXPECT_EQ(s.log, c.expected) << int{c.tool};
  }
  GestureScene e;
  two_notes(e);
  e.click(e.at(6.0, 84.0f));
  e.h.advance(0.05);
  e.log.clear();
  e.click(e.at(6.0, 84.0f));
  EXPECT_EQ(e.log[0], "PlayFrom 6.000");
}

TEST(PointerGestures, SecondaryClickSetsTheMenuTarget) {
  GestureScene s;
  two_notes(s);
  s.h.event(
      ui_core::PointerButtonEvent{s.at(1.5, 90.0f), ui_core::PointerButton::Secondary, true, {}});
  s.h.event(
      ui_core::PointerButtonEvent{s.at(1.5, 90.0f), ui_core::PointerButton::Secondary, false, {}});
  s.run();
  ASSERT_TRUE(s.view.menu_target);
  EXPECT_EQ(s.view.menu_target->note, 1u);
  EXPECT_NEAR(s.view.menu_target->time, 1.5, 1e-3);
  EXPECT_EQ(s.log, GesturesLog{"Select{1}"});
  // On empty space the target goes.
  s.h.event(
      ui_core::PointerButtonEvent{s.at(6.0, 84.0f), ui_core::PointerButton::Secondary, true, {}});
  s.h.event(
      ui_core::PointerButtonEvent{s.at(6.0, 84.0f), ui_core::PointerButton::Secondary, false, {}});
  s.run();
  EXPECT_FALSE(s.view.menu_target);
}

TEST(PointerGestures, ScaledLayerIsHitWhereItIsDrawn) {
  // The body drawn at twice the size, moved 10 right: a note is pressed at its transformed
  // place and three rows are 132 screen points.
  GestureScene s;
  s.notes = {note(1, 1.0, 2.0, 90.0f)};
  const ui_core::LayerTransform t{{10.0f, 0.0f}, 2.0f};
  const auto scaled_run = [&] {
    s.h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(s.theme, ctx);
      ui_core::Region region(ctx, ui_core::Id::global("root"), s.root);
      ctx.set_layer_transform(region.layer(), t);
      CanvasFrame f = canvas_frame_new("merrow-canvas", s.notes, s.total);
      f.selection = &s.selection;
      s.out = pitch_canvas_ui(region, f, s.view);
    });
    for (const CanvasEdit& e : s.out.edits) s.log.push_back(edit_text(e));
  };
  scaled_run();
  const ui_core::Vec2 p = t.apply(s.at(1.5, 90.0f));
  s.h.move_to(p).press(p);
  scaled_run();
  ASSERT_TRUE(s.out.hover_pitch);
  EXPECT_NEAR(*s.out.hover_pitch, 90.0f, 0.01f);
  EXPECT_EQ(s.out.hovered_note, std::optional<BlobKey>{1});
  s.h.move_to({p.x, p.y - 132.0f});
  scaled_run();
  s.h.release({p.x, p.y - 132.0f});
  scaled_run();
  EXPECT_EQ(s.log, (GesturesLog{"Select{1}", "Audition 93", "Pitches{1:93} c0", "Audition 93", "Pitches{1:93} c1"}));
}

}  // namespace
}  // namespace velt_pitch_kit::scene_tests
