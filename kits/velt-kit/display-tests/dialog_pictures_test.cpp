// Runs under the CTest Xvfb fixture (Mesa's software GL): the kit's dialogs on their sheet
// (startup, About, decision) drawn by the shell's GL3 renderer match their committed PNGs, in
// English, simplified Chinese and Russian, dark and light. UI_PICTURES_UPDATE=1 writes the
// pictures instead (look at them before committing).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

#include "display_pictures.hpp"
#include "kit_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"
#include "ui-sdl-shell/shell.hpp"
#include "velt-kit/about/about_dialog.hpp"
#include "velt-kit/desktop/decision_dialog.hpp"
#include "velt-kit/desktop/startup_dialog.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace dialog_pictures_test {

namespace fs = std::filesystem;

// Draws one dialog per test case over a plain workspace and compares the pixels with a stored PNG.
// DialogScene describes a frame, the harness turns it into paint output, and the shell's renderer
// uploads the atlas, draws and reads the pixels back. The shell has to be open before anything is
// rendered, and the fonts go in before the first frame. Window, harness screen, render call and
// comparison share this one size at scale 1.0, so one unit is one pixel.
constexpr int kWidth = 760, kHeight = 600;

// What the caller hands the dialogs, in the picture's language (the kit's own texts come
// from its records).
struct CallerTexts {
  // caller_texts fills these fields by position, so their order must match its three initialiser
  // lists. The pointers go to string literals, which live for the whole program.
  const char* subtitle;
  const char* hint;
  const char* open_audio;
  const char* open_audio_detail;
  const char* open_project;
  const char* record;
  const char* tagline;
  const char* engine;
  const char* model;
};

CallerTexts caller_texts(velt_kit::Language language) {
  switch (language) {
    case velt_kit::Language::zh_cn:
      return {"人声音高编辑器", "将文件拖放到工作区的任意位置即可直接打开。", "打开音频", "导入人声录音", "打开项目", "录音",
              "为歌手打造的音高编辑。", "引擎", "模型"};
    case velt_kit::Language::ru:
      return {"Редактор высоты голоса", "Перетащите файлы в любое место рабочей области, чтобы открыть их.", "Открыть аудио",
              "Импорт вокальной дорожки", "Открыть проект", "Запись", "Редактирование высоты тона для вокалистов.", "Движок",
              "Модель"};
    // English is also the fallback for a language without its own case.
    default:
      return {"Vocal pitch editor", "Drop files anywhere on the workspace to open directly.", "Open Audio",
              "Import a vocal take", "Open Project", "Record", "Pitch editing for singers.", "Engine", "Model"};
  }
}

enum class Dialog { startup, about, decision };

std::string dialog_name(Dialog d) {
  switch (d) {
    case Dialog::startup: return "startup";
    case Dialog::about: return "about";
    case Dialog::decision: return "decision";
  }
  // Reached only by a value outside the enumerators, since each enumerator returns above.
  return "?";
}

// The test calls this once per frame and it rebuilds the whole picture from its fields. Only the
// first three are initialised there; recent keeps its default list, which the scene owns across
// the frames.
struct DialogScene {
  Dialog dialog;
  velt_kit::Language language;
  bool dark;
  std::vector<std::string> recent{"/home/alice/Music/lead-vocal-take-3.wav", "/home/alice/Projects/ballad.merrow",
                                  "/srv/studio/sessions/2026/december/chorus-harmonies/alto.flac"};

