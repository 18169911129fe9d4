/*
 * Turns lines, areas under a curve, indicator dots and soft round glows into curve passes, meshes
 * and circles. Fill and glow share one pattern: a drawable check rejects bad input, then a writer
 * fills raw vertex and index arrays, which are either a caller's vectors or the painter's own
 * buffers, so both routes give the same geometry. The writers check nothing themselves, so the
 * check and the sizing must come first. A glow can also be kept as a fixed-size mesh, from which
 * the segments near a rectangle are copied out and renumbered.
 */
#include "velt-studio-kit/oled_shapes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "velt-kit/theme/paint.hpp"
#include "velt-studio-kit/oled_curve.hpp"
#include "velt-studio-kit/readable_colors.hpp"

namespace velt_studio_kit {
namespace {

// Far beyond any screen, and well inside the toolkit's coordinate limit once a radius is added.
constexpr float kOledShapesPointLimit = ui_core::kCoordinateLimit / 4.0f;
// A clamped centre plus a clamped radius reaches at most half the coordinate limit. Even a lit
// dot's widest disc, 2.4 radii, stays inside: 0.25 + 0.6 = 0.85 of the limit.
constexpr float kRadiusLimit = ui_core::kCoordinateLimit / 4.0f;
// GlowPart keeps vertex numbers in bytes and glow_part uses 0xFF as its unset mark, so 1 + 2 *
// segments must not exceed 255; 28 segments give 57 vertices.
constexpr int kGlowSegments = 28;

ui_core::Vec2 oled_shapes_clamp_point(ui_core::Vec2 p) {
  return {std::clamp(p.x, -kOledShapesPointLimit, kOledShapesPointLimit),
          std::clamp(p.y, -kOledShapesPointLimit, kOledShapesPointLimit)};
}

// An empty span counts as finite, so callers have to test the size separately.
bool all_finite(std::span<const ui_core::Vec2> points) {
  return std::all_of(points.begin(), points.end(), [](ui_core::Vec2 p) { return p.finite(); });
}

// NaN and both infinities give 0, so positive infinity does not become 1.
float unit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// Needs at least two points, room for 2n vertices and 6(n - 1) indices. One point would divide 0
// by 0 in the gradient, and an empty span would wrap n - 1.
void write_fill(std::span<const ui_core::Vec2> points, ui_core::Color start, ui_core::Color end,
                float baseline, float top, float bottom, ui_core::MeshVertex* v,
                std::uint32_t* out) {
  const std::size_t n = points.size();
  const float last = static_cast<float>(n - 1);
  const float base = std::clamp(baseline, -kOledShapesPointLimit, kOledShapesPointLimit);
  for (std::size_t i = 0; i < n; ++i) {
    // The gradient follows the point's index, not its x: with five points, the second is at 0.25
    // however far along it lies.
    const ui_core::Color c = mix_color(start, end, static_cast<float>(i) / last);
    const ui_core::Vec2 p = oled_shapes_clamp_point(points[i]);
    // Even vertices lie on the curve and odd ones on the baseline at the same x; the index pattern
    // below relies on this pairing.
    v[2 * i] = {p, velt_kit::linear_scaled(c, top)};
    v[2 * i + 1] = {{p.x, base}, velt_kit::linear_scaled(c, bottom)};
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Two triangles close the strip between points i and i + 1. For i = 1, a is 2 and the
    // triangles are 2-3-4 and 3-5-4.
    const auto a = static_cast<std::uint32_t>(2 * i);
    std::uint32_t* o = out + 6 * i;
    o[0] = a;
    o[1] = a + 1;
    o[2] = a + 2;
    o[3] = a + 1;
    o[4] = a + 3;
    o[5] = a + 2;
  }
}

bool fill_drawable(std::span<const ui_core::Vec2> points, float baseline) {
  return points.size() >= 2 && std::isfinite(baseline) && all_finite(points);
}

// Unit directions of the glow's segments, computed once.
const std::array<ui_core::Vec2, kGlowSegments>& glow_directions() {
  static const std::array<ui_core::Vec2, kGlowSegments> dirs = [] {
    std::array<ui_core::Vec2, kGlowSegments> d{};
    for (int k = 0; k < kGlowSegments; ++k) {
      // The angle is worked out in double and narrowed only after the sine and cosine; k = 7 of 28
      // is a quarter turn.
      const double a = static_cast<double>(k) / kGlowSegments * 2.0 * std::numbers::pi;
      d[static_cast<std::size_t>(k)] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    return d;
  }();
  return dirs;
}

// NaN or infinite input, a radius of 1 or less and an intensity of 0.002 or less draw nothing.
// Negative intensities stop here too, which is why write_glow limits the intensity from above
// only.
bool glow_drawable(ui_core::Vec2 centre, float radius, float intensity) {
  return centre.finite() && std::isfinite(radius) && radius > 1.0f && std::isfinite(intensity) && intensity > 0.002f;
}

// Vertex 0 is the centre; segment k then adds an inner vertex at 1 + 2k, 0.52 of the way out, and
// a transparent outer one at 2 + 2k. Interpolation between them makes the glow fall quickly at
// first, then fade to nothing at the rim.
void write_glow(ui_core::Color colour, ui_core::Vec2 centre, float radius, float intensity,
                ui_core::MeshVertex* v, std::uint32_t* out) {
  const float i = std::min(intensity, 1.0f);
  const float r = std::min(radius, kRadiusLimit);
  const ui_core::Vec2 c = oled_shapes_clamp_point(centre);
  const ui_core::Color middle = velt_kit::linear_scaled(colour, 0.44f * i);
  const ui_core::Color inner = velt_kit::linear_scaled(colour, 0.16f * i);
  v[0] = {c, middle};
  const auto& dirs = glow_directions();
  for (std::size_t k = 0; k < kGlowSegments; ++k) {
    v[1 + 2 * k] = {c + dirs[k] * (0.52f * r), inner};
    v[2 + 2 * k] = {c + dirs[k] * r, ui_core::Color::transparent()};
  }
  for (std::uint32_t k = 0; k < kGlowSegments; ++k) {
    // The wrap joins the last segment to the first: k = 27 takes inner vertex 1 and outer vertex 2
    // as its far side.
    const std::uint32_t next = (k + 1) % kGlowSegments;
    const std::uint32_t ik = 1 + 2 * k, ok = 2 + 2 * k, in = 1 + 2 * next, on = 2 + 2 * next;
    std::uint32_t* o = out + 9 * k;
    // One triangle from the centre to the inner ring, then two across the outer band. For k = 0
    // they are 0-1-3, 1-2-3 and 3-2-4.
    o[0] = 0;
    o[1] = ik;
    o[2] = in;
    o[3] = ik;
    o[4] = ok;
    o[5] = in;
    o[6] = in;
    o[7] = ok;
    o[8] = on;
  }
}

constexpr std::size_t kGlowVertices = 1 + 2 * kGlowSegments;
constexpr std::size_t kGlowIndices = 9 * kGlowSegments;

}  // namespace

// The faint, wide-edged pass comes first so that the sharp one is painted over it. Width 2 gives g
// = 0.84, hence a halo of 0.588 with edge 4.4 and a core of 0.84 with edge 0.9; at width 1 the
// floor lifts g from 0.42 to 0.45.
std::array<OledCurvePass, 2> oled_line_passes(float width, float intensity) {
  const float g = std::max(0.42f * width, 0.45f);
  return {{{0.7f * g, 2.2f * width, 0.24f * intensity}, {g, 0.9f, intensity}}};
}

void paint_oled_line(ui_core::Painter& painter, std::span<const ui_core::Vec2> points,
                     ui_core::Color start, ui_core::Color end, float width, float intensity) {
  if (points.size() < 2 || !std::isfinite(width) || !std::isfinite(intensity)) return;
  for (const OledCurvePass& pass : oled_line_passes(width, intensity))
    paint_oled_curve(painter, points, start, end, pass.core_half_width, pass.edge_width, pass.intensity);
}

bool build_oled_fill(std::span<const ui_core::Vec2> points, ui_core::Color start,
                     ui_core::Color end, float baseline, float top, float bottom,
                     std::vector<ui_core::MeshVertex>& vertices,
                     std::vector<std::uint32_t>& indices) {
  // On failure both vectors are emptied, so a caller reusing them does not keep the previous
  // shape.
  if (!fill_drawable(points, baseline)) {
    vertices.clear();
    indices.clear();
    return false;
  }
  vertices.resize(2 * points.size());
  indices.resize(6 * (points.size() - 1));
  write_fill(points, start, end, baseline, unit(top), unit(bottom), vertices.data(), indices.data());
  return true;
}

void paint_oled_fill(ui_core::Painter& painter, std::span<const ui_core::Vec2> points,
                     ui_core::Color start, ui_core::Color end, float baseline, float top,
                     float bottom) {
  if (!fill_drawable(points, baseline)) return;
  const float t = unit(top), b = unit(bottom);
  // The counts must match what write_fill writes: two vertices a point and six indices a gap, so 4
  // points need 8 and 18.
  painter.mesh_in_place(2 * points.size(), 6 * (points.size() - 1),
                        [&](std::span<ui_core::MeshVertex> v, std::span<std::uint32_t> i) {
                          write_fill(points, start, end, baseline, t, b, v.data(), i.data());
                          return true;
                        });
}

// Discs are listed largest first, because they are painted in that order and the white core must
// end on top. Radius 5 gives 12, 7 and 5 when lit, and a single dim disc of 4 when not.
OledDot oled_dot_discs(bool lit, ui_core::Color colour, ui_core::Vec2 centre, float radius) {
  if (!centre.finite() || !std::isfinite(radius) || !(radius > 0.0f)) return {};
  const ui_core::Vec2 c = oled_shapes_clamp_point(centre);
  const float r = std::min(radius, kRadiusLimit);
  if (!lit) return {{{{c, 0.8f * r, velt_kit::linear_scaled(colour, 0.5f)}}}, 1};
  return {{{{c, 2.4f * r, velt_kit::linear_scaled(colour, 0.16f)},
            {c, 1.4f * r, velt_kit::linear_scaled(colour, 0.42f)},
            {c, r, ui_core::Color::opaque(255, 255, 255)}}},
          3};
}

void paint_oled_dot(ui_core::Painter& painter, bool lit, ui_core::Color colour,
                    ui_core::Vec2 centre, float radius) {
  const OledDot dot = oled_dot_discs(lit, colour, centre, radius);
  for (std::size_t i = 0; i < dot.count; ++i) painter.circle_filled(dot.discs[i].centre, dot.discs[i].radius, dot.discs[i].colour);
}

bool build_oled_glow(ui_core::Color colour, ui_core::Vec2 centre, float radius, float intensity,
                     std::vector<ui_core::MeshVertex>& vertices,
                     std::vector<std::uint32_t>& indices) {
  if (!glow_drawable(centre, radius, intensity)) {
    vertices.clear();
    indices.clear();
    return false;
  }
  vertices.resize(kGlowVertices);
  indices.resize(kGlowIndices);
  write_glow(colour, centre, radius, intensity, vertices.data(), indices.data());
  return true;
}

void paint_oled_glow(ui_core::Painter& painter, ui_core::Color colour, ui_core::Vec2 centre,
                     float radius, float intensity) {
  if (!glow_drawable(centre, radius, intensity)) return;
  painter.mesh_in_place(kGlowVertices, kGlowIndices,
                        [&](std::span<ui_core::MeshVertex> v, std::span<std::uint32_t> i) {
                          write_glow(colour, centre, radius, intensity, v.data(), i.data());
                          return true;
                        });
}

OledGlowMesh oled_glow_mesh(ui_core::Color colour, ui_core::Vec2 centre, float radius,
                            float intensity) {
  // write_glow writes through bare pointers, so the array sizes in the header must follow
  // kGlowSegments; a mismatch stops the build here.
  static_assert(std::tuple_size_v<decltype(OledGlowMesh::vertices)> == kGlowVertices);
  static_assert(std::tuple_size_v<decltype(OledGlowMesh::indices)> == kGlowIndices);
  OledGlowMesh glow;
  glow.drawable = glow_drawable(centre, radius, intensity);
  if (!glow.drawable) return glow;
  write_glow(colour, centre, radius, intensity, glow.vertices.data(), glow.indices.data());
  // The bounds use the clamped centre and radius, the same values the vertices were made from.
  const ui_core::Vec2 c = glow.vertices[0].position;
  const float r = std::min(radius, kRadiusLimit);
  glow.bounds = ui_core::Rect{{c.x - r, c.y - r}, {c.x + r, c.y + r}};
  return glow;
}

namespace {

// The part of the glow that reaches `part` (grown by `margin`): its vertices' places in the
// whole mesh and its indices renumbered to them. A segment's three triangles lie in the
// triangle of the centre and its two outer vertices (the inner ones sit on the way out), so
// a segment is kept or left out whole.
struct GlowPart {
  // Maps a new vertex number to its place in the whole glow. Both arrays start uninitialised and
  // hold meaning only below their counts.
  std::array<std::uint8_t, kGlowVertices> used;
  std::array<std::uint32_t, kGlowIndices> indices;
  std::size_t vertex_count = 0, index_count = 0;
};

// Appends to `out`, so it must arrive with both counts at zero. The comparisons are strict, so a
// glow that just touches the grown rectangle is kept.
bool glow_part(const OledGlowMesh& glow, ui_core::Rect part, float margin, GlowPart& out) {
  if (!glow.drawable || !part.finite() || !std::isfinite(margin)) return false;
  const float lo_x = part.min.x - margin, lo_y = part.min.y - margin;
  const float hi_x = part.max.x + margin, hi_y = part.max.y + margin;
  if (glow.bounds.max.x < lo_x || glow.bounds.min.x > hi_x || glow.bounds.max.y < lo_y || glow.bounds.min.y > hi_y)
    return false;
  const auto& all = glow.vertices;
  std::array<std::uint8_t, kGlowVertices> renumbered;
  renumbered.fill(0xFF);
  const ui_core::Vec2 c = all[0].position;
  for (std::size_t k = 0; k < kGlowSegments; ++k) {
    const ui_core::Vec2 a = all[2 + 2 * k].position,
                        b = all[2 + 2 * ((k + 1) % kGlowSegments)].position;
    // Tests the box around the segment's outer triangle, so a segment that narrowly misses may be
    // kept, but one that reaches the rectangle is not dropped.
    if (std::max(std::max(a.x, b.x), c.x) < lo_x || std::min(std::min(a.x, b.x), c.x) > hi_x ||
        std::max(std::max(a.y, b.y), c.y) < lo_y || std::min(std::min(a.y, b.y), c.y) > hi_y)
      continue;
    for (std::size_t n = 9 * k; n < 9 * k + 9; ++n) {
      const std::uint32_t v = glow.indices[n];
      // A vertex gets the next free number when first met, so the centre and shared edges are
      // copied once. If segment 0 is the first kept, old vertices 0, 1, 3, 2, 4 become 0 to 4.
      if (renumbered[v] == 0xFF) {
        renumbered[v] = static_cast<std::uint8_t>(out.vertex_count);
        out.used[out.vertex_count++] = static_cast<std::uint8_t>(v);
      }
      out.indices[out.index_count++] = renumbered[v];
    }
  }
  // Can still be empty after the bounds test passed, for instance when the rectangle meets just a
  // corner of the square around the round glow.
  return out.index_count != 0;
}

}  // namespace

void paint_oled_glow_part(ui_core::Painter& painter, const OledGlowMesh& glow, ui_core::Rect part, float margin) {
  GlowPart p;
  if (!glow_part(glow, part, margin, p)) return;
  painter.mesh_in_place(p.vertex_count, p.index_count,
                        [&](std::span<ui_core::MeshVertex> v, std::span<std::uint32_t> i) {
                          for (std::size_t k = 0; k < p.vertex_count; ++k)
                            v[k] = glow.vertices[p.used[k]];
                          std::copy_n(p.indices.begin(), p.index_count, i.begin());
                          return true;
                        });
}

bool build_oled_glow_part(const OledGlowMesh& glow, ui_core::Rect part, float margin,
                          std::vector<ui_core::MeshVertex>& vertices,
                          std::vector<std::uint32_t>& indices) {
  GlowPart p;
  if (!glow_part(glow, part, margin, p)) {
    vertices.clear();
    indices.clear();
    return false;
  }
  vertices.resize(p.vertex_count);
  for (std::size_t k = 0; k < p.vertex_count; ++k) vertices[k] = glow.vertices[p.used[k]];
  // Copies the filled front of the array; what follows index_count was not written.
  indices.assign(p.indices.begin(), p.indices.begin() + static_cast<std::ptrdiff_t>(p.index_count));
  return true;
}

}  // namespace velt_studio_kit
