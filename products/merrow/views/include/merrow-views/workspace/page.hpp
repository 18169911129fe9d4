// The workspace body while a project is open: the toolbar, then the page pane on the right
// and the stage on the left (overview strip, stage tools row; the canvas below them). The
// root layout runs it through the frame's workspace hook.
//
// Threads: GUI thread.
#pragma once

#include <vector>

#include "merrow-app/app_action.hpp"
#include "merrow-views/shell/view_context.hpp"
#include "ui-core/region.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"

namespace merrow_views {

using Actions = std::vector<merrow::AppAction>;

// The page pane's width for a stored width and the workspace width:
// clamp(stored, 292, clamp(0.48 w, 320, 620)).
float page_pane_width(float stored, float workspace_width);

// Allocates the whole width by one point in `color`.
void paint_hairline(ui_core::Region& region, ui_core::Color color);

// Follow playhead while playing: when the playhead leaves the first 88 % of the visible
// window (or lies before it), the window moves to put it 18 % in.
void follow_playhead(ViewState& state, const ViewContext& view, double total);

// The canvas's records of a frame, in order: a selection replaces the view state's, seek,
// play-from, loop range and audition become player actions, every other record is queued
// unchanged (its own action, tags below 20).
void route_canvas_edits(std::vector<velt_pitch_kit::CanvasEdit>& edits, ViewState& state, Actions& actions);

void show_workspace(ui_core::Region& region, const ViewContext& view, ViewState& state, Actions& actions);
void show_stage(ui_core::Region& region, const ViewContext& view, ViewState& state, Actions& actions);

}  // namespace merrow_views