  void operator()(ui_core::Context& ctx) {
    velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
    theme.reduced_motion = true;  // still pictures: no entrance
    // Theme and language go into the context before any widget is built, because the widgets below
    // are handed the context and not these values.
    velt_kit::install_theme(theme, ctx);
    velt_kit::store_active_language(ctx, language);
    const CallerTexts t = caller_texts(language);
    const ui_core::Rect screen = ctx.screen_rect();
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
    ui_core::Region back(ctx, ui_core::Id::global("workspace"), screen);
    back.horizontal([&](ui_core::Region& row) {
      for (const char* label : {"File", "Edit", "View"}) velt_kit::button_ui(velt_kit::button_ghost(label), row);
    });
    switch (dialog) {
      case Dialog::startup: {
        // The array is in the same block as the show call, so it is still alive when the dialog is
        // drawn. Only the first action has a detail; the others pass nullopt.
        const velt_kit::StartupAction actions[] = {{t.open_audio_detail, "audio", t.open_audio, 57, true},
                                                   {std::nullopt, "project", t.open_project, 51, false},
                                                   {std::nullopt, "mic", t.record, 175, false}};
        velt_kit::StartupDialog d = velt_kit::startup_dialog("merrow-start", "Merrow");
        // These helpers return the changed dialog, so each result is assigned back to d; the
        // remaining fields are set directly.
        d = velt_kit::startup_dialog_version(d, "0.1.0");
        d = velt_kit::startup_dialog_hint(d, t.hint);
        d = velt_kit::startup_dialog_demo_label(d, "");
        d.subtitle = t.subtitle;
        d.actions = actions;
        d.recent = recent;
        d.width = 588;
        velt_kit::show_startup_dialog(d, ctx);
        break;
      }
      case Dialog::about: {
        const velt_kit::AboutFact facts[] = {{t.engine, "YIN · SwiftF0", false},
                                             {t.model, "swift-f0 1.0 · 3f9a21c", true}};
        velt_kit::AboutDialog d =
            velt_kit::about_dialog_width(velt_kit::about_dialog_new("merrow", "Merrow", "0.1.0", t.tagline), 500);
        d.facts = facts;
        d.shortcuts = true;
        velt_kit::show_about_dialog(d, ctx);
        break;
      }
      case Dialog::decision: {
        velt_kit::ConfirmDialog d =
            velt_kit::confirm_dialog("merrow-close-confirm", velt_kit::DecisionKind::close_app("Merrow"));
        d = velt_kit::confirm_dialog_detail(d, "/home/alice/Projects/ballad.merrow");
        velt_kit::show_confirm_dialog(d, ctx);
        break;
      }
    }
  }
};

using Param = std::tuple<Dialog, velt_kit::Language, bool>;
class DialogPictures : public ::testing::TestWithParam<Param> {};

TEST_P(DialogPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const auto [dialog, language, dark] = GetParam();
  ui_sdl_shell::ShellOptions options;
  options.title = "dialogs";
  options.width = kWidth;
  options.height = kHeight;
  options.resizable = false;
  options.follow_color_scheme = false;
  auto shell = ui_sdl_shell::Shell::open(options);
  ASSERT_TRUE(shell);
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  // This check comes before the language is looked at, so without a CJK font the English and
  // Russian cases are skipped too.
  if (!fonts.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  harness.set_screen({{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}});
  DialogScene scene{dialog, language, dark};
  const ui_core::Color clear =
      dark ? velt_kit::theme_dark_defaults().background : velt_kit::theme_light_defaults().background;
  std::vector<std::uint8_t> picture;
  // The same scene runs three times on one harness, and picture is overwritten each time, so only
  // the third frame is compared. An atlas update is uploaded in the turn that produced it, before
  // the render, or the frame would be drawn with an outdated atlas.
  for (int i = 0; i < 3; ++i) {
    const ui_core::FrameOutput& out = harness.frame([&](ui_core::Context& ctx) { scene(ctx); });
    if (out.atlas_update) (*shell)->renderer().upload(*out.atlas_update);
    (*shell)->renderer().render(out.painted, 1.0f, kWidth, kHeight, clear);
    picture = (*shell)->renderer().read_pixels(kWidth, kHeight);
  }
  // The file name is the dialog name, the language code and the theme, so the dark startup picture
  // starts with "startup-" and ends with "-dark.png". Changing a string in dialog_name changes
  // which PNG is looked up.
  kit_pictures::check_picture(
      dialog_name(dialog) + "-" + std::string(language_code(language)) + (dark ? "-dark" : "-light") + ".png", picture,
      kWidth, kHeight);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so a hyphen in the
// language code becomes an underscore here, while the PNG name keeps it.
std::string param_name(const ::testing::TestParamInfo<Param>& p) {
  std::string code(velt_kit::language_code(std::get<1>(p.param)));
  std::replace(code.begin(), code.end(), '-', '_');
  return dialog_name(std::get<0>(p.param)) + "_" + code + (std::get<2>(p.param) ? "_dark" : "_light");
}

// 3 dialogs x 3 languages x 2 themes give 18 cases. The generators must stay in the order of
// Param's tuple.
INSTANTIATE_TEST_SUITE_P(Dialogs, DialogPictures,
                         ::testing::Combine(::testing::Values(Dialog::startup, Dialog::about, Dialog::decision),
                                            ::testing::Values(velt_kit::Language::en, velt_kit::Language::zh_cn,
                                                              velt_kit::Language::ru),
                                            ::testing::Bool()),
                         param_name);

}  // namespace dialog_pictures_test
