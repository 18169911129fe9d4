// Side by side with Debian's pixman and cairo (linked into the tests only): where the rules
// agree with theirs the bytes must be equal; where rasterisers legitimately differ (fill rule
// at edges, 7-bit bilinear weights) the difference must stay small and where it belongs.
#include <gtest/gtest.h>

#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "raster_fixtures.hpp"

namespace raster_kit {
namespace {

// Our pixels, read as 32-bit words with alpha in the top byte, are pixman's a8r8g8b8.
pixman_image_t* wrap(test_support::Canvas& c) {
  // The image borrows the canvas's words, so the canvas must outlive it, and the caller releases
  // it with pixman_image_unref. The stride is in bytes, four for each pixel.
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(c.surface.width),
                                  static_cast<int>(c.surface.height), c.words.data(),
                                  static_cast<int>(c.surface.width * 4));
}

// Multiplying by 257 repeats the byte in both halves of the 16-bit value, so 0 stays 0, 128
// becomes 0x8080 and 255 becomes 0xFFFF, and the upper byte is the original.
pixman_color_t colour16(std::uint32_t p) {
  // a8r8g8b8: red is byte 2, blue byte 0.
  return {static_cast<std::uint16_t>(channel(p, 2) * 257), static_cast<std::uint16_t>(channel(p, 1) * 257),
          static_cast<std::uint16_t>(channel(p, 0) * 257), static_cast<std::uint16_t>(channel(p, 3) * 257)};
}

// Draws each colour byte from 0 to alpha, which keeps the pixel validly premultiplied as pixman
// expects. About a third are forced opaque, so both opaque and translucent pixels are common.
std::uint32_t random_premultiplied(std::mt19937_64& rng) {
  const std::uint32_t a = rng() % 3 == 0 ? 255u : static_cast<std::uint32_t>(rng() % 256);
  const auto c = [&] { return static_cast<std::uint32_t>(rng() % (a + 1)); };
  return c() | c() << 8 | c() << 16 | a << 24;
}

// Two triangles that share the diagonal between vertices 1 and 2. u grows only with x and v only
// with y, from 0 to u1 and v1; with the defaults every vertex has the same uv.
PreparedMesh quad(float x0, float y0, float x1, float y1, std::uint32_t colour, TextureId tex,
                  float u1 = 0.0f, float v1 = 0.0f) {
  PreparedMesh m;
  m.texture = tex;
  m.vertices = {{x0, y0, 0, 0, colour}, {x1, y0, u1, 0, colour}, {x0, y1, 0, v1, colour},
                {x1, y1, u1, v1, colour}};
  m.indices = {0, 1, 2, 2, 1, 3};
  return m;
}

// Even cases fill a rectangle with one colour, odd cases copy a texture at its own size. Corners
// lie on whole pixels, so no edge rule is in doubt and the bytes must be equal.
TEST(AgainstPixman, AlignedRectsAndTexelForTexelQuadsEqualOver) {
  std::mt19937_64 rng(0xA11);
  TextureCache cache = test_support::white_texture_cache();
  for (int n = 0; n < 300; ++n) {
    const std::uint64_t w = 1 + rng() % 70, h = 1 + rng() % 70;
    test_support::Canvas ours(w, h), theirs(w, h);
    for (std::size_t i = 0; i < ours.words.size(); ++i) {
      // Both canvases start with the same random pixels, so the blend with what lies below is
      // compared too.
      ours.words[i] = theirs.words[i] = random_premultiplied(rng);
    }
    const auto x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
    // The width runs from 1 to w - x, so the rectangle stays on the canvas: at w 10 and x 7 it is
    // 1 to 3.
    const int rw = 1 + static_cast<int>(rng() % (w - static_cast<std::uint64_t>(x)));
    const int rh = 1 + static_cast<int>(rng() % (h - static_cast<std::uint64_t>(y)));
    pixman_image_t* dst = wrap(theirs);
    const Vec4 clip{0, 0, static_cast<float>(w), static_cast<float>(h)};
    if (n % 2 == 0) {
      const std::uint32_t colour = random_premultiplied(rng);
      const pixman_color_t c16 = colour16(colour);
      pixman_image_t* solid = pixman_image_create_solid_fill(&c16);
      pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dst, 0, 0, 0, 0, x, y, rw, rh);
      pixman_image_unref(solid);
      ASSERT_TRUE(rasterize_mesh(SimdLevel::Baseline, SubpixelGrid::Fine, cache.textures,
                                 ours.surface, clip,
                                 quad(static_cast<float>(x), static_cast<float>(y),
                                      static_cast<float>(x + rw), static_cast<float>(y + rh),
                                      colour, {0, 0}),
                                 true, {0, 0}, true));
    } else {
      // One texel for each pixel puts every pixel centre on a texel centre: at width 4 the second
      // centre has u 1.5 / 4, which is texel position 1.5. Neighbouring texels then have no share
      // in the result.
      std::vector<std::uint32_t> texels(static_cast<std::size_t>(rw * rh));
      for (std::uint32_t& t : texels) t = random_premultiplied(rng);
      // Odd cases upload to the same id with a new size, so the cache is also tested on replacing
      // a whole texture.
      ASSERT_TRUE(apply_texture_update(
          cache, TextureUpload{.id = {1, 1}, .position = std::nullopt,
                               .width = static_cast<std::size_t>(rw),
                               .height = static_cast<std::size_t>(rh), .pixels = texels,
                               .options = {}},
          ChannelOrder::Rgba));
      pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, rw, rh, texels.data(), rw * 4);
      pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, x, y, rw, rh);
      pixman_image_unref(src);
      ASSERT_TRUE(rasterize_mesh(best_simd_level(), SubpixelGrid::Fine, cache.textures,
                                 ours.surface, clip,
                                 quad(static_cast<float>(x), static_cast<float>(y),
                                      static_cast<float>(x + rw), static_cast<float>(y + rh),
                                      0xFFFFFFFFu, {1, 1}, 1.0f, 1.0f),
                                 true, {0, 0}, true));
    }
    pixman_image_unref(dst);
    ASSERT_EQ(ours.words, theirs.words) << "case " << n;
  }
}

