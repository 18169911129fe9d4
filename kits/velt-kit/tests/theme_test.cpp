/*
 * Checks the kit's themes from the palettes up to the theme a region answers with. Plain functions
 * come first: colour mixing, decoding of stored bytes and packed preferences. Next a theme is
 * written into a style and read back, and then installed in a context, where an unchanged theme
 * has to keep its style object. The last tests ask regions and contexts for their theme with
 * nested scopes, with styles edited directly and with nothing installed. Tests that need a context
 * work inside a harness frame, and state that has to last is carried from frame to frame by one
 * harness.
 */
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "color_print.hpp"
#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/theme/theme.hpp"

namespace theme_test {

constexpr velt_kit::Color theme_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return velt_kit::Color::opaque(r, g, b);
}

TEST(Palettes, DefaultColumnsAreExact) {
  const velt_kit::Theme d = velt_kit::theme_dark_defaults();
  const velt_kit::Theme l = velt_kit::theme_light_defaults();
  // A row holds a field's name, then the dark value and its expected colour, then the same pair
  // for light. The name is printed on failure, since the colours alone would not tell which field
  // is wrong.
  const std::tuple<const char*, velt_kit::Color, velt_kit::Color, velt_kit::Color, velt_kit::Color> rows[] = {
      {"background", d.background, theme_rgb(14, 15, 20), l.background, theme_rgb(248, 249, 252)},
      {"surface", d.surface, theme_rgb(21, 23, 30), l.surface, theme_rgb(240, 242, 247)},
      {"surface_raised", d.surface_raised, theme_rgb(29, 32, 42), l.surface_raised, theme_rgb(255, 255, 255)},
      {"text", d.text, theme_rgb(244, 245, 250), l.text, theme_rgb(23, 25, 31)},
      {"text_muted", d.text_muted, theme_rgb(156, 162, 178), l.text_muted, theme_rgb(92, 97, 110)},
      {"border", d.border, theme_rgb(45, 49, 63), l.border, theme_rgb(223, 227, 236)},
      {"accent", d.accent, theme_rgb(79, 93, 240), l.accent, theme_rgb(67, 83, 255)},
      {"accent_strong", d.accent_strong, theme_rgb(148, 163, 255), l.accent_strong, theme_rgb(52, 66, 212)},
      {"on_accent", d.on_accent, theme_rgb(255, 255, 255), l.on_accent, theme_rgb(255, 255, 255)},
      {"accent_tint", d.accent_tint, theme_rgb(29, 33, 59), l.accent_tint, theme_rgb(226, 229, 248)},
      {"control", d.control, theme_rgb(38, 42, 54), l.control, theme_rgb(232, 235, 243)},
      {"danger", d.danger, theme_rgb(250, 120, 108), l.danger, theme_rgb(185, 28, 28)},
      {"success", d.success, theme_rgb(52, 211, 153), l.success, theme_rgb(10, 114, 72)},
      {"warning", d.warning, theme_rgb(251, 191, 36), l.warning, theme_rgb(164, 72, 0)},
  };
  for (const auto& [name, dark, dark_want, light, light_want] : rows) {
    EXPECT_EQ(dark, dark_want) << name;
    EXPECT_EQ(light, light_want) << name;
  }
  EXPECT_TRUE(d.dark && d.comfortable && !d.reduced_motion);
  EXPECT_TRUE(!l.dark && l.comfortable && !l.reduced_motion);
}

