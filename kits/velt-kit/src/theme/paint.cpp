/*
 * Mixes the kit's colours and draws its basic shapes, from fills and shadows to gradients and the
 * title bar mark. Channel sums are clamped before they become bytes. A vertical gradient goes from
 * limited corner radii to row heights, then to two coloured vertices a row, then to triangles in a
 * stack buffer that the painter is given. The gamma tables are built on first use and shared after
 * that.
 */
#include "velt-kit/theme/paint.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <numbers>

namespace velt_kit {

namespace {

// Truncates, so callers add 0.5 first to round: 100.6 + 0.5 gives 101. The negated test also sends
// NaN to 0, and the cap keeps the conversion within a byte.
std::uint8_t clamp_channel(float v) {
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(v, 255.0f));
}

// Round half away from zero, then clamp. Only positive values survive the clamp, and below
// 255 the whole part and the fraction are exact: no library call per channel.
std::uint8_t round_channel(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  const auto whole = static_cast<std::uint8_t>(v);
  return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

Color scaled_all(Color c, float f) {
  auto s = [f](std::uint8_t v) { return clamp_channel(static_cast<float>(v) * f + 0.5f); };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

std::uint8_t grow_radius(std::uint8_t r, int by) { return static_cast<std::uint8_t>(std::min(255, r + by)); }

}  // namespace

Color tone_color(const Theme& theme, Tone tone) {
  switch (tone) {
    case Tone::Accent: return theme.accent_strong;
    case Tone::Success: return theme.success;
    case Tone::Warning: return theme.warning;
    case Tone::Danger: return theme.danger;
    case Tone::Neutral: break;
  }
  return theme.text_muted;
}

// a / 255 for every alpha, as the division gives it: a division per colour stalls the
// widgets that mix colours each frame.
constexpr std::array<float, 256> kAlphaFraction = [] {
  std::array<float, 256> t{};
  for (std::size_t a = 0; a < t.size(); ++a) t[a] = static_cast<float>(a) / 255.0f;
  return t;
}();
// 255 / a, the other way (0 for 0, never used).
constexpr std::array<float, 256> kAlphaInverse = [] {
  std::array<float, 256> t{};
  for (std::size_t a = 1; a < t.size(); ++a) t[a] = 255.0f / static_cast<float>(a);
  return t;
}();

// Scales the colour channels and stores alpha as given: (200, 100, 0) at alpha 128 becomes (100,
// 50, 0, 128).
Color premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 255) return {r, g, b, 255};
  if (a == 0) return Color::transparent();
  const float f = kAlphaFraction[a];
  auto m = [f](std::uint8_t c) { return clamp_channel(static_cast<float>(c) * f + 0.5f); };
  return {m(r), m(g), m(b), a};
}

// Takes the channels of c as straight colour and ignores its alpha, which suits an opaque c.
Color color_at_alpha(Color c, std::uint8_t a) { return premultiply(c.r, c.g, c.b, a); }

Color lerp_color(Color a, Color b, float t) {
  // std::max and std::min would both hand a NaN back here, and each mixed channel would then end
  // at 0, so NaN counts as the start colour.
  if (std::isnan(t)) t = 0.0f;
  t = std::min(std::max(t, 0.0f), 1.0f);
  auto mix = [t](std::uint8_t x, std::uint8_t y) {
    return round_channel(static_cast<float>(x) * (1.0f - t) + static_cast<float>(y) * t);
  };
  const std::uint8_t alpha = mix(a.a, b.a);
  if (alpha == 0) return Color::transparent();
  return premultiply(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), alpha);
}

// Moves each channel the given share of the way to black or white and keeps alpha: 100 shaded by
// 0.2 toward white is 80 + 51 = 131 before premultiplying.
Color shade_color(Color c, bool toward_black, float amount) {
  const float target = toward_black ? 0.0f : 255.0f;
  auto s = [&](std::uint8_t v) { return round_channel(static_cast<float>(v) * (1.0f - amount) + target * amount); };
  if (c.a == 0) return Color::transparent();
  return premultiply(s(c.r), s(c.g), s(c.b), c.a);
}

