// The body's note and curve layers in paint order: curve segments, note blobs, pitch curves,
// guide notes, note labels and warp markers, each with the pending drag applied.
#pragma once

#include <optional>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"

namespace velt_pitch_kit {

void paint_note_layers(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                       const CanvasFrame& frame, const CanvasView& view, std::optional<BlobKey> hovered);

}  // namespace velt_pitch_kit
