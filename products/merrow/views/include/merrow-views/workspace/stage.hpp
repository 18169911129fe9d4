// The stage's bars: the stage tools row above the pitch canvas (tool palette, ripple, the
// note-edit strip, the view toggles, the reference guide menu and, at the right, the zoom
// group with its pan thumb and loudness legend) and the overview waveform strip over the
// whole clip. The palette, the toggles and the zoom group change the view state only; the
// note edits, the guide rows and a click in the overview are AppActions.
//
// Threads: GUI thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "merrow-app/app_action.hpp"
#include "merrow-views/shell/view_context.hpp"
#include "ui-core/region.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"

namespace merrow_views {

using Actions = std::vector<merrow::AppAction>;

inline constexpr float kStageRowHeight = 28.0f;
// The overview strip's waveform, inside the strip's margins of 4 above and below.
inline constexpr float kOverviewHeight = 42.0f;

struct StageWidth {
  float width = 0.0f;  // at least 240
  bool icon_ripple = false;  // below 960
  bool narrow = false;       // below 1040: icon view toggles
  bool medium = false;       // below 1180: the guide button as an icon
};
StageWidth stage_width_class(float available);

// Which items of the zoom group a width h shows (fit, zoom in and zoom out always).
struct ZoomGroupItems {
  bool level = false;        // 165
  bool pitch_zoom = false;   // 235: pitch in, row height, pitch out, separator
  bool pan_thumb = false;    // 440
};
ZoomGroupItems zoom_group_items(float h);
// The legend is shown when at least this much of the row is left.
inline constexpr float kLegendMinWidth = 106.0f;

// The zoom level button's label: the fit text up to 1.02, then "2.5×", and "10×" from 10 on.
std::string zoom_level_text(double zoom, std::string_view fit_text);

// The pan thumb over a track starting at `left`: its width, travel and left edge.
struct PanThumb {
  float width = 52.0f;
  float travel = 1.0f;
  float x = 0.0f;
  bool interactive = false;
};
PanThumb pan_thumb_geometry(const velt_pitch_kit::CanvasView& view, double total, float left);

// What the stage reads of the project for the bar: the current clip has a guide.
bool clip_has_guide(const ViewContext& view);

struct StageInputs {
  std::span<const velt_pitch_kit::NoteBlob> notes;  // for fitting
  double total = 8.0;                                 // seconds, the stage's total duration
  bool has_guide = false;
};

void stage_tools_row(ui_core::Region& region, const ViewContext& view, ViewState& state, const StageInputs& inputs,
                     Actions& actions);
void zoom_group(ui_core::Region& row, const ViewContext& view, ViewState& state, const StageInputs& inputs);
void guide_menu_button(ui_core::Region& row, const ViewContext& view, ViewState& state, bool has_guide, bool icon_form,
                       Actions& actions);
void guide_menu(ui_core::Region& region, const ViewContext& view, ViewState& state, bool has_guide, Actions& actions);

// The overview strip's body over the clip; `total` is the duration the fractions refer to.
void overview_waveform(ui_core::Region& region, const ViewContext& view, ViewState& state, double total,
                       Actions& actions);

}  // namespace merrow_views
