// Steady frames of the kit's chrome allocate nothing in the kit's own calls: the status bar
// with a detail text longer than any inline string, counted from the fifth frame on, and cells
// that alternate scoped themes. (The desktop program's menu bar is counted with its menus.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "alloc-guard/alloc_guard.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/containers.hpp"

namespace steady_frame_test {

struct Chrome {
  ui_harness::Harness h;
  std::string title = "SwiftF0 \u00B7 44.1 kHz \u00B7 17 notes \u00B7 100%";
  std::string detail = "Chromatic \u00B7 Detected Key: B Minor (62%)";
  std::uint64_t status_allocations = 0;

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
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      theme.reduced_motion = true;
      velt_kit::install_theme(theme, ctx);
      velt_kit::StatusBar status;
      status.id = ui_core::Id::global("status");
      status.title = title;
      status.detail = detail;
      ui_core::Region whole(ctx, ui_core::Id::global("status-panel"), ui_core::Rect{{0, 0}, {1200, 800}});
      status_allocations += counted(count, [&] { (void)velt_kit::status_bar_frame_ui(status, whole); });
    });
  }
};

TEST(KitSteadyFrame, StatusBarAllocatesNothing) {
  Chrome c;
  for (int i = 0; i < 10; ++i) c.frame(i >= 4);
  EXPECT_EQ(c.status_allocations, 0u);
}

// A row of cells that alternate between two scoped looks, as the inspector's knob grid draws
// them: each cell's style copy and scoped theme are shared from frame to frame.
TEST(KitSteadyFrame, CellsAlternatingScopedThemesAllocateNothing) {
  ui_harness::Harness h;
  std::uint64_t allocations = 0;
  int bodies = 0;
  for (int frame = 0; frame < 10; ++frame) {
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      velt_kit::install_theme(theme, ctx);
      ui_core::Region row(ctx, ui_core::Id::global("row"), ui_core::Rect{{0, 0}, {800, 60}},
                          ui_core::Layout::left_to_right());
      allocations += Chrome::counted(frame >= 4, [&] {
        for (int i = 0; i < 8; ++i) {
          velt_kit::Theme cell = theme;
          cell.accent = i % 2 == 0 ? theme.accent : theme.text_muted;
          velt_kit::with_theme_style(cell, row, [&](ui_core::Region& body) {
            EXPECT_EQ(velt_kit::theme_for_ui(body).accent, cell.accent);
            ++bodies;
          });
        }
      });
    });
  }
  EXPECT_EQ(bodies, 80);
  EXPECT_EQ(allocations, 0u);
}

}  // namespace steady_frame_test
