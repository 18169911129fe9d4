// Software renderer kernels at 1920 × 1080, at every instruction-set level the processor
// has, against pixman (and, for the opaque fill, against the memory bandwidth measured in
// this process). Each of our results is checked against its reference before it is timed:
// rects and glyphs must equal pixman's bytes, triangles must differ only at edges.
//
//   - a full-frame opaque rect against the faster of memset and a plain 32-byte store loop
//     over the same buffer (the bandwidth ratio: 1.0 means the fill runs at memory speed);
//   - a full-frame translucent rect against pixman's solid OVER;
//   - 5,000 small translucent triangles (2 to 16 px, each in its own cell so a single
//     pixman call gives the same pixels) against pixman_composite_triangles with an a1 mask;
//   - 3,000 8 × 14 glyph quads from a 512 × 512 atlas (one mesh, texel for texel) against
//     one pixman a8-mask composite per glyph.
//
// Times are the median of 15 runs after a warm-up; everything runs on this one thread.
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <immintrin.h>

#include "raster-kit/mesh_raster.hpp"
#include "bench_clock.hpp"

namespace {

// Every shape set is held twice in one Scene: as a PreparedMesh for raster-kit and as triangle,
// glyph or coverage data for pixman, so both sides draw the same geometry. main times plain memory
// fills, lets pixman draw its reference frames over a fixed background, then takes the supported
// instruction-set levels in turn. At each level a mesh is drawn on a fresh copy of that background
// and compared before the timed runs start. The exit code depends on the comparisons alone, not on
// the speeds.
constexpr int kW = 1920, kH = 1080;
constexpr std::size_t kPixels = static_cast<std::size_t>(kW) * kH;

// The target attribute lets this one function use AVX2 while the rest of the file is built for the
// baseline, so call it only after simd_level_supported has confirmed Avx2. A tail of fewer than 8
// words stays unwritten; kPixels is 2,073,600, a multiple of 8, so a frame has none.
__attribute__((target("avx2"))) void store_loop_avx2(std::uint32_t* p, std::size_t n, std::uint32_t v) {
  const __m256i x = _mm256_set1_epi32(static_cast<int>(v));
  for (std::size_t i = 0; i + 8 <= n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), x);
}

void store_loop_sse2(std::uint32_t* p, std::size_t n, std::uint32_t v) {
  const __m128i x = _mm_set1_epi32(static_cast<int>(v));
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 4), x);
  }
}

// pixman draws straight into the vector's memory, so the vector must neither be resized nor
// destroyed while the image lives. The caller owns the returned reference; dropping it leaves the
// pixels in place. The stride is in bytes.
pixman_image_t* wrap(std::vector<std::uint32_t>& words, int w, int h) {
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, words.data(), w * 4);
}

// Multiplying by 257 widens 8 bits to 16 exactly: 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF. The
// word is 0xAARRGGBB while pixman_color_t wants red, green, blue, alpha, hence bytes 2, 1, 0, 3.
pixman_color_t colour16(std::uint32_t p) {
  const auto c = [&](unsigned i) { return static_cast<std::uint16_t>(((p >> (8 * i)) & 0xFF) * 257); };
  return {c(2), c(1), c(0), c(3)};
}

raster_kit::PreparedMesh quad(float x0, float y0, float x1, float y1, std::uint32_t colour) {
  raster_kit::PreparedMesh m;
  m.texture = {0, 0};
  // All four corners sample texture coordinate 0, 0 of texture {0, 0}, which make_scene uploads as
  // a single white texel, so the colour comes from the vertices alone.
  m.vertices = {{x0, y0, 0, 0, colour}, {x1, y0, 0, 0, colour}, {x0, y1, 0, 0, colour},
                {x1, y1, 0, 0, colour}};
  // The two triangles share the diagonal from corner 1 to corner 2 and wind the same way. A pixel
  // on that diagonal must be blended once, or the translucent rect would no longer equal pixman's.
  m.indices = {0, 1, 2, 2, 1, 3};
  return m;
}

struct Scene {
  raster_kit::TextureCache cache;
  raster_kit::PreparedMesh opaque_rect, translucent_rect, triangles, glyphs;
  std::vector<pixman_triangle_t> pixman_triangles;
  // The pixman atlas image in main points into these bytes, so they must stay where they are until
  // it is released.
  std::vector<std::uint8_t> atlas_a8;
  struct Glyph {
    int sx, sy, dx, dy;
  };
  // Kept in the order of the quads in the mesh: glyphs may overlap, and both sides must then blend
  // them in the same order.
  std::vector<Glyph> glyph_list;
};

