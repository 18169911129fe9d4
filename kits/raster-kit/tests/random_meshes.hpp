// Seeded random meshes, textures and clip boxes for comparing the levels with the reference
// (tests) and with each other (fuzz target): quads that pair, fans, slivers, coordinates near
// the grid's 2^52 limit, NaN and infinity, clip boxes crossing the surface.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "raster-kit/mesh_raster.hpp"

namespace raster_kit::test_support {

struct RandomScene {
  std::uint64_t width = 1, height = 1;
  std::vector<std::uint32_t> background;
  TextureCache textures;
  PreparedMesh mesh;
  Vec4 clip{};
  Vec2 translation{};
  SubpixelGrid grid = SubpixelGrid::Fine;
  bool classification = true;
  bool rect_pairing = true;
};

RandomScene random_scene(std::mt19937_64& rng);

}  // namespace raster_kit::test_support
