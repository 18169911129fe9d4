// A canvas in a windowless frame for the tests: the dark theme installed, a root region
// over `root`, the frame built from `notes` and tweaked by the test, the output kept.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "ui-core/input.hpp"
#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"

namespace velt_pitch_kit::scene_tests {

// The modifier sets the scripted input holds.
inline constexpr ui_core::Modifiers kShift{.shift = true};
inline constexpr ui_core::Modifiers kCtrl{.ctrl = true};
inline constexpr ui_core::Modifiers kAlt{.alt = true};

inline NoteBlob note(BlobKey id, double start, double end, float pitch) {
  NoteBlob n;
  n.id = id;
  n.start = start;
  n.end = end;
  n.pitch = pitch;
  n.detected_pitch = pitch;
  return n;
}

struct CanvasScene {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  ui_core::Rect root{{0, 0}, {640, 400}};
  CanvasView view = canvas_view_new();
  std::vector<NoteBlob> notes;
  double total = 10.0;
  CanvasOutput out;

  const ui_core::FrameOutput& frame(const std::function<void(CanvasFrame&)>& tweak = {}) {
    return h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      ui_core::Region region(ctx, ui_core::Id::global("root"), root);
      CanvasFrame f = canvas_frame_new("merrow-canvas", notes, total);
      if (tweak) tweak(f);
      out = pitch_canvas_ui(region, f, view);
    });
  }

  // The edits' kinds in order.
  std::vector<int> kinds() const {
    std::vector<int> k;
    for (const CanvasEdit& e : out.edits) k.push_back(canvas_edit_kind(e));
    return k;
  }
  std::vector<ui_core::ShapeRecord> shapes(ui_core::ShapeKind kind) const {
    std::vector<ui_core::ShapeRecord> s;
    for (const ui_core::ShapeRecord& r : h.last().shapes)
      if (r.kind == kind) s.push_back(r);
    return s;
  }
  std::vector<ui_core::ShapeRecord> shapes_at(ui_core::ShapeKind kind, ui_core::Rect rect) const {
    std::vector<ui_core::ShapeRecord> s;
    for (const ui_core::ShapeRecord& r : shapes(kind))
      if (r.rect == rect) s.push_back(r);
    return s;
  }
  bool has_text(std::string_view t) const {
    for (const auto& r : h.last().texts)
      if (r.text == t) return true;
    return false;
  }
};

}  // namespace velt_pitch_kit::scene_tests
