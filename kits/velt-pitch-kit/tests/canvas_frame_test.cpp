// Frames of the canvas with scripted input: the automatic fit, the ruler's seek, loop and
// zoom gestures, the grid's rows and backdrop, the wheel, and what still works read-only.
//
// Sections:
//   fit and overrides
//   the ruler
//   the grid
//   the wheel, key column and read-only
//   edit records
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "canvas_scene.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-pitch-kit/canvas/grid.hpp"
#include "velt-pitch-kit/canvas/time_ruler.hpp"

namespace velt_pitch_kit::scene_tests {
namespace {

// ---- fit and overrides ----

// Root 640 x 400: the ruler is y 0..26, the plot x 64..613 below it, the key column x 0..64,
// the vertical bar x 627..640, the horizontal bar the last 13 points.
double time_at(const CanvasScene& s, float x) {
  const VisibleWindow w = visible_window(s.view, s.total);
  return w.start + (x - 64.0) / 549.0 * w.duration;
}

TEST(CanvasFrame, FitsTheRowsOnceToTheNotesAndCentresThem) {
  CanvasScene s;
  s.root.max.y = 399;  // a 360-point plot
  for (int i = 0; i < 8; ++i) s.notes.push_back(note(static_cast<BlobKey>(i + 1), i, i + 0.9, 60.0f + static_cast<float>(i)));
  s.frame();
  EXPECT_FLOAT_EQ(s.view.plot_height, 360.0f);
  EXPECT_FLOAT_EQ(s.view.row_height, 30.0f);  // clamp(360 / 10.5, 20, 30)
  EXPECT_TRUE(s.view.auto_fitted);
  // 63.5 sits in the middle of the plot.
  EXPECT_FLOAT_EQ(s.view.scroll_y, (96.0f - 63.5f + 0.5f) * 30.0f - 180.0f);

  // Fitted once: a later change of rows stays.
  s.view.row_height = 25.0f;
  s.frame();
  EXPECT_FLOAT_EQ(s.view.row_height, 25.0f);

  // A single note fits too: divisor 8.
  CanvasScene one;
  one.notes.push_back(note(1, 1.0, 2.0, 70.0f));
  one.frame();
  EXPECT_FLOAT_EQ(one.view.row_height, 361.0f / 8.0f > 30.0f ? 30.0f : 361.0f / 8.0f);
}

TEST(CanvasFrame, EmptyFrameShowsTheHintAndTheNextWithNotesFits) {
  CanvasScene s;
  s.frame();
  EXPECT_TRUE(s.has_text("Drop a vocal take or load the studio demo to inspect pitch"));
  EXPECT_FALSE(s.view.auto_fitted);
  EXPECT_FLOAT_EQ(s.view.row_height, 22.0f);
  EXPECT_TRUE(s.has_text("PITCH"));

  s.notes = {note(1, 0.0, 1.0, 48.0f), note(2, 1.0, 2.0, 72.0f)};
  s.frame();
  EXPECT_FALSE(s.has_text("Drop a vocal take or load the studio demo to inspect pitch"));
  EXPECT_TRUE(s.view.auto_fitted);
  EXPECT_FLOAT_EQ(s.view.row_height, 20.0f);  // 361 / 27.5 is below 20
}

TEST(CanvasFrame, OverridesAndOutputWindow) {
  CanvasScene s;
  s.view.zoom = 2.0;
  s.view.offset = 3.0;
  s.frame([](CanvasFrame& f) {
    f.snap_override = true;
    f.lane_override = LaneKind::Gain;
  });
  EXPECT_TRUE(s.view.snap_to_scale);
  EXPECT_EQ(s.view.active_lane, LaneKind::Gain);
  EXPECT_DOUBLE_EQ(s.out.visible_start, 3.0);
  EXPECT_DOUBLE_EQ(s.out.visible_end, 8.0);
  // The controls describe themselves in the widget record.
  const ui_core::Id canvas = ui_core::Id::global("merrow-canvas");
  const ui_core::WidgetRecord* ruler = s.h.widget(canvas.child("ruler"));
  ASSERT_NE(ruler, nullptr);
  EXPECT_EQ(ruler->role, ui_core::Role::slider);
  EXPECT_EQ(ruler->label, "PITCH");
  EXPECT_EQ(ruler->value, "3s");
  const ui_core::WidgetRecord* hscroll = s.h.widget(canvas.child("hscroll"));
  ASSERT_NE(hscroll, nullptr);
  EXPECT_EQ(hscroll->value, "30");  // the window starts 30 % into the clip
  EXPECT_NE(s.h.widget(canvas.child("vscroll")), nullptr);
  // Absent overrides leave the view alone.
  s.view.snap_to_scale = false;
  s.view.active_lane = LaneKind::Drift;
  s.frame();
  EXPECT_FALSE(s.view.snap_to_scale);
  EXPECT_EQ(s.view.active_lane, LaneKind::Drift);
}

// ---- the ruler ----

TEST(TimeRuler, LabelsByStep) {
  struct Case {
    double t, step;
    const char* text;
  };
  const Case cases[] = {
      {0.25, 0.25, "0.25s"}, {0.5, 0.5, "0.5s"},   {2.0, 1.0, "2s"},     {60.0, 5.0, "1:00.0"},
      {125.5, 0.5, "2:05.5"}, {65.0, 5.0, "1:05.0"}, {0.0, 0.05, "0.00s"}, {3599.96, 60.0, "59:60.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ruler_label(c.t, c.step), c.text) << c.t;

  CanvasScene s;
  s.frame();
  // 10 s over 549 points: step 2 s.
  for (const char* label : {"0s", "2s", "4s", "6s", "8s", "10s"}) EXPECT_TRUE(s.has_text(label)) << label;
  // The end tick's label would run past the ruler (x 0..627): it sits before its tick, whole.
  for (const auto& t : s.h.last().texts)
    if (t.text == "10s") {
      EXPECT_LE(t.rect.max.x, 613.0f - 4.0f + 0.01f);
      EXPECT_GT(t.rect.min.x, 508.0f);  // after "8s" (its tick at 503.2)
    }
}

// Labels never overlap and stay inside the ruler, from a long take seen whole to the deepest
// zoom, on narrow and wide canvases.
TEST(TimeRuler, LabelsNeverOverlapAtAnyZoom) {
  for (const double total : {10.0, 95.0, 1800.0, 10800.0}) {
    for (const float width : {420.0f, 640.0f, 1440.0f}) {
      CanvasScene s;
      s.total = total;
      s.root = ui_core::Rect{{0, 0}, {width, 400}};
      for (double zoom = 1.0; zoom <= max_zoom(total) * 1.001; zoom *= 1.7) {
        SCOPED_TRACE(testing::Message() << total << " s, " << width << " points, zoom " << zoom);
        s.view.zoom = zoom;
        s.view.offset = total * 0.37;
        s.frame();
        std::vector<ui_core::Rect> labels;
        for (const auto& t : s.h.last().texts)
          if (t.rect.max.y <= 26.0f && t.text != "PITCH") labels.push_back(t.rect);
        ASSERT_GE(labels.size(), 1U);
        std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.min.x < b.min.x; });
        for (std::size_t i = 1; i < labels.size(); ++i) EXPECT_GE(labels[i].min.x, labels[i - 1].max.x + 6.0f);
        EXPECT_LE(labels.back().max.x, width - 13.0f + 0.01f);
      }
    }
  }
  EXPECT_DOUBLE_EQ(ruler_label_step(60.0, 0.8, 38.0f), 60.0);   // 48 points apart: every tick
  EXPECT_DOUBLE_EQ(ruler_label_step(60.0, 0.5, 38.0f), 120.0);  // 30 points: every second tick
  EXPECT_DOUBLE_EQ(ruler_label_step(2.0, 2.0, 38.0f), 40.0);    // 4 points per tick: every 20th
}

TEST(TimeRuler, ClickSeeksAndAShiftRangeEndingInTheSameFrameFollows) {
  CanvasScene s;
  s.frame();
  s.h.event(ui_core::PointerButtonEvent{{200, 13}, ui_core::PointerButton::Primary, true, kShift});
  s.frame();
  s.h.move_to({300, 13});
  s.frame();
  ASSERT_TRUE(s.view.drag.has_value());
  ASSERT_TRUE(std::holds_alternative<RulerRange>(*s.view.drag));
  EXPECT_TRUE(s.out.edits.empty());
  s.h.move_to({400, 13});
  s.frame();
  // Release the range, then click elsewhere, all in one frame.
  s.h.event(ui_core::PointerButtonEvent{{400, 13}, ui_core::PointerButton::Primary, false, kShift});
  s.h.click_at({100, 13});
  s.frame();
  ASSERT_EQ(s.kinds(), (std::vector<int>{3, 5}));
  EXPECT_NEAR(std::get<Seek>(s.out.edits[0]).time, time_at(s, 100), 1e-6);
  const auto& range = std::get<LoopRange>(s.out.edits[1]).range;
  ASSERT_TRUE(range.has_value());
  EXPECT_NEAR(range->start, time_at(s, 200), 1e-6);
  EXPECT_NEAR(range->end, time_at(s, 400), 1e-6);
  EXPECT_FALSE(s.view.drag.has_value());

  // A click right of the plot is clamped to the clip's end.
  s.h.advance(1.0);
  s.h.click_at({620, 13});
  s.frame();
  ASSERT_EQ(s.kinds(), (std::vector<int>{3}));
  EXPECT_DOUBLE_EQ(std::get<Seek>(s.out.edits[0]).time, 10.0);
}

TEST(TimeRuler, ShortShiftRangeGivesNoLoopAndDoubleClickClears) {
  CanvasScene s;
  s.view.zoom = 24.0;  // 30 points are 0.023 s
  s.frame();
  s.h.event(ui_core::PointerButtonEvent{{200, 13}, ui_core::PointerButton::Primary, true, kShift});
  s.frame();
  s.h.move_to({230, 13});
  s.frame();
  ASSERT_TRUE(s.view.drag.has_value());
  s.h.event(ui_core::PointerButtonEvent{{230, 13}, ui_core::PointerButton::Primary, false, kShift});
  s.frame();
  EXPECT_TRUE(s.out.edits.empty());
  EXPECT_FALSE(s.view.drag.has_value());

  s.h.advance(1.0);
  s.h.click_at({300, 13});
  s.frame();
  s.h.click_at({300, 13});
  s.frame();
  ASSERT_EQ(s.kinds(), (std::vector<int>{5}));
  EXPECT_FALSE(std::get<LoopRange>(s.out.edits[0]).range.has_value());
}

TEST(TimeRuler, MostlyVerticalDragZoomsAboutThePressAndOtherDragsScrub) {
  struct Case {
    const char* what;
    ui_core::Vec2 step;
    bool zooms;
  };
  const Case cases[] = {{"3 down, 1 sideways", {1, 3}, true}, {"3 down, 3 sideways", {3, 3}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CanvasScene s;
    s.frame();
    s.h.press({300, 5});
    s.frame();
    s.h.move_to(ui_core::Vec2{300, 5} + c.step);
    s.frame();
    s.h.move_to(ui_core::Vec2{300, 5} + c.step * 2.0f);  // beyond the click slop
    s.frame();
    if (c.zooms) {
      ASSERT_TRUE(s.view.drag.has_value());
      EXPECT_TRUE(std::holds_alternative<RulerZoom>(*s.view.drag));
      EXPECT_TRUE(s.out.edits.empty());
    } else {
      EXPECT_FALSE(s.view.drag.has_value());
      ASSERT_EQ(s.kinds(), (std::vector<int>{3}));
    }
  }

  // 140 points down from zoom 2 gives 8, the time under the press staying put.
  CanvasScene s;
  s.view.zoom = 2.0;
  s.frame();
  const double anchored = time_at(s, 300);
  s.h.press({300, 5});
  s.frame();
  for (float y : {6.0f, 8.0f, 11.0f, 40.0f, 145.0f}) {
    s.h.move_to({300, y});
    s.frame();
  }
  EXPECT_DOUBLE_EQ(s.view.zoom, 8.0);
  EXPECT_NEAR(time_at(s, 300), anchored, 1e-9);
  s.h.release({300, 145});
  s.frame();
  EXPECT_FALSE(s.view.drag.has_value());
}

// ---- the grid ----

// Row 60 at 22 points with the plot scrolled by 700: rows 60 and 61 are in view.
constexpr float kScroll = 700.0f;
ui_core::Rect row_rect(int pitch) {
  const float top = 26.0f - kScroll + static_cast<float>(96 - pitch) * 22.0f;
  return ui_core::Rect{{64, top}, {627, top + 22}};
}

TEST(CanvasGrid, RowsFollowTheScaleWithTonicTintAndOctaveSeparators) {
  const ui_core::Color white = ui_core::Color::opaque(24, 27, 34);
  const ui_core::Color black = ui_core::Color::opaque(20, 22, 29);
  const ui_core::Color outside = ui_core::Color::opaque(14, 16, 21);
  const ui_core::Color tint = ui_core::Color::from_straight(232, 132, 62, 11);
  CanvasScene s;
  ScaleMask c_major;
  for (int c : {0, 2, 4, 5, 7, 9, 11}) c_major.allowed[static_cast<std::size_t>(c)] = true;
  s.view.pending_scroll_y = kScroll;
  s.frame([&](CanvasFrame& f) { f.scale_mask = c_major; });
  const auto fills = [&](int pitch) {
    std::vector<ui_core::Color> c;
    for (const auto& r : s.shapes_at(ui_core::ShapeKind::rect_filled, row_rect(pitch)))
      c.push_back(r.color);
    return c;
  };
  EXPECT_EQ(fills(60), (std::vector<ui_core::Color>{white, tint}));
  EXPECT_EQ(fills(61), (std::vector<ui_core::Color>{outside}));
  EXPECT_EQ(fills(62), (std::vector<ui_core::Color>{white}));
  EXPECT_EQ(fills(58), (std::vector<ui_core::Color>{outside}));

  // Separators: under the C row the brighter octave colour, the others the thin one.
  const ui_core::Color border = s.theme.border;
  const auto line_at = [&](float y) -> std::optional<ui_core::ShapeRecord> {
    for (const auto& r : s.shapes_at(ui_core::ShapeKind::line, ui_core::Rect{{64, y}, {627, y}}))
      return r;
    return std::nullopt;
  };
  const auto c_line = line_at(row_rect(60).max.y);
  const auto b_line = line_at(row_rect(61).max.y);
  ASSERT_TRUE(c_line && b_line);
  EXPECT_EQ(c_line->color, border.multiplied(0.85f));
  EXPECT_EQ(b_line->color, border.multiplied(0.34f));
  EXPECT_EQ(c_line->stroke_width, 1.0f);
  EXPECT_EQ(b_line->stroke_width, 0.6f);
  // On the screen the thin one is a pixel line at 60 % of its colour: the strongest painted
  // alpha at each separator's right end tells them apart (ImGui centres lines on pixels, so
  // the end lies half a point right of the rows' corners).
  const auto strongest_alpha = [&](float y) {
    std::uint8_t a = 0;
    for (const auto& v : s.h.last().painted.vertices)
      if (v.position.x == 627.5f && std::abs(v.position.y - (y + 0.5f)) < 2.0f) a = std::max(a, v.color.a);
    return a;
  };
  EXPECT_EQ(strongest_alpha(row_rect(60).max.y), c_line->color.a);
  EXPECT_EQ(strongest_alpha(row_rect(61).max.y), b_line->color.multiplied(0.6f).a);

  // A chromatic scale gives black-key rows their own colour.
  s.view.pending_scroll_y = kScroll;
  s.frame();
  EXPECT_EQ(fills(61), (std::vector<ui_core::Color>{black}));
}

TEST(CanvasGrid, TimeGridStepTable) {
  struct Case {
    double duration;
    float width;
    double step;
  };
  const Case cases[] = {
      {4.0, 900.0f, 0.5},     // target 0.4
      {10.0, 549.0f, 2.0},    // target 10 / 6.1
      {1e6, 600.0f, 3600.0},  // beyond every step
      {1800.0, 1440.0f, 120.0},  // a 30-minute take seen whole: target 112.5
      {10800.0, 1440.0f, 900.0},  // three hours: target 675
      {0.1, 1000.0f, 0.05},   // target below the first step
      {10.0, 100.0f, 5.0},    // at least 3 divisions: target 3.33
      {10.0, 5000.0f, 1.0},   // at most 16: target 0.625
      {10.0, NAN, 3600.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(time_grid_step(c.duration, c.width), c.step) << c.duration << " " << c.width;
}

TEST(CanvasGrid, TimeLinesStartAtZeroEvenWhenTheWindowStartsEarlier) {
  CanvasScene s;
  std::vector<ui_core::ShapeRecord> lines;
  s.h.frame([&](ui_core::Context& ctx) {
    velt_kit::install_theme(s.theme, ctx);
    ui_core::Region region(ctx, ui_core::Id::global("root"), s.root);
    // 4 s from -1 s on a 900-point plot: lines every 0.5 s from 0, none before.
    const PlotGeometry g =
        plot_geometry(ui_core::Rect{{0, 0}, {978, 300}}, VisibleWindow{-1.0, 4.0}, 22.0f);
    paint_canvas_grid(region.painter().with_clip(ui_core::Rect{{0, 0}, {978, 300}}), g, s.theme,
                      GridInputs{});
  });
  std::vector<float> xs;
  for (const auto& r : s.h.last().shapes)
    if (r.kind == ui_core::ShapeKind::line && r.rect.min.x == r.rect.max.x &&
        r.color == s.theme.border.multiplied(0.48f))
      xs.push_back(r.rect.min.x);
  // x(t) = 64 + (t + 1) / 4 * 900
  EXPECT_EQ(xs, (std::vector<float>{289.0f, 401.5f, 514.0f, 626.5f, 739.0f, 851.5f, 964.0f}));
}

TEST(CanvasGrid, LoopBandAndPlayheadInPlotAndRuler) {
  const ui_core::Color loop = ui_core::Color::opaque(232, 142, 66);
  const ui_core::Color playhead = ui_core::Color::opaque(241, 245, 249);
  CanvasScene s;
  s.frame([](CanvasFrame& f) {
    f.loop_range = TimeRange{2.0, 4.0};
    f.playhead = 5.0;
  });
  const float xa = 64.0f + 2.0f * 54.9f;
  const float xb = 64.0f + 4.0f * 54.9f;
  const auto near = [](float a, float b) { return std::fabs(a - b) < 1e-3f; };
  const auto count = [&](ui_core::ShapeKind kind, ui_core::Color c, float x0, float x1) {
    int n = 0;
    for (const auto& r : s.shapes(kind))
      if (r.color == c && near(r.rect.min.x, x0) && near(r.rect.max.x, x1)) ++n;
    return n;
  };
  EXPECT_EQ(count(ui_core::ShapeKind::rect_filled, loop.multiplied(0.05f), xa, xb),
            1);  // the plot's band
  EXPECT_EQ(count(ui_core::ShapeKind::rect_filled, loop.multiplied(0.22f), xa, xb),
            1);                                                 // the ruler's band
  EXPECT_EQ(count(ui_core::ShapeKind::line, loop, xa, xb), 1);  // and its top line
  const float xp = 64.0f + 5.0f * 54.9f;
  EXPECT_EQ(count(ui_core::ShapeKind::line, playhead.multiplied(0.16f), xp, xp), 1);
  EXPECT_EQ(count(ui_core::ShapeKind::line, playhead, xp, xp), 1);
  EXPECT_EQ(count(ui_core::ShapeKind::path, playhead, xp - 5.5f, xp + 5.5f),
            1);  // the ruler's marker

  // A loop of under 0.01 s draws no band anywhere.
  s.frame([](CanvasFrame& f) { f.loop_range = TimeRange{2.0, 2.005}; });
  for (const auto& r : s.shapes(ui_core::ShapeKind::rect_filled)) {
    EXPECT_NE(r.color, loop.multiplied(0.05f));
    EXPECT_NE(r.color, loop.multiplied(0.22f));
  }
}

TEST(CanvasFrame, KeyColumnMarksTheNoteUnderThePlayhead) {
  CanvasScene s;
  s.notes = {note(1, 0.0, 2.0, 62.0f), note(2, 2.5, 4.0, 67.0f)};
  s.frame([](CanvasFrame& f) { f = canvas_frame_playhead(f, 3.0); });
  // The active row's label is white in the dark theme (the note's own label is in the plot).
  const auto& texts = s.h.last().texts;
  const auto g4 = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.text == "G4" && t.rect.max.x <= 64.0f; });
  ASSERT_NE(g4, texts.end());
  EXPECT_EQ(g4->color, ui_core::Color::opaque(255, 255, 255));
  EXPECT_EQ(canvas_frame_playhead(canvas_frame_new("x", {}, 1.0), -2.0).playhead, 0.0);
  EXPECT_EQ(canvas_frame_playhead(canvas_frame_new("x", {}, 1.0), NAN).playhead, 0.0);
  EXPECT_EQ(canvas_frame_new("x", {}, 0.1).total, 0.5);
}

TEST(CanvasGrid, HoverLightsTheRoundedRow) {
  const ui_core::Color hover = ui_core::Color::from_straight(255, 255, 255, 10);
  struct Case {
    float pitch;
    int row;
  };
  for (const Case c : {Case{60.4f, 60}, Case{60.5f, 61}, Case{59.6f, 60}}) {
    SCOPED_TRACE(c.pitch);
    CanvasScene s;
    s.view.pending_scroll_y = kScroll;
    s.frame();
    const float y = 26.0f - kScroll + (96.5f - c.pitch) * 22.0f;
    s.h.move_to({300, y});
    s.frame();
    ASSERT_TRUE(s.out.hover_pitch.has_value());
    EXPECT_NEAR(*s.out.hover_pitch, c.pitch, 1e-4);
    const auto lit = s.shapes_at(ui_core::ShapeKind::rect_filled, row_rect(c.row));
    EXPECT_TRUE(std::any_of(lit.begin(), lit.end(),
                            [&](const ui_core::ShapeRecord& r) { return r.color == hover; }));
  }
}

// 5000 frames of two bins, the lower one loud, at 440 Hz (MIDI 69).
struct SpectrumData {
  std::vector<float> mags;
  CanvasSpectrum spectrum;
  explicit SpectrumData(std::uint64_t frames) : mags(frames * 2, 0.0f) {
    for (std::uint64_t f = 0; f < frames; ++f) mags[f * 2] = 1.0f;
    spectrum = CanvasSpectrum{mags, 0.0, 10.0, frames, 2, 440.0f, 880.0f};
  }
};

TEST(CanvasGrid, SpectrumBackdropColumnsAndRefusals) {
  EXPECT_EQ(spectrum_columns(SpectrumData(5000).spectrum, 600.0f).count, 100u);
  EXPECT_EQ(spectrum_columns(SpectrumData(5000).spectrum, 600.0f).stride, 50u);
  EXPECT_EQ(spectrum_columns(SpectrumData(10).spectrum, 600.0f).count, 10u);
  EXPECT_EQ(spectrum_columns(SpectrumData(5000).spectrum, 10.0f).count, 5000u / 208u + 1u);  // budget 24

  const ui_core::Color cell = ui_core::Color::from_straight(129, 140, 248, 33);  // level 0.88 x 38
  const auto columns_drawn = [](CanvasScene& s, const CanvasSpectrum* spectrum) {
    s.view.pending_scroll_y = 27 * 22 - 100;  // row 69 in view
    s.frame([&](CanvasFrame& f) { f.grid_extra = spectrum; });
    std::set<float> xs;
    for (const auto& r : s.shapes(ui_core::ShapeKind::rect_filled))
      if (r.color == ui_core::Color::from_straight(129, 140, 248, 33)) xs.insert(r.rect.min.x);
    return xs.size();
  };
  (void)cell;
  SpectrumData data(5000);
  CanvasScene s;
  s.root.max.x = 691;  // a 600-point plot
  EXPECT_EQ(columns_drawn(s, &data.spectrum), 100u);
  s.view.show_spectrum = false;
  EXPECT_EQ(columns_drawn(s, &data.spectrum), 0u);
  s.view.show_spectrum = true;

  // frames x bins overflows: nothing is read, nothing drawn.
  CanvasSpectrum huge = data.spectrum;
  huge.frames = std::uint64_t{1} << 40;
  huge.bins = std::uint64_t{1} << 30;
  EXPECT_EQ(spectrum_columns(huge, 600.0f).count, 0u);
  EXPECT_EQ(columns_drawn(s, &huge), 0u);
  // Fewer magnitudes than frames x bins: nothing drawn.
  CanvasSpectrum short_data = data.spectrum;
  short_data.magnitudes = short_data.magnitudes.first(9999);
  EXPECT_EQ(columns_drawn(s, &short_data), 0u);
}

TEST(CanvasGrid, OneLayerHoldsMoreThan65536Vertices) {
  // 180 frames of 256 loud bins between 30 and 60 Hz: 46080 cells in the bottom rows.
  std::vector<float> mags(180 * 256, 1.0f);
  const CanvasSpectrum spectrum{mags, 0.0, 10.0, 180, 256, 30.0f, 60.0f};
  CanvasScene s;
  s.root = ui_core::Rect{{0, 0}, {1171, 400}};  // a 1080-point plot: 180 columns
  s.h.set_screen(s.root);
  s.view.row_height = 12.0f;
  s.view.pending_scroll_y = 1000.0f;  // clamped to the bottom
  s.frame([&](CanvasFrame& f) { f.grid_extra = &spectrum; });
  const ui_core::PaintedFrame& painted = s.h.last().painted;
  EXPECT_GT(painted.vertices.size(), 65536u);
  std::uint32_t highest = 0;
  for (std::uint32_t i : painted.indices) highest = std::max(highest, i);
  EXPECT_GT(highest, 65535u);
  EXPECT_LT(highest, painted.vertices.size());
}

// ---- the wheel, key column and read-only ----

TEST(CanvasWheel, ModifiersChooseBetweenPanZoomAndRowScroll) {
  const auto prepare = [](CanvasScene& s) {
    s.view.zoom = 2.0;
    s.view.offset = 2.0;
    s.frame();
    s.h.move_to({300, 200});
    s.frame();
  };
  {
    SCOPED_TRACE("shift with a vertical wheel pans in time");
    CanvasScene s;
    prepare(s);
    s.h.event(ui_core::WheelEvent{{0, 50}, kShift});
    s.frame();
    EXPECT_NEAR(s.view.offset, 2.0 - 50.0 / 549.0 * 5.0, 1e-9);
    EXPECT_FLOAT_EQ(s.view.scroll_y, 0.0f);
  }
  {
    SCOPED_TRACE("a plain vertical wheel scrolls the rows only");
    CanvasScene s;
    prepare(s);
    s.h.event(ui_core::WheelEvent{{0, -50}, {}});
    s.frame();
    EXPECT_DOUBLE_EQ(s.view.offset, 2.0);
    EXPECT_FLOAT_EQ(s.view.scroll_y, 50.0f);
  }
  {
    SCOPED_TRACE("a horizontal wheel pans");
    CanvasScene s;
    prepare(s);
    s.h.event(ui_core::WheelEvent{{-549, 0}, {}});
    s.frame();
    EXPECT_NEAR(s.view.offset, 5.0, 1e-9);
  }
  {
    SCOPED_TRACE("ctrl zooms time about the pointer");
    CanvasScene s;
    prepare(s);
    s.h.event(ui_core::WheelEvent{{0, 100}, ui_core::Modifiers{.ctrl = true}});
    s.frame();
    EXPECT_NEAR(s.view.zoom, 2.0 * 1.45, 1e-6);
  }
  {
    SCOPED_TRACE("alt zooms rows; at 44 zooming in changes nothing");
    CanvasScene s;
    prepare(s);
    s.view.row_height = 44.0f;
    s.h.event(ui_core::WheelEvent{{0, 50}, kAlt});
    s.frame();
    EXPECT_FLOAT_EQ(s.view.row_height, 44.0f);
    EXPECT_FLOAT_EQ(s.view.scroll_y, 0.0f);
    EXPECT_FALSE(s.view.pending_scroll_y.has_value());
  }
  {
    SCOPED_TRACE("a zoom gesture with shift zooms rows, not time");
    CanvasScene s;
    prepare(s);
    s.h.event(ui_core::WheelEvent{{0, 0}, kShift});
    s.frame([](CanvasFrame& f) { f.zoom_gesture = 1.2f; });
    EXPECT_DOUBLE_EQ(s.view.zoom, 2.0);
    EXPECT_GT(s.view.row_height, 22.0f);
  }
  {
    SCOPED_TRACE("a zoom gesture without modifiers zooms time");
    CanvasScene s;
    prepare(s);
    s.h.event(ui_core::WheelEvent{{0, 0}, {}});
    s.frame([](CanvasFrame& f) { f.zoom_gesture = 1.2f; });
    EXPECT_NEAR(s.view.zoom, 2.0 * std::pow(1.2f, 1.35f), 1e-6);
    EXPECT_FLOAT_EQ(s.view.row_height, 22.0f);
  }
}

TEST(CanvasFrame, KeyColumnDragZoomsRowsSidewaysAndScrollsUpAndDown) {
  CanvasScene s;
  s.view.pending_scroll_y = 300.0f;
  s.frame();
  // Mostly sideways: rows zoom by 1 + 0.012 dx about the press.
  s.h.press({30, 126});
  s.frame();
  s.h.move_to({38, 126});
  s.frame();  // the drag starts
  s.h.move_to({48, 127});
  s.frame();
  s.h.release({48, 127});
  s.frame();
  EXPECT_NEAR(s.view.row_height, 22.0f * 1.096f * 1.12f, 1e-3);
  // The pitch under the press stays: (300 + 100) / 22 rows down before.
  EXPECT_NEAR((s.view.scroll_y + 100.0f) / s.view.row_height, 400.0f / 22.0f, 1e-3);

  // Mostly up and down: the rows follow the pointer.
  const float before = s.view.scroll_y;
  const float rows = s.view.row_height;
  s.h.press({30, 200});
  s.frame();
  s.h.move_to({30, 210});
  s.frame();
  s.h.move_to({31, 240});
  s.frame();
  EXPECT_FLOAT_EQ(s.view.row_height, rows);
  EXPECT_FLOAT_EQ(s.view.scroll_y, before - 40.0f);
  EXPECT_TRUE(s.out.edits.empty());  // a drag, not a click: nothing auditioned
}

TEST(CanvasFrame, ReadOnlyStillAuditionsKeysAndPans) {
  CanvasScene s;
  s.view.zoom = 2.0;
  s.view.offset = 2.0;
  const auto read_only = [](CanvasFrame& f) { f.editable = false; };
  s.frame(read_only);
  // The key column at y 100: pitch 96.5 - 74 / 22 = 93.14, auditioned as 93.
  s.h.click_at({30, 100});
  s.frame(read_only);
  ASSERT_EQ(s.kinds(), (std::vector<int>{19}));
  EXPECT_FLOAT_EQ(std::get<AuditionPitch>(s.out.edits[0]).pitch, 93.0f);

  // A secondary drag over the plot pans time and scrolls rows.
  s.h.advance(1.0);
  s.h.press({300, 200}, ui_core::PointerButton::Secondary);
  s.frame(read_only);
  s.h.move_to({350, 180});
  s.frame(read_only);
  s.h.move_to({400, 160});
  s.frame(read_only);
  EXPECT_NEAR(s.view.offset, 2.0 - 100.0 / 549.0 * 5.0, 1e-6);
  EXPECT_FLOAT_EQ(s.view.scroll_y, 40.0f);
  s.h.release({400, 160}, ui_core::PointerButton::Secondary);
  s.frame(read_only);
  EXPECT_TRUE(s.out.edits.empty());
}

}  // namespace
}  // namespace velt_pitch_kit::scene_tests

// ---- edit records ----

namespace velt_pitch_kit::scene_tests {
namespace {

TEST(CanvasEditRecords, KindsRunFrom2To19AndDropReleasesOwnedLists) {
  EXPECT_EQ(canvas_edit_kind(SetSelection{}), 2);
  EXPECT_EQ(canvas_edit_kind(Seek{}), 3);
  EXPECT_EQ(canvas_edit_kind(LoopRange{}), 5);
  EXPECT_EQ(canvas_edit_kind(SetLaneValues{}), 7);
  EXPECT_EQ(canvas_edit_kind(RetimeNote{}), 16);
  EXPECT_EQ(canvas_edit_kind(AuditionPitch{}), 19);
  EXPECT_EQ(std::variant_size_v<CanvasEdit>, 18u);

  CanvasEdit pitches = SetPitches{{{1, 60.0f}, {2, 61.0f}}, true};
  drop_canvas_edit(pitches);
  EXPECT_TRUE(std::get<SetPitches>(pitches).pitches.empty());
  EXPECT_EQ(std::get<SetPitches>(pitches).pitches.capacity(), 0u);
  EXPECT_TRUE(std::get<SetPitches>(pitches).commit);  // only the list goes
  CanvasEdit selection = SetSelection{{4, 5}};
  drop_canvas_edit(selection);
  EXPECT_TRUE(std::get<SetSelection>(selection).keys.empty());
  CanvasEdit split = SplitNote{7, 1.5};
  drop_canvas_edit(split);
  EXPECT_EQ(std::get<SplitNote>(split).key, 7u);

  const CanvasFrame f = canvas_frame_new("merrow-canvas", {}, 3.0);
  EXPECT_EQ(canvas_id(f), ui_core::Id::global("merrow-canvas"));
  EXPECT_EQ(f.selection, &canvas_static_default());
  EXPECT_EQ(label_of(f.labels, CanvasLabel::MenuOctaveDown), "Shift \u22121 Octave");
  EXPECT_EQ(label_of(f.labels, CanvasLabel::LaneFine), "Fine");
  EXPECT_EQ(label_of(f.labels, CanvasLabel::RulerCaption), "PITCH");
  EXPECT_EQ(f.scale_mask, chromatic_scale_mask());
  EXPECT_TRUE(f.editable);
  EXPECT_FALSE(f.paste_available);
}

}  // namespace
}  // namespace velt_pitch_kit::scene_tests