namespace {

float decode_gamma(std::uint8_t v) {
  const float s = static_cast<float>(v) / 255.0f;
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}
std::uint8_t encode_gamma(float l) {
  if (!(l > 0.0f)) return 0;
  if (l >= 1.0f) return 255;
  const float s = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::clamp(std::round(s * 255.0f), 0.0f, 255.0f));
}

// The two conversions as tables, with the formulas' exact results: the screens scale
// thousands of colours a frame, and the formulas cost three powers each. `first_at[b]` is the
// smallest linear value that encodes to b or more, found by bisecting the float bit patterns
// of 0..1 (the encoding never decreases).
struct GammaTables {
  std::array<float, 256> linear{};
  std::array<float, 256> first_at{};
  GammaTables() {
    for (std::size_t v = 0; v < 256; ++v) linear[v] = decode_gamma(static_cast<std::uint8_t>(v));
    for (std::size_t b = 1; b < 256; ++b) {
      // Positive floats sort the same way as their bit patterns, so halving the integer range
      // finds the exact float in about 30 steps. lo encodes below b and hi to b or more
      // throughout; 0.0 and 1.0 satisfy that from the start. The loop ends with the two adjacent,
      // which makes hi the smallest match.
      std::uint32_t lo = std::bit_cast<std::uint32_t>(0.0f), hi = std::bit_cast<std::uint32_t>(1.0f);
      while (lo + 1 < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        (encode_gamma(std::bit_cast<float>(mid)) >= b ? hi : lo) = mid;
      }
      first_at[b] = std::bit_cast<float>(hi);
    }
  }
};
const GammaTables& gamma_tables() {
  static const GammaTables tables;
  return tables;
}

float linear_from_gamma(std::uint8_t v) { return gamma_tables().linear[v]; }
// The byte is the number of thresholds at or below l, so a value equal to first_at[b] gives b.
// Entry 0 is no threshold and stays out of the search. The early returns match encode_gamma.
std::uint8_t gamma_from_linear(float l) {
  if (!(l > 0.0f)) return 0;
  if (l >= 1.0f) return 255;
  const auto& t = gamma_tables().first_at;
  return static_cast<std::uint8_t>(std::upper_bound(t.begin() + 1, t.end(), l) - (t.begin() + 1));
}

}  // namespace

// Scales colour in linear light but alpha directly: opaque white at k = 0.5 has channels of 188
// and an alpha of 128 before clamped() runs. A NaN or infinite k counts as 0.
Color linear_scaled(Color c, float k) {
  if (!std::isfinite(k)) k = 0.0f;
  const auto a = static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(c.a) / 255.0f * k * 255.0f), 0.0f, 255.0f));
  return Color{gamma_from_linear(linear_from_gamma(c.r) * k), gamma_from_linear(linear_from_gamma(c.g) * k),
               gamma_from_linear(linear_from_gamma(c.b) * k), a}
      .clamped();
}

Color muted_color(const Theme& theme) { return lerp_color(theme.background, theme.text, 0.1f); }

void paint_rect_filled(Painter p, Rect rect, std::uint8_t radius, Color fill) {
  p.rect_filled(rect, Radii::same(radius), fill);
}

void paint_rect_stroke(Painter p, Rect rect, std::uint8_t radius, Stroke stroke, StrokeKind kind) {
  paint_rect_stroke_radii(p, rect, Radii::same(radius), stroke, kind);
}

void paint_rect_stroke_radii(Painter p, Rect rect, Radii radii, Stroke stroke, StrokeKind kind) {
  p.rect_stroke(rect, radii, stroke, kind);
}

void paint_circle_filled(Painter p, Vec2 center, float radius, Color fill) {
  p.circle_filled(center, radius, fill);
}

