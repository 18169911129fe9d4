/*
 * Blends colours and shifts a text colour until it reads well on its background. Both work on
 * straight, not premultiplied, channels: colours are unpacked to floats in 0..255, changed and
 * packed again. The contrast loop relies on luminance computed from those same bytes.
 */
#include "velt-studio-kit/readable_colors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pcm-core/numeric.hpp"
#include "readable_colors_detail.hpp"

namespace velt_studio_kit {
namespace {

struct Straight {
  float r, g, b, a;
};

// The packed form has red in the lowest byte and alpha in the highest.
Straight unmultiplied(ui_core::Color c) {
  const std::uint32_t s = ui_core::to_imgui(c);
  return {static_cast<float>(s & 0xffu), static_cast<float>((s >> 8) & 0xffu), static_cast<float>((s >> 16) & 0xffu),
          static_cast<float>(s >> 24)};
}

std::uint32_t to_byte(float v) {
  return static_cast<std::uint32_t>(pcm_core::saturate_cast<int>(std::clamp(std::round(v), 0.0f, 255.0f)));
}

ui_core::Color from_unmultiplied(float r, float g, float b, float a) {
  return ui_core::from_imgui(to_byte(r) | (to_byte(g) << 8) | (to_byte(b) << 16) | (to_byte(a) << 24));
}

float linear(float byte) {
  const float c = byte / 255.0f;
  return c <= 0.03928f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float contrast(float la, float lb) { return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f); }

}  // namespace

// A `t` that is not finite gives `a`.
ui_core::Color mix_color(ui_core::Color a, ui_core::Color b, float t) {
  t = std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
  const Straight x = unmultiplied(a), y = unmultiplied(b);
  using detail::round_byte;
  return ui_core::Color::from_straight(
      round_byte(x.r + (y.r - x.r) * t), round_byte(x.g + (y.g - x.g) * t),
      round_byte(x.b + (y.b - x.b) * t), round_byte(x.a + (y.a - x.a) * t));
}

// Alpha is ignored.
float relative_luminance(ui_core::Color c) {
  const Straight s = unmultiplied(c);
  return 0.2126f * linear(s.r) + 0.7152f * linear(s.g) + 0.0722f * linear(s.b);
}

// Moves 15% per step toward black on light backgrounds or white on dark ones, until the ratio
// reaches 4.5 or 32 steps are done.
ui_core::Color ensure_text_contrast(ui_core::Color foreground, ui_core::Color background) {
  const float lb = relative_luminance(background);
  const float target = lb > 0.4f ? 0.0f : 255.0f;
  for (int step = 0; step < 32; ++step) {
    if (contrast(relative_luminance(foreground), lb) >= 4.5f) break;
    const Straight f = unmultiplied(foreground);
    // The target is opaque, so alpha moves toward 255 either way.
    const auto toward = [](float c, float to) { return c * 0.85f + to * 0.15f; };
    const ui_core::Color next = from_unmultiplied(toward(f.r, target), toward(f.g, target),
                                                  toward(f.b, target), toward(f.a, 255.0f));
    // Rounding can stall the approach: 3 moving toward 0 gives 2.55, which rounds back to 3.
    if (next == foreground) break;
    foreground = next;
  }
  return foreground;
}

}  // namespace velt_studio_kit