// Projects the point onto the line through a and b and clamps to the segment, so beyond an end the
// distance is to that end point. If a equals b, t stays 0 and the distance is to a, without a
// division by zero.
double distance_to_segment(double px_, double py_, Vec2 a, Vec2 b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px_ - a[0]) * dx + (py_ - a[1]) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px_ - (a[0] + t * dx), py_ - (a[1] + t * dy));
}

// Pixel totals over all triangles: covered by either side, covered by exactly one, and, among
// those, too far from every edge to be explained by an edge rule.
struct Coverage {
  std::size_t covered = 0, differing = 0, away_from_edges = 0;
};

// Draws 2,000 random triangles with our opaque solid kernel and with the given callback, then
// compares which pixels each one covered. The fixed seed gives every library the same triangles.
template <class DrawTheirs>
Coverage compare_triangles(DrawTheirs&& draw_theirs) {
  std::mt19937_64 rng(0x7121);
  // Corners may lie up to 4 pixels outside the 64 × 64 canvas, so triangles cut by its border are
  // included.
  std::uniform_real_distribution<float> coord(-4.0f, 68.0f);
  Coverage total;
  const std::uint32_t white = test_support::px(255, 255, 255, 255);
  for (int n = 0; n < 2000; ++n) {
    std::array<Vec2, 3> p{Vec2{coord(rng), coord(rng)}, Vec2{coord(rng), coord(rng)},
                          Vec2{coord(rng), coord(rng)}};
    const float d1x = p[1][0] - p[0][0], d1y = p[1][1] - p[0][1];
    const float d2x = p[2][0] - p[0][0], d2y = p[2][1] - p[0][1];
    // The kernel is called directly, so the winding is settled here. With p0 (0, 0), p1 (0, 10)
    // and p2 (10, 0) the test is 100 > 0 and the last two corners change places; the area covered
    // stays the same.
    if (d2x * d1y > d2y * d1x) std::swap(p[1], p[2]);
    test_support::Canvas ours(64, 64), theirs(64, 64);
    kernels_for(SimdLevel::Baseline, SubpixelGrid::Fine)
        .fill_solid_opaque(ours.surface, test_support::job_of(ours, p, {white, white, white}));
    draw_theirs(theirs, p);
    for (std::uint64_t y = 0; y < 64; ++y) {
      for (std::uint64_t x = 0; x < 64; ++x) {
        // Any nonzero word counts as covered, which relies on both canvases starting at zero and
        // on the fill being white.
        const bool a = ours.at(x, y) != 0, b = theirs.at(x, y) != 0;
        total.covered += a || b;
        if (a == b) continue;
        ++total.differing;
        const double cx = static_cast<double>(x) + 0.5, cy = static_cast<double>(y) + 0.5;
        // Distance from the pixel's centre to the nearest of the three edges.
        const double d = std::min({distance_to_segment(cx, cy, p[0], p[1]),
                                   distance_to_segment(cx, cy, p[1], p[2]),
                                   distance_to_segment(cx, cy, p[2], p[0])});
        // Half a pixel's diagonal is about 0.707, so an edge more than 0.75 from the centre does
        // not touch the pixel at all.
        total.away_from_edges += d > 0.75;
      }
    }
  }
  return total;
}

