#include "ui-core/color.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ui_core {
namespace {

// Rounds halves away from zero, as all colour arithmetic of the kit does.
std::uint8_t mul_div(unsigned value, unsigned mul, unsigned div) {
  // round(value * mul / div) for non-negative integers, halves up.
  return static_cast<std::uint8_t>(std::min(255u, (2 * value * mul + div) / (2 * div)));
}

}  // namespace

Color Color::from_straight(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return {mul_div(r, a, 255), mul_div(g, a, 255), mul_div(b, a, 255), a};
}

Color Color::multiplied(float factor) const {
  if (!std::isfinite(factor) || factor >= 1.0f) return clamped();
  factor = std::clamp(factor, 0.0f, 1.0f);
  const auto m = [&](std::uint8_t c) {
    return static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(c) * factor), 0.0f, 255.0f));
  };
  return Color{m(r), m(g), m(b), m(a)}.clamped();
}

// 2^40 / (2a), rounded up, for every alpha: (510 v + a) / (2a) is then a multiply and a
// shift, exact for every numerator up to 510 * 255 + 255 (the error stays below 2^40 / (2a)^2
// times the numerator's 2^17).
constexpr std::array<std::uint64_t, 256> kHalfAlphaReciprocals = [] {
  std::array<std::uint64_t, 256> r{};
  for (std::uint64_t a = 1; a < 256; ++a) r[a] = ((std::uint64_t{1} << 40) + 2 * a - 1) / (2 * a);
  return r;
}();

std::uint32_t to_imgui(Color c) {
  // Opaque colours are most of them and need no division.
  if (c.a == 255) return c.r | (std::uint32_t{c.g} << 8) | (std::uint32_t{c.b} << 16) | 0xff000000u;
  c = c.clamped();
  if (c.a == 0) return 0;
  // mul_div(v, 255, a) without a division per channel: v <= a, so the result is at most 255.
  const std::uint64_t m = kHalfAlphaReciprocals[c.a];
  const auto s = [&](std::uint8_t v) -> std::uint32_t {
    return static_cast<std::uint32_t>(((510u * std::uint64_t{v} + c.a) * m) >> 40);
  };
  return s(c.r) | (s(c.g) << 8) | (s(c.b) << 16) | (std::uint32_t{c.a} << 24);
}

Color from_imgui(std::uint32_t v) {
  return Color::from_straight(static_cast<std::uint8_t>(v & 0xff), static_cast<std::uint8_t>((v >> 8) & 0xff),
                              static_cast<std::uint8_t>((v >> 16) & 0xff), static_cast<std::uint8_t>(v >> 24));
}

}  // namespace ui_core
