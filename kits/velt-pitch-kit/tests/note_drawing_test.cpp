// The notes and curves as drawn: blob geometry, connectors, origin markers, labels, the
// ribbon bodies, the pitch curves with glides, warp markers, the hovered note and the note
// context menu.
//
// Sections:
//   blob geometry
//   connectors and origin markers
//   labels
//   note bodies
//   pitch curves
//   layers and warp markers
//   hover and the context menu
//   bad values, detail and kept layers
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "canvas_scene.hpp"
#include "long_take.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-pitch-kit/canvas/context_menu.hpp"
#include "velt-pitch-kit/canvas/note_painters.hpp"
#include "velt-pitch-kit/canvas/pitch_curves.hpp"
#include "velt-pitch-kit/view/blob_geometry.hpp"

namespace velt_pitch_kit::scene_tests {
namespace {

// ---- blob geometry ----

// 10 s over a 549-point plot (x 64..613), row height 22, MIDI 96's row at the top.
PlotGeometry geometry(float row_height = 22.0f, VisibleWindow w = {0.0, 10.0}) {
  return plot_geometry(ui_core::Rect{{0, 0}, {627, 1700}}, w, row_height);
}

// Runs `paint` in a windowless frame with a painter over the whole screen; returns the shapes.
template <class Fn>
std::vector<ui_core::ShapeRecord> painted(Fn&& paint, ui_harness::Harness& h) {
  h.frame([&](ui_core::Context& ctx) {
    velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
    ui_core::Painter p(ctx,
                       ui_core::LayerId{ui_core::Order::background, ui_core::Id::global("notes")},
                       ui_core::Rect{{-1000, -1000}, {5000, 5000}});
    paint(ctx, p);
  });
  return h.last().shapes;
}

std::size_t count(const std::vector<ui_core::ShapeRecord>& shapes, ui_core::ShapeKind kind,
                  float width) {
  return static_cast<std::size_t>(
      std::count_if(shapes.begin(), shapes.end(), [&](const ui_core::ShapeRecord& r) {
        return r.kind == kind && std::fabs(r.stroke_width - width) < 1e-4f;
      }));
}

ContourPoint voiced(double t, float pitch) { return ContourPoint{1, pitch, t, 0}; }

TEST(BlobGeometry, HalfHeightWidthAndEdges) {
  const PlotGeometry g = geometry();
  const ScaleMask scale = chromatic_scale_mask();
  NoteBlob loud = note(1, 1.0, 2.0, 60.0f);
  const BlobRect r = blob_rect(loud, g, nullptr, scale);
  EXPECT_NEAR(r.centre_y() - r.y0, 14.08f, 1e-3f);  // 22 x (0.22 + 0.42)
  EXPECT_NEAR(r.centre_y(), g.pitch_to_y(60.0f), 1e-4f);

  NoteBlob quiet = loud;
  quiet.weight = 0.0f;
  quiet.gain = -24.0f;
  EXPECT_FLOAT_EQ(blob_rect(quiet, g, nullptr, scale).centre_y() - blob_rect(quiet, g, nullptr, scale).y0, 7.0f);
  NoteBlob loudest = loud;
  loudest.gain = 12.0f;
  const BlobRect big = blob_rect(loudest, g, nullptr, scale);
  EXPECT_NEAR(big.centre_y() - big.y0, 0.88f * 22.0f, 1e-3f);  // capped by the row

  // A 1 ms note is 10 points wide at any zoom; a reversed one too.
  for (const VisibleWindow w : {VisibleWindow{0.0, 10.0}, VisibleWindow{0.9, 0.25}}) {
    const PlotGeometry gz = geometry(22.0f, w);
    EXPECT_NEAR(blob_rect(note(2, 1.0, 1.001, 60.0f), gz, nullptr, scale).width(), 10.0f, 1e-4f);
    EXPECT_NEAR(blob_rect(note(3, 1.0, 0.5, 60.0f), gz, nullptr, scale).width(), 10.0f, 1e-4f);
  }

  // Edge zones of the pitch and retime tools.
  EXPECT_EQ(pitch_tool_edge_zone(20.0f), 0.0f);
  EXPECT_EQ(pitch_tool_edge_zone(100.0f), 9.0f);
  EXPECT_FLOAT_EQ(pitch_tool_edge_zone(24.0f), 5.28f);
  EXPECT_EQ(retime_tool_edge_zone(10.0f), 7.0f);
  EXPECT_EQ(retime_tool_edge_zone(200.0f), 18.0f);
  const BlobRect wide{100.0f, 0.0f, 200.0f, 10.0f, 60.0f};
  EXPECT_EQ(blob_edge_at(wide, 104.0f, 9.0f), BlobEdge::start);
  EXPECT_EQ(blob_edge_at(wide, 195.0f, 9.0f), BlobEdge::end);
  EXPECT_EQ(blob_edge_at(wide, 150.0f, 9.0f), BlobEdge::none);
  EXPECT_EQ(blob_edge_at(wide, 104.0f, 0.0f), BlobEdge::none);
}

TEST(BlobGeometry, PreviewsOfEachDrag) {
  const ScaleMask scale = chromatic_scale_mask();
  NoteBlob n = note(5, 2.0, 3.0, 60.0f);
  n.fine = 30.0f;
  // Pitch drag: clamped to 96, snapped when the drag snaps.
  EXPECT_FLOAT_EQ(blob_preview(n, nullptr, scale).pitch, 60.0f);
  CanvasDrag pitch = PitchDrag{{{5, 60.0f}}, 5, 40.0f, 0.0f, false, false};
  EXPECT_FLOAT_EQ(blob_preview(n, &pitch, scale).pitch, 96.0f);
  CanvasDrag snapped = PitchDrag{{{5, 60.0f}}, 5, 1.3f, 0.0f, true, false};
  EXPECT_FLOAT_EQ(blob_preview(n, &snapped, scale).pitch, 61.0f);
  CanvasDrag other = PitchDrag{{{6, 60.0f}}, 6, 5.0f, 0.0f, false, false};
  EXPECT_FLOAT_EQ(blob_preview(n, &other, scale).pitch, 60.0f);
  // Fine lane: 30 -> 80 cents moves the blob half a semitone; other lanes move nothing.
  CanvasDrag fine = LaneDrag{{{5, 30.0f}}, 5, 50.0f, 0.0f, LaneKind::Fine};
  EXPECT_FLOAT_EQ(blob_preview(n, &fine, scale).pitch, 60.5f);
  CanvasDrag gain = LaneDrag{{{5, 0.0f}}, 5, 6.04f, 0.0f, LaneKind::Gain};
  EXPECT_FLOAT_EQ(blob_preview(n, &gain, scale).pitch, 60.0f);
  EXPECT_FLOAT_EQ(effective_lane_value(n, &gain, LaneKind::Gain), 6.0f);
  EXPECT_FALSE(lane_preview_value(n, &gain, LaneKind::Formant).has_value());

  // Time drag with ripple: notes from the old end - 5 ms on move with the end.
  TimeDrag td;
  td.note_id = 1;
  td.end0 = 2.0;
  td.new_start = 1.0;
  td.new_end = 2.25;
  td.ripple = true;
  const CanvasDrag ripple = td;
  const BlobPreview moved = blob_preview(note(7, 1.996, 2.5, 60.0f), &ripple, scale);
  EXPECT_DOUBLE_EQ(moved.start, 2.246);
  EXPECT_DOUBLE_EQ(moved.end, 2.75);
  EXPECT_DOUBLE_EQ(blob_preview(note(8, 1.99, 2.5, 60.0f), &ripple, scale).start, 1.99);
  EXPECT_DOUBLE_EQ(blob_preview(note(1, 1.0, 2.0, 60.0f), &ripple, scale).end, 2.25);
  td.ripple = false;
  td.prev_present = true;
  td.prev_id = 9;
  td.prev_start = 0.2;
  td.next_present = true;
  td.next_id = 10;
  td.next_end = 3.0;
  const CanvasDrag neighbours = td;
  const BlobPreview prev = blob_preview(note(9, 0.2, 1.1, 60.0f), &neighbours, scale);
  EXPECT_DOUBLE_EQ(prev.end, 1.0);
  const BlobPreview next = blob_preview(note(10, 2.0, 3.0, 60.0f), &neighbours, scale);
  EXPECT_DOUBLE_EQ(next.start, 2.25);
}

// A drag's entries are found by id through their index, in the notes' order whatever the ids;
// entries without a matching index are walked, so a drag made by hand finds them too.
TEST(BlobGeometry, DragEntriesAreFoundByIdWithOrWithoutTheIndex) {
  const std::vector<DragEntry> entries{{40, 1.0f}, {7, 2.0f}, {93, 3.0f}, {8, 4.0f}, {41, 5.0f}};
  std::vector<std::uint32_t> by_id;
  index_drag_entries(entries, by_id);
  EXPECT_EQ(by_id, (std::vector<std::uint32_t>{1, 3, 0, 4, 2}));
  const std::vector<std::uint32_t> stale{0, 1};  // of other entries
  for (const auto& index :
       {std::span<const std::uint32_t>(by_id), std::span<const std::uint32_t>(stale),
        std::span<const std::uint32_t>()}) {
    for (const DragEntry& e : entries) {
      const DragEntry* found = find_drag_entry(entries, index, e.id);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->start, e.start);
    }
    for (const BlobKey missing : {BlobKey{0}, BlobKey{9}, BlobKey{94}}) {
      EXPECT_EQ(find_drag_entry(entries, index, missing), nullptr);
    }
  }
  EXPECT_EQ(find_drag_entry({}, {}, 7), nullptr);
  // A gesture's drag carries its index; one made without it previews the same.
  CanvasDrag indexed = PitchDrag{entries, 93, 1.0f, 0.0f, false, false, by_id};
  CanvasDrag plain = PitchDrag{entries, 93, 1.0f, 0.0f, false, false};
  for (const DragEntry& e : entries) {
    const NoteBlob n = note(e.id, 1.0, 2.0, 60.0f);
    EXPECT_EQ(blob_preview(n, &indexed, chromatic_scale_mask()).pitch,
              blob_preview(n, &plain, chromatic_scale_mask()).pitch);
    EXPECT_TRUE(drag_moves_note(&indexed, e.id));
  }
  EXPECT_FALSE(drag_moves_note(&indexed, 9));
}

TEST(BlobGeometry, HitTestPrefersSelectedNotesThenTheTopmost) {
  const PlotGeometry g = geometry();
  const ScaleMask scale = chromatic_scale_mask();
  const std::vector<NoteBlob> notes{note(1, 1.0, 2.0, 60.0f), note(2, 1.5, 2.5, 60.0f)};
  const float y = g.pitch_to_y(60.0f);
  const float x = g.time_to_x(1.75);
  Selection none;
  EXPECT_EQ(note_hit_test(notes, none, g, nullptr, scale, {x, y}), 2u);
  Selection first{1};
  EXPECT_EQ(note_hit_test(notes, first, g, nullptr, scale, {x, y}), 1u);
  // Grown by 3 and 5 points, 4 and 6 for selected notes.
  const float top = blob_rect(notes[0], g, nullptr, scale).y0;
  EXPECT_EQ(note_hit_test(notes, none, g, nullptr, scale, {g.time_to_x(1.2), top - 5.0f}), 1u);
  EXPECT_FALSE(note_hit_test(notes, none, g, nullptr, scale, {g.time_to_x(1.2), top - 5.5f}));
  EXPECT_EQ(note_hit_test(notes, first, g, nullptr, scale, {g.time_to_x(1.2), top - 6.0f}), 1u);
  EXPECT_FALSE(note_hit_test(notes, none, g, nullptr, scale, {NAN, y}));
  // A dragged note is hit where it is drawn.
  const CanvasDrag up = PitchDrag{{{1, 60.0f}}, 1, 5.0f, 0.0f, false, false};
  EXPECT_EQ(note_hit_test(notes, none, g, &up, scale, {g.time_to_x(1.2), g.pitch_to_y(65.0f)}), 1u);
}

// ---- connectors and origin markers ----

TEST(NoteBlobs, ConnectorsJoinCloseNeighboursOnly) {
  struct Case {
    double gap;
    bool joined;
  };
  for (const Case c : {Case{0.3, true}, Case{-0.01, true}, Case{0.4, false}, Case{-0.03, false}}) {
    SCOPED_TRACE(c.gap);
    const std::vector<NoteBlob> notes{note(1, 1.0, 2.0, 60.0f), note(2, 2.0 + c.gap, 3.0, 62.0f)};
    ui_harness::Harness h;
    const auto shapes = painted(
        [&](ui_core::Context&, ui_core::Painter& p) {
          BlobPaintInputs in;
          in.notes = notes;
          paint_blobs(p, geometry(), velt_kit::theme_dark_defaults(), in);
        },
        h);
    EXPECT_EQ(count(shapes, ui_core::ShapeKind::line, 1.3f), c.joined ? 1u : 0u);
  }
}

// Zoomed out, the connector between two notes of one quad each is a one-pixel line with the
// wider line's ink (colour times 1.3); beside a wider note, or drawn in full, it stays 1.3.
TEST(NoteBlobs, ConnectorBetweenOneQuadNotesIsOnePixelWide) {
  struct Case {
    double first_length;  // the second note is 30 ms (1.6 points)
    bool full;
    float width;
  };
  const auto line = [](const Case& c) {
    const std::vector<NoteBlob> notes{note(1, 1.0, 1.0 + c.first_length, 60.0f),
                                      note(2, 1.01 + c.first_length, 1.04 + c.first_length, 61.0f)};
    ui_harness::Harness h;
    const auto shapes = painted(
        [&](ui_core::Context&, ui_core::Painter& p) {
          BlobPaintInputs in;
          in.notes = notes;
          in.full_detail = c.full;
          paint_blobs(p, geometry(), velt_kit::theme_dark_defaults(), in);
        },
        h);
    std::vector<ui_core::ShapeRecord> lines;  // not the hatching's 1.1-point strokes
    for (const ui_core::ShapeRecord& r : shapes)
      if (r.kind == ui_core::ShapeKind::line && (r.stroke_width == 1.0f || r.stroke_width == 1.3f))
        lines.push_back(r);
    return lines;
  };
  const std::vector<ui_core::ShapeRecord> wide = line({0.03, true, 1.3f});
  ASSERT_EQ(wide.size(), 1u);
  for (const Case c : {Case{0.03, false, 1.0f}, Case{0.03, true, 1.3f}, Case{1.0, false, 1.3f}}) {
    SCOPED_TRACE(::testing::Message() << c.first_length << (c.full ? " full" : ""));
    const std::vector<ui_core::ShapeRecord> lines = line(c);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FLOAT_EQ(lines[0].stroke_width, c.width);
    if (c.width == 1.0f) {
      EXPECT_NEAR(lines[0].color.a, 1.3f * wide[0].color.a, 1.0f);
    }
  }
}

TEST(NoteBlobs, OriginMarkerShowsWhereANoteWasFound) {
  const auto markers = [](float moved_by, const CanvasDrag* drag) {
    NoteBlob n = note(1, 1.0, 2.0, 60.0f + moved_by);
    n.detected_pitch = 60.0f;
    const std::vector<NoteBlob> notes{n};
    ui_harness::Harness h;
    const auto shapes = painted(
        [&](ui_core::Context&, ui_core::Painter& p) {
          BlobPaintInputs in;
          in.notes = notes;
          in.drag = drag;
          paint_blobs(p, geometry(), velt_kit::theme_dark_defaults(), in);
        },
        h);
    return std::count_if(shapes.begin(), shapes.end(), [](const ui_core::ShapeRecord& r) {
      return r.kind == ui_core::ShapeKind::circle_filled &&
             std::fabs(r.rect.width() - 4.2f) < 1e-3f;
    });
  };
  EXPECT_EQ(markers(0.3f, nullptr), 0);
  EXPECT_EQ(markers(0.5f, nullptr), 1);
  EXPECT_EQ(markers(-0.5f, nullptr), 1);
  // While a pitch drag moves the note, 2 points off its found row are enough.
  const CanvasDrag small = PitchDrag{{{1, 60.0f}}, 1, 0.1f, 0.0f, false, false};
  EXPECT_EQ(markers(0.0f, &small), 1);  // 2.2 points
  const CanvasDrag tiny = PitchDrag{{{1, 60.0f}}, 1, 0.05f, 0.0f, false, false};
  EXPECT_EQ(markers(0.0f, &tiny), 0);   // 1.1 points
}

// ---- labels ----

// The name labels drawn, in paint order.
std::vector<std::string> name_labels(const std::vector<NoteBlob>& notes, const Selection& selection,
                                     bool selected_packed = false) {
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
    ui_core::Painter p(ctx,
                       ui_core::LayerId{ui_core::Order::background, ui_core::Id::global("labels")},
                       ui_core::Rect{{0, 0}, {640, 1700}});
    BlobPaintInputs in;
    in.notes = notes;
    in.selection = &selection;
    in.selected_packed = selected_packed;
    paint_blob_labels(ctx, p, geometry(), velt_kit::theme_dark_defaults(), in);
  });
  std::vector<std::string> out;
  for (const auto& t : h.last().texts) out.push_back(t.text);
  return out;
}

