// The desktop shell: one undecorated SDL2 window with an OpenGL 3.3 core context, its input
// as the toolkit's frames, the painted frame drawn by the GL3 renderer, and the desktop's
// services (move and resize zones, cursors, clipboard, opening addresses, dropped files,
// window requests, the images of textures, and the desktop's colour scheme as it changes).
//
// Frames are drawn only when something asks: input, a window change, or the repaint the
// previous frame requested. A settled window waits in SDL without drawing.
//
// The window is never larger than the displays and the renderer can hold (the largest
// display, or the window's first size when that is larger; the renderer's largest
// framebuffer): a resize beyond that is taken back at once, and memory the larger frames took
// is given back to the system once the window has shrunk.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-sdl-shell/color_scheme.hpp"
#include "ui-sdl-shell/gl3_renderer.hpp"
#include "ui-sdl-shell/hit_test.hpp"
#include "ui-sdl-shell/input_translation.hpp"
#include "ui-sdl-shell/shell_error.hpp"

namespace ui_sdl_shell {

// A window icon: tightly packed 8-bit RGBA rows, top row first.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct ShellOptions {
  std::string title = "merrow";
  std::string app_id;   // the desktop's application id; empty: SDL's default
  int width = 1280;     // window units
  int height = 800;
  int min_width = 0;    // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  bool decorations = false;  // false: the application draws its title bar (move and resize zones)
  bool follow_color_scheme = true;  // report the portal's colour scheme and its changes
  int color_scheme_read_timeout_ms = 1000;  // how long the value at start is waited for
  std::optional<WindowIcon> icon;            // none, or one that SDL refuses: no icon
  bool require_display = false;  // true: SDL's offscreen fallback is a failure to open
  // true: the window is mapped once its first frame is drawn, so it never shows unpainted.
  bool show_after_first_frame = false;
  // true, in a build with AddressSanitizer: the program's leak check runs when the shell
  // closes, before SDL unloads the GL driver (whose globals hold blocks that look leaked once
  // it is gone), instead of at exit. For a program's one window; a test making several keeps
  // the check at exit.
  bool leak_check_before_video_quit = false;
};

// The shell's options for the toolkit's window description (unset sizes keep the defaults).
ShellOptions shell_options(const ui_core::WindowDescription& description);

class Shell {
 public:
  static std::expected<std::unique_ptr<Shell>, ShellError> open(const ShellOptions& options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Waits for input until `repaint_after` seconds have passed (none: until input), then
  // gathers every pending event. True when a frame should be drawn; false when
  // `give_up_after` seconds passed with nothing to draw.
  bool wait(std::optional<double> repaint_after, std::optional<double> give_up_after = std::nullopt);
  // The input of the next frame: the gathered events, the time, the screen and viewport.
  ui_core::FrameInput frame_input();
  // Files and texts dropped on the window since the last call; paths keep their bytes.
  std::vector<std::string> take_dropped_files();
  // A drag with files is over the window (X11; elsewhere never).
  bool files_hovered() const { return files_hovered_; }
  // The user (or a SIGTERM, through SDL) asked to close the window since the request was
  // last taken. The application decides: it closes, or takes the request and keeps the window
  // (unsaved changes), and a later request arrives as a new one.
  bool close_requested() const { return close_; }
  bool take_close_request() { return std::exchange(close_, false); }

  // Wakes a waiting shell from any thread so that it draws a frame; wakes that come while
  // one is pending collapse into it. Safe to call after the shell is gone (it does nothing).
  std::function<void()> waker() const;

  // The X11 id of the window (for dialogs of other processes to sit on); none elsewhere.
  std::optional<std::uint64_t> x11_window_id() const;

  // Draws the frame, applies its cursor, opens its addresses, uploads and frees its textures,
  // takes its title bar zones, carries out its window requests and turns text input on at
  // its text field's caret or off.
  void present(const ui_core::FrameOutput& frame, ui_core::Color clear);
  // Draws a frame already presented once more at the window's size now (its textures are in
  // place; its cursor, addresses, zones and requests were carried out the first time), for a
  // window that shows its last picture while no frame can run.
  void present_again(const ui_core::FrameOutput& frame, ui_core::Color clear);
  std::uint64_t frames_presented() const { return presented_; }

  // Zones given here replace the frames' own from then on (a window without a painted title
  // bar); by default each presented frame's zones are taken.
  void set_zones(WindowZones zones);
  const WindowZones& zones() const { return zones_; }
  // The text input method follows a focused text edit (each presented frame says where its
  // caret is, or that none takes text); the rectangle is in points.
  void set_text_input(bool active, ui_core::Rect caret);
  ui_core::Clipboard clipboard() const;

  void minimize();
  // Takes the window off the screen at once (the program is ending; its teardown follows).
  void hide();
  void toggle_maximize();
  bool maximized() const;
  void apply(ui_core::WindowCommand command);

  // The largest size the window takes, in window units.
  std::pair<int, int> max_size() const { return {max_width_, max_height_}; }

  Gl3Renderer& renderer() { return *renderer_; }
  SDL_Window* window() { return window_; }
  float pixels_per_point() const;

 private:
  Shell() = default;
  static SDL_HitTestResult hit_test(SDL_Window* window, const SDL_Point* area, void* self);
  std::optional<bool> x11_drag_change(const SDL_Event& event) const;
  void update_max_size();
  void keep_within_max_size();
  void give_back_memory(int drawable_width, int drawable_height);
  void draw(const ui_core::FrameOutput& frame, ui_core::Color clear);
  // The window's size as the display server has it now (SDL's when there is no X11).
  std::pair<int, int> server_window_size() const;

  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::unique_ptr<Gl3Renderer> renderer_;
  void start_move();

  WindowZones zones_;
  bool zones_from_frames_ = true;
  bool resizable_ = true;
  int first_width_ = 0, first_height_ = 0;  // as opened
  int min_width_ = 0, min_height_ = 0;
  int max_width_ = 0, max_height_ = 0;
  std::uint64_t last_area_ = 0;  // of the last frame drawn, in pixels
  std::unique_ptr<ColorSchemeWatch> color_scheme_;
  TranslatedInput pending_;
  bool close_ = false;
  bool leak_check_before_video_quit_ = false;
  bool files_hovered_ = false;
  bool hover_changed_ = false;
  // Shared with the wakers: cleared under its lock when the shell goes.
  struct WakeState {
    std::mutex lock;
    bool alive = true;
    std::atomic<bool> pending{false};
    Uint32 event_type = static_cast<Uint32>(-1);
  };
  std::shared_ptr<WakeState> wake_ = std::make_shared<WakeState>();
  Uint64 start_ = 0;
  std::uint64_t presented_ = 0;
  bool hidden_ = false;  // mapped by the first present
  std::vector<SDL_Cursor*> cursors_;
  ui_core::CursorIcon cursor_ = ui_core::CursorIcon::arrow;
  bool text_input_ = false;
  SDL_Rect text_rect_{};  // the caret the input method was last given
};

// The shell's zones for a frame's marked ones.
WindowZones window_zones(const std::vector<ui_core::WindowZone>& marked);

// The system cursor for a toolkit cursor icon.
SDL_SystemCursor system_cursor(ui_core::CursorIcon icon);

}  // namespace ui_sdl_shell
