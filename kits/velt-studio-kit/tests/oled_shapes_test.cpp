// The screens' glow, area and dot meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "studio_scene.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-studio-kit/oled_shapes.hpp"
#include "velt-studio-kit/readable_colors.hpp"

namespace velt_studio_kit {
namespace {

// Checks the glow, area, dot and line shapes against exact numbers. The glow and area builders are
// called directly, and the vertex and index lists they fill are compared entry by entry. The dot
// and line need a painter, so they run inside a scene frame and are read back from its recorded
// shapes. Each part also gets input it must refuse, such as NaN or too few points.
constexpr ui_core::Color kCyan = ui_core::Color::opaque(0x22, 0xD3, 0xEE);
constexpr ui_core::Color kPink = ui_core::Color::opaque(0xEC, 0x48, 0x99);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(OledGlow, FiftySevenVerticesAndEightyFourTrianglesWithTheCentreBrightest) {
  std::vector<ui_core::MeshVertex> v;
  std::vector<std::uint32_t> i;
  ASSERT_TRUE(build_oled_glow(kCyan, {50, 40}, 20.0f, 0.5f, v, i));
  // One centre plus two rings of 28 vertices gives 57. Each of the 28 segments takes three
  // triangles, so 84.
  EXPECT_EQ(v.size(), 57u);
  EXPECT_EQ(i.size(), 84u * 3u);
  EXPECT_EQ(v[0].color, velt_kit::linear_scaled(kCyan, 0.22f));
  EXPECT_EQ(v[1].color, velt_kit::linear_scaled(kCyan, 0.08f));
  EXPECT_EQ(v[2].color, ui_core::Color::transparent());
  // The inner ring sits at 52% of the radius, 50 + 10.4 = 60.4, and the rim at the full radius, 50
  // + 20 = 70.
  EXPECT_NEAR(v[1].position.x, 50.0f + 0.52f * 20.0f, 1e-4f);
  EXPECT_NEAR(v[2].position.x, 70.0f, 1e-4f);
  // The last segment wraps to the first.
  const std::vector<std::uint32_t> last(i.end() - 9, i.end());
  // Odd vertices lie on the inner ring and even ones on the rim. The segment from 55 and 56 closes
  // onto 1 and 2 with one triangle to the centre and two across the outer band.
  EXPECT_EQ(last, (std::vector<std::uint32_t>{0, 55, 1, 55, 56, 1, 1, 56, 2}));
}

TEST(OledGlow, SmallRadiusOrFaintOrNonFiniteDrawsNothingAndIntensityStopsAtOne) {
  std::vector<ui_core::MeshVertex> v;
  std::vector<std::uint32_t> i;
  EXPECT_FALSE(build_oled_glow(kCyan, {0, 0}, 1.0f, 1.0f, v, i));
  EXPECT_FALSE(build_oled_glow(kCyan, {0, 0}, 10.0f, 0.002f, v, i));
  EXPECT_FALSE(build_oled_glow(kCyan, {kNaN, 0}, 10.0f, 1.0f, v, i));
  EXPECT_FALSE(build_oled_glow(kCyan, {0, 0}, kNaN, 1.0f, v, i));
  EXPECT_FALSE(build_oled_glow(kCyan, {0, 0}, 10.0f, kNaN, v, i));
  // None of the five refusals may leave vertices behind.
  EXPECT_TRUE(v.empty());
  std::vector<ui_core::MeshVertex> five, one;
  ASSERT_TRUE(build_oled_glow(kCyan, {0, 0}, 10.0f, 5.0f, five, i));
  ASSERT_TRUE(build_oled_glow(kCyan, {0, 0}, 10.0f, 1.0f, one, i));
  for (std::size_t k = 0; k < five.size(); ++k) EXPECT_EQ(five[k].color, one[k].color);
}

TEST(OledFill, ColoursRunAlongTheCurveAndFadeToTheBaseline) {
  std::vector<ui_core::MeshVertex> v;
  std::vector<std::uint32_t> i;
  const std::vector<ui_core::Vec2> pts{{0, 10}, {5, 4}, {10, 8}};
  ASSERT_TRUE(build_oled_fill(pts, kCyan, kPink, 30.0f, 0.26f, 0.01f, v, i));
  ASSERT_EQ(v.size(), 6u);
  // Each point adds a pair, even on the curve and odd on the baseline. Two triangles join
  // neighbouring pairs.
  EXPECT_EQ(i, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4}));
  EXPECT_EQ(v[0].color, velt_kit::linear_scaled(kCyan, 0.26f));
  EXPECT_EQ(v[1].color, velt_kit::linear_scaled(kCyan, 0.01f));
  // The second of three points is halfway along, so its colour is an even mix.
  EXPECT_EQ(v[2].color, velt_kit::linear_scaled(mix_color(kCyan, kPink, 0.5f), 0.26f));
  EXPECT_EQ(v[5].color, velt_kit::linear_scaled(kPink, 0.01f));
  EXPECT_EQ(v[3].position, (ui_core::Vec2{5, 30}));
  // Alphas beyond 0..1 are clamped.
  ASSERT_TRUE(build_oled_fill(pts, kCyan, kPink, 30.0f, 7.0f, -1.0f, v, i));
  EXPECT_EQ(v[0].color, kCyan);
  EXPECT_EQ(v[1].color, ui_core::Color::transparent());
  EXPECT_FALSE(
      build_oled_fill(std::vector<ui_core::Vec2>{{0, 1}}, kCyan, kPink, 30.0f, 1, 1, v, i));
  EXPECT_FALSE(build_oled_fill(std::vector<ui_core::Vec2>{{0, 1}, {kNaN, 2}}, kCyan, kPink, 30.0f,
                               1, 1, v, i));
  EXPECT_FALSE(build_oled_fill(pts, kCyan, kPink, kNaN, 1, 1, v, i));
}

