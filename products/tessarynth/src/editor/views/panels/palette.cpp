/*
 * Reads module colours from text and supplies the colour arithmetic of the views: scaling a colour
 * and making it readable on a background. Scaling converts the 8-bit channels to linear light and
 * back, whereas the contrast search steps the 8-bit channels directly and measures each candidate.
 * Only the scaling keeps state, a small cache per thread.
 */
#include "tessarynth/editor/views/panels/palette.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "velt-studio-kit/readable_colors.hpp"

namespace tessarynth {
namespace {

// Gives -1 for anything but a hex digit, so callers test the sign before combining. "A3" becomes
// 10 * 16 + 3 = 163.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An offset of 0 moves towards black, 38.25 towards white: 200 becomes 170 or 208.
std::uint8_t step_channel(std::uint8_t c, double offset) noexcept {
  // std::round rounds half away from zero.
  return static_cast<std::uint8_t>(std::clamp(std::round(c * 0.85 + offset), 0.0, 255.0));
}

float to_linear(std::uint8_t v) noexcept {
  const float s = static_cast<float>(v) / 255.0f;
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

std::uint8_t to_gamma(float l) noexcept {
  l = std::clamp(l, 0.0f, 1.0f);
  const float s = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

ui_core::Color parse_module_colour(std::string_view text) noexcept {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return kModuleColourFallback;
  std::uint8_t bytes[3]{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return kModuleColourFallback;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return ui_core::Color::opaque(bytes[0], bytes[1], bytes[2]);
}

double relative_luminance(ui_core::Color c) noexcept { return velt_studio_kit::relative_luminance(c); }

double contrast_ratio(ui_core::Color a, ui_core::Color b) noexcept {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  // The 0.05 keeps the divisor above zero, and taking the larger first makes the order of the
  // arguments irrelevant.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ui_core::Color ensure_contrast(ui_core::Color foreground, ui_core::Color background) noexcept {
  const double offset = relative_luminance(background) > 0.4 ? 0.0 : 255.0 * 0.15;
  ui_core::Color c = foreground;
  // Each step moves every channel 15 % of the way, so a few hundred steps reach the end.
  for (int guard = 0; guard < 1024; ++guard) {
    if (contrast_ratio(c, background) >= 4.5) return c;
    const ui_core::Color next{step_channel(c.r, offset), step_channel(c.g, offset), step_channel(c.b, offset), 255};
    // Rounding can hold a channel still, as 3 * 0.85 = 2.55 returns to 3. Once none moves, the
    // colour is returned even if it is below 4.5.
    if (next == c) return c;
    c = next;
  }
  return c;
}

ui_core::Color scale_linear(ui_core::Color c, float factor) noexcept {
  if (!std::isfinite(factor)) return c;
  // Six powers a colour, and the views ask for the same few colours every frame: the last
  // answers are kept per thread, looked up by the exact colour and factor.
  struct Answer {
    std::uint32_t colour = 0, factor = 0;
    ui_core::Color scaled;
    // Keeps an empty entry from matching colour 0 with factor 0.
    bool used = false;
  };
  thread_local std::array<Answer, 64> answers{};
  const auto colour_bits = std::bit_cast<std::uint32_t>(c), factor_bits = std::bit_cast<std::uint32_t>(factor);
  // The shift leaves the top 6 bits, 0 to 63, so it must change together with the table's size.
  // Colliding colours overwrite each other.
  Answer& kept = answers[((colour_bits * 0x9E3779B1u) ^ (factor_bits * 0x85EBCA77u)) >> 26];
  if (kept.used && kept.colour == colour_bits && kept.factor == factor_bits) return kept.scaled;
  const float k = std::max(factor, 0.0f);
  // Alpha is scaled directly, without the gamma conversion: 200 at 0.5 gives 100.
  const auto alpha = static_cast<std::uint8_t>(std::clamp(std::lround(c.a * k), 0L, 255L));
  const ui_core::Color scaled =
      ui_core::Color{to_gamma(to_linear(c.r) * k), to_gamma(to_linear(c.g) * k), to_gamma(to_linear(c.b) * k), alpha}
          .clamped();
  kept = Answer{colour_bits, factor_bits, scaled, true};
  return scaled;
}

}  // namespace tessarynth
