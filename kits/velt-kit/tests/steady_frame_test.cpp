// Steady frames of the title bar's kit pieces allocate nothing in the kit's own calls: the
// workspace menu bar with its menus closed and the status bar with a detail text longer than
// any inline string, counted from the fifth frame on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "alloc-guard/alloc_guard.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/desktop/workspace_menus.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/menu_bar.hpp"

namespace {

using namespace velt_kit;
using ui_core::Context;
using ui_core::Id;
using ui_core::Rect;
using ui_core::Region;

struct Chrome {
  ui_harness::Harness h;
  WorkspaceMenuState menus;
  std::string title = "SwiftF0 \u00B7 44.1 kHz \u00B7 17 notes \u00B7 100%";
  std::string detail = "Chromatic \u00B7 Detected Key: B Minor (62%)";
  std::uint64_t menu_allocations = 0;
  std::uint64_t status_allocations = 0;

  Chrome() {
    menus.catalog = Catalog{workspace_menu_texts(), {}, 0};
    menus.ready = true;
  }

  template <class Fn>
  static std::uint64_t counted(bool on, Fn&& body) {
    if (!on) {
      body();
      return 0;
    }
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      const alloc_guard::AudioSection section;
      body();
    }
    return alloc_guard::audio_section_violations() - before;
  }

  void frame(bool count) {
    h.frame([&](Context& ctx) {
      Theme theme = theme_dark_defaults();
      theme.reduced_motion = true;
      install_theme(theme, ctx);
      Region bar(ctx, Id::global("bar"), Rect{{10, 8}, {900, 34}}, ui_core::Layout::left_to_right());
      menu_allocations += counted(count, [&] {
        themed_menu_bar(bar, [&](Region& b) { (void)workspace_menu_bar(b, menus); });
      });
      StatusBar status;
      status.id = Id::global("status");
      status.title = title;
      status.detail = detail;
      Region whole(ctx, Id::global("status-panel"), Rect{{0, 0}, {1200, 800}});
      status_allocations += counted(count, [&] { (void)status_bar_frame_ui(status, whole); });
    });
  }
};

TEST(KitSteadyFrame, MenuBarAndStatusBarAllocateNothing) {
  Chrome c;
  for (int i = 0; i < 10; ++i) c.frame(i >= 4);
  EXPECT_EQ(c.menu_allocations, 0u);
  EXPECT_EQ(c.status_allocations, 0u);
}

// With a heading's menu open the bar draws the menu's panel and rows every frame, in a
// second layer and under the menu's own ids; none of that may allocate once shown.
TEST(KitSteadyFrame, MenuBarWithAMenuOpenAllocatesNothing) {
  for (const char* heading : {"File", "Edit", "Help"}) {
    Chrome c;
    for (int i = 0; i < 3; ++i) c.frame(false);
    const ui_core::WidgetRecord* title = c.h.widget_labelled(heading);
    ASSERT_NE(title, nullptr) << heading;
    const ui_core::Vec2 at = title->rect.center();
    c.h.move_to(at).press(at);
    c.frame(false);
    c.h.release(at);
    for (int i = 0; i < 4; ++i) c.frame(false);
    ASSERT_TRUE(c.h.context().any_popup_open()) << heading;
    for (int i = 0; i < 10; ++i) c.frame(true);
    EXPECT_TRUE(c.h.context().any_popup_open()) << heading;
    EXPECT_EQ(c.menu_allocations, 0u) << heading;
    EXPECT_EQ(c.status_allocations, 0u) << heading;
  }
}

// A row of cells that alternate between two scoped looks, as the inspector's knob grid draws
// them: each cell's style copy and scoped theme are shared from frame to frame.
TEST(KitSteadyFrame, CellsAlternatingScopedThemesAllocateNothing) {
  ui_harness::Harness h;
  std::uint64_t allocations = 0;
  int bodies = 0;
  for (int frame = 0; frame < 10; ++frame) {
    h.frame([&](Context& ctx) {
      Theme theme = theme_dark_defaults();
      install_theme(theme, ctx);
      Region row(ctx, Id::global("row"), Rect{{0, 0}, {800, 60}}, ui_core::Layout::left_to_right());
      allocations += Chrome::counted(frame >= 4, [&] {
        for (int i = 0; i < 8; ++i) {
          Theme cell = theme;
          cell.accent = i % 2 == 0 ? theme.accent : theme.text_muted;
          with_theme_style(cell, row, [&](Region& body) {
            EXPECT_EQ(theme_for_ui(body).accent, cell.accent);
            ++bodies;
          });
        }
      });
    });
  }
  EXPECT_EQ(bodies, 80);
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
