// Sections:
//   colours
//   polygons, strokes and shadows
//   slots, own commands and meshes
//   repeated shapes
//   cached, kept and placed groups
//   line and fill batches
//   captured paths and meshes
//   meshes written in place

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "ui-core/color.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"

namespace {

// ---- colours ----

const ui_core::Rect kScreen{{0, 0}, {800, 600}};

TEST(Colors, EveryValidPremultipliedColourRoundTripsThroughStraightAlpha) {
  int checked = 0;
  for (int a = 0; a <= 255; ++a) {
    for (int c = 0; c <= a; ++c) {
      const auto v = static_cast<std::uint8_t>(c);
      const ui_core::Color premul{v, v, v, static_cast<std::uint8_t>(a)};
      ASSERT_EQ(ui_core::from_imgui(ui_core::to_imgui(premul)), premul) << "a=" << a << " c=" << c;
      // The straight channel is c * 255 / a rounded, halves up.
      const std::uint32_t straight = a == 0 ? 0u : static_cast<std::uint32_t>((510 * c + a) / (2 * a));
      ASSERT_EQ(ui_core::to_imgui(premul) & 0xffu, straight) << "a=" << a << " c=" << c;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 256 * 257 / 2);
  // Channels are independent.
  const ui_core::Color mixed{10, 120, 0, 130};
  EXPECT_EQ(ui_core::from_imgui(ui_core::to_imgui(mixed)), mixed);
}

TEST(Colors, ChannelsAboveAlphaAreClampedAndStraightColoursPremultiply) {
  EXPECT_EQ(ui_core::from_imgui(ui_core::to_imgui(ui_core::Color{200, 10, 90, 100})),
            (ui_core::Color{100, 10, 90, 100}));
  EXPECT_EQ(ui_core::to_imgui(ui_core::Color{50, 50, 50, 0}), 0u);
  // Colour X at alpha a: X unmultiplied, then premultiplied, halves away from zero.
  EXPECT_EQ(ui_core::Color::from_straight(0, 0, 0, 128), (ui_core::Color{0, 0, 0, 128}));
  EXPECT_EQ(ui_core::Color::from_straight(255, 255, 255, 18), (ui_core::Color{18, 18, 18, 18}));
  EXPECT_EQ(ui_core::Color::from_straight(1, 255, 127, 128), (ui_core::Color{1, 128, 64, 128}));
  EXPECT_EQ(ui_core::Color::opaque(9, 8, 7).multiplied(0.5f), (ui_core::Color{5, 4, 4, 128}));
}

// ---- polygons, strokes and shadows ----

// A point inside any painted triangle of the frame.
bool covered(const ui_core::PaintedFrame& f, ui_core::Vec2 p) {
  for (std::size_t i = 0; i + 2 < f.indices.size(); i += 3) {
    const ui_core::Vec2 a = f.vertices[f.indices[i]].position, b = f.vertices[f.indices[i + 1]].position,
                        c = f.vertices[f.indices[i + 2]].position;
    const auto side = [](ui_core::Vec2 o, ui_core::Vec2 u, ui_core::Vec2 w) {
      return (u.x - o.x) * (w.y - o.y) - (u.y - o.y) * (w.x - o.x);
    };
    if (side(a, b, c) == 0) continue;  // degenerate: covers nothing
    const float d1 = side(a, b, p), d2 = side(b, c, p), d3 = side(c, a, p);
    const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
    if (!(neg && pos)) return true;
  }
  return false;
}

std::vector<ui_core::Vec2> star(ui_core::Vec2 c, float outer, float inner, int points, bool clockwise) {
  std::vector<ui_core::Vec2> out;
  for (int i = 0; i < 2 * points; ++i) {
    const float a = std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(points) *
                    (clockwise ? 1.0f : -1.0f) - std::numbers::pi_v<float> / 2;
    const float r = i % 2 == 0 ? outer : inner;
    out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return out;
}

TEST(Painter, ConcaveStarLeavesItsNotchesEmpty) {
  for (const bool clockwise : {true, false}) {
    ui_harness::Harness h;
    const ui_core::Vec2 c{200, 200};
    const auto outline = star(c, 100, 40, 5, clockwise);
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      p.path(outline, true, ui_core::Color::opaque(255, 200, 0), ui_core::Stroke{});
    });
    const ui_core::PaintedFrame& f = h.last().painted;
    SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
    EXPECT_TRUE(covered(f, c));
    for (int i = 0; i < 5; ++i) {
      const float tip = std::numbers::pi_v<float> * 2 * static_cast<float>(i) / 5 - std::numbers::pi_v<float> / 2;
      const float notch = tip + std::numbers::pi_v<float> / 5;
      // Near each tip: painted; in each notch (between two arms, beyond the inner radius): empty.
      EXPECT_TRUE(covered(f, {c.x + 80 * std::cos(tip), c.y + 80 * std::sin(tip)})) << i;
      EXPECT_FALSE(covered(f, {c.x + 70 * std::cos(notch), c.y + 70 * std::sin(notch)})) << i;
    }
    // Every vertex carries the fill colour exactly.
    for (const auto& v : f.vertices) EXPECT_EQ(v.color, ui_core::Color::opaque(255, 200, 0));
  }
}

TEST(Painter, TriangulationCoversTheAreaOfSimplePolygons) {
  const auto area = [](const std::vector<ui_core::Vec2>& pts, const std::vector<std::array<std::uint32_t, 3>>& tris) {
    double sum = 0;
    for (const auto& t : tris) {
      const ui_core::Vec2 a = pts[t[0]], b = pts[t[1]], c = pts[t[2]];
      sum += std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) * 0.5;
    }
    return sum;
  };
  // An L shape (area 3), with a collinear point on its long edge, both windings.
  std::vector<ui_core::Vec2> l{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 1}};
  EXPECT_NEAR(area(l, ui_core::triangulate_polygon(l)), 3.0, 1e-9);
  std::reverse(l.begin(), l.end());
  EXPECT_NEAR(area(l, ui_core::triangulate_polygon(l)), 3.0, 1e-9);
  // Degenerate input gives nothing, never a crash.
  EXPECT_TRUE(ui_core::triangulate_polygon(std::vector<ui_core::Vec2>{{0, 0}, {1, 1}}).empty());
  EXPECT_TRUE(ui_core::triangulate_polygon(std::vector<ui_core::Vec2>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}).empty());
  EXPECT_TRUE(ui_core::triangulate_polygon(std::vector<ui_core::Vec2>{{0, 0}, {NAN, 1}, {2, 0}}).empty());
}

TEST(Painter, RecordsShapesWithOpacityAndLayers) {
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter back(ctx, ui_core::LayerId{ui_core::Order::background, {}}, kScreen);
    ui_core::Painter top(ctx, ui_core::LayerId{ui_core::Order::tooltip, ui_core::Id::global("tip")}, kScreen, 0.5f);
    top.rect_filled({{10, 10}, {50, 30}}, ui_core::Radii{4, 0, 0, 8}, ui_core::Color::opaque(255, 255, 255));
    back.rect_stroke({{0, 0}, {100, 100}}, ui_core::Radii::same(6),
                     ui_core::Stroke{2, ui_core::Color::opaque(0, 0, 255)}, ui_core::StrokeKind::inside);
    back.circle_filled({5, 5}, 3, ui_core::Color{0, 40, 0, 40});
    back.line({0, 0}, {NAN, 1}, ui_core::Stroke{1, ui_core::Color::opaque(1, 1, 1)});  // dropped
    back.rect_filled({{0, 0}, {NAN, 4}}, {}, ui_core::Color::opaque(1, 1, 1));         // dropped
  });
  const auto& s = h.last().shapes;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].kind, ui_core::ShapeKind::rect_filled);
  EXPECT_EQ(s[0].color, (ui_core::Color{128, 128, 128, 128}));
  EXPECT_EQ(s[0].layer.order, ui_core::Order::tooltip);
  EXPECT_EQ(s[1].kind, ui_core::ShapeKind::rect_stroke);
  EXPECT_EQ(s[2].rect, (ui_core::Rect{{2, 2}, {8, 8}}));
  // The tooltip layer is painted after the background: its vertices come last.
  const ui_core::PaintedFrame& f = h.last().painted;
  ASSERT_FALSE(f.commands.empty());
  ui_core::Color last_visible;
  for (const auto& v : f.vertices)
    if (v.color.a > 0) last_visible = v.color;
  EXPECT_EQ(last_visible, (ui_core::Color{128, 128, 128, 128}));
}

