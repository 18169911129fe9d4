/*
 * Decides which part of a borderless-style window a point falls on and turns the answer into SDL's
 * hit-test codes. Controls win over resize borders, and those win over move areas, so a button at
 * the edge stays clickable.
 */
#include "ui-sdl-shell/hit_test.hpp"

#include <cmath>

namespace ui_sdl_shell {

// A point that is not finite counts as normal, as does one that no zone claims.
HitZone hit_zone(const WindowZones& z, ui_core::Vec2 p, ui_core::Vec2 size, bool resizable) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return HitZone::normal;
  for (const ui_core::Rect& r : z.controls)
    if (r.contains(p)) return HitZone::normal;
  if (resizable) {
    // Corners reach further along the edge than the border is deep. With border 6 and corner 16,
    // (10, 3) is top left, but (10, 10) touches no border and falls through to the move areas.
    const float b = z.resize_border, c = std::max(z.resize_corner, b);
    const bool left = p.x < b, right = p.x >= size.x - b, top = p.y < b, bottom = p.y >= size.y - b;
    const bool near_left = p.x < c, near_right = p.x >= size.x - c, near_top = p.y < c, near_bottom = p.y >= size.y - c;
    if ((top && near_left) || (left && near_top)) return HitZone::resize_top_left;
    if ((top && near_right) || (right && near_top)) return HitZone::resize_top_right;
    if ((bottom && near_left) || (left && near_bottom)) return HitZone::resize_bottom_left;
    if ((bottom && near_right) || (right && near_bottom)) return HitZone::resize_bottom_right;
    if (top) return HitZone::resize_top;
    if (bottom) return HitZone::resize_bottom;
    if (left) return HitZone::resize_left;
    if (right) return HitZone::resize_right;
  }
  for (const ui_core::Rect& r : z.move)
    if (r.contains(p)) return HitZone::move;
  return HitZone::normal;
}

SDL_HitTestResult to_sdl(HitZone zone) {
  switch (zone) {
    case HitZone::normal: return SDL_HITTEST_NORMAL;
    case HitZone::move: return SDL_HITTEST_DRAGGABLE;
    case HitZone::resize_top_left: return SDL_HITTEST_RESIZE_TOPLEFT;
    case HitZone::resize_top: return SDL_HITTEST_RESIZE_TOP;
    case HitZone::resize_top_right: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case HitZone::resize_right: return SDL_HITTEST_RESIZE_RIGHT;
    case HitZone::resize_bottom_right: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case HitZone::resize_bottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case HitZone::resize_bottom_left: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case HitZone::resize_left: return SDL_HITTEST_RESIZE_LEFT;
  }
  // Reached only by a value outside the enumerators.
  return SDL_HITTEST_NORMAL;
}

}  // namespace ui_sdl_shell
