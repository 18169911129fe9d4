// Colours: 8-bit RGBA with premultiplied alpha. "Colour X at alpha a" means X unmultiplied,
// then premultiplied. ImGui carries straight alpha; the conversion both ways is exact for
// every valid premultiplied colour (no channel above alpha); a channel above alpha is
// clamped to alpha first.
#pragma once

#include <cstdint>

namespace ui_core {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;  // premultiplied

  static constexpr Color opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
  // Straight (unmultiplied) channels at alpha a, premultiplied with rounding.
  static Color from_straight(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
  static constexpr Color transparent() { return {}; }

  constexpr Color clamped() const {  // every channel at most alpha
    const auto at_most_alpha = [this](std::uint8_t c) { return c < a ? c : a; };
    return {at_most_alpha(r), at_most_alpha(g), at_most_alpha(b), a};
  }
  Color multiplied(float factor) const;  // all four channels scaled (opacity), rounded, clamped
  friend constexpr bool operator==(Color, Color) = default;
};

// The straight-alpha form ImGui draws (R, G, B, A in the low-to-high bytes of ImU32).
std::uint32_t to_imgui(Color premultiplied);
// Back from ImGui's straight alpha.
Color from_imgui(std::uint32_t straight);

}  // namespace ui_core
