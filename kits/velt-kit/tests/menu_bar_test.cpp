#include <gtest/gtest.h>

#include "color_print.hpp"
#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/widgets/menu_bar.hpp"

namespace menu_bar_test {

using namespace velt_kit;
using ui_core::Context;
using ui_core::Id;
using ui_core::Rect;
using ui_core::Region;
using ui_harness::Harness;

TEST(ThemedMenuBar, RowSpansTheRegionAtBarHeightAndCarriesBothStyles) {
  Harness h;
  std::shared_ptr<const Style> first_bar, first_menu;
  for (int frame = 0; frame < 2; ++frame) {
    h.frame([&](Context& ctx) {
      const Theme theme = theme_dark_defaults();
      install_theme(theme, ctx);
      Region root(ctx, Id::global("title"), {{10, 5}, {610, 400}});
      EXPECT_EQ(bar_menu_style(root), nullptr);
      themed_menu_bar(root, [&](Region& bar) {
        EXPECT_EQ(bar.max_rect(), (Rect{{10, 5}, {610, 31}}));
        EXPECT_EQ(bar.interact_height(), 26.0f);
        EXPECT_EQ(bar.spacing().x, 1.0f);
        const auto bar_style = region_style(bar);
        EXPECT_EQ(bar_style->spacing.button_padding, (ui_core::Vec2{7.0f, 3.0f}));
        EXPECT_EQ(bar_style->visuals.widgets.hovered.weak_bg_fill, theme.control);
        EXPECT_EQ(bar_style->visuals.widgets.open.weak_bg_fill, theme.accent_tint);
        // A popup laid out from a heading finds the menu style.
        const Region popup = bar.child(ui_core::Layout::top_down());
        const auto menu = bar_menu_style(popup);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->spacing.menu_width, 232.0f);
        EXPECT_EQ(menu->spacing.interact_size.y, 28.0f);
        EXPECT_EQ(menu->visuals.window_fill, theme.surface_raised);
        EXPECT_EQ(menu->visuals.window_stroke.color, theme.border);
        // The theme reached the menu before its own overrides.
        EXPECT_EQ(theme_from_style(*menu).dark, true);
        if (frame == 0) first_bar = bar_style, first_menu = menu;
        else EXPECT_TRUE(bar_style == first_bar && menu == first_menu) << "styles made again for the same theme";
        bar.allocate({40, 20});
      });
      // The parent goes on below the bar.
      EXPECT_FLOAT_EQ(root.used_rect().max.y, 31.0f);
      EXPECT_FLOAT_EQ(root.used_rect().width(), 600.0f);
    });
  }
  // Another theme: new styles.
  h.frame([&](Context& ctx) {
    const Theme light = theme_light_defaults();
    install_theme(light, ctx);
    Region root(ctx, Id::global("title"), {{10, 5}, {610, 400}});
    themed_menu_bar(root, [&](Region& bar) {
      EXPECT_NE(region_style(bar), first_bar);
      EXPECT_EQ(bar_menu_style(bar)->visuals.window_fill, light.surface_raised);
    });
  });
}

TEST(ThemedMenuBar, TallerContentsGrowTheRow) {
  Harness h;
  h.frame([&](Context& ctx) {
    Region root(ctx, Id::global("title"), {{0, 0}, {300, 200}});
    themed_menu_bar(root, [](Region& bar) { bar.allocate({20, 40}); });
    EXPECT_FLOAT_EQ(root.used_rect().height(), 40.0f);
  });
}

TEST(MenuStyle, ShadowFollowsTheThemesBrightness) {
  const struct {
    Theme theme;
    ui_core::Shadow shadow;
  } rows[] = {
      {theme_dark_defaults(), {Color::from_straight(0, 0, 0, 145), 0, 14, 34, 0}},
      {theme_light_defaults(), {Color::from_straight(0, 0, 0, 38), 0, 10, 28, 0}},
  };
  for (const auto& row : rows) {
    Style s = default_dark_style();
    apply_menu_style(s, row.theme);
    EXPECT_TRUE(s.visuals.popup_shadow == row.shadow);
    EXPECT_EQ(s.visuals.menu_corner_radius, Radii::same(10));
    EXPECT_EQ(s.visuals.widgets.hovered.corner_radius, Radii::same(6));
    EXPECT_EQ(s.spacing.item_spacing, (ui_core::Vec2{8.0f, 2.0f}));  // horizontal kept
    EXPECT_EQ(s.spacing.button_padding, (ui_core::Vec2{8.0f, 4.0f}));
    EXPECT_EQ(s.spacing.menu_margin, Margin::same(6.0f));
  }
}

}  // namespace menu_bar_test
