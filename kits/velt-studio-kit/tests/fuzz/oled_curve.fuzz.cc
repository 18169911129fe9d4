// Any points, widths, colours and intensity: the curve's mesh has the promised shape and
// every vertex is finite, so nothing non-finite reaches the renderer.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velt-studio-kit/oled_curve.hpp"

namespace {

// Takes four bytes or none: with fewer left it returns 0 and leaves the tail for the next reader.
// Copying raw bits lets NaN and the infinities through and needs no alignment.
float take_float(const std::uint8_t*& data, std::size_t& size) {
  float v = 0.0f;
  if (size >= sizeof v) {
    std::memcpy(&v, data, sizeof v);
    data += sizeof v;
    size -= sizeof v;
  }
  return v;
}

ui_core::Color take_colour(const std::uint8_t*& data, std::size_t& size) {
  std::uint8_t c[4] = {};
  for (std::uint8_t& b : c) {
    if (size > 0) {
      b = *data++;
      --size;
    }
  }
  return ui_core::Color{c[0], c[1], c[2], c[3]}.clamped();
}

}  // namespace

// Input is read in a fixed order: 12 bytes of floats, 8 of colours, then 8 per point, so 36 bytes
// give two points. An abort is how a broken promise reaches the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const float core = take_float(data, size);
  const float edge = take_float(data, size);
  const float intensity = take_float(data, size);
  const ui_core::Color start = take_colour(data, size);
  const ui_core::Color end = take_colour(data, size);
  std::vector<ui_core::Vec2> points;
  while (size >= 8) {
    const float x = take_float(data, size);
    const float y = take_float(data, size);
    points.push_back({x, y});
  }
  std::vector<ui_core::MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  const bool drawn = velt_studio_kit::build_oled_curve(points, start, end, core, edge, intensity, vertices, indices);
  if (!drawn) {
    if (!vertices.empty() || !indices.empty()) std::abort();
    return 0;
  }
  // The count is tested first, so that size() - 1 cannot wrap round on an empty list. Two points
  // must give 8 vertices and 18 indices.
  if (points.size() < 2 || vertices.size() != 4 * points.size() || indices.size() != 18 * (points.size() - 1))
    std::abort();
  for (const ui_core::MeshVertex& v : vertices)
    if (!std::isfinite(v.position.x) || !std::isfinite(v.position.y)) std::abort();
  for (const std::uint32_t i : indices)
    if (i >= vertices.size()) std::abort();
  return 0;
}
