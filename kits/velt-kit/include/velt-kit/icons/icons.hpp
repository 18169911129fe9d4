// Vector icons: 230 icons, each a few shapes on a 20 x 20 grid scaled into the largest square
// centred in the rectangle asked for, painted through the toolkit's painter in one colour.
// Nothing is rasterised; an icon's tessellation is kept per id and size and replayed. Also the tone icon tile of the dialogs: a rounded tile in
// a tone colour holding an icon, a painted picture or a busy ring.
//
// Grid coordinates run 0..20, x right and y down; angles are radians from +x toward +y.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "ui-core/region.hpp"
#include "velt-kit/theme/paint.hpp"

namespace velt_kit {

using IconId = std::uint8_t;
inline constexpr int kIconCount = 230;

// One shape as an icon paints it, for tests and pictures of the icons.
struct IconShape {
  enum class Kind : std::uint8_t { path, circle_filled, circle_stroke, rect_filled, rect_stroke };
  Kind kind = Kind::path;
  std::vector<Vec2> points;  // path, in pixels
  bool closed = false;
  Color fill;
  Stroke stroke;
  Vec2 center;
  float radius = 0.0f;
  Rect rect;
  std::uint8_t corner = 0;
  StrokeKind stroke_kind = StrokeKind::centered;
};

// The frame of one icon being painted.
struct IconBox {
  Painter painter;
  std::vector<IconShape>* record = nullptr;  // when set, shapes are recorded, not painted
  Vec2 origin;
  float stroke_width = 0.0f;
  Color stroke_color;
  float unit = 0.0f;
  Color fill_color;
  std::vector<Vec2> scratch;  // reused by the shapes of one icon

  Vec2 at(Vec2 grid) const { return origin + grid * unit; }
};

// The box of the largest square centred in `rect`; none for a degenerate rectangle.
std::optional<IconBox> icon_box(Painter painter, Rect rect, Color color);

// Paints the icon; nothing for a degenerate rectangle or an id above 229.
void paint_icon(IconId id, Painter painter, Rect rect, Color color);
// The shapes paint_icon would add (a painter is still needed to make the box).
std::vector<IconShape> record_icon(IconId id, Painter painter, Rect rect, Color color);
// Paints the icon into the box; false when the id is not an icon.
bool paint_icon_into(IconId id, IconBox& box);

// Grid primitives.
using GridPoints = std::initializer_list<Vec2>;
void icon_polyline(IconBox& b, std::span<const Vec2> points, float corner_radius);
void icon_polygon_outline(IconBox& b, std::span<const Vec2> points, float corner_radius);
void icon_polygon_fill(IconBox& b, std::span<const Vec2> points, float corner_radius);
void icon_capsule(IconBox& b, Vec2 from, Vec2 to, float thickness);
void icon_arc(IconBox& b, int segments, Vec2 center, float radius, float start, float end);
void icon_ellipse_arc(IconBox& b, int segments, Vec2 center, float rx, float ry, float start, float end);
void icon_ellipse(IconBox& b, int segments, Vec2 center, float rx, float ry);
void icon_bezier(IconBox& b, int segments, Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3);
void icon_rect_fill(IconBox& b, float x0, float y0, float x1, float y1, float corner_radius);
void icon_rect_stroke(IconBox& b, float x0, float y0, float x1, float y1, float corner_radius);
void icon_rect_stroke_centred(IconBox& b, float x0, float y0, float x1, float y1, float corner_radius);
void icon_dot(IconBox& b, Vec2 center, float radius);
void icon_circle(IconBox& b, Vec2 center, float radius);

inline void icon_polyline(IconBox& b, GridPoints points, float r) { icon_polyline(b, std::span(points.begin(), points.size()), r); }
inline void icon_polygon_outline(IconBox& b, GridPoints points, float r) {
  icon_polygon_outline(b, std::span(points.begin(), points.size()), r);
}
inline void icon_polygon_fill(IconBox& b, GridPoints points, float r) {
  icon_polygon_fill(b, std::span(points.begin(), points.size()), r);
}

// Corner rounding of polylines and polygons, in grid units.
std::vector<Vec2> round_polyline_corners(std::span<const Vec2> points, bool closed, float radius);
// The open stroke of polylines, arcs and curves, points in pixels; round caps only when the
// colour is opaque.
void stroke_icon_points(IconBox& b, std::span<const Vec2> points);

// The tone icon tile.
using IconPainting = std::function<void(Painter, Rect)>;
using IconContent = std::variant<IconId, IconPainting>;

struct ToneIconMetrics {
  float corner_radius = 0.0f;
  float highlight_inset = 0.0f;
  float ring_radius = 0.0f;
  float icon_side = 0.0f;
};
ToneIconMetrics tone_icon_metrics(float size);

ui_core::Response tone_icon_ui(ui_core::Region& region, const Theme& theme, const IconContent& content, Tone tone,
                               bool busy, float size, float phase);

}  // namespace velt_kit