TEST(OledShapes, DotAndLineOnThePainter) {
  studio_test::Scene scene;
  scene.frame([](ui_core::Region& region) {
    ui_core::Painter p = region.painter();
    paint_oled_dot(p, true, kCyan, {20, 20}, 2.0f);
    paint_oled_dot(p, false, kCyan, {40, 20}, 2.0f);
    paint_oled_dot(p, true, kCyan, {kNaN, 20}, 2.0f);
    const std::vector<ui_core::Vec2> line{{0, 0}, {10, 5}, {20, 0}};
    paint_oled_line(p, line, kCyan, kPink, 2.0f, 0.9f);
    paint_oled_line(p, std::span<const ui_core::Vec2>(line).first(1), kCyan, kPink, 2.0f, 0.9f);
  });
  const auto circles = scene.shapes(ui_core::ShapeKind::circle_filled);
  // The active dot gives three circles, the inactive one a single circle, and the NaN centre none.
  ASSERT_EQ(circles.size(), 4u);
  EXPECT_FLOAT_EQ(circles[0].rect.width(), 2 * 4.8f);
  EXPECT_EQ(circles[0].color, velt_kit::linear_scaled(kCyan, 0.16f));
  EXPECT_EQ(circles[1].color, velt_kit::linear_scaled(kCyan, 0.42f));
  EXPECT_EQ(circles[2].color, ui_core::Color::opaque(255, 255, 255));
  // The inactive dot shrinks to 0.8 of its radius, 2.0 to 1.6, while the active glow grows to 2.4
  // times, 4.8.
  EXPECT_NEAR(circles[3].rect.width(), 2 * 1.6f, 1e-4f);
  EXPECT_EQ(circles[3].color, velt_kit::linear_scaled(kCyan, 0.5f));
  // A halo pass and a core pass, each one mesh.
  const auto meshes = scene.shapes(ui_core::ShapeKind::mesh);
  // Both meshes come from the three-point line; a line of one point adds nothing.
  ASSERT_EQ(meshes.size(), 2u);
  // g = 0.84: the halo's outer lane 0.7 g + 2.2 w from the first point, the core's core lane g.
  EXPECT_NEAR(std::hypot(meshes[0].vertices[0].position.x, meshes[0].vertices[0].position.y), 0.588f + 4.4f, 1e-4f);
  EXPECT_NEAR(std::hypot(meshes[1].vertices[1].position.x, meshes[1].vertices[1].position.y), 0.84f, 1e-4f);
}

}  // namespace
}  // namespace velt_studio_kit