void paint_circle_stroke(Painter p, Vec2 center, float radius, Stroke stroke) {
  p.circle_stroke(center, radius, stroke);
}

void paint_hline(Painter p, float x_from, float x_to, float y, Stroke stroke) {
  p.line({x_from, y}, {x_to, y}, stroke);
}

void paint_shadow(Painter p, Rect rect, Radii radii, const Shadow& shadow) {
  if (rect.width() <= 1.0f || rect.height() <= 1.0f || shadow.color.a == 0) return;
  p.shadow(rect, radii, shadow);
}

// The rows are indexed by the value of Elevation, and a value past the table uses the last row. In
// dark mode value 1 gives alpha 72, a y offset of 4 and a blur of 14.
Shadow elevation_shadow(bool dark, Elevation elevation) {
  struct Row {
    std::uint8_t alpha;
    std::int8_t y;
    std::uint8_t blur;
  };
  static constexpr std::array<Row, 3> light{{{13, 1, 3}, {12, 2, 10}, {36, 14, 36}}};
  static constexpr std::array<Row, 3> dark_rows{{{64, 1, 4}, {72, 4, 14}, {168, 18, 44}}};
  const auto index = std::min<std::size_t>(static_cast<std::size_t>(elevation), 2);
  const Row r = dark ? dark_rows[index] : light[index];
  return Shadow{Color{0, 0, 0, r.alpha}, 0, r.y, r.blur, 0};
}

// The halo is stroked outward from a rect 1.5 larger on each side, while the solid line lies
// inside the original edge. The halo's corners grow by 2, stopping at 255, to follow the larger
// rect.
void paint_focus_ring(Painter p, Rect rect, Radii radii, Color color) {
  Painter& painter = p;
  const Color halo = color_at_alpha(color, 44);
  const Rect outer{rect.min - Vec2{1.5f, 1.5f}, rect.max + Vec2{1.5f, 1.5f}};
  const Radii grown{grow_radius(radii.nw, 2), grow_radius(radii.ne, 2), grow_radius(radii.sw, 2), grow_radius(radii.se, 2)};
  painter.rect_stroke(outer, grown, Stroke{3.0f, halo}, StrokeKind::outside);
  painter.rect_stroke(rect, radii, Stroke{1.5f, color}, StrokeKind::inside);
}

// Draws a line just below the top edge, between the corner curves. The colour arrives
// premultiplied, so it is divided by its alpha before it is multiplied by the new one. With alpha
// 51 a channel of 20 is 100 straight; the line gets alpha 28 and a channel of 11.
void paint_top_highlight(Painter p, Rect rect, Radii radii, Color color) {
  if (color.a == 0 || rect.width() <= 4.0f || rect.height() <= 3.0f) return;
  const float x0 = rect.min.x + std::max(static_cast<float>(radii.nw), 2.0f);
  const float x1 = rect.max.x - std::max(static_cast<float>(radii.ne), 2.0f);
  if (x1 - x0 <= 2.0f) return;
  Color straight = color;
  if (color.a != 255) {
    const float f = kAlphaInverse[color.a];
    auto u = [f](std::uint8_t c) { return clamp_channel(static_cast<float>(c) * f + 0.5f); };
    straight = {u(color.r), u(color.g), u(color.b), color.a};
  }
  const auto alpha = std::max<std::uint8_t>(1, round_channel(static_cast<float>(color.a) * 0.55f));
  const Color c = premultiply(straight.r, straight.g, straight.b, alpha);
  p.line({x0, rect.min.y + 1.0f}, {x1, rect.min.y + 1.0f}, Stroke{1.0f, c});
}

