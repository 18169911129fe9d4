// Colour helpers the studio widgets share for coloured labels: a byte mix of two colours,
// the WCAG relative luminance, and a text colour pushed toward black or white until it reads
// on its background (contrast ratio 4.5).
//
// Colours are ui-core's premultiplied bytes; mixing works on the unmultiplied channels.
// Pure functions, any thread.
#pragma once

#include "ui-core/color.hpp"

namespace velt_studio_kit {

// Each unmultiplied channel, alpha included, becomes a + (b - a) t (t clamped to 0..1),
// rounded and kept in 0..255; the result is premultiplied again.
ui_core::Color mix_color(ui_core::Color a, ui_core::Color b, float t);

// 0.2126 R + 0.7152 G + 0.0722 B of the linearised unmultiplied channels; alpha ignored.
float relative_luminance(ui_core::Color c);

// `foreground` when its contrast against `background` is at least 4.5; otherwise mixed 15 %
// at a time (alpha too) toward opaque black (background luminance above 0.4) or opaque
// white, at most 32 times, stopping early when a step no longer changes it.
ui_core::Color ensure_text_contrast(ui_core::Color foreground, ui_core::Color background);

}  // namespace velt_studio_kit
