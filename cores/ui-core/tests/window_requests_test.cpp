/*
 * Checks what a frame reports to the window around it and what it reads back from it: commands,
 * title bar zones, the system theme, the pixel scale and the viewport id. Requests and theme
 * reports belong to a single frame, and when a pass is discarded only the kept pass counts. The
 * last test also closes popups directly on the context, outside a frame.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"

namespace {

TEST(WindowRequests, OnlyTheKeptPassRequestsAndMarks) {
  ui_harness::Harness h;
  // The callback runs twice because of the discard, so each request is made twice and must still
  // come out once.
  const auto& out = h.frame([](ui_core::Context& ctx) {
    ctx.request_window_command(ui_core::WindowCommand::maximize);
    ctx.mark_window_zone({{0, 0}, {800, 40}}, ui_core::WindowZoneKind::move);
    ctx.mark_window_zone({{700, 0}, {760, 40}}, ui_core::WindowZoneKind::control);
    ctx.mark_window_zone({{0, 0}, {std::numeric_limits<float>::infinity(), 40}},
                         ui_core::WindowZoneKind::move);                        // dropped
    ctx.mark_window_zone({{10, 10}, {10, 40}}, ui_core::WindowZoneKind::move);  // empty
    ctx.request_discard("measure the title bar");
  });
  EXPECT_EQ(out.passes, 2);
  EXPECT_EQ(out.window_commands, (std::vector<ui_core::WindowCommand>{ui_core::WindowCommand::maximize}));
  // Zones keep the order in which they were marked; the control zone lies inside the move zone and
  // does not cut it.
  EXPECT_EQ(out.window_zones,
            (std::vector<ui_core::WindowZone>{{{{0, 0}, {800, 40}}, ui_core::WindowZoneKind::move},
                                              {{{700, 0}, {760, 40}}, ui_core::WindowZoneKind::control}}));
  const auto& next = h.frame([](ui_core::Context&) {});
  EXPECT_TRUE(next.window_commands.empty());
  EXPECT_TRUE(next.window_zones.empty());
}

TEST(WindowRequests, SystemThemeIsReadInTheFrameThatReportsIt) {
  ui_harness::Harness h;
  std::vector<std::optional<ui_core::SystemTheme>> seen;
  const auto ui = [&](ui_core::Context& ctx) { seen.push_back(ctx.system_theme_reported()); };
  h.frame(ui);
  // Both events are queued for one frame, and the later one, light, is what that frame reads. The
  // frame after it reads nothing, since the report is not remembered.
  h.event(ui_core::SystemThemeEvent{ui_core::SystemTheme::dark})
      .event(ui_core::SystemThemeEvent{ui_core::SystemTheme::light});
  h.frame(ui);
  h.frame(ui);
  EXPECT_EQ(seen, (std::vector<std::optional<ui_core::SystemTheme>>{std::nullopt, ui_core::SystemTheme::light,
                                                                    std::nullopt}));
}

TEST(WindowRequests, RectanglesRoundToPhysicalPixels) {
  ui_harness::Harness h;
  h.frame([](ui_core::Context& ctx) {
    EXPECT_EQ(ctx.round_to_pixels({{10.2f, 10.6f}, {20.5f, 30.4f}}), (ui_core::Rect{{10, 11}, {21, 30}}));
  });
  h.set_pixels_per_point(2.0f);
  h.frame([](ui_core::Context& ctx) {
    EXPECT_EQ(ctx.pixels_per_point(), 2.0f);
    // Edges snap to half points at this scale: 10.6 × 2 = 21.2 rounds to 21, which is 10.5, and
    // 20.3 × 2 = 40.6 rounds to 41, which is 20.5.
    EXPECT_EQ(ctx.round_to_pixels({{10.2f, 10.6f}, {20.3f, 30.8f}}), (ui_core::Rect{{10.0f, 10.5f}, {20.5f, 31.0f}}));
  });
}

TEST(WindowRequests, TheFramesViewportAndClosingTheOpenPopup) {
  ui_harness::Harness h;
  std::uint64_t seen = 99;
  h.frame([&](ui_core::Context& ctx) { seen = ctx.viewport_id(); });
  EXPECT_EQ(seen, ui_core::kRootViewport);
  h.set_viewport_id(4);
  h.frame([&](ui_core::Context& ctx) { seen = ctx.viewport_id(); });
  EXPECT_EQ(seen, 4u);

  ui_core::Context& ctx = h.context();
  ctx.open_popup(ui_core::Id::global("menu"));
  ctx.close_open_popup();
  EXPECT_FALSE(ctx.any_popup_open());
  ctx.close_open_popup();  // none open: nothing happens
  EXPECT_FALSE(ctx.any_popup_open());
}

}  // namespace
