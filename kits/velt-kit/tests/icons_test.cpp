/*
 * Checks the icon drawings and the tone tile through the shapes they produce, without looking at
 * pixels. Recorder runs one harness frame and collects shapes either from a stored icon or from
 * primitives drawn on the same box, so that expect_same can compare the two. Coordinates are in a
 * grid 20 units wide, scaled by the side of the target square, so a 44 px square has 2.2 px to a
 * unit. Other tests cover bounds, unusable rectangles, minimum widths, corner rounding and segment
 * counts. The tone tile tests read the shapes of the harness's last frame instead, where the paint
 * order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "color_print.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/icons/icons.hpp"

namespace icons_test {

using Kind = velt_kit::IconShape::Kind;

constexpr float kPi = std::numbers::pi_v<float>;
// At 20 px the scale is one pixel to a unit, so recorded values equal grid values.
const velt_kit::Rect kGrid{{0, 0}, {20, 20}};
// Opaque on purpose: the number of shapes depends on alpha, because round caps are recorded only
// for opaque colours.
const velt_kit::Color kInk = velt_kit::Color::opaque(20, 30, 40);

// Shapes recorded from an icon, or from primitives run on the same box.
struct Recorder {
  ui_harness::Harness h;
  // The painter exists only inside the frame callback, so the shapes are copied out through the
  // vector and can be examined after the frame has ended.
  template <class Fn>
  std::vector<velt_kit::IconShape> run(Fn&& body) {
    std::vector<velt_kit::IconShape> out;
    h.frame([&](ui_core::Context& ctx) { body(velt_kit::Painter(ctx, {}, {{0, 0}, {800, 600}}), out); });
    return out;
  }
  std::vector<velt_kit::IconShape> icon(velt_kit::IconId id, velt_kit::Rect rect = kGrid, velt_kit::Color c = kInk) {
    return run([&](velt_kit::Painter p, std::vector<velt_kit::IconShape>& out) {
      out = velt_kit::record_icon(id, p, rect, c);
    });
  }
  // Draws primitives on the box an icon would get for the same rectangle and colour. Setting
  // record sends the shapes to the vector. The box is dereferenced without a check, so pass a
  // finite rectangle with a positive size.
  std::vector<velt_kit::IconShape> shapes(const std::function<void(velt_kit::IconBox&)>& draw,
                                          velt_kit::Rect rect = kGrid, velt_kit::Color c = kInk) {
    return run([&](velt_kit::Painter p, std::vector<velt_kit::IconShape>& out) {
      auto box = velt_kit::icon_box(p, rect, c);
      box->record = &out;
      draw(*box);
    });
  }
};

void expect_same(const std::vector<velt_kit::IconShape>& got, const std::vector<velt_kit::IconShape>& want, int id) {
  // A failed ASSERT leaves this helper at once, which keeps want[i] below within range. It does
  // not end the calling test.
  ASSERT_EQ(got.size(), want.size()) << "icon " << id;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const velt_kit::IconShape& g = got[i];
    const velt_kit::IconShape& w = want[i];
    EXPECT_EQ(g.kind, w.kind) << "icon " << id << " shape " << i;
    // Exact float comparison works because both sides are expected to go through the same
    // primitives with the same inputs. A drawing that reaches the same point by other arithmetic
    // could fail here.
    EXPECT_EQ(g.points, w.points) << "icon " << id << " shape " << i;
    EXPECT_EQ(g.center, w.center) << "icon " << id << " shape " << i;
    EXPECT_EQ(g.radius, w.radius) << "icon " << id << " shape " << i;
    EXPECT_EQ(g.rect, w.rect) << "icon " << id << " shape " << i;
    EXPECT_EQ(g.corner, w.corner) << "icon " << id << " shape " << i;
    EXPECT_EQ(g.fill, w.fill) << "icon " << id << " shape " << i;
  }
}

// The unqualified icon_capsule is found through the namespace of its IconBox argument. The width
// 1.42 is in grid units.
void bar(velt_kit::IconBox& b, velt_kit::Vec2 a, velt_kit::Vec2 c) { icon_capsule(b, a, c, 1.42f); }

TEST(Icons, TheGivenIconsAreDrawnFromTheirPoints) {
  Recorder r;
  // Each entry pairs an icon number with the drawing expected for it. The order of calls within an
  // entry matters, since shapes are compared index by index.
  const std::pair<int, std::function<void(velt_kit::IconBox&)>> table[] = {
      {0,
       [](velt_kit::IconBox& b) {
         velt_kit::icon_polyline(b, {{3, 9.2f}, {10, 3}, {17, 9.2f}}, 0.38f);
         icon_polyline(b, {{5, 8}, {5, 16.8f}, {8.6f, 16.8f}, {8.6f, 12}, {11.4f, 12}, {11.4f, 16.8f}, {15, 16.8f}, {15, 8}}, 0.38f);
       }},
      {1,
       [](velt_kit::IconBox& b) {
         velt_kit::icon_circle(b, {8.6f, 8.6f}, 5.1f);
         bar(b, {12.3f, 12.3f}, {17, 17});
       }},
      {5,
       [](velt_kit::IconBox& b) {
         velt_kit::icon_polyline(b, {{5, 7.8f}, {10, 12.8f}, {15, 7.8f}}, 0.38f);
       }},
      {18,
       [](velt_kit::IconBox& b) {
         for (float x : {5.0f, 10.0f, 15.0f}) velt_kit::icon_dot(b, {x, 10}, 1.25f);
       }},
      {74,
       [](velt_kit::IconBox& b) {
         bar(b, {10, 4}, {10, 16});
         bar(b, {4, 10}, {16, 10});
       }},
      {76,
       [](velt_kit::IconBox& b) {
         bar(b, {5, 5}, {15, 15});
         bar(b, {15, 5}, {5, 15});
       }},
      {93,
       [](velt_kit::IconBox& b) {
         // The sweep is 5.66 - 0.52 = 5.14 radians, about 294 degrees, so the ring stays open and
         // leaves room for the arrow head.
         velt_kit::icon_arc(b, 20, {10, 10}, 6.4f, 0.52f, 5.66f);
         velt_kit::icon_polyline(b, {{15.3f, 2.7f}, {15.3f, 6.4f}, {11.6f, 6.4f}}, 0.38f);
       }},
      {104,
       [](velt_kit::IconBox& b) {
         velt_kit::icon_polygon_fill(b, {{6, 3.9f}, {16.2f, 10}, {6, 16.1f}}, 1.15f);
       }},
      {105,
       [](velt_kit::IconBox& b) {
         // The four numbers are edges, not a position and a size: 5.5 to 8.5 and 11.5 to 14.5 give
         // two bars 3 units wide, mirrored about x = 10.
         velt_kit::icon_rect_fill(b, 5.5f, 4.5f, 8.5f, 15.5f, 1.2f);
         icon_rect_fill(b, 11.5f, 4.5f, 14.5f, 15.5f, 1.2f);
       }},
      {107,
       [](velt_kit::IconBox& b) {
         velt_kit::icon_dot(b, {10, 10}, 4.6f);
         velt_kit::icon_circle(b, {10, 10}, 7.2f);
       }},
      {131,
       [](velt_kit::IconBox& b) {
         velt_kit::icon_polyline(b, {{4, 10.2f}, {8, 14.2f}, {16, 6}}, 0.38f);
       }},
      {133,
       [](velt_kit::IconBox& b) {
         velt_kit::icon_polygon_outline(b, {{10, 2.9f}, {17.5f, 16.3f}, {2.5f, 16.3f}}, 1.45f);
         bar(b, {10, 8.2f}, {10, 12.1f});
         velt_kit::icon_dot(b, {10, 14.3f}, 0.85f);
       }},
      {196,
       [](velt_kit::IconBox& b) {
         velt_kit::icon_circle(b, {10, 10}, 7.2f);
         // The bar runs from 10 - 7.2 to 10 + 7.2, so it ends on the ring. The ellipse shares the
         // ring's vertical radius and touches it at top and bottom.
         bar(b, {2.8f, 10}, {17.2f, 10});
         velt_kit::icon_ellipse(b, 18, {10, 10}, 3.4f, 7.2f);
       }},
  };
  // The origin is away from zero so that a missing offset would show as well as a wrong scale.
  const velt_kit::Rect rect{{100, 40}, {144, 84}};  // 44 px: unit 2.2
  for (const auto& [id, draw] : table) {
    expect_same(r.icon(static_cast<velt_kit::IconId>(id), rect), r.shapes(draw, rect), id);
  }
  // The search icon's ring is where the table puts it, in pixels.
  const auto search = r.icon(1, rect);
  EXPECT_EQ(search[0].kind, Kind::circle_stroke);
  EXPECT_FLOAT_EQ(search[0].center.x, 100 + 8.6f * 2.2f);
  EXPECT_FLOAT_EQ(search[0].radius, 5.1f * 2.2f);
  EXPECT_FLOAT_EQ(search[0].stroke.width, 1.42f * 2.2f);
}

TEST(Icons, EveryIdPaintsInsideTheGridAndNoneBeyond) {
  Recorder r;
  const velt_kit::Rect rect{{0, 0}, {40, 40}};  // unit 2
  // The counter is an int so that it can pass 255 and end the loop. Numbers from kIconCount up
  // must record nothing.
  for (int id = 0; id < 256; ++id) {
    const auto shapes = r.icon(static_cast<velt_kit::IconId>(id), rect);
    if (id >= velt_kit::kIconCount) {
      EXPECT_TRUE(shapes.empty()) << "id " << id;
      continue;
    }
    EXPECT_FALSE(shapes.empty()) << "id " << id;
    // The margin widens the point on all four sides, and 0.001 px of slack absorbs float rounding
    // at the edge.
    auto inside = [&](velt_kit::Vec2 p, float margin) {
      return p.x - margin >= -1e-3f && p.y - margin >= -1e-3f && p.x + margin <= 40.001f && p.y + margin <= 40.001f;
    };
    for (const velt_kit::IconShape& s : shapes) {
      // A centred stroke reaches half its width beyond its points, so that half counts towards the
      // bounds.
      const float half = s.stroke.width / 2;
      switch (s.kind) {
        case Kind::path:
          for (const velt_kit::Vec2 p : s.points)
            EXPECT_TRUE(inside(p, half)) << "id " << id << " at " << p.x << ", " << p.y;
          break;
        case Kind::circle_filled:
        case Kind::circle_stroke: EXPECT_TRUE(inside(s.center, s.radius + half)) << "id " << id; break;
        case Kind::rect_filled:
        case Kind::rect_stroke:
          // No margin here: rectangle strokes are laid inside their edge, as CurveSegmentMinimums
          // checks, so the rectangle itself is the outer limit.
          EXPECT_TRUE(inside(s.rect.min, 0) && inside(s.rect.max, 0)) << "id " << id;
          break;
      }
    }
  }
}

TEST(Icons, PaintedIntoTheCentredSquare) {
  Recorder r;
  // The square side is the smaller dimension, 20, and the spare 10 px is split evenly, which puts
  // the icon at x = 5 to 25.
  const auto wide = r.icon(5, {{0, 0}, {30, 20}});
  const auto plain = r.icon(5, {{5, 0}, {25, 20}});
  expect_same(wide, plain, 5);
  EXPECT_FLOAT_EQ(wide[0].stroke.width, 1.42f);
  EXPECT_TRUE(r.icon(5, {{0, 0}, {0, 20}}).empty());
  // NaN makes every ordered comparison false, so a test such as side <= 0 would let it through.
  // Infinity passes a test for being positive. Both need a check for finite values.
  EXPECT_TRUE(r.icon(5, {{0, 0}, {NAN, 20}}).empty());
  EXPECT_TRUE(r.icon(5, {{0, 0}, {INFINITY, INFINITY}}).empty());

  // Painting adds shapes to the frame; a degenerate rectangle adds none.
  ui_harness::Harness h;
  h.frame([](ui_core::Context& ctx) {
    velt_kit::paint_icon(76, velt_kit::Painter(ctx, {}, {{0, 0}, {800, 600}}), {{0, 0}, {20, 20}}, kInk);
    velt_kit::paint_icon(76, velt_kit::Painter(ctx, {}, {{0, 0}, {800, 600}}), {{0, 0}, {-5, 20}}, kInk);
    velt_kit::paint_icon(240, velt_kit::Painter(ctx, {}, {{0, 0}, {800, 600}}), {{0, 0}, {20, 20}}, kInk);
  });
  // The two shapes are the bars of the first call. The negative width and the number 240 add
  // nothing.
  EXPECT_EQ(h.last().shapes.size(), 2u);
}

TEST(Icons, RoundCapsOnlyForOpaqueColours) {
  Recorder r;
  auto count = [](const std::vector<velt_kit::IconShape>& v, Kind k) {
    return std::count_if(v.begin(), v.end(), [k](const velt_kit::IconShape& s) { return s.kind == k; });
  };
  // The check (one polyline) gets two caps when opaque and none when translucent.
  EXPECT_EQ(count(r.icon(131), Kind::circle_filled), 2);
  // A translucent cap lying over the end of its stroke would blend twice there and show as a
  // darker spot.
  EXPECT_EQ(count(r.icon(131, kGrid, velt_kit::Color{10, 10, 10, 128}), Kind::circle_filled), 0);
  // Filled parts keep their shapes: the more icon's dots.
  EXPECT_EQ(count(r.icon(18, kGrid, velt_kit::Color{10, 10, 10, 128}), Kind::circle_filled), 3);
}

TEST(Icons, SmallSizesKeepMinimumWidths) {
  Recorder r;
  const velt_kit::Rect ten{{0, 0}, {10, 10}};  // unit 0.5
  // The vertical bar is drawn first, so plus[1] is the horizontal one. At this scale 1.42 units
  // come to only 0.71 px, less than the 0.9 px expected below.
  const auto plus = r.icon(74, ten);
  // A horizontal bar is 0.9 px thick: half width 0.45, which is also the minimum.
  float top = 1e9f, bottom = -1e9f;
  for (const velt_kit::Vec2 p : plus[1].points) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  EXPECT_NEAR(bottom - top, 0.9f, 1e-4f);
  EXPECT_FLOAT_EQ(r.icon(18, ten)[0].radius, 0.75f);                         // 1.25 x 0.5 below the minimum
  EXPECT_FLOAT_EQ(r.icon(18, {{0, 0}, {12, 12}})[0].radius, 0.75f);          // unit 0.6: exactly the minimum
  // At unit 0.7 the radius is 0.875 px, above the 0.75 minimum, so plain scaling applies again.
  EXPECT_FLOAT_EQ(r.icon(18, {{0, 0}, {14, 14}})[0].radius, 1.25f * 0.7f);
}

TEST(Icons, CornerRounding) {
  const std::vector<velt_kit::Vec2> right{{0, 5}, {0, 0}, {5, 0}};
  const auto rounded = velt_kit::round_polyline_corners(right, false, 0.38f);
  // The two ends stay and the corner becomes six points: 2 + 6 = 8.
  ASSERT_EQ(rounded.size(), 8u);
  EXPECT_EQ(rounded.front(), (velt_kit::Vec2{0, 5}));
  EXPECT_EQ(rounded.back(), (velt_kit::Vec2{5, 0}));
  EXPECT_NEAR(rounded[1].y, 0.38f, 1e-5f);  // tangent point d = 0.38 along the leg
  EXPECT_NEAR(rounded[6].x, 0.38f, 1e-5f);
  // For a right angle the tangent distance equals the radius, so the arc's centre is at (0.38,
  // 0.38) and all six points lie 0.38 from it.
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(distance(rounded[static_cast<std::size_t>(i)], {0.38f, 0.38f}), 0.38f, 1e-5f);

  // Legs of 0.5 allow a cut of 0.45 x 0.5 = 0.225. Two corners sharing a leg then use at most 0.9
  // of it and cannot overlap.
  const std::vector<velt_kit::Vec2> short_legs{{0, 0.5f}, {0, 0}, {0.5f, 0}};
  const auto tight = velt_kit::round_polyline_corners(short_legs, false, 0.38f);
  EXPECT_NEAR(tight[1].y, 0.225f, 1e-5f);  // limited to 0.45 of the leg

  const std::vector<velt_kit::Vec2> straight{{0, 0}, {5, 0}, {10, 0}};
  // Points without a turn, or with a radius as small as 0.01, come back unchanged.
  EXPECT_EQ(velt_kit::round_polyline_corners(straight, false, 0.38f), straight);
  EXPECT_EQ(velt_kit::round_polyline_corners(right, false, 0.01f), right);
  // When closed, the end points are corners too: 3 x 6 = 18.
  EXPECT_EQ(velt_kit::round_polyline_corners(right, true, 0.38f).size(), 18u);
}

TEST(Icons, CurveSegmentMinimums) {
  Recorder r;
  const auto arc = r.shapes([](velt_kit::IconBox& b) { velt_kit::icon_arc(b, 2, {10, 10}, 5, 0, kPi); });
  // Two segments were asked for but four are used, and an open curve has one point more than it
  // has segments.
  EXPECT_EQ(arc[0].points.size(), 5u);
  const auto ellipse = r.shapes([](velt_kit::IconBox& b) { velt_kit::icon_ellipse(b, 3, {10, 10}, 5, 3); });
  // A closed curve does not repeat its first point; the closed flag joins the ends.
  EXPECT_EQ(ellipse[0].points.size(), 12u);
  EXPECT_TRUE(ellipse[0].closed);
  const auto curve = r.shapes([](velt_kit::IconBox& b) {
    velt_kit::icon_bezier(b, 1, {2, 2}, {5, 2}, {8, 8}, {12, 12});
  });
  // One segment is raised to eight, giving nine points, and the last must hit the end point
  // exactly.
  EXPECT_EQ(curve[0].points.size(), 9u);
  EXPECT_EQ(curve[0].points.back(), (velt_kit::Vec2{12, 12}));
  // Polygons need three points and a stroke needs two; with fewer, nothing is recorded.
  const auto few = r.shapes([](velt_kit::IconBox& b) {
    velt_kit::icon_polygon_outline(b, {{1, 1}, {2, 2}}, 0.4f);
    velt_kit::icon_polygon_fill(b, {{1, 1}, {2, 2}}, 0.4f);
    const velt_kit::Vec2 one{1, 1};
    velt_kit::stroke_icon_points(b, std::span(&one, 1));
  });
  EXPECT_TRUE(few.empty());
  // At unit 2 a corner of 300 would be 600 px, but the stored value stops at 127.
  const auto rect =
      r.shapes([](velt_kit::IconBox& b) { velt_kit::icon_rect_stroke(b, 2, 2, 18, 18, 300); }, {{0, 0}, {40, 40}});
  EXPECT_EQ(rect[0].corner, 127);
  EXPECT_EQ(rect[0].stroke_kind, velt_kit::StrokeKind::inside);
}

TEST(ToneIcon, MetricsAt34And80) {
  // Inset, ring and icon are 0.24, 0.44 and 0.46 of the tile side. The corner follows no single
  // ratio: 8 of 34, but 16 of 80.
  const velt_kit::ToneIconMetrics small = velt_kit::tone_icon_metrics(34);
  EXPECT_FLOAT_EQ(small.corner_radius, 8);
  EXPECT_FLOAT_EQ(small.highlight_inset, 8.16f);
  EXPECT_FLOAT_EQ(small.ring_radius, 14.96f);
  EXPECT_FLOAT_EQ(small.icon_side, 15.64f);
  const velt_kit::ToneIconMetrics big = velt_kit::tone_icon_metrics(80);
  EXPECT_FLOAT_EQ(big.corner_radius, 16);
  EXPECT_FLOAT_EQ(big.highlight_inset, 19.2f);
}

TEST(ToneIcon, TileRingAndIcon) {
  ui_harness::Harness h;
  ui_core::Response resp;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), {{0, 0}, {800, 600}});
    resp = velt_kit::tone_icon_ui(root, velt_kit::theme_light_defaults(), velt_kit::IconContent{velt_kit::IconId{131}},
                                  velt_kit::Tone::Success, true, 34, 0.25f);
  });
  EXPECT_EQ(resp.rect.size(), (velt_kit::Vec2{34, 34}));
  const auto& s = h.last().shapes;
  // Stops the test before the indexing below can run past the end.
  ASSERT_GE(s.size(), 6u);
  const velt_kit::Theme t = velt_kit::theme_light_defaults();
  // The indexes fix the paint order: tile fill, border, highlight line, ring, icon stroke, caps. A
  // shape added in between shifts all later checks.
  EXPECT_EQ(s[0].kind, ui_core::ShapeKind::rect_filled);
  EXPECT_EQ(s[0].color, velt_kit::lerp_color(t.surface, t.success, 0.085f));
  EXPECT_EQ(s[1].color, velt_kit::lerp_color(t.border, t.success, 0.22f));
  EXPECT_EQ(s[2].kind, ui_core::ShapeKind::line);
  EXPECT_EQ(s[2].color, (velt_kit::Color{180, 180, 180, 180}));
  EXPECT_FLOAT_EQ(s[2].rect.min.x, 8.16f);
  EXPECT_EQ(s[3].kind, ui_core::ShapeKind::path);  // the busy ring
  EXPECT_EQ(s[4].kind, ui_core::ShapeKind::path);  // the check, with its caps in the tone colour
  EXPECT_EQ(s[5].kind, ui_core::ShapeKind::circle_filled);
  EXPECT_EQ(s[5].color, t.success);
  // The icon is centred at 17, so its left edge is 17 - 7.82 = 9.18. The check starts at grid x =
  // 4, and 4 x 0.782 puts it at about 12.31.
  EXPECT_FLOAT_EQ(s[4].rect.min.x, 17 - 15.64f / 2 + 4 * 15.64f / 20);

  // A painting receives the tile shrunk by 6.
  velt_kit::Rect given;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), {{0, 0}, {800, 600}});
    velt_kit::tone_icon_ui(
        root, velt_kit::theme_dark_defaults(),
        velt_kit::IconContent{velt_kit::IconPainting{[&](velt_kit::Painter, velt_kit::Rect r) { given = r; }}},
        velt_kit::Tone::Neutral, false, 80, 0);
  });
  EXPECT_EQ(given, (velt_kit::Rect{{6, 6}, {74, 74}}));
  // The neutral tone mixes in surface_raised at 0.45, where the success tile above mixes in its
  // tone colour at 0.085.
  EXPECT_EQ(h.last().shapes[0].color, velt_kit::lerp_color(velt_kit::theme_dark_defaults().surface,
                                                           velt_kit::theme_dark_defaults().surface_raised, 0.45f));
}

}  // namespace icons_test
