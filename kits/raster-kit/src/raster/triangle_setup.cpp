/*
 * Wraps the detail routines as ordinary functions without state of their own: a SubpixelGrid
 * becomes its constants, and a success flag with output parameters becomes a std::optional. A
 * triangle goes through triangle_setup first; the edges and inverse_area it returns are the form
 * attribute_plane takes. row_span answers for a single row, from edge values the caller has
 * already stepped and biased.
 */
#include "raster/setup_inline.hpp"

namespace raster_kit {

std::optional<std::int64_t> snap_to_grid(float coordinate, SubpixelGrid grid) {
  return detail::snap(coordinate, grid_constants(grid).units);
}

std::optional<TriangleSetup> triangle_setup(const std::array<Vec2, 3>& positions,
                                            const std::array<std::int64_t, 4>& clip,
                                            SubpixelGrid grid) {
  detail::Setup s;
  // The fields of s are read only once the call has succeeded; a refused triangle leaves by
  // std::nullopt.
  if (!detail::triangle_setup_impl(positions, clip, grid_constants(grid), s)) return std::nullopt;
  TriangleSetup out{.box = s.box, .inverse_area = s.inverse_area, .edges = {}};
  for (std::size_t k = 0; k < 3; ++k) {
    out.edges[k] = EdgeFunction{s.edges[k].x_step, s.edges[k].y_step, s.edges[k].start,
                                s.edges[k].bias};
  }
  return out;
}

std::optional<std::array<EdgeFunction, 3>> edge_setup(
    const std::array<std::array<std::int64_t, 2>, 3>& vertices,
    const std::array<std::int64_t, 2>& start, std::int64_t units, std::int64_t box_width,
    std::int64_t box_height) {
  return detail::edge_setup_impl(vertices, start, units, box_width, box_height);
}

SpanDivisor SpanDivisor::make(std::uint64_t d) { return detail::make_divisor(d); }

std::optional<std::pair<std::int64_t, std::int64_t>> row_span(
    const std::array<std::int64_t, 3>& biased_values, const std::array<std::int64_t, 3>& x_steps,
    std::int64_t box_width) {
  detail::Setup s{};
  // A box one row high with its left edge at 0, so first and end count from that edge. Only the x
  // steps are filled in, since the row's edge values come in through biased_values.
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
