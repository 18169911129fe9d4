/*
 * Builds a random scene from a caller's engine: surface size and background, textures, clip box,
 * translation, and a mesh of quads, fans and loose triangles. All choices draw from that one
 * engine through a small helper, so adding, removing or moving a draw changes what the same seed
 * yields afterwards. Sizes and the grid are settled first because the coordinates depend on them.
 * Ordinary values dominate, with extremes and non-finite numbers mixed in at low rates.
 */
#include "random_meshes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace raster_kit::test_support {
namespace {

struct Gen {
  std::mt19937_64& rng;
  // `n` must not be 0, as it is the divisor.
  std::uint64_t below(std::uint64_t n) { return rng() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  float uniform(float lo, float hi) {
    // Keeps 53 random bits, which a double holds exactly, for a fraction in [0, 1). Narrowing to
    // float can round it up to 1, so `hi` itself may come out.
    return lo + (hi - lo) * static_cast<float>(static_cast<double>(rng() >> 11) * 0x1p-53);
  }
  std::uint32_t byte() { return static_cast<std::uint32_t>(below(256)); }
  // The palette must not be empty. Channels outside it are drawn independently of alpha and may
  // exceed it.
  std::uint32_t colour(const std::vector<std::uint32_t>& palette) {
    if (chance(70)) return palette[below(palette.size())];
    const std::uint32_t a = chance(50) ? 255u : byte();
    return byte() | byte() << 8 | byte() << 16 | a << 24;
  }
  // Mostly plain coordinates, some on half pixels, some extreme.
  float coordinate(float extent, SubpixelGrid grid) {
    const unsigned pick = static_cast<unsigned>(below(100));
    if (pick < 68) return uniform(-0.25f * extent, 1.25f * extent);
    // Doubling, rounding and halving snaps to half pixels: 3.3 becomes 6.6, then 7, then 3.5.
    if (pick < 92) return std::round(uniform(-4.0f, extent + 4.0f) * 2.0f) / 2.0f;
    if (pick < 96) {
      // Around the 2^52 grid-unit limit, on either side of it.
      const float limit = grid == SubpixelGrid::Fine ? 0x1p44f : 0x1p50f;
      return (chance(50) ? 1.0f : -1.0f) * limit * uniform(0.9f, 1.1f);
    }
    if (pick < 98) return (chance(50) ? 1.0f : -1.0f) * uniform(1e6f, 1e12f);
    if (pick < 99) return std::numeric_limits<float>::quiet_NaN();
    return (chance(50) ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
  }
  // Texture coordinates: mostly in or just outside 0 to 1, sometimes exact quarters including both
  // ends, and one in ten NaN.
  float unit() {
    const unsigned pick = static_cast<unsigned>(below(10));
    if (pick < 6) return uniform(-0.5f, 1.5f);
    if (pick < 9) return static_cast<float>(below(5)) / 4.0f;
    return std::numeric_limits<float>::quiet_NaN();
  }
};

void add_texture(Gen& g, TextureCache& cache, TextureId id) {
  const std::size_t w = 1 + g.below(g.chance(30) ? 40 : 9);
  const std::size_t h = 1 + g.below(g.chance(30) ? 40 : 9);
  std::vector<std::uint32_t> pixels(w * h);
  for (std::uint32_t& p : pixels) {
    const std::uint32_t a = g.chance(60) ? 255u : g.byte();
    p = g.byte() | g.byte() << 8 | g.byte() << 16 | a << 24;
  }
  if (g.chance(20)) pixels[0] = 0xFFFFFFFFu;
  // The casts rely on the filter values being 0 and 1 and the wrap values 0 to 2.
  const TextureOptions options{static_cast<TextureFilter>(g.below(2)), TextureFilter::Nearest,
                               static_cast<TextureWrap>(g.below(3)), 0};
  (void)apply_texture_update(
      cache, TextureUpload{.id = id, .position = std::nullopt, .width = w, .height = h,
                           .pixels = pixels, .options = options},
      g.chance(50) ? ChannelOrder::Rgba : ChannelOrder::Bgra);
}

}  // namespace

RandomScene random_scene(std::mt19937_64& rng) {
  Gen g{rng};
  RandomScene s;
  s.width = 1 + g.below(g.chance(20) ? 90 : 40);
  s.height = 1 + g.below(g.chance(20) ? 90 : 40);
  s.background.resize(static_cast<std::size_t>(s.width * s.height));
  const bool plain = g.chance(30);
  for (std::uint32_t& p : s.background) {
    p = plain ? 0u : static_cast<std::uint32_t>(g.rng());
  }
  // Must be set before any coordinate is drawn, since `coordinate` picks its extreme range by
  // grid.
  s.grid = g.chance(60) ? SubpixelGrid::Fine : SubpixelGrid::Coarse;
  s.classification = !g.chance(10);
  s.rect_pairing = !g.chance(10);
  add_texture(g, s.textures, {0, 0});
  if (g.chance(50)) add_texture(g, s.textures, {1, 3});
  // The mesh may name a texture that was never uploaded: {0, 9} never is, and {1, 3} is in only
  // half the scenes.
  s.mesh.texture = g.chance(90) ? (g.chance(70) ? TextureId{0, 0} : TextureId{1, 3}) : TextureId{0, 9};

  const float ew = static_cast<float>(s.width), eh = static_cast<float>(s.height);
  if (g.chance(90)) {
    // The ranges overlap, so a box can come out inverted: at width 40 the left edge reaches 20
    // while the right may start at 12.
    s.clip = {g.uniform(-10.0f, ew * 0.5f), g.uniform(-10.0f, eh * 0.5f),
              g.uniform(ew * 0.3f, ew + 10.0f), g.uniform(eh * 0.3f, eh + 10.0f)};
  } else {
    for (float& c : s.clip) c = g.coordinate(std::max(ew, eh), s.grid);
  }
  if (g.chance(30)) s.translation = {g.uniform(-8.0f, 8.0f), g.uniform(-8.0f, 8.0f)};

  // Opaque and translucent entries, one with zero alpha but non-zero blue bits, and a last one
  // that is 0 about 70% of the time and random otherwise.
  std::vector<std::uint32_t> palette{0xFFFFFFFFu, 0xFF2040C0u, 0x80404040u, 0x00FF0000u,
                                     g.colour({0u})};
  const std::size_t shapes = 1 + g.below(6);
  for (std::size_t n = 0; n < shapes; ++n) {
    // Indices count from the start of the whole mesh, so this is read before the shape adds its
    // vertices.
    const auto base = static_cast<std::uint32_t>(s.mesh.vertices.size());
    const unsigned kind = static_cast<unsigned>(g.below(3));
    if (kind == 0) {
      // An axis-aligned quad, either diagonal, uvs running with the corners or all equal.
      float x0 = g.coordinate(ew, s.grid), x1 = g.coordinate(ew, s.grid);
      float y0 = g.coordinate(eh, s.grid), y1 = g.coordinate(eh, s.grid);
      // Comparisons with NaN are false, so a NaN corner stays where it was drawn.
      if (x1 < x0) std::swap(x0, x1);
      if (y1 < y0) std::swap(y0, y1);
      // Near 2^44 neighbouring floats are about 2^21 apart, so the sum rounds back to x0 and the
      // quad has no width.
      if (g.chance(30)) x1 = x0 + static_cast<float>(1 + g.below(20));  // whole-pixel sizes
      if (g.chance(30)) y1 = y0 + static_cast<float>(1 + g.below(20));
      const std::uint32_t c = g.colour(palette);
      const bool textured = g.chance(50);
      float u0 = g.unit(), u1 = g.unit(), v0 = g.unit(), v1 = g.unit();
      if (g.chance(30)) { u0 = 0; u1 = 1; v0 = 0; v1 = 1; }
      if (u1 < u0) std::swap(u0, u1);
      if (v1 < v0) std::swap(v0, v1);
      const auto vert = [&](float x, float y, float u, float v) {
        return textured ? MeshVertex{x, y, u, v, c} : MeshVertex{x, y, 0, 0, c};
      };
      s.mesh.vertices.push_back(vert(x0, y0, u0, v0));
      s.mesh.vertices.push_back(vert(x1, y0, u1, v0));
      s.mesh.vertices.push_back(vert(x0, y1, u0, v1));
      s.mesh.vertices.push_back(vert(x1, y1, u1, v1));
      // May give one corner a different colour, so the quad is no longer uniform.
      if (g.chance(15)) s.mesh.vertices.back().colour = g.colour(palette);
      // The first split shares the edge 1-2, the second 0-3; both wind their triangles the same
      // way.
      if (g.chance(50)) {
        for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) s.mesh.indices.push_back(base + i);
      } else {
        for (std::uint32_t i : {0u, 1u, 3u, 0u, 3u, 2u}) s.mesh.indices.push_back(base + i);
      }
    } else {
      // A fan or loose triangles, oriented clockwise as the renderer hands them over.
      const std::size_t count = 3 + g.below(5);
      const std::uint32_t c = g.colour(palette);
      const bool one_colour = g.chance(50), equal_uv = g.chance(50);
      const float uu = g.unit(), vv = g.unit();
      for (std::size_t k = 0; k < count; ++k) {
        s.mesh.vertices.push_back({g.coordinate(ew, s.grid), g.coordinate(eh, s.grid),
                                   equal_uv ? uu : g.unit(), equal_uv ? vv : g.unit(),
                                   one_colour ? c : g.colour(palette)});
      }
      // A fan of 5 vertices gives 3 triangles: 0-1-2, 0-2-3 and 0-3-4.
      for (std::size_t k = 1; k + 1 < count; ++k) {
        std::uint32_t a = base, b = base + static_cast<std::uint32_t>(k),
                      d = base + static_cast<std::uint32_t>(k + 1);
        // Loose triangles keep the fan's count but pick any of the shape's vertices, so an index
        // may repeat and leave no area.
        if (kind == 2) {
          a = base + static_cast<std::uint32_t>(g.below(count));
          b = base + static_cast<std::uint32_t>(g.below(count));
          d = base + static_cast<std::uint32_t>(g.below(count));
        }
        const MeshVertex& p0 = s.mesh.vertices[a];
        const MeshVertex& p1 = s.mesh.vertices[b];
        const MeshVertex& p2 = s.mesh.vertices[d];
        const float d1x = p1.x - p0.x, d1y = p1.y - p0.y, d2x = p2.x - p0.x, d2y = p2.y - p0.y;
        // Swaps two corners when the turn is anticlockwise with y down: (0,0), (0,1), (1,0) gives
        // 1 > 0 and becomes (0,0), (1,0), (0,1). About 5% of such triangles stay reversed, and NaN
        // products never swap.
        if (d2x * d1y > d2y * d1x && !g.chance(5)) std::swap(b, d);
        s.mesh.indices.insert(s.mesh.indices.end(), {a, b, d});
      }
    }
  }
  return s;
}

}  // namespace raster_kit::test_support