void expect_small_edge_difference(const Coverage& c, const char* who) {
  const double share = 100.0 * static_cast<double>(c.differing) / static_cast<double>(c.covered);
  std::printf("[ note ] against %s: %zu of %zu covered pixels differ (%.3f %%)\n", who, c.differing,
              c.covered, share);
  // The minimum keeps a small share from resting on a nearly empty sample. At 100,000 covered
  // pixels the limit of 0.5 % allows 500 to differ.
  EXPECT_GT(c.covered, 100000u);
  EXPECT_LE(share, 0.5);
  EXPECT_EQ(c.away_from_edges, 0u);
}

TEST(AgainstPixman, SolidTrianglesDifferOnlyAtEdgesFromTheA1Rasteriser) {
  const Coverage c =
      compare_triangles([](test_support::Canvas& theirs, const std::array<Vec2, 3>& p) {
        pixman_image_t* dst = wrap(theirs);
        const pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        pixman_image_t* solid = pixman_image_create_solid_fill(&white);
        pixman_triangle_t tri{};
        // pixman takes 16.16 fixed point, so corners are held to 1/65536 of a pixel.
        tri.p1 = {pixman_double_to_fixed(p[0][0]), pixman_double_to_fixed(p[0][1])};
        tri.p2 = {pixman_double_to_fixed(p[1][0]), pixman_double_to_fixed(p[1][1])};
        tri.p3 = {pixman_double_to_fixed(p[2][0]), pixman_double_to_fixed(p[2][1])};
        // The a1 mask has one bit for each pixel, so a pixel is either filled or untouched, as the
        // nonzero test in compare_triangles needs.
        pixman_composite_triangles(PIXMAN_OP_OVER, solid, dst, PIXMAN_a1, 0, 0, 0, 0, 1, &tri);
        pixman_image_unref(solid);
        pixman_image_unref(dst);
      });
  expect_small_edge_difference(c, "pixman a1");
}

TEST(AgainstCairo, SolidTrianglesDifferOnlyAtEdgesFromUnantialiasedFills) {
  const Coverage c = compare_triangles([](test_support::Canvas& theirs,
                                          const std::array<Vec2, 3>& p) {
    // The surface draws straight into the canvas's words; 256 is the row stride in bytes, 64
    // pixels of 4.
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(theirs.words.data()), CAIRO_FORMAT_ARGB32, 64, 64, 256);
    cairo_t* cr = cairo_create(s);
    // With antialiasing on, a barely touched edge pixel would become nonzero and count as covered.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_move_to(cr, p[0][0], p[0][1]);
    cairo_line_to(cr, p[1][0], p[1][1]);
    cairo_line_to(cr, p[2][0], p[2][1]);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Makes sure pending drawing has reached the words before compare_triangles reads them.
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
  });
  expect_small_edge_difference(c, "cairo (no antialiasing)");
}

