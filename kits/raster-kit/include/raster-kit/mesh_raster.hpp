// rasterize_mesh: draws one prepared mesh into one surface, choosing per triangle the
// cheapest kernel that gives the same pixels (one texture sample for equal uvs, no colour
// interpolation for one colour, one rectangle fill for an axis-aligned one-colour quad).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "raster-kit/fill_kernels.hpp"
#include "raster-kit/raster_error.hpp"
#include "raster-kit/raster_job.hpp"
#include "raster-kit/texture_cache.hpp"

namespace raster_kit {

// 20 bytes: position in pixels, texture coordinate, premultiplied colour in surface order.
struct MeshVertex {
  float x = 0.0f;
  float y = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
  std::uint32_t colour = 0;
};
static_assert(sizeof(MeshVertex) == 20);

struct PreparedMesh {
  TextureId texture;
  std::vector<std::uint32_t> indices;  // three per triangle
  std::vector<MeshVertex> vertices;
};

enum class KernelKind : std::uint8_t {
  SolidOpaque,
  SolidBlend,
  GouraudOpaque,
  GouraudBlend,
  TexturedUniform,
  General,
  RectSolidOpaque,
  RectSolidBlend,
  RectTextured,
};

const char* kernel_kind_name(KernelKind kind);

// Which kernel drew the triangle that starts at `first_index` (a rectangle: two triangles).
struct KernelUse {
  std::size_t first_index = 0;
  KernelKind kind = KernelKind::General;
  friend bool operator==(const KernelUse&, const KernelUse&) = default;
};

// Whether two triangles form an axis-aligned rectangle of one colour whose uvs run with its
// corners. `box` is the first triangle's min x, min y, max x, max y.
bool is_rect_pair(const std::array<MeshVertex, 3>& first, const std::array<MeshVertex, 3>& second,
                  const Vec4& box);

// For a surface whose pixels are not yet cleared: rasterize_mesh clears it, unless the
// mesh's first drawing is an opaque rectangle over every pixel, which it then reports (the
// surface ends fully opaque: every later drawing blends over or replaces opaque pixels).
struct UnclearedSurface {
  bool covered = false;
};

// Draws the mesh into the surface. The index list is checked first: a count that is not a
// multiple of 3 or an index at or beyond the vertex count is refused and nothing is drawn.
// A mesh whose texture is not in the map, or whose clip box is empty, draws nothing.
// `log`, when given, receives the kernel of every triangle drawn (a test seam).
std::expected<void, RasterError> rasterize_mesh(SimdLevel level, SubpixelGrid grid,
                                                const TextureMap& textures, PixelSurface& surface,
                                                const Vec4& clip, const PreparedMesh& mesh,
                                                bool classification, const Vec2& translation,
                                                bool rect_pairing,
                                                std::vector<KernelUse>* log = nullptr,
                                                UnclearedSurface* uncleared = nullptr);

}  // namespace raster_kit
