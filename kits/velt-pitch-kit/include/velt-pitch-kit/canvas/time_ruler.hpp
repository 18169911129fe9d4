// The time ruler above the plot: ticks with time labels, the loop range and the playhead
// marker; a click or a horizontal drag seeks, a shift-drag selects a loop range, a mostly
// vertical drag zooms time and a double click clears the loop. Its drags live in the view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace velt_pitch_kit {


struct RulerLoopEdit {
  enum class Kind : std::uint8_t { none, clear, set };
  Kind kind = Kind::none;
  double start = 0.0;
  double end = 0.0;
};

struct RulerOutput {
  std::optional<double> seek;
  RulerLoopEdit loop_edit;
};

// The label of a tick at t seconds for a grid step: "0.25s", "0.5s", "2s", "1:05.0".
std::string ruler_label(double t, double step);

// Paints the ruler over `ruler` (the key column's corner and the plot) and handles its
// input, which senses over the plot part only.
RulerOutput paint_ruler(ui_core::Region& ui, ui_core::Id canvas_id, Rect ruler, const PlotGeometry& geometry,
                        const velt_kit::Theme& theme, double playhead, double total, std::string_view caption,
                        std::optional<std::pair<double, double>> loop, CanvasView& view);

}  // namespace velt_pitch_kit
