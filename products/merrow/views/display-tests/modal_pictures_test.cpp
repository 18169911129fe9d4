// Pictures of the window's dialogs over the theme's background at 720 x 560: About,
// Shortcuts, the close confirmation and the export, settings and save-preset modals, in
// English and Simplified Chinese, dark and light.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "display_pictures.hpp"
#include "test_paths.hpp"
#include "font-core/install_fonts.hpp"
#include "merrow-views/shell/modal_host.hpp"
#include "ui-harness/harness.hpp"
#include "ui-sdl-shell/shell.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views::modal_pictures_test {
namespace {

// Draws each application dialog alone over the theme's background and compares the result with a
// stored PNG. open() raises the one flag that belongs to the dialog, and show_app_modals then
// draws it from the same state and view for three frames. No input is simulated: the flag is set
// before the first frame and the actions emitted by the dialogs are dropped, so nothing closes
// them in between. Window, harness screen and read-back share this size.
constexpr int kWidth = 720, kHeight = 560;

enum class Dialog { about, shortcuts, confirm, exporting, settings, save_preset };

// Gives the start of both the PNG's name and the test's name, so a change here also calls for
// renaming the stored pictures.
std::string dialog_name(Dialog d) {
  switch (d) {
    case Dialog::about: return "about";
    case Dialog::shortcuts: return "shortcuts";
    case Dialog::confirm: return "confirm";
    case Dialog::exporting: return "export";
    case Dialog::settings: return "settings";
    case Dialog::save_preset: return "save-preset";
  }
  return "?";
}

// Expects a state and view in which no dialog is open yet, since it raises one flag and clears
// none.
void open(Dialog d, ViewState& state, ViewContext& view) {
  switch (d) {
    case Dialog::about: state.about_open = true; break;
    case Dialog::shortcuts: state.shortcuts_open = true; break;
    // The close confirmation is the exception: its flag sits in the view, while the other five sit
    // in the state. Hence both are passed in.
    case Dialog::confirm: view.unsaved_open = true; break;
    case Dialog::exporting: state.export_open = true; break;
    case Dialog::settings: state.settings_open = true; break;
    case Dialog::save_preset: state.save_preset_open = true; break;
  }
}

using Param = std::tuple<Dialog, velt_kit::Language, bool>;
class ModalPictures : public ::testing::TestWithParam<Param> {};

TEST_P(ModalPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const auto [dialog, language, dark] = GetParam();
  ui_sdl_shell::ShellOptions options;
  options.title = "modals";
  options.width = kWidth;
  options.height = kHeight;
  options.resizable = false;
  options.follow_color_scheme = false;
  auto shell = ui_sdl_shell::Shell::open(options);
  ASSERT_TRUE(shell);
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  // Skips the English cases as well, so the suite either draws all its pictures with the same
  // fonts or none.
  if (!fonts.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  harness.set_screen({{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}});

  velt_kit::Theme theme = velt_kit::apply_accent(dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults(),
                                                 velt_kit::Accent::Orange);
  theme.reduced_motion = true;  // no entrance: the settled dialog
  ViewState state = merrow::workspace_defaults();
  state.language = static_cast<std::uint8_t>(language);
  // Follows the same parameter as the theme above, 2 for dark and 1 for light, so the state agrees
  // with the colours drawn.
  state.appearance = dark ? 2 : 1;
  // The Chinese cases use Chinese names here and for the project, so user text is drawn with CJK
  // glyphs and not only the dialogs' own labels.
  state.preset_name_input = language == velt_kit::Language::zh_cn ? "温暖人声" : "Warm Lead";
  auto project = std::make_shared<merrow_engine::Project>();
  project->name = language == velt_kit::Language::zh_cn ? "星光主唱" : "Starlight Lead";
  ViewContext view;
  view.project.project = project;
  view.language = language;
  // Comes before the loop, so the dialog is already open in the first frame. The flag then
  // persists because state and view are shared by all frames.
  open(dialog, state, view);

  std::vector<std::uint8_t> picture;
  // Each pass replaces picture, so the third is the one compared.
  for (int i = 0; i < 3; ++i) {
    // A fresh list for each frame, discarded unread: a dialog's requests have no effect in this
    // test.
    std::vector<merrow::AppAction> actions;
    const ui_core::FrameOutput& out = harness.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      velt_kit::store_active_language(ctx, language);
      show_app_modals(ctx, view, state, actions);
    });
    // The glyph atlas has to reach the renderer before the text that uses it is drawn, and each
    // update builds on earlier ones.
    if (out.atlas_update) (*shell)->renderer().upload(*out.atlas_update);
    (*shell)->renderer().render(out.painted, 1.0f, kWidth, kHeight, theme.background);
    picture = (*shell)->renderer().read_pixels(kWidth, kHeight);
  }
  display_pictures::check_picture(MERROW_VIEWS_PICTURES_DIR, MERROW_VIEWS_PICTURES_OUT_DIR,
                                  dialog_name(dialog) + "-" + std::string(velt_kit::language_code(language)) +
                                      (dark ? "-dark" : "-light") + ".png",
                                  picture, kWidth, kHeight, "UI_PICTURES_UPDATE");
}

// GoogleTest accepts only letters, digits and underscores here, so save-preset becomes
// save_preset. The file name built in the test keeps its hyphens.
std::string param_name(const ::testing::TestParamInfo<Param>& p) {
  std::string name = dialog_name(std::get<0>(p.param)) + "_" + std::string(velt_kit::language_code(std::get<1>(p.param))) +
                     (std::get<2>(p.param) ? "_dark" : "_light");
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Six dialogs, two languages and two themes make 24 tests. A dialog added to the enum must be
// listed here too, as well as in dialog_name() and open().
INSTANTIATE_TEST_SUITE_P(
    Modals, ModalPictures,
    ::testing::Combine(::testing::Values(Dialog::about, Dialog::shortcuts, Dialog::confirm,
                                         Dialog::exporting, Dialog::settings, Dialog::save_preset),
                       ::testing::Values(velt_kit::Language::en, velt_kit::Language::zh_cn),
                       ::testing::Bool()),
    param_name);

}  // namespace
}  // namespace merrow_views::modal_pictures_test
