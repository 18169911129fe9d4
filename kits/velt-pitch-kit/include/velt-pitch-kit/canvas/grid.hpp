// What the canvas draws behind the notes: background, one band per semitone row by key and
// scale, the tonic and hover highlights, the spectral backdrop, the loop band and the time
// grid; and, later in the frame, the playhead line and the hint of an empty canvas.
// Painters only: they read their inputs and keep nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/records/canvas_frame.hpp"
#include "velt-pitch-kit/records/scale_mask.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace velt_pitch_kit {

// The first of 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 and 60 min not
// below duration / clamp(plot width / 90, 3, 16); an hour beyond.
double time_grid_step(double view_duration, float plot_width);

// Columns the backdrop draws on a plot this wide: the stride between shown frames and
// their count (0 columns when the spectrum draws nothing).
struct SpectrumColumns {
  std::uint64_t stride = 1;
  std::uint64_t count = 0;
};
SpectrumColumns spectrum_columns(const CanvasSpectrum& spectrum, float plot_width);

struct GridInputs {
  const ScaleMask* scale = nullptr;
  const CanvasSpectrum* spectrum = nullptr;
  bool show_spectrum = true;
  std::optional<float> hover_pitch;
  std::optional<std::pair<double, double>> loop_range;
};

void paint_canvas_grid(ui_core::Painter painter, const PlotGeometry& geometry, const velt_kit::Theme& theme,
                       const GridInputs& inputs);
// The grid in two parts, which together are paint_canvas_grid: the background and rows,
// which do not move with the time axis, and the backdrop, loop band and time grid, which do.
void paint_canvas_rows(ui_core::Painter painter, const PlotGeometry& geometry, const velt_kit::Theme& theme,
                       const GridInputs& inputs);
void paint_canvas_time_grid(ui_core::Painter painter, const PlotGeometry& geometry, const velt_kit::Theme& theme,
                            const GridInputs& inputs);
void paint_playhead_line(ui_core::Painter painter, const PlotGeometry& geometry, const velt_kit::Theme& theme,
                         double playhead);
// A box with `text` centred on the plot across and on the visible part down.
void paint_empty_hint(ui_core::Context& ctx, ui_core::Painter painter, const PlotGeometry& geometry, const velt_kit::Theme& theme,
                      std::string_view text);

}  // namespace velt_pitch_kit