TEST(NoteLabels, SelectedNoteWinsAnOverlapWhateverTheOrder) {
  // Two notes half a row apart: only one name fits.
  const std::vector<NoteBlob> notes{note(1, 1.0, 2.0, 60.0f), note(2, 1.0, 2.0, 60.45f)};
  EXPECT_EQ(name_labels(notes, {}), std::vector<std::string>{"C4"});
  EXPECT_EQ(name_labels(notes, {2}), std::vector<std::string>{"C4 +45\u00a2"});
  const std::vector<NoteBlob> reversed{notes[1], notes[0]};
  EXPECT_EQ(name_labels(reversed, {}), std::vector<std::string>{"C4 +45\u00a2"});
  EXPECT_EQ(name_labels(reversed, {1}), std::vector<std::string>{"C4"});
  // Two selected notes both keep their names.
  EXPECT_EQ(name_labels(notes, {1, 2}).size(), 2u);
}

// Selected notes too many to show apart are labelled as the others are: only where the note is
// wide enough for a label and no label stands yet, selected notes first.
TEST(NoteLabels, PackedSelectedNotesNeitherPileNorLabelSlivers) {
  const std::vector<NoteBlob> overlapping{note(1, 1.0, 2.0, 60.0f), note(2, 1.0, 2.0, 60.45f)};
  EXPECT_EQ(name_labels(overlapping, {1, 2}, true), std::vector<std::string>{"C4"});
  EXPECT_EQ(name_labels(overlapping, {2}, true), std::vector<std::string>{"C4 +45\u00a2"});
  const std::vector<NoteBlob> sliver{note(1, 1.0, 1.1, 69.02f)};  // 5.5 points
  EXPECT_EQ(name_labels(sliver, {1}), std::vector<std::string>{"A4 +2\u00a2"});
  EXPECT_TRUE(name_labels(sliver, {1}, true).empty());
}

