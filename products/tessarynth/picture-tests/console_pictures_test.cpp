// Pictures of the polish console alone, wide (screen beside the dials) and stacked (screen
// above them), light and dark, English and Simplified Chinese, over the Studio Lead rack with
// a live meter. Drawn by the software renderer with the kit's fonts and compared with the
// committed PNGs; TESSARYNTH_PICTURES_UPDATE=1 writes them instead (look at them first).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "raster_picture.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth/editor/views/rack/polish_console.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::console_pictures_test {
namespace {

namespace rk = raster_kit;

// Draws the polish console by itself into a pixel buffer, and the test below compares each buffer
// with a committed picture. A call builds its own harness, snapshot, bank and UI state, so nothing
// carries over from one picture to the next. The settings made before the frame callback hold for
// the whole call, while the callback applies language and theme again each time it runs. Two
// shapes, two languages and two themes give eight pictures.
std::vector<std::uint8_t> draw(int width, int height, velt_kit::Language language, bool dark) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot compile in a
  // function that returns pixels. With the font missing, the test fails but still goes on to draw.
  EXPECT_TRUE(fonts.cjk) << "no CJK font installed (fonts-noto-cjk)";
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  harness.set_screen({{0, 0}, {static_cast<float>(width), static_cast<float>(height)}});
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;

  EditorSnapshot snapshot{};
  // If the voice name is no longer known, the default rack is drawn in its place, so a renamed
  // voice would show up as a changed picture and not as a crash.
  snapshot.rack = tessarynth_engine::build_factory_voice("Studio Lead").value_or(tessarynth_engine::default_rack_state());
  // Fixed readings, so the meter has something to show and shows the same on each run.
  snapshot.meters.output_db = -14.0f;
  snapshot.meters.reduction_db = 4.5f;
  BankState bank = make_bank_state(PresetBank{});
  // The bank starts empty, so the selection is set by hand and must name the same voice as the
  // rack above.
  bank.selected = "Studio Lead";
  bank.selected_kind = VoiceKind::Factory;
  EditorUiState ui_state;
  std::vector<EditRequest> requests;
  const bool chinese = language == velt_kit::Language::zh_cn;
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::set_language(ctx, language);
    velt_kit::install_theme(theme, ctx);
    // The callback can run more than once per picture; clearing keeps requests from an earlier run
    // out of this one.
    requests.clear();
    const ui_core::Rect screen = ctx.screen_rect();
    // Must come before the console, which would otherwise be painted over. It fills the whole
    // screen, including the margin the console's region leaves free.
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
    const EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, std::nullopt, &bank, "",
                                chinese ? kHostLabelChinese : kHostLabelEnglish, "48000 Hz · VST3", chinese, 'A',
                                ThemePreferences{}};
    // A margin of 12 on each side: the 680 by 152 screen leaves the console 656 by 128, and the
    // 340 by 252 screen leaves 316 by 228.
    ui_core::Region area(ctx, ui_core::Id::global("rack-page"),
                         {{12.0f, 12.0f}, {screen.max.x - 12.0f, screen.max.y - 12.0f}}, ui_core::Layout::top_down());
    show_polish_console(area, ConsoleInputs{model, ui_state, requests, language, false});
  };
  return tessarynth_pictures::settled_picture(harness, ui, 4, static_cast<std::uint32_t>(width),
                                              static_cast<std::uint32_t>(height));
}

TEST(ConsolePictures, WideAndStacked) {
  struct Shape {
    const char* name;
    int width, height;
  };
  // The name goes into the picture's file name, so changing it means the committed pictures need
  // new names too.
  const Shape shapes[] = {{"wide", 680, 152}, {"stacked", 340, 252}};
  for (const Shape& shape : shapes)
    for (const velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn})
      for (const bool dark : {false, true}) {
        const std::string name = std::string("console-") + shape.name + "-" +
                                 std::string(velt_kit::language_code(language)) + (dark ? "-dark" : "-light") + ".png";
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> pixels = draw(shape.width, shape.height, language, dark);
        display_pictures::check_picture(TESSARYNTH_PICTURES_DIR, TESSARYNTH_PICTURES_OUT_DIR, name, pixels, shape.width,
                                        shape.height, "TESSARYNTH_PICTURES_UPDATE",
                                        {.share = 0.999, .beyond = 24, .alpha = true});
      }
}

}  // namespace
}  // namespace tessarynth::console_pictures_test
