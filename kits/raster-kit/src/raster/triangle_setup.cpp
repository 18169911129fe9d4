#include "raster/setup_inline.hpp"

namespace raster_kit {

std::optional<std::int64_t> snap_to_grid(float coordinate, SubpixelGrid grid) {
  return detail::snap(coordinate, grid_constants(grid).units);
}

std::optional<TriangleSetup> triangle_setup(const std::array<Vec2, 3>& positions,
                                            const std::array<std::int64_t, 4>& clip,
                                            SubpixelGrid grid) {
  return detail::triangle_setup_impl(positions, clip, grid_constants(grid));
}

std::optional<std::array<EdgeFunction, 3>> edge_setup(
    const std::array<std::array<std::int64_t, 2>, 3>& vertices,
    const std::array<std::int64_t, 2>& start, std::int64_t units, std::int64_t box_width,
    std::int64_t box_height) {
  return detail::edge_setup_impl(vertices, start, units, box_width, box_height);
}

SpanDivisor SpanDivisor::make(std::uint64_t d) {
  SpanDivisor r;
  r.divisor = d == 0 ? 1 : d;
  d = r.divisor;
  if ((d & (d - 1)) == 0) {
    r.shift = __builtin_ctzll(d);
    return r;
  }
  // Granlund and Montgomery: l = ceil(log2 d) >= 2, m = floor(2^64 (2^l - d) / d) + 1.
  const int l = 64 - __builtin_clzll(d - 1);
  // 2^l - d < d, so the quotient of (2^l - d) · 2^64 by d fits in 64 bits: one divq
  // instead of a 128-bit division call (this runs three times per triangle).
  const std::uint64_t high = l == 64 ? 0 - d : (std::uint64_t{1} << l) - d;
  std::uint64_t quotient = 0, remainder = 0;
  __asm__("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(std::uint64_t{0}), "d"(high), "rm"(d));
  r.multiplier = quotient + 1;
  r.shift = l - 1;
  return r;
}

std::optional<std::pair<std::int64_t, std::int64_t>> row_span(
    const std::array<std::int64_t, 3>& biased_values, const std::array<std::int64_t, 3>& x_steps,
    std::int64_t box_width) {
  TriangleSetup s;
  s.box = {0, 0, box_width, 1};
  for (std::size_t k = 0; k < 3; ++k) s.edges[k].x_step = x_steps[k];
  const detail::RowSpanner spanner(s);
  std::int64_t first = 0, end = 0;
  if (!spanner.span(biased_values, first, end)) return std::nullopt;
  return std::pair{first, end};
}

AttributePlane attribute_plane(const std::array<Vec4, 3>& values,
                               const std::array<EdgeFunction, 3>& edges, float inverse_area) {
  return detail::attribute_plane_impl(values, edges, inverse_area);
}

}  // namespace raster_kit
