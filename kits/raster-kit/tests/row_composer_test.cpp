#include <gtest/gtest.h>

#include <random>

#include "raster_fixtures.hpp"

namespace raster_kit {
namespace {

class RowComposers : public test_support::LevelTest {};

// Every run length from 0 to 40 crosses the block sizes and the tails of each level.
TEST_P(RowComposers, EqualThePerPixelFormulasAtEveryLength) {
  std::mt19937_64 rng(0x20);
  const KernelSet& k = kernels_for(level(), SubpixelGrid::Fine);
  for (std::size_t n = 0; n <= 40; ++n) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::uint32_t> src(n), dst(n);
      for (std::size_t i = 0; i < n; ++i) {
        src[i] = static_cast<std::uint32_t>(rng());
        dst[i] = static_cast<std::uint32_t>(rng());
        if (rng() % 4 == 0) src[i] |= 0xFF000000u;   // opaque
        if (rng() % 4 == 0) src[i] &= 0x00FFFFFFu;   // alpha 0: a saturating add
      }
      const auto colour = static_cast<std::uint32_t>(rng());
      std::vector<std::uint32_t> over = dst, texels = dst;
      k.blend_row_over(src, over);
      k.blend_row_texels(src, colour, texels);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(over[i], blend_over(src[i], dst[i])) << n << " at " << i;
        ASSERT_EQ(texels[i], blend_over(modulate(src[i], colour), dst[i])) << n << " at " << i;
      }
    }
  }
}

// Layers are mostly long runs of opaque or empty pixels, which a level may take whole;
// alpha 0 with colour is not empty (it adds).
TEST_P(RowComposers, RunsOfOneKindEqualThePerPixelFormula) {
  std::mt19937_64 rng(0x21);
  const KernelSet& k = kernels_for(level(), SubpixelGrid::Fine);
  for (std::size_t n : {7u, 8u, 16u, 29u, 64u}) {
    for (int round = 0; round < 40; ++round) {
      std::vector<std::uint32_t> src(n), dst(n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto r = static_cast<std::uint32_t>(rng());
        switch ((i / 8 + static_cast<std::size_t>(round)) % 4) {
          case 0: src[i] = r | 0xFF000000u; break;
          case 1: src[i] = 0; break;
          case 2: src[i] = (r & 0x00FFFFFFu) | (i % 8 == 5 ? 1u : 0u); break;
          default: src[i] = i % 8 == 3 ? 0u : (r | 0xFF000000u); break;
        }
        dst[i] = static_cast<std::uint32_t>(rng());
      }
      std::vector<std::uint32_t> over = dst;
      k.blend_row_over(src, over);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(over[i], blend_over(src[i], dst[i])) << n << " at " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, RowComposers, ::testing::ValuesIn(test_support::kAllLevels),
                         test_support::level_name);

}  // namespace
}  // namespace raster_kit