TEST(NoteLabels, CentsGainAndFormantByWidthAndSelection) {
  // 549 points for 10 s: 0.5 s is 27.45 points, 0.8 s 43.9, 1.4 s 76.9.
  struct Case {
    double length;
    float pitch;
    bool selected;
    const char* text;
  };
  for (const Case c : {Case{0.5, 69.02f, true, "A4 +2\u00a2"}, Case{0.5, 69.02f, false, "A4"},
                       Case{0.8, 69.06f, false, "A4 +6\u00a2"}, Case{0.8, 68.97f, false, "A4"},
                       Case{1.4, 68.97f, false, "A4 -3\u00a2"}, Case{0.1, 69.0f, false, nullptr}}) {
    SCOPED_TRACE(c.text ? c.text : "none");
    const std::vector<NoteBlob> notes{note(1, 1.0, 1.0 + c.length, c.pitch)};
    const auto texts = name_labels(notes, c.selected ? Selection{1} : Selection{});
    if (c.text) {
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts[0], c.text);
    } else {
      EXPECT_TRUE(texts.empty());
    }
  }
  NoteBlob n = note(1, 1.0, 3.0, 69.0f);
  n.gain = 1.5f;
  n.formant = -2.0f;
  EXPECT_EQ(name_labels({n}, {}), (std::vector<std::string>{"A4", "+1.5dB", "-2.0st"}));
  n.gain = 0.2f;
  EXPECT_EQ(name_labels({n}, {}), (std::vector<std::string>{"A4", "-2.0st"}));
}

// A label with cents is joined from its name and its cents, each laid out once: it must draw
// as the whole text shaped at once, glyph for glyph.
TEST(NoteLabels, JoinedNameAndCentsDrawAsTheWholeText) {
  const ui_core::Color ink = ui_core::Color::opaque(241, 246, 249);  // the dark theme's label text
  const auto glyph_corners = [&](const ui_harness::Harness& h) {
    std::vector<std::pair<float, float>> out;
    for (const auto& v : h.last().painted.vertices)
      if (v.color == ink) out.emplace_back(v.position.x, v.position.y);
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const float pitch : {60.45f, 61.12f, 68.97f, 70.6f, 66.5f}) {
    SCOPED_TRACE(pitch);
    const PitchName pn = pitch_name(pitch);
    const std::string text = fmt::format("{} {:+}\u00a2", pn.name, pn.cents);
    const auto frame = [&](ui_harness::Harness& h,
                           const std::function<void(ui_core::Context&, ui_core::Painter&)>& paint) {
      h.frame([&](ui_core::Context& ctx) {
        velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
        ui_core::Painter p(
            ctx, ui_core::LayerId{ui_core::Order::background, ui_core::Id::global("labels")},
            ui_core::Rect{{0, 0}, {640, 1700}});
        paint(ctx, p);
      });
    };
    ui_harness::Harness joined{ui_core::ContextOptions{.capture_painted = true}};
    frame(joined, [&](ui_core::Context& ctx, ui_core::Painter& p) {
      const std::vector<NoteBlob> notes{note(1, 1.0, 2.0, pitch)};
      const Selection selected{1};
      BlobPaintInputs in;
      in.notes = notes;
      in.selection = &selected;
      paint_blob_labels(ctx, p, geometry(), velt_kit::theme_dark_defaults(), in);
    });
    ASSERT_EQ(joined.last().texts.size(), 1u);
    EXPECT_EQ(joined.last().texts[0].text, text);
    const ui_core::Vec2 at = joined.last().texts[0].rect.min;
    ui_harness::Harness whole{ui_core::ContextOptions{.capture_painted = true}};
    frame(whole, [&](ui_core::Context& ctx, ui_core::Painter& p) {
      velt_kit::paint_laid_out_text(p, ctx.layout_text(text, ui_core::FontId{9.5f}), at, ink);
    });
    ASSERT_EQ(whole.last().texts.size(), 1u);
    EXPECT_NEAR(joined.last().texts[0].rect.width(), whole.last().texts[0].rect.width(), 1e-3f);
    const auto a = glyph_corners(joined), b = glyph_corners(whole);
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_NEAR(a[i].first, b[i].first, 1e-3f) << i;
      EXPECT_NEAR(a[i].second, b[i].second, 1e-3f) << i;
    }
  }
}

TEST(NoteLabels, SteadyFramesLayOutNoText) {
  CanvasScene s;
  for (int i = 0; i < 12; ++i)
    s.notes.push_back(note(static_cast<BlobKey>(i + 1), 0.5 + i, 1.4 + i, 60.0f + static_cast<float>(i % 5) + 0.07f));
  s.frame();
  s.frame();
  const auto before = s.h.context().text_cache_stats();
  s.frame();
  const auto after = s.h.context().text_cache_stats();
  EXPECT_TRUE(s.has_text("C4 +7\u00a2"));
  // The ruler and keys ask the context's text cache every frame; the note labels ask
  // nothing once laid out: the same notes too short for labels ask exactly as often.
  CanvasScene bare;
  for (int i = 0; i < 12; ++i)
    bare.notes.push_back(note(static_cast<BlobKey>(i + 1), 0.5 + i, 0.8 + i, 60.0f + static_cast<float>(i % 5) + 0.07f));
  bare.frame();
  bare.frame();
  const auto b0 = bare.h.context().text_cache_stats();
  bare.frame();
  const auto b1 = bare.h.context().text_cache_stats();
  EXPECT_FALSE(bare.has_text("C4 +7\u00a2"));
  EXPECT_EQ(after.hits + after.misses - before.hits - before.misses, b1.hits + b1.misses - b0.hits - b0.misses);
  EXPECT_EQ(after.misses, before.misses);
}

// ---- note bodies ----

// The shapes of one body, `width` points wide.
std::vector<ui_core::ShapeRecord> body_shapes(float width, bool selected, bool hovered) {
  ui_harness::Harness h;
  return painted(
      [&](ui_core::Context&, ui_core::Painter& p) {
        NoteShapeInputs in;
        in.rect = BlobRect{100.0f, 200.0f, 100.0f + width, 228.0f, 60.0f};
        in.start = 1.0;
        in.end = 2.0;
        in.colours = heat_color(true, 1.0f);
        in.selected = selected;
        in.hovered = hovered;
        paint_shapes(p, geometry(), in);
      },
      h);
}

TEST(NoteShapes, SamplesStrokesAndEndCaps) {
  struct Case {
    float width;
    std::size_t samples;
    std::size_t strokes;
  };
  const ui_core::Color body = heat_color(true, 1.0f).fill.multiplied(0.6f);
  for (const Case c : {Case{20, 10, 8}, Case{4, 10, 3}, Case{400, 64, 160}, Case{500, 64, 180}}) {
    SCOPED_TRACE(c.width);
    const auto shapes = body_shapes(c.width, false, false);
    const auto quads =
        std::count_if(shapes.begin(), shapes.end(), [&](const ui_core::ShapeRecord& r) {
          return r.kind == ui_core::ShapeKind::path && r.color == body;
        });
    EXPECT_EQ(static_cast<std::size_t>(quads), c.samples - 1);
    EXPECT_EQ(count(shapes, ui_core::ShapeKind::line, 1.1f), c.strokes);
    // Never shorter than 8 points, from the left edge.
    float right = 0.0f;
    for (const ui_core::ShapeRecord& r : shapes)
      if (r.kind == ui_core::ShapeKind::path) right = std::max(right, r.rect.max.x);
    EXPECT_NEAR(right, 100.0f + std::max(c.width, 8.0f), 1e-3f);
  }
  // End caps only from 24 points, on selected or hovered notes.
  EXPECT_EQ(count(body_shapes(23, true, false), ui_core::ShapeKind::line, 2.0f), 0u);
  EXPECT_EQ(count(body_shapes(24, true, false), ui_core::ShapeKind::line, 2.0f), 2u);
  EXPECT_EQ(count(body_shapes(24, false, true), ui_core::ShapeKind::line, 2.0f), 2u);
  EXPECT_EQ(count(body_shapes(24, false, false), ui_core::ShapeKind::line, 2.0f), 0u);
}

