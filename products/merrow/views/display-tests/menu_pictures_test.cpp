// Runs under the CTest Xvfb fixture (Mesa's software GL): the workspace menus drawn by the
// shell's GL3 renderer match their committed PNGs. The File menu open in English and in
// Japanese, and View with its Language submenu open in Japanese (the kit's fonts installed).
// UI_PICTURES_UPDATE=1 writes the pictures instead (look at them before committing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "merrow-views/shell/workspace_menus.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "ui-sdl-shell/shell.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views::menu_pictures_test {
namespace {

// Compares the workspace menus, drawn without a workspace behind them, with stored PNGs.
// MenuCanvas bundles the window, the harness and the menu state, and its frame() runs one pass
// from layout to pixels. The tests must check its shell and its cjk flag after construction, as
// the constructor reports neither problem itself. The File menu is opened by request on each
// frame, while the Language submenu is reached by opening View first and then moving the pointer
// onto its row.
void check_picture(const std::string& name, const std::vector<std::uint8_t>& pixels, int w, int h) {
  display_pictures::check_picture(MERROW_VIEWS_PICTURES_DIR, MERROW_VIEWS_PICTURES_OUT_DIR, name, pixels, w, h,
                                  "UI_PICTURES_UPDATE");
}

// Japanese texts of the rows the pictures show; the application's catalogue carries them.
constexpr velt_kit::CatalogEntry kJapanese[] = {
    {"menu.file", "ファイル"},
    {"menu.edit", "編集"},
    {"menu.tune", "チューニング"},
    {"menu.playback", "再生"},
    {"menu.view", "表示"},
    {"menu.help", "ヘルプ"},
    {"menu.appearance", "外観"},
    {"menu.language", "言語"},
    {"file.open_audio", "ボーカル音声を開く…"},
    {"file.open_project", "プロジェクトを開く…"},
    {"file.new_demo", "Starlight デモを読み込む"},
    {"file.save", "保存"},
    {"file.save_as", "名前を付けて保存…"},
    {"file.export_audio", "オーディオを書き出す…"},
    {"file.export_midi", "MIDI を書き出す…"},
    {"file.record_mic", "マイクで録音"},
    {"file.settings", "設定…"},
    {"file.quit", "終了"},
    {"view.waveform", "波形の概要"},
    {"view.lane", "エクスプレッションレーン"},
    {"view.references", "リファレンスガイド"},
    {"view.follow", "再生位置に追従"},
};
// Ties the Japanese rows to their language number. English has no overlay here and takes its texts
// from workspace_menu_texts().
constexpr velt_kit::CatalogOverlay kOverlays[] = {
    {kJapanese, static_cast<std::uint8_t>(velt_kit::Language::ja)}};

struct MenuCanvas {
  static constexpr int kW = 820, kH = 480;
  // Null when the window could not be opened. frame() uses it unchecked, so a test has to assert
  // it first.
  std::unique_ptr<ui_sdl_shell::Shell> shell;
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  WorkspaceMenuState state;
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  // Recorded for the tests, which skip when it is false.
  bool cjk = false;

  // Leaves the object usable for inspection even if opening fails, because a constructor cannot
  // skip or end a test. The caller does that from shell and cjk.
  explicit MenuCanvas(velt_kit::Language language) {
    ui_sdl_shell::ShellOptions options;
    options.title = "menus";
    options.width = kW;
    options.height = kH;
    options.resizable = false;
    options.follow_color_scheme = false;
    if (auto s = ui_sdl_shell::Shell::open(options)) shell = std::move(*s);
    cjk = font_core::install_fonts(harness.context()).cjk;
    harness.set_screen({{0, 0}, {static_cast<float>(kW), static_cast<float>(kH)}});
    theme.reduced_motion = true;
    // The catalogue and state.language are set from the same argument and must agree, or the texts
    // and the active language would differ. kOverlays has static storage, so it outlives each
    // canvas.
    state.catalog =
        velt_kit::Catalog{workspace_menu_texts(), kOverlays, static_cast<std::uint8_t>(language)};
    state.language = language;
    state.ready = true;
    state.playback_available = true;
    state.can_undo = true;
    state.show_waveform = true;
    state.follow_playhead = true;
  }

  // Runs one frame and returns its pixels. A menu passed in open is requested for that frame;
  // nullopt makes no request and leaves the menus to the pointer and to their state from earlier
  // frames.
  std::vector<std::uint8_t> frame(std::optional<WorkspaceMenu> open) {
    const ui_core::FrameOutput& out = harness.frame([&](ui_core::Context& ctx) {
      install_theme(theme, ctx);
      // Unqualified like install_theme above: both are found in velt_kit through the type of an
      // argument.
      store_active_language(ctx, state.language);
      workspace_menus_frame(ctx, state, open);
    });
    // Must happen even when the caller ignores the returned pixels, since later atlas updates
    // build on this one.
    if (out.atlas_update) shell->renderer().upload(*out.atlas_update);
    shell->renderer().render(out.painted, 1.0f, kW, kH, theme.background);
    return shell->renderer().read_pixels(kW, kH);
  }
};

class FileMenuPicture : public ::testing::TestWithParam<velt_kit::Language> {};

TEST_P(FileMenuPicture, MatchesItsPicture) {
  if (!display_pictures::use_fixture_display())
    GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  MenuCanvas canvas(GetParam());
  ASSERT_TRUE(canvas.shell);
  if (!canvas.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  std::vector<std::uint8_t> picture;
  // The request is repeated each time, and only the fourth frame's pixels are kept.
  for (int i = 0; i < 4; ++i) picture = canvas.frame(WorkspaceMenu::file);
  check_picture("menu-file-" + std::string(velt_kit::language_code(GetParam())) + ".png", picture,
                MenuCanvas::kW, MenuCanvas::kH);
}

INSTANTIATE_TEST_SUITE_P(Languages, FileMenuPicture,
                         ::testing::Values(velt_kit::Language::en, velt_kit::Language::ja),
                         [](const auto& param_info) {
                           // No hyphens are replaced here, which works for en and ja. A language
                           // whose code has a hyphen would need the replacement, as GoogleTest
                           // rejects such names.
                           return std::string(language_code(param_info.param));
                         });

TEST(LanguageMenuPicture, MatchesItsPicture) {
  if (!display_pictures::use_fixture_display())
    GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  MenuCanvas canvas(velt_kit::Language::ja);
  ASSERT_TRUE(canvas.shell);
  if (!canvas.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  // These pictures are thrown away; the frames serve to open View and lay out its rows so that the
  // next lookup can find one.
  for (int i = 0; i < 3; ++i) canvas.frame(WorkspaceMenu::view);
  // The label is the menu.language text from kJapanese, so a change there must be repeated here.
  const ui_core::WidgetRecord* row = canvas.harness.widget_labelled("言語");
  ASSERT_NE(row, nullptr);
  // Hovering, not clicking, opens the submenu. The pointer rests 60 units left of the row's
  // centre.
  canvas.harness.move_to(row->rect.center() + ui_core::Vec2{-60, 0});
  std::vector<std::uint8_t> picture;
  // With nullopt nothing asks for View any more, so what stays open does so through the pointer
  // and the kept state.
  for (int i = 0; i < 3; ++i) picture = canvas.frame(std::nullopt);
  // Checked before the picture, so that an update run cannot store one without the submenu.
  ASSERT_NE(canvas.harness.widget_labelled("日本語"), nullptr) << "the Language submenu is not open";
  check_picture("menu-language-ja.png", picture, MenuCanvas::kW, MenuCanvas::kH);
}

}  // namespace
}  // namespace merrow_views::menu_pictures_test
