#include <gtest/gtest.h>

#include <vector>

#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"

namespace {

using ui_core::Context;
using ui_core::Rect;
using ui_core::SystemTheme;
using ui_core::SystemThemeEvent;
using ui_core::WindowCommand;
using ui_core::WindowZone;
using ui_core::WindowZoneKind;
using ui_harness::Harness;

TEST(WindowRequests, OnlyTheKeptPassRequestsAndMarks) {
  Harness h;
  const auto& out = h.frame([](Context& ctx) {
    ctx.request_window_command(WindowCommand::maximize);
    ctx.mark_window_zone({{0, 0}, {800, 40}}, WindowZoneKind::move);
    ctx.mark_window_zone({{700, 0}, {760, 40}}, WindowZoneKind::control);
    ctx.mark_window_zone({{0, 0}, {std::numeric_limits<float>::infinity(), 40}}, WindowZoneKind::move);  // dropped
    ctx.mark_window_zone({{10, 10}, {10, 40}}, WindowZoneKind::move);                                    // empty
    ctx.request_discard("measure the title bar");
  });
  EXPECT_EQ(out.passes, 2);
  EXPECT_EQ(out.window_commands, (std::vector<WindowCommand>{WindowCommand::maximize}));
  EXPECT_EQ(out.window_zones, (std::vector<WindowZone>{{{{0, 0}, {800, 40}}, WindowZoneKind::move},
                                                      {{{700, 0}, {760, 40}}, WindowZoneKind::control}}));
  const auto& next = h.frame([](Context&) {});
  EXPECT_TRUE(next.window_commands.empty());
  EXPECT_TRUE(next.window_zones.empty());
}

TEST(WindowRequests, SystemThemeIsReadInTheFrameThatReportsIt) {
  Harness h;
  std::vector<std::optional<SystemTheme>> seen;
  const auto ui = [&](Context& ctx) { seen.push_back(ctx.system_theme_reported()); };
  h.frame(ui);
  h.event(SystemThemeEvent{SystemTheme::dark}).event(SystemThemeEvent{SystemTheme::light});
  h.frame(ui);
  h.frame(ui);
  EXPECT_EQ(seen, (std::vector<std::optional<SystemTheme>>{std::nullopt, SystemTheme::light, std::nullopt}));
}

TEST(WindowRequests, RectanglesRoundToPhysicalPixels) {
  Harness h;
  h.frame([](Context& ctx) {
    EXPECT_EQ(ctx.round_to_pixels({{10.2f, 10.6f}, {20.5f, 30.4f}}), (Rect{{10, 11}, {21, 30}}));
  });
  h.set_pixels_per_point(2.0f);
  h.frame([](Context& ctx) {
    EXPECT_EQ(ctx.pixels_per_point(), 2.0f);
    EXPECT_EQ(ctx.round_to_pixels({{10.2f, 10.6f}, {20.3f, 30.8f}}), (Rect{{10.0f, 10.5f}, {20.5f, 31.0f}}));
  });
}

TEST(WindowRequests, TheFramesViewportAndClosingTheOpenPopup) {
  Harness h;
  std::uint64_t seen = 99;
  h.frame([&](Context& ctx) { seen = ctx.viewport_id(); });
  EXPECT_EQ(seen, ui_core::kRootViewport);
  h.set_viewport_id(4);
  h.frame([&](Context& ctx) { seen = ctx.viewport_id(); });
  EXPECT_EQ(seen, 4u);

  Context& ctx = h.context();
  ctx.open_popup(ui_core::Id::global("menu"));
  ctx.close_open_popup();
  EXPECT_FALSE(ctx.any_popup_open());
  ctx.close_open_popup();  // none open: nothing happens
  EXPECT_FALSE(ctx.any_popup_open());
}

}  // namespace
