/*
 * Builds the text shown for a shell error: a sentence chosen by the error's kind, followed by its
 * stored detail.
 */
#include "ui-sdl-shell/shell_error.hpp"

namespace ui_sdl_shell {

std::string ShellError::display() const {
  switch (kind) {
    case Kind::video_unavailable:
      return "No display could be opened: " + detail;
    case Kind::window_failed:
      return "The window could not be created: " + detail;
    case Kind::gl_unusable:
      return "OpenGL 3.3 is not usable here: " + detail;
  }
  return detail;
}

}  // namespace ui_sdl_shell