TEST(NoteShapes, PixelResolutionBelowAPixel) {
  const auto shapes = [](double end, float ppp, bool full, bool selected) {
    ui_harness::Harness h;
    return painted(
        [&](ui_core::Context&, ui_core::Painter& p) {
          NoteShapeInputs in;
          const PlotGeometry g = geometry();
          in.rect = BlobRect{g.time_to_x(1.0), 200.0f, g.time_to_x(1.0) + 41.0f, 228.0f, 60.0f};
          in.start = 1.0;
          in.end = end;
          in.colours = heat_color(true, 1.0f);
          in.selected = selected;
          in.pixels_per_point = ppp;
          paint_shapes(p, g, in, full);
        },
        h);
  };
  // A note spanning 1.6 points (30 ms) is one quad, unless selected or drawn in full.
  const auto narrow = shapes(1.03, 1.0f, false, false);
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_EQ(narrow[0].kind, ui_core::ShapeKind::rect_filled);
  EXPECT_GT(shapes(1.03, 1.0f, true, false).size(), 10u);
  EXPECT_GT(shapes(1.03, 1.0f, false, true).size(), 10u);
  EXPECT_GT(shapes(1.04, 1.0f, false, false).size(), 10u);  // 2.2 points
  // Strokes 2.5 points apart on a layer drawn at a quarter scale blend into a flat fill.
  EXPECT_EQ(count(shapes(2.0, 0.25f, false, false), ui_core::ShapeKind::line, 1.1f), 0u);
  EXPECT_EQ(count(shapes(2.0, 0.25f, true, false), ui_core::ShapeKind::line, 1.1f), 16u);
  EXPECT_EQ(count(shapes(2.0, 1.0f, false, false), ui_core::ShapeKind::line, 1.1f), 16u);
}

TEST(NoteShapes, CentreFollowsTheCurveScaledByVibrato) {
  // A curve 3 semitones above the row: the ribbon rises by at most 0.45 R x 0.7.
  const std::vector<ContourPoint> curve{voiced(0.9, 63.0f), voiced(1.5, 63.0f), voiced(2.1, 63.0f)};
  const auto top = [&](float vibrato, std::span<const ContourPoint> points) {
    ui_harness::Harness h;
    const PlotGeometry g = geometry();
    const auto shapes = painted(
        [&](ui_core::Context&, ui_core::Painter& p) {
          NoteShapeInputs in;
          in.rect = BlobRect{100.0f, 0.0f, 300.0f, 0.0f, 60.0f};
          in.start = 1.0;
          in.end = 2.0;
          in.curve = points;
          in.vibrato = vibrato;
          in.colours = heat_color(true, 1.0f);
          paint_shapes(p, g, in);
        },
        h);
    float y = 1e9f;
    for (const ui_core::ShapeRecord& r : shapes)
      if (r.kind == ui_core::ShapeKind::line && std::fabs(r.stroke_width - 1.1f) < 1e-4f)
        y = std::min(y, (r.rect.min.y + r.rect.max.y) / 2);
    return y;
  };
  const float flat = top(0.0f, curve);
  EXPECT_FLOAT_EQ(top(1.0f, {}), flat);
  EXPECT_LT(top(2.0f, curve), flat - 0.45f * 22.0f * 0.7f + 2.5f);
  EXPECT_GE(top(2.0f, curve), flat - 0.45f * 22.0f * 0.7f - 2.5f);
}

// ---- pitch curves ----

// The target or source curve's paths: (main polylines, glides).
std::pair<std::size_t, std::size_t> curve_paths(std::span<const ContourPoint> points, bool target) {
  ui_harness::Harness h;
  const auto shapes = painted(
      [&](ui_core::Context&, ui_core::Painter& p) {
        CurvePaintInputs in;
        if (target)
          in.contour_b = points;
        else
          in.contour_a = points;
        paint_curves(p, geometry(), velt_kit::theme_dark_defaults(), in);
      },
      h);
  return {count(shapes, ui_core::ShapeKind::path, target ? 1.35f : 1.05f),
          count(shapes, ui_core::ShapeKind::path, 1.15f)};
}

TEST(PitchCurves, BreaksAndGlides) {
  std::vector<ContourPoint> split;
  for (int i = 0; i < 40; ++i) split.push_back(voiced(1.0 + 0.01 * i, 60.0f + 0.05f * static_cast<float>(i % 7)));
  split[20].voiced = 0;
  EXPECT_EQ(curve_paths(split, true), (std::pair<std::size_t, std::size_t>{2, 1}));
  EXPECT_EQ(curve_paths(split, false), (std::pair<std::size_t, std::size_t>{2, 0}));
  // The glide has 9 points over the gap in full; at pixel resolution each pixel column keeps
  // its first and last (the bridge only climbs), with the same ends.
  {
    const auto glide_points = [&](bool full) {
      ui_harness::Harness h;
      const auto shapes = painted(
          [&](ui_core::Context&, ui_core::Painter& p) {
            CurvePaintInputs in;
            in.contour_b = split;
            in.full_detail = full;
            paint_curves(p, geometry(), velt_kit::theme_dark_defaults(), in);
          },
          h);
      const auto glide =
          std::find_if(shapes.begin(), shapes.end(), [](const ui_core::ShapeRecord& r) {
            return r.kind == ui_core::ShapeKind::path && std::fabs(r.stroke_width - 1.15f) < 1e-4f;
          });
      EXPECT_NE(glide, shapes.end());
      const PlotGeometry g = geometry();
      EXPECT_NEAR(glide->rect.min.x, g.time_to_x(1.19), 1e-3f);
      EXPECT_NEAR(glide->rect.max.x, g.time_to_x(1.21), 1e-3f);
      return glide->points;
    };
    const std::vector<ui_core::Vec2> full = glide_points(true);
    const std::vector<ui_core::Vec2> pixel = glide_points(false);
    ASSERT_EQ(full.size(), 9u);
    ASSERT_GE(pixel.size(), 2u);
    EXPECT_EQ(pixel.front(), full.front());
    EXPECT_EQ(pixel.back(), full.back());
    std::map<float, int> per_column;
    for (const ui_core::Vec2 q : pixel) ++per_column[std::floor(q.x)];
    for (const auto& [column, n] : per_column) EXPECT_LE(n, 2) << column;
    EXPECT_LT(pixel.size(), full.size());
  }
  // A jump over 2.2 semitones breaks the line; a gap over 0.18 s gets no glide; a single
  // point draws nothing.
  std::vector<ContourPoint> jump{voiced(1.0, 60.0f), voiced(1.04, 60.0f), voiced(1.08, 63.0f), voiced(1.12, 63.0f)};
  EXPECT_EQ(curve_paths(jump, true), (std::pair<std::size_t, std::size_t>{2, 1}));
  std::vector<ContourPoint> far{voiced(1.0, 60.0f), voiced(1.04, 60.0f), voiced(1.3, 60.0f), voiced(1.34, 60.0f)};
  EXPECT_EQ(curve_paths(far, true), (std::pair<std::size_t, std::size_t>{2, 0}));
  std::vector<ContourPoint> single{voiced(1.0, 60.0f)};
  EXPECT_EQ(curve_paths(single, true), (std::pair<std::size_t, std::size_t>{0, 0}));
  // Points left of the view keep the run open: the gap test still sees the first visible
  // point's predecessor, whether the pass starts there or earlier.
  std::vector<ContourPoint> from_left;
  for (int i = 0; i < 200; ++i) from_left.push_back(voiced(-2.0 + 0.01 * i, 60.0f));
  from_left.push_back(voiced(0.05, 60.0f));
  from_left.push_back(voiced(0.06, 60.0f));
  EXPECT_EQ(curve_paths(from_left, true), (std::pair<std::size_t, std::size_t>{1, 0}));
}

