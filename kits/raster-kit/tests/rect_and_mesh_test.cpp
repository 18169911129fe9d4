/*
 * Checks two layers of rectangle and mesh drawing. The lower layer is is_rect_pair, which accepts
 * two triangles that form one rectangle, and the rectangle fill kernels, run at several SIMD
 * levels and judged by the pixels they leave on a small canvas. The upper layer is rasterize_mesh,
 * judged mainly by the log of kernels it picks for a mesh. The mesh tests start from one
 * four-vertex quad and change a single property at a time, so a changed log entry points at that
 * property.
 */
#include <gtest/gtest.h>

#include <limits>

#include "raster-kit/mesh_raster.hpp"
#include "raster_fixtures.hpp"

namespace raster_kit {
namespace {

// Alpha is 255, so meshes in this colour alone qualify for the opaque kernels.
constexpr std::uint32_t kC = test_support::px(10, 20, 30, 255);

// Parameter order differs from the struct: colour comes before the uvs here, so positional calls
// can set a colour and leave both uvs at 0.
MeshVertex v(float x, float y, std::uint32_t colour = kC, float u = 0.0f, float vv = 0.0f) {
  return MeshVertex{x, y, u, vv, colour};
}

TEST(IsRectPair, RecognisesOnlyTwoHalvesOfOneRectangle) {
  const Vec4 box{0, 0, 2, 2};
  // The half at the box's minimum corner; the partner must supply the corner (2, 2) and share the
  // edge from (2, 0) to (0, 2).
  const std::array<MeshVertex, 3> first{v(0, 0), v(2, 0), v(0, 2)};
  EXPECT_TRUE(is_rect_pair(first, {v(0, 2), v(2, 0), v(2, 2)}, box));
  // The other diagonal.
  EXPECT_TRUE(is_rect_pair({v(0, 0), v(2, 0), v(2, 2)}, {v(0, 0), v(2, 2), v(0, 2)}, box));
  // Another colour on the second triangle.
  EXPECT_FALSE(
      is_rect_pair(first, {v(0, 2), v(2, 0), v(2, 2, test_support::px(1, 1, 1, 255))}, box));
  // The same three corners twice.
  EXPECT_FALSE(is_rect_pair(first, {v(2, 0), v(0, 2), v(0, 0)}, box));
  // Uvs must run with the corners: u is umax on the right, umin on the left.
  const std::array<MeshVertex, 3> tex{v(0, 0, kC, 0, 0), v(2, 0, kC, 1, 0), v(0, 2, kC, 0, 1)};
  EXPECT_TRUE(is_rect_pair(tex, {v(0, 2, kC, 0, 1), v(2, 0, kC, 1, 0), v(2, 2, kC, 1, 1)}, box));
  // Only the last vertex is wrong: its u is 0.5 on the right side, where the first triangle has 1.
  EXPECT_FALSE(is_rect_pair(tex, {v(0, 2, kC, 0, 1), v(2, 0, kC, 1, 0), v(2, 2, kC, 0.5f, 1)}, box));
  // A NaN anywhere fails the exact comparisons.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(is_rect_pair(first, {v(0, 2), v(2, 0), v(2, nan)}, box));
}

class RectKernels : public test_support::LevelTest {};

// Gives three corners, in the order minimum, right, bottom; the fourth follows from the box. Tests
// that set uvs must list them in this same order.
RasterJob rect_job(const test_support::Canvas& c, float x0, float y0, float x1, float y1,
                   std::uint32_t colour) {
  RasterJob job = test_support::job_of(c, {Vec2{x0, y0}, Vec2{x1, y0}, Vec2{x0, y1}},
                                  {colour, colour, colour});
  job.box = {x0, y0, x1, y1};
  return job;
}

// A pixel is filled when lo < centre <= hi on both axes. For 0.5 to 2.5, the centre 0.5 of pixel 0
// lies on the low edge and is left out, while the centre 2.5 of pixel 2 lies on the high edge and
// is kept, giving pixels 1 and 2.
TEST_P(RectKernels, BoundsRoundCentresLikeTheTriangleFillRule) {
  struct Case {
    float lo, hi;
    std::uint64_t first, end;
  };
  const Case cases[] = {{0.4f, 2.4f, 0, 2}, {0.6f, 2.6f, 1, 3}, {0.5f, 2.5f, 1, 3},
                        {0.0f, 2.0f, 0, 2}};
  for (const Case& k : cases) {
    test_support::Canvas c(4, 4);
    kernels_for(level(), SubpixelGrid::Fine)
        .fill_rect_solid_opaque(c.surface, rect_job(c, k.lo, k.lo, k.hi, k.hi, kC));
    for (std::uint64_t y = 0; y < 4; ++y) {
      for (std::uint64_t x = 0; x < 4; ++x) {
        const bool in = x >= k.first && x < k.end && y >= k.first && y < k.end;
        EXPECT_EQ(c.at(x, y), in ? kC : 0u) << k.lo << ": " << x << "," << y;
      }
    }
  }
  // A NaN bound must draw nothing, so all 16 words keep their starting value 7.
  test_support::Canvas c(4, 4, 7);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  kernels_for(level(), SubpixelGrid::Fine)
      .fill_rect_solid_blend(c.surface, rect_job(c, 0, 0, nan, 2, test_support::px(1, 1, 1, 1)));
  EXPECT_EQ(c.words, std::vector<std::uint32_t>(16, 7u));
}

struct Atlas {
  TextureCache cache;
  // The key must match the id that atlas16 uploads under. The reference points into this Atlas,
  // which has to outlive it.
  const RasterTexture& tex() const { return cache.textures.at({1, 9}); }
};

Atlas atlas16(TextureFilter filter) {
  Atlas a;
  std::vector<std::uint32_t> p(16 * 16);
  // As 7 and 256 share no factor, the second channel takes a different value in each of the 256
  // texels, so a shifted or repeated texel shows up. Alpha 200 makes the background count in the
  // result as well.
  for (std::uint32_t i = 0; i < p.size(); ++i)
    p[i] = test_support::px(i % 251, (i * 7) % 256, 255 - i % 256, 200);
  EXPECT_TRUE(apply_texture_update(
      a.cache, TextureUpload{.id = {1, 9}, .position = std::nullopt, .width = 16, .height = 16,
                             .pixels = p, .options = {filter, filter, TextureWrap::ClampToEdge, 0}},
      ChannelOrder::Rgba));
  return a;
}

TEST_P(RectKernels, TexelForTexelWhenTexelsFallOnPixels) {
  const Atlas a = atlas16(TextureFilter::Linear);
  const std::uint32_t colour = test_support::px(255, 128, 255, 255);
  for (const float x : {10.0f, 10.3f, 10.6f}) {
    test_support::Canvas c(40, 40, test_support::px(5, 5, 5, 255));
    RasterJob job = rect_job(c, x, 20, x + 16, 36, colour);
    job.uvs = {Vec2{0, 0}, Vec2{1, 0}, Vec2{0, 1}};
    kernels_for(level(), SubpixelGrid::Fine).fill_rect_textured(c.surface, a.tex(), job);
    // The centre of pixel 10 is 10.5: it lies inside a rectangle starting at 10.0 or 10.3, but
    // outside one starting at 10.6, whose first column is 11.
    const std::uint64_t first = x < 10.5f ? 10 : 11;
    EXPECT_EQ(c.at(first - 1, 25), test_support::px(5, 5, 5, 255));
    EXPECT_NE(c.at(first, 25), test_support::px(5, 5, 5, 255));
    // Matches are gathered into one flag because the 10.6 case must differ somewhere, not at each
    // pixel.
    bool texel_for_texel = true;
    for (std::uint64_t j = 0; j < 16; ++j) {
      for (std::uint64_t i = 0; i < 16; ++i) {
        const std::uint32_t want = blend_over(modulate(a.tex().pixels[j * 16 + i], colour),
                                              test_support::px(5, 5, 5, 255));
        texel_for_texel = texel_for_texel && c.at(first + i, 20 + j) == want;
      }
    }
    // Starting at 10.3 must still copy texel i to pixel 10 + i without mixing neighbours, though
    // the filter is linear. Starting at 10.6 must not give such a copy.
    EXPECT_EQ(texel_for_texel, x != 10.6f) << x;
  }
}

TEST_P(RectKernels, ZeroColourTexturedRectLeavesTheSurface) {
  const Atlas a = atlas16(TextureFilter::Nearest);
  test_support::Canvas c(20, 20, test_support::px(1, 2, 3, 4));
  RasterJob job = rect_job(c, 2, 2, 18, 18, 0);
  job.uvs = {Vec2{0, 0}, Vec2{1, 0}, Vec2{0, 1}};
  kernels_for(level(), SubpixelGrid::Fine).fill_rect_textured(c.surface, a.tex(), job);
  EXPECT_EQ(c.words, std::vector<std::uint32_t>(400, test_support::px(1, 2, 3, 4)));
}

INSTANTIATE_TEST_SUITE_P(Levels, RectKernels, ::testing::ValuesIn(test_support::kAllLevels),
                         test_support::level_name);

// ---- the mesh rasteriser's kernel choice ----

struct Drawn {
  // Each entry pairs the position in the index list where the drawn piece starts with the kernel
  // used, so a second triangle is logged at 3.
  std::vector<KernelUse> log;
  std::expected<void, RasterError> result;
};

// The canvas is local and its pixels are dropped; callers see only the log and the result.
Drawn draw(const PreparedMesh& mesh, const TextureMap& textures, Vec4 clip = {0, 0, 16, 16}) {
  test_support::Canvas c(16, 16);
  Drawn d;
  d.result = rasterize_mesh(best_simd_level(), SubpixelGrid::Fine, textures, c.surface, clip, mesh,
                            true, {0, 0}, true, &d.log);
  return d;
}

// The triangles share the edge between vertices 1 and 2. Vertex 3 belongs to the second triangle
// alone, so c3 can break the pairing while the first stays one solid colour.
PreparedMesh rect_and_mesh_quad(std::uint32_t c3, float u = 0.0f) {
  PreparedMesh m;
  m.texture = {0, 0};
  m.vertices = {v(0, 0), v(4, 0, kC, u), v(0, 4), v(4, 4, c3, u)};
  m.indices = {0, 1, 2, 2, 1, 3};
  return m;
}

TEST(MeshKernelChoice, PicksTheCheapestKernelThatGivesTheSamePixels) {
  const TextureCache cache = test_support::white_texture_cache();
  const TextureMap& tex = cache.textures;
  using K = KernelKind;
  const std::uint32_t half = test_support::px(128, 128, 128, 128);

  // A one-colour rect_and_mesh_quad at uv (0, 0): one solid rectangle, six indices.
  EXPECT_EQ(draw(rect_and_mesh_quad(kC), tex).log, (std::vector<KernelUse>{{0, K::RectSolidOpaque}}));
  {
    PreparedMesh m = rect_and_mesh_quad(half);
    for (MeshVertex& x : m.vertices) x.colour = half;
    EXPECT_EQ(draw(m, tex).log, (std::vector<KernelUse>{{0, K::RectSolidBlend}}));
  }
  // One vertex slightly off: two gouraud triangles.
  EXPECT_EQ(draw(rect_and_mesh_quad(test_support::px(10, 20, 31, 255)), tex).log,
            (std::vector<KernelUse>{{0, K::SolidOpaque}, {3, K::GouraudOpaque}}));
  // Three indices cannot pair.
  {
    PreparedMesh m = rect_and_mesh_quad(kC);
    m.indices.resize(3);
    EXPECT_EQ(draw(m, tex).log, (std::vector<KernelUse>{{0, K::SolidOpaque}}));
  }
  // Differing uvs with one colour: a textured rectangle or, unpaired, the blending
  // textured kernel even when texture and colour are opaque.
  {
    PreparedMesh m = rect_and_mesh_quad(kC);
    m.vertices = {v(0, 0, kC, 0, 0), v(4, 0, kC, 1, 0), v(0, 4, kC, 0, 1), v(4, 4, kC, 1, 1)};
    EXPECT_EQ(draw(m, tex).log, (std::vector<KernelUse>{{0, K::RectTextured}}));
    m.indices.resize(3);
    EXPECT_EQ(draw(m, tex).log, (std::vector<KernelUse>{{0, K::TexturedUniform}}));
    // Colours and uvs now both vary within the triangle, which neither the uniform textured kernel
    // nor a gouraud one covers.
    m.vertices[2].colour = half;
    EXPECT_EQ(draw(m, tex).log, (std::vector<KernelUse>{{0, K::General}}));
  }
  // Translucent vertex colours over an opaque texel: the gouraud blend.
  {
    PreparedMesh m = rect_and_mesh_quad(kC);
    m.vertices[0].colour = half;
    m.indices.resize(3);
    EXPECT_EQ(draw(m, tex).log, (std::vector<KernelUse>{{0, K::GouraudBlend}}));
  }
  // A vertex at infinity skips its triangle only.
  {
    PreparedMesh m = rect_and_mesh_quad(test_support::px(1, 1, 1, 255));
    // The first triangle does not use vertex 3, so it is still logged at 0, and no entry appears
    // at 3.
    m.vertices[3].x = std::numeric_limits<float>::infinity();
    EXPECT_EQ(draw(m, tex).log, (std::vector<KernelUse>{{0, K::SolidOpaque}}));
  }
}

// Three separate causes: a texture id that is not in the cache, a clip of zero width (x from 3 to
// 3), and an empty texture map.
TEST(MeshKernelChoice, DrawsNothingWithoutTextureOrClip) {
  const TextureCache cache = test_support::white_texture_cache();
  PreparedMesh m = rect_and_mesh_quad(kC);
  m.texture = {0, 5};
  EXPECT_TRUE(draw(m, cache.textures).log.empty());
  EXPECT_TRUE(draw(rect_and_mesh_quad(kC), cache.textures, {3, 3, 3, 9}).log.empty());
  EXPECT_TRUE(draw(rect_and_mesh_quad(kC), TextureMap{}).log.empty());
}

TEST(MeshKernelChoice, ClipRectTruncatesItsMinimumAndCeilsItsMaximum) {
  const TextureCache cache = test_support::white_texture_cache();
  PreparedMesh m = rect_and_mesh_quad(kC);
  test_support::Canvas c(4, 4);
  // The clip from 0.4 to 0.6 widens to 0 to 1 on both axes, so exactly pixel (0, 0) of the 4 by 4
  // quad is drawn.
  ASSERT_TRUE(rasterize_mesh(SimdLevel::Baseline, SubpixelGrid::Fine, cache.textures, c.surface,
                             {0.4f, 0.4f, 0.6f, 0.6f}, m, true, {0, 0}, true));
  EXPECT_EQ(c.at(0, 0), kC);
  EXPECT_EQ(c.at(1, 0), 0u);
  EXPECT_EQ(c.at(0, 1), 0u);
}

TEST(MeshKernelChoice, RefusesBrokenIndexListsBeforeDrawing) {
  const TextureCache cache = test_support::white_texture_cache();
  PreparedMesh m = rect_and_mesh_quad(kC);
  m.indices.push_back(0);
  auto d = draw(m, cache.textures);
  ASSERT_FALSE(d.result.has_value());
  EXPECT_EQ(d.result.error().display(), "mesh index count 7 is not a multiple of 3");
  m = rect_and_mesh_quad(kC);
  // Valid indices are 0 to 3. The bad one sits in the second triangle, so the empty log below
  // shows that the whole list is checked before the valid first triangle is drawn.
  m.indices[4] = 4;
  d = draw(m, cache.textures);
  ASSERT_FALSE(d.result.has_value());
  EXPECT_EQ(d.result.error().display(), "mesh index 4 at position 4 is beyond the 4 vertices");
  EXPECT_TRUE(d.log.empty());
}

}  // namespace
}  // namespace raster_kit
