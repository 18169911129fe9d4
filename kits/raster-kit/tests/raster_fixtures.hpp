// Small builders the raster-kit tests share: a surface with its buffer, jobs and meshes
// from plain positions and colours, and the level parameter with its AVX2 skip.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "raster-kit/fill_kernels.hpp"
#include "raster-kit/mesh_raster.hpp"
#include "raster-kit/pixel_surface.hpp"
#include "raster-kit/simd_level.hpp"
#include "raster-kit/texture_cache.hpp"

namespace raster_kit::test_support {

constexpr std::uint32_t px(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}

struct Canvas {
  std::vector<std::uint32_t> words;
  PixelSurface surface;

  Canvas(std::uint64_t w, std::uint64_t h, std::uint32_t fill = 0)
      : words(static_cast<std::size_t>(w * h), fill),
        surface(*pixel_surface_new(words.data(), words.size(), w, h)) {}
  std::uint32_t at(std::uint64_t x, std::uint64_t y) const {
    return words[static_cast<std::size_t>(y * surface.width + x)];
  }
};

inline Vec4 unit_colour(std::uint32_t c) {
  return {static_cast<float>(channel(c, 0)) / 255.0f, static_cast<float>(channel(c, 1)) / 255.0f,
          static_cast<float>(channel(c, 2)) / 255.0f, static_cast<float>(channel(c, 3)) / 255.0f};
}

// A job over the whole canvas with one packed colour per vertex.
inline RasterJob job_of(const Canvas& canvas, const std::array<Vec2, 3>& p,
                        const std::array<std::uint32_t, 3>& colours,
                        const std::array<Vec2, 3>& uvs = {}) {
  RasterJob job;
  job.clip = {0, 0, static_cast<std::int64_t>(canvas.surface.width),
              static_cast<std::int64_t>(canvas.surface.height)};
  job.positions = p;
  job.uvs = uvs;
  for (std::size_t i = 0; i < 3; ++i) job.colours[i] = unit_colour(colours[i]);
  job.box = {p[0][0], p[0][1], p[0][0], p[0][1]};
  for (std::size_t i = 1; i < 3; ++i) {
    job.box[0] = std::min(job.box[0], p[i][0]);
    job.box[1] = std::min(job.box[1], p[i][1]);
    job.box[2] = std::max(job.box[2], p[i][0]);
    job.box[3] = std::max(job.box[3], p[i][1]);
  }
  job.colour = colours[0];
  job.solid = colours[0];
  job.texel = 0xFFFFFFFFu;
  return job;
}

// One opaque white texel under id (0, 0): what untextured toolkit shapes sample.
inline TextureCache white_texture_cache() {
  TextureCache cache;
  const std::vector<std::uint32_t> white{0xFFFFFFFFu};
  EXPECT_TRUE(apply_texture_update(
      cache, TextureUpload{.id = {0, 0}, .position = std::nullopt, .width = 1, .height = 1,
                           .pixels = white, .options = {}},
      ChannelOrder::Rgba));
  return cache;
}

inline const SimdLevel kAllLevels[] = {SimdLevel::Baseline, SimdLevel::Sse41, SimdLevel::Avx2};

// Tests parameterised over the levels; a level the processor lacks is skipped.
class LevelTest : public ::testing::TestWithParam<SimdLevel> {
 protected:
  void SetUp() override {
    if (!simd_level_supported(GetParam())) {
      GTEST_SKIP() << "this processor has no " << simd_level_name(GetParam())
                   << " support; its kernels are not run here";
    }
  }
  SimdLevel level() const { return GetParam(); }
};

inline std::string level_name(const ::testing::TestParamInfo<SimdLevel>& info) {
  return simd_level_name(info.param);
}

}  // namespace raster_kit::test_support
