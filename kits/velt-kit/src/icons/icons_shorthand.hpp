// Short names for the shapes the icon sets repeat.
#pragma once

#include <numbers>

#include "velt-kit/icons/icons.hpp"

namespace velt_kit::icon_shorthand {

inline constexpr float kPi = std::numbers::pi_v<float>;
inline constexpr float kBar = 1.42f;  // the thickness of strokes drawn as capsules

inline void line(IconBox& b, float r, GridPoints points) { icon_polyline(b, points, r); }
inline void bar(IconBox& b, Vec2 from, Vec2 to) { icon_capsule(b, from, to, kBar); }
// A panel outline that layout icons divide.
inline void frame(IconBox& b) { icon_rect_stroke(b, 3, 4, 17, 16, 2); }
inline void folder(IconBox& b) {
  icon_polygon_outline(b, {{2.8f, 5.2f}, {7.8f, 5.2f}, {9.6f, 7}, {17.2f, 7}, {17.2f, 15.6f}, {2.8f, 15.6f}}, 0.9f);
}
inline void page(IconBox& b) {
  icon_polygon_outline(b, {{5, 2.8f}, {11.6f, 2.8f}, {15.4f, 6.6f}, {15.4f, 17.2f}, {5, 17.2f}}, 0.9f);
  line(b, 0.3f, {{11.4f, 3}, {11.4f, 6.8f}, {15.2f, 6.8f}});
}
inline void tray(IconBox& b) { line(b, 0.45f, {{3.5f, 12.5f}, {3.5f, 16.5f}, {16.5f, 16.5f}, {16.5f, 12.5f}}); }

}  // namespace velt_kit::icon_shorthand
