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

// The time between labelled ticks: the tick step times the smallest of 1, 2, 4, 5, 10, 20, ...
// that puts labels `label_width` wide at least 10 points apart on a plot of
// `points_per_second`; labels never overlap, whatever the zoom.
double ruler_label_step(double tick_step, double points_per_second, float label_width);

// Paints the ruler over `ruler` (the key column's corner and the plot) and handles its
// input, which senses over the plot part only.
RulerOutput paint_ruler(ui_core::Region& ui, ui_core::Id canvas_id, ui_core::Rect ruler,
                        const PlotGeometry& geometry, const velt_kit::Theme& theme, double playhead,
                        double total, std::string_view caption,
                        std::optional<std::pair<double, double>> loop, CanvasView& view);

}  // namespace velt_pitch_kit
