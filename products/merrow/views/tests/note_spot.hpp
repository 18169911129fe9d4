// Where a note of the app's contour is drawn in the harness's last frame, rebuilt from the
// notes and view the canvas drew from: the windowless tests and the end-to-end twin click
// notes there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "merrow-app/app.hpp"
#include "merrow-views/workspace/canvas_handoff.hpp"
#include "ui-harness/harness.hpp"
#include "velt-pitch-kit/view/blob_geometry.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"
#include "velt-pitch-kit/records/scale_mask.hpp"

namespace merrow_views::test_support {

struct NoteSpot {
  ui_core::Vec2 centre;
  float row_height = 0.0f;
  std::uint64_t id = 0;
};

// Note `index` in time order; none without a contour, a drawn canvas or that many notes.
inline std::optional<NoteSpot> note_spot(const merrow::App& app, const ui_harness::Harness& harness, std::size_t index) {
  namespace vpk = velt_pitch_kit;
  if (!app.clip_contour) return std::nullopt;
  const merrow_engine::ContourRender& contour = *app.clip_contour;
  CanvasInputs inputs;
  fill_canvas_notes(inputs, &contour);
  std::vector<const vpk::NoteBlob*> notes;
  for (const vpk::NoteBlob& n : inputs.notes) notes.push_back(&n);
  std::stable_sort(notes.begin(), notes.end(), [](const auto* a, const auto* b) { return a->start < b->start; });
  if (index >= notes.size()) return std::nullopt;
  const ui_core::WidgetRecord* grid = harness.widget(ui_core::Id::global("merrow-canvas").child("grid"));
  if (grid == nullptr) return std::nullopt;
  // The plot scrolls vertically inside the recorded viewport; rebuild its geometry the way
  // the canvas does from the view it left behind.
  const vpk::CanvasView& view = app.workspace.canvas;
  const vpk::VisibleWindow window = vpk::visible_window(view, std::max(contour.duration, 0.5));
  const float row_h = vpk::plot_geometry(ui_core::Rect{}, window, view.row_height).row_height;
  const float content_h = std::max(view.plot_height, row_h * static_cast<float>(vpk::kPitchRows));
  const float top = grid->rect.min.y - view.scroll_y;
  const ui_core::Rect content{{grid->rect.min.x, top}, {grid->rect.max.x, top + content_h}};
  const vpk::PlotGeometry g = vpk::plot_geometry(content, window, view.row_height);
  const vpk::BlobRect b = vpk::blob_rect(*notes[index], g, nullptr, vpk::chromatic_scale_mask());
  return NoteSpot{{0.5f * (b.x0 + b.x1), b.centre_y()}, g.row_height, notes[index]->id};
}

}  // namespace merrow_views::test_support
