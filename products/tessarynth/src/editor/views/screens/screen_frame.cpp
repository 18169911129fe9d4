/*
 * Draws the small screens that show what a module does: background, glow, border, sheen and grid,
 * with the module's own drawing on top. The public entry points build a ModuleScreen and its
 * ScreenInputs, and paint_frame does the painting for all of them. The screen_ helpers send each
 * shape either to the painter or, when a canvas is set, to that canvas as meshes and shapes.
 * Motion comes from one phase between 0 and 1, which screen_motion turns into angle, level and
 * gain. A disabled module is drawn unlit and still.
 */
#include "tessarynth/editor/views/screens/screen_frame.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/screens/vocal_screens.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/motion.hpp"
#include "velt-studio-kit/oled_curve.hpp"
#include "velt-studio-kit/oled_shapes.hpp"
#include "velt-studio-kit/readable_colors.hpp"

namespace tessarynth {
namespace {

// The kind whose screen stays still even when its module is enabled; both card paths leave it out
// of the animation.
constexpr std::uint8_t kStereoDetune = 20;

// The second colour of each screen, indexed by module kind, so the order must follow the kinds.
constexpr std::array<ui_core::Color, 21> kSecondary{
    ui_core::Color::opaque(0x34, 0xd3, 0x99), ui_core::Color::opaque(0x22, 0xd3, 0xee),
    ui_core::Color::opaque(0xf5, 0x9e, 0x0b), ui_core::Color::opaque(0xc0, 0x84, 0xfc),
    ui_core::Color::opaque(0xfb, 0x71, 0x85), ui_core::Color::opaque(0xfa, 0xcc, 0x15),
    ui_core::Color::opaque(0x38, 0xbd, 0xf8), ui_core::Color::opaque(0xa8, 0x55, 0xf7),
    ui_core::Color::opaque(0xec, 0x48, 0x99), ui_core::Color::opaque(0x38, 0xbd, 0xf8),
    ui_core::Color::opaque(0xa8, 0x55, 0xf7), ui_core::Color::opaque(0x34, 0xd3, 0x99),
    ui_core::Color::opaque(0xfb, 0xbf, 0x24), ui_core::Color::opaque(0xe8, 0x79, 0xf9),
    ui_core::Color::opaque(0x22, 0xd3, 0xee), ui_core::Color::opaque(0xfb, 0x92, 0x3c),
    ui_core::Color::opaque(0x60, 0xa5, 0xfa), ui_core::Color::opaque(0xc4, 0xb5, 0xfd),
    ui_core::Color::opaque(0x67, 0xe8, 0xf9), ui_core::Color::opaque(0xbd, 0xad, 0xff),
    ui_core::Color::opaque(0x93, 0xa8, 0xfd),
};

// Captions for the kinds 16 to 20, in that order; studio_screen_caption subtracts 16 to index
// them.
constexpr std::array<std::string_view, 5> kStudioCaptions{
    "Static and maximum dynamic EQ response",
    "Opening and closing attenuation in dB against the sidechain level in dBFS.",
    "Low, middle and high decay targets",
    "Detection range and live resonance cuts",
    "Pan, level and delay of both voices",
};

// Far beyond any editor window: a screen is kept within it so its drawing stays near it.
constexpr float kLargestScreen = 8192.0f;
// A screen's corners up to 18; at least 48 × 24; one that takes its area's width at least 120.
constexpr float kMaxCornerRadius = 18.0f, kMinScreenWidth = 48.0f, kMinScreenHeight = 24.0f;
constexpr float kMinAreaScreenWidth = 120.0f;
// The sheen along the top: 1.1 thick, 1 below the edge, fading over its ends (0.08 of the
// width, kept to 8..18); none on a screen too narrow for both ends and 4 between.
constexpr float kSheenDrop = 1.0f, kSheenHalf = 0.55f;
constexpr float kSheenFadeShare = 0.08f, kSheenFadeMin = 8.0f, kSheenFadeMax = 18.0f, kSheenMinMiddle = 4.0f;
constexpr float kGridStroke = 0.75f;
// A card's screen: at least 60 tall, radius 8, its drawing's cycle 10 s. A miniature: padded
// 4 across and 3 down at a still level of 0.35.
constexpr float kMinCardScreen = 60.0f, kCardScreenRadius = 8.0f, kCycleSeconds = 10.0f;
constexpr float kMiniaturePadX = 4.0f, kMiniaturePadY = 3.0f, kMiniatureLevel = 0.35f;

// The clamp comes before the cast, so the rounded radius fits a byte.
std::uint8_t radius_byte(float r) { return static_cast<std::uint8_t>(std::lround(std::clamp(r, 0.0f, kMaxCornerRadius))); }

// Large margins can turn the result inside out, so paint_frame checks the size before it draws any
// contents.
ui_core::Rect shrink(ui_core::Rect r, float x, float y) {
  return {{r.min.x + x, r.min.y + y}, {r.max.x - x, r.max.y - y}};
}

// A thin highlight along the top edge: transparent at both ends, brightest in the middle.
void paint_sheen(ScreenPainter& sp, ui_core::Rect rect, ui_core::Color colour, float strength) {
  const float w = rect.width();
  // Width 150 gives fades of 12. At width 20 the two minimum fades of 8 and the middle of 4 leave
  // nothing over, so no sheen is drawn.
  const float s = std::clamp(kSheenFadeShare * w, kSheenFadeMin, kSheenFadeMax);
  // The negated comparisons also turn away a NaN strength or width.
  if (!(strength > 0.002f) || !(w > 2.0f * s + kSheenMinMiddle)) return;
  const float y = rect.min.y + kSheenDrop;
  const std::array<float, 3> xs{rect.min.x + s, rect.center().x, rect.max.x - s};
  const ui_core::Color mid = velt_kit::linear_scaled(colour, std::min(strength, 1.0f));
  // Three pairs of points, left, middle and right, with the upper one first in each. The renderer
  // blends the colours between them, which makes the fade.
  const std::array<ui_core::MeshVertex, 6> v{{
      {{xs[0], y - kSheenHalf}, ui_core::Color::transparent()},
      {{xs[0], y + kSheenHalf}, ui_core::Color::transparent()},
      {{xs[1], y - kSheenHalf}, mid},
      {{xs[1], y + kSheenHalf}, mid},
      {{xs[2], y - kSheenHalf}, ui_core::Color::transparent()},
      {{xs[2], y + kSheenHalf}, ui_core::Color::transparent()},
  }};
  static constexpr std::array<std::uint32_t, 12> kIndices{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4};
  if (sp.canvas != nullptr) {
    sp.canvas->mesh(sp.painter.clip_rect(), v, kIndices);
  } else {
    sp.painter.mesh(v, kIndices);
  }
}

void paint_grid(ScreenPainter& sp, ui_core::Rect inner, std::uint8_t rows, std::uint8_t columns, bool lit) {
  const ui_core::Stroke stroke{kGridStroke, lit ? ui_core::Color{9, 9, 9, 9} : ui_core::Color{5, 5, 5, 5}};
  // At most 254 + 254 lines; kept on the stack.
  std::array<ui_core::LineSegment, 512> segments;
  std::size_t n = 0;
  // Only inner lines are drawn: 4 rows give 3 lines, and 0 or 1 row gives none.
  for (int i = 1; i < rows; ++i) {
    const float y = inner.min.y + static_cast<float>(i) / static_cast<float>(rows) * inner.height();
    segments[n++] = {{inner.min.x, y}, {inner.max.x, y}, stroke};
  }
  for (int j = 1; j < columns; ++j) {
    const float x = inner.min.x + static_cast<float>(j) / static_cast<float>(columns) * inner.width();
    segments[n++] = {{x, inner.min.y}, {x, inner.max.y}, stroke};
  }
  if (n == 0) return;
  // The painter takes all the lines in one call, while the canvas gets them one by one.
  if (sp.canvas == nullptr) {
    sp.painter.lines(std::span<const ui_core::LineSegment>(segments.data(), n));
    return;
  }
  for (std::size_t k = 0; k < n; ++k) screen_line(sp, segments[k].a, segments[k].b, stroke.width, stroke.color);
}

// The glow's clip, in whole device pixels, split into the margin strips around the inner
// rectangle's pixels. The glow follows the meter level, so it changes with every animated
// frame: drawn in the strips and again under the contents (in their own clip), it changes
// no pixel outside those small strips and the contents' own rectangle, instead of a second
// screen-sized one. Edges sit a quarter pixel inside their pixel, so the renderer's rounding
// out to whole pixels gives each pixel to one part only, at any scale.
struct GlowParts {
  // Up to four rectangles, top, bottom, left and right; only the first count entries are set.
  std::array<ui_core::Rect, 4> strips{};
  std::size_t count = 0;
};

// Works in device pixels and converts back to points at the end. The top and bottom strips take
// the full width, and the side strips only the height between them, so no two parts overlap at the
// corners.
GlowParts glow_strips(ui_core::Rect glow, ui_core::Rect inner, float scale) {
  GlowParts parts;
  if (!(scale > 0.0f) || glow.empty()) return parts;
  const auto lo = [scale](float v) { return std::floor(v * scale); };
  const auto hi = [scale](float v) { return std::ceil(v * scale); };
  const float gx0 = lo(glow.min.x), gy0 = lo(glow.min.y), gx1 = hi(glow.max.x), gy1 = hi(glow.max.y);
  const auto add = [&](float x0, float y0, float x1, float y1) {
    // A side without any margin yields no strip.
    if (!(x0 < x1 && y0 < y1)) return;
    // At scale 2 an edge at pixel 3 becomes 1.625 points; times 2 that is 3.25, which rounds down
    // to pixel 3 again.
    parts.strips[parts.count++] =
        ui_core::Rect{{(x0 + 0.25f) / scale, (y0 + 0.25f) / scale}, {(x1 - 0.25f) / scale, (y1 - 0.25f) / scale}};
  };
  // With no contents rectangle to leave out, the whole glow is one part.
  if (inner.empty()) {
    add(gx0, gy0, gx1, gy1);
    return parts;
  }
  // The inner rectangle is cut to the glow's own pixels, so no strip reaches outside it.
  const float ix0 = std::max(lo(inner.min.x), gx0), iy0 = std::max(lo(inner.min.y), gy0);
  const float ix1 = std::min(hi(inner.max.x), gx1), iy1 = std::min(hi(inner.max.y), gy1);
  add(gx0, gy0, gx1, iy0);
  add(gx0, iy1, gx1, gy1);
  add(gx0, iy0, ix0, iy1);
  add(ix1, iy0, gx1, iy1);
  return parts;
}

// Paints both glows whole, for screens whose margins are too thin to split. Centres, radii and
// strengths must stay the same as in glow_meshes, or a screen's look would depend on its margins.
void paint_glows(const ScreenPainter& sp, ui_core::Rect rect, float level, ui_core::Color primary,
                 ui_core::Color secondary) {
  ScreenPainter glow = sp;
  // The strength runs from 0.24 at level 0 to 0.52 at level 1.
  const float f = level * 0.28f + 0.24f;
  const float w = rect.width(), h = rect.height();
  screen_glow(glow, primary, {rect.min.x + 0.24f * w, rect.max.y}, 0.95f * h, f);
  screen_glow(glow, secondary, {rect.max.x - 0.22f * w, rect.min.y}, 0.78f * h, 0.65f * f);
}

// The two glows' meshes, drawn in parts: each part takes only the triangles that reach its
// clip, so it tessellates little.
struct GlowMeshes {
  std::array<velt_studio_kit::OledGlowMesh, 2> meshes;
  // How far beyond a part's clip triangles are still taken, in points.
  float margin = 1.0f;
};

// Builds the same two glows as paint_glows, but as meshes, so that one build serves all the strips
// and the contents.
GlowMeshes glow_meshes(const ui_core::Context& ctx, ui_core::Rect rect, float level, ui_core::Color primary,
                       ui_core::Color secondary) {
  const float f = level * 0.28f + 0.24f;
  const float w = rect.width(), h = rect.height();
  // The margin is one point plus one device pixel, 1.5 at scale 2. The scale is held to at least
  // 0.25, so the division cannot blow up.
  return {{velt_studio_kit::oled_glow_mesh(primary, {rect.min.x + 0.24f * w, rect.max.y}, 0.95f * h, f),
           velt_studio_kit::oled_glow_mesh(secondary, {rect.max.x - 0.22f * w, rect.min.y}, 0.78f * h, 0.65f * f)},
          1.0f + 1.0f / std::max(ctx.pixels_per_point(), 0.25f)};
}

// Draws the share of both glows that falls within the painter's clip. On the canvas path a build
// that reports nothing to draw is skipped.
void paint_glow_part(ui_core::Painter& painter, ScreenCanvas* canvas, const GlowMeshes& glows) {
  for (const velt_studio_kit::OledGlowMesh& g : glows.meshes) {
    if (canvas == nullptr) {
      velt_studio_kit::paint_oled_glow_part(painter, g, painter.clip_rect(), glows.margin);
    } else if (velt_studio_kit::build_oled_glow_part(g, painter.clip_rect(), glows.margin, canvas->scratch_vertices,
                                                     canvas->scratch_indices)) {
      canvas->mesh(painter.clip_rect(), canvas->scratch_vertices, canvas->scratch_indices);
    }
  }
}

// Paints from back to front: background, glow, border, sheen, grid, contents. A null canvas means
// all shapes go to the painter; otherwise the painter mostly supplies the clip.
void paint_frame(const ModuleScreen& screen, ui_core::Context& ctx, ScreenCanvas* canvas,
                 const ui_core::Painter& painter, ui_core::Rect rect, bool dark, ScreenContents contents) {
  if (!rect.finite() || rect.empty()) return;
  const ui_core::Color primary = screen.primary;
  const ui_core::Color secondary = screen.secondary.value_or(primary);
  ScreenPainter frame{&ctx, painter.with_clip(rect), rect, primary, secondary, screen.lit, canvas};
  const std::uint8_t radius = radius_byte(screen.corner_radius);
  screen_rect(frame, rect, radius,
              dark ? ui_core::Color::opaque(0x09, 0x0a, 0x0e) : ui_core::Color::opaque(0x10, 0x12, 0x19));
  ui_core::Color border = dark ? ui_core::Color::opaque(0x26, 0x29, 0x34) : ui_core::Color::opaque(0x38, 0x3c, 0x48);
  const ui_core::Rect inner = shrink(rect, screen.margin.x, screen.margin.y);
  // Screens with 2 or less left inside their margins get the frame but no grid and no contents.
  const bool has_inner = inner.width() > 2.0f && inner.height() > 2.0f;
  const ui_core::Painter inner_painter = frame.painter.with_clip(inner);
  // Split, the contents' clip must lie within the glow's.
  const bool split_glow = has_inner && screen.margin.x >= 1.0f && screen.margin.y >= 1.0f;
  const bool glow = screen.lit && screen.glow;
  std::optional<GlowMeshes> glows;
  if (glow) {
    // A copy, so that the narrower clip for the glow does not carry over to the border and the
    // sheen.
    ScreenPainter whole = frame;
    whole.painter = frame.painter.with_clip(shrink(rect, 1.0f, 1.0f));
    if (!split_glow) {
      paint_glows(whole, rect, screen.level, primary, secondary);
    } else {
      glows = glow_meshes(ctx, rect, screen.level, primary, secondary);
      // Only the strips around the contents are painted here; the part beneath the contents
      // follows after the grid.
      const GlowParts parts = glow_strips(whole.painter.clip_rect(), inner_painter.clip_rect(), ctx.pixels_per_point());
      for (std::size_t k = 0; k < parts.count; ++k) {
        ui_core::Painter strip = whole.painter.with_clip(parts.strips[k]);
        paint_glow_part(strip, canvas, *glows);
      }
    }
  }
  // A lit screen takes its border from the primary colour in place of the neutral one.
  if (screen.lit) border = velt_kit::linear_scaled(primary, dark ? 0.44f : 0.5f);
  if (canvas != nullptr) {
    canvas->rect_stroke(frame.painter.clip_rect(), rect, radius, 1.0f, border);
  } else {
    frame.painter.rect_stroke(rect, ui_core::Radii::same(radius), ui_core::Stroke{1.0f, border},
                              ui_core::StrokeKind::inside);
  }
  if (screen.sheen)
    paint_sheen(frame, rect, screen.lit ? primary : ui_core::Color::opaque(255, 255, 255), screen.lit ? 0.45f : 0.08f);
  if (!has_inner) return;
  if (screen.grid) paint_grid(frame, inner, screen.grid_rows, screen.grid_columns, screen.lit);
  // The drawing gets its own painter, clipped to the inner rectangle, and fixed colours while the
  // screen is unlit.
  ScreenPainter sp{&ctx, inner_painter, inner, screen.lit ? primary : kScreenUnlitPrimary,
                   screen.lit ? secondary : kScreenUnlitSecondary, screen.lit, canvas};
  // The rest of a split glow, limited to the contents' clip: over the grid and under the drawing.
  if (glows) paint_glow_part(sp.painter, canvas, *glows);
  contents(sp);
}

void paint_screen_contents(ScreenPainter& sp, const ScreenInputs& in) { paint_module_screen_contents(sp, in); }

}  // namespace

// Sets only the primary colour and leaves the other fields at their defaults. The setters below
// hold their values within range and ignore input that is not finite.
ModuleScreen module_screen_new(ui_core::Color primary) noexcept {
  ModuleScreen s;
  s.primary = primary;
  return s;
}

void screen_size(ModuleScreen& screen, float width, float height) noexcept {
  // One bad value rejects both, so width and height change together or not at all.
  if (!std::isfinite(width) || !std::isfinite(height)) return;
  screen.width = std::clamp(width, kMinScreenWidth, kLargestScreen);
  screen.height = std::clamp(height, kMinScreenHeight, kLargestScreen);
}

void screen_height(ModuleScreen& screen, float height) noexcept {
  if (std::isfinite(height)) screen.height = std::clamp(height, kMinScreenHeight, kLargestScreen);
}

void screen_corner_radius(ModuleScreen& screen, float radius) noexcept {
  if (std::isfinite(radius)) screen.corner_radius = std::clamp(radius, 0.0f, kMaxCornerRadius);
}

void screen_level(ModuleScreen& screen, float level) noexcept {
  if (std::isfinite(level)) screen.level = std::clamp(level, 0.0f, 1.0f);
}

// Negative padding becomes 0, so the contents cannot grow past the screen's edge.
void screen_padding(ModuleScreen& screen, float x, float y) noexcept {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  screen.margin = {std::max(x, 0.0f), std::max(y, 0.0f)};
}

// A kind beyond the table gets the first colour.
ui_core::Color screen_secondary_color(std::uint8_t kind) noexcept {
  return kSecondary[kind < kSecondary.size() ? kind : 0];
}

// Returns an empty view for kinds without a caption, which show_module_screen takes as a sign to
// add no description.
std::string_view studio_screen_caption(std::uint8_t kind) noexcept {
  if (kind < 16 || kind > 20) return {};
  return kStudioCaptions[static_cast<std::size_t>(kind - 16)];
}

// Missing values, or an index past their end, read as 0 before the clamp, so with a range of 20 to
// 500 the result is 20.
float screen_value(const ScreenInputs& in, std::size_t index, float lo, float hi) noexcept {
  const float v = in.values != nullptr && index < in.values->values.size() ? in.values->values[index] : 0.0f;
  return screen_clamp(v, lo, hi);
}

// Draws a glowing curve that runs from colour a to colour b. The canvas path rebuilds by hand what
// paint_oled_line does on a painter, so both need the same width and intensity.
void screen_trace(ScreenPainter& sp, std::span<const ui_core::Vec2> points, ui_core::Color a, ui_core::Color b,
                  float width, float intensity) {
  if (sp.canvas == nullptr) {
    velt_studio_kit::paint_oled_line(sp.painter, points, a, b, width, intensity);
    return;
  }
  if (points.size() < 2 || !std::isfinite(width) || !std::isfinite(intensity)) return;
  ScreenCanvas& c = *sp.canvas;
  // The passes share the canvas's scratch buffers, so each mesh must be handed over before the
  // next one is built.
  for (const velt_studio_kit::OledCurvePass& pass : velt_studio_kit::oled_line_passes(width, intensity))
    if (velt_studio_kit::build_oled_curve(points, a, b, pass.core_half_width, pass.edge_width, pass.intensity,
                                          c.scratch_vertices, c.scratch_indices))
      c.mesh(sp.painter.clip_rect(), c.scratch_vertices, c.scratch_indices);
}

// Fills between the curve and the height given by baseline, with one opacity at the top and
// another at the bottom. On the canvas path nothing is drawn when the build yields no mesh.
void screen_area(ScreenPainter& sp, std::span<const ui_core::Vec2> points, ui_core::Color a, ui_core::Color b,
                 float baseline, float alpha_top, float alpha_bottom) {
  if (sp.canvas == nullptr) {
    velt_studio_kit::paint_oled_fill(sp.painter, points, a, b, baseline, alpha_top, alpha_bottom);
    return;
  }
  ScreenCanvas& c = *sp.canvas;
  if (velt_studio_kit::build_oled_fill(points, a, b, baseline, alpha_top, alpha_bottom, c.scratch_vertices, c.scratch_indices))
    c.mesh(sp.painter.clip_rect(), c.scratch_vertices, c.scratch_indices);
}

// The canvas path draws the dot as the list of discs the kit works out for it, in the kit's order.
void screen_dot(ScreenPainter& sp, ui_core::Color colour, ui_core::Vec2 centre, float radius) {
  if (sp.canvas == nullptr) {
    velt_studio_kit::paint_oled_dot(sp.painter, sp.lit, colour, centre, radius);
    return;
  }
  const velt_studio_kit::OledDot dot = velt_studio_kit::oled_dot_discs(sp.lit, colour, centre, radius);
  for (std::size_t i = 0; i < dot.count; ++i)
    sp.canvas->circle_filled(sp.painter.clip_rect(), dot.discs[i].centre, dot.discs[i].radius, dot.discs[i].colour);
}

// One round glow, fading out from its centre; the canvas path builds it in the shared scratch
// buffers.
void screen_glow(ScreenPainter& sp, ui_core::Color colour, ui_core::Vec2 centre, float radius, float intensity) {
  if (sp.canvas == nullptr) {
    velt_studio_kit::paint_oled_glow(sp.painter, colour, centre, radius, intensity);
    return;
  }
  ScreenCanvas& c = *sp.canvas;
  if (velt_studio_kit::build_oled_glow(colour, centre, radius, intensity, c.scratch_vertices, c.scratch_indices))
    c.mesh(sp.painter.clip_rect(), c.scratch_vertices, c.scratch_indices);
}

// Passed on as a polyline of two points, so it gets the same checks and the same choice of target.
void screen_line(ScreenPainter& sp, ui_core::Vec2 from, ui_core::Vec2 to, float width, ui_core::Color colour) {
  const std::array<ui_core::Vec2, 2> ends{from, to};
  screen_polyline(sp, ends, width, colour);
}

// One point that is not finite drops the whole line, not just the part next to it.
void screen_polyline(ScreenPainter& sp, std::span<const ui_core::Vec2> points, float width, ui_core::Color colour) {
  if (points.size() < 2 || !std::isfinite(width) ||
      !std::all_of(points.begin(), points.end(), [](ui_core::Vec2 p) { return p.finite(); }))
    return;
  if (sp.canvas != nullptr) {
    sp.canvas->polyline(sp.painter.clip_rect(), points, width, colour);
  } else if (points.size() == 2) {
    sp.painter.line(points[0], points[1], ui_core::Stroke{width, colour});
  } else {
    sp.painter.path(points, false, ui_core::Color::transparent(), ui_core::Stroke{width, colour});
  }
}

// A rectangle that is not finite is dropped here, before it can reach either target.
void screen_rect(ScreenPainter& sp, ui_core::Rect rect, std::uint8_t radius, ui_core::Color colour) {
  if (!rect.finite()) return;
  if (sp.canvas != nullptr) {
    sp.canvas->rect_filled(sp.painter.clip_rect(), rect, radius, colour);
  } else {
    sp.painter.rect_filled(rect, ui_core::Radii::same(radius), colour);
  }
}

void screen_disc(ScreenPainter& sp, ui_core::Vec2 centre, float radius, ui_core::Color colour) {
  // Written as !(radius > 0), this drops zero and negative radii.
  if (!centre.finite() || !std::isfinite(radius) || !(radius > 0.0f)) return;
  if (sp.canvas != nullptr) {
    sp.canvas->circle_filled(sp.painter.clip_rect(), centre, radius, colour);
  } else {
    sp.painter.circle_filled(centre, radius, colour);
  }
}

// Follows the same rules as screen_disc and also refuses a stroke width that is not finite.
void screen_ring(ScreenPainter& sp, ui_core::Vec2 centre, float radius, float width, ui_core::Color colour) {
  if (!centre.finite() || !std::isfinite(radius) || !(radius > 0.0f) || !std::isfinite(width)) return;
  if (sp.canvas != nullptr) {
    sp.canvas->circle_stroke(sp.painter.clip_rect(), centre, radius, width, colour);
  } else {
    sp.painter.circle_stroke(centre, radius, ui_core::Stroke{width, colour});
  }
}

// An unlit screen writes in a fixed grey whatever colour is asked for; a lit one mixes the colour
// with white.
ui_core::Color screen_text_color(const ScreenPainter& sp, ui_core::Color colour) noexcept {
  if (!sp.lit) return ui_core::Color::opaque(0xa6, 0xa6, 0xa6);
  return velt_studio_kit::mix_color(colour, ui_core::Color::opaque(255, 255, 255), 0.24f);
}

// Paints through the painter alone. The overload below takes a canvas and sends the same frame
// there.
void paint_module_screen_frame(const ModuleScreen& screen, ui_core::Context& ctx, const ui_core::Painter& painter,
                               ui_core::Rect rect, bool dark, ScreenContents contents) {
  paint_frame(screen, ctx, nullptr, painter, rect, dark, contents);
}

void paint_module_screen_frame(const ModuleScreen& screen, ScreenCanvas& canvas, ui_core::Context& ctx,
                               const ui_core::Painter& painter, ui_core::Rect rect, bool dark,
                               ScreenContents contents) {
  paint_frame(screen, ctx, &canvas, painter, rect, dark, contents);
}

// Reserves the screen's place in the region and paints it there. contents is called during this
// call or not at all, so it may refer to the caller's locals.
ui_core::Response module_screen_ui(ui_core::Region& area, const ModuleScreen& screen, ScreenContents contents) {
  // Without a width of its own the screen takes the available one, but at least 120, even if that
  // is wider than the region.
  const float width = std::min(screen.width.value_or(screen_clamp(area.available_rect().width(), kMinAreaScreenWidth, kLargestScreen)),
                               kLargestScreen);
  const float height = std::min(screen.height, kLargestScreen);
  const ui_core::Response r =
      area.allocate_response({width, height}, area.id().child("module-screen"), ui_core::Sense::hover());
  // The place is reserved even when the screen is scrolled out of view, so the layout stays put;
  // only the painting is skipped.
  const ui_core::Rect visible = r.rect.intersect(area.clip_rect());
  if (!visible.empty())
    paint_module_screen_frame(screen, area.context(), area.painter(), r.rect, velt_kit::theme_for_ui(area).dark,
                              contents);
  return r;
}

// Turns the phase and the meter readings into what the drawings use. Without animation it returns
// the defaults and ignores the meter.
ScreenMotion screen_motion(float phi, bool animated, const ModuleScreenMeter& meter) noexcept {
  if (!animated) return {};
  const float p = screen_clamp(phi, 0.0f, 1.0f);
  // The phase becomes an angle over one full turn. An input of -56 dB gives level 0, -32 dB gives
  // 0.5 and -8 dB gives 1; a gain reduction of 4 dB gives 0.25, and 16 dB or more gives 1.
  return {true, 2.0f * std::numbers::pi_v<float> * p, screen_clamp((meter.input_db + 56.0f) / 48.0f, 0.0f, 1.0f),
          screen_clamp(std::max(meter.gain_reduction_db, 0.0f) / 16.0f, 0.0f, 1.0f)};
}

namespace {

// The card's screen and its drawing's inputs for the phase φ.
ModuleScreen card_screen(std::uint8_t kind, const tessarynth_engine::ModuleValues& values, ui_core::Color primary,
                         float level, float height) {
  ModuleScreen screen = module_screen_new(primary);
  screen.secondary = screen_secondary_color(kind);
  // A height that is not finite is turned into 60 here, because screen_height would ignore it and
  // keep the default.
  screen_height(screen, std::max(std::isfinite(height) ? height : 0.0f, kMinCardScreen));
  screen_corner_radius(screen, kCardScreenRadius);
  screen_level(screen, level);
  screen.lit = values.enabled;
  return screen;
}

// The result keeps pointers to values and catalog and does not own them, so both must live until
// the drawing is done.
ScreenInputs card_inputs(std::uint8_t kind, const tessarynth_engine::ModuleValues& values, const ScreenMotion& motion,
                         float phi, const ModuleScreenMeter& meter, const velt_kit::Catalog* catalog,
                         const ScreenExtras& extras) {
  return ScreenInputs{.kind = kind,
                      .values = &values,
                      .catalog = catalog,
                      .animated = motion.animated,
                      .analysis = meter.analysis,
                      .theta = motion.theta,
                      .phi = motion.animated ? screen_clamp(phi, 0.0f, 1.0f) : 0.0f,
                      .level = motion.level,
                      .gain = motion.gain,
                      .sample_rate = extras.sample_rate};
}

}  // namespace

// A card's live screen: it takes the phase from the context's running cycle, derives motion, frame
// and inputs from it in that order, and paints them into the region. A caption, where the kind has
// one, is also given as description and hover text.
ui_core::Response show_module_screen(ui_core::Region& area, std::uint8_t kind,
                                     const tessarynth_engine::ModuleValues& values, ui_core::Color primary,
                                     const ModuleScreenMeter& meter, bool animate, float height, bool reduced_motion,
                                     const ScreenExtras& extras) {
  ui_core::Context& ctx = area.context();
  // All four conditions must hold. A disabled module stands still even when the caller asks for
  // animation.
  const bool animated = animate && values.enabled && kind != kStereoDetune && !reduced_motion;
  // The kind is part of the id, so different kinds in one region keep separate cycles.
  const float phi = velt_kit::cycle_phase(ctx, area.id().child("vocal-screen-cycle", kind), reduced_motion, animated, kCycleSeconds);
  const ScreenMotion motion = screen_motion(phi, animated, meter);
  const ModuleScreen screen = card_screen(kind, values, primary, motion.level, height);
  // A local that must stay alive until module_screen_ui returns, since the inputs point to it.
  const velt_kit::Catalog catalog = plugin_catalog(velt_kit::active_language(ctx));
  const ScreenInputs inputs = card_inputs(kind, values, motion, phi, meter, &catalog, extras);
  const ui_core::Response r =
      module_screen_ui(area, screen, [&](ScreenPainter& sp) { paint_screen_contents(sp, inputs); });
  if (const std::string_view caption = studio_screen_caption(kind); !caption.empty()) {
    ctx.describe(r.id, ui_core::Role::unknown, caption);
    ui_core::hover_text(ctx, r, caption);
  }
  return r;
}

// Draws the same screen onto a canvas at a phase the caller chooses. No clock is read and no space
// is reserved, and the phase is used as given unless the module is disabled or its kind stands
// still.
void paint_module_screen_on(ScreenCanvas& canvas, ui_core::Context& ctx, ui_core::Rect rect, std::uint8_t kind,
                            const tessarynth_engine::ModuleValues& values, ui_core::Color primary,
                            const ModuleScreenMeter& meter, float phi, bool dark, const ScreenExtras& extras) {
  const bool animated = values.enabled && kind != kStereoDetune;
  const ScreenMotion motion = screen_motion(phi, animated, meter);
  // The height set here does not size the painting; the frame is drawn into rect as it was passed
  // in.
  ModuleScreen screen = card_screen(kind, values, primary, motion.level, rect.height());
  const velt_kit::Catalog catalog = plugin_catalog(velt_kit::active_language(ctx));
  const ScreenInputs inputs = card_inputs(kind, values, motion, phi, meter, &catalog, extras);
  // The painter only carries the clip: at opacity 0 whatever a drawing paints on it directly
  // is dropped rather than gathered by a context outside its frame.
  paint_module_screen_frame(screen, canvas, ctx, ui_core::Painter(ctx, ui_core::LayerId{}, rect, 0.0f), rect, dark,
                            [&](ScreenPainter& sp) { paint_screen_contents(sp, inputs); });
}

// A small still picture of a module's screen, with tighter padding, no grid and a fixed glow
// level.
void paint_module_miniature(ui_core::Context& ctx, const ui_core::Painter& painter, ui_core::Rect rect,
                            std::uint8_t kind, const tessarynth_engine::ModuleValues& values, ui_core::Color primary,
                            bool dark, float sample_rate) {
  ModuleScreen screen = module_screen_new(primary);
  screen.secondary = screen_secondary_color(kind);
  screen_level(screen, kMiniatureLevel);
  screen_padding(screen, kMiniaturePadX, kMiniaturePadY);
  screen.lit = values.enabled;
  screen.grid = false;
  // Phase, level and gain stay at their defaults, so the drawing shows its resting state. There is
  // no catalog here, so the drawings must cope with a null one.
  const ScreenInputs inputs{.kind = kind,
                            .values = &values,
                            .catalog = nullptr,
                            .sample_rate = std::max(screen_clamp(sample_rate, 8000.0f, 384000.0f), 8000.0f)};
  paint_module_screen_frame(screen, ctx, painter, rect, dark,
                            [&](ScreenPainter& sp) { paint_screen_contents(sp, inputs); });
}

}  // namespace tessarynth
