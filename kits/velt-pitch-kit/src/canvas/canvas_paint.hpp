// Small painting helpers shared by the canvas's painters.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_pitch_kit::paint {

constexpr ui_core::Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return ui_core::Color::opaque(r, g, b);
}
// Unmultiplied channels at alpha a, premultiplied.
inline ui_core::Color rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return ui_core::Color::from_straight(r, g, b, a);
}
// Every premultiplied channel times f, rounded.
inline ui_core::Color faded(ui_core::Color c, float f) { return c.multiplied(f); }
inline ui_core::Color pick(bool dark, ui_core::Color on_dark, ui_core::Color on_light) {
  return dark ? on_dark : on_light;
}

inline void fill(ui_core::Painter& p, ui_core::Rect r, ui_core::Color c, std::uint8_t radius = 0) {
  p.rect_filled(r, ui_core::Radii::same(radius), c);
}
inline void hline(ui_core::Painter& p, float x0, float x1, float y, float width, ui_core::Color c) {
  p.line({x0, y}, {x1, y}, ui_core::Stroke{width, c});
}
inline void vline(ui_core::Painter& p, float x, float y0, float y1, float width, ui_core::Color c) {
  p.line({x, y0}, {x, y1}, ui_core::Stroke{width, c});
}

enum class Anchor : std::uint8_t { min, center, max };
// Lays the text out on one line and paints it placed by its anchors at `at`; returns its rect.
ui_core::Rect text_at(ui_core::Context& ctx, ui_core::Painter& p, std::string_view text,
                      ui_core::FontId font, ui_core::Vec2 at, Anchor h, Anchor v,
                      ui_core::Color colour);

}  // namespace velt_pitch_kit::paint
