// What the studio widgets share of painting: colour scaling in linear light.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ui-core/color.hpp"
#include "ui-core/context.hpp"

namespace velt_studio_kit::detail {

// sRGB byte to linear light and back, as the kit's own controls convert.
inline float linear_from_gamma(std::uint8_t v) {
  const float s = static_cast<float>(v) / 255.0f;
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}
inline std::uint8_t gamma_from_linear(float l) {
  if (!(l > 0.0f)) return 0;
  if (l >= 1.0f) return 255;
  const float s = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::clamp(std::round(s * 255.0f), 0.0f, 255.0f));
}
// Every channel, alpha included, multiplied by k in linear light.
inline ui_core::Color linear_scaled(ui_core::Color c, float k) {
  const auto a = static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(c.a) * k), 0.0f, 255.0f));
  return ui_core::Color{gamma_from_linear(linear_from_gamma(c.r) * k), gamma_from_linear(linear_from_gamma(c.g) * k),
                        gamma_from_linear(linear_from_gamma(c.b) * k), a}
      .clamped();
}

}  // namespace velt_studio_kit::detail
