// The update controller runs in the frame, and the Help menu carries its row once it has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "merrow-views/shell/root_layout.hpp"
#include "shell_fixture.hpp"
#include "update-core/update_prefs.hpp"
#include "update-kit/update_controller.hpp"

namespace merrow_views {
namespace {

namespace fs = std::filesystem;

// Preferences in a scratch home with a check made just now, so the controller starts no job.
void private_update_home(const fs::path& home) {
  fs::create_directories(home / "config" / "ostrel-software" / "merrow");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  std::ofstream(home / "config" / "ostrel-software" / "merrow" / "updates.json")
      << update_core::encode_prefs({true, update_core::unix_now_seconds(), std::nullopt});
}

bool help_menu_has_update_row(ui_harness::Harness& h, ViewContext& view, ViewState& state) {
  for (int i = 0; i < 3; ++i) {
    h.frame([&](ui_core::Context& ctx) {
      WorkspaceMenuState menus = menu_state(view, state);
      workspace_menus_frame(ctx, menus, WorkspaceMenu::help);
    });
  }
  return h.widget_labelled("Software Update") != nullptr;
}

TEST(UpdateRow, TheHelpMenuShowsSoftwareUpdateOnceTheControllerRan) {
  test_support::ShellFixture f;
  private_update_home(f.dir / "home");
  ViewContext view;
  ViewState state = merrow::workspace_defaults();
  EXPECT_FALSE(help_menu_has_update_row(f.harness, view, state));

  f.frame->services().run_update_controller = true;
  f.run();
  ASSERT_NE(update_kit::update_state_of(f.harness.context()), nullptr);
  EXPECT_TRUE(help_menu_has_update_row(f.harness, view, state));
}

}  // namespace
}  // namespace merrow_views
