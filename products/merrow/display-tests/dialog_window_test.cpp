// The executor's file dialogs on the real window under Xvfb: the portal is asked with the
// window as parent, the window presents its last frame again while the user chooses (running
// no toolkit frame), and a close request cancels the dialog and stays for the frame loop.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "merrow/gui.hpp"
#include "test-bus/fake_file_chooser.hpp"
#include "test-bus/test_bus.hpp"

namespace merrow {
namespace {

bool use_fixture_display() {
  const char* state = std::getenv("UI_XVFB_STATE");
  if (state == nullptr) return false;
  std::ifstream in(std::filesystem::path(state) / "display");
  std::string display;
  if (!(in >> display)) return false;
  setenv("DISPLAY", display.c_str(), 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  return true;
}

struct Window {
  std::unique_ptr<ui_sdl_shell::Shell> shell;
  ui_core::Context ui{ui_core::ContextOptions{.paint_output = true}};
  std::unique_ptr<HeldWindow> held;
  ui_core::FrameOutput last;

  Window() {
    auto opened = ui_sdl_shell::Shell::open(native_options());
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().display());
    if (!opened) return;
    shell = std::move(*opened);
    held = std::make_unique<HeldWindow>(*shell);
    // One frame, as the loop presents it before a dialog runs.
    last = ui.run_frame(shell->frame_input(), [](ui_core::Context&) {});
    shell->present(last, ui_core::Color{20, 20, 24, 255});
    held->last = &last;
    held->clear = ui_core::Color{20, 20, 24, 255};
  }
};

TEST(DialogWindow, TheDialogSitsOnTheWindowAndTheWindowKeepsDrawing) {
  if (!use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  Window w;
  ASSERT_TRUE(w.shell);
  const auto id = w.shell->x11_window_id();
  ASSERT_TRUE(id.has_value());
  test_bus::PrivateBus bus;
  ASSERT_TRUE(bus.running());

  // The user takes a while: wakes from another thread ask for frames meanwhile, then the
  // window is asked to close.
  test_bus::FakeScript silent;
  silent.silent = true;
  test_bus::FakeFileChooser portal(bus.address(), silent);
  auto dialogs = window_file_dialogs(*w.held, bus.address());
  bool closed = false;
  ExecutorHooks hooks = window_hooks(*w.shell, w.ui, dialogs.get(), [&closed] { closed = true; });
  EXPECT_EQ(hooks.dialog_parent, x11_parent(*id));
  EXPECT_TRUE(hooks.dialog_parent.starts_with("x11:"));

  std::atomic<bool> asked{false};
  const auto before = w.shell->frames_presented();
  const auto frames_before = w.ui.frame_number();
  std::thread user([&, wake = w.shell->waker()] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (portal.calls().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    asked = !portal.calls().empty();
    // Wakes while one is pending collapse into it: spaced out, each is taken on its own.
    for (int i = 0; i < 12; ++i) {
      wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });
  const auto answer = hooks.dialogs->run(save_project_request("Take", "Save Project", hooks.dialog_parent));
  user.join();
  ASSERT_TRUE(asked);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(answer->has_value()) << "closing the window cancels the dialog";
  EXPECT_GE(w.shell->frames_presented(), before + 3) << "the window kept presenting while the dialog was up";
  EXPECT_EQ(w.ui.frame_number(), frames_before) << "no toolkit frame ran while the dialog was up";
  EXPECT_TRUE(w.shell->close_requested()) << "the close request is left for the frame loop";
  EXPECT_TRUE(portal.wait_for_close(std::chrono::seconds(5)));
  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].parent_window, hooks.dialog_parent);
  EXPECT_EQ(calls[0].title, "Save Project");
  EXPECT_FALSE(closed);

  // With the close request pending a new dialog is cancelled at once, before it is shown.
  const auto again = hooks.dialogs->run(open_dialog_request(OpenDialogKind::Audio, "Open", hooks.dialog_parent));
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
}

}  // namespace
}  // namespace merrow
