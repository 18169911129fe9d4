// The desktop role of merrow: the window (title "Merrow", 1440 x 900 points, at least
// 990 x 690, the program's application id and icon), the one App built once the window and
// its GL context exist, and the frame loop that drives it until the window closes.
//
// Threads: the main thread (the window's); the App's services wake it from theirs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "merrow-app/app.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/file_dialogs.hpp"
#include "merrow-app/gui_ports.hpp"
#include "ui-core/context.hpp"
#include "ui-sdl-shell/shell.hpp"

namespace merrow {

inline constexpr std::string_view kWindowTitle = "Merrow";
inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 990;
inline constexpr int kWindowMinHeight = 690;

// The desktop's application id (the MERROW_APP_ID build setting).
std::string_view app_id();
// The embedded 256 x 256 PNG of the window icon.
std::span<const std::uint8_t> icon_png();
// A PNG decoded into RGBA rows; none when it is not a PNG libpng can read.
std::optional<ui_sdl_shell::WindowIcon> decode_icon(std::span<const std::uint8_t> png);

// The window options; a failed icon decode leaves the window without icon.
ui_sdl_shell::ShellOptions native_options();

// What the window hands the App's factory.
struct CreationContext {
  ui_sdl_shell::Shell& shell;
  ui_core::Context& ui;
  KeyValueStore& store;
  // The ONNX Runtime library the user chose (--ort-library, else the settings); none: the
  // locator's own search.
  std::optional<std::filesystem::path> onnx_runtime = {};
  std::string onnx_runtime_origin = {};
};

// The App over the window's services and the program's plug-in services; App::create's error.
std::expected<std::unique_ptr<App>, AppStartError> create_app(CreationContext& context,
                                                             std::optional<std::filesystem::path> path);

// A frame's input with everything that would act on the views taken out (presses, typing,
// wheel, all but the last pointer move), for the input that comes while a file dialog is
// open; releases, focus, pointer gone, the pointer's last place and the theme pass, so no key
// or button stays held and the next frame knows where the pointer is.
ui_core::FrameInput held_input(ui_core::FrameInput input);

// The window while a file dialog is open. No toolkit frame runs (the dialogs run after the
// frame): the last complete frame is presented again whenever the window wakes, and the input
// that came meanwhile is held for the next frame as `held_input` leaves it.
struct HeldWindow {
  explicit HeldWindow(ui_sdl_shell::Shell& window) : shell(window) {}
  ui_sdl_shell::Shell& shell;
  const ui_core::FrameOutput* last = nullptr;  // the last presented frame; none: nothing drawn
  ui_core::Color clear{};
  std::vector<ui_core::Event> held;            // for the next frame, in arrival order
  std::function<bool()> ending;                // the session asked the program to end (none: never)
};
// One wait while a dialog is open: takes the window's events and presents the last frame
// again. False once the window is asked to close or the program to end (the dialog is then
// cancelled); the request stays for the frame loop.
bool hold_window(HeldWindow& held);
// The next frame's input: the held events first, then the shell's.
ui_core::FrameInput next_frame_input(HeldWindow& held);

// The native file dialogs over this window: the desktop portal's file chooser (on
// `bus_address`, "" the session bus) or zenity, the window held meanwhile.
std::unique_ptr<FileDialogs> window_file_dialogs(HeldWindow& held, std::string bus_address = {});
// The executor's services from the window: the dialogs (parent "x11:<hex id>" on X11), the
// system clipboard, the interface language, the scale, and the close after a confirmed quit.
// The actions that may open a dialog wait until the frame has ended (`run_after_frame_actions`).
ExecutorHooks window_hooks(ui_sdl_shell::Shell& shell, ui_core::Context& ui, FileDialogs* dialogs,
                           std::function<void()> close_window);

// Opens the window, builds the App and runs frames until the window closes; the error text
// of a window, GL context or App that could not be made. `ort_library`: --ort-library's
// library, which takes the place of the setting "swift_f0.onnx_runtime".
std::expected<void, std::string> run_gui(const std::optional<std::string>& file,
                                         const std::optional<std::filesystem::path>& ort_library = std::nullopt);

}  // namespace merrow
