// The workspace body: toolbar, main split of page pane and stage.
#include "merrow-views/workspace/page.hpp"

#include <algorithm>
#include <cmath>

#include "ui-core/painter.hpp"
#include "merrow-views/workspace/canvas_handoff.hpp"
#include "merrow-views/workspace/stage.hpp"
#include "merrow-views/workspace/toolbar.hpp"
#include "merrow-views/inspector/page.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/containers.hpp"

namespace merrow_views {

namespace {

// The page pane: 344 until the user drags it, at least 292, at most 0.48 of the workspace
// (kept to 320..620); the stage beside it keeps at least 440.
constexpr float kPageDefault = 344.0f, kPageMin = 292.0f;
// kPageMaxLow must not fall below kPageMin: page_pane_width clamps between kPageMin and a limit
// that can be as low as this, and std::clamp needs its bounds in order.
constexpr float kPageShare = 0.48f, kPageMaxLow = 320.0f, kPageMaxHigh = 620.0f;
constexpr float kStageMin = 440.0f;
// Following the playhead: past 0.88 of the window it pages so the playhead sits 0.18 in.
constexpr double kFollowEdge = 0.12, kFollowLead = 0.18;
// The overview strip's and the tools bar's margins around their rows.
constexpr float kStripMargins = 8.0f, kStripMargin = 4.0f;
constexpr float kBarMargins = 8.0f, kBarMarginX = 10.0f, kBarMarginY = 4.0f;

}  // namespace

// The upper limit follows the workspace: a width of 1000 allows 480, 500 allows 320 and 1600
// allows 620. A stored 600 in a workspace of 1000 therefore gives 480.
float page_pane_width(float stored, float workspace_width) {
  const float w = std::isfinite(workspace_width) ? workspace_width : 0.0f;
  const float upper = std::clamp(kPageShare * w, kPageMaxLow, kPageMaxHigh);
  // The default is clamped as well: in a workspace 500 wide, 344 comes out as 320.
  const float s = std::isfinite(stored) ? stored : kPageDefault;
  return std::clamp(s, kPageMin, upper);
}

// Allocates the line as well as painting it, so what follows starts below it. Both callers set the
// vertical spacing to zero, which keeps the line tight against its neighbours.
void paint_hairline(ui_core::Region& region, ui_core::Color color) {
  const ui_core::Rect avail = region.available_rect();
  const ui_core::Rect line = region.allocate({avail.width(), 1.0f});
  region.painter().rect_filled(ui_core::Rect{line.min, {avail.max.x, line.min.y + 1.0f}},
                               ui_core::Radii{}, color);
}

void follow_playhead(ViewState& state, const ViewContext& view, double total) {
  if (!view.playing || !state.follow_playhead || !std::isfinite(view.playhead)) return;
  const velt_pitch_kit::VisibleWindow w = velt_pitch_kit::visible_window(state.canvas, total);
  const double s = w.start, d = w.duration;
  // With a window of 10 s from 0 the view pages once the playhead passes 8.8; at 8.9 the new
  // offset is 8.9 - 1.8 = 7.1. A playhead left of the window pages too. The offset is kept at or
  // above 0 and at or below total - d, so the last page ends with the content.
  if (s > view.playhead || view.playhead > s + d - kFollowEdge * d)
    state.canvas.offset = std::min(std::max(total - d, 0.0), std::max(view.playhead - kFollowLead * d, 0.0));
}

// Selection changes stay in the view state; seeking, playing, looping and auditioning have actions
// of their own. Any other kind of edit, a newly added one included, falls through to the last
// branch and goes to the app wrapped as a CanvasEdit.
void route_canvas_edits(std::vector<velt_pitch_kit::CanvasEdit>& edits, ViewState& state, Actions& actions) {
  namespace vpk = velt_pitch_kit;
  for (vpk::CanvasEdit& edit : edits) {
    if (auto* selection = std::get_if<vpk::SetSelection>(&edit)) {
      state.selection = std::move(selection->keys);
    } else if (const auto* seek = std::get_if<vpk::Seek>(&edit)) {
      actions.emplace_back(merrow::AppAction::Seek{seek->time});
    } else if (const auto* play = std::get_if<vpk::PlayFrom>(&edit)) {
      actions.emplace_back(merrow::AppAction::TogglePlayAt{play->time});
    } else if (const auto* loop = std::get_if<vpk::LoopRange>(&edit)) {
      merrow::AppAction::SetLoopRange set;
      // Without a range the action is still sent, with its range left unset.
      if (loop->range) set.range = merrow::AppAction::LoopRange{loop->range->start, loop->range->end};
      actions.emplace_back(set);
    } else if (const auto* audition = std::get_if<vpk::AuditionPitch>(&edit)) {
      actions.emplace_back(merrow::AppAction::AuditionPitch{audition->pitch});
    } else {
      actions.emplace_back(merrow::AppAction::CanvasEdit{std::move(edit)});
    }
  }
  edits.clear();
}

// The order matters: following the playhead and the tools row can both move the window, so the
// curves are cut to it only after them, just before the canvas is drawn.
void show_stage(ui_core::Region& region, const ViewContext& view, ViewState& state,
                Actions& actions) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  region.set_spacing({region.spacing().x, 0.0f});
  const double contour_total = view.contour != nullptr ? view.contour->duration : 0.0;
  if (state.waveform_shown) {
    // The overview's own floor is 0.25 s (8 s without a contour).
    const double overview_total = view.contour != nullptr ? std::max(contour_total, 0.25) : 8.0;
    const ui_core::Rect avail = region.available_rect();
    const ui_core::Rect strip{avail.min,
                              {avail.max.x, avail.min.y + kOverviewHeight + kStripMargins}};
    region.painter().rect_filled(strip, ui_core::Radii{}, theme.background);
    ui_core::Region inner =
        region.child(ui_core::Layout::top_down().stretched(),
                     ui_core::Rect{strip.min + ui_core::Vec2{0.0f, kStripMargin},
                                   strip.max - ui_core::Vec2{0.0f, kStripMargin}});
    overview_waveform(inner, view, state, overview_total, actions);
    // The child was placed in a rectangle worked out by hand, so the strip is claimed from the
    // region here; otherwise the hairline and the tools bar would be laid over it.
    region.allocate_rect(strip);
    paint_hairline(region, theme.border);
  }
  StageInputs inputs;
  // The canvas has a higher floor than the overview: a contour of 0.3 s gives 0.5 here and 0.3 in
  // the strip above.
  inputs.total = view.contour != nullptr ? std::max(contour_total, 0.5) : 8.0;
  follow_playhead(state, view, inputs.total);
  inputs.has_guide = clip_has_guide(view);
  const velt_pitch_kit::ScaleMask scale =
      view.project.project ? scale_pitch_class_mask(*view.project.project) : velt_pitch_kit::chromatic_scale_mask();
  // Kept in the context between frames so a steady frame reuses the copies' buffers.
  struct StageCanvas {
    CanvasInputs inputs;
  };
  CanvasInputs& canvas = region.context().scratch<StageCanvas>().inputs;
  // Only the notes are copied at this point, since the fit button in the tools row and the curve
  // span both need them.
  fill_canvas_notes(canvas, view.contour);
  inputs.notes = canvas.notes;
  const ui_core::Rect avail = region.available_rect();
  const ui_core::Rect bar{avail.min, {avail.max.x, avail.min.y + kStageRowHeight + kBarMargins}};
  region.painter().rect_filled(bar, ui_core::Radii{}, theme.surface);
  ui_core::Region inner =
      region.child(ui_core::Layout::top_down(),
                   ui_core::Rect{bar.min + ui_core::Vec2{kBarMarginX, kBarMarginY},
                                 bar.max - ui_core::Vec2{kBarMarginX, kBarMarginY}});
  stage_tools_row(inner, view, state, inputs, actions);
  region.allocate_rect(bar);
  paint_hairline(region, theme.border);
  // After the tools row, whose zoom buttons may have moved the window.
  const CurveSpan span = canvas_curve_span(state.canvas, canvas.notes, inputs.total);
  fill_canvas_curves(canvas, view.contour, theme.dark, span.from, span.to);
  show_canvas_and_lane(region, canvas, inputs.total, scale, view, state, actions);
}

