// The kit's theme: fourteen colours and three flags from which every colour the kit paints
// comes. A theme is built from the user's appearance and accent, installed into the context
// once a frame, and written into the toolkit style so that the toolkit's own widgets match.
// Widgets ask for the theme of their region (`theme_for_ui`), which honours a scoped theme
// carried by the region or one of its parents, or of the context (`theme_for_ctx`).
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "ui-core/region.hpp"
#include "velt-kit/theme/theme_bytes.hpp"
#include "velt-kit/theme/theme_style.hpp"

namespace velt_kit {

struct Theme {
  Color background;
  Color surface;
  Color surface_raised;
  Color text;
  Color text_muted;
  Color border;
  Color accent;
  Color accent_strong;
  Color on_accent;
  Color accent_tint;
  Color control;
  Color danger;
  Color success;
  Color warning;
  bool reduced_motion = false;
  bool dark = true;
  bool comfortable = true;
  bool operator==(const Theme&) const = default;
};

// One 32-bit word: bit 0 comfortable, bit 8 reduced motion, bits 16-23 the appearance,
// bits 24-31 the accent.
struct ThemePreferences {
  std::uint32_t bits = 0;

  static ThemePreferences make(Appearance appearance, Accent accent, bool comfortable, bool reduced_motion);
  bool comfortable() const { return (bits & 1u) != 0; }
  bool reduced_motion() const { return (bits & (1u << 8)) != 0; }
  Appearance appearance() const { return appearance_from_byte(static_cast<std::uint8_t>(bits >> 16)); }
  Accent accent() const { return accent_from_byte(static_cast<std::uint8_t>(bits >> 24)); }
};

// Per channel round(b t + a (1 - t)), single precision, alpha 255.
Color blend_opaque(Color a, Color b, float t);
// Premultiplied "top over bottom", rounded, saturating.
Color composite_over(Color top, Color bottom);

Theme theme_dark_defaults();
Theme theme_light_defaults();
Theme apply_accent(Theme theme, Accent accent);
Theme theme_from_preferences(ThemePreferences prefs, ui_core::Context& ctx);
Theme theme_from_style(const Style& style);
void apply_theme_to_style(const Theme& theme, Style& style);
// The compact metrics of the themed menu bar.
void apply_widget_metrics(const Theme& theme, Style& style);
// Brings a stored theme (made with style `made_with`) up to date with the style in force.
Theme apply_theme_override(const Theme& stored, const Style& made_with, const Style& current);

// The installed pair under "velt-theme".
struct InstalledTheme {
  Theme theme;
  std::shared_ptr<const Style> style;
};

// Makes the theme current; a no-op when the same theme is installed over the same style.
void install_theme(const Theme& theme, ui_core::Context& ctx);
// install_theme, then the region draws with the context's new style.
void apply_theme(const Theme& theme, ui_core::Region& region);

Theme theme_for_ui(const ui_core::Region& region);
// The region's theme together with the style it draws with (one lookup for widgets that
// need both; reused within a pass while nothing changes).
struct RegionTheme {
  Theme theme;
  std::shared_ptr<const Style> style;
};
RegionTheme region_theme(const ui_core::Region& region);
// The context's theme, worked out once a pass and kept in the context's scratch. The reference
// stays valid for the context's life; its value is refreshed by a later call in another pass or
// after a theme change, so copy it to keep a theme across code that may install one.
const Theme& theme_for_ctx(ui_core::Context& ctx);

// The value of a region's "velt-scoped-theme" tag, shared by the regions that carry it.
struct ScopedTheme {
  Theme theme;
  std::shared_ptr<const Style> style;
};
inline constexpr const char* kScopedThemeTag = "velt-scoped-theme";
void set_scoped_theme(ui_core::Region& region, const Theme& theme, std::shared_ptr<const Style> style);

// Runs body(child) in a child region carrying the scoped theme and drawing with `style`.
template <class Fn>
auto with_scoped_theme(const Theme& theme, std::shared_ptr<const Style> style, ui_core::Region& region, Fn&& body) {
  ui_core::Region child = region.child(region.layout());
  set_scoped_theme(child, theme, style);
  set_region_style(child, std::move(style));
  if constexpr (std::is_void_v<decltype(body(child))>) {
    body(child);
    region.allocate_rect(child.used_rect());
  } else {
    auto result = body(child);
    region.allocate_rect(child.used_rect());
    return result;
  }
}

// The region's style with the theme written into a copy; the copies of the last few themes
// are kept, so asking again every frame allocates nothing.
std::shared_ptr<const Style> style_with_theme(const Theme& theme, const ui_core::Region& region);

// The region's style with the theme written into a copy, as a scoped theme.
template <class Fn>
auto with_theme_style(const Theme& theme, ui_core::Region& region, Fn&& body) {
  return with_scoped_theme(theme, style_with_theme(theme, region), region, std::forward<Fn>(body));
}

}  // namespace velt_kit