// Colours are premultiplied 0xAARRGGBB words, so no channel may exceed its alpha.
constexpr std::uint32_t kOpaque = 0xFF336699u;
constexpr std::uint32_t kTranslucent = 0x80402010u;
constexpr std::uint32_t kText = 0xFFDCD2C8u;

Scene make_scene() {
  Scene s;
  // A fixed seed keeps the shapes the same from run to run, so timings can be compared.
  std::mt19937_64 rng(0xBE7C4);
  const std::vector<std::uint32_t> white{0xFFFFFFFFu};
  (void)raster_kit::apply_texture_update(s.cache,
                                         raster_kit::TextureUpload{.id = {0, 0},
                                                                   .position = std::nullopt,
                                                                   .width = 1,
                                                                   .height = 1,
                                                                   .pixels = white,
                                                                   .options = {}},
                                         raster_kit::ChannelOrder::Rgba);
  s.opaque_rect = quad(0, 0, kW, kH, kOpaque);
  s.translucent_rect = quad(0, 0, kW, kH, kTranslucent);

  // Triangles: one per 19 × 21 cell, vertices inside its 16 × 16 corner, clockwise.
  s.triangles.texture = {0, 0};
  std::uniform_real_distribution<float> in(0.0f, 16.0f);
  for (int n = 0; n < 5000; ++n) {
    // 101 columns and 50 rows hold the 5,000 triangles inside the frame: the last column starts at
    // 1900 and ends by 1916, the last row starts at 1029 and ends by 1045.
    const float ox = static_cast<float>((n % 101) * 19), oy = static_cast<float>((n / 101) * 21);
    std::array<raster_kit::Vec2, 3> p;
    // The cross product is twice the triangle's area, so slivers under 2 square pixels are drawn
    // again.
    do {
      for (raster_kit::Vec2& v : p) v = {ox + in(rng), oy + in(rng)};
    } while (std::abs((p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0])) < 4.0f);
    const float d1x = p[1][0] - p[0][0], d1y = p[1][1] - p[0][1], d2x = p[2][0] - p[0][0], d2y = p[2][1] - p[0][1];
    // Swapping two corners reverses the winding. With y pointing down, (0,0), (0,10), (10,0) gives
    // 10 * 10 > 0 * 0 and becomes (0,0), (10,0), (0,10), which is clockwise. This comes before
    // both lists are filled, so they get the same corners.
    if (d2x * d1y > d2y * d1x) std::swap(p[1], p[2]);
    const auto base = static_cast<std::uint32_t>(s.triangles.vertices.size());
    for (const raster_kit::Vec2& v : p)
      s.triangles.vertices.push_back({v[0], v[1], 0, 0, kTranslucent});
    s.triangles.indices.insert(s.triangles.indices.end(), {base, base + 1, base + 2});
    pixman_triangle_t t{};
    t.p1 = {pixman_double_to_fixed(p[0][0]), pixman_double_to_fixed(p[0][1])};
    t.p2 = {pixman_double_to_fixed(p[1][0]), pixman_double_to_fixed(p[1][1])};
    t.p3 = {pixman_double_to_fixed(p[2][0]), pixman_double_to_fixed(p[2][1])};
    s.pixman_triangles.push_back(t);
  }

  // Glyph atlas: 64 × 36 cells of 8 × 14 coverage values.
  s.atlas_a8.resize(512 * 512);
  for (std::uint8_t& a : s.atlas_a8) a = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng() % 256);
  std::vector<std::uint32_t> atlas_rgba(512 * 512);
  // The multiplication copies the coverage into all four bytes, 0x7F giving 0x7F7F7F7F:
  // premultiplied white at that coverage, and the same in any channel order.
  for (std::size_t i = 0; i < atlas_rgba.size(); ++i) atlas_rgba[i] = s.atlas_a8[i] * 0x01010101u;
  (void)apply_texture_update(s.cache,
                             raster_kit::TextureUpload{.id = {0, 1},
                                                       .position = std::nullopt,
                                                       .width = 512,
                                                       .height = 512,
                                                       .pixels = atlas_rgba,
                                                       .options = {}},
                             raster_kit::ChannelOrder::Rgba);
  s.glyphs.texture = {0, 1};
  for (int n = 0; n < 3000; ++n) {
    const int cell = static_cast<int>(rng() % (64 * 36));
    // Cell 130 is column 2, row 2, so its corner in the atlas is (16, 28). The destination ranges
    // keep the whole 8 × 14 glyph inside the frame, so neither side has to clip.
    const Scene::Glyph g{(cell % 64) * 8, (cell / 64) * 14, static_cast<int>(rng() % (kW - 8)),
                         static_cast<int>(rng() % (kH - 14))};
    s.glyph_list.push_back(g);
    const float x0 = static_cast<float>(g.dx), y0 = static_cast<float>(g.dy);
    // Dividing by 512, a power of two, is exact in float. Together with whole-pixel positions this
    // puts each pixel centre on a texel centre, which the byte-for-byte check needs.
    const float u0 = static_cast<float>(g.sx) / 512.0f, v0 = static_cast<float>(g.sy) / 512.0f;
    const float u1 = static_cast<float>(g.sx + 8) / 512.0f, v1 = static_cast<float>(g.sy + 14) / 512.0f;
    const auto base = static_cast<std::uint32_t>(s.glyphs.vertices.size());
    s.glyphs.vertices.insert(s.glyphs.vertices.end(),
                             {{x0, y0, u0, v0, kText}, {x0 + 8, y0, u1, v0, kText},
                              {x0, y0 + 14, u0, v1, kText}, {x0 + 8, y0 + 14, u1, v1, kText}});
    s.glyphs.indices.insert(s.glyphs.indices.end(), {base, base + 1, base + 2, base + 2, base + 1, base + 3});
  }
  return s;
}

