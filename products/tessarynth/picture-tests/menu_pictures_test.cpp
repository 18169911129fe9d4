// Pictures of each of the editor's four menus open, in English and Simplified Chinese, light
// and dark: the frame's meshes drawn by the software renderer with the kit's fonts and
// compared with the committed PNGs. TESSARYNTH_PICTURES_UPDATE=1 writes them instead (look at
// them before committing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "raster_picture.hpp"
#include "tessarynth/editor/editor_menus.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::menu_pictures_test {
namespace {

namespace rk = raster_kit;

constexpr int kWidth = 440, kHeight = 250;  // points

std::vector<std::uint8_t> draw(int menu, velt_kit::Language language, bool dark) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  // With the CJK fallback: the Chinese pictures must show glyphs, not boxes.
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  EXPECT_TRUE(fonts.cjk) << "no CJK font installed (fonts-noto-cjk)";
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  harness.set_screen({{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}});
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;

  MenuBarSnapshot snapshot;
  snapshot.user_voice_name = "Night Air";
  snapshot.settings_open = true;
  EditorUiState ui_state;
  std::vector<EditRequest> requests;
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::set_language(ctx, language);
    velt_kit::install_theme(theme, ctx);
    const ui_core::Rect screen = ctx.screen_rect();
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
    ui_core::Region title(ctx, ui_core::Id::global("title"), {{8, 6}, {432, 34}});
    requests.clear();
    show_menu_strip(title, snapshot, requests, ui_state);
  };
  ui_core::TextureUpdate atlas;
  const auto step = [&] { tessarynth_pictures::frame_keeping_atlas(harness, ui, atlas); };
  step();
  // The heading's place from the widget record, in the order the strip draws them.
  std::vector<ui_core::Rect> headings;
  for (const ui_core::WidgetRecord& w : harness.last().widgets)
    if (w.rect.min.y < 34 && w.rect.height() > 10 && !w.label.empty()) headings.push_back(w.rect);
  EXPECT_GE(headings.size(), 4u);
  if (headings.size() < 4) return {};
  harness.click_at(headings[static_cast<std::size_t>(menu)].center());
  for (int i = 0; i < 8; ++i) step();

  return tessarynth_pictures::as_bytes(tessarynth_pictures::rasterise_last(harness, atlas, kWidth, kHeight));
}

TEST(MenuPictures, EachMenuOpenInEnglishAndChineseLightAndDark) {
  const char* const menus[] = {"voice", "edit", "view", "help"};
  for (int m = 0; m < 4; ++m)
    for (const velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn})
      for (const bool dark : {false, true}) {
        const std::string name = std::string("menu-") + menus[m] + "-" +
                                 std::string(velt_kit::language_code(language)) + (dark ? "-dark" : "-light") + ".png";
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> pixels = draw(m, language, dark);
        ASSERT_FALSE(pixels.empty());
        display_pictures::check_picture(TESSARYNTH_PICTURES_DIR, TESSARYNTH_PICTURES_OUT_DIR, name, pixels, kWidth,
                                        kHeight, "TESSARYNTH_PICTURES_UPDATE",
                                        {.share = 0.999, .beyond = 24, .alpha = true});
      }
}

}  // namespace
}  // namespace tessarynth::menu_pictures_test