// Lines under a pixel wide are one-pixel lines faded by their width (ImGui draws every width
// up to a pixel alike); from a pixel on the width is geometry. The records keep the width.
TEST(Painter, HairlinesCarryTheirWidthInTheirColour) {
  struct Case {
    float width;
    float pixels_per_point;
    std::uint8_t alpha;  // strongest painted alpha
  };
  for (const Case& c : {Case{1.0f, 1.0f, 255}, Case{0.6f, 1.0f, 153}, Case{0.25f, 1.0f, 64}}) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " at " << c.pixels_per_point << "x");
    ui_harness::Harness h;
    h.set_pixels_per_point(c.pixels_per_point);
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      p.line({10, 50}, {200, 50}, ui_core::Stroke{c.width, ui_core::Color::opaque(255, 255, 255)});
      const std::array<ui_core::Vec2, 2> pts{{{10, 80}, {200, 80}}};
      p.path(pts, false, ui_core::Color{}, ui_core::Stroke{c.width, ui_core::Color::opaque(255, 255, 255)});
    });
    for (float y : {50.0f, 80.0f}) {
      std::uint8_t strongest = 0;
      for (const auto& v : h.last().painted.vertices)
        if (std::abs(v.position.y - y) < 2.0f) strongest = std::max(strongest, v.color.a);
      EXPECT_EQ(strongest, c.alpha) << "at y " << y;
    }
    ASSERT_EQ(h.last().shapes.size(), 2u);
    EXPECT_EQ(h.last().shapes[0].stroke_width, c.width);
  }
}

// Renderers are handed our glyph atlas (or nothing) for ImGui's texture, never ImGui's baked
// line texture: a thin stroke must be drawn as geometry with a transparent fringe, sampling
// only the white pixel a fill samples, or it paints a solid band three pixels wide.
TEST(Painter, ThinStrokesAreGeometryWithATransparentFringe) {
  for (const float ppp : {1.0f, 2.0f}) {
    SCOPED_TRACE(testing::Message() << ppp << "x");
    ui_harness::Harness h;
    h.set_pixels_per_point(ppp);
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      p.rect_filled({{300, 300}, {340, 340}}, ui_core::Radii{}, ui_core::Color::opaque(255, 255, 255));
      p.line({10, 50}, {200, 50}, ui_core::Stroke{1.0f, ui_core::Color::opaque(255, 255, 255)});
      p.circle_stroke({100, 150}, 6.0f, ui_core::Stroke{1.0f, ui_core::Color::opaque(255, 255, 255)});
      const std::array<ui_core::Vec2, 3> triangle{{{10, 220}, {60, 220}, {35, 190}}};
      p.path(triangle, true, ui_core::Color{}, ui_core::Stroke{0.5f, ui_core::Color::opaque(255, 255, 255)});
    });
    const auto& vertices = h.last().painted.vertices;
    ASSERT_FALSE(vertices.empty());
    const auto white = vertices.front().uv;
    for (const auto& v : vertices) ASSERT_EQ(v.uv, white) << "at " << v.position.x << ", " << v.position.y;
    // The line's opaque core is its width; only transparent vertices lie further out.
    for (const auto& v : vertices) {
      if (v.position.x < 5.0f || v.position.x > 205.0f || std::abs(v.position.y - 50.5f) > 3.0f) continue;
      const float off = std::abs(v.position.y - 50.5f);
      if (v.color.a > 0) {
        EXPECT_LE(off, 0.5f) << "at " << v.position.x << ", " << v.position.y;
      }
      EXPECT_LE(off, 1.51f) << "the fringe is at most a point wide";
    }
  }
}

TEST(Painter, StrokeKindsLieInsideOnOrOutsideTheEdge) {
  for (const auto& [kind, lo, hi] : {std::tuple{ui_core::StrokeKind::inside, 10.0f, 10.0f + 4},
                                     std::tuple{ui_core::StrokeKind::centered, 8.0f, 12.0f},
                                     std::tuple{ui_core::StrokeKind::outside, 6.0f, 10.0f}}) {
    ui_harness::Harness h;
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter(ctx, ui_core::LayerId{}, kScreen)
          .rect_stroke({{10, 10}, {110, 60}}, {}, ui_core::Stroke{4, ui_core::Color::opaque(9, 9, 9)}, kind);
    });
    float min_x = 1e9f;
    for (const auto& v : h.last().painted.vertices) min_x = std::min(min_x, v.position.x);
    // The left edge's band starts where the kind puts it, its transparent fringe half a
    // pixel further out.
    EXPECT_NEAR(min_x, lo - 0.5f, 0.01f) << static_cast<int>(kind);
    EXPECT_TRUE(covered(h.last().painted, {(lo + hi) / 2, 35}));
  }
}

TEST(Painter, ShadowIsMovedGrownAndFaded) {
  ui_harness::Harness h;
  const ui_core::Shadow high{ui_core::Color{0, 0, 0, 168}, 0, 18, 44, 0};
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
    p.shadow({{100, 100}, {300, 200}}, ui_core::Radii::same(12), high);
    p.shadow({{0, 0}, {1, 50}}, {}, high);                           // too thin: nothing
    p.shadow({{0, 0}, {50, 50}}, {}, {ui_core::Color{}, 0, 0, 4, 0});  // transparent: nothing
    p.shadow({{0, 0}, {50, 50}}, ui_core::Radii::same(250), {ui_core::Color{0, 0, 0, 10}, 0, 0, 0, 10});
  });
  const auto& s = h.last().shapes;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].rect, (ui_core::Rect{{100, 118}, {300, 218}}));
  EXPECT_EQ(s[1].rect, (ui_core::Rect{{-10, -10}, {60, 60}}));
  const ui_core::PaintedFrame& f = h.last().painted;
  EXPECT_TRUE(covered(f, {200, 168}));
  EXPECT_TRUE(covered(f, {200, 235}));   // within the blur below the moved rectangle
  EXPECT_FALSE(covered(f, {200, 245}));  // beyond half the blur
  bool faded = false;
  for (const auto& v : f.vertices) faded |= v.color.a == 0;
  EXPECT_TRUE(faded);
}

// ---- slots, own commands and meshes ----

TEST(Painter, SlotsPaintBehindLaterShapes) {
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
    const ui_core::ShapeSlot slot = p.reserve_slot();
    p.rect_filled({{10, 10}, {20, 20}}, {}, ui_core::Color::opaque(0, 0, 255));
    p.fill_slot(slot, [](ui_core::Painter& q) {
      q.rect_filled({{0, 0}, {40, 40}}, {}, ui_core::Color::opaque(255, 0, 0));
    });
  });
  const auto& s = h.last().shapes;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].color, ui_core::Color::opaque(255, 0, 0));
  EXPECT_EQ(s[1].color, ui_core::Color::opaque(0, 0, 255));
}

// Shapes painted through own_command form draw commands of their own, apart from the
// shapes of the same clip before and after them, and from another own_command painter's;
// the tessellation itself is the same.
TEST(Painter, OwnCommandsSplitOnlyTheDrawCommands) {
  const auto paint = [](bool own) {
    ui_harness::Harness h;
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      const ui_core::Painter q = own ? p.own_command() : p;
      const ui_core::Painter r = own ? p.own_command() : p;
      p.rect_filled({{10, 10}, {200, 100}}, {}, ui_core::Color::opaque(20, 20, 20));
      ui_core::Painter meter = q;
      meter.rect_filled({{20, 20}, {60, 30}}, ui_core::Radii::same(2), ui_core::Color::opaque(0, 200, 0));
      meter.circle_filled({80, 25}, 4.0f, ui_core::Color::opaque(255, 255, 255));
      p.rect_filled({{10, 120}, {200, 140}}, {}, ui_core::Color::opaque(40, 40, 40));
      ui_core::Painter pulse = r;
      pulse.circle_filled({100, 130}, 3.0f, ui_core::Color::opaque(255, 255, 255));
    });
    return h.last().painted;
  };
  const ui_core::PaintedFrame merged = paint(false);
  const ui_core::PaintedFrame split = paint(true);
  EXPECT_EQ(merged.commands.size(), 1u);
  ASSERT_EQ(split.commands.size(), 4u);
  std::uint32_t next = 0;
  for (const auto& c : split.commands) {
    EXPECT_EQ(c.first_index, next);
    EXPECT_EQ(c.clip, kScreen);
    next += c.index_count;
  }
  EXPECT_EQ(next, merged.indices.size());
  EXPECT_EQ(split.indices, merged.indices);
  ASSERT_EQ(split.vertices.size(), merged.vertices.size());
  for (std::size_t k = 0; k < split.vertices.size(); ++k) EXPECT_EQ(split.vertices[k].position, merged.vertices[k].position);
}

