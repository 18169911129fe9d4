#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "raster-kit/tile_pipeline.hpp"

namespace raster_kit {

std::pair<Vec2, Vec2> mesh_bounds(const InputMesh& mesh, float pixels_per_point) {
  Vec2 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  Vec2 hi{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
  for (const MeshVertex& in : mesh.vertices) {
    const float x = in.x * pixels_per_point, y = in.y * pixels_per_point;
    // A NaN position compares false and leaves the box as it was (the box itself starts
    // finite and so never holds a NaN): one min or max instruction per axis.
    lo[0] = x < lo[0] ? x : lo[0];
    lo[1] = y < lo[1] ? y : lo[1];
    hi[0] = x > hi[0] ? x : hi[0];
    hi[1] = y > hi[1] ? y : hi[1];
  }
  return {lo, hi};
}

PreparedMesh prepared_copy(const InputMesh& mesh, ChannelOrder order, float pixels_per_point) {
  PreparedMesh out;
  prepare_into(mesh, order, pixels_per_point, out);
  return out;
}

void prepare_into(const InputMesh& mesh, ChannelOrder order, float pixels_per_point, PreparedMesh& out) {
  out.texture = mesh.texture;
  out.indices.assign(mesh.indices.begin(), mesh.indices.end());
  out.vertices.assign(mesh.vertices.begin(), mesh.vertices.end());
  for (MeshVertex& v : out.vertices) {
    v.x *= pixels_per_point;
    v.y *= pixels_per_point;
    if (order == ChannelOrder::Bgra) v.colour = swap_red_blue(v.colour);
  }
  // The rasteriser draws one orientation; flip the others so every triangle shows.
  std::vector<std::uint32_t>& idx = out.indices;
  const std::vector<MeshVertex>& vs = out.vertices;
  for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
    const MeshVertex& p0 = vs[idx[t]];
    const MeshVertex& p1 = vs[idx[t + 1]];
    const MeshVertex& p2 = vs[idx[t + 2]];
    const float d1x = p1.x - p0.x, d1y = p1.y - p0.y;
    const float d2x = p2.x - p0.x, d2y = p2.y - p0.y;
    if (d2x * d1y > d2y * d1x) std::swap(idx[t + 1], idx[t + 2]);
  }
}

PreparedBounds prepare_mesh(const InputMesh& mesh, ChannelOrder order, float pixels_per_point) {
  PreparedBounds out;
  out.mesh = prepared_copy(mesh, order, pixels_per_point);
  std::tie(out.min, out.max) = mesh_bounds(mesh, pixels_per_point);
  return out;
}

}  // namespace raster_kit
