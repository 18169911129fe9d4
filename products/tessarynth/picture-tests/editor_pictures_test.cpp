// Pictures of the whole editor frame at its opening size and at its minimum, light and dark,
// English and Simplified Chinese: the frame's meshes drawn by the software renderer with the
// kit's fonts and compared with the committed PNGs. TESSARYNTH_PICTURES_UPDATE=1 writes them
// instead (look at them before committing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "raster_picture.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "tessarynth/views/shell/editor_shell.hpp"
#include "tessarynth/editor_view.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {
namespace {

namespace rk = raster_kit;

std::vector<std::uint8_t> draw(int width, int height, velt_kit::Language language, bool dark) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  EXPECT_TRUE(fonts.cjk) << "no CJK font installed (fonts-noto-cjk)";
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  harness.set_screen({{0, 0}, {static_cast<float>(width), static_cast<float>(height)}});
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;

  EditorSnapshot snapshot{};
  snapshot.meters.input_db = -18.0f;
  snapshot.meters.output_db = -9.0f;
  snapshot.meters.peak_db = -4.0f;
  BankState bank = make_bank_state(PresetBank{});
  bank.voices = {{VoiceKind::Factory, "Airy Pop"}, {VoiceKind::User, "Night Air"}};
  bank.selected = "Night Air";
  bank.selected_kind = VoiceKind::User;
  EditorUiState ui_state;
  std::vector<EditRequest> requests;
  const bool chinese = language == velt_kit::Language::zh_cn;
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::set_language(ctx, language);
    velt_kit::install_theme(theme, ctx);
    requests.clear();
    const EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, std::nullopt, &bank, "",
                                chinese ? kHostLabelChinese : kHostLabelEnglish, "48000 Hz · VST3", chinese, 'A',
                                ThemePreferences{}};
    show_editor(ctx, model, ui_state, requests);
  };
  return tessarynth_pictures::settled_picture(harness, ui, 4, static_cast<std::uint32_t>(width),
                                              static_cast<std::uint32_t>(height));
}

TEST(EditorPictures, WholeFrameAtOpeningAndMinimumSizes) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{static_cast<int>(kDefaultViewWidth), static_cast<int>(kDefaultViewHeight)},
                        {static_cast<int>(kMinViewWidth), static_cast<int>(kMinViewHeight)}};
  for (const Size& size : sizes)
    for (const velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn})
      for (const bool dark : {false, true}) {
        const std::string name = "editor-" + std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                 std::string(velt_kit::language_code(language)) + (dark ? "-dark" : "-light") + ".png";
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> pixels = draw(size.width, size.height, language, dark);
        display_pictures::check_picture(TESSARYNTH_PICTURES_DIR, TESSARYNTH_PICTURES_OUT_DIR, name, pixels,
                                        size.width, size.height, "TESSARYNTH_PICTURES_UPDATE",
                                        {.share = 0.999, .beyond = 24, .alpha = true});
      }
}

}  // namespace
}  // namespace tessarynth