// Text too: a readout's value apart from its label, though both bind the glyph atlas.
TEST(Painter, OwnCommandsSplitText) {
  for (const bool own : {false, true}) {
    ui_harness::Harness h;
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      p.text({10, 10}, ctx.layout_text("Peak", ui_core::FontId{12.0f}), ui_core::Color::opaque(200, 200, 200));
      (own ? p.own_command() : p)
          .text({100, 10}, ctx.layout_text("-9.0 dBFS", ui_core::FontId{12.0f}), ui_core::Color::opaque(255, 255, 255));
    });
    EXPECT_EQ(h.last().painted.commands.size(), own ? 2u : 1u) << own;
  }
}

TEST(Painter, MeshWithBadIndicesIsDropped) {
  ui_harness::Harness h;
  const std::vector<ui_core::MeshVertex> v{{{0, 0}, ui_core::Color::opaque(1, 2, 3)},
                                           {{10, 0}, ui_core::Color::opaque(1, 2, 3)},
                                           {{0, 10}, ui_core::Color::opaque(1, 2, 3)}};
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
    p.mesh(v, std::vector<std::uint32_t>{0, 1, 3});
    p.mesh(v, std::vector<std::uint32_t>{0, 1, 2, 0});  // the incomplete triangle is left out
  });
  ASSERT_EQ(h.last().shapes.size(), 1u);
  EXPECT_EQ(h.last().painted.indices.size(), 3u);
}

// Meshes on two layers come back in paint order with their own premultiplied colours:
// opaque, no alpha, partial alphas in runs and alternating, and the second layer's indices
// moved past the first layer's vertices.
TEST(Painter, PaintedFrameKeepsMeshColoursAndIndicesAcrossLayers) {
  ui_harness::Harness h;
  const std::vector<ui_core::Color> colours{ui_core::Color::opaque(10, 20, 30), ui_core::Color{},
                                            ui_core::Color{40, 30, 20, 128},    ui_core::Color{40, 30, 20, 128},
                                            ui_core::Color{1, 2, 3, 7},         ui_core::Color{40, 30, 20, 128},
                                            ui_core::Color{255, 0, 0, 255},     ui_core::Color{0, 0, 0, 0}};
  std::vector<ui_core::MeshVertex> mesh;
  for (std::size_t i = 0; i < colours.size(); ++i)
    mesh.push_back({{static_cast<float>(10 * i), static_cast<float>(i % 2 ? 10 : 0)}, colours[i]});
  std::vector<std::uint32_t> triangles;
  for (std::uint32_t i = 0; i + 2 < mesh.size(); ++i) triangles.insert(triangles.end(), {i, i + 1, i + 2});
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter(ctx, ui_core::LayerId{ui_core::Order::foreground, ui_core::Id::global("top")}, kScreen)
        .mesh(mesh, triangles);
    ui_core::Painter(ctx, ui_core::LayerId{}, kScreen).mesh(mesh, triangles);
  });
  const ui_core::PaintedFrame& painted = h.last().painted;
  ASSERT_EQ(painted.vertices.size(), 2 * mesh.size());
  ASSERT_EQ(painted.indices.size(), 2 * triangles.size());
  for (std::size_t i = 0; i < painted.vertices.size(); ++i) {
    EXPECT_EQ(painted.vertices[i].color, colours[i % colours.size()]) << i;
    EXPECT_EQ(painted.vertices[i].position.x, mesh[i % mesh.size()].position.x) << i;
  }
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    EXPECT_EQ(painted.indices[i], triangles[i]) << i;
    EXPECT_EQ(painted.indices[triangles.size() + i], triangles[i] + mesh.size()) << i;
  }
}

}  // namespace

// ---- repeated shapes ----

namespace {

// Same-size shapes reuse one mesh: a second one, elsewhere and in another colour, must be
// exactly what ImGui drew for the first, moved and recoloured (fringe stays transparent).
TEST(RepeatedShapes, ASecondShapeOfTheSameSizeIsTheFirstMovedAndRecoloured) {
  const ui_core::Color first = ui_core::Color::opaque(200, 40, 10), second = ui_core::Color{0, 60, 90, 128};
  const ui_core::Vec2 a{13.0f, 17.0f}, b{211.375f, 340.5f};
  const struct {
    const char* name;
    void (*paint)(ui_core::Painter&, ui_core::Vec2 at, ui_core::Color c);
  } shapes[] = {
      {"rounded fill",
       [](ui_core::Painter& p, ui_core::Vec2 at, ui_core::Color c) {
         p.rect_filled(ui_core::Rect::from_min_size(at, {53.25f, 21.5f}), ui_core::Radii::same(5), c);
       }},
      {"thin line",
       [](ui_core::Painter& p, ui_core::Vec2 at, ui_core::Color c) {
         p.line(at, at + ui_core::Vec2{41.75f, 0.0f}, ui_core::Stroke{1.0f, c});
       }},
      {"thick line",
       [](ui_core::Painter& p, ui_core::Vec2 at, ui_core::Color c) {
         p.line(at, at + ui_core::Vec2{17.5f, 9.25f}, ui_core::Stroke{2.5f, c});
       }},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ui_harness::Harness h;
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      shape.paint(p, a, first);
    });
    const ui_core::PaintedFrame once = h.last().painted;
    ASSERT_FALSE(once.vertices.empty());
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      shape.paint(p, a, first);
      shape.paint(p, b, second);
    });
    const ui_core::PaintedFrame& twice = h.last().painted;
    const std::size_t n = once.vertices.size();
    ASSERT_EQ(twice.vertices.size(), 2 * n);
    ASSERT_EQ(twice.indices.size(), 2 * once.indices.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& was = once.vertices[i];
      const auto& moved = twice.vertices[n + i];
      EXPECT_EQ(twice.vertices[i].position, was.position);
      EXPECT_NEAR(moved.position.x, was.position.x + (b.x - a.x), 1e-3f);
      EXPECT_NEAR(moved.position.y, was.position.y + (b.y - a.y), 1e-3f);
      EXPECT_EQ(moved.uv, was.uv);
      if (was.color.a == 0) EXPECT_EQ(moved.color.a, 0);
      else EXPECT_EQ(moved.color, second);
    }
    for (std::size_t i = 0; i < once.indices.size(); ++i)
      EXPECT_EQ(twice.indices[once.indices.size() + i], once.indices[i] + n);
  }
}

}  // namespace

// ---- cached, kept and placed groups ----

namespace {

// A group painted once is replayed: its body is not called again, and the frame holds the
// first mesh moved and recoloured, with the same shape records moved.
TEST(CachedGroups, ReplayIsTheFirstMeshMovedAndRecolouredWithoutCallingTheBody) {
  const ui_core::Color first = ui_core::Color::opaque(200, 40, 10), second = ui_core::Color{0, 60, 90, 128};
  const ui_core::Vec2 a{13.0f, 17.0f}, b{211.375f, 340.5f};
  const std::vector<ui_core::Vec2> notch{{0, 0}, {20, 0}, {10, 6}, {20, 20}, {0, 20}};  // concave
  int calls = 0;
  const auto paint = [&](ui_core::Painter& p, ui_core::Vec2 at, ui_core::Color c) {
    p.cached_group(42, at, c, [&](ui_core::Painter& q) {
      ++calls;
      std::vector<ui_core::Vec2> pts;
      for (const ui_core::Vec2 v : notch) pts.push_back(at + v);
      q.path(pts, true, c, ui_core::Stroke{});
      q.path(pts, false, ui_core::Color{}, ui_core::Stroke{1.5f, c});
      q.circle_filled(at + ui_core::Vec2{30, 5}, 3.0f, c);
    });
  };
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
    paint(p, a, first);
  });
  const ui_core::PaintedFrame once = h.last().painted;
  const auto records = h.last().shapes;
  ASSERT_EQ(calls, 1);
  ASSERT_EQ(records.size(), 3u);
  ASSERT_FALSE(once.vertices.empty());
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
    paint(p, b, second);
  });
  EXPECT_EQ(calls, 1);
  const ui_core::PaintedFrame& again = h.last().painted;
  ASSERT_EQ(again.vertices.size(), once.vertices.size());
  ASSERT_EQ(again.indices, once.indices);
  for (std::size_t i = 0; i < once.vertices.size(); ++i) {
    EXPECT_NEAR(again.vertices[i].position.x, once.vertices[i].position.x + (b.x - a.x), 1e-3f);
    EXPECT_NEAR(again.vertices[i].position.y, once.vertices[i].position.y + (b.y - a.y), 1e-3f);
    EXPECT_EQ(again.vertices[i].uv, once.vertices[i].uv);
    if (once.vertices[i].color.a == 0) EXPECT_EQ(again.vertices[i].color.a, 0);
    else EXPECT_EQ(again.vertices[i].color, second);
  }
  const auto& moved = h.last().shapes;
  ASSERT_EQ(moved.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(moved[i].kind, records[i].kind);
    EXPECT_NEAR(moved[i].rect.min.x, records[i].rect.min.x + (b.x - a.x), 1e-3f);
    EXPECT_NEAR(moved[i].rect.max.y, records[i].rect.max.y + (b.y - a.y), 1e-3f);
    EXPECT_EQ(moved[i].color, records[i].color == first ? second : ui_core::Color{});
  }
  // The concave notch stays empty in the replay too.
  EXPECT_FALSE(covered(again, b + ui_core::Vec2{17, 6}));
  EXPECT_TRUE(covered(again, b + ui_core::Vec2{5, 15}));
}

