/*
 * Checks that themed_menu_bar lays out a full-width row at the top of a region, styles that row
 * for the bar, and makes a separate menu style available to popups laid out from it. The colour
 * checks install the theme before the bar is drawn in each frame, since both styles are derived
 * from it. Frames are repeated to see the two styles shared while the theme stays the same and
 * made anew when it changes. apply_menu_style is then checked alone on a plain style.
 */
#include <gtest/gtest.h>

#include "color_print.hpp"
#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/widgets/menu_bar.hpp"

namespace menu_bar_test {

TEST(ThemedMenuBar, RowSpansTheRegionAtBarHeightAndCarriesBothStyles) {
  ui_harness::Harness h;
  // Kept from the first frame to compare by pointer. Holding them also keeps the old styles alive,
  // so a later style cannot land on the same address and pass for the same object.
  std::shared_ptr<const velt_kit::Style> first_bar, first_menu;
  for (int frame = 0; frame < 2; ++frame) {
    h.frame([&](ui_core::Context& ctx) {
      const velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      velt_kit::install_theme(theme, ctx);
      ui_core::Region root(ctx, ui_core::Id::global("title"), {{10, 5}, {610, 400}});
      // The root lies outside the bar, so no menu style is found from it.
      EXPECT_EQ(velt_kit::bar_menu_style(root), nullptr);
      velt_kit::themed_menu_bar(root, [&](ui_core::Region& bar) {
        // The rectangle is given by its corners: the row starts at y 5 and is 26 high, which puts
        // its lower edge at 31.
        EXPECT_EQ(bar.max_rect(), (ui_core::Rect{{10, 5}, {610, 31}}));
        EXPECT_EQ(bar.interact_height(), 26.0f);
        EXPECT_EQ(bar.spacing().x, 1.0f);
        const auto bar_style = velt_kit::region_style(bar);
        EXPECT_EQ(bar_style->spacing.button_padding, (ui_core::Vec2{7.0f, 3.0f}));
        EXPECT_EQ(bar_style->visuals.widgets.hovered.weak_bg_fill, theme.control);
        EXPECT_EQ(bar_style->visuals.widgets.open.weak_bg_fill, theme.accent_tint);
        // A popup laid out from a heading finds the menu style.
        const ui_core::Region popup = bar.child(ui_core::Layout::top_down());
        const auto menu = velt_kit::bar_menu_style(popup);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->spacing.menu_width, 232.0f);
        EXPECT_EQ(menu->spacing.interact_size.y, 28.0f);
        EXPECT_EQ(menu->visuals.window_fill, theme.surface_raised);
        EXPECT_EQ(menu->visuals.window_stroke.color, theme.border);
        // The theme reached the menu before its own overrides.
        EXPECT_EQ(velt_kit::theme_from_style(*menu).dark, true);
        if (frame == 0)
          first_bar = bar_style, first_menu = menu;
        else
          EXPECT_TRUE(bar_style == first_bar && menu == first_menu) << "styles made again for the same theme";
        // 20 is less than the bar's 26, so these contents leave the row height as it is.
        bar.allocate({40, 20});
      });
      // The parent goes on below the bar.
      EXPECT_FLOAT_EQ(root.used_rect().max.y, 31.0f);
      // The row takes the whole 610 - 10 = 600, although its contents asked for only 40.
      EXPECT_FLOAT_EQ(root.used_rect().width(), 600.0f);
    });
  }
  // Another theme: new styles.
  h.frame([&](ui_core::Context& ctx) {
    const velt_kit::Theme light = velt_kit::theme_light_defaults();
    velt_kit::install_theme(light, ctx);
    ui_core::Region root(ctx, ui_core::Id::global("title"), {{10, 5}, {610, 400}});
    velt_kit::themed_menu_bar(root, [&](ui_core::Region& bar) {
      EXPECT_NE(velt_kit::region_style(bar), first_bar);
      EXPECT_EQ(velt_kit::bar_menu_style(bar)->visuals.window_fill, light.surface_raised);
    });
  });
}

TEST(ThemedMenuBar, TallerContentsGrowTheRow) {
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("title"), {{0, 0}, {300, 200}});
    // Contents 40 high exceed the bar's 26, and the parent must see the larger height or whatever
    // follows would overlap the row.
    velt_kit::themed_menu_bar(root, [](ui_core::Region& bar) { bar.allocate({20, 40}); });
    EXPECT_FLOAT_EQ(root.used_rect().height(), 40.0f);
  });
}

TEST(MenuStyle, ShadowFollowsTheThemesBrightness) {
  const struct {
    velt_kit::Theme theme;
    ui_core::Shadow shadow;
  } rows[] = {
      {velt_kit::theme_dark_defaults(), {velt_kit::Color::from_straight(0, 0, 0, 145), 0, 14, 34, 0}},
      {velt_kit::theme_light_defaults(), {velt_kit::Color::from_straight(0, 0, 0, 38), 0, 10, 28, 0}},
  };
  // The kit's comparison of the toolkit's shadows, which lookup by operand does not find.
  using velt_kit::operator==;
  for (const auto& row : rows) {
    // Both rows start from the dark default style, so the light shadow can only come from the
    // theme that is passed in.
    velt_kit::Style s = velt_kit::default_dark_style();
    velt_kit::apply_menu_style(s, row.theme);
    EXPECT_TRUE(s.visuals.popup_shadow == row.shadow);
    EXPECT_EQ(s.visuals.menu_corner_radius, velt_kit::Radii::same(10));
    EXPECT_EQ(s.visuals.widgets.hovered.corner_radius, velt_kit::Radii::same(6));
    EXPECT_EQ(s.spacing.item_spacing, (ui_core::Vec2{8.0f, 2.0f}));  // horizontal kept
    EXPECT_EQ(s.spacing.button_padding, (ui_core::Vec2{8.0f, 4.0f}));
    EXPECT_EQ(s.spacing.menu_margin, velt_kit::Margin::same(6.0f));
  }
}

}  // namespace menu_bar_test
