// Pictures of a companion editor window over a fake editor that presents a test pattern at the
// size the window gives it, in English and Simplified Chinese, dark and light.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "display_pictures.hpp"
#include "test_paths.hpp"
#include "font-core/install_fonts.hpp"
#include "merrow-views/shell/companion_windows.hpp"
#include "ui-harness/harness.hpp"
#include "ui-sdl-shell/shell.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views::companion_pictures_test {
namespace {

// Colour bars over a grey ramp, with a one-pixel white frame so clipping at any edge shows.
struct PatternEditor final : velt_kit::HostedEditorPort {
  // Stays zero until the first resize, and forward_editor_frame hands out nothing while either
  // side is zero.
  std::uint32_t width = 0, height = 0;
  float scale = 1.0f;
  // Counts resizes and doubles as the frame number: zero means no size has been given yet, and a
  // caller whose last serial equals it already holds the current pattern.
  std::uint64_t serial = 0;

  // The size reported here does not shape the pattern. Frames are built from the size passed to
  // forward_editor_resize, so the picture shows what the window asked for even where that differs
  // from 560 x 340.
  velt_kit::EditorFrameSize forward_editor_size(velt_kit::EditorHandle) override { return {560, 340}; }
  bool forward_editor_is_open(velt_kit::EditorHandle) override { return true; }
  void forward_editor_resize(velt_kit::EditorHandle, std::uint32_t w, std::uint32_t h, float s) override {
    width = w;
    height = h;
    scale = s;
    ++serial;
  }
  // Hands out one frame per resize: it builds the pattern, stores the serial in the caller's last,
  // and returns nullopt on further calls until another resize raises the serial. On nullopt,
  // pixels is left untouched.
  std::optional<velt_kit::EditorFrameSize> forward_editor_frame(velt_kit::EditorHandle, std::uint64_t& last,
                                                                std::vector<std::uint8_t>& pixels) override {
    if (serial == 0 || last == serial || width == 0 || height == 0) return std::nullopt;
    last = serial;
    // The frame is in pixels, the resize size times the scale, with any fraction cut off: a width
    // of 559 at scale 1.5 gives 838.
    const auto w = static_cast<std::uint32_t>(static_cast<float>(width) * scale);
    const auto h = static_cast<std::uint32_t>(static_cast<float>(height) * scale);
    static constexpr std::array<std::array<std::uint8_t, 3>, 8> bars = {{
        {235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
        {235, 16, 235}, {235, 16, 16}, {16, 16, 235}, {16, 16, 16}}};
    // Filling with 255 makes each pixel white with a full fourth byte. The loops below write only
    // the first three bytes, and the skipped edge pixels stay white.
    pixels.assign(std::size_t{w} * h * 4, 255);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &pixels[(std::size_t{y} * w + x) * 4];
        if (x == 0 || y == 0 || x + 1 == w || y + 1 == h) continue;  // the white frame
        // Integer division splits the rows: at a height of 340 the bars take rows 1 to 225 and the
        // ramp rows 226 to 338.
        if (y < h * 2 / 3) {
          // At a width of 560 each bar is 70 pixels wide: x = 69 gives bar 0, x = 70 gives bar 1
          // and x = 558 gives bar 7. The cap keeps the index inside the table.
          const auto& c = bars[std::min<std::size_t>(x * 8 / w, 7)];
          std::copy(c.begin(), c.end(), p);
        } else {
          // The ramp follows x alone: at a width of 560, x = 280 gives 127 and x = 558 gives 254.
          std::fill(p, p + 3, static_cast<std::uint8_t>(x * 255 / w));
        }
      }
    }
    return velt_kit::EditorFrameSize{w, h};
  }
  void forward_editor_event(velt_kit::EditorHandle, const velt_kit::HostEvent&) override {}
  std::uint32_t forward_editor_state(velt_kit::EditorHandle) override { return 0; }
  void forward_editor_focus(velt_kit::EditorHandle, bool) override {}
};

using Param = std::tuple<velt_kit::Language, bool>;
class CompanionPictures : public ::testing::TestWithParam<Param> {};

TEST_P(CompanionPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const auto [language, dark] = GetParam();
  constexpr int width = 720, height = 480;
  ui_sdl_shell::ShellOptions options;
  options.title = "companion";
  options.width = width;
  options.height = height;
  options.resizable = false;
  // The test parameter alone picks dark or light, so the desktop's scheme must have no say in the
  // picture.
  options.follow_color_scheme = false;
  auto shell = ui_sdl_shell::Shell::open(options);
  ASSERT_TRUE(shell);
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  // The check covers the English cases too, so a machine without the font skips the whole suite
  // and compares nothing.
  if (!fonts.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  harness.set_screen({{0, 0}, {static_cast<float>(width), static_cast<float>(height)}});

  velt_kit::Theme theme = velt_kit::apply_accent(dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults(),
                                                 velt_kit::Accent::Orange);
  theme.reduced_motion = true;
  // Editor and windows live outside the loop because the size, the serial and the window's own
  // state must carry over from one frame to the next.
  PatternEditor editor;
  CompanionWindows windows;
  const std::vector<CompanionWindow> shown = {CompanionWindow{
      {}, {1}, "Tessarynth", language == velt_kit::Language::en ? "Lead Vocal" : "主唱", false}};

  std::vector<std::uint8_t> picture;
  // Each pass overwrites picture, so only the fourth frame is compared.
  for (int i = 0; i < 4; ++i) {
    const ui_core::FrameOutput& out = harness.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      velt_kit::store_active_language(ctx, language);
      (void)windows.show(ctx, shown, language, editor);
    });
    // Uploads come before the render of the same frame, which may draw from what they bring.
    if (out.atlas_update) (*shell)->renderer().upload(*out.atlas_update);
    for (const ui_core::TextureUpdate& t : out.texture_updates) (*shell)->renderer().upload(t);
    (*shell)->renderer().render(out.painted, 1.0f, width, height, theme.background);
    picture = (*shell)->renderer().read_pixels(width, height);
  }
  // Proves that the window passed a size to the editor. Without one the fake gives no frame, and
  // an update run would store a picture that lacks the pattern.
  ASSERT_GT(editor.width, 0u);
  display_pictures::check_picture(MERROW_VIEWS_PICTURES_DIR, MERROW_VIEWS_PICTURES_OUT_DIR,
                                  std::string("companion-window-") + std::string(velt_kit::language_code(language)) +
                                      (dark ? "-dark" : "-light") + ".png",
                                  picture, width, height, "UI_PICTURES_UPDATE");
}

// GoogleTest allows only letters, digits and underscores in these names, so hyphens from the
// language code are replaced. The picture's file name keeps them.
std::string param_name(const ::testing::TestParamInfo<Param>& p) {
  std::string name = std::string(velt_kit::language_code(std::get<0>(p.param))) +
                     (std::get<1>(p.param) ? "_dark" : "_light");
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Window, CompanionPictures,
                         ::testing::Combine(::testing::Values(velt_kit::Language::en,
                                                              velt_kit::Language::zh_cn),
                                            ::testing::Bool()),
                         param_name);

}  // namespace
}  // namespace merrow_views::companion_pictures_test
