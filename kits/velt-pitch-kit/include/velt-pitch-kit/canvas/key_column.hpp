// The piano-style key column at the left of the plot (scale, tonic, hovered and active rows)
// and the scale ribbon: twelve pitch-class keys that report the one clicked.
#pragma once

#include <cstdint>
#include <optional>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/records/scale_mask.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace velt_pitch_kit {

// Paints the `keys` column of the geometry, rows culled against the painter's clip. The
// hovered and active pitches are rounded to rows (halves away from zero).
void paint_key_column(ui_core::Context& ctx, ui_core::Painter painter, const PlotGeometry& geometry,
                      const velt_kit::Theme& theme, const ScaleMask& scale, std::optional<float> hovered,
                      std::optional<float> active);

struct ScaleRibbon {
  ui_core::Id id;
  float height = 28.0f;
  ScaleMask mask;
};
ScaleRibbon scale_ribbon(ui_core::Id id, const ScaleMask& mask);
// Height clamped to 22..40 (not finite: unchanged).
ScaleRibbon scale_ribbon_height(ScaleRibbon ribbon, float h);

struct RibbonClick {
  bool clicked = false;
  std::uint8_t index = 255;  // the pitch class clicked
};
// Twelve keys over max(available width, 180); the key clicked (or activated from the
// keyboard) this frame, the last when several were.
RibbonClick scale_ribbon_ui(const ScaleRibbon& ribbon, ui_core::Region& region);

}  // namespace velt_pitch_kit
