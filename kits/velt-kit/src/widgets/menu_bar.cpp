/*
 * Makes the two styles a menu bar works with, one for the row of headings and one for the popups
 * opened from it, and passes the popup style on to the code that draws them. menu_bar_styles
 * derives both from the region's base style and keeps them in the context's memory. begin_menu_bar
 * then cuts a row off the top of the available space, gives it the bar style and tags it with the
 * menu style, which bar_menu_style looks up again when a popup needs it.
 */
#include "velt-kit/widgets/menu_bar.hpp"

#include <any>

namespace velt_kit {

namespace {

constexpr const char* kMenuStyleTag = "velt-menu-popup-style";

// What the bar's styles were made from, kept with them under the bar's id.
struct MenuBarStyleCache {
  Theme theme;
  // Compared by pointer, not by content. Holding the reference keeps the old base alive, so a new
  // style cannot turn up at the same address and pass for it.
  std::shared_ptr<const Style> base;
  MenuBarStyles styles;
};

}  // namespace

void apply_menu_style(Style& style, const Theme& theme) {
  Spacing& sp = style.spacing;
  sp.menu_width = 232.0f;
  sp.item_spacing.y = 2.0f;
  sp.button_padding = {8.0f, 4.0f};
  sp.interact_size.y = 28.0f;
  sp.menu_margin = Margin::same(6.0f);
  Visuals& v = style.visuals;
  v.widgets.hovered.weak_bg_fill = theme.accent_tint;
  v.widgets.hovered.corner_radius = Radii::same(6);
  v.widgets.open.weak_bg_fill = theme.accent_tint;
  v.window_fill = theme.surface_raised;
  v.window_stroke = {1.0f, theme.border};
  v.menu_corner_radius = Radii::same(10);
  v.popup_shadow = theme.dark ? Shadow{Color::from_straight(0, 0, 0, 0x91), 0, 14, 34, 0}
                              : Shadow{Color::from_straight(0, 0, 0, 0x26), 0, 10, 28, 0};
}

MenuBarStyles menu_bar_styles(ui_core::Region& region, const Theme& theme) {
  const std::shared_ptr<const Style> base = region_style(region);
  const ui_core::Id key = region.id().child("velt-menu-bar-styles");
  ui_core::Memory& memory = region.context().memory();
  // Every frame draws the bar: the styles are rebuilt only when the theme or the base changes.
  if (const auto cached = memory.get<MenuBarStyleCache>(key); cached && cached->base == base && cached->theme == theme)
    return cached->styles;
  auto bar = std::make_shared<Style>(*base);
  apply_widget_metrics(theme, *bar);
  auto menu = std::make_shared<Style>(*base);
  apply_theme_to_style(theme, *menu);
  // Comes last, so that the menu's own sizes and fills win over whatever the theme step set.
  apply_menu_style(*menu, theme);
  MenuBarStyles styles{std::move(bar), std::move(menu)};
  memory.insert(key, MenuBarStyleCache{theme, base, styles});
  return styles;
}

std::shared_ptr<const Style> bar_menu_style(const ui_core::Region& region) {
  if (const std::any* tag = region.find_tag(kMenuStyleTag))
    if (const auto* style = std::any_cast<std::shared_ptr<const Style>>(tag); style && *style) return *style;
  return nullptr;
}

namespace detail {

ui_core::Region begin_menu_bar(ui_core::Region& region, const MenuBarStyles& styles) {
  const ui_core::Rect available = region.available_rect();
  const float height = styles.bar->spacing.interact_size.y;
  const ui_core::Rect row{available.min, {available.max.x, available.min.y + height}};
  ui_core::Region bar = region.child(ui_core::Layout::left_to_right(), row, region.id().child("velt-menu-bar"));
  bar.set_spacing(styles.bar->spacing.item_spacing);
  bar.set_interact_height(height);
  set_region_style(bar, styles.bar);
  bar.set_tag(kMenuStyleTag, styles.menu);
  return bar;
}

}  // namespace detail

}  // namespace velt_kit
