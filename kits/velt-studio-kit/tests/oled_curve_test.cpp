// The screen curve's mesh and the readable label colours.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "studio_scene.hpp"
#include "velt-studio-kit/oled_curve.hpp"
#include "velt-studio-kit/readable_colors.hpp"

namespace velt_studio_kit {
namespace {

constexpr ui_core::Color kRed{255, 0, 0, 255};
constexpr ui_core::Color kBlue{0, 0, 255, 255};

struct Mesh {
  std::vector<ui_core::MeshVertex> v;
  std::vector<std::uint32_t> i;
  bool drawn = false;
};

Mesh curve(std::vector<ui_core::Vec2> points, float core = 1.0f, float edge = 2.0f,
           float intensity = 1.0f, ui_core::Color start = kRed, ui_core::Color end = kBlue) {
  Mesh m;
  m.drawn = build_oled_curve(points, start, end, core, edge, intensity, m.v, m.i);
  return m;
}

// The normal at point i, read back from its core vertex with a core half-width of 1.
ui_core::Vec2 normal_at(const Mesh& m, const std::vector<ui_core::Vec2>& points, std::size_t i) {
  return m.v[4 * i + 1].position - points[i];
}

TEST(OledCurve, FourVerticesPerPointAndEighteenIndicesPerSegment) {
  for (const std::size_t n : {2u, 3u, 52u}) {
    std::vector<ui_core::Vec2> points;
    for (std::size_t k = 0; k < n; ++k) points.push_back({static_cast<float>(k) * 3.0f, std::sin(static_cast<float>(k))});
    const Mesh m = curve(points);
    ASSERT_TRUE(m.drawn);
    EXPECT_EQ(m.v.size(), 4 * n);
    EXPECT_EQ(m.i.size(), 18 * (n - 1));
    for (const std::uint32_t index : m.i) EXPECT_LT(index, m.v.size());
    // Outer lanes transparent, core lanes coloured from start to end.
    EXPECT_EQ(m.v[0].color, ui_core::Color{});
    EXPECT_EQ(m.v[1].color, kRed);
    EXPECT_EQ(m.v[4 * (n - 1) + 2].color, kBlue);
    EXPECT_EQ(m.v[4 * (n - 1) + 3].color, ui_core::Color{});
  }
}

TEST(OledCurve, FirstSegmentTrianglesJoinTheLanesInOrder) {
  const Mesh m = curve({{0, 0}, {10, 0}});
  const std::vector<std::uint32_t> want = {0, 1, 4, 1, 5, 4, 1, 2, 5, 2, 6, 5, 2, 3, 6, 3, 7, 6};
  EXPECT_EQ(m.i, want);
  // Core half-width 1, edge 2: the outer lanes 3 from the line, on the normal (-dy, dx).
  EXPECT_FLOAT_EQ(m.v[0].position.y, 3.0f);
  EXPECT_FLOAT_EQ(m.v[1].position.y, 1.0f);
  EXPECT_FLOAT_EQ(m.v[2].position.y, -1.0f);
  EXPECT_FLOAT_EQ(m.v[3].position.y, -3.0f);
}

TEST(OledCurve, CornersKeepTheirWidthAndHairpinsAreCapped) {
  struct Case {
    const char* name;
    std::vector<ui_core::Vec2> points;
    float length;
  };
  const Case cases[] = {
      {"straight", {{0, 0}, {10, 0}, {20, 0}}, 1.0f},
      {"right angle", {{0, 0}, {10, 0}, {10, 10}}, 1.0f / std::sqrt(0.5f)},
      {"hairpin", {{0, 0}, {10, 0}, {0, 1}}, 1.65f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh m = curve(c.points);
    EXPECT_NEAR(normal_at(m, c.points, 1).length(), c.length, 1e-3f);
  }
}

TEST(OledCurve, DegenerateInputs) {
  // Two identical points: the segment has no direction, the normal is (0, -1), still drawn.
  const std::vector<ui_core::Vec2> same = {{5, 5}, {5, 5}};
  const Mesh m = curve(same);
  ASSERT_TRUE(m.drawn);
  EXPECT_EQ(normal_at(m, same, 0), (ui_core::Vec2{0, -1}));

  EXPECT_FALSE(curve({{1, 1}}).drawn);
  EXPECT_FALSE(curve({}).drawn);
  EXPECT_FALSE(curve({{0, 0}, {10, 0}}, 1, 2, 0.002f).drawn);
  EXPECT_FALSE(curve({{0, 0}, {10, 0}}, 1, 2, NAN).drawn);
  EXPECT_FALSE(curve({{0, 0}, {NAN, 0}}).drawn);
  EXPECT_FALSE(curve({{0, 0}, {10, 0}}, INFINITY).drawn);

  // Intensity above 1 draws at full opacity; a faint one scales every channel.
  EXPECT_EQ(curve({{0, 0}, {10, 0}}, 1, 2, 3.0f).v[1].color, kRed);
  EXPECT_EQ(curve({{0, 0}, {10, 0}}, 1, 2, 0.5f).v[1].color, (ui_core::Color{128, 0, 0, 128}));
}

// The core lanes carry mix_color of the ends at each point's place along the curve, also
// for translucent ends whose premultiplication rounds.
TEST(OledCurve, CoreColoursFollowTheMix) {
  const ui_core::Color start = ui_core::Color::from_straight(250, 30, 90, 77),
                       end = ui_core::Color::from_straight(10, 200, 255, 230);
  std::vector<ui_core::Vec2> points;
  for (int i = 0; i < 64; ++i) points.push_back({static_cast<float>(4 * i), static_cast<float>(i % 7)});
  const Mesh m = curve(points, 1, 2, 1.0f, start, end);
  ASSERT_TRUE(m.drawn);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ui_core::Color want = mix_color(start, end, static_cast<float>(i) / 63.0f);
    EXPECT_EQ(m.v[4 * i + 1].color, want) << i;
    EXPECT_EQ(m.v[4 * i + 2].color, want) << i;
  }
}

TEST(OledCurve, PaintsOneMeshShape) {
  studio_test::Scene scene;
  const std::vector<ui_core::Vec2> points = {{10, 10}, {50, 30}, {90, 10}};
  scene.frame([&](ui_core::Region& region) {
    ui_core::Painter p = region.painter();
    paint_oled_curve(p, points, kRed, kBlue, 1.5f, 3.0f, 1.0f);
    paint_oled_curve(p, std::span(points.data(), 1), kRed, kBlue, 1.5f, 3.0f, 1.0f);
  });
  EXPECT_EQ(scene.shapes(ui_core::ShapeKind::mesh).size(), 1u);
}

TEST(ReadableColors, TextPushedToContrast) {
  struct Case {
    ui_core::Color fg, bg, want;
  };
  const Case cases[] = {
      {{255, 255, 255, 255}, {255, 255, 255, 255}, {113, 113, 113, 255}},
      {ui_core::Color::opaque(0x22, 0xD3, 0xEE), {255, 255, 255, 255}, {21, 129, 146, 255}},
      {ui_core::Color::opaque(128, 128, 128),
       {0, 0, 0, 255},
       ui_core::Color::opaque(128, 128, 128)},
      // Already readable: unchanged.
      {ui_core::Color::opaque(0, 0, 0), {255, 255, 255, 255}, ui_core::Color::opaque(0, 0, 0)},
      // Dark on dark goes toward white.
      {ui_core::Color::opaque(20, 20, 20), {0, 0, 0, 255}, ui_core::Color::opaque(133, 133, 133)},
  };
  for (const Case& c : cases) {
    const ui_core::Color got = ensure_text_contrast(c.fg, c.bg);
    EXPECT_EQ(got, c.want) << int(got.r) << "," << int(got.g) << "," << int(got.b) << "," << int(got.a);
  }
  // A translucent foreground is made opaque on the way.
  EXPECT_GT(
      ensure_text_contrast(ui_core::Color::from_straight(255, 255, 255, 100), {255, 255, 255, 255})
          .a,
      100);
}

TEST(ReadableColors, LuminanceAndMix) {
  EXPECT_FLOAT_EQ(relative_luminance({255, 255, 255, 255}), 1.0f);
  EXPECT_FLOAT_EQ(relative_luminance({0, 0, 0, 255}), 0.0f);
  EXPECT_NEAR(relative_luminance(ui_core::Color::opaque(0, 255, 0)), 0.7152f, 1e-6f);
  // Alpha is ignored: the unmultiplied channels count.
  EXPECT_NEAR(relative_luminance(ui_core::Color::from_straight(255, 255, 255, 51)), 1.0f, 1e-6f);

  EXPECT_EQ(mix_color(kRed, kBlue, 0.5f), (ui_core::Color{128, 0, 128, 255}));
  EXPECT_EQ(mix_color(kRed, kBlue, -1.0f), kRed);
  EXPECT_EQ(mix_color(kRed, kBlue, 7.0f), kBlue);
  // Unmultiplied channels mix, alpha too, then premultiply: transparent black halfway to
  // opaque blue is blue 128 at alpha 128, straight.
  EXPECT_EQ(mix_color(ui_core::Color{}, kBlue, 0.5f),
            ui_core::Color::from_straight(0, 0, 128, 128));
}

}  // namespace
}  // namespace velt_studio_kit
