// Colour functions of the editor's views: module colours from the descriptors' hex texts, the
// WCAG contrast of two colours, and a colour pushed toward black or white until it reads on
// its background. Pure functions, any thread.
#pragma once

#include <string_view>

#include "ui-core/color.hpp"

namespace tessarynth {

inline constexpr ui_core::Color kModuleColourFallback = ui_core::Color::opaque(0xA8, 0x55, 0xF7);

// Any number of leading '#', then exactly six hex digits of either case; anything else is
// the fallback purple. Always opaque.
ui_core::Color parse_module_colour(std::string_view text) noexcept;

double relative_luminance(ui_core::Color c) noexcept;
double contrast_ratio(ui_core::Color a, ui_core::Color b) noexcept;

// `foreground` unchanged when it already reaches 4.5:1 on `background`; otherwise stepped 15 %
// at a time toward black (light backgrounds) or white until it does, or until a step no
// longer changes it.
ui_core::Color ensure_contrast(ui_core::Color foreground, ui_core::Color background) noexcept;

// Every channel, alpha included, multiplied by `factor` in linear light.
ui_core::Color scale_linear(ui_core::Color c, float factor) noexcept;

}  // namespace tessarynth