// A texture scaled over a rectangle with each wrap mode, our sampler against pixman's
// transformed composite with the matching repeat and filter.
TEST(AgainstPixman, ScaledTexturesFollowTransformedComposites) {
  std::mt19937_64 rng(0x5CA1E);
  // Pairs a wrap mode with pixman's equivalent and sets how far the uvs run: 2.5 passes through
  // two and a half repeats, while clamping stays within the texture.
  struct Mode {
    TextureWrap wrap;
    pixman_repeat_t repeat;
    float uv_extent;
  };
  const Mode modes[] = {{TextureWrap::ClampToEdge, PIXMAN_REPEAT_PAD, 1.0f},
                        {TextureWrap::Repeat, PIXMAN_REPEAT_NORMAL, 2.5f},
                        {TextureWrap::MirroredRepeat, PIXMAN_REPEAT_REFLECT, 2.5f}};
  for (const Mode& mode : modes) {
    for (const TextureFilter filter : {TextureFilter::Nearest, TextureFilter::Linear}) {
      // Totals for one wrap and filter pair, gathered over its 30 random sizes.
      std::size_t pixels = 0, equal = 0;
      std::uint32_t worst = 0;
      for (int n = 0; n < 30; ++n) {
        std::size_t tw = 0, th = 0;
        int ow = 0, oh = 0;
        // Sizes where a pixel centre falls exactly on a texel boundary are ties that each
        // side breaks its own way (and pixman's 16.16 scale moves them); leave them out.
        const auto ties = [&](std::size_t texels, int out) {
          for (int i = 0; i < out; ++i) {
            // Position of pixel centre i in texels. With 10 texels over 15 pixels at extent 1, i =
            // 1 gives 1.5 * 10 / 15 = 1, exactly on a boundary, so that size is rejected.
            const double t = (i + 0.5) * static_cast<double>(texels) * mode.uv_extent / out;
            if (std::fabs(t - std::round(t)) < 1e-3) return true;
          }
          return false;
        };
        // All four sizes are drawn again until neither axis has a tie.
        do {
          tw = 2 + rng() % 30;
          th = 2 + rng() % 30;
          ow = 8 + static_cast<int>(rng() % 90);
          oh = 8 + static_cast<int>(rng() % 90);
        } while (ties(tw, ow) || ties(th, oh));
        std::vector<std::uint32_t> texels(tw * th);
        for (std::uint32_t& t : texels) t = random_premultiplied(rng);
        TextureCache cache;
        // Both filter fields get the same value, so it does not matter whether the random sizes
        // enlarge or shrink the texture.
        ASSERT_TRUE(apply_texture_update(
            cache, TextureUpload{.id = {0, 0}, .position = std::nullopt, .width = tw, .height = th,
                                 .pixels = texels, .options = {filter, filter, mode.wrap, 0}},
            ChannelOrder::Rgba));
        test_support::Canvas ours(static_cast<std::uint64_t>(ow), static_cast<std::uint64_t>(oh));
        test_support::Canvas theirs(static_cast<std::uint64_t>(ow), static_cast<std::uint64_t>(oh));
        ASSERT_TRUE(rasterize_mesh(best_simd_level(), SubpixelGrid::Fine, cache.textures,
                                   ours.surface, {0, 0, static_cast<float>(ow), static_cast<float>(oh)},
                                   quad(0, 0, static_cast<float>(ow), static_cast<float>(oh),
                                        0xFFFFFFFFu, {0, 0}, mode.uv_extent, mode.uv_extent),
                                   true, {0, 0}, true));

        pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(tw),
                                                       static_cast<int>(th), texels.data(),
                                                       static_cast<int>(tw * 4));
        pixman_transform_t t;
        // pixman's transform maps destination to source, so the scale is texels for each output
        // pixel: 10 texels at extent 2.5 over 50 pixels give 0.5.
        pixman_transform_init_scale(
            &t, pixman_double_to_fixed(static_cast<double>(tw) * mode.uv_extent / ow),
            pixman_double_to_fixed(static_cast<double>(th) * mode.uv_extent / oh));
        pixman_image_set_transform(src, &t);
        pixman_image_set_repeat(src, mode.repeat);
        pixman_image_set_filter(src, filter == TextureFilter::Linear ? PIXMAN_FILTER_BILINEAR
                                                                     : PIXMAN_FILTER_NEAREST,
                                nullptr, 0);
        pixman_image_t* dst = wrap(theirs);
        // Our side blends over an empty canvas, which leaves the source unchanged, so a plain copy
        // is the matching operation.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, ow, oh);
        pixman_image_unref(dst);
        pixman_image_unref(src);
        for (std::size_t i = 0; i < ours.words.size(); ++i) {
          ++pixels;
          equal += ours.words[i] == theirs.words[i];
          for (unsigned c = 0; c < 4; ++c) {
            const auto a = static_cast<int>(channel(ours.words[i], c));
            const auto b = static_cast<int>(channel(theirs.words[i], c));
            // Keeps the largest gap in any one byte, alpha included.
            worst = std::max(worst, static_cast<std::uint32_t>(std::abs(a - b)));
          }
        }
      }
      const double share = 100.0 * static_cast<double>(equal) / static_cast<double>(pixels);
      std::printf("[ note ] wrap %d %s: %.2f %% of pixels equal, largest channel difference %u\n",
                  static_cast<int>(mode.wrap), filter == TextureFilter::Linear ? "bilinear" : "nearest",
                  share, worst);
      // The two filters need different measures. Bilinear weights differ slightly in precision, so
      // many pixels may be off but each by little. Nearest picks a whole texel, so one different
      // choice can change a byte by any amount, and the share of equal pixels is what counts.
      if (filter == TextureFilter::Linear) {
        EXPECT_LE(worst, 4u);
      } else {
        EXPECT_GE(share, 98.0);
      }
    }
  }
}

}  // namespace
}  // namespace raster_kit