// Applying an accent replaces three colours together: the accent, its strong form and the tint
// used behind selected things. The surface and the colour drawn on the accent stay as they were.
TEST(Palettes, AccentsAndTheirEightTints) {
  struct Row {
    velt_kit::Accent accent;
    velt_kit::Color dark_accent, dark_strong, dark_tint, light_accent, light_strong, light_tint;
  };
  // The tints agree with a rounded mix of the surface and the accent, with 0.14 of the accent in
  // dark and 0.08 in light. Dark blue: 21 + 58 * 0.14 = 29.12, 23 + 70 * 0.14 = 32.8 and 30 + 210
  // * 0.14 = 59.4, hence (29, 33, 59).
  const Row rows[] = {
      {velt_kit::Accent::Blue, theme_rgb(79, 93, 240), theme_rgb(148, 163, 255), theme_rgb(29, 33, 59),
       theme_rgb(67, 83, 255), theme_rgb(52, 66, 212), theme_rgb(226, 229, 248)},
      {velt_kit::Accent::Teal, theme_rgb(15, 132, 124), theme_rgb(94, 234, 212), theme_rgb(20, 38, 43),
       theme_rgb(11, 120, 114), theme_rgb(8, 92, 88), theme_rgb(222, 232, 236)},
      {velt_kit::Accent::Orange, theme_rgb(204, 78, 18), theme_rgb(253, 186, 116), theme_rgb(47, 31, 28),
       theme_rgb(198, 72, 14), theme_rgb(156, 54, 8), theme_rgb(237, 228, 228)},
      {velt_kit::Accent::Graphite, theme_rgb(76, 80, 94), theme_rgb(214, 218, 228), theme_rgb(29, 31, 39),
       theme_rgb(44, 47, 56), theme_rgb(40, 43, 52), theme_rgb(224, 226, 232)},
  };
  for (const Row& r : rows) {
    const velt_kit::Theme d = apply_accent(velt_kit::theme_dark_defaults(), r.accent);
    const velt_kit::Theme l = apply_accent(velt_kit::theme_light_defaults(), r.accent);
    EXPECT_EQ(d.accent, r.dark_accent);
    EXPECT_EQ(d.accent_strong, r.dark_strong);
    EXPECT_EQ(d.accent_tint, r.dark_tint) << "dark tint of accent " << int(r.accent);
    EXPECT_EQ(l.accent, r.light_accent);
    EXPECT_EQ(l.accent_strong, r.light_strong);
    EXPECT_EQ(l.accent_tint, r.light_tint) << "light tint of accent " << int(r.accent);
    EXPECT_EQ(d.on_accent, theme_rgb(255, 255, 255));
    EXPECT_EQ(d.surface, velt_kit::theme_dark_defaults().surface);  // other fields kept
  }
}

TEST(BlendOpaque, EndsAndIdentity) {
  const velt_kit::Color a{10, 20, 30, 40};
  const velt_kit::Color b = theme_rgb(200, 100, 0);
  // The result is opaque whatever alpha goes in: a has 40 and comes out with 255. Mixing a colour
  // with itself must not shift a channel by rounding either.
  EXPECT_EQ(velt_kit::blend_opaque(a, a, 0.3f), (velt_kit::Color{10, 20, 30, 255}));
  EXPECT_EQ(velt_kit::blend_opaque(a, b, 0.0f), (velt_kit::Color{10, 20, 30, 255}));
  EXPECT_EQ(velt_kit::blend_opaque(a, b, 1.0f), b);
  // A weight of 2 would overshoot white; it counts as 1.
  EXPECT_EQ(velt_kit::blend_opaque(theme_rgb(0, 0, 0), theme_rgb(255, 255, 255), 2.0f),
            theme_rgb(255, 255, 255));  // clamped
}