// Bodies that cannot be replayed are painted every time, exactly as without a group.
TEST(CachedGroups, BodiesThatCannotBeReplayedArePaintedEveryFrame) {
  const ui_core::Color c = ui_core::Color::opaque(10, 200, 30);
  const struct {
    const char* name;
    void (*body)(ui_core::Painter&);
  } cases[] = {
      {"a second colour",
       [](ui_core::Painter& p) {
         p.rect_filled({{10, 10}, {30, 30}}, {}, ui_core::Color::opaque(10, 200, 30));
         p.rect_filled({{12, 12}, {20, 20}}, {}, ui_core::Color::opaque(255, 0, 0));
       }},
      {"a narrower clip",
       [](ui_core::Painter& p) {
         p.with_clip({{0, 0}, {15, 15}}).rect_filled({{10, 10}, {30, 30}}, {}, ui_core::Color::opaque(10, 200, 30));
       }},
      {"a slot",
       [](ui_core::Painter& p) {
         const ui_core::ShapeSlot slot = p.reserve_slot();
         p.rect_filled({{10, 10}, {30, 30}}, {}, ui_core::Color::opaque(10, 200, 30));
         p.fill_slot(slot, [](ui_core::Painter& q) {
           q.rect_filled({{0, 0}, {5, 5}}, {}, ui_core::Color::opaque(10, 200, 30));
         });
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ui_harness::Harness plain, grouped;
    int calls = 0;
    for (int frame = 0; frame < 3; ++frame) {
      plain.frame([&](ui_core::Context& ctx) {
        ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
        k.body(p);
      });
      grouped.frame([&](ui_core::Context& ctx) {
        ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
        p.cached_group(7, {10, 10}, c, [&](ui_core::Painter& q) {
          ++calls;
          k.body(q);
        });
      });
      EXPECT_EQ(grouped.last().painted.vertices.size(), plain.last().painted.vertices.size());
      EXPECT_EQ(grouped.last().painted.indices, plain.last().painted.indices);
      EXPECT_EQ(grouped.last().shapes.size(), plain.last().shapes.size());
    }
    EXPECT_EQ(calls, 3);
  }
}

// A group first painted in a transparent colour (an icon fading in) writes no triangles;
// that must not be kept as its mesh, or it stays invisible once its colour shows.
TEST(CachedGroups, AGroupFirstPaintedTransparentAppearsOnceItsColourShows) {
  const auto body = [](ui_core::Painter& q, ui_core::Color col) {
    q.rect_filled({{10, 10}, {30, 24}}, ui_core::Radii{4, 4, 4, 4}, col);
    q.line({10, 30}, {30, 30}, ui_core::Stroke{1.0f, col});
  };
  const ui_core::Color shown = ui_core::Color::opaque(30, 60, 200);
  ui_harness::Harness plain, grouped;
  for (const ui_core::Color col : {ui_core::Color{}, shown, shown}) {
    plain.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      body(p, col);
    });
    grouped.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      p.cached_group(11, {10, 10}, col, [&](ui_core::Painter& q) { body(q, col); });
    });
    EXPECT_EQ(grouped.last().painted.vertices.size(), plain.last().painted.vertices.size());
    EXPECT_EQ(grouped.last().painted.indices, plain.last().painted.indices);
  }
  EXPECT_TRUE(covered(grouped.last().painted, {20, 17}));
}

TEST(CachedGroups, NothingIsPaintedAtOpacityZero) {
  ui_harness::Harness h;
  int calls = 0;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter p = ui_core::Painter(ctx, ui_core::LayerId{}, kScreen).with_opacity(0.0f);
    p.cached_group(9, {0, 0}, ui_core::Color::opaque(1, 2, 3), [&](ui_core::Painter& q) {
      ++calls;
      q.rect_filled({{0, 0}, {9, 9}}, {}, ui_core::Color::opaque(1, 2, 3));
    });
  });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(h.last().shapes.empty());
}

// A kept group keeps every colour it was painted in: while its content stays, the frame is
// the first one's (moved to the new origin) without calling the body, records included; new
// content paints again in its place; text cannot be kept and is painted every frame.
TEST(KeptGroups, ReplayKeepsEveryColourUntilTheContentChanges) {
  const ui_core::Color red = ui_core::Color::opaque(200, 40, 10), half_blue = ui_core::Color{0, 60, 90, 128};
  const auto body = [&](ui_core::Painter& q, ui_core::Vec2 at) {
    q.rect_filled({at, at + ui_core::Vec2{20, 12}}, ui_core::Radii::same(3), red);
    const std::vector<ui_core::Vec2> pts{at + ui_core::Vec2{0, 20}, at + ui_core::Vec2{15, 26},
                                         at + ui_core::Vec2{30, 20}};
    q.path(pts, false, ui_core::Color{}, ui_core::Stroke{1.5f, half_blue});
    const std::vector<ui_core::LineSegment> lines{
        {at + ui_core::Vec2{0, 30}, at + ui_core::Vec2{30, 30}, ui_core::Stroke{2.0f, red}},
        {at + ui_core::Vec2{0, 34}, at + ui_core::Vec2{30, 34}, ui_core::Stroke{1.0f, half_blue}}};
    q.lines(lines);
  };
  const ui_core::Vec2 a{13.0f, 17.0f}, b{111.5f, 40.25f};
  int calls = 0;
  const auto frame = [&](ui_harness::Harness& h, std::uint64_t content, ui_core::Vec2 at, bool with_text) {
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      p.kept_group(5, content, at, [&](ui_core::Painter& q) {
        ++calls;
        body(q, at);
        if (with_text) q.text(at, ctx.layout_text("kept", ui_core::FontId{12.0f}), red);
      });
    });
  };
  ui_harness::Harness plain;
  plain.frame([&](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
    body(p, a);
  });
  ui_harness::Harness h;
  frame(h, 1, a, false);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(h.last().painted.indices, plain.last().painted.indices);
  const ui_core::PaintedFrame once = h.last().painted;
  const auto records = h.last().shapes;
  ASSERT_EQ(records.size(), 4u);  // the batch shows one record a line

  frame(h, 1, b, false);
  EXPECT_EQ(calls, 1);
  const ui_core::PaintedFrame& again = h.last().painted;
  ASSERT_EQ(again.vertices.size(), once.vertices.size());
  EXPECT_EQ(again.indices, once.indices);
  for (std::size_t i = 0; i < once.vertices.size(); ++i) {
    EXPECT_NEAR(again.vertices[i].position.x, once.vertices[i].position.x + (b.x - a.x), 1e-3f);
    EXPECT_NEAR(again.vertices[i].position.y, once.vertices[i].position.y + (b.y - a.y), 1e-3f);
    EXPECT_EQ(again.vertices[i].color, once.vertices[i].color);
  }
  const auto& moved = h.last().shapes;
  ASSERT_EQ(moved.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(moved[i].kind, records[i].kind);
    EXPECT_EQ(moved[i].color, records[i].color);
    EXPECT_NEAR(moved[i].rect.min.x, records[i].rect.min.x + (b.x - a.x), 1e-3f);
    ASSERT_EQ(moved[i].points.size(), records[i].points.size());
    for (std::size_t k = 0; k < records[i].points.size(); ++k)
      EXPECT_NEAR(moved[i].points[k].y, records[i].points[k].y + (b.y - a.y), 1e-3f);
  }

  frame(h, 2, a, false);  // new content: painted and kept again
  EXPECT_EQ(calls, 2);
  frame(h, 2, a, false);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(h.last().painted.indices, once.indices);

  ui_harness::Harness texts;
  calls = 0;
  for (int i = 0; i < 3; ++i) frame(texts, 1, a, true);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(texts.last().texts.size(), 1u);
}

