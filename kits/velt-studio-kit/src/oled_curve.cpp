#include "velt-studio-kit/oled_curve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "readable_colors_detail.hpp"

namespace velt_studio_kit {
namespace {

// Wider than any screen; keeps every vertex finite however large the widths asked for.
constexpr float kWidthLimit = 1e4f;

// Points are clamped inside the toolkit's coordinate limit by more than the widest offset
// (1.65 times twice the width limit), so the squares stay finite, a plain square root serves
// (hypot is several times slower) and no vertex needs clamping.
constexpr float kPointLimit = ui_core::kCoordinateLimit - 4.0f * kWidthLimit;
ui_core::Vec2 clamp_point(ui_core::Vec2 p) {
  return {std::clamp(p.x, -kPointLimit, kPointLimit), std::clamp(p.y, -kPointLimit, kPointLimit)};
}

float length(ui_core::Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

ui_core::Vec2 segment_normal(ui_core::Vec2 a, ui_core::Vec2 b) {
  const ui_core::Vec2 d = b - a;
  const float len = length(d);
  if (!(len > 1e-4f)) return {0.0f, -1.0f};
  return {-d.y / len, d.x / len};
}

float dot(ui_core::Vec2 a, ui_core::Vec2 b) { return a.x * b.x + a.y * b.y; }

// mix_color(start, end, t) with every channel then scaled by the opacity, the ends'
// unmultiplied channels taken once for the whole curve.
struct ColourRamp {
  std::array<float, 4> from{}, span{};
  float opacity;
  ColourRamp(ui_core::Color start, ui_core::Color end, float o) : opacity(o) {
    const std::uint32_t a = ui_core::to_imgui(start), b = ui_core::to_imgui(end);
    for (std::size_t k = 0; k < 4; ++k) {
      const auto ca = static_cast<float>((a >> (8 * k)) & 0xffu), cb = static_cast<float>((b >> (8 * k)) & 0xffu);
      from[k] = ca;
      span[k] = cb - ca;
    }
  }
  // For t in 0..1 every value rounded lies in 0..255 (opacity is above 0 and at most 1),
  // so adding a half and truncating rounds as detail::round_byte does, without its checks.
  static std::uint8_t near(float v) { return static_cast<std::uint8_t>(static_cast<unsigned>(v + 0.5f)); }
  ui_core::Color at(float t) const {
    std::array<std::uint8_t, 4> c{};
    for (std::size_t k = 0; k < 4; ++k) c[k] = near(from[k] + span[k] * t);
    // Color::from_straight's premultiplication (halves up), here where the compiler can keep
    // it in the loop: a call per vertex was a sixth of the curve's cost.
    const auto times_alpha = [a = unsigned{c[3]}](std::uint8_t v) {
      return static_cast<std::uint8_t>((2u * v * a + 255u) / 510u);
    };
    const ui_core::Color mixed{times_alpha(c[0]), times_alpha(c[1]), times_alpha(c[2]), c[3]};
    if (!(opacity < 1.0f)) return mixed;
    return ui_core::Color{near(mixed.r * opacity), near(mixed.g * opacity), near(mixed.b * opacity),
                          near(mixed.a * opacity)}
        .clamped();
  }
};

bool drawable(std::span<const ui_core::Vec2> points, float core_half_width, float edge_width,
              float intensity) {
  bool ok = points.size() >= 2 && intensity > 0.002f && std::isfinite(core_half_width) && std::isfinite(edge_width);
  for (std::size_t i = 0; ok && i < points.size(); ++i) ok = points[i].finite();
  return ok;
}

// Writes the 4n vertices and 18(n - 1) indices of a drawable curve. Every vertex lies within
// the toolkit's coordinate limit and every colour is premultiplied, so the painter may take
// the mesh as written.
void write_curve(std::span<const ui_core::Vec2> points, ui_core::Color start, ui_core::Color end,
                 float core_half_width, float edge_width, float intensity, ui_core::MeshVertex* v,
                 std::uint32_t* out) {
  const std::size_t n = points.size();
  const float opacity = std::min(intensity, 1.0f);
  const float core = std::clamp(core_half_width, 0.0f, kWidthLimit);
  const float outer = core + std::clamp(edge_width, 0.0f, kWidthLimit);
  const float last = static_cast<float>(n - 1);
  const auto at = [&](std::size_t i) { return clamp_point(points[i]); };
  const ColourRamp ramp(start, end, opacity);
  ui_core::Vec2 p = at(0), following = at(1);
  ui_core::Vec2 before = segment_normal(p, following);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      p = following;
      if (i + 1 < n) following = at(i + 1);
    }
    ui_core::Vec2 normal;
    if (i == 0 || i == n - 1) {
      normal = before;  // the first segment's, or the last one's
    } else {
      const ui_core::Vec2 a = before;
      const ui_core::Vec2 b = segment_normal(p, following);
      before = b;
      const ui_core::Vec2 sum = a + b;
      const float len = length(sum);
      const ui_core::Vec2 m = len > 1e-4f ? sum * (1.0f / len) : a;
      // Scaled so the edges keep their distance from the line at a corner, capped so a
      // hairpin does not spike.
      const float s = std::min(1.0f / std::max(std::fabs(dot(a, m)), 0.45f), 1.65f);
      normal = m * s;
    }
    const ui_core::Color colour = ramp.at(static_cast<float>(i) / last);
    const ui_core::Vec2 to_outer = normal * outer, to_core = normal * core;
    v[0] = {p + to_outer, ui_core::Color::transparent()};
    v[1] = {p + to_core, colour};
    v[2] = {p - to_core, colour};
    v[3] = {p - to_outer, ui_core::Color::transparent()};
    v += 4;
  }
  // Every curve's triangles follow one pattern, and a shorter curve's are the start of a
  // longer one's: kept per thread, grown to the longest curve, and copied.
  thread_local std::vector<std::uint32_t> pattern;
  const std::size_t count = 18 * (n - 1);
  if (pattern.size() < count) {
    const std::size_t from = pattern.size();
    pattern.resize(count);
    for (std::size_t first = from; first < count; first += 18) {
      const auto here = static_cast<std::uint32_t>(4 * (first / 18)), next = here + 4;
      for (std::uint32_t k = 0; k < 3; ++k) {
        std::uint32_t* o = pattern.data() + first + 6 * k;
        o[0] = here + k;
        o[1] = here + k + 1;
        o[2] = next + k;
        o[3] = here + k + 1;
        o[4] = next + k + 1;
        o[5] = next + k;
      }
    }
  }
  std::memcpy(out, pattern.data(), count * sizeof(std::uint32_t));
}

}  // namespace