TEST(Decoders, OutOfRangeBytesTakeTheSafeDefault) {
  // Most decoders are tried at their last valid byte and at the one after it. Stored settings can
  // hold other numbers, so a byte past the end has to give a usable value instead of an enumerator
  // that does not exist.
  EXPECT_EQ(velt_kit::appearance_from_byte(2), velt_kit::Appearance::Dark);
  EXPECT_EQ(velt_kit::appearance_from_byte(3), velt_kit::Appearance::System);
  EXPECT_EQ(velt_kit::accent_from_byte(3), velt_kit::Accent::Graphite);
  EXPECT_EQ(velt_kit::accent_from_byte(4), velt_kit::Accent::Blue);
  EXPECT_EQ(velt_kit::accent_from_byte(255), velt_kit::Accent::Blue);
  EXPECT_EQ(velt_kit::control_size_from_byte(4), velt_kit::ControlSize::XLarge);
  EXPECT_EQ(velt_kit::control_size_from_byte(5), velt_kit::ControlSize::Default);
  EXPECT_EQ(velt_kit::button_kind_from_byte(4), velt_kit::ButtonKind::Danger);
  EXPECT_EQ(velt_kit::button_kind_from_byte(5), velt_kit::ButtonKind::Ghost);  // the toolbar's kind 5
}

TEST(Preferences, BitsAndAppearance) {
  const auto p = velt_kit::ThemePreferences::make(velt_kit::Appearance::Dark, velt_kit::Accent::Orange, true, true);
  // Four bytes packed into one number: the accent is the top byte, the appearance the one below
  // it, and the two flags fill the lower two. Dark and Orange are both 2 here. Changing this
  // layout would change the meaning of numbers already packed.
  EXPECT_EQ(p.bits, 0x02020101u);
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    const velt_kit::Theme t = theme_from_preferences(p, ctx);
    EXPECT_TRUE(t.dark);
    EXPECT_TRUE(t.reduced_motion);
    EXPECT_EQ(t.accent, theme_rgb(204, 78, 18));
    // A bad appearance byte reads as System, and the platform reporting nothing is light.
    const velt_kit::Theme system = velt_kit::theme_from_preferences(velt_kit::ThemePreferences{0x00050000u}, ctx);
    EXPECT_FALSE(system.dark);
    EXPECT_FALSE(system.comfortable);
    // The new setting counts at once, within the same frame. A preference of 0 means System, so it
    // turns dark here and light again below.
    velt_kit::set_system_theme(ctx, true);
    EXPECT_TRUE(velt_kit::theme_from_preferences(velt_kit::ThemePreferences{0}, ctx).dark);
    velt_kit::set_system_theme(ctx, false);
    EXPECT_FALSE(velt_kit::theme_from_preferences(velt_kit::ThemePreferences{0}, ctx).dark);
  });
}

TEST(SystemTheme, TheShellsReportDrivesTheSystemAppearance) {
  using ui_core::SystemTheme;
  using ui_core::SystemThemeEvent;
  // Each frame: the report queued for it (none: no event), then whether System reads dark.
  const std::pair<std::optional<SystemTheme>, bool> frames[] = {
      {std::nullopt, false},                 // nothing reported yet: light
      {SystemTheme::dark, true},             // the desktop turns dark
      {std::nullopt, true},                  // and stays so without a new report
      {SystemTheme::light, false},
      {SystemTheme::dark, true},
      {SystemTheme::no_preference, false},   // no preference reads as light
  };
  // One harness serves all the frames, because the third expects the dark report of the second to
  // be remembered.
  ui_harness::Harness h;
  for (const auto& [report, dark] : frames) {
    // The event has to be queued before the frame, which reads it as part of its input.
    if (report) h.event(SystemThemeEvent{*report});
    h.frame([&](ui_core::Context& ctx) {
      EXPECT_EQ(velt_kit::theme_from_preferences(velt_kit::ThemePreferences{0}, ctx).dark, dark);
      // The context's own style has to follow the desktop too, not just the theme worked out from
      // the preferences.
      EXPECT_EQ(velt_kit::context_style(ctx)->visuals.dark, dark);
      // A fixed appearance is not moved by the desktop.
      EXPECT_FALSE(
          velt_kit::theme_from_preferences(
              velt_kit::ThemePreferences::make(velt_kit::Appearance::Light, velt_kit::Accent::Blue, false, false), ctx)
              .dark);
    });
  }
}

