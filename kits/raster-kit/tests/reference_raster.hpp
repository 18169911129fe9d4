// A scalar reference rasteriser written straight from the rules, for comparing the kernels
// of every level against. Coverage is decided per pixel centre from the three biased edge
// values in 128-bit arithmetic (no spans, no division); colours follow the per-pixel
// formulas with the planes advanced in the same float order. Texture sampling, rect pair
// recognition and the byte arithmetic come from the kit (each has its own tests).
#pragma once

#include <vector>

#include "raster-kit/mesh_raster.hpp"

namespace raster_kit::test_support {

void reference_rasterize_mesh(SubpixelGrid grid, const TextureMap& textures,
                              PixelSurface& surface, const Vec4& clip, const PreparedMesh& mesh,
                              bool classification, const Vec2& translation, bool rect_pairing);

}  // namespace raster_kit::test_support