bool build_oled_curve(std::span<const ui_core::Vec2> points, ui_core::Color start,
                      ui_core::Color end, float core_half_width, float edge_width, float intensity,
                      std::vector<ui_core::MeshVertex>& vertices,
                      std::vector<std::uint32_t>& indices) {
  if (!drawable(points, core_half_width, edge_width, intensity)) {
    vertices.clear();
    indices.clear();
    return false;
  }
  // Resized, not cleared first: every element is written, so a kept buffer of the same size
  // is not zeroed again.
  const std::size_t n = points.size();
  vertices.resize(4 * n);
  indices.resize(18 * (n - 1));
  write_curve(points, start, end, core_half_width, edge_width, intensity, vertices.data(), indices.data());
  return true;
}

void paint_oled_curve(ui_core::Painter& painter, std::span<const ui_core::Vec2> points,
                      ui_core::Color start, ui_core::Color end, float core_half_width,
                      float edge_width, float intensity) {
  if (!drawable(points, core_half_width, edge_width, intensity)) return;
  // Written straight into the painter's record: no copy, and the painter's buffers are kept
  // from frame to frame, so a steady frame does not allocate for its curves.
  const std::size_t n = points.size();
  painter.mesh_in_place(4 * n, 18 * (n - 1),
                        [&](std::span<ui_core::MeshVertex> vertices,
                            std::span<std::uint32_t> indices) {
                          write_curve(points, start, end, core_half_width, edge_width, intensity, vertices.data(),
                                      indices.data());
                          return true;
                        });
}

}  // namespace velt_studio_kit
