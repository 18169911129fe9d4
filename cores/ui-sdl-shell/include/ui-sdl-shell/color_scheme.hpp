// The desktop's light or dark preference from the XDG desktop portal's setting
// org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light).
#pragma once

#include <cstdint>
#include <optional>

namespace ui_sdl_shell {

enum class ColorScheme : std::uint8_t { no_preference, prefer_dark, prefer_light };

// Unknown values read as no preference.
ColorScheme color_scheme_from_portal(std::uint32_t value);
// Asks the portal on the session bus, waiting at most `timeout_ms`; none when there is no bus,
// no portal or no such setting.
std::optional<ColorScheme> read_portal_color_scheme(int timeout_ms = 250);

}  // namespace ui_sdl_shell
