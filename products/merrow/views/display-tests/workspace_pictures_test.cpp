// Pictures of the workspace toolbar and the stage tools row at the widths where their layout
// changes, in English and Simplified Chinese, dark and light.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "display_pictures.hpp"
#include "test_paths.hpp"
#include "font-core/install_fonts.hpp"
#include "merrow-views/workspace/stage.hpp"
#include "merrow-views/workspace/toolbar.hpp"
#include "ui-harness/harness.hpp"
#include "ui-sdl-shell/shell.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views::workspace_pictures_test {
namespace {

// Selects the widget under test and everything that depends on it: the margins added to the
// window, the drawing branch inside the frame and the prefix of the picture's file name. Each case
// draws one bar off fixed data through a headless harness, renders the result with a real shell's
// renderer, reads the pixels back and hands them to the picture comparison.
enum class Bar { toolbar, stage };

// The bar's own width; the window adds the frame's side margins.
using Param = std::tuple<Bar, int, velt_kit::Language, bool>;
// The fixture holds no state; each case builds its own shell, harness and view data in the test
// body.
class WorkspacePictures : public ::testing::TestWithParam<Param> {};

TEST_P(WorkspacePictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const auto [bar, bar_width, language, dark] = GetParam();
  // A toolbar of 1079 gets a window 1103 wide, and a stage row of 959 gets one of 979.
  const int width = bar_width + (bar == Bar::toolbar ? 24 : 20);
  const int height = bar == Bar::toolbar ? 40 : 36;
  ui_sdl_shell::ShellOptions options;
  options.title = "workspace";
  options.width = width;
  options.height = height;
  options.resizable = false;
  options.follow_color_scheme = false;
  auto shell = ui_sdl_shell::Shell::open(options);
  ASSERT_TRUE(shell);
  // The harness runs the frames and produces the painted output; the shell opened above only lends
  // its renderer.
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  // This comes before the language is looked at, so the English cases are skipped too when the
  // font is absent.
  if (!fonts.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  harness.set_screen({{0, 0}, {static_cast<float>(width), static_cast<float>(height)}});

  velt_kit::Theme theme = velt_kit::apply_accent(dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults(),
                                                 velt_kit::Accent::Orange);
  theme.reduced_motion = true;
  ViewState state = merrow::workspace_defaults();
  state.language = static_cast<std::uint8_t>(language);
  state.selection = {1, 2};
  state.canvas.zoom = 2.5;
  auto project = std::make_shared<merrow_engine::Project>();
  project->name = "Starlight Lead";
  harmony_core::TargetRules rules;
  rules.scale = harmony_core::Scale::of(harmony_core::PitchClass::D, harmony_core::ScaleKind::Major);
  project->tuning.rules = rules;
  merrow_engine::ContourRender contour;
  contour.duration = 67.25;
  ViewContext view;
  view.project.project = project;
  // The view borrows the contour by pointer, so the local must outlive the frame loop.
  view.contour = &contour;
  view.language = language;
  view.player_enabled = true;
  view.status = merrow::AppStatus::Ready;
  view.playhead = 12.5;
  view.level_a = 0.62f;
  view.level_b = 0.95f;
  view.clipboard_has_settings = true;
  merrow_engine::VocalPluginSlot slot;
  slot.plugin_name = "Tessarynth";
  view.plugin_state = slot;

  std::vector<std::uint8_t> picture;
  // Each turn overwrites the picture, so only the third frame is compared; the earlier ones let
  // state carried between frames settle.
  for (int i = 0; i < 3; ++i) {
    // Actions are collected and dropped with each turn; no executor runs them here.
    std::vector<merrow::AppAction> actions;
    const ui_core::FrameOutput& out = harness.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      velt_kit::store_active_language(ctx, language);
      const ui_core::Rect screen = ctx.screen_rect();
      ui_core::Region root(ctx, ui_core::Id::global("pictures"), screen);
      if (bar == Bar::toolbar) {
        show_toolbar(root, view, state, actions);
      } else {
        root.painter().rect_filled(screen, ui_core::Radii{}, theme.surface);
        // The inset takes 10 from each side and 4 from top and bottom: a 979 by 36 window leaves
        // 959 by 28, which is exactly the width under test.
        ui_core::Region inner(ctx, ui_core::Id::global("pictures-stage"),
                              ui_core::Rect{screen.min + ui_core::Vec2{10, 4}, screen.max - ui_core::Vec2{10, 4}});
        StageInputs in;
        in.total = contour.duration;
        stage_tools_row(inner, view, state, in, actions);
      }
    });
    // The atlas change must reach the renderer before the draw, because the painted output may
    // already use glyphs from it.
    if (out.atlas_update) (*shell)->renderer().upload(*out.atlas_update);
    (*shell)->renderer().render(out.painted, 1.0f, width, height, theme.background);
    picture = (*shell)->renderer().read_pixels(width, height);
  }
  // The name carries the bar's own width, not the window's: a picture 1103 pixels wide is filed
  // under "toolbar-1079-".
  display_pictures::check_picture(MERROW_VIEWS_PICTURES_DIR, MERROW_VIEWS_PICTURES_OUT_DIR,
                                  std::string(bar == Bar::toolbar ? "toolbar-" : "stage-tools-") +
                                      std::to_string(bar_width) + "-" + std::string(velt_kit::language_code(language)) +
                                      (dark ? "-dark" : "-light") + ".png",
                                  picture, width, height, "UI_PICTURES_UPDATE");
}

std::string param_name(const ::testing::TestParamInfo<Param>& p) {
  std::string name = std::string(std::get<0>(p.param) == Bar::toolbar ? "toolbar_" : "stage_") +
                     std::to_string(std::get<1>(p.param)) + "_" +
                     std::string(velt_kit::language_code(std::get<2>(p.param))) +
                     (std::get<3>(p.param) ? "_dark" : "_light");
  // GoogleTest accepts only letters, digits and underscores in parameter names, so a hyphen in a
  // language code has to go.
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Three widths, two languages and two themes give 12 cases; the stage has its own suite because
// its widths differ.
INSTANTIATE_TEST_SUITE_P(
    Toolbar, WorkspacePictures,
    ::testing::Combine(::testing::Values(Bar::toolbar), ::testing::Values(1079, 1180, 1260),
                       ::testing::Values(velt_kit::Language::en, velt_kit::Language::zh_cn),
                       ::testing::Bool()),
    param_name);
INSTANTIATE_TEST_SUITE_P(
    Stage, WorkspacePictures,
    ::testing::Combine(::testing::Values(Bar::stage), ::testing::Values(959, 1040, 1180),
                       ::testing::Values(velt_kit::Language::en, velt_kit::Language::zh_cn),
                       ::testing::Bool()),
    param_name);

}  // namespace
}  // namespace merrow_views::workspace_pictures_test
