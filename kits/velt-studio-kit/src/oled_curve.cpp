#include "velt-studio-kit/oled_curve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "velt-studio-kit/readable_colors.hpp"

namespace velt_studio_kit {
namespace {

using ui_core::Color;
using ui_core::MeshVertex;
using ui_core::Vec2;

// Wider than any screen; keeps every vertex finite however large the widths asked for.
constexpr float kWidthLimit = 1e4f;

Vec2 segment_normal(Vec2 a, Vec2 b) {
  const Vec2 d = b - a;
  const float len = d.length();
  if (!(len > 1e-4f)) return {0.0f, -1.0f};
  return {-d.y / len, d.x / len};
}

float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }

}  // namespace

bool build_oled_curve(std::span<const Vec2> points, Color start, Color end, float core_half_width, float edge_width,
                      float intensity, std::vector<MeshVertex>& vertices, std::vector<std::uint32_t>& indices) {
  vertices.clear();
  indices.clear();
  const std::size_t n = points.size();
  if (n < 2 || !(intensity > 0.002f)) return false;
  if (!std::isfinite(core_half_width) || !std::isfinite(edge_width)) return false;
  for (const Vec2 p : points)
    if (!p.finite()) return false;
  const float opacity = std::min(intensity, 1.0f);
  const float core = std::clamp(core_half_width, 0.0f, kWidthLimit);
  const float outer = core + std::clamp(edge_width, 0.0f, kWidthLimit);

  vertices.reserve(4 * n);
  indices.reserve(18 * (n - 1));
  const float last = static_cast<float>(n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    Vec2 normal;
    if (i == 0) {
      normal = segment_normal(points[0], points[1]);
    } else if (i == n - 1) {
      normal = segment_normal(points[n - 2], points[n - 1]);
    } else {
      const Vec2 a = segment_normal(points[i - 1], points[i]);
      const Vec2 b = segment_normal(points[i], points[i + 1]);
      const Vec2 sum = a + b;
      const float len = sum.length();
      const Vec2 m = len > 1e-4f ? sum * (1.0f / len) : a;
      // Scaled so the edges keep their distance from the line at a corner, capped so a
      // hairpin does not spike.
      const float s = std::min(1.0f / std::max(std::fabs(dot(a, m)), 0.45f), 1.65f);
      normal = m * s;
    }
    const Color colour = mix_color(start, end, static_cast<float>(i) / last).multiplied(opacity);
    const Vec2 p = ui_core::clamp_coordinates(points[i]);
    vertices.push_back({p + normal * outer, Color::transparent()});
    vertices.push_back({p + normal * core, colour});
    vertices.push_back({p - normal * core, colour});
    vertices.push_back({p - normal * outer, Color::transparent()});
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto here = static_cast<std::uint32_t>(4 * i);
    const auto next = here + 4;
    for (std::uint32_t k = 0; k < 3; ++k) {
      indices.insert(indices.end(), {here + k, here + k + 1, next + k, here + k + 1, next + k + 1, next + k});
    }
  }
  return true;
}

void paint_oled_curve(ui_core::Painter& painter, std::span<const Vec2> points, Color start, Color end,
                      float core_half_width, float edge_width, float intensity) {
  // The painter copies the mesh; the scratch buffers stay with the thread, so a steady frame
  // does not allocate for its curves.
  thread_local std::vector<MeshVertex> vertices;
  thread_local std::vector<std::uint32_t> indices;
  if (build_oled_curve(points, start, end, core_half_width, edge_width, intensity, vertices, indices))
    painter.mesh(vertices, indices);
}

}  // namespace velt_studio_kit
