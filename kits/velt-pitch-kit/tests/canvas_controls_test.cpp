// The canvas's scroll bars, key-column labels and scale ribbon, and the lane plot, driven
// through frames with scripted input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "canvas_scene.hpp"
#include "velt-pitch-kit/canvas/key_column.hpp"
#include "velt-pitch-kit/canvas/lane_plot.hpp"

namespace velt_pitch_kit::scene_tests {
namespace {

// Root 640 x 400: plot height 361, vertical bar x 627..640 from y 26, horizontal bar y 387..400.
float middle_pitch(const CanvasView& v) { return 96.5f - (v.scroll_y + 361.0f * 0.5f) / v.row_height; }

TEST(VerticalScrollbar, DraggingTheBottomEndDoublesTheRowsAboutTheMiddle) {
  CanvasScene s;
  s.view.pending_scroll_y = 400.0f;
  s.frame();
  ASSERT_FLOAT_EQ(s.view.scroll_y, 400.0f);
  const float before = middle_pitch(s.view);
  // Thumb: 361 / 1606 of the track, 400 / 1245 of the way down its free travel.
  const float length = 361.0f / 1606.0f * 361.0f;
  const float bottom = 26.0f + 400.0f / 1245.0f * (361.0f - length) + length;
  s.h.press({633, bottom});
  s.frame();
  s.h.move_to({633, bottom + 20});
  s.frame();
  s.h.move_to({633, bottom + 75});
  s.frame();
  s.h.release({633, bottom + 75});
  s.frame();
  s.frame();
  EXPECT_FLOAT_EQ(s.view.row_height, 44.0f);
  EXPECT_NEAR(middle_pitch(s.view), before, 1e-3);

  // A double click resets the rows and lets the next frame fit again.
  s.notes = {note(1, 0.0, 1.0, 50.0f)};
  s.view.auto_fitted = true;
  s.h.advance(1.0);
  s.h.click_at({633, 380});
  s.frame();
  s.h.click_at({633, 380});
  s.frame();
  EXPECT_FLOAT_EQ(s.view.row_height, 22.0f);
  EXPECT_FALSE(s.view.auto_fitted);
  s.frame();
  EXPECT_TRUE(s.view.auto_fitted);
  EXPECT_FLOAT_EQ(s.view.row_height, 30.0f);  // 361 / 8, at most 30
}

TEST(VerticalScrollbar, AllRowsVisibleFillTheTrackAndAMoveKeepsZero) {
  CanvasScene s;
  s.root.max.y = 1000;
  s.h.set_screen(s.root);
  s.view.row_height = 12.0f;  // 876 points of rows in a 961-point plot
  s.frame();
  s.h.press({633, 300});
  s.frame();
  s.h.move_to({633, 400});
  s.frame();
  s.h.release({633, 400});
  s.frame();
  EXPECT_FLOAT_EQ(s.view.scroll_y, 0.0f);
  const auto thumbs =
      s.shapes_at(ui_core::ShapeKind::rect_filled, ui_core::Rect{{629, 26}, {638, 987}});
  EXPECT_EQ(thumbs.size(), 1u);
}

TEST(HorizontalScrollbar, EdgeDragZoomsAndDoubleClickResets) {
  CanvasScene s;
  s.frame();
  // Track x 64..626; at zoom 1 the thumb covers it. Its left end dragged to the track's end:
  s.h.press({66, 393});
  s.frame();
  s.h.move_to({100, 393});
  s.frame();
  s.h.move_to({640, 393});
  s.frame();
  EXPECT_DOUBLE_EQ(s.view.offset, 9.75);
  EXPECT_DOUBLE_EQ(s.view.zoom, 24.0);
  s.h.release({640, 393});
  s.frame();

  // The right end dragged leftwards keeps the start and zooms out.
  s.view.zoom = 2.0;
  s.view.offset = 0.0;
  s.frame();  // thumb 64..345
  s.h.press({343, 393});
  s.frame();
  s.h.move_to({400, 393});
  s.frame();
  s.h.move_to({626, 393});
  s.frame();
  s.h.release({626, 393});
  s.frame();
  EXPECT_DOUBLE_EQ(s.view.offset, 0.0);
  EXPECT_DOUBLE_EQ(s.view.zoom, 1.0);

  s.view.zoom = 4.0;
  s.view.offset = 3.0;
  s.h.advance(1.0);
  s.h.click_at({500, 393});
  s.frame();
  // A click off the thumb centres the window on the clicked time.
  EXPECT_NEAR(s.view.offset, (500.0 - 64.0) / 562.0 * 10.0 - 1.25, 1e-6);
  s.h.click_at({500, 393});
  s.frame();
  EXPECT_DOUBLE_EQ(s.view.zoom, 1.0);
  EXPECT_DOUBLE_EQ(s.view.offset, 0.0);
}

TEST(KeyColumn, LabelsWhiteKeysOnlyFromRowHeight23) {
  struct Case {
    float row_height;
    bool white_labels;
  };
  for (const Case c : {Case{22.0f, false}, Case{23.0f, true}}) {
    SCOPED_TRACE(c.row_height);
    CanvasScene s;
    s.view.row_height = c.row_height;
    ScaleMask d_major;
    for (int pc : {2, 4, 6, 7, 9, 11, 1}) d_major.allowed[static_cast<std::size_t>(pc)] = true;
    d_major.tonic = 2;
    s.frame([&](CanvasFrame& f) { f.scale_mask = d_major; });
    EXPECT_TRUE(s.has_text("C7"));  // C rows always
    EXPECT_TRUE(s.has_text("C6"));
    EXPECT_TRUE(s.has_text("D6"));  // the tonic always
    EXPECT_EQ(s.has_text("B6"), c.white_labels);
    EXPECT_EQ(s.has_text("E6"), c.white_labels);
    EXPECT_FALSE(s.has_text("B\u266d6"));  // black keys only when hovered or active
  }
  // A hovered black key is labelled.
  CanvasScene s;
  s.frame();
  s.h.move_to({30, 26 + 6.5f * 22});  // pitch 90
  s.frame();
  EXPECT_TRUE(s.has_text("F\u266f6"));
  // On its bar (x 0..46), in a light colour: beside it the name would straddle bar and row.
  for (const auto& t : s.h.last().texts)
    if (t.text == "F\u266f6") {
      EXPECT_LE(t.rect.max.x, 42.0f + 0.01f);
      EXPECT_GT(t.color.r, 150);
    }
}

TEST(ScaleRibbon, ReportsTheClickedKeyAndClampsItsHeight) {
  EXPECT_FLOAT_EQ(scale_ribbon_height(ScaleRibbon{}, 10.0f).height, 22.0f);
  EXPECT_FLOAT_EQ(scale_ribbon_height(ScaleRibbon{}, 60.0f).height, 40.0f);
  EXPECT_FLOAT_EQ(scale_ribbon_height(ScaleRibbon{}, NAN).height, 28.0f);

  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  RibbonClick got;
  const auto frame = [&](float width) {
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      ui_core::Region region(ctx, ui_core::Id::global("root"), ui_core::Rect{{0, 0}, {width, 100}});
      got = scale_ribbon_ui(scale_ribbon(ui_core::Id::global("pitch-popover-scale-ribbon"), chromatic_scale_mask()), region);
    });
  };
  frame(262);  // keys (262 - 22) / 12 = 20 wide with 2-point gaps
  h.click_at({5 * 22 + 10, 10});
  frame(262);
  EXPECT_TRUE(got.clicked);
  EXPECT_EQ(got.index, 5);
  frame(262);
  EXPECT_FALSE(got.clicked);
  EXPECT_EQ(got.index, 255);
  const ui_core::WidgetRecord* f = h.widget_labelled("F");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->rect, (ui_core::Rect{{110, 0}, {130, 28}}));
}

