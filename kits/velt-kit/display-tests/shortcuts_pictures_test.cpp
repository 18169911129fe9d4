// Pictures of the shortcuts dialog in English, simplified Chinese and Russian, dark and
// light, with a row hovered, under the Xvfb fixture. UI_PICTURES_UPDATE=1 writes them
// instead (look at them before committing).
#include <gtest/gtest.h>

#include <tuple>

#include "font-core/install_fonts.hpp"
#include "kit_pictures.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/desktop/shortcuts_dialog.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace shortcuts_pictures_test {

using namespace ui_core;
using namespace velt_kit;
using display_pictures::use_fixture_display;
using kit_pictures::Canvas;
using kit_pictures::check_picture;
using kit_pictures::open_shell;

class ShortcutsPictures : public ::testing::TestWithParam<std::tuple<Language, bool>> {};

TEST_P(ShortcutsPictures, MatchTheirPicture) {
  if (!use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const auto [language, dark] = GetParam();
  const int w = 900, h = 800;
  Theme theme = dark ? theme_dark_defaults() : theme_light_defaults();
  theme.reduced_motion = true;
  Canvas canvas(w, h, open_shell("shortcuts", w, h), theme.background);
  ASSERT_TRUE(canvas.shell);
  const font_core::InstalledFonts fonts = font_core::install_fonts(canvas.harness.context());
  if (!fonts.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  use_font_families(canvas.harness.context(), fonts.button, fonts.emphasis);
  const auto t = [&](std::string_view key) { return kit_text(language, key); };
  const ShortcutRow tools[] = {{"1 / F1", t("roll.select")}, {"2 / F2", t("roll.draw")}, {"Ctrl++", t("zoom.in")},
                               {"Ctrl+-", t("zoom.out")}};
  const ShortcutRow playback[] = {{"Space", t("transport.play")}, {"Home", t("transport.rewind")}, {"Esc", t("transport.stop")}};
  const ShortcutRow edit[] = {{"Ctrl / Cmd + Z", t("action.undo")}, {"Ctrl / Cmd + Shift + Z", t("action.redo")},
                              {"Ctrl / ⌘ + X", t("action.cut")}, {"Option+Drag", t("action.duplicate")}};
  const ShortcutCategory categories[] = {{t("roll.select"), tools, 100}, {t("menu.play"), playback, 104}, {t("menu.edit"), edit, 115}};
  auto ui = [&](Context& ctx) {
    install_theme(theme, ctx);
    store_active_language(ctx, language);
    const Rect screen = ctx.screen_rect();
    Painter(ctx, LayerId{}, screen).rect_filled(screen, Radii{}, theme.background);
    Region back(ctx, Id::global("workspace"), screen);
    back.allocate({0, 12});
    back.horizontal([&](Region& row) {
      for (const char* key : {"menu.file", "menu.edit", "menu.help"}) button_ui(button_ghost(t(key)), row);
    });
    ShortcutsDialog d;
    d.id = Id::global("merrow-shortcuts-modal");
    d.categories = categories;
    d.width = 620;
    show_shortcuts_dialog(d, ctx);
  };
  for (int i = 0; i < 4; ++i) canvas.frame(ui);
  // Hover the first Edit row: its fill and tinted caps.
  const WidgetRecord* undo = nullptr;
  for (const WidgetRecord& wr : canvas.harness.last().widgets)
    if (wr.id == Id::global("merrow-shortcuts-modal").child("dk-sc-row", 2).child(0)) undo = &wr;
  ASSERT_NE(undo, nullptr);
  canvas.harness.move_to(undo->rect.center());
  canvas.frame(ui);
  const std::string name = "shortcuts-" + std::string(language_code(language)) + (dark ? "-dark.png" : "-light.png");
  check_picture(name, canvas.frame(ui), w, h);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, ShortcutsPictures,
                         ::testing::Combine(::testing::Values(Language::en, Language::zh_cn, Language::ru), ::testing::Bool()),
                         [](const auto& param_info) {
                           std::string code(language_code(std::get<0>(param_info.param)));
                           for (char& c : code)
                             if (c == '-') c = '_';
                           return code + (std::get<1>(param_info.param) ? "_dark" : "_light");
                         });

}  // namespace shortcuts_pictures_test