TEST(TextStyles, KitFamiliesReachButtonAndHeadingAndSurviveAThemeInstall) {
  ui_harness::Harness h;
  const ui_core::FontFamily button = h.context().text_system().named_family("velt-button");
  const ui_core::FontFamily heading = h.context().text_system().named_family("velt-emphasis");
  // With equal families the checks below could not tell the button's font from the heading's.
  ASSERT_NE(button, heading);
  h.frame([&](ui_core::Context& ctx) {
    // The families are set before the theme, so the install, which builds a new style, has to
    // carry them over.
    velt_kit::use_font_families(ctx, button, heading);
    velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
    const velt_kit::ContextStyles s = velt_kit::context_styles(ctx);
    // Both styles are looked at although the installed theme is dark: the families belong to the
    // context and not to one appearance.
    for (const auto& style : {s.dark, s.light}) {
      // The count guards the loop, which would pass without checking anything if the list were
      // empty.
      ASSERT_EQ(style->text_styles.size(), 5u);
      for (const velt_kit::TextStyle& t : style->text_styles) {
        if (t.name == "Button")
          EXPECT_EQ(t.font, (ui_core::FontId{12.5f, button}));
        else if (t.name == "Heading")
          EXPECT_EQ(t.font, (ui_core::FontId{18.0f, heading}));
        else
          EXPECT_TRUE(t.font.family == ui_core::FontFamily::proportional ||
                      t.font.family == ui_core::FontFamily::monospace)
              << t.name;
      }
    }
  });
}

TEST(ThemeFromStyle, RoundTripKeepsEveryColourButTheDerivedOnes) {
  for (const bool dark : {true, false}) {
    const velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
    // Starting from the opposite style exposes a colour that the theme fails to write, since it
    // would come back with the other appearance's value.
    velt_kit::Style style =
        dark ? velt_kit::default_light_style() : velt_kit::default_dark_style();  // the wrong one on purpose
    // This setting is no part of a theme. An unusual value shows that writing the theme leaves it
    // alone.
    style.visuals.text_rendering.coverage_gamma = 1.4f;
    velt_kit::apply_theme_to_style(theme, style);
    EXPECT_EQ(style.visuals.text_rendering.coverage_gamma, 1.4f);
    const velt_kit::Theme back = theme_from_style(style);
    velt_kit::Theme want = theme;
    // A style has no field of its own for the control colour, so it is read back from the fill of
    // a hovered widget.
    want.control = style.visuals.widgets.hovered.weak_bg_fill;
    // The tint is worked out again from the style and not stored in it. In dark its blue comes
    // back as 60 where the palette has 59; in light the returned value is taken as it is, so the
    // comparison covers the other fields.
    if (dark) want.accent_tint = theme_rgb(29, 33, 60);
    else want.accent_tint = back.accent_tint;
    EXPECT_EQ(back, want) << (dark ? "dark" : "light");
  }
}

TEST(ApplyThemeToStyle, DensityShadowsAndTiming) {
  velt_kit::Theme compact = velt_kit::theme_light_defaults();
  // The two flags act on different parts of the style. Density sets the heights, gaps and padding,
  // 24 against 28 for a widget's height; reduced motion sets the animation time to zero and
  // removes the scroll animation.
  compact.comfortable = false;
  compact.reduced_motion = true;
  velt_kit::Style s = velt_kit::default_light_style();
  velt_kit::apply_theme_to_style(compact, s);
  EXPECT_EQ(s.spacing.interact_size.y, 24.0f);
  EXPECT_EQ(s.spacing.item_spacing, (velt_kit::Vec2{6, 4}));
  EXPECT_EQ(s.spacing.button_padding, (velt_kit::Vec2{8, 3}));
  EXPECT_EQ(s.animation_time, 0.0f);
  EXPECT_FALSE(s.scroll_animation.has_value());
  EXPECT_EQ(s.visuals.popup_shadow.offset_y, 10);
  EXPECT_EQ(s.visuals.window_shadow.color, (velt_kit::Color{0, 0, 0, 38}));
  EXPECT_EQ(s.tooltip_delay, 0.45);

  velt_kit::Style d = velt_kit::default_dark_style();
  apply_theme_to_style(velt_kit::theme_dark_defaults(), d);
  EXPECT_EQ(d.spacing.interact_size.y, 28.0f);
  EXPECT_EQ(d.animation_time, 0.14f);
  EXPECT_EQ(d.visuals.popup_shadow.offset_y, 14);
  EXPECT_EQ(d.visuals.window_shadow.blur, 36);
  // A hovered widget is filled with the surface moved 0.14 of the way to the accent, and an active
  // one with the accent tint.
  EXPECT_EQ(d.visuals.widgets.hovered.bg_fill,
            velt_kit::blend_opaque(theme_rgb(21, 23, 30), theme_rgb(79, 93, 240), 0.14f));
  EXPECT_EQ(d.visuals.widgets.active.bg_fill, theme_rgb(29, 33, 59));
}

