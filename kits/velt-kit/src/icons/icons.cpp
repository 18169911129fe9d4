/*
 * Paints icons described on a 20 by 20 grid, scaled to fit a pixel rectangle, and builds a tinted
 * tile around them. The drawing helpers take grid points, round corners where asked, convert to
 * pixels through the IconBox and end in emit or emit_path, which either paint the shape or append
 * it to a list. paint_icon wraps this in a cached mesh, while record_icon sets the list and gets
 * the shapes back as data. Working point buffers are shared and overwritten by the next shape, so
 * a span into them must be used at once.
 */
#include "velt-kit/icons/icons.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "icons_sets.hpp"
#include "icons_shorthand.hpp"
#include "ui-core/context.hpp"

namespace velt_kit {

namespace {

// With a record list set, nothing reaches the painter. The list takes ownership of the shape,
// points included, so it outlives the box.
void emit(IconBox& b, IconShape shape) {
  if (b.record) {
    b.record->push_back(std::move(shape));
    return;
  }
  Painter& p = b.painter;
  switch (shape.kind) {
    case IconShape::Kind::path: p.path(shape.points, shape.closed, shape.fill, shape.stroke); break;
    case IconShape::Kind::circle_filled: p.circle_filled(shape.center, shape.radius, shape.fill); break;
    case IconShape::Kind::circle_stroke: p.circle_stroke(shape.center, shape.radius, shape.stroke); break;
    case IconShape::Kind::rect_filled: p.rect_filled(shape.rect, Radii::same(shape.corner), shape.fill); break;
    case IconShape::Kind::rect_stroke: p.rect_stroke(shape.rect, Radii::same(shape.corner), shape.stroke, shape.stroke_kind); break;
  }
}

Stroke box_stroke(const IconBox& b) {
  // Written as a negated comparison so that a NaN width also gives the empty stroke.
  if (!(b.stroke_width > 0.0f) || b.stroke_color.a == 0) return Stroke{0.0f, Color::transparent()};
  return Stroke{b.stroke_width, b.stroke_color};
}

void emit_path(IconBox& b, std::span<const Vec2> pixels, bool closed, Color fill, Stroke stroke) {
  if (!b.record) {
    b.painter.path(pixels, closed, fill, stroke);  // straight to the painter: no copy
    return;
  }
  IconShape s;
  // Recording has to copy the points, because callers usually pass the box's scratch list, which
  // the next shape clears.
  s.kind = IconShape::Kind::path;
  s.points.assign(pixels.begin(), pixels.end());
  s.closed = closed;
  s.fill = fill;
  s.stroke = stroke;
  emit(b, std::move(s));
}

void emit_circle(IconBox& b, Vec2 center, float radius, bool filled) {
  IconShape s;
  s.kind = filled ? IconShape::Kind::circle_filled : IconShape::Kind::circle_stroke;
  s.center = center;
  s.radius = radius;
  if (filled) s.fill = b.fill_color;
  else s.stroke = box_stroke(b);
  emit(b, std::move(s));
}

// Grid points (rounded) to pixels in the box's scratch list.
std::span<const Vec2> to_pixels(IconBox& b, const std::vector<Vec2>& grid) {
  // The returned span views the scratch list and is good only until something next changes that
  // list.
  b.scratch.clear();
  for (const Vec2 p : grid) b.scratch.push_back(b.at(p));
  return b.scratch;
}

void rect_shape(IconBox& b, float x0, float y0, float x1, float y1, float radius, IconShape::Kind kind, StrokeKind sk) {
  IconShape s;
  s.kind = kind;
  s.rect = {b.at({x0, y0}), b.at({x1, y1})};
  // The radius is scaled to whole pixels: 1.7 grid units at unit 2 gives 3.4, so 3. The finite
  // test comes before the cast because converting NaN to an integer is undefined.
  const float r = std::round(radius * b.unit);
  s.corner = static_cast<std::uint8_t>(std::isfinite(r) ? std::clamp(r, 0.0f, 127.0f) : 0.0f);
  if (kind == IconShape::Kind::rect_filled) s.fill = b.fill_color;
  else s.stroke = box_stroke(b);
  s.stroke_kind = sk;
  emit(b, std::move(s));
}

}  // namespace

std::optional<IconBox> icon_box(Painter painter, Rect rect, Color color) {
  const float w = rect.width(), h = rect.height();
  // std::min returns its first argument when a comparison with NaN fails, so a NaN height already
  // yields w; the explicit test does the same for a NaN width.
  const float side = std::isnan(w) ? h : std::min(w, h);
  if (!std::isfinite(side) || !(side > 0.0f) || !rect.center().finite()) return std::nullopt;
  const Vec2 c = rect.center();
  const float unit = side / 20.0f;
  return IconBox{painter, nullptr, {c.x - side / 2.0f, c.y - side / 2.0f}, unit * 1.42f, color, unit, color, {}};
}

namespace {
// The corners rounded into `out` (cleared first), so a painter can reuse one buffer.
void round_corners_into(std::span<const Vec2> points, bool closed, float r, std::vector<Vec2>& out);
// One buffer a context for the rounded points of the icon being painted: painting an icon
// (the ones a cached mesh cannot replay) then allocates nothing once it has grown.
struct RoundedPoints {
  std::vector<Vec2> points;
};
// The next call overwrites the result. The input must not view this same buffer, since it is
// cleared before the points are read.
std::vector<Vec2>& rounded_scratch(const IconBox& b, std::span<const Vec2> points, bool closed, float r) {
  std::vector<Vec2>& buffer = b.painter.context().scratch<RoundedPoints>().points;
  round_corners_into(points, closed, r, buffer);
  return buffer;
}
}  // namespace

std::vector<Vec2> round_polyline_corners(std::span<const Vec2> points, bool closed, float r) {
  std::vector<Vec2> out;
  round_corners_into(points, closed, r, out);
  return out;
}

namespace {
// Replaces each corner with six points on an arc touching both of its edges. For a right angle
// with edges of 10 and r = 2, the half angle is 45 degrees, the arc starts 2 from the corner, and
// its centre lies 2 / sin 45, about 2.83, along the bisector. Corners that cannot be rounded
// sensibly are kept as single points.
void round_corners_into(std::span<const Vec2> points, bool closed, float r, std::vector<Vec2>& out) {
  out.clear();
  const std::size_t n = points.size();
  // Without three points there is no corner to round, and a tiny or NaN radius leaves the points
  // as they are.
  if (n < 3 || !(r > 0.02f)) {
    out.assign(points.begin(), points.end());
    return;
  }
  out.reserve(n * 5);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 p = points[i];
    if (!closed && (i == 0 || i + 1 == n)) {
      out.push_back(p);
      continue;
    }
    const Vec2 a = points[(i + n - 1) % n];
    const Vec2 bb = points[(i + 1) % n];
    const float l1 = (a - p).length(), l2 = (bb - p).length();
    // Repeated points have no edge direction, and dividing by their distance would give
    // infinities.
    if (l1 < 0.0001f || l2 < 0.0001f) {
      out.push_back(p);
      continue;
    }
    const Vec2 u1 = (a - p) * (1.0f / l1);
    const Vec2 u2 = (bb - p) * (1.0f / l2);
    // Clamped because rounding error can push the cosine just past 1, where acos returns NaN.
    const float c = std::clamp(u1.x * u2.x + u1.y * u2.y, -1.0f, 1.0f);
    // Skips corners within about 5 degrees of straight or of folding back on themselves, where the
    // tangent construction becomes unstable.
    if (std::abs(c) > 0.996f) {
      out.push_back(p);
      continue;
    }
    const float h = std::acos(c) / 2.0f;
    const float tan_h = std::tan(h), sin_h = std::sin(h);
    if (std::abs(tan_h) < 0.0001f || std::abs(sin_h) < 0.0001f) {
      out.push_back(p);
      continue;
    }
    // Taking at most 45% of an edge from either end keeps neighbouring arcs from meeting. With
    // edges of 4 and 10 and r = 2 at a right angle, d drops to 1.8, and the radius shrinks with it
    // so the arc still touches both edges.
    const float d = std::min({r / tan_h, 0.45f * l1, 0.45f * l2});
    const float rho = tan_h * d;
    const Vec2 bis = u1 + u2;
    const float bis_len = bis.length();
    if (rho < 0.03f || bis_len < 0.0001f) {
      out.push_back(p);
      continue;
    }
    const Vec2 t1 = p + u1 * d, t2 = p + u2 * d;
    const Vec2 centre = p + bis * (1.0f / bis_len) * (rho / sin_h);
    const float a1 = std::atan2(t1.y - centre.y, t1.x - centre.x);
    const float a2 = std::atan2(t2.y - centre.y, t2.x - centre.x);
    // Brought into the range of half a turn either way so the arc takes the short route: from 170
    // to -170 degrees the raw -340 becomes 20.
    float sweep = a2 - a1;
    while (sweep > icon_shorthand::kPi) sweep -= 2.0f * icon_shorthand::kPi;
    while (sweep < -icon_shorthand::kPi) sweep += 2.0f * icon_shorthand::kPi;
    for (int k = 0; k <= 5; ++k) {
      const float ang = a1 + sweep * static_cast<float>(k) / 5.0f;
      out.push_back(centre + Vec2{std::cos(ang), std::sin(ang)} * rho);
    }
  }
}
}  // namespace