void show_workspace(ui_core::Region& region, const ViewContext& view, ViewState& state,
                    Actions& actions) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  region.set_spacing({region.spacing().x, 0.0f});
  show_toolbar(region, view, state, actions);
  paint_hairline(region, theme.border);

  const float width = region.available_rect().width();
  velt_kit::SplitPane pane = velt_kit::split_pane("pitch-main-split", velt_kit::SplitOrientation::Right);
  pane = velt_kit::split_pane_default_first(pane, page_pane_width(state.page_width, width));
  pane = velt_kit::split_pane_min_sizes(pane, kPageMin, kStageMin);
  // Starts from the clamped width, so a width stored in a larger window is cut down before the
  // layout.
  float length = page_pane_width(state.page_width, width);
  velt_kit::split_pane_show(
      pane, region, length,
      [&](ui_core::Region& page) {
        // The split pane writes the length only while its divider is dragged: the width the
        // page got is what is stored back, so a narrow window's proportional share sticks.
        length = page.max_rect().width();
        page.painter().rect_filled(page.max_rect(), ui_core::Radii{}, theme.surface);
        show_page(page, view, state, actions);
      },
      [&](ui_core::Region& stage) { show_stage(stage, view, state, actions); });
  // The page callback has put the width it was given into length by now.
  state.page_width = length;
}

}  // namespace merrow_views
