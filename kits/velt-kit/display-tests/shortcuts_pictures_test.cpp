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

// Draws the shortcuts dialog over a small workspace for each pairing of language and theme, hovers
// one row and compares the pixels with a stored PNG. The ui lambda rebuilds the whole scene on
// each call, while the canvas keeps the harness state between frames. The order matters: the first
// frames produce the widget records, the row is found in them, and only then does the pointer move
// and the picture get taken.
class ShortcutsPictures : public ::testing::TestWithParam<std::tuple<velt_kit::Language, bool>> {};

TEST_P(ShortcutsPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const auto [language, dark] = GetParam();
  const int w = 900, h = 800;
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;
  // open_shell returns null on failure. The Canvas constructor only stores that pointer, but frame
  // dereferences it, so the assertion has to come before the first frame.
  kit_pictures::Canvas canvas(w, h, kit_pictures::open_shell("shortcuts", w, h), theme.background);
  ASSERT_TRUE(canvas.shell);
  const font_core::InstalledFonts fonts = font_core::install_fonts(canvas.harness.context());
  if (!fonts.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  velt_kit::use_font_families(canvas.harness.context(), fonts.button, fonts.emphasis);
  const auto t = [&](std::string_view key) { return velt_kit::kit_text(language, key); };
  const velt_kit::ShortcutRow tools[] = {
      {"1 / F1", t("roll.select")}, {"2 / F2", t("roll.draw")}, {"Ctrl++", t("zoom.in")}, {"Ctrl+-", t("zoom.out")}};
  const velt_kit::ShortcutRow playback[] = {
      {"Space", t("transport.play")}, {"Home", t("transport.rewind")}, {"Esc", t("transport.stop")}};
  const velt_kit::ShortcutRow edit[] = {{"Ctrl / Cmd + Z", t("action.undo")},
                                        {"Ctrl / Cmd + Shift + Z", t("action.redo")},
                                        {"Ctrl / ⌘ + X", t("action.cut")},
                                        {"Option+Drag", t("action.duplicate")}};
  // The order counts: the hover lookup below finds the Edit category by its index, 2.
  const velt_kit::ShortcutCategory categories[] = {
      {t("roll.select"), tools, 100}, {t("menu.play"), playback, 104}, {t("menu.edit"), edit, 115}};
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::install_theme(theme, ctx);
    velt_kit::store_active_language(ctx, language);
    const ui_core::Rect screen = ctx.screen_rect();
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
    ui_core::Region back(ctx, ui_core::Id::global("workspace"), screen);
    back.allocate({0, 12});
    back.horizontal([&](ui_core::Region& row) {
      for (const char* key : {"menu.file", "menu.edit", "menu.help"})
        velt_kit::button_ui(velt_kit::button_ghost(t(key)), row);
    });
    velt_kit::ShortcutsDialog d;
    d.id = ui_core::Id::global("merrow-shortcuts-modal");
    d.categories = categories;
    d.width = 620;
    velt_kit::show_shortcuts_dialog(d, ctx);
  };
  for (int i = 0; i < 4; ++i) canvas.frame(ui);
  // Hover the first Edit row: its fill and tinted caps.
  const ui_core::WidgetRecord* undo = nullptr;
  // The id is built from the dialog's id, category 2 (Edit) and row 0 (undo), so reordering either
  // array would hover another row.
  for (const ui_core::WidgetRecord& wr : canvas.harness.last().widgets)
    if (wr.id == ui_core::Id::global("merrow-shortcuts-modal").child("dk-sc-row", 2).child(0)) undo = &wr;
  ASSERT_NE(undo, nullptr);
  // undo points into the last frame's records, so its rect is read before another frame runs.
  canvas.harness.move_to(undo->rect.center());
  // The pixels of this first frame after the move are dropped; the comparison uses the second one.
  canvas.frame(ui);
  const std::string name =
      "shortcuts-" + std::string(velt_kit::language_code(language)) + (dark ? "-dark.png" : "-light.png");
  kit_pictures::check_picture(name, canvas.frame(ui), w, h);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, ShortcutsPictures,
                         ::testing::Combine(::testing::Values(velt_kit::Language::en, velt_kit::Language::zh_cn,
                                                              velt_kit::Language::ru),
                                            ::testing::Bool()),
                         [](const auto& param_info) {
                           std::string code(language_code(std::get<0>(param_info.param)));
                           // Hyphens are not allowed in GoogleTest parameter names; the PNG name
                           // above keeps them.
                           for (char& c : code)
                             if (c == '-') c = '_';
                           return code + (std::get<1>(param_info.param) ? "_dark" : "_light");
                         });

}  // namespace shortcuts_pictures_test
