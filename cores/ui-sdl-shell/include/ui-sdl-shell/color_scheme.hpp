// The desktop's light or dark preference from the XDG desktop portal's setting
// org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light), read once or
// followed through the portal's SettingChanged signal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui-core/input.hpp"

namespace ui_sdl_shell {

enum class ColorScheme : std::uint8_t { no_preference, prefer_dark, prefer_light };

// Unknown values read as no preference.
ColorScheme color_scheme_from_portal(std::uint32_t value);
ui_core::SystemTheme system_theme(ColorScheme scheme);
// Asks the portal on the session bus, waiting at most `timeout_ms`; none when there is no bus,
// no portal or no such setting.
std::optional<ColorScheme> read_portal_color_scheme(int timeout_ms = 250);

// Follows the setting on a thread of its own ("ui-color-scheme"): `on_change` gets the value
// the portal holds at start and then each change, every value once (a signal repeating the
// value it already reported is dropped). It runs on that thread. Without a bus or a portal
// nothing is reported and the thread ends. Stopping (the destructor) waits for the thread.
inline constexpr int kMaxColorSchemeReadMs = 60'000;

class ColorSchemeWatch {
 public:
  // `bus_address`: none for the session bus. `read_timeout_ms` (0 .. kMaxColorSchemeReadMs)
  // bounds the wait for the value at start; without an answer by then only changes are
  // reported. Stopping during that wait takes until it ends.
  static std::unique_ptr<ColorSchemeWatch> start(std::function<void(ColorScheme)> on_change,
                                                 std::optional<std::string> bus_address = std::nullopt,
                                                 int read_timeout_ms = 1000);
  ~ColorSchemeWatch();
  ColorSchemeWatch(const ColorSchemeWatch&) = delete;
  ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

 private:
  ColorSchemeWatch() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui_sdl_shell