TEST(PitchCurves, OverridesShiftOnlyTheirSpan) {
  std::vector<ContourPoint> points;
  for (int i = 0; i <= 40; ++i) points.push_back(voiced(0.8 + 0.01 * i, 60.0f));
  // The fine lane from 0 to +50 cents: half a semitone; from 30 to 30 nothing.
  NoteBlob n = note(1, 1.0, 1.1, 60.0f);
  std::vector<CurveOverride> ov;
  const CanvasDrag fine = LaneDrag{{{1, 0.0f}}, 1, 50.0f, 0.0f, LaneKind::Fine};
  curve_overrides_for_drag({&n, 1}, &fine, chromatic_scale_mask(), ov);
  ASSERT_EQ(ov.size(), 1u);
  EXPECT_FLOAT_EQ(ov[0].offset, 0.5f);
  n.fine = 30.0f;
  const CanvasDrag still = LaneDrag{{{1, 30.0f}}, 1, 0.0f, 0.0f, LaneKind::Fine};
  curve_overrides_for_drag({&n, 1}, &still, chromatic_scale_mask(), ov);
  EXPECT_TRUE(ov.empty());

  // A +3 override on 1.0..1.1 s lifts 0.996..1.104 s only: the line breaks at both ends.
  const CurveOverride lift{1.0, 1.1, 3.0f};
  ui_harness::Harness h;
  const PlotGeometry g = geometry();
  const auto shapes = painted(
      [&](ui_core::Context&, ui_core::Painter& p) {
        TraceOptions o;
        o.overrides = {&lift, 1};
        o.main = {1.35f, ui_core::Color::opaque(255, 255, 255)};
        trace_curve(p, g, points, o);
      },
      h);
  std::vector<ui_core::Rect> runs;
  for (const ui_core::ShapeRecord& r : shapes)
    if (r.kind == ui_core::ShapeKind::path) runs.push_back(r.rect);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_NEAR(runs[1].min.x, g.time_to_x(1.0), 1e-3f);
  EXPECT_NEAR(runs[1].max.x, g.time_to_x(1.1), 1e-3f);
  EXPECT_NEAR(runs[1].min.y, g.pitch_to_y(63.0f), 1e-3f);
}

// A drag of many notes gives its overrides in time order, and the curve meets them one after
// another instead of looking through all of them at every point: it must draw what a walk
// over them draws (the same overrides out of order are walked), overlaps and gaps included.
TEST(PitchCurves, OverridesInTimeOrderDrawAsAWalkOverThemDraws) {
  std::vector<ContourPoint> points;
  for (int i = 0; i <= 600; ++i)
    points.push_back(voiced(0.01 * i, 60.0f + 0.3f * std::sin(0.05f * static_cast<float>(i))));
  // Every 0.2 s a note of 0.12 s lifted far enough to break the line; one long note
  // overlaps three others.
  std::vector<CurveOverride> in_order;
  for (int k = 0; k < 30; ++k)
    in_order.push_back({0.2 * k, 0.2 * k + 0.12, 2.5f + 0.5f * static_cast<float>(k % 5)});
  in_order.insert(in_order.begin() + 10, CurveOverride{1.95, 2.5, -2.0f});
  // Out of order by the first and last, which overlap nothing: the first covering override
  // in list order is the same one for every point.
  std::vector<CurveOverride> shuffled = in_order;
  std::swap(shuffled.front(), shuffled.back());
  const auto trace = [&](std::span<const CurveOverride> overrides) {
    ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
    const auto shapes = painted(
        [&](ui_core::Context&, ui_core::Painter& p) {
          TraceOptions o;
          o.overrides = overrides;
          o.main = {1.35f, ui_core::Color::opaque(255, 255, 255)};
          o.full_detail = true;
          trace_curve(p, geometry(22.0f, {0.0, 6.0}), points, o);
        },
        h);
    std::vector<std::vector<ui_core::Vec2>> out;
    for (const ui_core::ShapeRecord& r : shapes) out.push_back(r.points);
    return out;
  };
  const auto walked = trace(shuffled);
  ASSERT_GT(walked.size(), 10u);
  EXPECT_EQ(trace(in_order), walked);
}

// A drag's curve is drawn in three parts so that all but the moving one can be kept: the parts
// together must draw what one pass draws, in its order, and only the moving part may follow
// the drag (here a pitch shift of the second stretch, small or big enough to break the line).
TEST(PitchCurves, PartsDrawAsOnePassAndOnlyTheMovingOneFollowsTheDrag) {
  // One chain of stretches joined by short unvoiced gaps (glides bridge them), then a second
  // chain far later.
  std::vector<ContourPoint> points;
  for (int i = 0; i <= 300; ++i) {
    const double t = 0.2 + 0.01 * i;
    const bool gap = (t > 0.705 && t < 0.745) || (t > 1.205 && t < 1.245) || (t > 1.705 && t < 2.195);
    ContourPoint pt = voiced(t, 60.0f + 0.8f * static_cast<float>(std::sin(t * 20.0)));
    if (gap) pt.voiced = 0;
    points.push_back(pt);
  }
  const std::vector<NoteBlob> notes{note(1, 0.75, 1.2, 60.0f)};
  const CanvasDrag drag = PitchDrag{{{1, 60.0f}}, 1, 0.0f, 0.0f, false, false};
  std::vector<CurveOverride> spans;
  std::vector<BlobKey> ids;
  curve_moving_spans(notes, &drag, spans, ids);
  ASSERT_EQ(spans.size(), 1u);

  using Paths = std::vector<std::pair<ui_core::Color, std::vector<ui_core::Vec2>>>;
  const auto trace = [&](CurvePart part, float shift, bool full_detail) {
    ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
    const CurveOverride lift{0.75, 1.2, shift};
    const auto shapes = painted(
        [&](ui_core::Context&, ui_core::Painter& p) {
          TraceOptions o;
          if (shift != 0.0f) o.overrides = {&lift, 1};
          o.moving = spans;
          o.part = part;
          o.main = {1.35f, ui_core::Color::opaque(255, 255, 255)};
          o.under = CurveStroke{2.6f, ui_core::Color{12, 14, 20, 128}};
          o.glide = CurveStroke{1.15f, ui_core::Color{246, 168, 104, 148}};
          o.full_detail = full_detail;
          trace_curve(p, geometry(22.0f, {0.0, 3.0}), points, o);
        },
        h);
    Paths out;
    for (const ui_core::ShapeRecord& r : shapes) out.emplace_back(r.stroke_color, r.points);
    return out;
  };
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full detail" : "pixel resolution");
    const Paths all = trace(CurvePart::all, 0.0f, full);
    const Paths before = trace(CurvePart::before, 0.0f, full);
    const Paths moving = trace(CurvePart::moving, 0.0f, full);
    const Paths after = trace(CurvePart::after, 0.0f, full);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(moving.empty());
    ASSERT_FALSE(after.empty());
    // The second chain is drawn last in one pass and with `before` when apart.
    const std::size_t second_chain = 2;  // its under- and main stroke
    Paths joined(before.begin(), before.end() - second_chain);
    joined.insert(joined.end(), moving.begin(), moving.end());
    joined.insert(joined.end(), after.begin(), after.end());
    joined.insert(joined.end(), before.end() - second_chain, before.end());
    EXPECT_EQ(joined, all);
    for (const float shift : {0.4f, 3.0f}) {
      SCOPED_TRACE(shift);
      EXPECT_EQ(trace(CurvePart::before, shift, full), before);
      EXPECT_EQ(trace(CurvePart::after, shift, full), after);
      EXPECT_NE(trace(CurvePart::moving, shift, full), moving);
    }
  }
}

// ---- layers and warp markers ----

