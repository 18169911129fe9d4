/*
 * Draws seeded random scenes through rasterize_mesh and demands exact pixels. The first test
 * compares each supported level with a separate reference rasteriser, starting both from the same
 * background, and tallies the kernels used so that a run which hardly draws cannot pass. The
 * second draws a scene and its red-blue mirrored copy at the best level and checks that the
 * results are mirrored too.
 */
#include <gtest/gtest.h>

#include <random>

#include "random_meshes.hpp"
#include "raster_fixtures.hpp"
#include "reference_raster.hpp"

namespace raster_kit {
namespace {

// Every level draws the same bytes as the scalar reference over seeded random scenes.
TEST(LevelEquivalence, EveryLevelMatchesTheReferenceByteForByte) {
  // The fixed seed makes the scene number in a failure message enough to reach the same scene
  // again.
  std::mt19937_64 rng(0x28C0FFEE);
  std::vector<SimdLevel> levels;
  for (const SimdLevel l : test_support::kAllLevels) {
    if (simd_level_supported(l)) levels.push_back(l);
  }
  // The count doubles as the index of the first missing level, which relies on the supported
  // levels coming first in kAllLevels: with two supported, entry 2 is named.
  if (levels.size() < 3) {
    std::printf("[ note ] %s not supported here: compared the other levels only\n",
                simd_level_name(test_support::kAllLevels[levels.size()]));
  }
  int drawn_scenes = 0;
  // One counter for each kernel kind, indexed by the enum's value, so a further kind needs a
  // longer array.
  std::array<int, 9> kernel_uses{};
  for (int n = 0; n < 20000; ++n) {
    test_support::RandomScene s = test_support::random_scene(rng);
    std::vector<std::uint32_t> want = s.background;
    PixelSurface ref = *pixel_surface_new(want.data(), want.size(), s.width, s.height);
    test_support::reference_rasterize_mesh(s.grid, s.textures.textures, ref, s.clip, s.mesh,
                                      s.classification, s.translation, s.rect_pairing);
    // Adds 1 when the reference changed at least one pixel.
    drawn_scenes += want != s.background;
    for (const SimdLevel level : levels) {
      std::vector<std::uint32_t> got = s.background;
      PixelSurface surface = *pixel_surface_new(got.data(), got.size(), s.width, s.height);
      std::vector<KernelUse> log;
      ASSERT_TRUE(rasterize_mesh(level, s.grid, s.textures.textures, surface, s.clip, s.mesh,
                                 s.classification, s.translation, s.rect_pairing, &log));
      // Counting one level only keeps the tally independent of how many levels the processor has.
      if (level == SimdLevel::Baseline) {
        for (const KernelUse& use : log) ++kernel_uses[static_cast<std::size_t>(use.kind)];
      }
      if (got != want) {
        std::size_t i = 0;
        while (got[i] == want[i]) ++i;
        // Turns the word index back into a position: at width 10, index 23 is pixel (3, 2).
        FAIL() << "scene " << n << " level " << simd_level_name(level) << ": pixel (" << i % s.width
               << ", " << i / s.width << ") is " << std::hex << got[i] << ", reference " << want[i];
      }
    }
  }
  // The scenes must actually draw, with every kernel, or the comparison shows nothing.
  EXPECT_GT(drawn_scenes, 10000);
  for (std::size_t k = 0; k < kernel_uses.size(); ++k) {
    std::printf("[ note ] %-24s %6d triangles or pairs\n", kernel_kind_name(static_cast<KernelKind>(k)),
                kernel_uses[k]);
    EXPECT_GT(kernel_uses[k], 300) << kernel_kind_name(static_cast<KernelKind>(k));
  }
}

// The kernels never look at the channel order: a scene drawn with red and blue exchanged in
// its textures, vertex colours and background is the first drawing with them exchanged.
TEST(LevelEquivalence, ChannelOrderOnlyExchangesBytesZeroAndTwo) {
  std::mt19937_64 rng(0xB64A);
  for (int n = 0; n < 3000; ++n) {
    test_support::RandomScene s = test_support::random_scene(rng);
    test_support::RandomScene t = s;
    for (auto& [id, tex] : t.textures.textures) {
      for (std::uint32_t& p : tex.pixels) p = swap_red_blue(p);
      // The first texel is stored apart from the pixels, so it has to be exchanged as well or the
      // copy would contradict itself.
      tex.first_texel = swap_red_blue(tex.first_texel);
    }
    for (MeshVertex& v : t.mesh.vertices) v.colour = swap_red_blue(v.colour);
    for (std::uint32_t& p : t.background) p = swap_red_blue(p);
    for (test_support::RandomScene* scene : {&s, &t}) {
      PixelSurface surface = *pixel_surface_new(scene->background.data(), scene->background.size(),
                                                scene->width, scene->height);
      ASSERT_TRUE(rasterize_mesh(best_simd_level(), scene->grid, scene->textures.textures, surface,
                                 scene->clip, scene->mesh, scene->classification,
                                 scene->translation, scene->rect_pairing));
    }
    // Exchanging twice restores a word, so converting either of the two results would do.
    for (std::uint32_t& p : s.background) p = swap_red_blue(p);
    ASSERT_EQ(s.background, t.background) << "scene " << n;
  }
}

}  // namespace
}  // namespace raster_kit
