// Pictures of the plug-in build's settings rows, disclosures and typed confirmation, dark and
// light: the frame's meshes drawn by the software renderer through the editor's glue and
// compared with the committed PNGs (at least 99.9 % of the pixels within 2 levels, none
// further than 24). VELT_PLUGIN_PICTURES_UPDATE=1 writes them instead (look at them before
// committing).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/confirm/typed_confirm.hpp"
#include "velt-kit/disclosure/disclosure.hpp"
#include "velt-kit/settings_row/settings_row.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"

namespace plugin_pictures_test {

namespace rk = raster_kit;

// The pixels are tightly packed rows of four bytes each, so `rgba` holds width * height * 4 bytes:
// a 560 x 300 picture takes 672000.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Draws `ui` for a dozen frames (typed text goes in before the fourth) and renders the last.
Picture draw(int width, int height, bool dark, const std::function<void(ui_core::Context&, const velt_kit::Theme&)>& ui,
             std::string_view typed = {}) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context(), {});
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  harness.set_screen({{0, 0}, {static_cast<float>(width), static_cast<float>(height)}});
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  // Reduced motion keeps the twelfth frame from depending on how far an animation has run, so a
  // picture stays comparable with its committed one.
  theme.reduced_motion = true;
  // The theme is installed before anything is drawn because widgets read it from the context, and
  // the background is painted before `ui` so that it lies underneath.
  auto frame = [&](ui_core::Context& ctx) {
    velt_kit::install_theme(theme, ctx);
    const ui_core::Rect screen = ctx.screen_rect();
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
    ui(ctx, theme);
  };
  // An atlas update may cover just what changed in its frame, so the updates are folded together
  // in order. Keeping only the latest would lose glyphs that arrived in earlier frames.
  ui_core::TextureUpdate atlas;
  for (int i = 0; i < 12; ++i) {
    // Nothing is clicked before the text goes in, so the field that should receive it must have
    // taken the focus during the first three frames. Frames 3 to 11 are left to show the result.
    if (i == 3 && !typed.empty()) harness.text(std::string(typed));
    const auto& out = harness.frame(frame);
    if (out.atlas_update) {
      EXPECT_TRUE(ui_core::apply_texture_update(atlas, *out.atlas_update));
    }
  }
  // The renderer below is new and holds no texture yet, while a settled frame may carry no atlas
  // update at all. The copy therefore gets the whole accumulated atlas in its place.
  ui_core::FrameOutput settled = harness.last();
  settled.atlas_update = atlas;
  velt_kit::FrameGlue glue;
  velt_kit::glue_frame(glue, settled);
  Picture p{width, height, {}};
  // One 32-bit word stands for each pixel. `surface` only points into this vector, so the vector
  // must keep its size and outlive the drawing.
  std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
  rk::RasterRenderer renderer = rk::renderer_prepare(false);
  rk::PixelSurface surface{words.data(), words.size(), static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
  // The scale is 1 because the screen was given the same numbers as the surface: one layout unit
  // is one pixel.
  EXPECT_TRUE(rk::render_frame(renderer, surface, velt_kit::glued_primitives(glue), glue.delta, 1.0f));
  p.rgba.resize(words.size() * 4);
  // The bytes are taken in memory order, so the first byte of each word becomes the red one and
  // the fourth the alpha.
  std::memcpy(p.rgba.data(), words.data(), p.rgba.size());
  return p;
}

// With a share of 0.999, a 560 x 300 picture of 168000 pixels may have 168 that differ by more
// than 2 levels, and even those must stay within 24.
void check(const std::string& name, const Picture& p) {
  display_pictures::check_picture(VELT_PLUGIN_PICTURES_DIR, VELT_PLUGIN_PICTURES_OUT_DIR, name, p.rgba, p.width,
                                  p.height, "VELT_PLUGIN_PICTURES_UPDATE", {.share = 0.999, .beyond = 24, .alpha = true});
}