// The lane plot over 640 x 120: values between y 10 and 110, the plot x 64..613 for 0..10 s.
struct LaneScene {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  std::vector<NoteBlob> notes;
  Selection selection;
  LanePlot plot;
  std::vector<LanePlotEvent> events;

  LaneScene() {
    plot.window_start = 0.0;
    plot.window_length = 10.0;
    plot.id = ui_core::Id::global("merrow-expression-lane");
  }
  void frame() {
    plot.notes = notes;
    plot.selection = &selection;
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      ui_core::Region region(ctx, ui_core::Id::global("root"), ui_core::Rect{{0, 0}, {640, 120}});
      events = lane_plot_ui(region, plot);
    });
  }
  std::size_t shapes_count(ui_core::ShapeKind kind) const {
    return static_cast<std::size_t>(
        std::count_if(h.last().shapes.begin(), h.last().shapes.end(),
                      [&](const ui_core::ShapeRecord& r) { return r.kind == kind; }));
  }
  std::vector<LaneValues> values() const {
    std::vector<LaneValues> v;
    for (const auto& e : events)
      if (const auto* lv = std::get_if<LaneValues>(&e)) v.push_back(*lv);
    return v;
  }
};
float gain_y(float v) { return 110.0f - (v + 24.0f) / 36.0f * 100.0f; }
float x_at(double t) { return static_cast<float>(64.0 + t * 54.9); }

NoteBlob gained(BlobKey id, double start, float gain) {
  NoteBlob n = note(id, start, start + 1.0, 60.0f);
  n.gain = gain;
  return n;
}

TEST(LanePlot, ClickOnASelectedNoteMovesTheWholeSelectionAndCommits) {
  LaneScene s;
  s.notes = {gained(1, 1.0, 0.0f), gained(2, 3.0, 3.0f), gained(3, 5.0, 10.0f), gained(4, 7.0, 0.0f)};
  s.selection = {1, 2, 3};
  s.frame();
  s.h.click_at({x_at(1.5), gain_y(4.0f)});
  s.frame();
  const auto v = s.values();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].commit);
  EXPECT_EQ(v[0].lane, LaneKind::Gain);
  // The same delta for each, each clamped on its own.
  EXPECT_EQ(v[0].values, (std::vector<KeyValue>{{1, 4.0f}, {2, 7.0f}, {3, 12.0f}}));

  // An unselected note changes alone; a 1 ms note is hit up to 10 points after its start.
  s.notes.push_back(note(5, 9.0, 9.001, 60.0f));
  s.frame();
  s.h.advance(1.0);
  s.h.click_at({x_at(9.0) + 9.5f, gain_y(-6.0f)});
  s.frame();
  ASSERT_EQ(s.values().size(), 1u);
  EXPECT_EQ(s.values()[0].values, (std::vector<KeyValue>{{5, -6.0f}}));
}

