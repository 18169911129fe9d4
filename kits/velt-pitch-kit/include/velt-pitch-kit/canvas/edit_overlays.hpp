// The top layer of the plot: the pencil stroke being drawn, edge hints over the hovered
// note, the split tool's cut or joint marker, the marquee, the pitch drag's target guide,
// and a bubble near the pointer that says what the running drag will do. Paints only.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/view/blob_geometry.hpp"

namespace velt_pitch_kit {

using LaneLabels = std::array<std::string_view, kLaneCount>;  // in LaneKind order

// The readout of the view's drag ("A4 +0¢  (+200¢ · SNAP)", "Gain +1.5 dB (Ctrl · ×3)",
// "1.00s – 1.25s  (250 ms)", "Zoom 2.0× · 22px", ...); none for other drags or none.
std::optional<std::string> drag_readout_text(const CanvasView& view, const ScaleMask& scale, const LaneLabels& lanes);

// Where the bubble of a w × h text box goes for a pointer at `pointer` in `clip`: 16 points
// above the pointer, at least 8 inside the clip's sides and never above its top + 6.
ui_core::Rect readout_bubble_rect(ui_core::Rect clip, ui_core::Vec2 pointer, float w, float h);

struct OverlayInputs {
  std::span<const NoteBlob> notes;
  const ScaleMask* scale = nullptr;
  LaneLabels lane_labels{};
  std::optional<ui_core::Vec2> pointer;  // over the plot
  std::optional<BlobRect> hover_rect;
  std::optional<BlobKey> hovered_note;
  bool alt_held = false;
};

void paint_edit_overlays(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                         const CanvasView& view, const OverlayInputs& in);

}  // namespace velt_pitch_kit