// Takes pixel points, unlike the icon_ functions. Round ends are discs half a stroke wide, added
// only for an opaque fill colour, since a translucent disc would blend a second time over the line
// beneath it.
void stroke_icon_points(IconBox& b, std::span<const Vec2> points) {
  if (points.size() < 2) return;
  const Vec2 first = points.front(), last = points.back();
  emit_path(b, points, false, Color::transparent(), box_stroke(b));
  if (b.fill_color.a == 255) {
    emit_circle(b, first, b.stroke_width / 2.0f, true);
    emit_circle(b, last, b.stroke_width / 2.0f, true);
  }
}

// Rounding happens in grid units before scaling, so the corner radius keeps its proportion at any
// icon size.
void icon_polyline(IconBox& b, std::span<const Vec2> points, float corner_radius) {
  const std::vector<Vec2>& rounded = rounded_scratch(b, points, false, corner_radius);
  const auto px = to_pixels(b, rounded);
  stroke_icon_points(b, px);
}

// Closed, so the first and last points are rounded like the others and no end caps are needed.
void icon_polygon_outline(IconBox& b, std::span<const Vec2> points, float corner_radius) {
  if (points.size() < 3) return;
  const std::vector<Vec2>& rounded = rounded_scratch(b, points, true, corner_radius);
  emit_path(b, to_pixels(b, rounded), true, Color::transparent(), box_stroke(b));
}