std::vector<std::uint32_t> background() {
  std::vector<std::uint32_t> b(kPixels);
  // The OR forces alpha to 255 whatever the product leaves in the top byte; the colour bits vary
  // from pixel to pixel, so blending is checked against many destination values.
  for (std::size_t i = 0; i < kPixels; ++i) b[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
  return b;
}

// Blends over whatever words already holds, so a caller that compares the result must first
// restore the background. The level must be one the processor supports.
void draw(raster_kit::SimdLevel level, const Scene& s, const raster_kit::PreparedMesh& m,
          std::vector<std::uint32_t>& words) {
  auto surface = raster_kit::pixel_surface_new(words.data(), words.size(), kW, kH);
  (void)rasterize_mesh(level, raster_kit::SubpixelGrid::Fine, s.cache.textures, *surface,
                       {0, 0, kW, kH}, m, true, {0, 0}, true);
}

// Hands ok back so that main can gather it with &=, which carries on after a failure and lets the
// later checks still report.
bool check(bool ok, const char* what, raster_kit::SimdLevel level) {
  if (!ok) std::printf("CHECK FAILED: %s at %s\n", what, raster_kit::simd_level_name(level));
  return ok;
}

}  // namespace

int main() {
  std::printf("raster-kernels-bench: %d × %d, threads: 1\n", kW, kH);
  Scene s = make_scene();
  const std::vector<std::uint32_t> bg = background();
  bool all_ok = true;
  double final_ratio = 0.0;

  // Memory bandwidth: the faster of memset and a plain store loop over the same buffer.
  std::vector<std::uint32_t> buf(kPixels);
  const bool avx2 = raster_kit::simd_level_supported(raster_kit::SimdLevel::Avx2);
  // buf was zeroed on construction, so its pages are already mapped and first-touch faults stay
  // out of both timings.
  const double t_memset = bench::median_ms([&] { std::memset(buf.data(), 0x5A, kPixels * 4); });
  const double t_loop = bench::median_ms([&] {
    if (avx2) store_loop_avx2(buf.data(), kPixels, kOpaque);
    else store_loop_sse2(buf.data(), kPixels, kOpaque);
  });
  // The shorter time is the higher bandwidth, which makes it the stricter yardstick for the fill.
  const double t_bw = std::min(t_memset, t_loop);
  std::printf("memory bandwidth: memset %.3f ms, %s store loop %.3f ms\n", t_memset,
              avx2 ? "32-byte" : "16-byte", t_loop);

  // pixman references, timed once.
  std::vector<std::uint32_t> ref_translucent = bg, ref_triangles = bg, ref_glyphs = bg;
  const pixman_color_t translucent16 = colour16(kTranslucent), text16 = colour16(kText);
  pixman_image_t* solid = pixman_image_create_solid_fill(&translucent16);
  pixman_image_t* text = pixman_image_create_solid_fill(&text16);
  pixman_image_t* atlas = pixman_image_create_bits(PIXMAN_a8, 512, 512,
                                                   reinterpret_cast<std::uint32_t*>(s.atlas_a8.data()), 512);
  const auto pixman_rect = [&](std::vector<std::uint32_t>& w) {
    pixman_image_t* d = wrap(w, kW, kH);
    pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    pixman_image_unref(d);
  };
  const auto pixman_tris = [&](std::vector<std::uint32_t>& w) {
    pixman_image_t* d = wrap(w, kW, kH);
    // An a1 mask has one bit per pixel, so a pixel is either covered or not, with no partial
    // coverage at the edges.
    pixman_composite_triangles(PIXMAN_OP_OVER, solid, d, PIXMAN_a1, 0, 0, 0, 0,
                               static_cast<int>(s.pixman_triangles.size()), s.pixman_triangles.data());
    pixman_image_unref(d);
  };
  const auto pixman_glyphs = [&](std::vector<std::uint32_t>& w) {
    pixman_image_t* d = wrap(w, kW, kH);
    for (const Scene::Glyph& g : s.glyph_list) {
      pixman_image_composite32(PIXMAN_OP_OVER, text, atlas, d, 0, 0, g.sx, g.sy, g.dx, g.dy, 8, 14);
    }
    pixman_image_unref(d);
  };
  // Each reference is drawn exactly once over its own copy of bg; a second OVER would blend the
  // translucent colour again and spoil the comparison.
  pixman_rect(ref_translucent);
  pixman_tris(ref_triangles);
  pixman_glyphs(ref_glyphs);
  // The timed runs pile up on this one buffer, whose contents are never compared.
  std::vector<std::uint32_t> scratch = bg;
  const double p_rect = bench::median_ms([&] { pixman_rect(scratch); });
  const double p_tris = bench::median_ms([&] { pixman_tris(scratch); });
  const double p_glyphs = bench::median_ms([&] { pixman_glyphs(scratch); });
  std::printf("pixman: solid OVER %.3f ms, triangles %.3f ms, glyphs %.3f ms\n", p_rect, p_tris, p_glyphs);

  for (const raster_kit::SimdLevel level :
       {raster_kit::SimdLevel::Baseline, raster_kit::SimdLevel::Sse41,
        raster_kit::SimdLevel::Avx2}) {
    if (!simd_level_supported(level)) {
      std::printf("%s: not supported by this processor, skipped\n",
                  raster_kit::simd_level_name(level));
      continue;
    }
    std::vector<std::uint32_t> w = bg;
    draw(level, s, s.opaque_rect, w);
    all_ok &= check(std::all_of(w.begin(), w.end(), [](std::uint32_t p) { return p == kOpaque; }),
                    "opaque rect fills every pixel", level);
    w = bg;
    draw(level, s, s.translucent_rect, w);
    all_ok &= check(w == ref_translucent, "translucent rect equals pixman OVER", level);
    w = bg;
    draw(level, s, s.triangles, w);
    std::size_t differ = 0, covered = 0;
    for (std::size_t i = 0; i < kPixels; ++i) {
      // Counts pixels that either side changed. A differing pixel must have been changed by at
      // least one of them, so differ never exceeds covered.
      covered += w[i] != bg[i] || ref_triangles[i] != bg[i];
      differ += w[i] != ref_triangles[i];
    }
    // The 0.5 % limit in whole numbers: 400,000 covered pixels allow 2,000 differing ones.
    all_ok &= check(differ * 200 <= covered, "triangles within 0.5 % of pixman's pixels", level);
    w = bg;
    draw(level, s, s.glyphs, w);
    all_ok &= check(w == ref_glyphs, "glyphs equal pixman's a8-mask composites", level);

    // The checks are done, so w is not reset between runs and copying the background stays out of
    // the figures.
    const double t_opaque = bench::median_ms([&] { draw(level, s, s.opaque_rect, w); });
    const double t_translucent = bench::median_ms([&] { draw(level, s, s.translucent_rect, w); });
    const double t_tris = bench::median_ms([&] { draw(level, s, s.triangles, w); });
    const double t_glyphs = bench::median_ms([&] { draw(level, s, s.glyphs, w); });
    std::printf(
        "%-8s opaque rect %.3f ms (bandwidth ratio %.2f), translucent rect %.3f ms (%.2fx pixman), "
        "triangles %.3f ms (%.2fx pixman, %.3f %% pixels differ), glyphs %.3f ms (%.2fx pixman)\n",
        raster_kit::simd_level_name(level), t_opaque, t_bw / t_opaque, t_translucent,
        p_rect / t_translucent, t_tris, p_tris / t_tris,
        100.0 * static_cast<double>(differ) / static_cast<double>(covered), t_glyphs,
        p_glyphs / t_glyphs);
    // Overwritten at each supported level, so the closing line reports the last one that ran. Half
    // of memory speed would read 0.50.
    final_ratio = t_bw / t_opaque;
  }
  pixman_image_unref(atlas);
  pixman_image_unref(text);
  pixman_image_unref(solid);
  std::printf("rect fill vs memory bandwidth: %.2f\n", final_ratio);
  // A skipped level does not count as a failure.
  return all_ok ? 0 : 1;
}
