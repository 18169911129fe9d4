// The canvas's steady frames allocate nothing: a zoomed view of a long take panned to and fro
// over the stretch it has shown, and a pitch drag held and moved over it. Tiles, their kept
// meshes and shape lists, paths, glyphs and the edit list reuse what earlier frames left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "long_take.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"

namespace velt_pitch_kit::scene_tests {
namespace steady_frames_test {

const ui_core::Rect kScreen{{0, 0}, {1440, 900}};

struct LongTakeCanvas {
  LongTake take = long_take();
  std::vector<GuideNote> guide;
  Selection selection;
  ui_core::Context ctx;
  CanvasView view = canvas_view_new();
  CanvasOutput out;
  ui_core::FrameInput in;

  LongTakeCanvas() {
    for (std::size_t i = 0; i < take.notes.size(); i += 4) {
      const NoteBlob& n = take.notes[i];
      guide.push_back({n.start, n.end, std::round(n.pitch), static_cast<std::uint8_t>(i % 3)});
    }
    for (std::size_t i = 0; i < 20; ++i) selection.insert(take.notes[640 + i].id);
    view.zoom = 24.0;
    view.offset = take.notes[650].start - 0.5 * take.total / 24.0;
    in.screen = kScreen;
  }

  // One frame with `events`; its allocations and frees when `counted`.
  std::uint64_t frame(std::vector<ui_core::Event> events, bool counted) {
    in.time += 1.0 / 60.0;
    in.events = std::move(events);
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      std::optional<alloc_guard::AudioSection> section;
      if (counted) section.emplace();
      ctx.recycle(ctx.run_frame(in, [&](ui_core::Context& c) {
        velt_kit::install_theme(velt_kit::theme_dark_defaults(), c);
        ui_core::Region canvas(c, ui_core::Id::global("canvas"), kScreen);
        CanvasFrame f = canvas_frame_new("steady-canvas", take.notes, take.total);
        f.contour_a = take.source;
        f.contour_b = take.target;
        f.guide = guide;
        f.selection = &selection;
        f.playhead = take.notes[640].start + 1.0;
        f.lane_override = LaneKind::Gain;
        f.revision = 1;
        pitch_canvas_ui(canvas, f, view, out);
      }));
    }
    return alloc_guard::audio_section_violations() - before;
  }
};

// A sweep of a zoom-24 view 36 points a frame one way and back, as a horizontal wheel
// pans it: new tiles come in and old ones leave on every few frames.
std::uint64_t sweep(LongTakeCanvas& c, int frames, bool counted) {
  std::uint64_t allocations = 0;
  for (const float sign : {1.0f, -1.0f})
    for (int i = 0; i < frames; ++i)
      allocations += c.frame({ui_core::PointerMovedEvent{{700, 420}},
                              ui_core::WheelEvent{{sign * 36.0f, 0.0f}, ui_core::Modifiers{}}},
                             counted);
  return allocations;
}

TEST(CanvasSteadyFrames, APanOverShownTilesAllocatesNothing) {
  LongTakeCanvas c;
  const double start = c.view.offset;
  (void)sweep(c, 200, false);
  EXPECT_EQ(sweep(c, 200, true), 0u);
  EXPECT_NEAR(c.view.offset, start, 1e-6);  // it panned and came back
}

TEST(CanvasSteadyFrames, AHeldPitchDragAllocatesNothing) {
  LongTakeCanvas c;
  (void)c.frame({ui_core::PointerMovedEvent{{700, 420}}}, false);
  // A point on a selected note to press on, found by hovering down its middle.
  const NoteBlob& target = c.take.notes[650];
  const double mid = 0.5 * (target.start + target.end);
  const float x = 64.0f + static_cast<float>((mid - c.out.visible_start) / (c.out.visible_end - c.out.visible_start)) *
                              (kScreen.max.x - 24.0f - 64.0f);
  std::optional<ui_core::Vec2> grab;
  for (float y = 30.0f; y < kScreen.max.y - 20.0f && !grab; y += 2.0f) {
    (void)c.frame({ui_core::PointerMovedEvent{{x, y}}}, false);
    if (c.out.hovered_note && c.selection.contains(*c.out.hovered_note)) grab = ui_core::Vec2{x, y};
  }
  ASSERT_TRUE(grab);
  (void)c.frame({ui_core::PointerButtonEvent{*grab, ui_core::PointerButton::Primary, true,
                                             ui_core::Modifiers{}}},
                false);
  std::uint64_t allocations = 0;
  for (int i = 1; i < 240; ++i) {
    // Up and down over several rows, so that the pressed note's pitch changes and auditions.
    const float swing = 48.0f * std::sin(static_cast<float>(i) * 0.07f) - 12.0f;
    allocations +=
        c.frame({ui_core::PointerMovedEvent{{grab->x + 0.25f * swing, grab->y + swing}}}, i > 120);
  }
  EXPECT_TRUE(c.view.drag.has_value());
  EXPECT_EQ(allocations, 0u);
}

}  // namespace steady_frames_test
}  // namespace velt_pitch_kit::scene_tests