void icon_polygon_fill(IconBox& b, std::span<const Vec2> points, float corner_radius) {
  if (points.size() < 3) return;
  const std::vector<Vec2>& rounded = rounded_scratch(b, points, true, corner_radius);
  emit_path(b, to_pixels(b, rounded), true, b.fill_color, Stroke{0.0f, Color::transparent()});
}

// Builds a filled outline from two half circles of seven points, one round each end; closing the
// path supplies the straight sides. The half width never falls below 0.45 pixels, so thin bars
// stay visible in small icons.
void icon_capsule(IconBox& b, Vec2 from, Vec2 to, float thickness) {
  const float w = std::max(thickness * 0.5f * b.unit, 0.45f);
  const Vec2 a = b.at(from), e = b.at(to);
  // With both ends in one place there is no direction to follow, so a disc stands in.
  if ((e - a).length() < 0.001f) {
    emit_circle(b, a, w, true);
    return;
  }
  const float phi = std::atan2(e.y - a.y, e.x - a.x);
  std::array<Vec2, 14> pts;
  for (int k = 0; k <= 6; ++k) {
    const float t = phi - icon_shorthand::kPi / 2.0f + static_cast<float>(k) * icon_shorthand::kPi / 6.0f;
    pts[static_cast<std::size_t>(k)] = e + Vec2{std::cos(t), std::sin(t)} * w;
  }
  for (int k = 0; k <= 6; ++k) {
    const float t = phi + icon_shorthand::kPi / 2.0f + static_cast<float>(k) * icon_shorthand::kPi / 6.0f;
    pts[static_cast<std::size_t>(7 + k)] = a + Vec2{std::cos(t), std::sin(t)} * w;
  }
  emit_path(b, pts, true, b.fill_color, Stroke{0.0f, Color::transparent()});
}

