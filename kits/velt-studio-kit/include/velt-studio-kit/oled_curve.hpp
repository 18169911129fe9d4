// The module screens' curve: one triangle mesh with a solid core and transparent soft edges,
// coloured along its length from a start to an end colour. Sharp corners keep their width
// (the miter is scaled, capped at 1.65) without spikes.
//
// Threads: the GUI thread of the painter's context.
#pragma once

#include <span>

#include "ui-core/color.hpp"
#include "ui-core/geometry.hpp"
#include "ui-core/painter.hpp"

namespace velt_studio_kit {

// Adds one mesh of 4 vertices per point and 18 indices per segment to the painter: per
// point the outer edge (transparent), the core edge, the other core edge and the other outer
// edge. Nothing for fewer than 2 points or an intensity of 0.002 or less (or not finite);
// the opacity is min(intensity, 1). Non-finite points, widths and colours never reach the
// mesh: such a curve draws nothing.
void paint_oled_curve(ui_core::Painter& painter, std::span<const ui_core::Vec2> points, ui_core::Color start,
                      ui_core::Color end, float core_half_width, float edge_width, float intensity);

// The mesh alone, for tests and the fuzzer: false (and the vectors cleared) when nothing is
// drawn. The vectors are reused, so a caller that keeps them allocates once.
bool build_oled_curve(std::span<const ui_core::Vec2> points, ui_core::Color start, ui_core::Color end,
                      float core_half_width, float edge_width, float intensity,
                      std::vector<ui_core::MeshVertex>& vertices, std::vector<std::uint32_t>& indices);

}  // namespace velt_studio_kit
