// The module screens' luminous shapes beside the curve painter: a glowing line (a halo pass
// and a core pass of the curve), the area under a curve, a lit dot and a soft radial glow.
// Each is one shape on the painter (the dot three circles), so a screen is a handful of
// meshes however many points it draws.
//
// "c x f" below multiplies all four channels of c by f in linear light. Non-finite points,
// centres, radii, widths or intensities draw nothing; finite input far off the screen is
// clamped inside the toolkit's coordinate limit.
//
// Threads: the GUI thread of the painter's context.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ui-core/color.hpp"
#include "ui-core/geometry.hpp"
#include "ui-core/painter.hpp"

namespace velt_studio_kit {

// A glowing polyline coloured from `start` to `end`: with g = max(0.42 w, 0.45), a halo of
// core half-width 0.7 g, edge 2.2 w at 0.24 intensity, then the line of core half-width g,
// edge 0.9 at the full intensity. Nothing for fewer than 2 points.
void paint_oled_line(ui_core::Painter& painter, std::span<const ui_core::Vec2> points, ui_core::Color start,
                     ui_core::Color end, float width, float intensity);
// The line's two curve passes (halo, then core), for drawing it elsewhere with build_oled_curve.
struct OledCurvePass {
  float core_half_width, edge_width, intensity;
};
std::array<OledCurvePass, 2> oled_line_passes(float width, float intensity);

// The band between a polyline and the horizontal `baseline`: per point the ramp colour
// mix_color(start, end, i / (n - 1)) x top on the curve and x bottom on the baseline (both
// factors clamped to 0..1), two triangles between neighbouring columns. Nothing for fewer
// than 2 points.
void paint_oled_fill(ui_core::Painter& painter, std::span<const ui_core::Vec2> points, ui_core::Color start,
                     ui_core::Color end, float baseline, float top, float bottom);
// The fill's mesh alone (2 vertices per point, 6 indices per column pair); false and the
// vectors cleared when nothing is drawn.
bool build_oled_fill(std::span<const ui_core::Vec2> points, ui_core::Color start, ui_core::Color end, float baseline,
                     float top, float bottom, std::vector<ui_core::MeshVertex>& vertices,
                     std::vector<std::uint32_t>& indices);

// A dot: lit, discs of radius 2.4 r in c x 0.16, 1.4 r in c x 0.42 and r in white; unlit, one
// disc of radius 0.8 r in c x 0.5. Nothing for a radius that is not above 0.
void paint_oled_dot(ui_core::Painter& painter, bool lit, ui_core::Color colour, ui_core::Vec2 centre, float radius);
// The dot's discs, largest first: `count` of them (0 when nothing is drawn).
struct OledDisc {
  ui_core::Vec2 centre;
  float radius;
  ui_core::Color colour;
};
struct OledDot {
  std::array<OledDisc, 3> discs{};
  std::size_t count = 0;
};
OledDot oled_dot_discs(bool lit, ui_core::Color colour, ui_core::Vec2 centre, float radius);

// A soft radial glow: nothing when r <= 1 or the intensity I <= 0.002; otherwise I is taken
// as at most 1, the centre in c x 0.44 I, 28 inner vertices at 0.52 r in c x 0.16 I and 28
// transparent outer vertices at r: 57 vertices and 84 triangles in one mesh.
void paint_oled_glow(ui_core::Painter& painter, ui_core::Color colour, ui_core::Vec2 centre, float radius,
                     float intensity);
bool build_oled_glow(ui_core::Color colour, ui_core::Vec2 centre, float radius, float intensity,
                     std::vector<ui_core::MeshVertex>& vertices, std::vector<std::uint32_t>& indices);
// The glow's mesh as paint_oled_glow draws it, made once to be drawn in parts.
struct OledGlowMesh {
  std::array<ui_core::MeshVertex, 57> vertices;  // written when drawable
  std::array<std::uint32_t, 252> indices;
  ui_core::Rect bounds;
  bool drawable = false;
};
OledGlowMesh oled_glow_mesh(ui_core::Color colour, ui_core::Vec2 centre, float radius, float intensity);
// The glow's triangles whose bounds come within `margin` of `part`: under a clip inside `part`
// (and `margin` covering the renderer's rounding to whole pixels) the same pixels as the
// whole glow, from a smaller mesh.
void paint_oled_glow_part(ui_core::Painter& painter, const OledGlowMesh& glow, ui_core::Rect part, float margin);
// The same part written into `vertices` and `indices` (resized; false: nothing to draw).
bool build_oled_glow_part(const OledGlowMesh& glow, ui_core::Rect part, float margin,
                          std::vector<ui_core::MeshVertex>& vertices, std::vector<std::uint32_t>& indices);

}  // namespace velt_studio_kit