// Angles are in radians and both ends are included, giving n + 1 points. Blending start and end by
// f lands exactly on them at f = 0 and f = 1.
void icon_ellipse_arc(IconBox& b, int segments, Vec2 center, float rx, float ry, float start, float end) {
  const int n = std::max(segments, 6);
  b.scratch.clear();
  for (int i = 0; i <= n; ++i) {
    const float f = static_cast<float>(i) / static_cast<float>(n);
    const float th = start * (1.0f - f) + end * f;
    b.scratch.push_back(b.at(center + Vec2{rx * std::cos(th), ry * std::sin(th)}));
  }
  stroke_icon_points(b, b.scratch);
}

void icon_arc(IconBox& b, int segments, Vec2 center, float radius, float start, float end) {
  const int n = std::max(segments, 4);
  b.scratch.clear();
  for (int i = 0; i <= n; ++i) {
    const float f = static_cast<float>(i) / static_cast<float>(n);
    const float th = start * (1.0f - f) + end * f;
    b.scratch.push_back(b.at(center + Vec2{std::cos(th), std::sin(th)} * radius));
  }
  stroke_icon_points(b, b.scratch);
}

void icon_ellipse(IconBox& b, int segments, Vec2 center, float rx, float ry) {
  const int n = std::max(segments, 12);
  b.scratch.clear();
  // Stops before n because the closed path joins the last point to the first; including n would
  // repeat the starting point.
  for (int i = 0; i < n; ++i) {
    const float th = 2.0f * icon_shorthand::kPi * static_cast<float>(i) / static_cast<float>(n);
    b.scratch.push_back(b.at(center + Vec2{rx * std::cos(th), ry * std::sin(th)}));
  }
  emit_path(b, b.scratch, true, Color::transparent(), box_stroke(b));
}

// Samples at even steps of t, not even distances. At t = 0.5 the four points weigh 1/8, 3/8, 3/8
// and 1/8.
void icon_bezier(IconBox& b, int segments, Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3) {
  const int n = std::max(segments, 8);
  b.scratch.clear();
  for (int i = 0; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float u = 1.0f - t;
    const Vec2 p = p0 * (u * u * u) + p1 * (3.0f * u * u * t) + p2 * (3.0f * u * t * t) + p3 * (t * t * t);
    b.scratch.push_back(b.at(p));
  }
  stroke_icon_points(b, b.scratch);
}

void icon_rect_fill(IconBox& b, float x0, float y0, float x1, float y1, float r) {
  // The stroke kind is only carried along here; emit does not read it for a filled rectangle.
  rect_shape(b, x0, y0, x1, y1, r, IconShape::Kind::rect_filled, StrokeKind::inside);
}
void icon_rect_stroke(IconBox& b, float x0, float y0, float x1, float y1, float r) {
  rect_shape(b, x0, y0, x1, y1, r, IconShape::Kind::rect_stroke, StrokeKind::inside);
}
void icon_rect_stroke_centred(IconBox& b, float x0, float y0, float x1, float y1, float r) {
  rect_shape(b, x0, y0, x1, y1, r, IconShape::Kind::rect_stroke, StrokeKind::centered);
}