TEST(ApplyWidgetMetrics, CompactBarMetrics) {
  // A theme with another accent than the default, so that a colour left over from the default
  // palette would be noticed.
  const velt_kit::Theme theme = velt_kit::apply_accent(velt_kit::theme_dark_defaults(), velt_kit::Accent::Teal);
  velt_kit::Style s = velt_kit::default_dark_style();
  velt_kit::apply_theme_to_style(theme, s);
  // Kept for the comparison below: the bar metrics narrow the horizontal gap to 1 and must leave
  // the vertical one as the theme set it.
  const float spacing_y = s.spacing.item_spacing.y;
  velt_kit::apply_widget_metrics(theme, s);
  EXPECT_EQ(s.spacing.button_padding, (velt_kit::Vec2{7, 3}));
  EXPECT_EQ(s.spacing.item_spacing, (velt_kit::Vec2{1, spacing_y}));
  EXPECT_EQ(s.spacing.interact_size.y, 26.0f);
  const velt_kit::WidgetStates& w = s.visuals.widgets;
  EXPECT_EQ(w.hovered.weak_bg_fill, theme.control);
  EXPECT_EQ(w.open.weak_bg_fill, theme.accent_tint);
  EXPECT_EQ(w.inactive.weak_bg_fill, velt_kit::Color::transparent());
  // The four states share one corner radius and have no border, so a button keeps its outline when
  // it is hovered, pressed or opened.
  for (const velt_kit::WidgetVisuals* v : {&w.inactive, &w.hovered, &w.active, &w.open}) {
    EXPECT_EQ(v->corner_radius, velt_kit::Radii::same(5));
    EXPECT_EQ(v->bg_stroke.width, 0.0f);
  }
}

TEST(InstallTheme, SameThemeKeepsOneStyleObjectAndAChangedFlagRebuildsIt) {
  ui_harness::Harness h;
  // Holding the pointers matters. While an old style is still owned here its address cannot be
  // used again, so unequal pointers do prove that a new object was made.
  std::shared_ptr<const velt_kit::Style> first, second, third;
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  // Reads the record that install_theme leaves in the context's memory. The pointer is not
  // checked, so call this after a theme has been installed in that context.
  auto installed_style = [](ui_core::Context& ctx) {
    return ctx.memory().get<velt_kit::InstalledTheme>(velt_kit::theme_id())->style;
  };
  h.frame([&](ui_core::Context& ctx) {
    velt_kit::install_theme(theme, ctx);
    first = installed_style(ctx);
    EXPECT_EQ(velt_kit::context_style(ctx), first);
  });
  h.frame([&](ui_core::Context& ctx) {
    velt_kit::install_theme(theme, ctx);
    second = installed_style(ctx);
  });
  // Programs install their theme in each frame. With an unchanged theme the same object has to
  // come back, so that no style is rebuilt.
  EXPECT_EQ(first, second);
  theme.reduced_motion = true;
  h.frame([&](ui_core::Context& ctx) {
    velt_kit::install_theme(theme, ctx);
    third = installed_style(ctx);
    EXPECT_TRUE(velt_kit::theme_for_ctx(ctx).reduced_motion);
  });
  // One changed flag is enough to make a new style, although the colours are the same.
  EXPECT_NE(third, second);
  EXPECT_EQ(third->animation_time, 0.0f);
}

