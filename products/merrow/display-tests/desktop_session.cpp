/*
 * Spawns a window manager process and opens a second X client, so that a test can move the
 * keyboard focus away from the window under test and see where it went. The WindowManager
 * constructor writes the configuration and starts openbox without waiting for it, so wait_running
 * must succeed before a test relies on focus behaviour; the destructor ends and reaps the process.
 * OtherClient works over an xcb connection of its own, and its id can be compared with what
 * focused_window returns.
 */
#include "desktop_session.hpp"

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "end_to_end_driver.hpp"

extern char** environ;

namespace merrow::e2e {

WindowManager::WindowManager(const std::string& display, const std::filesystem::path& dir) : display_(display) {
  const std::filesystem::path config = dir / "openbox.xml";
  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                           "  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
                           "</openbox_config>\n";
  // Its home and XDG folders are the session's: openbox keeps a log and sessions in its cache.
  const std::filesystem::path home = dir / "openbox-home";
  const std::vector<std::string> own = {"DISPLAY=" + display, "HOME=" + home.string(),
                                        "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                        "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_DATA_HOME=" + (home / ".local/share").string()};
  std::filesystem::create_directories(home);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    // The name still carries its "=", so the prefix test matches whole names: an inherited
    // "HOME=/x" is dropped, while "HOMEPAGE=x" is kept.
    if (std::none_of(own.begin(), own.end(), [&](const std::string& o) { return o.starts_with(name); }))
      env.emplace_back(entry);
  }
  env.insert(env.end(), own.begin(), own.end());
  std::vector<char*> envp;
  // These pointers refer into the strings of env, so env must not grow or change between here and
  // the spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = "openbox", option = "--config-file", path = config.string();
  char* argv[] = {program.data(), option.data(), path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (dir / "openbox.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The spawn functions return the error instead of setting errno. A pid of -1 makes wait_running
  // fail at once and leaves the destructor nothing to kill.
  if (::posix_spawnp(&pid_, "openbox", &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

WindowManager::~WindowManager() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Asked to end first, with up to ten seconds to do so. waitpid also reaps the process, so no
  // zombie stays behind in either branch.
  if (!poll([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10s, 20ms)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
}

bool WindowManager::wait_running(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return false;
  return poll(
      [&] {
        // xprop prints "window id # 0x..." once the property is set on the root window; until then
        // it prints a "not found" text, which lacks these words.
        return run_command("DISPLAY=" + display_ + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
               std::string::npos;
      },
      limit, 100ms);
}

OtherClient::OtherClient(const std::string& display, int x, int y, int width, int height) {
  c_ = xcb_connect(display.c_str(), nullptr);
  // A failed connection is still an allocated object, so the destructor has to disconnect it;
  // window_ stays 0 and no window is destroyed.
  if (xcb_connection_has_error(c_) != 0) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  window_ = xcb_generate_id(c_);
  const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_FOCUS_CHANGE};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  static constexpr char kTitle[] = "another program";
  // The length leaves out the terminating zero, which X string properties do not carry.
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof kTitle - 1, kTitle);
  // Placed where asked (a program-given position the window manager keeps), and focusable.
  const std::uint32_t size_hints[18] = {1u | 4u, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      size_hints);
  const std::uint32_t wm_hints[9] = {1u, 1u};  // InputHint: takes the focus
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, wm_hints);
  xcb_map_window(c_, window_);
  // xcb only queues the requests above; without the flush the window might not appear, as nothing
  // later here sends them.
  xcb_flush(c_);
}

OtherClient::~OtherClient() {
  if (c_ == nullptr) return;
  if (window_ != 0) xcb_destroy_window(c_, window_);
  xcb_flush(c_);
  xcb_disconnect(c_);
}

std::string focused_window() {
  // xdotool takes the display from this process's own DISPLAY, unlike wait_running, which names it
  // in the command, so the variable must point at the display under test.
  std::string id = run_command("xdotool getwindowfocus 2>/dev/null");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

}  // namespace merrow::e2e