// A dot keeps a radius of at least 0.75 pixels however small the icon, while icon_circle scales
// without a minimum.
void icon_dot(IconBox& b, Vec2 center, float radius) { emit_circle(b, b.at(center), std::max(radius * b.unit, 0.75f), true); }
void icon_circle(IconBox& b, Vec2 center, float radius) { emit_circle(b, b.at(center), radius * b.unit, false); }

// Sets are asked in order and the first to return true ends the search, so an id known to two sets
// is drawn by the earlier one.
bool paint_icon_into(IconId id, IconBox& box) {
  using Set = bool (*)(IconId, IconBox&);
  static constexpr Set sets[] = {icon_set_navigation, icon_set_layout, icon_set_files,  icon_set_editing,
                                 icon_set_audio,      icon_set_status, icon_set_system, icon_set_data,
                                 icon_set_devices,    icon_set_people};
  for (const Set set : sets)
    if (set(id, box)) return true;
  return false;
}

void paint_icon(IconId id, Painter painter, Rect rect, Color color) {
  if (id >= kIconCount) return;
  auto box = icon_box(painter, rect, color);
  if (!box) return;
  // An icon's shapes depend on its id, its size and whether its colour is clear, partly clear
  // or opaque (strokes vanish, round caps come and go): the rest is where it stands and its
  // colour, so its mesh is made once and replayed.
  const std::uint64_t alpha_class = color.a == 0 ? 0 : color.a == 255 ? 2 : 1;
  // Packs a tag in the top 16 bits, the exact float bits of the unit in the next 32, then the
  // alpha class and the id. Keeping the last two apart relies on ids below 256.
  const std::uint64_t key = (std::uint64_t{0x1c07} << 48) | (std::uint64_t{std::bit_cast<std::uint32_t>(box->unit)} << 16) |
                            (alpha_class << 8) | id;
  painter.cached_group(key, box->origin, color, [&](Painter& p) {
    // Shapes must go to the painter handed to this callback, not the outer one, to become part of
    // the cached group.
    box->painter = p;
    // The box's scratch points borrow a buffer the context keeps.
    struct BoxPoints {
      std::vector<Vec2> points;
    };
    // Kept apart from the RoundedPoints buffer because to_pixels reads one while filling the
    // other. The second swap hands the grown storage back for the next icon.
    std::vector<Vec2>& kept = p.context().scratch<BoxPoints>().points;
    box->scratch.swap(kept);
    paint_icon_into(id, *box);
    box->scratch.swap(kept);
  });
}

// Skips the mesh cache and paints nothing, though the painter's context still lends the corner
// rounding buffer. An unknown id or unusable rectangle gives an empty list.
std::vector<IconShape> record_icon(IconId id, Painter painter, Rect rect, Color color) {
  std::vector<IconShape> shapes;
  if (id >= kIconCount) return shapes;
  auto box = icon_box(painter, rect, color);
  if (!box) return shapes;
  box->record = &shapes;
  paint_icon_into(id, *box);
  return shapes;
}

ToneIconMetrics tone_icon_metrics(float size) {
  // Size 40 gives 9, 9.6, 17.6 and 18.4; at size 100 the first figure stops at 16 while the others
  // keep growing.
  return {std::clamp(std::trunc(0.24f * size), 8.0f, 16.0f), std::max(0.24f * size, 6.0f), 0.44f * size, 0.46f * size};
}