TEST(InstallTheme, LightThemeReplacesOnlyTheLightStyle) {
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    const auto dark_before = velt_kit::context_styles(ctx).dark;
    velt_kit::install_theme(velt_kit::theme_light_defaults(), ctx);
    const velt_kit::ContextStyles s = velt_kit::context_styles(ctx);
    EXPECT_EQ(s.preference, velt_kit::ThemePreference::light);
    // This compares addresses, not contents: the dark style has to be the very object from before
    // the install.
    EXPECT_EQ(s.dark, dark_before);
    EXPECT_EQ(s.light->visuals.panel_fill, theme_rgb(248, 249, 252));
    EXPECT_EQ(velt_kit::theme_for_ctx(ctx), velt_kit::theme_light_defaults());
  });
}

TEST(ThemeForUi, NearerScopedThemeWins) {
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, velt_kit::Id::global("root"), {{0, 0}, {400, 300}});
    velt_kit::apply_theme(velt_kit::theme_dark_defaults(), root);
    // The three levels differ in accent, blue at the root, then teal, then orange, so the accent
    // tells which level gave the answer.
    const velt_kit::Theme outer = velt_kit::apply_accent(velt_kit::theme_dark_defaults(), velt_kit::Accent::Teal);
    const velt_kit::Theme inner = apply_accent(velt_kit::theme_dark_defaults(), velt_kit::Accent::Orange);
    EXPECT_EQ(velt_kit::theme_for_ui(root), velt_kit::theme_dark_defaults());
    velt_kit::with_theme_style(outer, root, [&](ui_core::Region& a) {
      EXPECT_EQ(velt_kit::theme_for_ui(a).accent, outer.accent);
      velt_kit::with_theme_style(inner, a, [&](ui_core::Region& b) {
        // A plain child with no theme of its own, which has to find the nearest scope above it and
        // not the outermost.
        ui_core::Region deeper = b.child(ui_core::Layout::top_down());
        EXPECT_EQ(velt_kit::theme_for_ui(deeper), inner);
      });
      // Asked after the inner scope has closed, to show that the outer theme is in force again.
      EXPECT_EQ(velt_kit::theme_for_ui(a), outer);
    });
  });
}