// A selected note's dot is ringed, unless the selected notes in view are too many to show
// apart (more than one per 4 points of the plot): then every dot is drawn alike, and what the
// lane draws does not grow with the selection.
TEST(LanePlot, SelectedDotsAreRingedUnlessTheSelectionIsPacked) {
  const auto rings = [](LaneScene& s) { return s.shapes_count(ui_core::ShapeKind::circle_stroke); };
  LaneScene s;
  for (BlobKey i = 0; i < 400; ++i)
    s.notes.push_back(gained(i + 1, 0.025 * static_cast<double>(i), 0.0f));
  s.selection = {1, 2, 3};
  s.frame();
  EXPECT_EQ(rings(s), 3u);
  for (const NoteBlob& n : s.notes) s.selection.insert(n.id);
  s.frame();
  EXPECT_EQ(rings(s), 0u) << "400 selected notes in 549 points";
  const std::size_t all = s.h.last().painted.vertices.size();
  s.selection.clear();
  s.frame();
  EXPECT_EQ(s.h.last().painted.vertices.size(), all)
      << "the selection added to what the lane draws";
  // Zoomed in on a second of them, the selected notes are apart again.
  for (const NoteBlob& n : s.notes) s.selection.insert(n.id);
  s.plot.window_length = 1.0;
  s.frame();
  EXPECT_GT(rings(s), 30u);
}

TEST(LanePlot, DragPreviewsThenCommitsAndALaneSwitchDiscardsIt) {
  LaneScene s;
  s.notes = {gained(1, 1.0, 0.0f), gained(2, 3.0, 0.0f)};
  s.selection = {2};
  s.frame();
  const float x = x_at(1.5);
  s.h.press({x, gain_y(0.0f)});
  s.frame();
  s.h.move_to({x, gain_y(1.0f)});
  s.h.move_to({x, gain_y(3.0f)});  // past the click slop
  s.frame();
  ASSERT_EQ(s.values().size(), 1u);  // the drag's start, from the press
  EXPECT_FALSE(s.values()[0].commit);
  EXPECT_EQ(s.values()[0].values, (std::vector<KeyValue>{{1, 0.0f}}));  // not selected: alone
  s.h.move_to({x, gain_y(5.0f)});
  s.frame();
  ASSERT_EQ(s.values().size(), 1u);
  EXPECT_FALSE(s.values()[0].commit);
  EXPECT_EQ(s.values()[0].values, (std::vector<KeyValue>{{1, 5.0f}}));
  // The grabbed note carries its previewed value.
  const auto& texts = s.h.last().texts;
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const auto& t) { return t.text == "+5.0 dB"; }));
  s.h.release({x, gain_y(5.0f)});
  s.frame();
  ASSERT_EQ(s.values().size(), 1u);
  EXPECT_TRUE(s.values()[0].commit);
  EXPECT_EQ(s.values()[0].values, (std::vector<KeyValue>{{1, 5.0f}}));

  // Switching the lane mid-drag drops the drag: nothing is committed on release.
  s.h.press({x, gain_y(0.0f)});
  s.frame();
  s.h.move_to({x, gain_y(5.0f)});
  s.frame();
  ASSERT_EQ(s.values().size(), 1u);
  ASSERT_FALSE(s.values()[0].commit);
  s.plot.active_lane = LaneKind::Formant;
  s.h.move_to({x, gain_y(6.0f)});
  s.frame();
  EXPECT_TRUE(s.values().empty());
  s.h.release({x, gain_y(6.0f)});
  s.frame();
  EXPECT_TRUE(s.values().empty());
}

TEST(LanePlot, ReadOnlyStillSwitchesLanesButEditsNothing) {
  LaneScene s;
  s.notes = {gained(1, 1.0, 0.0f)};
  s.plot.editable = false;
  s.frame();
  const ui_core::WidgetRecord* formant = s.h.widget_labelled("Formant");
  ASSERT_NE(formant, nullptr);
  s.h.click_at(formant->rect.center());
  s.frame();
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(std::get<SelectLane>(s.events[0]).lane, LaneKind::Formant);
  // Clicking the lane in force gives nothing; neither does a click on a note.
  s.h.advance(1.0);
  s.h.click_at(s.h.widget_labelled("Gain")->rect.center());
  s.frame();
  s.h.advance(1.0);
  s.h.click_at({x_at(1.5), gain_y(5.0f)});
  s.frame();
  EXPECT_TRUE(s.events.empty());
}

}  // namespace
}  // namespace velt_pitch_kit::scene_tests