// A placed group paints in its own coordinates and lands at its origin under the outer
// clip: painted anew, replayed at another origin or never kept, it draws the vertices of the
// same shapes painted in place; its records are where it lands; new content takes over the
// kept storage and paints again.
TEST(PlacedGroups, LandWhereTheyArePlacedWhetherKeptOrNot) {
  const ui_core::Color red = ui_core::Color::opaque(200, 40, 10), half_blue = ui_core::Color{0, 60, 90, 128};
  const auto body = [&](ui_core::Painter& q, ui_core::Vec2 at) {
    q.rect_filled({at, at + ui_core::Vec2{20, 12}}, ui_core::Radii::same(3), red);
    const std::vector<ui_core::Vec2> pts{at + ui_core::Vec2{0, 20}, at + ui_core::Vec2{15, 26},
                                         at + ui_core::Vec2{30, 20}};
    q.path(pts, false, ui_core::Color{}, ui_core::Stroke{1.5f, half_blue});
  };
  const ui_core::Rect local{{0, 0}, {40, 40}};
  int calls = 0;
  const auto placed = [&](ui_harness::Harness& h, std::optional<std::uint64_t> content, ui_core::Vec2 at) {
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      p.placed_group(7, content, at, local, [&](ui_core::Painter& q) {
        ++calls;
        EXPECT_EQ(q.clip_rect(), local);
        body(q, ui_core::Vec2{});
      });
    });
  };
  const auto in_place = [&](ui_core::Vec2 at) {
    ui_harness::Harness plain;
    plain.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      body(p, at);
    });
    return plain.last();
  };
  const auto expect_same = [](const ui_core::FrameOutput& got, const ui_core::FrameOutput& want) {
    ASSERT_EQ(got.painted.vertices.size(), want.painted.vertices.size());
    EXPECT_EQ(got.painted.indices, want.painted.indices);
    for (std::size_t i = 0; i < want.painted.vertices.size(); ++i) {
      EXPECT_NEAR(got.painted.vertices[i].position.x, want.painted.vertices[i].position.x, 1e-3f) << i;
      EXPECT_NEAR(got.painted.vertices[i].position.y, want.painted.vertices[i].position.y, 1e-3f) << i;
      EXPECT_EQ(got.painted.vertices[i].color, want.painted.vertices[i].color) << i;
    }
    ASSERT_EQ(got.shapes.size(), want.shapes.size());
    for (std::size_t i = 0; i < want.shapes.size(); ++i) {
      EXPECT_NEAR(got.shapes[i].rect.min.x, want.shapes[i].rect.min.x, 1e-3f);
      EXPECT_NEAR(got.shapes[i].rect.min.y, want.shapes[i].rect.min.y, 1e-3f);
      EXPECT_EQ(got.shapes[i].clip, kScreen);
    }
  };
  const ui_core::Vec2 a{13.0f, 17.0f}, b{111.5f, 40.25f};
  ui_harness::Harness kept, never;
  const struct {
    std::optional<std::uint64_t> content;
    ui_core::Vec2 at;
    int calls;  // the body's calls so far
  } steps[] = {{1, a, 1}, {1, b, 1}, {1, a, 1}, {2, b, 2}, {2, a, 2}};
  for (const auto& st : steps) {
    placed(kept, st.content, st.at);
    EXPECT_EQ(calls, st.calls);
    expect_same(kept.last(), in_place(st.at));
  }
  calls = 0;
  for (const ui_core::Vec2 at : {a, b}) {
    placed(never, std::nullopt, at);
    expect_same(never.last(), in_place(at));
  }
  EXPECT_EQ(calls, 2);
}

// Large kept groups are drawn from where they are kept, not copied into the draw lists:
// the captured frame must still be exactly the one the group's shapes give painted plainly,
// vertex for vertex and command for command, around shapes that share its clip, follow it
// under another clip, or bind the glyph atlas; in the frame that keeps it and in those that
// replay it; for groups small enough to pass through the frame's lists and for those
// tessellated apart.
struct LargeGroupCase {
  const char* name;
  bool placed;
  int shapes;  // 300: taken back out of the list after keeping; 1100: tessellated apart
  ui_core::Vec2 origin;
};

void large_group_body(ui_core::Painter& q, int shapes) {
  const ui_core::Color colours[] = {ui_core::Color::opaque(200, 40, 10), ui_core::Color{0, 60, 90, 128},
                                    ui_core::Color::opaque(30, 160, 60)};
  for (int i = 0; i < shapes; ++i) {
    const ui_core::Vec2 at{static_cast<float>(8 + (i % 30) * 12), static_cast<float>(8 + (i / 30) * 9)};
    const ui_core::Color c = colours[i % 3];
    switch (i % 4) {
      case 0: q.circle_filled(at, 3.5f, c); break;
      case 1: q.rect_filled({at, at + ui_core::Vec2{9, 6}}, ui_core::Radii::same(2), c); break;
      case 2: q.line(at, at + ui_core::Vec2{8, 3}, ui_core::Stroke{1.5f, c}); break;
      default: {
        const std::vector<ui_core::Vec2> pts{at, at + ui_core::Vec2{3, 4}, at + ui_core::Vec2{7, 1},
                                             at + ui_core::Vec2{10, 5}};
        q.path(pts, false, ui_core::Color{}, ui_core::Stroke{1.25f, c});
      }
    }
  }
}

void expect_same_painted(const ui_core::PaintedFrame& got, const ui_core::PaintedFrame& want) {
  ASSERT_EQ(got.vertices.size(), want.vertices.size());
  for (std::size_t i = 0; i < want.vertices.size(); ++i) {
    ASSERT_EQ(got.vertices[i].position, want.vertices[i].position) << i;
    ASSERT_EQ(got.vertices[i].uv, want.vertices[i].uv) << i;
    ASSERT_EQ(got.vertices[i].color, want.vertices[i].color) << i;
  }
  EXPECT_EQ(got.indices, want.indices);
  ASSERT_EQ(got.commands.size(), want.commands.size());
  for (std::size_t i = 0; i < want.commands.size(); ++i) {
    EXPECT_EQ(got.commands[i].clip, want.commands[i].clip) << i;
    EXPECT_EQ(got.commands[i].texture, want.commands[i].texture) << i;
    EXPECT_EQ(got.commands[i].first_index, want.commands[i].first_index) << i;
    EXPECT_EQ(got.commands[i].index_count, want.commands[i].index_count) << i;
  }
}