// A settings panel: the rows the plug-in's settings show, on a card-coloured panel.
void settings_panel(ui_core::Context& ctx, const velt_kit::Theme& theme) {
  // The insets decide which layout the rows take. A 560 wide screen leaves 560 - 2 * 12 - 2 * 14 =
  // 508 for them, a 300 wide one leaves 248.
  const ui_core::Rect screen = ctx.screen_rect();
  const ui_core::Rect panel{{screen.min.x + 12, screen.min.y + 12}, {screen.max.x - 12, screen.max.y - 12}};
  ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(panel, ui_core::Radii::same(9), theme.surface);
  ui_core::Region r(ctx, ui_core::Id::global("settings"),
                    {{panel.min.x + 14, panel.min.y + 11}, {panel.max.x - 14, panel.max.y - 11}});
  r.set_spacing({8.0f, 10.0f});
  const velt_kit::SettingsRow audio{
      velt_kit::IconId{165}, "Audio engine",
      "Managed by the host application. Device, sample rate and buffer size follow the host."};
  audio.show(r, [&](ui_core::Region& a) {
    (void)velt_kit::dialog_text_ui(a, "Host-managed", ui_core::FontId{12.0f}, theme.text_muted);
  });
  velt_kit::separator_ui(r);
  (void)velt_kit::language_settings_row(r, "settings-language");
  velt_kit::separator_ui(r);
  // The hint is empty, so this row has a single line and stacks at a lower width than the audio
  // row, which has one.
  const velt_kit::SettingsRow about{velt_kit::IconId{193}, "Version 1.4.2", {}};
  about.show(r, [&](ui_core::Region& a) {
    velt_kit::Button b = velt_kit::button_secondary("About this build");
    b.size = velt_kit::ControlSize::Medium;
    return velt_kit::button_ui(b, a);
  });
  velt_kit::separator_ui(r);
  // The last argument asks for a divider under the field. The final field goes without, as nothing
  // follows it.
  velt_kit::labeled_field_ui(r, "Gain reduction", "-4.5 dB", true, true);
  velt_kit::labeled_field_ui(r, "Peak", "-0.8 dB", true, false);
}

// 508 is above both stacking widths (440 with a hint, 300 without) and 248 is below both, so every
// row of a picture has the same arrangement. The stacked picture is taller because its controls
// need lines of their own.
TEST(PluginPictures, SettingsRowsSideBySideAndStacked) {
  for (const bool dark : {true, false}) {
    const std::string theme = dark ? "-dark" : "-light";
    check("settings-rows-wide" + theme + ".png", draw(560, 300, dark, settings_panel));
    check("settings-rows-stacked" + theme + ".png", draw(300, 440, dark, settings_panel));
  }
}

void disclosures(ui_core::Context& ctx, const velt_kit::Theme& theme) {
  const ui_core::Rect screen = ctx.screen_rect();
  ui_core::Region r(ctx, ui_core::Id::global("sections"),
                    {{screen.min.x + 14, screen.min.y + 14}, {screen.max.x - 14, screen.max.y - 14}});
  r.set_spacing({8.0f, 10.0f});
  // All four sections share this body, so the pictures differ by frame, icon, summary and open
  // state alone. A closed section should show none of these fields.
  auto body = [&](ui_core::Region& b) {
    velt_kit::labeled_field_ui(b, "Threshold", "-18.0 dB", true, true);
    velt_kit::labeled_field_ui(b, "Ratio", "4.0 : 1", true, false);
  };
  (void)velt_kit::show_disclosure(
      velt_kit::disclosure_summary(
          velt_kit::disclosure_icon(velt_kit::disclosure_default_open(velt_kit::disclosure("a", "Sidechain"), true),
                                    116),
          "Key in"),
      r, body);
  (void)velt_kit::show_disclosure(velt_kit::disclosure_summary(velt_kit::disclosure("b", "Dynamic Response"), "Fast"),
                                  r, body);
  velt_kit::separator_ui(r);
  (void)velt_kit::show_disclosure(
      velt_kit::disclosure_framed(velt_kit::disclosure_default_open(velt_kit::disclosure("c", "Voice Timing"), true),
                                  false),
      r, body);
  (void)velt_kit::show_disclosure(
      velt_kit::disclosure_summary(velt_kit::disclosure_framed(velt_kit::disclosure("d", "Parallel Mix"), false),
                                   "50 %"),
      r, body);
  (void)theme;
}

TEST(PluginPictures, DisclosuresFramedAndPlainOpenAndClosed) {
  for (const bool dark : {true, false})
    check(std::string("disclosures") + (dark ? "-dark" : "-light") + ".png", draw(420, 400, dark, disclosures));
}

TEST(PluginPictures, TypedConfirmPendingMatchingAndWrong) {
  struct Case {
    const char* name;
    const char* typed;
  };
  // "del" is a beginning of the phrase "delete", so it is merely incomplete; "delx" departs from
  // it at the fourth letter and can no longer become it by typing on.
  const Case cases[] = {{"pending", "del"}, {"matching", "delete"}, {"wrong", "delx"}};
  for (const Case& c : cases)
    for (const bool dark : {true, false}) {
      // The dialog object is built anew on every call, so the typed text cannot live in it. The
      // fixed id is what ties the frames together.
      auto ui = [](ui_core::Context& ctx, const velt_kit::Theme&) {
        velt_kit::TypedConfirm d;
        d.id = ui_core::Id::global("pictures-confirm");
        d.kind = velt_kit::ConfirmKind::Delete;
        d.subject = "Airy Lead (user voice)";
        d.message = "The voice and its settings are removed from this bank. This cannot be undone.";
        d.phrase = "delete";
        d.enter_cancels = true;
        (void)velt_kit::show_typed_confirm(d, ctx);
      };
      check(std::string("typed-confirm-") + c.name + (dark ? "-dark" : "-light") + ".png", draw(520, 460, dark, ui, c.typed));
    }
}

}  // namespace plugin_pictures_test
