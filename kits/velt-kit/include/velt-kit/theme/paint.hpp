// The kit's drawing vocabulary: colour mixing, rounded rectangles, circles and lines, drop
// shadows by elevation, the keyboard-focus ring, the top highlight of raised controls,
// vertical gradients with rounded corners, and the project document glyph. Free functions
// on plain values that paint through the toolkit's painter and keep no state.
//
// Colours are premultiplied; arithmetic rounds halves away from zero and clamps every channel
// to 0..255.
#pragma once

#include <cstdint>
#include <vector>

#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

using ui_core::Painter;
using ui_core::Rect;
using ui_core::StrokeKind;

// 0 neutral, 1 accent, 2 success, 3 warning, 4 danger; anything else reads as neutral.
enum class Tone : std::uint8_t { Neutral = 0, Accent = 1, Success = 2, Warning = 3, Danger = 4 };
Color tone_color(const Theme& theme, Tone tone);

enum class Elevation : std::uint8_t { Low = 0, Medium = 1, High = 2 };

// Mixes the stored channels, then premultiplies the mixed colour by its own alpha once more
// (a translucent input comes back darker; two opaque colours mix plainly).
Color lerp_color(Color a, Color b, float t);
// Red, green and blue toward black or white by `amount` (not clamped); alpha kept.
Color shade_color(Color c, bool toward_black, float amount);
Color muted_color(const Theme& theme);
// The colour's stored red, green and blue taken as unmultiplied, at alpha a.
Color color_at_alpha(Color c, std::uint8_t a);
// Premultiplies straight channels by alpha a: integer part of c a / 255 + 0.5, clamped.
Color premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
// Every channel, alpha included, multiplied by k in linear light (sRGB bytes in and out).
Color linear_scaled(Color c, float k);

void paint_rect_filled(Painter p, Rect rect, std::uint8_t radius, Color fill);
void paint_rect_stroke(Painter p, Rect rect, std::uint8_t radius, Stroke stroke, StrokeKind kind);
void paint_rect_stroke_radii(Painter p, Rect rect, Radii radii, Stroke stroke, StrokeKind kind);
void paint_circle_filled(Painter p, Vec2 center, float radius, Color fill);
void paint_circle_stroke(Painter p, Vec2 center, float radius, Stroke stroke);
void paint_hline(Painter p, float x_from, float x_to, float y, Stroke stroke);
void paint_shadow(Painter p, Rect rect, Radii radii, const Shadow& shadow);
Shadow elevation_shadow(bool dark, Elevation elevation);
void paint_focus_ring(Painter p, Rect rect, Radii radii, Color color);
void paint_top_highlight(Painter p, Rect rect, Radii radii, Color color);

// The rows of a vertical gradient, ascending (at most 49), and its mesh.
std::vector<float> gradient_rows(Rect rect, Radii radii);
struct GradientMesh {
  std::vector<ui_core::MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
};
GradientMesh gradient_mesh(Rect rect, Radii radii, Color top, Color bottom);
void paint_vertical_gradient(Painter p, Rect rect, Radii radii, Color top, Color bottom);

// The project document glyph: a card with three text lines, two note blocks and a pitch line.
void paint_document_glyph(Painter p, Rect rect, const Theme& theme);
// 20 x 20 points sensing clicks, with the document glyph.
ui_core::Response titlebar_mark_ui(ui_core::Region& region);

}  // namespace velt_kit
