// The errors of the desktop shell, with their display texts.
#pragma once

#include <string>

namespace ui_sdl_shell {

struct ShellError {
  enum class Kind {
    video_unavailable,  // SDL could not start its video subsystem (no display)
    window_failed,      // the window or its OpenGL 3.3 context could not be made
    gl_unusable,        // OpenGL lacks a function or a shader would not build
  };
  Kind kind;
  std::string detail;

  std::string display() const;
};

}  // namespace ui_sdl_shell