// The notes a drag paints apart from the kept ones: those it moves, the neighbours their
// connectors reach, and later notes whose bodies may meet those (so bodies overlap in the
// order one pass gives them); nothing for a drag that moves no notes.
TEST(BlobLayers, NotesApartFromADrag) {
  const CanvasDrag pitch = PitchDrag{{{2, 62.0f}}, 2, 1.0f, 0.0f, false, false};
  const CanvasDrag lane = LaneDrag{{{2, 0.0f}}, 2, 3.0f, 0.0f, LaneKind::Gain};
  const CanvasDrag retime = TimeDrag{};
  struct Case {
    const char* name;
    std::vector<NoteBlob> notes;
    const CanvasDrag* drag;
    std::vector<BlobKey> apart;
  };
  const std::vector<NoteBlob> row{note(1, 0.0, 0.4, 60.0f), note(2, 0.5, 0.9, 62.0f), note(3, 1.0, 1.4, 64.0f),
                                  note(4, 1.3, 1.8, 65.0f), note(5, 3.0, 3.4, 62.0f)};
  const std::vector<NoteBlob> far_apart{note(1, 0.0, 0.4, 60.0f), note(2, 1.0, 1.4, 62.0f), note(3, 2.0, 2.4, 64.0f)};
  const std::vector<NoteBlob> rows_apart{note(1, 0.0, 0.4, 60.0f), note(2, 0.5, 0.9, 62.0f), note(3, 1.0, 1.4, 64.0f),
                                         note(4, 1.3, 1.8, 75.0f)};
  const Case cases[] = {
      {"neighbours joined, and a later note over the next one", row, &pitch, {1, 2, 3, 4}},
      {"a lane drag alike", row, &lane, {1, 2, 3, 4}},
      {"no neighbour joined", far_apart, &pitch, {2}},
      {"a later note rows away", rows_apart, &pitch, {1, 2, 3}},
      {"a retime", row, &retime, {}},
      {"no drag", row, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BlobKey> out{99};
    ApartWork work;
    notes_apart_from_drag(c.notes, geometry(), c.drag, chromatic_scale_mask(), out, work);
    EXPECT_EQ(out, c.apart);
  }
}

TEST(WarpMarkers, EmphasisedWithTheRetimeToolOrWhileDragged) {
  const std::vector<CanvasWarpMarker> markers{{0, 1.0, 1.0}, {1, 3.0, 3.0}};
  const auto sizes = [&](std::uint8_t tool, const CanvasDrag* drag) {
    ui_harness::Harness h;
    const auto shapes = painted(
        [&](ui_core::Context&, ui_core::Painter& p) {
          paint_warp_markers(p, geometry(), velt_kit::theme_dark_defaults(), markers, drag, tool);
        },
        h);
    std::vector<float> out;
    for (const ui_core::ShapeRecord& r : shapes)
      if (r.kind == ui_core::ShapeKind::path)
        out.push_back(std::round(r.rect.width() * 10.0f) / 10.0f);
    return out;
  };
  EXPECT_EQ(sizes(0, nullptr), (std::vector<float>{8.4f, 8.4f}));
  EXPECT_EQ(sizes(7, nullptr), (std::vector<float>{11.0f, 11.0f}));
  const CanvasDrag dragging = MarkerDrag{1, 3.0, 4.0};
  EXPECT_EQ(sizes(0, &dragging), (std::vector<float>{8.4f, 11.0f}));
}

TEST(CurveLayers, SegmentAndGuideSizes) {
  const std::vector<CurveItem> items{{1.0, 1.0, 60.0f}, {2.0, 3.0, 62.0f}};
  const std::vector<CurveSegment> segments{{items, 0x40a0ffff, 1}, {items, 0x40a0ffff, 0}};
  struct Case {
    float rows;
    float height;
    std::uint8_t radius;
  };
  for (const Case c : {Case{12, 8, 3}, Case{44, 18, 7}}) {
    SCOPED_TRACE(c.rows);
    ui_harness::Harness h;
    const PlotGeometry g = geometry(c.rows);
    const auto shapes = painted(
        [&](ui_core::Context&, ui_core::Painter& p) {
          paint_curve_segments(p, g, velt_kit::theme_dark_defaults(), segments);
        },
        h);
    std::vector<ui_core::ShapeRecord> fills;
    for (const ui_core::ShapeRecord& r : shapes)
      if (r.kind == ui_core::ShapeKind::rect_filled) fills.push_back(r);
    ASSERT_EQ(fills.size(), 4u);
    EXPECT_FLOAT_EQ(fills[0].rect.height(), c.height);
    EXPECT_EQ(fills[0].radii, ui_core::Radii::same(c.radius));
    EXPECT_NEAR(fills[0].rect.width(), 5.0f, 1e-4f);  // a zero-length item
    // The emphasised list is clearly stronger in the same colour.
    EXPECT_GT(fills[0].color.a, 2 * fills[2].color.a);
  }
  // Guide notes: at least 8 points wide; a label from 34 points.
  const auto labels = [](double length) {
    ui_harness::Harness h;
    const std::vector<GuideNote> guide{{1.0, 1.0 + length, 64.0f, 1}};
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      ui_core::Painter p(ctx,
                         ui_core::LayerId{ui_core::Order::background, ui_core::Id::global("guide")},
                         ui_core::Rect{{0, 0}, {640, 1700}});
      paint_guide_notes(ctx, p, geometry(), velt_kit::theme_dark_defaults(), guide);
    });
    return std::pair{h.last().texts.size(), h.last().shapes.front().rect.width()};
  };
  EXPECT_EQ(labels(0.0), (std::pair<std::size_t, float>{0, 8.0f}));
  EXPECT_EQ(labels(30.0 / 54.9).first, 0u);
  EXPECT_EQ(labels(40.0 / 54.9).first, 1u);
}

// ---- hover and the context menu ----

TEST(CanvasFrame, ReportsTheHoveredNote) {
  CanvasScene s;
  s.notes = {note(1, 1.0, 2.0, 60.0f), note(2, 1.5, 3.0, 60.0f), note(3, 5.0, 6.0, 64.0f)};
  s.frame();
  const float y60 = 26.0f - s.view.scroll_y + (96.5f - 60.0f) * s.view.row_height;
  const float x = 64.0f + 1.75f / 10.0f * 549.0f;
  s.h.move_to({x, y60});
  s.frame();
  EXPECT_EQ(s.out.hovered_note, 2u);
  s.frame([](CanvasFrame& f) {
    static const Selection first{1};
    f.selection = &first;
  });
  EXPECT_EQ(s.out.hovered_note, 1u);
  s.h.move_to({64.0f + 0.4f / 10.0f * 549.0f, y60});
  s.frame();
  EXPECT_FALSE(s.out.hovered_note.has_value());
  // Over the key column there is no note.
  s.h.move_to({20.0f, y60});
  s.frame();
  EXPECT_FALSE(s.out.hovered_note.has_value());
}

// A canvas with the note menu opened on note `target`.
struct MenuScene : CanvasScene {
  Selection selection;
  bool paste = false;
  void open(BlobKey target, double time) {
    frame();
    open_canvas_context_menu(h.context(), ui_core::Id::global("merrow-canvas"), view, MenuTarget{target, time},
                             {200, 150});
    run();
    run();
  }
  void run() {
    frame([&](CanvasFrame& f) {
      f.selection = &selection;
      f.paste_available = paste;
    });
  }
  const ui_core::WidgetRecord* row(std::string_view label) const { return h.widget_labelled(label); }
  void click(std::string_view label) {
    const ui_core::WidgetRecord* w = row(label);
    ASSERT_NE(w, nullptr) << label;
    h.click_at(w->rect.center());
    run();
  }
};

TEST(ContextMenu, RowsActOnTheClickedNoteOrTheSelection) {
  MenuScene s;
  s.notes = {note(1, 1.0, 2.0, 90.0f), note(2, 2.5, 3.0, 62.0f), note(3, 3.5, 4.0, 64.0f)};
  s.open(1, 1.5);
  ASSERT_NE(s.row("Shift +1 Octave"), nullptr);
  s.click("Shift +1 Octave");
  ASSERT_EQ(s.out.edits.size(), 1u);
  const auto* up = std::get_if<SetPitches>(&s.out.edits[0]);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->pitches, (std::vector<KeyPitch>{{1, 96.0f}}));
  EXPECT_TRUE(up->commit);
  // The row closed the menu.
  s.run();
  EXPECT_EQ(s.row("Shift +1 Octave"), nullptr);

  // On a selected note every row acts on the whole selection, in key order.
  s.selection = {3, 2};
  s.open(2, 2.7);
  s.click("Delete Note");
  ASSERT_EQ(s.out.edits.size(), 1u);
  EXPECT_EQ(std::get<DeleteNotes>(s.out.edits[0]).keys, (std::vector<BlobKey>{2, 3}));
  s.open(3, 3.7);
  s.click("Shift \u22121 Octave");
  EXPECT_EQ(std::get<SetPitches>(s.out.edits[0]).pitches, (std::vector<KeyPitch>{{2, 50.0f}, {3, 52.0f}}));
  // Not selected: that note alone.
  s.open(1, 1.25);
  s.click("Snap to Scale");
  EXPECT_EQ(std::get<SnapToScale>(s.out.edits[0]).keys, (std::vector<BlobKey>{1}));
  s.open(1, 1.25);
  s.click("Split Note Here");
  const auto split = std::get<SplitNote>(s.out.edits[0]);
  EXPECT_EQ(split.key, 1u);
  EXPECT_DOUBLE_EQ(split.time, 1.25);
  s.open(1, 1.25);
  s.click("Merge with Next Note");
  const auto merge = std::get<MergeNotes>(s.out.edits[0]);
  EXPECT_EQ(merge.key, 1u);
  EXPECT_EQ(merge.next, 2u);
  s.open(2, 2.6);
  s.click("Reanalyze Region");
  EXPECT_EQ(std::get<ReanalyzeNote>(s.out.edits[0]).key, 2u);
}

TEST(ContextMenu, DisabledRowsAndReadOnlyFrames) {
  MenuScene s;
  s.notes = {note(1, 1.0, 2.0, 60.0f), note(2, 2.5, 3.0, 62.0f)};
  s.open(2, 2.7);
  ASSERT_NE(s.row("Merge with Next Note"), nullptr);
  EXPECT_FALSE(s.row("Merge with Next Note")->enabled);  // the last note
  EXPECT_FALSE(s.row("Paste Note Settings")->enabled);
  EXPECT_TRUE(s.row("Copy Note Settings")->enabled);
  s.click("Merge with Next Note");
  EXPECT_TRUE(s.out.edits.empty());
  s.click("Paste Note Settings");
  EXPECT_TRUE(s.out.edits.empty());
  s.paste = true;
  s.open(1, 1.5);
  EXPECT_TRUE(s.row("Merge with Next Note")->enabled);
  s.click("Paste Note Settings");
  ASSERT_EQ(s.out.edits.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PasteNoteSettings>(s.out.edits[0]));

  // A press outside closes it, and so does Escape; a read-only frame never shows it.
  s.open(1, 1.5);
  s.h.click_at({600, 30});
  s.run();
  s.run();
  EXPECT_EQ(s.row("Copy Note Settings"), nullptr);
  s.open(1, 1.5);
  s.h.key_tap(ui_core::Key::Escape);
  s.run();
  s.run();
  EXPECT_EQ(s.row("Copy Note Settings"), nullptr);
  s.open(1, 1.5);
  s.frame([](CanvasFrame& f) { f.editable = false; });
  s.frame([](CanvasFrame& f) { f.editable = false; });
  EXPECT_EQ(s.row("Copy Note Settings"), nullptr);
}

