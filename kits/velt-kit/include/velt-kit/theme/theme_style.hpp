// The toolkit style the kit writes its theme into: visuals (colours of surfaces, text and
// widgets by interaction state, windows, menus, shadows), spacing, timing and text styles.
// ui-core paints what it is told and keeps no style of its own, so the kit holds the style
// objects: the context's dark and light style, its theme preference and the system theme
// the shell reported live in the context's memory, and a region carries its own style as a
// tag that its children see.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "ui-core/text.hpp"

namespace velt_kit {

using ui_core::Color;
using ui_core::Radii;
using ui_core::Shadow;
using ui_core::Stroke;
using ui_core::Vec2;

inline bool operator==(const Stroke& a, const Stroke& b) { return a.width == b.width && a.color == b.color; }
inline bool operator==(const Shadow& a, const Shadow& b) {
  return a.color == b.color && a.offset_x == b.offset_x && a.offset_y == b.offset_y && a.blur == b.blur &&
         a.spread == b.spread;
}

// How a widget looks in one interaction state.
struct WidgetVisuals {
  Color bg_fill;
  Color weak_bg_fill;
  Stroke bg_stroke;
  Stroke fg_stroke;
  Radii corner_radius;
  float expansion = 0.0f;
  bool operator==(const WidgetVisuals&) const = default;
};

struct WidgetStates {
  WidgetVisuals noninteractive, inactive, hovered, active, open;
  bool operator==(const WidgetStates&) const = default;
};

// Glyph rendering settings a theme never changes.
struct TextRendering {
  float coverage_gamma = 1.0f;
  std::uint32_t texture_size_limit = 8192;
  bool snap_to_pixels = true;
  bool operator==(const TextRendering&) const = default;
};

struct Visuals {
  bool dark = true;
  TextRendering text_rendering;
  std::optional<Color> override_text_color;
  std::optional<Color> weak_text_color;
  float weak_text_alpha = 0.6f;
  WidgetStates widgets;
  Color selection_fill;
  Stroke selection_stroke;
  Color hyperlink_color;
  Color faint_bg_color;
  Color extreme_bg_color;
  Color text_edit_bg_color;
  Color warn_fg_color;
  Color error_fg_color;
  Color window_fill;
  Stroke window_stroke;
  Radii window_corner_radius;
  Shadow window_shadow;
  Shadow popup_shadow;
  Radii menu_corner_radius;
  Color panel_fill;
  Stroke text_cursor_stroke;
  Stroke focus_outline;            // the keyboard outline of the toolkit's own widgets
  Stroke focus_outline_secondary;
  bool operator==(const Visuals&) const = default;

  // The override text colour when set, else the non-interactive foreground stroke colour.
  Color text_color() const;
  // The weak text colour when set, else the text colour scaled by the weak-text alpha.
  Color weak_text() const;
};

struct Margin {
  float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
  static constexpr Margin same(float v) { return {v, v, v, v}; }
  bool operator==(const Margin&) const = default;
};

struct ScrollStyle {
  bool floating = true;
  float bar_width = 10.0f;
  float floating_allocated_width = 6.0f;
  float floating_width = 2.0f;
  float handle_min_length = 12.0f;
  float bar_inner_margin = 4.0f;
  float bar_outer_margin = 0.0f;
  float dormant_background_opacity = 0.0f;
  float active_background_opacity = 0.4f;
  float interact_background_opacity = 0.7f;
  float dormant_handle_opacity = 0.0f;
  float active_handle_opacity = 0.6f;
  float interact_handle_opacity = 1.0f;
  bool foreground_color = true;
  bool operator==(const ScrollStyle&) const = default;
};

struct Spacing {
  Vec2 item_spacing{8.0f, 3.0f};
  Vec2 button_padding{4.0f, 1.0f};
  Vec2 interact_size{40.0f, 18.0f};
  Margin menu_margin = Margin::same(6.0f);
  float slider_rail_height = 8.0f;
  float icon_width = 14.0f;
  float icon_width_inner = 8.0f;
  float icon_spacing = 4.0f;
  float menu_width = 150.0f;
  ScrollStyle scroll;
  bool operator==(const Spacing&) const = default;
};

// Scrolling eases over a duration between the bounds, at the given speed; no duration:
// instantaneous.
struct ScrollAnimation {
  float points_per_second = 1000.0f;
  float min_duration = 0.1f;
  float max_duration = 0.3f;
  bool operator==(const ScrollAnimation&) const = default;
};

struct TextStyle {
  std::string name;
  ui_core::FontId font;
  bool operator==(const TextStyle&) const = default;
};

struct Style {
  Visuals visuals;
  Spacing spacing;
  float animation_time = 1.0f / 12.0f;
  std::optional<ScrollAnimation> scroll_animation = ScrollAnimation{};
  double tooltip_delay = 0.5;
  std::vector<TextStyle> text_styles;
  bool operator==(const Style&) const = default;
};

// The toolkit's defaults, before any theme is written.
Style default_dark_style();
Style default_light_style();

enum class ThemePreference : std::uint8_t { dark, light, system };

// The context's style state (the kit entry "velt-styles").
struct ContextStyles {
  std::shared_ptr<const Style> dark;
  std::shared_ptr<const Style> light;
  ThemePreference preference = ThemePreference::system;
  std::optional<bool> system_dark;  // none: the platform reported nothing
  std::uint64_t system_checked_pass = 0;  // the pass whose reported desktop theme was taken
};

// The state, made with the default styles on first use (so a style object keeps its identity
// from frame to frame). The first read in a pass takes the desktop theme the shell reported
// in this frame's events (set_system_theme), so System follows the desktop from the frame
// that reports a change.
ContextStyles context_styles(ui_core::Context& ctx);
void store_context_styles(ui_core::Context& ctx, const ContextStyles& styles);
// Whether the context draws its dark style now: the preference, System following the
// platform (light when it reports nothing).
bool resolves_dark(const ContextStyles& styles);
// The style the context draws with now.
std::shared_ptr<const Style> context_style(ui_core::Context& ctx);
// The shell reports the platform's light or dark preference (none: no preference).
void set_system_theme(ui_core::Context& ctx, std::optional<bool> dark);
// Points the Button and Heading text styles of both styles at the given families (the ones
// font-core's install_fonts returns), keeping their sizes; a style without one stays without.
void use_font_families(ui_core::Context& ctx, ui_core::FontFamily button, ui_core::FontFamily heading);

// A region's own style: its "velt-style" tag, else the context's style.
std::shared_ptr<const Style> region_style(const ui_core::Region& region);
void set_region_style(ui_core::Region& region, std::shared_ptr<const Style> style);

}  // namespace velt_kit