TEST(KeptGroups, LargeGroupsDrawnFromWhereTheyAreKeptCaptureAsPaintedPlainly) {
  const LargeGroupCase cases[] = {
      {"kept, through the list", false, 300, {}},
      {"kept, tessellated apart", false, 1100, {}},
      {"placed, through the list", true, 300, {13.5f, 7.25f}},
      {"placed, tessellated apart", true, 1100, {-20.0f, 31.0f}},
  };
  const ui_core::Rect clip_a{{0, 0}, {420, 300}}, clip_b{{10, 10}, {760, 560}};
  const ui_core::Rect local{{0, 0}, {380, 400}};
  for (const LargeGroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    // Kept (content 1) or painted every frame: plainly, or as a placed group never kept.
    const auto scene = [&](ui_harness::Harness& h, bool keep) {
      h.frame([&](ui_core::Context& ctx) {
        ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
        ui_core::Painter a = p.with_clip(clip_a);
        const ui_core::Painter b = p.with_clip(clip_b);
        a.rect_filled({{5, 5}, {60, 40}}, ui_core::Radii::same(4), ui_core::Color::opaque(90, 90, 90));
        ui_core::Painter g = b;
        const auto body = [&](ui_core::Painter& q) {
          ++calls;
          large_group_body(q, c.shapes);
        };
        if (c.placed)
          g.placed_group(9, keep ? std::optional<std::uint64_t>{1} : std::nullopt, c.origin, local, body);
        else if (keep)
          g.kept_group(9, 1, ui_core::Vec2{}, body);
        else
          body(g);
        g.circle_filled({700, 500}, 12.0f, ui_core::Color::opaque(240, 200, 0));
        a.rect_filled({{100, 200}, {180, 260}}, ui_core::Radii{}, ui_core::Color::opaque(10, 10, 200));
        p.text({20, 570}, ctx.layout_text("after", ui_core::FontId{12.0f}), ui_core::Color::opaque(255, 255, 255));
        ui_core::Painter top(ctx, ui_core::LayerId{ui_core::Order::foreground, ui_core::Id::global("top")}, kScreen);
        top.rect_filled({{300, 300}, {340, 320}}, ui_core::Radii{}, ui_core::Color{0, 0, 0, 128});
      });
    };
    ui_harness::Harness plain, kept;
    // Each context makes its own per-size meshes before the two are compared.
    scene(plain, false);
    scene(kept, false);
    for (int frame = 0; frame < 3; ++frame) {
      scene(plain, false);
      const int before = calls;
      scene(kept, true);
      EXPECT_EQ(calls, before + (frame == 0 ? 1 : 0)) << "frame " << frame;
      expect_same_painted(kept.last().painted, plain.last().painted);
    }
  }
}

// Every vertex a frame draws, in draw order, with its command's clip and texture: a mesh
// drawn by reference is read through PaintedMesh and moved by its offset.
struct DrawnVertex {
  ui_core::Rect clip;
  std::uint64_t texture;
  ui_core::PaintedVertex vertex;
};
std::vector<DrawnVertex> drawn_vertices(const ui_core::PaintedFrame& f) {
  std::vector<DrawnVertex> out;
  for (const ui_core::PaintedCommand& c : f.commands) {
    for (std::uint32_t k = c.first_index; k < c.first_index + c.index_count; ++k) {
      ui_core::PaintedVertex v;
      if (c.mesh == ui_core::kNoMesh) {
        v = f.vertices.at(f.indices.at(k));
      } else {
        const ui_core::PaintedMesh& m = f.meshes.at(c.mesh);
        std::uint32_t i = 0;
        m.indices(k, std::span(&i, 1));
        m.vertices(i, std::span(&v, 1));
        v.position = v.position + m.offset;
      }
      out.push_back({c.clip, c.texture, v});
    }
  }
  return out;
}

// A renderer that draws kept meshes from where they are kept draws the same triangles as
// one given the frame's copy, and the frame carries none of their vertices.
TEST(KeptGroups, MeshesByReferenceDrawWhatTheCopyDraws) {
  const auto scene = [](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
    p.rect_filled({{5, 5}, {60, 40}}, ui_core::Radii::same(4), ui_core::Color::opaque(90, 90, 90));
    p.kept_group(4, 1, ui_core::Vec2{}, [](ui_core::Painter& q) { large_group_body(q, 300); });
    p.with_clip({{10, 10}, {700, 560}})
        .placed_group(5, 1, {-20.0f, 31.0f}, {{0, 0}, {380, 400}},
                      [](ui_core::Painter& q) { large_group_body(q, 1100); });
    p.text({20, 570}, ctx.layout_text("after", ui_core::FontId{12.0f}), ui_core::Color::opaque(255, 255, 255));
    p.cached_group(6, {0, 0}, ui_core::Color::opaque(0, 200, 0), [](ui_core::Painter& q) { large_group_body(q, 200); });
  };
  ui_core::Context copy{ui_core::ContextOptions{.paint_output = true}};
  ui_core::Context refer{ui_core::ContextOptions{.paint_output = true, .kept_meshes = true}};
  ui_core::FrameInput in;
  in.screen = kScreen;
  // Each context keeps its own per-size meshes: the two tessellate alike from their first frame.
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    in.time += 1.0 / 60.0;
    const ui_core::FrameOutput want = copy.run_frame(in, scene);
    const ui_core::FrameOutput got = refer.run_frame(in, scene);
    // The two own-coloured groups go by reference; the recoloured one is copied.
    ASSERT_EQ(got.painted.meshes.size(), 2u);
    EXPECT_LT(got.painted.vertices.size(), want.painted.vertices.size() / 4);
    const std::vector<DrawnVertex> a = drawn_vertices(got.painted), b = drawn_vertices(want.painted);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].clip, b[i].clip) << i;
      ASSERT_EQ(a[i].texture, b[i].texture) << i;
      ASSERT_EQ(a[i].vertex.position, b[i].vertex.position) << i;
      ASSERT_EQ(a[i].vertex.uv, b[i].vertex.uv) << i;
      ASSERT_EQ(a[i].vertex.color, b[i].vertex.color) << i;
    }
  }
  // A mesh keeps its id while its content stays, and takes a new one when painted anew.
  const auto ids = [&](ui_core::Context& ctx, std::uint64_t content) {
    in.time += 1.0 / 60.0;
    const ui_core::FrameOutput out = ctx.run_frame(in, [&](ui_core::Context& c) {
      ui_core::Painter(c, ui_core::LayerId{}, kScreen).kept_group(4, content, ui_core::Vec2{}, [](ui_core::Painter& q) {
        large_group_body(q, 300);
      });
    });
    return out.painted.meshes.empty() ? 0 : out.painted.meshes.front().id;
  };
  const std::uint64_t first = ids(refer, 7);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(ids(refer, 7), first);
  EXPECT_NE(ids(refer, 8), first);
}

// A still frame's draw lists hold no kept group's geometry: once kept, a group of a whole
// take's shapes leaves the lists a fraction of the room it fills when painted plainly.
TEST(KeptGroups, TheDrawListsDoNotKeepRoomForALargeKeptGroup) {
  const auto run = [](bool keep) {
    ui_harness::Harness h;
    for (int i = 0; i < 4; ++i)
      h.frame([&](ui_core::Context& ctx) {
        ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
        const auto body = [](ui_core::Painter& q) { large_group_body(q, 1500); };
        if (keep)
          p.kept_group(3, 1, ui_core::Vec2{}, body);
        else
          body(p);
      });
    return h.context().draw_list_bytes();
  };
  const std::size_t plain = run(false), kept = run(true);
  EXPECT_LT(kept, plain / 8) << plain << " bytes painted plainly";
}

// Own-coloured groups past a kept mesh's usual form: more colours than its palette names
// (every vertex keeps its own), more vertices than 16 bits name, and both. Kept and drawn
// from where they are kept, by copy and by reference, they draw what painting them plainly
// draws, and the small form is kept whenever it fits.
TEST(KeptGroups, ManyColoursAndManyVerticesDrawAsPaintedPlainly) {
  struct Case {
    const char* name;
    int shapes, colours;
    bool wide;  // more than 256 colours once the fringes' are counted
  };
  const Case cases[] = {
      {"100 colours", 400, 100, false},
      {"300 colours", 600, 300, true},
      {"over 65,536 vertices", 5000, 3, false},
      {"over 65,536 vertices in 1,000 colours", 5000, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = [&](ui_core::Painter& q) {
      for (int i = 0; i < c.shapes; ++i) {
        const ui_core::Vec2 at{static_cast<float>(8 + (i % 80) * 9), static_cast<float>(8 + (i / 80) * 7)};
        const int k = i % c.colours;
        const ui_core::Color col =
            ui_core::Color::opaque(static_cast<std::uint8_t>(k & 255), static_cast<std::uint8_t>((k >> 8) * 60), 90);
        if (i % 2 == 0)
          q.circle_filled(at, 3.5f, col);
        else
          q.rect_filled({at, at + ui_core::Vec2{7, 5}}, ui_core::Radii::same(2), col);
      }
    };
    const auto scene = [&](bool keep) {
      return [&body, keep](ui_core::Context& ctx) {
        ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
        p.rect_filled({{5, 5}, {60, 40}}, ui_core::Radii::same(4), ui_core::Color::opaque(90, 90, 90));
        if (keep)
          p.kept_group(9, 1, ui_core::Vec2{}, body);
        else
          body(p);
        p.circle_filled({700, 500}, 12.0f, ui_core::Color::opaque(240, 200, 0));
      };
    };
    ui_harness::Harness plain, kept;
    ui_core::Context refer{ui_core::ContextOptions{.paint_output = true, .kept_meshes = true}};
    ui_core::FrameInput in;
    in.screen = kScreen;
    // Each context makes its own per-size meshes before the three are compared.
    plain.frame(scene(false));
    kept.frame(scene(false));
    (void)refer.run_frame(in, scene(false));
    for (int frame = 0; frame < 2; ++frame) {
      plain.frame(scene(false));
      kept.frame(scene(true));
      in.time += 1.0 / 60.0;
      const ui_core::FrameOutput referred = refer.run_frame(in, scene(true));
      expect_same_painted(kept.last().painted, plain.last().painted);
      ASSERT_EQ(referred.painted.meshes.size(), 1u);
      const std::vector<DrawnVertex> a = drawn_vertices(referred.painted), b = drawn_vertices(plain.last().painted);
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].vertex.position, b[i].vertex.position) << i;
        ASSERT_EQ(a[i].vertex.color, b[i].vertex.color) << i;
      }
    }
    const ui_core::Context::KeptMeshBytes held = kept.context().kept_mesh_bytes();
    EXPECT_EQ(held.vertices > 65536, c.shapes == 5000) << held.vertices;
    // A palette byte a vertex, or the wide form's colour.
    const std::size_t vertex_bytes = c.wide ? 12 : 9;
    EXPECT_GE(held.vertex_bytes, held.vertices * vertex_bytes);
    EXPECT_LT(held.vertex_bytes, held.vertices * vertex_bytes + 1100);
  }
}