// ---- bad values, detail and kept layers ----

TEST(NoteBlobs, BadValuesDrawFiniteShapes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  CanvasScene s;
  s.total = 0.5;
  NoteBlob a = note(1, 0.1, 0.1, nan);
  a.detected_pitch = inf;
  a.gain = nan;
  a.weight = nan;
  a.vibrato = inf;
  a.formant = nan;
  a.fine = nan;
  a.levels = {nan, inf, -inf, 2.0f};
  NoteBlob b = note(2, 0.3, 0.2, 200.0f);  // reversed, out of range
  NoteBlob c = note(3, 0.15, 0.45, -5.0f);  // overlapping
  s.notes = {a, b, c};
  const std::vector<ContourPoint> contour{{1, nan, 0.1, 0}, {1, 61.0f, std::nan(""), 0}, {1, inf, 0.2, 0},
                                          {1, 62.0f, 0.25, 0}, {7, 62.0f, 0.3, 0}, {1, 1e9f, 0.35, 0}};
  const std::vector<GuideNote> guide{{0.1, nan, nan, 9}};
  const std::vector<CanvasWarpMarker> markers{{0, nan, nan}, {1, 0.2, 0.2}};
  const std::vector<CurveItem> items{{nan, 0.2, nan}};
  const std::vector<CurveSegment> segments{{items, 0xffffffff, 1}};
  static const Selection all{1, 2, 3};
  s.view.show_curves = true;
  s.view.tool = 7;
  for (int i = 0; i < 3; ++i) {
    s.frame([&](CanvasFrame& f) {
      f.contour_a = contour;
      f.contour_b = contour;
      f.guide = guide;
      f.markers = markers;
      f.curves = segments;
      f.selection = &all;
    });
    s.h.move_to({64.0f + 100.0f * static_cast<float>(i), 200.0f});
  }
  for (const ui_core::ShapeRecord& r : s.h.last().shapes) {
    EXPECT_TRUE(std::isfinite(r.rect.min.x) && std::isfinite(r.rect.max.y));
  }
  for (const auto& v : s.h.last().painted.vertices) ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y));
}

TEST(DetailLevel, ZoomedOutTenMinuteTakeStaysUnder60000Vertices) {
  const LongTake take = long_take();
  ASSERT_EQ(take.notes.size(), 1300u);
  ASSERT_EQ(take.source.size(), 60000u);
  // The frame benchmark's scene: a run of 20 selected notes near the middle, the playhead in
  // the first of them.
  Selection selected;
  for (std::size_t i = 0; i < 20; ++i) selected.insert(take.notes[640 + i].id);
  std::vector<GuideNote> guide;  // under every fourth note, as the application shows one
  for (std::size_t i = 0; i < take.notes.size(); i += 4)
    guide.push_back({take.notes[i].start, take.notes[i].end, std::round(take.notes[i].pitch), static_cast<std::uint8_t>(i % 3)});
  const auto vertices = [&](bool full) {
    CanvasScene s;
    s.root = ui_core::Rect{{0, 0}, {1440, 900}};
    s.notes = take.notes;
    s.total = take.total;
    const auto tweak = [&](CanvasFrame& f) {
      f.contour_a = take.source;
      f.contour_b = take.target;
      f.selection = &selected;
      f.guide = guide;
      f.playhead = take.notes[640].start + 1.0;
      f.full_detail = full;
    };
    s.frame(tweak);
    s.frame(tweak);
    return s.h.last().painted.vertices.size();
  };
  const std::size_t pixel = vertices(false);
  const std::size_t full = vertices(true);
  RecordProperty("zoom1_vertices", static_cast<int>(pixel));
  RecordProperty("zoom1_full_detail_vertices", static_cast<int>(full));
  std::printf("zoom-1 frame of the 10-minute take: %zu vertices at pixel resolution, %zu at full detail\n", pixel,
              full);
  EXPECT_LT(pixel, 60000u);
  EXPECT_LT(pixel * 3, full);
}

// A long take at zoom 1 packs more notes into the plot than bodies at least 10 points wide can
// show apart: they would pile into one block. The resting notes are drawn per column of two
// pixels and semitone instead (only the selected note keeps its body), so every semitone sung
// has its own row of cells and nothing else is in the note band; zoomed in, bodies again.
TEST(DetailLevel, PackedNotesAtZoomOneAreDrawnPerColumnAndSemitone) {
  const LongTake take = long_take();
  ASSERT_TRUE(blob_aggregation_wanted(take.notes.size(), take.total, 1363.0 / take.total, false));
  EXPECT_FALSE(blob_aggregation_wanted(take.notes.size(), take.total, 1363.0 / take.total, true)) << "full detail";
  EXPECT_FALSE(blob_aggregation_wanted(20, 10.0, 136.3, false)) << "a short take";
  const Selection selected{take.notes[640].id};
  const auto run = [&](double zoom) {
    auto s = std::make_unique<CanvasScene>();
    s->root = ui_core::Rect{{0, 0}, {1440, 900}};
    s->notes = take.notes;
    s->total = take.total;
    s->view.zoom = zoom;
    s->view.offset = zoom > 1.0 ? 300.0 : 0.0;
    const auto tweak = [&](CanvasFrame& f) { f.selection = &selected; };
    s->frame(tweak);
    s->frame(tweak);
    return s;
  };
  // The note band's fills: cells (at most 2 wide, 10 tall) and bodies drawn as one quad.
  struct Band {
    std::size_t cells = 0, quads = 0;
    std::set<float> cell_rows;
  };
  const auto band = [](const CanvasScene& s) {
    Band b;
    for (const ui_core::ShapeRecord& r : s.shapes(ui_core::ShapeKind::rect_filled)) {
      const float w = r.rect.width(), h = r.rect.height();
      if (r.rect.min.x < 70.0f || w > 400.0f || h > 30.0f) continue;  // the key column, rows, bars
      if (w <= 2.01f && h <= 10.01f) {
        ++b.cells;
        b.cell_rows.insert(std::round(r.rect.center().y * 2.0f) / 2.0f);
      } else if (w >= 9.5f) {
        ++b.quads;
      }
    }
    return b;
  };
  const auto fitted = run(1.0);
  const Band fit = band(*fitted);
  std::set<long> sung;
  for (const NoteBlob& n : take.notes) sung.insert(std::lround(n.pitch));
  EXPECT_GT(fit.cells, 600u) << "a cell in most columns";
  EXPECT_EQ(fit.cell_rows.size(), sung.size()) << "a row of cells for each semitone sung";
  EXPECT_LE(fit.quads, 4u) << "only the selected note keeps a body at zoom 1";
  const auto zoomed = run(40.0);
  const Band close = band(*zoomed);
  EXPECT_EQ(close.cells, 0u) << "15 s shown: bodies";
  EXPECT_GT(fitted->h.last().painted.vertices.size(), 0u);
}

// Every note of the long take selected at zoom 1: the selected notes are packed as the others
// are, so they are bars of light cells over the resting cells instead of bodies (the one under
// the pointer keeps its body), and the frame draws about as much as with none selected.
// Zoomed in, the few selected notes in view are bodies again.
TEST(DetailLevel, APackedSelectionIsDrawnAsBarsOfCells) {
  const LongTake take = long_take();
  Selection all;
  for (const NoteBlob& n : take.notes) all.insert(n.id);
  struct Drawn {
    std::size_t vertices = 0, cells = 0, selected_cells = 0, bodies = 0;
  };
  const auto run = [&](const Selection& selection, double zoom) {
    CanvasScene s;
    s.root = ui_core::Rect{{0, 0}, {1440, 900}};
    s.notes = take.notes;
    s.total = take.total;
    s.view.zoom = zoom;
    s.view.offset = zoom > 1.0 ? 300.0 : 0.0;
    const auto tweak = [&](CanvasFrame& f) {
      f.contour_b = take.target;
      f.selection = &selection;
    };
    s.frame(tweak);
    s.frame(tweak);
    Drawn d;
    d.vertices = s.h.last().painted.vertices.size();
    for (const ui_core::ShapeRecord& r : s.shapes(ui_core::ShapeKind::rect_filled)) {
      if (r.rect.min.x < 70.0f || r.rect.height() > 30.0f) continue;  // the key column, rows
      if (!(r.rect.width() <= 2.01f)) continue;
      ++d.cells;
      if (r.color == packed_selection_ink(true)) ++d.selected_cells;  // a column the note fills
    }
    // A body's outline: a path around it, back to where it began.
    for (const ui_core::ShapeRecord& r : s.shapes(ui_core::ShapeKind::path))
      if (r.rect.min.x >= 70.0f && r.points.size() > 8 && r.points.front() == r.points.back())
        ++d.bodies;
    return d;
  };
  const Drawn none = run({}, 1.0);
  const Drawn every = run(all, 1.0);
  EXPECT_EQ(none.selected_cells, 0u);
  EXPECT_GT(every.selected_cells, 20u);
  EXPECT_GE(every.cells * 2, none.cells * 3) << "the selected notes' cells over the others'";
  EXPECT_EQ(every.bodies, 0u);
  EXPECT_LE(every.vertices * 5, none.vertices * 6);
  const Drawn close = run(all, 40.0);
  EXPECT_EQ(close.selected_cells, 0u);
  EXPECT_GT(close.bodies, 5u) << "15 s shown: the selected notes are bodies";
}

