// Points and rectangles in points (logical pixels), y down.
#pragma once

#include <algorithm>
#include <cmath>

namespace ui_core {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
  friend constexpr bool operator==(Vec2, Vec2) = default;
  float length() const { return std::hypot(x, y); }
  bool finite() const { return std::isfinite(x) && std::isfinite(y); }
};

inline float distance(Vec2 a, Vec2 b) { return (a - b).length(); }

// Every coordinate handed to ImGui lies within this many points of the origin: ImGui floors
// and counts segments through int conversions, undefined for huge values.
inline constexpr float kCoordinateLimit = 1e6f;
inline float clamp_coordinate(float v) { return std::clamp(v, -kCoordinateLimit, kCoordinateLimit); }
inline Vec2 clamp_coordinates(Vec2 v) { return {clamp_coordinate(v.x), clamp_coordinate(v.y)}; }

// min inclusive, max exclusive for hit tests; an inverted rectangle holds nothing.
struct Rect {
  Vec2 min;
  Vec2 max;
  static constexpr Rect from_min_size(Vec2 at, Vec2 size) { return {at, at + size}; }
  constexpr float width() const { return max.x - min.x; }
  constexpr float height() const { return max.y - min.y; }
  constexpr Vec2 size() const { return {width(), height()}; }
  constexpr Vec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
  constexpr bool contains(Vec2 p) const {
    return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
  }
  constexpr bool empty() const { return !(max.x > min.x && max.y > min.y); }
  bool finite() const { return min.finite() && max.finite(); }
  Rect clamped() const { return {clamp_coordinates(min), clamp_coordinates(max)}; }
  constexpr Rect intersect(const Rect& o) const {
    return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
            {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace ui_core
