// The application window as the interface asks for it: requests that the shell carries out
// after the frame (minimise, maximise, restore, a pointer-driven move), the zones of its own
// title bar (where a press moves the window, where controls inside it stay clickable), and
// the description the shell opens the window from.
#pragma once

#include <cstdint>
#include <string>

#include "ui-core/geometry.hpp"

namespace ui_core {

enum class WindowCommand : std::uint8_t {
  minimize,
  maximize,
  restore,     // leave the maximised state
  start_move,  // the window manager moves the window with the pointer until its release
};

enum class WindowZoneKind : std::uint8_t {
  move,     // a press here moves the window (a title bar)
  control,  // stays clickable inside move zones and over the resize edges
};

struct WindowZone {
  Rect rect;  // points
  WindowZoneKind kind = WindowZoneKind::move;
  friend bool operator==(const WindowZone&, const WindowZone&) = default;
};

// What the shell opens. Unset sizes take the shell's defaults.
struct WindowDescription {
  std::string title;
  std::string app_id;        // the desktop's application id (X11 class, Wayland app id)
  Vec2 size{0, 0};           // points; 0: the shell's default
  Vec2 min_size{0, 0};       // points; 0: none
  bool own_title_bar = false;  // the application draws its title bar and window controls: no
                               // platform decorations, its zones move and resize the window
  bool resizable = true;
};

}  // namespace ui_core
