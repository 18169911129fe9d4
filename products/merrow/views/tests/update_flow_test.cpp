// The self-update flow in the running window: the real frame against the loopback HTTPS
// server, with a synthetic AppImage in a scratch home. An automatic check opens the update
// dialog; quitting while a download runs stops its job before the frame's exit returns.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "loopback.hpp"
#include "shell_fixture.hpp"
#include "update-core/update_prefs.hpp"
#include "update-core/update_state.hpp"
#include "update-kit/update_controller.hpp"
#include "update-kit/update_dialog.hpp"

namespace merrow_views {
namespace {

namespace fs = std::filesystem;
namespace uc = update_core;
using namespace std::chrono_literals;

constexpr const char* kFeedPath = "/api/products/merrow/updates/latest";

std::string appimage_bytes(const std::string& payload) {
  return std::string("\x7F" "ELF\x02\x01\x01\x00" "AI\x02\0\0\0\0\0", 16) + payload;
}

std::string available_reply(const uc::Download& d) {
  return fmt::format(
      R"({{"product":"merrow","currentVersion":"0.1.0","latestVersion":"{}","channel":"stable","updateAvailable":true,)"
      R"("download":{{"version":"{}","fileName":"{}","size":{},"sha256":"{}","url":"{}","platform":"linux-x64","arch":"x86_64","kind":"appimage"}}}})",
      d.version, d.version, d.file_name, d.size, d.sha256, d.url);
}

template <class P>
bool holds(const std::shared_ptr<uc::UpdateState>& state) {
  std::lock_guard lock(state->mutex);
  return std::holds_alternative<P>(state->phase);
}

class UpdateInTheFrame : public ::testing::Test {
 protected:
  // The certificates are made in the real cache before the scratch home replaces it.
  static void SetUpTestSuite() { (void)uc::test::test_pki(); }

  void SetUp() override {
    home = f.dir / "home";
    fs::create_directories(home / "config" / "ostrel-software" / "merrow");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // Automatic checks off until the AppImage is known, and the last check long ago.
    std::ofstream(home / "config" / "ostrel-software" / "merrow" / "updates.json")
        << uc::encode_prefs({false, 0, std::nullopt});

    // The running AppImage, in a layout as the AppImage runtime makes it.
    installed = home / "apps" / "merrow.AppImage";
    const fs::path mount = home / "mount";
    fs::create_directories(installed.parent_path());
    fs::create_directories(mount / "usr" / "bin");
    std::ofstream(installed, std::ios::binary) << appimage_bytes("version 0.1.0");
    ::chmod(installed.c_str(), 0755);
    appimage = {installed.string(), mount.string(), mount / "usr" / "bin" / "merrow"};

    FrameServices& services = f.frame->services();
    services.run_update_controller = true;
    services.update.base.settings = lo.settings;
    services.update.wake = [this] { wakes.fetch_add(1); };
  }

  // Serves a release of `size` bytes, slowly enough that a test can act while it downloads.
  uc::Download serve_release(std::size_t size) {
    const std::string body = appimage_bytes(std::string(size, 'n'));
    const uc::Download release = uc::test::release_for(lo.settings, "1.3.0", body);
    lo.server.set_response(kFeedPath, https_test_server::Response{.body = available_reply(release)});
    lo.server.set_response("/downloads/merrow/" + release.file_name,
                           https_test_server::Response{.body = body, .piece_bytes = 20'000, .piece_pause = 40ms});
    return release;
  }

  // The first frame makes the controller's record; the AppImage is then located and
  // automatic checks turned on, so the next frames check by themselves.
  std::shared_ptr<uc::UpdateState> start_automatic() {
    f.run();
    std::shared_ptr<uc::UpdateState> state = update_kit::update_state_of(f.harness.context());
    EXPECT_NE(state, nullptr);
    if (!state) return state;
    EXPECT_TRUE(holds<uc::PhaseIdle>(state));
    {
      std::lock_guard lock(state->mutex);
      state->appimage = uc::locate_appimage(appimage);
      EXPECT_TRUE(state->appimage.has_value());
      EXPECT_FALSE(state->dialog_open);
    }
    update_kit::apply_dialog_actions(state, std::vector<update_kit::DialogAction>{update_kit::SetAutomatic{true}},
                                     uc::PhaseIdle{});
    return state;
  }

  uc::test::Loopback lo;
  test_support::ShellFixture f;
  fs::path home;
  fs::path installed;
  uc::AppImageEnvironment appimage;
  std::atomic<int> wakes{0};
};

TEST_F(UpdateInTheFrame, AnAutomaticCheckOpensTheDialog) {
  (void)serve_release(100'000);
  const auto state = start_automatic();
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(f.run_until([&] { return holds<uc::PhaseAvailable>(state); }));
  {
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->dialog_open) << "an automatic check that finds a release opens the dialog";
  }
  EXPECT_GE(wakes.load(), 1) << "the finished check asks the window for a frame";
  EXPECT_TRUE(f.run_until([&] { return f.harness.widget_labelled("Download update") != nullptr; }))
      << "the window draws the dialog with its download button";
  EXPECT_TRUE(uc::wait_for_update_job(*state, 30s));
}

TEST_F(UpdateInTheFrame, ExitDuringADownloadStopsTheJob) {
  // 6 MB in 20 kB pieces 40 ms apart: twelve seconds, far longer than the test runs it.
  const uc::Download release = serve_release(6'000'000);
  const auto state = start_automatic();
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(f.run_until([&] { return holds<uc::PhaseAvailable>(state); }));
  // The dialog's download button raises this action.
  update_kit::apply_dialog_actions(state, std::vector<update_kit::DialogAction>{update_kit::StartDownload{release}},
                                   uc::PhaseAvailable{release});
  ASSERT_TRUE(f.run_until([&] { return holds<uc::PhaseDownloading>(state); }));
  f.run();

  f.frame->on_exit(f.harness.context());
  EXPECT_TRUE(uc::wait_for_update_job(*state, 0ms)) << "the download job ended before on_exit returned";
  EXPECT_FALSE(holds<uc::PhaseReady>(state));
  EXPECT_FALSE(fs::exists(home / "cache" / "ostrel-software" / "merrow" / "updates" / release.file_name))
      << "no staged installer is left from a stopped download";
  f.run();  // frames after exit do nothing
}

}  // namespace
}  // namespace merrow_views