namespace {

struct GradientRadii {
  float nw, ne, sw, se;
};

// Half the shorter side is the most a corner can take before it meets its neighbour: a radius of
// 16 on a 100 by 20 rect becomes 10.
GradientRadii limited_radii(Rect rect, Radii radii) {
  const float r_max = std::max(0.0f, std::min(rect.width(), rect.height()) * 0.5f);
  auto lim = [r_max](std::uint8_t r) { return std::min(static_cast<float>(r), r_max); };
  return {lim(radii.nw), lim(radii.ne), lim(radii.sw), lim(radii.se)};
}

// How far a side moves in at height y to follow its corner arc. At depth d = 2 in a radius of 10
// that is 10 - sqrt(100 - 64) = 4. Between the two arcs the inset is 0.
float side_inset(float y, float top, float bottom, float r_t, float r_b) {
  auto inset = [](float r, float d) {
    if (!(r > 0.2f && d < r)) return 0.0f;
    return std::max(0.0f, r - std::sqrt(std::max(r * r - (r - d) * (r - d), 0.0f)));
  };
  return std::max(inset(r_t, y - top), inset(r_b, bottom - y));
}

}  // namespace

namespace {

// At most 9 + 31 + 9 rows, so a gradient is built on the stack: painting one allocates nothing.
constexpr std::size_t kMostGradientRows = 49;
using GradientRowArray = std::array<float, kMostGradientRows>;

// Picks the heights at which the mesh has a row. A rounded end gets nine, at equal angles of a
// quarter circle, so they lie closest where the outline is flattest: a radius of 10 starts with 0,
// 0.19 and 0.76.
std::size_t gradient_rows_into(GradientRowArray& rows, Rect rect, Radii radii) {
  std::size_t n = 0;
  const GradientRadii r = limited_radii(rect, radii);
  const float top = rect.min.y, bottom = rect.max.y;
  const float top_r = std::max(r.nw, r.ne);
  const float bottom_r = std::max(r.sw, r.se);
  constexpr float pi = std::numbers::pi_v<float>;
  if (top_r > 0.5f) {
    for (int k = 0; k <= 8; ++k) rows[n++] = top + (1.0f - std::cos(static_cast<float>(k) * pi / 16.0f)) * top_r;
  } else {
    rows[n++] = top;
  }
  // The straight part runs from a to b, and b is never above a. Its 31 inner rows cut it into 32
  // equal steps; they are needed because the colour follows a curve, while a triangle blends its
  // corners evenly.
  const float a = std::min(rect.center().y, top + top_r);
  const float b = std::max(a, bottom - bottom_r);
  if (b - a > 1.0f)
    for (int j = 1; j <= 31; ++j) {
      const float f = static_cast<float>(j) / 32.0f;
      rows[n++] = (1.0f - f) * a + f * b;
    }
  if (bottom_r > 0.5f) {
    for (int k = 0; k <= 8; ++k) rows[n++] = bottom - (1.0f - std::sin(static_cast<float>(k) * pi / 16.0f)) * bottom_r;
  } else {
    rows[n++] = bottom;
  }
  const auto end = rows.begin() + static_cast<std::ptrdiff_t>(n);
  // strong_order also ranks NaN, which plain < cannot, and std::sort needs a consistent order.
  std::sort(rows.begin(), end, [](float x, float y) { return std::strong_order(x, y) < 0; });
  // Rows closer than 0.05 to the last kept one are dropped; where two arcs meet they would only
  // add empty strips. kept never passes i, so this works in place.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (kept == 0 || !(std::abs(rows[i] - rows[kept - 1]) < 0.05f)) rows[kept++] = rows[i];
  return kept;
}

// Two vertices a row, two triangles between rows.
struct GradientArrays {
  std::array<ui_core::MeshVertex, 2 * kMostGradientRows> vertices;
  std::array<std::uint32_t, 6 * (kMostGradientRows - 1)> indices;
  std::size_t vertex_count = 0, index_count = 0;
};

void gradient_mesh_into(GradientArrays& mesh, Rect rect, Radii radii, Color top, Color bottom) {
  mesh.vertex_count = mesh.index_count = 0;
  GradientRowArray rows;
  const std::size_t n = gradient_rows_into(rows, rect, radii);
  if (n < 2) return;
  const GradientRadii r = limited_radii(rect, radii);
  const float height = rect.height();
  const float cx = rect.center().x;
  for (std::size_t i = 0; i < n; ++i) {
    const float y = rows[i];
    const float left_inset = side_inset(y, rect.min.y, rect.max.y, r.nw, r.sw);
    const float right_inset = side_inset(y, rect.min.y, rect.max.y, r.ne, r.se);
    // s is the share of the height, eased so the colour starts and ends slowly: 0.25 becomes
    // 0.0625 * 2.5, about 0.16. Counting the height as at least 1 avoids dividing by 0.
    const float s = std::clamp((y - rect.min.y) / std::max(height, 1.0f), 0.0f, 1.0f);
    const float e = s * s * (3.0f - 2.0f * s);
    auto ch = [e](std::uint8_t t, std::uint8_t b) {
      return round_channel(static_cast<float>(t) + (static_cast<float>(b) - static_cast<float>(t)) * e);
    };
    const Color c{ch(top.r, bottom.r), ch(top.g, bottom.g), ch(top.b, bottom.b), ch(top.a, bottom.a)};
    const float lx = std::min(rect.min.x + left_inset, cx);
    const float rx = std::max(rect.max.x - right_inset, lx);
    mesh.vertices[mesh.vertex_count++] = {{lx, y}, c};
    mesh.vertices[mesh.vertex_count++] = {{rx, y}, c};
  }
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    const std::uint32_t v = 2 * i;
    // Row i has vertices v and v + 1, the next row v + 2 and v + 3; both triangles share the
    // diagonal from v to v + 3.
    for (const std::uint32_t k : {v, v + 1, v + 3, v, v + 3, v + 2}) mesh.indices[mesh.index_count++] = k;
  }
}

}  // namespace

