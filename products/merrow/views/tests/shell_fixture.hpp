// The real App on fixtures for the shell's tests: started on an empty demo folder (so it opens
// an untitled project at once), YIN only, a fake audio output, and windowless frames through
// the harness with the frame's services replaced.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_fixtures.hpp"
#include "merrow-app/app.hpp"
#include "merrow-views/shell/app_frame.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/workspace/page.hpp"
#include "player_fakes.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "ui-harness/harness.hpp"

namespace merrow_views::test_support {

namespace fs = std::filesystem;

struct ShellFixture {
  scratch_dir::ScratchDir dir{"merrow-views"};
  std::shared_ptr<merrow::test_support::FakeAuditionLog> audio = std::make_shared<merrow::test_support::FakeAuditionLog>();
  std::unique_ptr<merrow::App> app;
  std::unique_ptr<AppFrame> frame;
  ui_harness::Harness harness;
  bool close_requested = false;
  std::vector<std::string> dropped;
  bool hovered = false;

  // `microphone`: the capture host recordings use (null: ALSA's); `engine`: the App's
  // (null: one that analyses with YIN alone).
  explicit ShellFixture(std::shared_ptr<audio_device_core::InputHost> microphone)
      : ShellFixture(ui_core::ContextOptions{}, std::move(microphone)) {}
  explicit ShellFixture(ui_core::ContextOptions options = {},
                        std::shared_ptr<audio_device_core::InputHost> microphone = nullptr,
                        std::shared_ptr<merrow_engine::Engine> engine = nullptr)
      : harness(options) {
    merrow::AppCreation c;
    c.texts = &merrow::app_catalogue_texts();
    c.capture_host = std::move(microphone);
    c.engine = engine ? std::move(engine) : merrow::test_support::yin_engine();
    c.presets_file = dir / "custom-presets.tsv";
    c.recordings_folder = [this]() -> std::expected<fs::path, merrow::UserFileError> { return dir.path(); };
    c.demo_folder = [this]() -> std::expected<fs::path, merrow_engine::EngineError> {
      fs::create_directories(dir / "demo");
      return dir / "demo";
    };
    c.player.backend = std::make_shared<merrow::test_support::FakeBackend>(audio);
    auto made = merrow::App::create(std::move(c));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().display());
    app = std::move(*made);
    frame = std::make_unique<AppFrame>(*app, services());
    harness.set_screen({{0, 0}, {1440, 900}});
  }

  FrameServices services() {
    FrameServices s;
    s.take_close_request = [this] { return std::exchange(close_requested, false); };
    s.take_dropped_files = [this] { return std::exchange(dropped, {}); };
    s.files_hovered = [this] { return hovered; };
    s.run_update_controller = false;
    return s;
  }
  // The frames draw the workspace body too (toolbar, canvas, lane, inspector), as the program's.
  void draw_workspace() {
    FrameServices s = services();
    s.workspace = show_workspace;
    frame->on_exit(harness.context());
    frame = std::make_unique<AppFrame>(*app, std::move(s));
  }
  ~ShellFixture() {
    if (frame) frame->on_exit(harness.context());
  }

  const ui_core::FrameOutput& run() {
    return harness.frame([this](ui_core::Context& ctx) { frame->update(ctx); });
  }

  // Frames until `done` holds or 60 s pass; the fake clock follows the real one.
  template <class Done>
  bool run_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      run();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

}  // namespace merrow_views::test_support
