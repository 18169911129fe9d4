// The desktop shell: one undecorated SDL2 window with an OpenGL 3.3 core context, its input
// as the toolkit's frames, the painted frame drawn by the GL3 renderer, and the desktop's
// services (move and resize zones, cursors, clipboard, opening addresses, dropped files).
//
// Frames are drawn only when something asks: input, a window change, or the repaint the
// previous frame requested. A settled window waits in SDL without drawing.
#pragma once

#include <SDL.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-sdl-shell/gl3_renderer.hpp"
#include "ui-sdl-shell/hit_test.hpp"
#include "ui-sdl-shell/input_translation.hpp"
#include "ui-sdl-shell/shell_error.hpp"

namespace ui_sdl_shell {

struct ShellOptions {
  std::string title = "merrow";
  int width = 1280;  // window units
  int height = 800;
  bool resizable = true;
};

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
  // Files and texts dropped on the window since the last call.
  std::vector<std::string> take_dropped_files();
  bool quit_requested() const { return quit_; }

  // Draws the frame, applies its cursor, opens its addresses and uploads its textures.
  void present(const ui_core::FrameOutput& frame, ui_core::Color clear);
  std::uint64_t frames_presented() const { return presented_; }

  void set_zones(WindowZones zones);
  // The text input method follows a focused text edit; the rectangle is in points.
  void set_text_input(bool active, ui_core::Rect caret);
  ui_core::Clipboard clipboard() const;

  void minimize();
  void toggle_maximize();
  bool maximized() const;

  Gl3Renderer& renderer() { return *renderer_; }
  SDL_Window* window() { return window_; }
  float pixels_per_point() const;

 private:
  Shell() = default;
  static SDL_HitTestResult hit_test(SDL_Window* window, const SDL_Point* area, void* self);

  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::unique_ptr<Gl3Renderer> renderer_;
  WindowZones zones_;
  bool resizable_ = true;
  TranslatedInput pending_;
  bool quit_ = false;
  Uint64 start_ = 0;
  std::uint64_t presented_ = 0;
  std::vector<SDL_Cursor*> cursors_;
  ui_core::CursorIcon cursor_ = ui_core::CursorIcon::arrow;
  bool text_input_ = false;
};

// The system cursor for a toolkit cursor icon.
SDL_SystemCursor system_cursor(ui_core::CursorIcon icon);

}  // namespace ui_sdl_shell