std::vector<float> gradient_rows(Rect rect, Radii radii) {
  GradientRowArray rows;
  const std::size_t n = gradient_rows_into(rows, rect, radii);
  return {rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n)};
}

GradientMesh gradient_mesh(Rect rect, Radii radii, Color top, Color bottom) {
  GradientArrays arrays;
  gradient_mesh_into(arrays, rect, radii, top, bottom);
  GradientMesh mesh;
  mesh.vertices.assign(arrays.vertices.begin(), arrays.vertices.begin() + static_cast<std::ptrdiff_t>(arrays.vertex_count));
  mesh.indices.assign(arrays.indices.begin(), arrays.indices.begin() + static_cast<std::ptrdiff_t>(arrays.index_count));
  return mesh;
}

void paint_vertical_gradient(Painter p, Rect rect, Radii radii, Color top, Color bottom) {
  Painter& painter = p;
  if (!(rect.width() > 0.5f) || !(rect.height() > 0.5f)) return;
  if (top == bottom) {
    painter.rect_filled(rect, radii, top);
    return;
  }
  GradientArrays mesh;
  gradient_mesh_into(mesh, rect, radii, top, bottom);
  // A strip needs two rows of two vertices; with fewer, the rect is filled in the top colour.
  if (mesh.vertex_count < 4) {
    painter.rect_filled(rect, radii, top);
    return;
  }
  painter.mesh({mesh.vertices.data(), mesh.vertex_count}, {mesh.indices.data(), mesh.index_count});
}