// Past the cache's key limit the cache starts again; every group still paints, in the
// frame that crossed the limit and in the next.
TEST(CachedGroups, ManyKeysStartTheCacheAgainAndStillPaint) {
  const ui_core::Color c = ui_core::Color::opaque(40, 90, 200);
  const auto paint = [&](ui_core::Painter& p, bool grouped) {
    for (std::uint64_t key = 0; key < 2100; ++key) {
      const ui_core::Vec2 at{static_cast<float>(key % 60) * 12.0f, static_cast<float>(key / 60) * 12.0f};
      const auto body = [&](ui_core::Painter& q) { q.rect_filled({at, at + ui_core::Vec2{8, 8}}, {}, c); };
      if (grouped)
        p.cached_group(key, at, c, body);
      else
        body(p);
    }
  };
  ui_harness::Harness plain, grouped;
  for (int frame = 0; frame < 2; ++frame) {
    plain.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      paint(p, false);
    });
    grouped.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      paint(p, true);
    });
    EXPECT_EQ(grouped.last().painted.vertices.size(), plain.last().painted.vertices.size());
    EXPECT_EQ(grouped.last().shapes.size(), plain.last().shapes.size());
  }
}

}  // namespace

// ---- line and fill batches ----

namespace {

// A batch of lines draws exactly what the same lines drawn one by one draw: the direct path
// for wide strokes must match ImGui's anti-aliased strokes vertex for vertex (edge colours
// transparent), whole widths too since no stroke samples a line texture, and the rest
// (hairlines, transparent or bad lines) must take the single line's way. Every line has its own
// size, so the single lines are all tessellated by ImGui, not replayed.
TEST(LineBatches, DrawAndRecordExactlyAsSingleLines) {
  const ui_core::Color blue = ui_core::Color::opaque(30, 90, 200), half = ui_core::Color{60, 20, 10, 128};
  const std::vector<ui_core::LineSegment> lines = {
      {{10.0f, 20.0f}, {10.0f, 61.5f}, ui_core::Stroke{1.4f, blue}},              // a bar
      {{12.5f, 22.25f}, {12.5f, 58.0f}, ui_core::Stroke{2.2f, half}},             // a glow
      {{20.0f, 30.0f}, {67.75f, 41.5f}, ui_core::Stroke{1.7f, blue}},             // slanted
      {{30.0f, 30.0f}, {30.0f, 30.0f}, ui_core::Stroke{2.6f, blue}},              // no length
      {{40.0f, 10.0f}, {40.0f, 70.25f}, ui_core::Stroke{0.6f, blue}},             // a hairline
      {{50.0f, 10.0f}, {50.0f, 71.0f}, ui_core::Stroke{1.0f, blue}},              // one pixel
      {{60.0f, 10.0f}, {60.0f, 72.0f}, ui_core::Stroke{3.0f, half}},              // whole width
      {{70.0f, 10.0f}, {70.0f, 73.5f}, ui_core::Stroke{1.4f, ui_core::Color{}}},  // transparent
      {{80.0f, 10.0f}, {80.0f, 74.0f}, ui_core::Stroke{0.0f, blue}},              // no width: dropped
      {{NAN, 10.0f}, {90.0f, 75.0f}, ui_core::Stroke{1.4f, blue}},                // bad: dropped
      {{100.0f, 12.0f}, {100.0f, 76.5f}, ui_core::Stroke{1.4f, half}},            // after the fallbacks
  };
  for (const float opacity : {1.0f, 0.5f}) {
    SCOPED_TRACE(opacity);
    ui_harness::Harness single, batched;
    single.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen, opacity);
      for (const auto& l : lines) p.line(l.a, l.b, l.stroke);
    });
    batched.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen, opacity);
      p.lines(lines);
    });
    const ui_core::PaintedFrame& want = single.last().painted;
    const ui_core::PaintedFrame& got = batched.last().painted;
    ASSERT_EQ(got.vertices.size(), want.vertices.size());
    for (std::size_t i = 0; i < want.vertices.size(); ++i) {
      EXPECT_EQ(got.vertices[i].position, want.vertices[i].position) << i;
      EXPECT_EQ(got.vertices[i].uv, want.vertices[i].uv) << i;
      EXPECT_EQ(got.vertices[i].color, want.vertices[i].color) << i;
    }
    EXPECT_EQ(got.indices, want.indices);
    const auto& want_records = single.last().shapes;
    const auto& got_records = batched.last().shapes;
    ASSERT_EQ(got_records.size(), want_records.size());
    for (std::size_t i = 0; i < want_records.size(); ++i) {
      EXPECT_EQ(got_records[i].kind, ui_core::ShapeKind::line);
      EXPECT_EQ(got_records[i].rect, want_records[i].rect);
      EXPECT_EQ(got_records[i].color, want_records[i].color);
      EXPECT_EQ(got_records[i].stroke_width, want_records[i].stroke_width);
    }
  }
}

// A batch of fills draws and records exactly what the same outlines filled one by one do:
// convex and concave outlines, one with a point that is not a number (left out), a
// transparent fill (recorded, nothing drawn), and a last outline cut short (ignored).
TEST(FillBatches, DrawAndRecordExactlyAsSinglePaths) {
  const std::vector<ui_core::Vec2> outlines = {
      {10, 10},     {40, 12},      {38, 30},  {12, 28},   // a quad
      {50, 10},     {80, 10},      {60, 20},  {80, 30},   // concave: a dart
      {90, 10},     {NAN, 10},     {120, 30}, {90, 30},   // bad: left out
      {130.5f, 10}, {150, 10.25f}, {150, 30}, {130, 30},  // after it
  };
  for (const ui_core::Color fill : {ui_core::Color{60, 20, 10, 128}, ui_core::Color{}}) {
    for (const float opacity : {1.0f, 0.5f}) {
      SCOPED_TRACE(opacity);
      ui_harness::Harness single, batched;
      single.frame([&](ui_core::Context& ctx) {
        ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen, opacity);
        for (std::size_t at = 0; at + 4 <= outlines.size(); at += 4)
          p.path(std::span(outlines).subspan(at, 4), true, fill, ui_core::Stroke{0.0f, ui_core::Color{}});
      });
      batched.frame([&](ui_core::Context& ctx) {
        ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen, opacity);
        std::vector<ui_core::Vec2> cut = outlines;
        cut.insert(cut.end(), {{160, 10}, {170, 10}});  // two points of a fifth: ignored
        p.fills(cut, 4, fill);
      });
      const ui_core::PaintedFrame& want = single.last().painted;
      const ui_core::PaintedFrame& got = batched.last().painted;
      ASSERT_EQ(got.vertices.size(), want.vertices.size());
      for (std::size_t i = 0; i < want.vertices.size(); ++i) {
        EXPECT_EQ(got.vertices[i].position, want.vertices[i].position) << i;
        EXPECT_EQ(got.vertices[i].color, want.vertices[i].color) << i;
      }
      EXPECT_EQ(got.indices, want.indices);
      const auto& want_records = single.last().shapes;
      const auto& got_records = batched.last().shapes;
      ASSERT_EQ(got_records.size(), 3u);
      ASSERT_EQ(got_records.size(), want_records.size());
      for (std::size_t i = 0; i < want_records.size(); ++i) {
        EXPECT_EQ(got_records[i].kind, ui_core::ShapeKind::path);
        EXPECT_EQ(got_records[i].rect, want_records[i].rect);
        EXPECT_EQ(got_records[i].color, want_records[i].color);
        EXPECT_EQ(got_records[i].points, want_records[i].points);
        EXPECT_TRUE(got_records[i].closed);
        EXPECT_EQ(got_records[i].stroke_width, want_records[i].stroke_width);
      }
    }
  }
}

}  // namespace