// With a revision the grid and the note and curve layers are drawn from the last frame's
// tessellation while nothing they show changed; every frame must still match a frame drawn
// anew, through hover, selection, playhead, theme and data changes, through a pan of a
// zoomed view, whose tiles are moved instead of painted again, and through a pitch drag over
// kept tiles, which paints again only the notes and curve it moves.
TEST(KeptLayers, EveryFrameMatchesOneDrawnAnew) {
  std::vector<NoteBlob> notes{note(1, 0.5, 1.5, 60.0f), note(2, 1.6, 2.4, 64.0f), note(3, 3.0, 4.0, 62.0f)};
  std::vector<ContourPoint> curve;
  for (int i = 0; i < 400; ++i) {
    const double t = 0.01 * i;
    curve.push_back({1u, 60.0f + 4.0f * static_cast<float>(std::sin(t * 3.0)), t, 0});
  }
  std::vector<GuideNote> guide{{0.5, 1.5, 60.0f, 0}, {3.0, 4.0, 62.0f, 1}};
  Selection none, second{2};
  struct Step {
    const char* name;
    std::uint64_t revision;
    const Selection* selection;
    double playhead;
    ui_core::Vec2 pointer;
    bool light;
    float shift;  // of the second note's pitch: the application's data changed
    double zoom = 1.0;
    double offset = 0.0;
    bool on_note = false;  // `pointer` is from the second note's middle (time 2.0, pitch 64)
    int button = 0;        // 1 pressed, -1 released in this frame
    bool held = false;     // a pitch drag runs after the frame
  };
  const Step steps[] = {
      {"first", 1, &none, 0.0, {5, 5}, false, 0.0f},
      {"kept", 1, &none, 0.0, {5, 5}, false, 0.0f},
      {"kept again", 1, &none, 0.0, {5, 5}, false, 0.0f},
      {"selected", 1, &second, 0.0, {5, 5}, false, 0.0f},
      {"selected, kept", 1, &second, 0.0, {5, 5}, false, 0.0f},
      {"hovering the plot", 1, &second, 0.0, {300, 200}, false, 0.0f},
      {"hovering the plot, kept", 1, &second, 0.0, {300, 200}, false, 0.0f},
      {"hovering another row", 1, &second, 0.0, {300, 120}, false, 0.0f},
      {"hovering another row, kept", 1, &second, 0.0, {300, 120}, false, 0.0f},
      {"playhead in a note", 1, &second, 1.0, {5, 5}, false, 0.0f},
      {"playhead in it still", 1, &second, 1.2, {5, 5}, false, 0.0f},
      {"light theme", 1, &second, 1.2, {5, 5}, true, 0.0f},
      {"light theme, kept", 1, &second, 1.2, {5, 5}, true, 0.0f},
      {"new data", 2, &second, 1.2, {5, 5}, true, 2.0f},
      {"new data, kept", 2, &second, 1.2, {5, 5}, true, 2.0f},
      {"zoomed in", 2, &second, 1.2, {5, 5}, false, 2.0f, 4.0, 0.5},
      {"zoomed in, kept", 2, &second, 1.2, {5, 5}, false, 2.0f, 4.0, 0.5},
      {"panned", 2, &second, 1.2, {5, 5}, false, 2.0f, 4.0, 0.9137},
      {"panned again", 2, &second, 1.2, {5, 5}, false, 2.0f, 4.0, 1.4021},
      {"panned back", 2, &second, 1.2, {5, 5}, false, 2.0f, 4.0, 0.9137},
      {"panned, hovering a note", 2, &second, 1.2, {300, 200}, false, 2.0f, 4.0, 1.1},
      {"panned, hovering a note, kept", 2, &second, 1.2, {300, 200}, false, 2.0f, 4.0, 1.1},
      {"panned, new data", 3, &second, 1.2, {300, 200}, false, 0.0f, 4.0, 1.3},
      {"panned, new data, kept", 3, &second, 1.2, {300, 200}, false, 0.0f, 4.0, 1.7},
      {"over the selected note", 3, &second, 1.2, {0, 0}, false, 0.0f, 4.0, 1.1, true},
      {"pressed on it", 3, &second, 1.2, {0, 0}, false, 0.0f, 4.0, 1.1, true, 1},
      {"dragged up", 3, &second, 1.2, {1, -30}, false, 0.0f, 4.0, 1.1, true, 0, true},
      {"dragged up, kept", 3, &second, 1.2, {1, -30}, false, 0.0f, 4.0, 1.1, true, 0, true},
      {"dragged on", 3, &second, 1.2, {2, -75}, false, 0.0f, 4.0, 1.1, true, 0, true},
      {"dragged on, playhead moving", 3, &second, 1.3, {2, -75}, false, 0.0f, 4.0, 1.1, true, 0, true},
      {"dragged down past it", 3, &second, 1.3, {2, 50}, false, 0.0f, 4.0, 1.1, true, 0, true},
      {"dragged down, kept", 3, &second, 1.3, {2, 50}, false, 0.0f, 4.0, 1.1, true, 0, true},
      {"released", 3, &second, 1.3, {2, 50}, false, 0.0f, 4.0, 1.1, true, -1},
      {"released, kept", 3, &second, 1.3, {2, 50}, false, 0.0f, 4.0, 1.1, true},
  };
  CanvasScene kept, fresh;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    notes[1].pitch = 64.0f + st.shift;
    for (CanvasScene* s : {&kept, &fresh}) {
      s->notes = notes;
      s->theme = st.light ? velt_kit::theme_light_defaults() : velt_kit::theme_dark_defaults();
      s->view.zoom = st.zoom;
      s->view.offset = st.offset;
      ui_core::Vec2 pointer = st.pointer;
      if (st.on_note) {
        const float x = 64.0f + static_cast<float>((2.0 - s->out.visible_start) /
                                                   (s->out.visible_end - s->out.visible_start) * 549.0);
        pointer = pointer + ui_core::Vec2{x, 26.0f - s->view.scroll_y +
                                                 (96.0f - 64.0f + 0.5f) * s->view.row_height};
      }
      s->h.move_to(pointer);
      if (st.button != 0) s->h.event(ui_core::PointerButtonEvent{pointer, ui_core::PointerButton::Primary, st.button > 0, {}});
      s->frame([&](CanvasFrame& f) {
        f.contour_a = curve;
        f.contour_b = curve;
        f.guide = guide;
        f.selection = st.selection;
        f.playhead = st.playhead;
        f.revision = s == &kept ? st.revision : 0;
      });
    }
    ASSERT_EQ(kept.view.drag && std::holds_alternative<PitchDrag>(*kept.view.drag), st.held);
    const ui_core::PaintedFrame& a = kept.h.last().painted;
    const ui_core::PaintedFrame& b = fresh.h.last().painted;
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    EXPECT_EQ(a.indices, b.indices);
    for (std::size_t i = 0; i < a.vertices.size(); ++i) {
      ASSERT_NEAR(a.vertices[i].position.x, b.vertices[i].position.x, 1e-3f) << i;
      ASSERT_NEAR(a.vertices[i].position.y, b.vertices[i].position.y, 1e-3f) << i;
      ASSERT_EQ(a.vertices[i].color, b.vertices[i].color) << i;
    }
    ASSERT_EQ(kept.h.last().shapes.size(), fresh.h.last().shapes.size());
    for (std::size_t i = 0; i < kept.h.last().shapes.size(); ++i) {
      EXPECT_EQ(kept.h.last().shapes[i].kind, fresh.h.last().shapes[i].kind);
      EXPECT_EQ(kept.h.last().shapes[i].color, fresh.h.last().shapes[i].color);
      EXPECT_EQ(kept.h.last().shapes[i].points.size(), fresh.h.last().shapes[i].points.size());
    }
  }
}

}  // namespace
}  // namespace velt_pitch_kit::scene_tests