// Most sizes are in u, a twentieth of the shorter side but at least 0.5, so on the 20 by 20 title
// bar mark u is 1. Parts anchored to R stretch with the width. The order matters, as later shapes
// cover earlier ones: card, lines, blocks, then the polyline.
void paint_document_glyph(Painter p, Rect rect, const Theme& theme) {
  Painter& painter = p;
  const float L = rect.min.x, T = rect.min.y, R = rect.max.x, H = rect.height();
  const float u = std::max(std::min(rect.width(), rect.height()) / 20.0f, 0.5f);
  const bool dark = theme.dark;
  auto radius = [](float v, float lo, float hi) { return static_cast<std::uint8_t>(std::clamp(std::round(v), lo, hi)); };

  const std::uint8_t card_r = radius(5.0f * u, 3.0f, 12.0f);
  painter.rect_filled(rect, Radii::same(card_r), dark ? Color::opaque(22, 24, 32) : theme.surface_raised);
  painter.rect_stroke(rect, Radii::same(card_r), Stroke{std::min(std::max(u, 1.0f), 1.8f), scaled_all(theme.accent, 0.8f)},
                      StrokeKind::inside);
  const Stroke line{std::max(0.7f * u, 0.6f), scaled_all(theme.border, 0.55f)};
  for (const float f : {0.30f, 0.52f, 0.74f}) painter.line({L + 3.0f * u, T + f * H}, {R - 3.0f * u, T + f * H}, line);

  const Radii block_r = Radii::same(radius(2.4f * u, 1.0f, 6.0f));
  const Color blue = scaled_all(dark ? Color::opaque(56, 189, 248) : Color::opaque(2, 132, 199), 0.88f);
  const Color orange = scaled_all(dark ? Color::opaque(249, 115, 22) : Color::opaque(234, 88, 12), 0.92f);
  painter.rect_filled({{L + 3.0f * u, T + 10.2f * u}, {L + 9.4f * u, T + 15.0f * u}}, block_r, blue);
  painter.rect_filled({{L + 10.6f * u, T + 5.0f * u}, {R - 2.8f * u, T + 10.2f * u}}, block_r, orange);

  const std::array<Vec2, 6> pitch{{{L + 4.0f * u, T + 13.2f * u},
                                   {L + 6.2f * u, T + 12.1f * u},
                                   {L + 8.8f * u, T + 12.4f * u},
                                   {L + 11.4f * u, T + 8.0f * u},
                                   {(L + R + 7.8f * u) / 2.0f, T + 7.0f * u},
                                   {R - 3.8f * u, T + 7.8f * u}}};
  painter.path(pitch, false, Color::transparent(),
               Stroke{std::max(1.25f * u, 1.0f), dark ? Color::opaque(255, 247, 237) : Color::opaque(255, 255, 255)});
}

// Allocation and interaction come before the visibility test, so layout and the response do not
// depend on whether anything is drawn.
ui_core::Response titlebar_mark_ui(ui_core::Region& region) {
  const Rect rect = region.allocate({20.0f, 20.0f});
  const ui_core::Id id = region.id().child("velt-titlebar-mark");
  const ui_core::Response r = region.interact(rect, id, ui_core::Sense::clicks());
  if (rect.intersect(region.clip_rect()).empty() || region.is_sizing_pass()) return r;
  // Drawn every frame of the window at one size: its mesh is kept while the colours it is
  // drawn in and the opacity stay, and only moved with the bar.
  const Theme theme = theme_for_ui(region);
  const Painter painter = region.painter().with_clip(rect);
  // A hash of what paint_document_glyph reads from the theme, plus the opacity. A theme field the
  // glyph starts to use must be mixed in too, or the kept drawing goes on showing the old look.
  // The position stays out, as rect.min is passed on its own.
  std::uint64_t content = 0xcbf29ce484222325ull;
  const auto mix = [&content](std::uint64_t v) { content = (content ^ v) * 0x100000001b3ull; };
  for (const Color c : {theme.accent, theme.border, theme.surface_raised})
    mix(std::uint64_t{c.r} | std::uint64_t{c.g} << 8 | std::uint64_t{c.b} << 16 | std::uint64_t{c.a} << 24);
  mix(theme.dark ? 1u : 2u);
  mix(std::bit_cast<std::uint32_t>(painter.opacity()));
  Painter kept = painter;
  kept.kept_group(id.value, content, rect.min, [&](Painter& p) { paint_document_glyph(p, rect, theme); });
  return r;
}

}  // namespace velt_kit
