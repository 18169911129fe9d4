// Small painting helpers shared by the canvas's painters.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_pitch_kit::paint {

using ui_core::Color;
using ui_core::Painter;
using ui_core::Rect;
using ui_core::Stroke;
using ui_core::Vec2;

constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color::opaque(r, g, b); }
// Unmultiplied channels at alpha a, premultiplied.
inline Color rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) { return Color::from_straight(r, g, b, a); }
// Every premultiplied channel times f, rounded.
inline Color faded(Color c, float f) { return c.multiplied(f); }
inline Color pick(bool dark, Color on_dark, Color on_light) { return dark ? on_dark : on_light; }

inline void fill(Painter& p, Rect r, Color c, std::uint8_t radius = 0) {
  p.rect_filled(r, ui_core::Radii::same(radius), c);
}
inline void hline(Painter& p, float x0, float x1, float y, float width, Color c) { p.line({x0, y}, {x1, y}, Stroke{width, c}); }
inline void vline(Painter& p, float x, float y0, float y1, float width, Color c) { p.line({x, y0}, {x, y1}, Stroke{width, c}); }

enum class Anchor : std::uint8_t { min, center, max };
// Lays the text out on one line and paints it placed by its anchors at `at`; returns its rect.
Rect text_at(ui_core::Context& ctx, Painter& p, std::string_view text, ui_core::FontId font, Vec2 at, Anchor h,
             Anchor v, Color colour);

}  // namespace velt_pitch_kit::paint
