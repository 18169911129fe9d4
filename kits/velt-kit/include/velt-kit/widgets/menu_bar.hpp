// The themed menu bar of the title bar, and the style every menu popup of the kit draws with.
//
// `themed_menu_bar` lays out a row as wide as the region and one bar interaction height (26)
// tall, drawing with the bar's compact metrics (`apply_widget_metrics`); its headings open
// their menus with the style `bar_menu_style` finds on the bar region (the theme applied, then
// `apply_menu_style`). The theme is taken once, when the bar is built.
//
// Threads: GUI thread.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

// The fixed overrides of a menu's style: width 232, vertical item spacing 2, button padding
// (8, 4), interaction height 28, inner margin 6, hovered and open fills `accent_tint`, hovered
// corners 6, the panel in `surface_raised` with a 1-point `border` stroke and corners 10, and
// the popup shadow of the theme's brightness.
void apply_menu_style(Style& style, const Theme& theme);

// The two styles of a bar, made once per (theme, base style) and shared by the passes.
struct MenuBarStyles {
  std::shared_ptr<const Style> bar;
  std::shared_ptr<const Style> menu;
};
MenuBarStyles menu_bar_styles(ui_core::Region& region, const Theme& theme);

// The menu style of the nearest enclosing themed menu bar, or null outside one.
std::shared_ptr<const Style> bar_menu_style(const ui_core::Region& region);

namespace detail {
ui_core::Region begin_menu_bar(ui_core::Region& region, const MenuBarStyles& styles);
}

// Runs contents(bar) in the bar row and allocates the row in `region`.
template <class Fn>
void themed_menu_bar(ui_core::Region& region, Fn&& contents) {
  const MenuBarStyles styles = menu_bar_styles(region, theme_for_ui(region));
  ui_core::Region bar = detail::begin_menu_bar(region, styles);
  contents(bar);
  ui_core::Rect used = bar.max_rect();
  const ui_core::Rect drawn = bar.used_rect();
  if (drawn.max.y > used.max.y) used.max.y = drawn.max.y;
  region.allocate_rect(used);
}

}  // namespace velt_kit
