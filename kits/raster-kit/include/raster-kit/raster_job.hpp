// One triangle for a fill kernel (RasterJob), its fixed-point setup (snapped vertices, edge
// functions with the fill-rule bias, the pixel box) and the interpolation planes.
//
// Coverage is all or nothing per pixel centre: a centre is covered when every edge value
// plus its bias is at least 0, so a centre on a right or bottom edge of a clockwise (y down)
// triangle is covered and one on a left or top edge is not, and triangles that share an edge
// cover each centre on it exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "pcm-core/numeric.hpp"
#include "raster-kit/simd_level.hpp"

namespace raster_kit {

using Vec2 = std::array<float, 2>;
using Vec4 = std::array<float, 4>;

struct RasterJob {
  std::array<std::int64_t, 4> clip{};  // x0, y0, x1, y1 in pixels (x1, y1 exclusive), in the surface
  std::array<Vec4, 3> colours{};       // each byte of the vertex colour / 255, surface byte order
  std::array<Vec2, 3> positions{};     // surface pixels
  std::array<Vec2, 3> uvs{};           // 0..1 across the texture
  Vec4 box{};                          // min x, min y, max x, max y of the positions
  std::uint32_t texel = 0xFFFFFFFFu;   // the texel at uv 0 when all uvs are equal
  std::uint32_t colour = 0;            // vertex 0's packed colour
  std::uint32_t solid = 0;             // texel × colour for one-colour, equal-uv triangles
};

struct EdgeFunction {
  std::int64_t x_step = 0;  // change of the value per pixel in x
  std::int64_t y_step = 0;  // change per row
  std::int64_t start = 0;   // value at the centre of pixel (bx0, by0)
  std::int8_t bias = 0;     // 0 or -1
};

struct TriangleSetup {
  std::array<std::int64_t, 4> box{};  // bx0, by0, bx1, by1 (exclusive ends), inside the clip box
  float inverse_area = 0.0f;          // 1 / A, A the doubled area in grid units squared
  std::array<EdgeFunction, 3> edges{};  // edge k lies opposite vertex k
};

struct AttributePlane {
  Vec4 dx{};     // change per pixel in x
  Vec4 dy{};     // change per row
  Vec4 start{};  // value at the centre of pixel (bx0, by0)
};

struct GridConstants {
  std::int64_t units = 256;  // S
  std::int64_t half = 128;   // S / 2
  int shift = 8;             // log2 S
};

constexpr GridConstants grid_constants(SubpixelGrid grid) {
  return grid == SubpixelGrid::Fine ? GridConstants{256, 128, 8} : GridConstants{4, 2, 2};
}

// The grid coordinate of a position: coordinate × S truncated toward zero, or nothing when
// it is not finite or its magnitude exceeds 2^52 grid units.
std::optional<std::int64_t> snap_to_grid(float coordinate, SubpixelGrid grid);

std::optional<TriangleSetup> triangle_setup(const std::array<Vec2, 3>& positions,
                                            const std::array<std::int64_t, 4>& clip,
                                            SubpixelGrid grid);

// Edge functions of three grid positions measured from `start` (grid units), or nothing
// when a value or the extremes it reaches over the box overflow 64 bits.
std::optional<std::array<EdgeFunction, 3>> edge_setup(
    const std::array<std::array<std::int64_t, 2>, 3>& vertices,
    const std::array<std::int64_t, 2>& start, std::int64_t units, std::int64_t box_width,
    std::int64_t box_height);

// Exact unsigned division by a fixed divisor: a shift for powers of two, else a reciprocal
// multiplier that gives the true quotient for every 64-bit dividend.
struct SpanDivisor {
  std::uint64_t divisor = 1;
  std::uint64_t multiplier = 0;  // 0: shift only
  int shift = 0;

  static SpanDivisor make(std::uint64_t d);  // d >= 1
  std::uint64_t floor_div(std::uint64_t n) const {
    if (multiplier == 0) return n >> shift;
    const auto t1 = static_cast<std::uint64_t>(
        (static_cast<pcm_core::u128>(multiplier) * n) >> 64);
    return (t1 + ((n - t1) >> 1)) >> shift;
  }
  std::uint64_t ceil_div(std::uint64_t n) const {
    const std::uint64_t q = floor_div(n);
    return q * divisor == n ? q : q + 1;
  }
};

// The covered columns [first, end) of a row relative to bx0, from the three biased edge
// values at the row's first pixel centre and their x steps; nothing when the row is empty.
std::optional<std::pair<std::int64_t, std::int64_t>> row_span(
    const std::array<std::int64_t, 3>& biased_values, const std::array<std::int64_t, 3>& x_steps,
    std::int64_t box_width);

AttributePlane attribute_plane(const std::array<Vec4, 3>& values,
                               const std::array<EdgeFunction, 3>& edges, float inverse_area);

}  // namespace raster_kit