TEST(ThemeForUi, FollowsAChangedPanelFill) {
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, velt_kit::Id::global("root"), {{0, 0}, {400, 300}});
    const velt_kit::Theme dark = velt_kit::theme_dark_defaults();
    velt_kit::apply_theme(dark, root);
    ui_core::Region child = root.child(ui_core::Layout::top_down());
    // A private copy, so the edits below cannot reach the root's style. The region keeps referring
    // to this same object: later changes made through the pointer are seen without setting it
    // again. An answer remembered by the style's address alone would therefore go stale.
    auto style = std::make_shared<velt_kit::Style>(*velt_kit::region_style(root));
    style->visuals.panel_fill = theme_rgb(40, 0, 0);
    velt_kit::set_region_style(child, style);
    velt_kit::Theme t = velt_kit::theme_for_ui(child);
    EXPECT_EQ(t.background, theme_rgb(40, 0, 0));
    EXPECT_EQ(t.surface, dark.surface);  // opaque faint background: not composited again
    EXPECT_EQ(t.accent, dark.accent);

    // A translucent faint background is composited over the new panel fill, and the
    // accent tint follows the new surface.
    style->visuals.faint_bg_color = velt_kit::Color{10, 10, 10, 128};
    t = velt_kit::theme_for_ui(child);
    EXPECT_EQ(t.surface, velt_kit::composite_over(velt_kit::Color{10, 10, 10, 128}, theme_rgb(40, 0, 0)));
    // The colour's channels are already multiplied by its alpha, so they are added as they are:
    // red is 10 + 40 * (1 - 128 / 255), about 29.9, which rounds to 30. Green and blue stay at 10,
    // as the panel has none.
    EXPECT_EQ(t.surface, theme_rgb(30, 10, 10));
    EXPECT_EQ(t.accent_tint, velt_kit::blend_opaque(t.surface, dark.accent, 0.14f));

    // A changed selection fill becomes the accent, and the tint follows it.
    style->visuals.selection_fill = theme_rgb(200, 40, 90);
    t = velt_kit::theme_for_ui(child);
    EXPECT_EQ(t.accent, theme_rgb(200, 40, 90));
    EXPECT_EQ(t.accent_tint, velt_kit::blend_opaque(t.surface, theme_rgb(200, 40, 90), 0.14f));
    // The strong accent has no counterpart among the edited fields, so it keeps the installed
    // theme's value.
    EXPECT_EQ(t.accent_strong, dark.accent_strong);

    // Switched to light behind the kit's back: derived from the style.
    auto light = std::make_shared<velt_kit::Style>(velt_kit::default_light_style());
    velt_kit::set_region_style(child, light);
    t = velt_kit::theme_for_ui(child);
    EXPECT_FALSE(t.dark);
    // The success colour now comes from the light palette, while the background comes from the
    // style itself.
    EXPECT_EQ(t.success, theme_rgb(10, 114, 72));
    EXPECT_EQ(t.background, light->visuals.panel_fill);
  });
}

// Two contexts on one thread keep their themes apart: the theme context A took by reference
// is still its own after context B, drawing a frame in between, worked out a light one.
TEST(ThemeForCtx, AnotherContextDrawingInBetweenLeavesTheThemeAsItWas) {
  ui_harness::Harness a, b;
  a.frame([&](ui_core::Context& ctx_a) {
    velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx_a);
    // A reference and not a copy, because the test is about the storage behind it: if both
    // contexts shared one slot, the light theme worked out below would show through here.
    const velt_kit::Theme& mine = velt_kit::theme_for_ctx(ctx_a);
    ui_core::Region root_a(ctx_a, velt_kit::Id::global("root"), {{0, 0}, {400, 300}});
    EXPECT_EQ(velt_kit::theme_for_ui(root_a), velt_kit::theme_dark_defaults());
    // The second frame runs inside the first, so context A is still in the middle of drawing when
    // B installs its theme.
    b.frame([&](ui_core::Context& ctx_b) {
      install_theme(velt_kit::theme_light_defaults(), ctx_b);
      EXPECT_EQ(velt_kit::theme_for_ctx(ctx_b), velt_kit::theme_light_defaults());
      EXPECT_EQ(velt_kit::theme_for_ui(ui_core::Region(ctx_b, velt_kit::Id::global("root"), {{0, 0}, {400, 300}})),
                velt_kit::theme_light_defaults());
    });
    EXPECT_EQ(mine, velt_kit::theme_dark_defaults());
    // The region's answer is asked for again as well, since it was first worked out before B drew.
    EXPECT_EQ(velt_kit::theme_for_ui(root_a), velt_kit::theme_dark_defaults());
  });
}

TEST(ThemeForCtx, WithoutAnInstalledThemeDerivesFromTheStyle) {
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    // Nothing was installed in this context, so there is no stored theme to return and the colours
    // have to be read from its current style.
    const velt_kit::Theme t = velt_kit::theme_for_ctx(ctx);
    EXPECT_FALSE(t.dark);  // the System preference with no report: the light style
    EXPECT_EQ(t.background, velt_kit::default_light_style().visuals.panel_fill);
  });
}

}  // namespace theme_test
