/*
 * Checks triangle drawing from the arithmetic up. The first tests call the setup helpers directly:
 * snapping to the subpixel grid, division by a prepared divisor, and the span of columns a row
 * covers. The parametrised tests then run whole fills at each SIMD level, taking a kernel from
 * kernels_for and comparing canvas words with values worked out by hand. The last one goes through
 * rasterize_mesh and compares its canvas with that of a reference rasteriser. Canvases are local
 * to each test, so none depends on what another has drawn.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "raster-kit/raster_job.hpp"
#include "raster_fixtures.hpp"
#include "reference_raster.hpp"

namespace raster_kit {
namespace {

// A pixel is 256 units on the fine grid and 4 on the coarse one, so 10.3 gives 2636.8 and 41.2,
// cut to 2636 and 41. The negative inputs tell truncation from floor: -0.3 gives -76.8 and -1.2,
// which must become -76 and -1, not -77 and -2. Input beyond 2^52 units, infinite or NaN has no
// grid position and yields nullopt.
TEST(TriangleSetup, SnapsByTruncationTowardZero) {
  struct Case {
    float in;
    SubpixelGrid grid;
    std::optional<std::int64_t> out;
  };
  const Case cases[] = {
      {10.3f, SubpixelGrid::Fine, 2636},
      {10.3f, SubpixelGrid::Coarse, 41},
      {-0.3f, SubpixelGrid::Fine, -76},
      {-0.3f, SubpixelGrid::Coarse, -1},
      {0x1p44f, SubpixelGrid::Fine, std::int64_t{1} << 52},  // exactly 2^52 units: kept
      {0x1.000002p44f, SubpixelGrid::Fine, std::nullopt},    // just above
      {1e30f, SubpixelGrid::Coarse, std::nullopt},
      {std::numeric_limits<float>::infinity(), SubpixelGrid::Fine, std::nullopt},
      {std::numeric_limits<float>::quiet_NaN(), SubpixelGrid::Fine, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(snap_to_grid(c.in, c.grid), c.out) << c.in;
}

TEST(TriangleSetup, ReciprocalDivisionIsExactForEveryDividend) {
  // A fixed seed gives the same divisors and dividends on every run, so a failure can be repeated.
  std::mt19937_64 rng(28);
  std::vector<std::uint64_t> divisors{1, 2, 3, 5, 7, 255, 256, 257, 1000, 65535, 0x7FFFFFFF,
                                      (std::uint64_t{1} << 61) - 1, std::uint64_t{1} << 61,
                                      (std::uint64_t{1} << 63) + 1, ~std::uint64_t{0}};
  // Shifting by a random amount spreads the values over all bit lengths instead of leaving nearly
  // all of them close to 2^64. The | 1 keeps a divisor from being zero, but also makes it odd, so
  // even divisors come from the list above alone.
  for (int i = 0; i < 200; ++i) divisors.push_back((rng() >> (rng() % 64)) | 1);
  std::vector<std::uint64_t> dividends{0, 1, 2, ~std::uint64_t{0}, ~std::uint64_t{0} - 1,
                                       std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - 1};
  for (int i = 0; i < 200; ++i) dividends.push_back(rng() >> (rng() % 64));
  for (const std::uint64_t d : divisors) {
    const SpanDivisor div = SpanDivisor::make(d);
    for (std::uint64_t n : dividends) {
      // Besides n itself, try the multiple of d at or below it and the last value before the next
      // multiple, where a quotient off by one would show. For d = 7 and n = 24 these are 24, 21
      // and 27. The third may wrap past 2^64, which is harmless: the expected quotients are
      // computed from the wrapped value.
      for (const std::uint64_t near : {n, n / d * d, n / d * d + d - 1}) {
        ASSERT_EQ(div.floor_div(near), near / d) << near << " / " << d;
        ASSERT_EQ(div.ceil_div(near), near / d + (near % d != 0)) << near << " / " << d;
      }
    }
  }
}

// Arguments are the three edge values at column 0, their change per column, and the row's width.
// The result is the half-open range of columns where no edge is negative. In the first case the
// edge runs 10, 6, 2, -2, so columns 0 to 2 are in and the end is 3.
TEST(TriangleSetup, RowSpanFollowsEachEdgesSign) {
  // v >= 0 and a < 0: end = floor(v / -a) + 1; v < 0 and a > 0: first = ceil(-v / a).
  EXPECT_EQ(row_span({10, 0, 0}, {-4, 0, 0}, 100), (std::pair<std::int64_t, std::int64_t>{0, 3}));
  EXPECT_EQ(row_span({-10, 0, 0}, {4, 0, 0}, 100), (std::pair<std::int64_t, std::int64_t>{3, 100}));
  // Two edges bound the row from both sides: -10 + 4x reaches zero or more from x = 3, and 5 - x
  // stays there up to x = 5, so the end is 6.
  EXPECT_EQ(row_span({-10, 5, 0}, {4, -1, 0}, 100), (std::pair<std::int64_t, std::int64_t>{3, 6}));
  EXPECT_EQ(row_span({-1, 0, 0}, {0, 0, 0}, 100), std::nullopt);  // never reaches 0
  // The first column would be 3, which is already the width, so the range is empty and nullopt
  // comes back rather than {3, 3}.
  EXPECT_EQ(row_span({-10, 0, 0}, {4, 0, 0}, 3), std::nullopt);   // past the box
}

// Gives each TEST_P below its level(), which the body must pass on to the code it tests; a level
// fixed in a body would repeat the same check for every parameter.
class TriangleKernels : public test_support::LevelTest {};

// Marks covered pixels by adding red 1 (alpha 0 adds), so counts show double cover.
void cover(test_support::Canvas& c, SimdLevel level, SubpixelGrid grid,
           const std::array<Vec2, 3>& p) {
  RasterJob job = test_support::job_of(
      c, p,
      {test_support::px(1, 0, 0, 0), test_support::px(1, 0, 0, 0), test_support::px(1, 0, 0, 0)});
  // This has to be the blend fill: an opaque one replaces the word, so a pixel covered twice would
  // look the same as one covered once.
  kernels_for(level, grid).fill_solid_blend(c.surface, job);
}

// The shared diagonal x + y = 2 passes exactly through the centres of pixels (1, 0) and (0, 1).
// The first triangle takes both, and the second, drawn on the same canvas, may add only (1, 1). A
// 2 in the words would mean both triangles claimed a pixel, a 0 inside the square that neither
// did.
TEST_P(TriangleKernels, TwoTrianglesCoverTheSquareOnce) {
  for (const SubpixelGrid grid : {SubpixelGrid::Fine, SubpixelGrid::Coarse}) {
    test_support::Canvas c(3, 3);
    cover(c, level(), grid, {Vec2{0, 0}, Vec2{2, 0}, Vec2{0, 2}});
    EXPECT_EQ(c.words, (std::vector<std::uint32_t>{1, 1, 0, 1, 0, 0, 0, 0, 0}));
    cover(c, level(), grid, {Vec2{0, 2}, Vec2{2, 0}, Vec2{2, 2}});
    EXPECT_EQ(c.words, (std::vector<std::uint32_t>{1, 1, 0, 1, 1, 0, 0, 0, 0}));
  }
}

TEST_P(TriangleKernels, DropsWhatCannotBeDrawn) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first entry is the first triangle of the square test with its last two vertices swapped,
  // so winding alone decides that it is dropped. The 1e30, infinite and NaN corners are ones
  // snapping gives no grid position.
  const std::array<Vec2, 3> dropped[] = {
      {Vec2{0, 0}, Vec2{0, 2}, Vec2{2, 0}},  // counter-clockwise on the screen
      {Vec2{0, 0}, Vec2{2, 0}, Vec2{2, 0}},  // two equal vertices
      {Vec2{0, 0}, Vec2{1e30f, 0}, Vec2{0, 2}},
      {Vec2{0, 0}, Vec2{inf, 0}, Vec2{0, 2}},
      {Vec2{0, 0}, Vec2{2, nan}, Vec2{0, 2}},
      {Vec2{-9, 0}, Vec2{-5, 0}, Vec2{-9, 3}},  // left of the clip box
  };
  for (const SubpixelGrid grid : {SubpixelGrid::Fine, SubpixelGrid::Coarse}) {
    for (const auto& p : dropped) {
      // The background is not zero, and cover adds 1 to red, so even a single covered pixel would
      // change its word.
      test_support::Canvas c(4, 4, 0x01020304u);
      cover(c, level(), grid, p);
      EXPECT_EQ(c.words, std::vector<std::uint32_t>(16, 0x01020304u));
    }
  }
}

TEST_P(TriangleKernels, StraddlingTheClipBoxDrawsOnlyInside) {
  test_support::Canvas c(8, 8);
  RasterJob job =
      test_support::job_of(c, {Vec2{-4, -4}, Vec2{30, -4}, Vec2{-4, 30}},
                           {test_support::px(9, 9, 9, 255), test_support::px(9, 9, 9, 255),
                            test_support::px(9, 9, 9, 255)});
  // The long edge is x + y = 26, well past the canvas's last pixel centre at (7.5, 7.5), so the
  // triangle alone would fill the canvas and only the clip bounds the result. Its right and bottom
  // are exclusive: columns 2 to 4 and rows 3 to 5 are drawn.
  job.clip = {2, 3, 5, 6};
  kernels_for(level(), SubpixelGrid::Fine).fill_solid_opaque(c.surface, job);
  for (std::uint64_t y = 0; y < 8; ++y) {
    for (std::uint64_t x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 3 && y < 6;
      EXPECT_EQ(c.at(x, y), inside ? test_support::px(9, 9, 9, 255) : 0u) << x << "," << y;
    }
  }
}

TEST_P(TriangleKernels, OpaqueSolidReplacesWhateverWasThere) {
  // Row 0 covers 70 pixels: two 32-pixel blocks at Avx2, then a tail.
  test_support::Canvas c(80, 4, 0xDEADBEEFu);
  // At the centre of row 0, y = 0.5, the long edge is at x = 80 * (1 - 0.5 / 4) = 70. Centre 69.5
  // is inside and 70.5 outside, so the probes below sit at the end of the second block, at the end
  // of the tail and just past it.
  const RasterJob job =
      test_support::job_of(c, {Vec2{0, 0}, Vec2{80, 0}, Vec2{0, 4}},
                           {test_support::px(1, 2, 3, 255), test_support::px(1, 2, 3, 255),
                            test_support::px(1, 2, 3, 255)});
  kernels_for(level(), SubpixelGrid::Fine).fill_solid_opaque(c.surface, job);
  EXPECT_EQ(c.at(0, 0), test_support::px(1, 2, 3, 255));
  EXPECT_EQ(c.at(63, 0), test_support::px(1, 2, 3, 255));
  EXPECT_EQ(c.at(69, 0), test_support::px(1, 2, 3, 255));
  EXPECT_EQ(c.at(70, 0), 0xDEADBEEFu);
  EXPECT_EQ(c.at(79, 3), 0xDEADBEEFu);
}

TEST_P(TriangleKernels, GouraudInterpolatesAndRoundsEachChannel) {
  // Red, green, blue corners: the centre of pixel (2, 2) has weights 0.5, 0.25, 0.25.
  test_support::Canvas c(9, 9);
  RasterJob job =
      test_support::job_of(c, {Vec2{0.5f, 0.5f}, Vec2{8.5f, 0.5f}, Vec2{0.5f, 8.5f}},
                           {test_support::px(255, 0, 0, 255), test_support::px(0, 255, 0, 255),
                            test_support::px(0, 0, 255, 255)});
  job.texel = 0xFFFFFFFFu;
  kernels_for(level(), SubpixelGrid::Fine).fill_gouraud_opaque(c.surface, job);
  // Red is 255 * 0.5 = 127.5 and the other two 255 * 0.25 = 63.75, so truncation instead of
  // rounding would give 127, 63, 63.
  EXPECT_EQ(c.at(2, 2), test_support::px(128, 64, 64, 255));
  test_support::Canvas b(9, 9);
  kernels_for(level(), SubpixelGrid::Fine).fill_gouraud_blend(b.surface, job);
  EXPECT_EQ(b.words, c.words);  // opaque sources blend to themselves
}

TEST_P(TriangleKernels, TexturedWithZeroColourLeavesTheSurface) {
  TextureCache cache = test_support::white_texture_cache();
  test_support::Canvas c(6, 6, test_support::px(10, 20, 30, 40));
  // Zero vertex colours stay zero whatever texel multiplies them, and a source with neither colour
  // nor alpha must keep all of the destination, although the triangle does cover pixels.
  RasterJob job = test_support::job_of(c, {Vec2{0, 0}, Vec2{6, 0}, Vec2{0, 6}}, {0, 0, 0},
                                       {Vec2{0, 0}, Vec2{1, 0}, Vec2{0, 1}});
  kernels_for(level(), SubpixelGrid::Fine).fill_textured_uniform(c.surface, job,
                                                                 cache.textures.at({0, 0}));
  EXPECT_EQ(c.words, std::vector<std::uint32_t>(36, test_support::px(10, 20, 30, 40)));
}

// The shapes whose setup and spans take the short ways: boxes up to eight columns wide (row
// spans from the edges' signs, four and eight columns at a time), coordinates on either side
// of 2^27 grid units (setup without overflow checks below it), and gouraud runs of every
// length up to twelve (four-pixel steps, then two, then one), plain and tinted.
TEST_P(TriangleKernels, ShortPathsDrawWhatTheReferenceDraws) {
  TextureCache textures = test_support::white_texture_cache();
  const std::vector<std::uint32_t> tint{test_support::px(200, 120, 40, 180)};
  ASSERT_TRUE(apply_texture_update(
      textures, TextureUpload{.id = {0, 1}, .position = std::nullopt, .width = 1, .height = 1,
                              .pixels = tint, .options = {}},
      ChannelOrder::Rgba));
  // draws says whether the case must change the canvas at all. Without it, a triangle that both
  // rasterisers drop would pass as a match.
  struct Case {
    std::string what;
    std::array<Vec2, 3> p;
    SubpixelGrid grid = SubpixelGrid::Fine;
    bool draws = true;
  };
  std::vector<Case> cases;
  for (int w = 1; w <= 12; ++w) {
    const float fw = static_cast<float>(w);
    // A fringe sliver along a shape's edge, and one standing on its point.
    cases.push_back({"sliver " + std::to_string(w), {Vec2{3.3f, 2.6f}, Vec2{3.3f + fw, 3.1f}, Vec2{3.1f, 4.4f}}});
    cases.push_back({"wedge " + std::to_string(w), {Vec2{2.0f, 1.5f}, Vec2{2.0f + fw + 0.5f, 9.5f}, Vec2{2.0f, 9.5f}}});
    cases.push_back({"run " + std::to_string(w), {Vec2{1.2f, 1.5f}, Vec2{1.2f + fw, 1.5f}, Vec2{1.2f, 9.0f}}});
  }
  // Fine: 2^19 pixels are 2^27 units; coarse: 2^25 pixels.
  for (const auto& [grid, far] : {std::pair{SubpixelGrid::Fine, 0x1p19f}, std::pair{SubpixelGrid::Coarse, 0x1p25f}}) {
    // The float just below far is 8 units short of 2^27 on either grid, so each sign is tried at
    // the limit and right under it.
    for (const float x : {far, std::nextafter(far, 0.0f), -far, std::nextafter(-far, 0.0f)}) {
      cases.push_back({"far vertex " + std::to_string(x), {Vec2{x, 4.2f}, Vec2{6.7f, 1.3f}, Vec2{6.1f, 8.8f}}, grid});
    }
    cases.push_back({"far sliver", {Vec2{1.2f, -far}, Vec2{3.9f, far}, Vec2{1.4f, far}}, grid});
    // Sixteen times as far: products of differences near 2^62, past what the unchecked setup
    // may take; just below it the triangle draws, at it an edge value overflows and it is dropped.
    const float farther = 16.0f * far;
    for (const float x : {std::nextafter(farther, 0.0f), farther}) {
      cases.push_back({"far corners " + std::to_string(x),
                       {Vec2{-x, -x}, Vec2{x, 5.5f}, Vec2{3.5f, x}}, grid, x != farther});
    }
  }
  const std::array<std::uint32_t, 3> gouraud{test_support::px(250, 40, 90, 230), 0,
                                             test_support::px(20, 200, 60, 120)};
  const std::array<std::uint32_t, 3> solid{test_support::px(70, 60, 50, 140),
                                           test_support::px(70, 60, 50, 140),
                                           test_support::px(70, 60, 50, 140)};
  // The multiplier is odd, so each of the 240 pixels starts from a different word, and a write to
  // the wrong place or a pixel left out shows in the comparison.
  std::vector<std::uint32_t> background(20 * 12);
  for (std::size_t i = 0; i < background.size(); ++i) {
    background[i] = 0x80402010u + static_cast<std::uint32_t>(i * 0x01030507u);
  }
  for (const Case& c : cases) {
    bool drawn = false;
    // Both windings: one of them is dropped.
    for (const auto& order : {std::array<std::uint32_t, 3>{0, 1, 2}, std::array<std::uint32_t, 3>{0, 2, 1}}) {
      for (const auto& colours : {gouraud, solid}) {
        for (const std::uint64_t texture : {0u, 1u}) {
          PreparedMesh mesh{.texture = {0, texture}, .indices = {order[0], order[1], order[2]},
                            .vertices = {}};
          for (std::size_t i = 0; i < 3; ++i) {
            // All corners share one texture coordinate and both textures are a single texel, so
            // only the vertex colours vary across the triangle.
            mesh.vertices.push_back({c.p[i][0], c.p[i][1], 0.5f, 0.5f, colours[i]});
          }
          test_support::Canvas want(20, 12), got(20, 12);
          want.words = got.words = background;
          test_support::reference_rasterize_mesh(c.grid, textures.textures, want.surface, {0, 0, 20, 12},
                                            mesh, true, {0, 0}, true);
          // True is expected for the dropped winding as well: a triangle that draws nothing does
          // not count as a failed call.
          ASSERT_TRUE(rasterize_mesh(level(), c.grid, textures.textures, got.surface,
                                     {0, 0, 20, 12}, mesh, true, {0, 0}, true));
          EXPECT_EQ(got.words, want.words)
              << c.what << (colours == solid ? ", one colour" : ", gouraud")
              << (texture == 1 ? ", tinted" : "");
          // Gathered over all eight mixes of winding, colours and texture, since the dropped
          // winding leaves the background as it was.
          drawn = drawn || want.words != background;
        }
      }
    }
    EXPECT_EQ(drawn, c.draws) << c.what;
  }
}

// Without this the TEST_P bodies would have no levels to run at. level_name gives the name of each
// instance, so a failure shows which level it came from.
INSTANTIATE_TEST_SUITE_P(Levels, TriangleKernels, ::testing::ValuesIn(test_support::kAllLevels),
                         test_support::level_name);

}  // namespace
}  // namespace raster_kit
