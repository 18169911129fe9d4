// Runs under a CTest Xvfb fixture (Mesa's software GL): rows of knobs drawn by the shell's GL3
// renderer match their committed PNGs in both themes. One row at rest (unsigned with a unit,
// signed at +3, a knob without a usable range, a wrapped two-row label, a keyboard-focused
// knob and a hovered one), one knob held in a drag. UI_PICTURES_UPDATE=1 writes the
// pictures instead (look at them before committing).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "font-core/install_fonts.hpp"
#include "kit_pictures.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-studio-kit/knob.hpp"

namespace knob_pictures_test {
namespace knob_pictures {

// Draws rows of knobs through a real shell and compares the pixels with stored pictures, once per
// theme. Both tests work alike: a row lambda builds its knobs over local floats, KnobPicture runs
// it once per frame, and the rectangles it saves tell the harness where to send the pointer. A
// frame must therefore run before any pointer input, and more frames after it so that the input
// shows in the picture.
const char* theme_name(bool dark) { return dark ? "dark" : "light"; }

struct KnobPicture {
  int w, h;
  kit_pictures::Canvas canvas;
  velt_kit::Theme theme;

  // Members initialise in declaration order, so the canvas is built before the theme exists. It
  // starts with a placeholder clear colour, and the body sets the real one from the theme.
  KnobPicture(bool dark, int width, int height)
      : w(width), h(height), canvas(width, height, kit_pictures::open_shell("knobs", width, height), ui_core::Color{}),
        theme(dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults()) {
    theme.reduced_motion = true;
    canvas.clear = theme.surface;
  }

  // Runs one whole frame and returns its pixels. The theme is installed before the root region is
  // made, so the knobs in the row are drawn with it.
  template <class Fn>
  std::vector<std::uint8_t> frame(Fn&& row) {
    return canvas.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      // A margin of 12 on each side: a 560 by 130 canvas leaves the row 12..548 across and 12..118
      // down.
      ui_core::Region root(
          ctx, ui_core::Id::global("knobs-root"),
          ui_core::Rect{{12, 12}, {static_cast<float>(w) - 12, static_cast<float>(h) - 12}},
          ui_core::Layout::left_to_right(ui_core::Align::min));
      root.set_spacing({14, 8});
      row(root);
    });
  }
};

class KnobPictures : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no shell is opened without the
    // display.
    if (!display_pictures::use_fixture_display())
      GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  }
};

TEST_P(KnobPictures, RowAtRest) {
  const bool dark = GetParam();
  KnobPicture pic(dark, 560, 130);
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  // Each knob edits its float in place, so these live outside the lambda and keep their values
  // from frame to frame.
  float retune = 65.0f, formant = 3.0f, broken = 0.4f, vibrato = 0.25f, focused = -0.5f, hovered = 12.0f;
  std::vector<ui_core::Rect> rects;
  const auto row = [&](ui_core::Region& r) {
    // The lambda runs once per frame; without the clear, rects[4] and rects[5] would keep pointing
    // at the first frame's layout.
    rects.clear();
    rects.push_back(velt_studio_kit::knob_ui(
                        r, velt_studio_kit::knob_decimals(
                               velt_studio_kit::knob_unit(
                                   velt_studio_kit::knob_new(retune, "Retune", 0, 100), "%"),
                               0))
                        .rect);
    rects.push_back(velt_studio_kit::knob_ui(
                        r, velt_studio_kit::knob_signed(
                               velt_studio_kit::knob_unit(
                                   velt_studio_kit::knob_new(formant, "Formant", -12, 12), "st"),
                               true))
                        .rect);
    // The NaN upper bound is what makes this range unusable.
    rects.push_back(velt_studio_kit::knob_ui(
                        r, velt_studio_kit::knob_new(broken, "No range", 0,
                                                     std::numeric_limits<float>::quiet_NaN()))
                        .rect);
    rects.push_back(
        velt_studio_kit::knob_ui(
            r, velt_studio_kit::knob_wrap_label(
                   velt_studio_kit::knob_decimals(
                       velt_studio_kit::knob_new(vibrato, "Vibrato depth and rate", 0, 1), 2),
                   true))
            .rect);
    rects.push_back(velt_studio_kit::knob_ui(
                        r, velt_studio_kit::knob_diameter(
                               velt_studio_kit::knob_signed(
                                   velt_studio_kit::knob_new(focused, "Drift", -1, 1), true),
                               56))
                        .rect);
    rects.push_back(velt_studio_kit::knob_ui(
                        r, velt_studio_kit::knob_unit(
                               velt_studio_kit::knob_new(hovered, "Leveling", 0, 24), "dB"))
                        .rect);
  };
  // Fills rects; its pixels are not needed.
  pic.frame(row);
  pic.canvas.harness.click_at(rects[4].center());  // focus the drift knob
  pic.frame(row);
  // The pointer leaves the drift knob but focus stays there, so one picture shows both states on
  // different knobs.
  pic.canvas.harness.move_to(rects[5].center());  // rest on the leveling knob
  pic.frame(row);
  const std::vector<std::uint8_t> picture = pic.frame(row);
  kit_pictures::check_picture(std::string("knobs-") + theme_name(dark) + ".png", picture, pic.w, pic.h);
}

TEST_P(KnobPictures, HeldInADrag) {
  const bool dark = GetParam();
  KnobPicture pic(dark, 200, 130);
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  float humanize = 30.0f, flex = 0.0f;
  ui_core::Rect rect;
  const auto row = [&](ui_core::Region& r) {
    rect = velt_studio_kit::knob_ui(
               r, velt_studio_kit::knob_decimals(
                      velt_studio_kit::knob_unit(
                          velt_studio_kit::knob_new(humanize, "Humanize", 0, 100), "%"),
                      0))
               .rect;
    velt_studio_kit::knob_ui(r, velt_studio_kit::knob_new(flex, "Flex", 0, 1));
  };
  pic.frame(row);
  // A copy, because the next frames overwrite rect while the drag still needs its starting point.
  const ui_core::Vec2 at = rect.center();
  pic.canvas.harness.move_to(at).press(at);
  pic.frame(row);
  // y grows downwards, so minus 30 is up. 30 points for 20 % means 150 points for the full range.
  pic.canvas.harness.move_to({at.x, at.y - 30});  // 20 % of the range up, still held
  pic.frame(row);
  const std::vector<std::uint8_t> picture = pic.frame(row);
  // 30 plus 20 % of the 0..100 range is 50, written through the knob into the local.
  EXPECT_EQ(humanize, 50.0f);
  kit_pictures::check_picture(std::string("knob-drag-") + theme_name(dark) + ".png", picture, pic.w, pic.h);
}

// The name generator ends the test names in "dark" or "light" instead of an index, as in
// Themes/KnobPictures.RowAtRest/dark.
INSTANTIATE_TEST_SUITE_P(Themes, KnobPictures, ::testing::Values(true, false),
                         [](const auto& param_info) { return std::string(theme_name(param_info.param)); });

}  // namespace knob_pictures
}  // namespace knob_pictures_test
