// The undecorated window's own frame: which parts move the window and which resize it, so
// the window manager does both (SDL's hit test). The application gives the move areas (its
// title bar) and the controls inside them that stay clickable (window buttons, menus).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "ui-core/geometry.hpp"

namespace ui_sdl_shell {

enum class HitZone : std::uint8_t {
  normal, move,
  resize_top_left, resize_top, resize_top_right, resize_right,
  resize_bottom_right, resize_bottom, resize_bottom_left, resize_left,
};

struct WindowZones {
  std::vector<ui_core::Rect> move;      // in points
  std::vector<ui_core::Rect> controls;  // in points; win over move areas and resize edges
  float resize_border = 6.0f;           // points along each edge
  float resize_corner = 14.0f;          // points from each corner along its edges
};

// `resizable`: false while maximized or fullscreen (no resize edges then).
HitZone hit_zone(const WindowZones& zones, ui_core::Vec2 point, ui_core::Vec2 window_size, bool resizable);
SDL_HitTestResult to_sdl(HitZone zone);

}  // namespace ui_sdl_shell
