#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "raster_fixtures.hpp"

namespace raster_kit {
namespace {

// Red 1, alpha 0: each drawing adds 1 to the red byte, so a count above 1 shows double cover.
constexpr std::uint32_t kMark = test_support::px(1, 0, 0, 0);

// Swaps the second and third index where a triangle runs counter-clockwise, as the renderer
// does before rasterising.
void orient(PreparedMesh& m) {
  for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const MeshVertex& a = m.vertices[m.indices[i]];
    const MeshVertex& b = m.vertices[m.indices[i + 1]];
    const MeshVertex& c = m.vertices[m.indices[i + 2]];
    const float d1x = b.x - a.x, d1y = b.y - a.y, d2x = c.x - a.x, d2y = c.y - a.y;
    if (d2x * d1y > d2y * d1x) std::swap(m.indices[i + 1], m.indices[i + 2]);
  }
}

// A fan from an inner point to points around the whole border (corners included).
PreparedMesh fan(std::mt19937_64& rng, float w, float h) {
  std::uniform_real_distribution<float> ux(0.0f, w), uy(0.0f, h);
  std::vector<std::pair<float, MeshVertex>> rim;  // by position along the border
  const auto at = [&](float t) {
    if (t < w) return MeshVertex{t, 0, 0, 0, kMark};
    if (t < w + h) return MeshVertex{w, t - w, 0, 0, kMark};
    if (t < 2 * w + h) return MeshVertex{w - (t - w - h), h, 0, 0, kMark};
    return MeshVertex{0, h - (t - 2 * w - h), 0, 0, kMark};
  };
  const float perimeter = 2 * (w + h);
  std::vector<float> ts{0, w, w + h, 2 * w + h};
  std::uniform_real_distribution<float> ut(0.0f, perimeter);
  for (int i = 0, n = 3 + static_cast<int>(rng() % 20); i < n; ++i) ts.push_back(ut(rng));
  std::sort(ts.begin(), ts.end());
  PreparedMesh m;
  m.texture = {0, 0};
  m.vertices.push_back({ux(rng), uy(rng), 0, 0, kMark});
  for (float t : ts) m.vertices.push_back(at(t));
  const auto n = static_cast<std::uint32_t>(ts.size());
  for (std::uint32_t i = 0; i < n; ++i) m.indices.insert(m.indices.end(), {0, 1 + i, 1 + (i + 1) % n});
  orient(m);
  return m;
}

// A grid of cells, each split along a random diagonal; inner vertices moved off the grid
// at random, so some cells stay axis-aligned quads (drawn as rectangles) and some do not.
PreparedMesh quads(std::mt19937_64& rng, int w, int h) {
  // Cells of at least 2 pixels and a jitter of a fifth of a cell keep every cell convex, so
  // either diagonal splits it into two clockwise triangles.
  const auto cells = [&](int size) { return 1 + static_cast<int>(rng() % static_cast<unsigned>(std::clamp(size / 2, 1, 6))); };
  const int nx = cells(w), ny = cells(h);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  PreparedMesh m;
  m.texture = {0, 0};
  for (int j = 0; j <= ny; ++j) {
    for (int i = 0; i <= nx; ++i) {
      float x = std::round(2.0f * static_cast<float>(w * i) / static_cast<float>(nx)) / 2.0f;
      float y = std::round(2.0f * static_cast<float>(h * j) / static_cast<float>(ny)) / 2.0f;
      const float cell_w = static_cast<float>(w) / static_cast<float>(nx);
      const float cell_h = static_cast<float>(h) / static_cast<float>(ny);
      if (i > 0 && i < nx && j > 0 && j < ny && rng() % 2 == 0) {
        x += jitter(rng) * cell_w;
        y += jitter(rng) * cell_h;
      }
      m.vertices.push_back({x, y, 0, 0, kMark});
    }
  }
  const auto v = [&](int i, int j) { return static_cast<std::uint32_t>(j * (nx + 1) + i); };
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      if (rng() % 2 == 0) {
        m.indices.insert(m.indices.end(), {v(i, j), v(i + 1, j), v(i, j + 1), v(i, j + 1),
                                           v(i + 1, j), v(i + 1, j + 1)});
      } else {
        m.indices.insert(m.indices.end(), {v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j),
                                           v(i + 1, j + 1), v(i, j + 1)});
      }
    }
  }
  orient(m);
  return m;
}

class FillRule : public test_support::LevelTest {};

TEST_P(FillRule, ClosedTilingsCoverEveryPixelExactlyOnce) {
  const TextureCache cache = test_support::white_texture_cache();
  std::mt19937_64 rng(0xF111);
  std::size_t rects = 0;
  for (int n = 0; n < 400; ++n) {
    const int w = 1 + static_cast<int>(rng() % 48), h = 1 + static_cast<int>(rng() % 48);
    const PreparedMesh m = n % 2 == 0 ? fan(rng, static_cast<float>(w), static_cast<float>(h))
                                      : quads(rng, w, h);
    for (const SubpixelGrid grid : {SubpixelGrid::Fine, SubpixelGrid::Coarse}) {
      test_support::Canvas c(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
      std::vector<KernelUse> log;
      ASSERT_TRUE(rasterize_mesh(level(), grid, cache.textures, c.surface,
                                 {0, 0, static_cast<float>(w), static_cast<float>(h)}, m, true,
                                 {0, 0}, true, &log));
      for (const KernelUse& k : log) rects += k.kind == KernelKind::RectSolidBlend;
      for (std::size_t i = 0; i < c.words.size(); ++i) {
        ASSERT_EQ(c.words[i], kMark) << "tiling " << n << " (" << w << " × " << h << "), pixel ("
                                     << i % static_cast<std::size_t>(w) << ", "
                                     << i / static_cast<std::size_t>(w) << ") covered "
                                     << (c.words[i] & 0xFF) << " times";
      }
    }
  }
  EXPECT_GT(rects, 100u);  // rectangles and triangles meet along shared edges too
}

INSTANTIATE_TEST_SUITE_P(Levels, FillRule, ::testing::ValuesIn(test_support::kAllLevels),
                         test_support::level_name);

}  // namespace
}  // namespace raster_kit