ui_core::Response tone_icon_ui(ui_core::Region& region, const Theme& theme, const IconContent& content, Tone tone,
                               bool busy, float size, float phase) {
  if (!std::isfinite(size) || size < 0.0f) size = 0.0f;
  const Rect rect = region.allocate({size, size});
  // A hover-only tile: its place is its identity, so two tiles in one region stay apart.
  const auto at = [](float v) { return static_cast<std::int64_t>(ui_core::clamp_coordinate(v) * 16.0f); };
  // Positions are counted in sixteenths, so 12.5 becomes 200, and x is multiplied by a large
  // number to keep it from mixing with y. A tile that moves therefore takes a new id.
  const ui_core::Response response = region.interact(
      rect, region.id().child("velt-tone-icon", at(rect.min.x) * 100000007 + at(rect.min.y)), ui_core::Sense::hover());
  // The space is already allocated, so a sizing pass gets its measurement without any painting.
  if (region.is_sizing_pass()) return response;
  Painter p = region.painter().with_clip({rect.min - Vec2{4, 4}, rect.max + Vec2{4, 4}});
  const ToneIconMetrics m = tone_icon_metrics(size);
  const bool dark = theme.dark;

  Color fill, border, icon;
  // Accent and status tones are mixed into the surface and border colours, more strongly in dark
  // themes. Values outside the listed tones look neutral.
  switch (tone) {
    case Tone::Accent:
      fill = lerp_color(theme.surface, theme.accent, dark ? 0.18f : 0.1f);
      border = lerp_color(theme.border, theme.accent, dark ? 0.42f : 0.28f);
      icon = theme.accent_strong;
      break;
    case Tone::Success:
    case Tone::Warning:
    case Tone::Danger: {
      const Color c = tone_color(theme, tone);
      fill = lerp_color(theme.surface, c, dark ? 0.15f : 0.085f);
      border = lerp_color(theme.border, c, dark ? 0.34f : 0.22f);
      icon = c;
      break;
    }
    case Tone::Neutral:
    default:
      fill = dark ? lerp_color(theme.surface, theme.surface_raised, 0.45f) : theme.surface;
      border = theme.border;
      icon = theme.text_muted;
      break;
  }
  const auto radius = static_cast<std::uint8_t>(m.corner_radius);
  p.rect_filled(rect, Radii::same(radius), fill);
  p.rect_stroke(rect, Radii::same(radius), Stroke{1.0f, border}, StrokeKind::inside);
  // The border fills the first pixel inside the edge, so a line centred at 1.5 lies directly
  // against it.
  p.line({rect.min.x + m.highlight_inset, rect.min.y + 1.5f}, {rect.max.x - m.highlight_inset, rect.min.y + 1.5f},
         Stroke{1.0f, premultiply(255, 255, 255, dark ? 22 : 180)});

  if (busy) {
    const Color ring = tone_color(theme, tone);
    std::array<Vec2, 17> pts;
    // Phase counts whole turns, offset by a quarter turn back: 0.25 starts the arc at angle 0. The
    // arc spans 0.28 of a turn, about 101 degrees, in 16 segments.
    const float a0 = phase * 2.0f * icon_shorthand::kPi - icon_shorthand::kPi / 2.0f;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const float a = a0 + 1.7592919f * static_cast<float>(i) / 16.0f;
      pts[i] = rect.center() + Vec2{std::cos(a), std::sin(a)} * m.ring_radius;
    }
    p.path(pts, false, Color::transparent(), Stroke{ring.a == 0 ? 0.0f : 1.6f, ring});
  }

  if (const auto* painting = std::get_if<IconPainting>(&content)) {
    // An empty painting is skipped. A set one gets the tile less 6 on each side and chooses its
    // own colours, whereas a plain icon is centred and takes the tone's colour.
    if (*painting) (*painting)(p, {rect.min + Vec2{6, 6}, rect.max - Vec2{6, 6}});
  } else {
    const Vec2 half{m.icon_side / 2.0f, m.icon_side / 2.0f};
    paint_icon(std::get<IconId>(content), p, {rect.center() - half, rect.center() + half}, icon);
  }
  return response;
}

}  // namespace velt_kit
