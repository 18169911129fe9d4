// Runs under a CTest Xvfb fixture (Mesa's software GL): the 230 icons drawn by the shell's GL3
// renderer at 14.5, 20 and 44 pixels match their committed pictures. UI_PICTURES_UPDATE=1
// writes the pictures instead (look at them before committing).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui-core/painter.hpp"
#include "ui-sdl-shell/shell.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/theme.hpp"
#include "display_pictures.hpp"
#include "kit_pictures.hpp"

namespace icon_pictures_test {

// Paints the icons as a grid in a single frame and compares the result with a stored PNG, once for
// each Sheet. The sheet's computed width and height set the window, the frame's screen, the render
// and the readback, so the picture grows with the icon count and with this column count.
constexpr int kColumns = 20;

struct Sheet {
  float size;      // icon size in pixels
  float cell;      // grid pitch
  bool numbered;   // the id under each icon
  int width() const { return static_cast<int>(cell * kColumns + 16); }
  // The division rounds up so that a partly filled last row still counts: 230 icons give (230 +
  // 19) / 20 = 12 rows. With a cell of 22 the sheet is 22 * 20 + 16 = 456 wide and 22 * 12 + 16 =
  // 280 high; the 16 is the margin of 8 on both sides.
  int height() const { return static_cast<int>(cell * ((velt_kit::kIconCount + kColumns - 1) / kColumns) + 16); }
};

void draw_sheet(ui_core::Context& ctx, const Sheet& s) {
  const velt_kit::Theme theme = velt_kit::theme_light_defaults();
  const ui_core::Rect screen{{0, 0}, {static_cast<float>(s.width()), static_cast<float>(s.height())}};
  ui_core::Painter p(ctx, ui_core::LayerId{}, screen);
  p.rect_filled(screen, ui_core::Radii{}, theme.background);
  for (int id = 0; id < velt_kit::kIconCount; ++id) {
    // Ids run along the rows: id 25 is column 5, row 1, which for a cell of 22 starts at x = 118,
    // y = 30.
    const float x = 8 + s.cell * static_cast<float>(id % kColumns);
    const float y = 8 + s.cell * static_cast<float>(id / kColumns);
    const ui_core::Rect cell{{x, y}, {x + s.size, y + s.size}};
    velt_kit::paint_icon(static_cast<velt_kit::IconId>(id), p, cell, theme.text);
    // The id is drawn in the gap below the icon, 60 - 44 = 16 pixels on the numbered sheet; the
    // smaller sheets leave only 7.5 or 8.
    if (s.numbered)
      p.text({x, y + s.size + 1}, ctx.layout_text(std::to_string(id), ui_core::FontId{9.0f}), theme.text_muted);
  }
}

class IconPictures : public ::testing::TestWithParam<Sheet> {};

TEST_P(IconPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const Sheet sheet = GetParam();
  const int w = sheet.width(), h = sheet.height();
  ui_sdl_shell::ShellOptions options;
  options.title = "icons";
  options.width = w;
  options.height = h;
  options.resizable = false;
  options.follow_color_scheme = false;  // the pictures choose their theme
  auto shell = ui_sdl_shell::Shell::open(options);
  ASSERT_TRUE(shell) << shell.error().display();
  ui_core::Context ctx{ui_core::ContextOptions{.paint_output = true}};
  ui_core::FrameInput in = (*shell)->frame_input();
  // Replaces the screen in the shell's input with the sheet's exact size, so the layout matches
  // the pixels read back.
  in.screen = {{0, 0}, {static_cast<float>(w), static_cast<float>(h)}};
  const ui_core::FrameOutput out = ctx.run_frame(in, [&](ui_core::Context& c) { draw_sheet(c, sheet); });
  if (out.atlas_update) (*shell)->renderer().upload(*out.atlas_update);
  (*shell)->renderer().render(out.painted, 1.0f, w, h, ui_core::Color::opaque(0, 0, 0));
  const auto pixels = (*shell)->renderer().read_pixels(w, h);

  // Multiplying before the cast keeps the half pixel: 14.5 becomes 145, 20 becomes 200.
  const std::string name = "icons-" + std::to_string(static_cast<int>(sheet.size * 10)) + ".png";
  kit_pictures::check_picture(name, pixels, w, h);
}

INSTANTIATE_TEST_SUITE_P(Sizes, IconPictures,
                         ::testing::Values(Sheet{14.5f, 22, false}, Sheet{20, 28, false}, Sheet{44, 60, true}),
                         [](const auto& param_info) { return "px" + std::to_string(static_cast<int>(param_info.param.size * 10)); });

}  // namespace icon_pictures_test
