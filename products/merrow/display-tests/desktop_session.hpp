// What a desktop adds around the window under test: a click-to-focus window manager
// (openbox) on the display, and another program's window beside ours to click, so that the
// window loses its focus as a user's click elsewhere takes it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

struct xcb_connection_t;

namespace merrow::e2e {

// openbox on `display`, focus on click, until destroyed.
class WindowManager {
 public:
  WindowManager(const std::string& display, const std::filesystem::path& dir);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  // It manages the display (it announced itself on the root window) within `limit`.
  bool wait_running(std::chrono::milliseconds limit);

 private:
  std::string display_;
  pid_t pid_ = -1;
};

// A plain window of this process (another X client than the window under test), mapped at
// a place of the screen.
class OtherClient {
 public:
  OtherClient(const std::string& display, int x, int y, int width, int height);
  ~OtherClient();
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;
  std::string id() const { return std::to_string(window_); }

 private:
  xcb_connection_t* c_ = nullptr;
  std::uint32_t window_ = 0;
};

// The window that has the keyboard focus, as xdotool reports it ("" when none).
std::string focused_window();

}  // namespace merrow::e2e