// ---- captured paths and meshes ----

namespace {

// A captured frame keeps what a replay of paths and meshes needs: the points as painted
// (faded colours, clamped coordinates), open or closed, and a mesh's triangles.
TEST(Painter, CapturedPathsAndMeshesKeepTheirGeometry) {
  const ui_core::Color fill = ui_core::Color::opaque(200, 40, 10), edge = ui_core::Color::opaque(10, 20, 30);
  const std::array<ui_core::Vec2, 3> triangle{{{10, 10}, {40, 10}, {25, 2e9f}}};
  const std::array<ui_core::MeshVertex, 3> verts{{{{50, 10}, fill}, {{80, 10}, edge}, {{65, 30}, ui_core::Color{}}}};
  const std::array<std::uint32_t, 3> idx{2, 1, 0};
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen, 0.5f);
    p.path(triangle, true, fill, ui_core::Stroke{1.5f, edge});
    p.path(std::span(triangle).first(2), false, fill, ui_core::Stroke{2.0f, edge});
    p.mesh(verts, idx);
  });
  const auto& shapes = h.last().shapes;
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_TRUE(shapes[0].closed);
  ASSERT_EQ(shapes[0].points.size(), 3u);
  EXPECT_EQ(shapes[0].points[1], (ui_core::Vec2{40, 10}));
  EXPECT_LT(shapes[0].points[2].y, 1e9f);  // clamped as painted
  EXPECT_EQ(shapes[0].color, fill.multiplied(0.5f));
  EXPECT_EQ(shapes[0].stroke_color, edge.multiplied(0.5f));
  EXPECT_FALSE(shapes[1].closed);
  EXPECT_EQ(shapes[1].points.size(), 2u);
  EXPECT_EQ(shapes[1].color, ui_core::Color{});  // an open path fills nothing
  ASSERT_EQ(shapes[2].vertices.size(), 3u);
  EXPECT_EQ(shapes[2].vertices[1].color, edge.multiplied(0.5f));
  EXPECT_EQ(shapes[2].indices, (std::vector<std::uint32_t>{2, 1, 0}));
}

}  // namespace

// ---- meshes written in place ----

namespace {

// A fan of triangles with its own colours, some translucent, as a producer writes it.
struct FanMesh {
  std::vector<ui_core::MeshVertex> v{{{100, 100}, ui_core::Color::opaque(200, 40, 10)},
                                     {{140, 100}, ui_core::Color{60, 30, 0, 128}},
                                     {{140, 140}, ui_core::Color{}},
                                     {{100, 150}, ui_core::Color{10, 20, 30, 40}},
                                     {{70, 120}, ui_core::Color::opaque(0, 0, 255)}};
  std::vector<std::uint32_t> i{0, 1, 2, 0, 2, 3, 0, 3, 4};
};

void paint_in_place(ui_core::Painter& p, const FanMesh& m, bool draw = true) {
  p.mesh_in_place(m.v.size(), m.i.size(), [&](std::span<ui_core::MeshVertex> v, std::span<std::uint32_t> i) {
    std::copy(m.v.begin(), m.v.end(), v.begin());
    std::copy(m.i.begin(), m.i.begin() + static_cast<std::ptrdiff_t>(i.size()), i.begin());
    return draw;
  });
}

// Written in place, a valid mesh is drawn exactly as the checked path draws it: the same
// triangles, colours faded by the painter's opacity and the same shape record.
TEST(MeshInPlace, DrawsWhatTheCheckedPathDraws) {
  const FanMesh m;
  for (const float opacity : {1.0f, 0.4f}) {
    SCOPED_TRACE(opacity);
    ui_harness::Harness checked, in_place;
    for (int frame = 0; frame < 2; ++frame) {  // the second reuses the first frame's buffers
      checked.frame([&](ui_core::Context& ctx) {
        ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen, opacity);
        p.mesh(m.v, m.i);
      });
      in_place.frame([&](ui_core::Context& ctx) {
        ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen, opacity);
        paint_in_place(p, m);
      });
      const ui_core::PaintedFrame& want = checked.last().painted;
      const ui_core::PaintedFrame& got = in_place.last().painted;
      ASSERT_EQ(got.indices, want.indices);
      ASSERT_EQ(got.vertices.size(), want.vertices.size());
      for (std::size_t k = 0; k < want.vertices.size(); ++k) {
        EXPECT_EQ(got.vertices[k].position, want.vertices[k].position) << k;
        EXPECT_EQ(got.vertices[k].color, want.vertices[k].color) << k;
      }
      ASSERT_EQ(in_place.last().shapes.size(), 1u);
      EXPECT_EQ(in_place.last().shapes[0].rect, checked.last().shapes[0].rect);
      EXPECT_EQ(in_place.last().shapes[0].color, checked.last().shapes[0].color);
    }
  }
}

// A mesh that breaks a promise is dropped whole, and the next good one still draws.
TEST(MeshInPlace, DropsMeshesThatBreakThePromises) {
  struct Case {
    const char* name;
    void (*spoil)(FanMesh&);
  };
  const Case cases[] = {
      {"NaN position", [](FanMesh& m) { m.v[2].position.x = NAN; }},
      {"infinite position", [](FanMesh& m) { m.v[4].position.y = -INFINITY; }},
      {"NaN in the fourth vertex", [](FanMesh& m) { m.v[3].position.y = NAN; }},
      {"beyond the coordinate limit", [](FanMesh& m) { m.v[0].position.x = 2 * ui_core::kCoordinateLimit; }},
      {"index past the last vertex", [](FanMesh& m) { m.i[5] = 5; }},
      {"huge index", [](FanMesh& m) { m.i[8] = 0xffffffffu; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FanMesh bad;
    c.spoil(bad);
    ui_harness::Harness h;
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
      paint_in_place(p, bad);
      paint_in_place(p, FanMesh{});
    });
    ASSERT_EQ(h.last().shapes.size(), 1u);
    EXPECT_EQ(h.last().painted.indices.size(), 9u);
  }
}

TEST(MeshInPlace, NothingIsAskedForOrDrawnWithoutATriangle) {
  ui_harness::Harness h;
  int asked = 0;
  const auto count = [&](std::span<ui_core::MeshVertex>, std::span<std::uint32_t>) {
    ++asked;
    return true;
  };
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
    p.mesh_in_place(0, 3, count);
    p.mesh_in_place(3, 2, count);
    ui_core::Painter(ctx, ui_core::LayerId{}, kScreen, 0.0f).mesh_in_place(3, 3, count);
    paint_in_place(p, FanMesh{}, false);  // the writer declined
    // Written from inside another mesh's writer: refused, the outer one still draws.
    p.mesh_in_place(3, 3, [&](std::span<ui_core::MeshVertex> v, std::span<std::uint32_t> i) {
      p.mesh_in_place(3, 3, count);
      v[0] = {{0, 0}, ui_core::Color::opaque(1, 2, 3)};
      v[1] = {{10, 0}, ui_core::Color::opaque(1, 2, 3)};
      v[2] = {{0, 10}, ui_core::Color::opaque(1, 2, 3)};
      std::copy_n(std::array<std::uint32_t, 3>{0, 1, 2}.begin(), 3, i.begin());
      return true;
    });
  });
  EXPECT_EQ(asked, 0);
  ASSERT_EQ(h.last().shapes.size(), 1u);
  EXPECT_EQ(h.last().painted.indices.size(), 3u);
}

TEST(MeshInPlace, AnIncompleteLastTriangleIsLeftOut) {
  FanMesh m;
  m.i.push_back(1);
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, kScreen);
    paint_in_place(p, m);
  });
  EXPECT_EQ(h.last().painted.indices.size(), 9u);
}

}  // namespace
