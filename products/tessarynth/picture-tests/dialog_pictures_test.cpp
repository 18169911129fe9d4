// Pictures of the editor's dialogs over the whole frame: settings, About, the save-voice
// dialog and the three voice confirmations, light and dark, English and Simplified Chinese,
// at the opening size and at the minimum. Drawn by the software renderer with the kit's fonts
// and compared with the committed PNGs; TESSARYNTH_PICTURES_UPDATE=1 writes them instead
// (look at them before committing).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "raster_picture.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "tessarynth/editor_view.hpp"
#include "tessarynth/views/shell/editor_shell.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {
namespace {

namespace rk = raster_kit;

struct World {
  EditorSnapshot snapshot{};
  BankState bank = make_bank_state(PresetBank{});
  EditorUiState ui_state;
  bool edited = false;
};

struct Scene {
  const char* name;
  std::function<void(World&)> set_up;
};

std::vector<std::uint8_t> draw(int width, int height, velt_kit::Language language, bool dark, const Scene& scene) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  EXPECT_TRUE(fonts.cjk) << "no CJK font installed (fonts-noto-cjk)";
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  harness.set_screen({{0, 0}, {static_cast<float>(width), static_cast<float>(height)}});
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;

  World w;
  w.snapshot.meters.input_db = -18.0f;
  w.snapshot.meters.output_db = -9.0f;
  w.snapshot.meters.peak_db = -4.0f;
  w.bank.voices = {{VoiceKind::Factory, "Airy Pop"}, {VoiceKind::User, "Night Air"}};
  w.bank.selected = "Night Air";
  w.bank.selected_kind = VoiceKind::User;
  w.bank.folder = "/home/singer/.local/share/tessarynth/presets";
  scene.set_up(w);
  std::vector<EditRequest> requests;
  const bool chinese = language == velt_kit::Language::zh_cn;
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::set_language(ctx, language);
    velt_kit::install_theme(theme, ctx);
    requests.clear();
    const EditorViewModel model{w.snapshot, w.snapshot.rack, w.snapshot.meters,
                                std::nullopt, &w.bank, "",
                                chinese ? kHostLabelChinese : kHostLabelEnglish, "48000 Hz · VST3", chinese,
                                'A', ThemePreferences{}, w.edited};
    show_editor(ctx, model, w.ui_state, requests);
  };
  return tessarynth_pictures::settled_picture(harness, ui, 6, static_cast<std::uint32_t>(width),
                                              static_cast<std::uint32_t>(height));
}

TEST(DialogPictures, EachDialogOverTheFrame) {
  const Scene scenes[] = {
      {"settings", [](World& w) { w.ui_state.settings_open = true; }},
      {"about", [](World& w) { w.ui_state.about_open = true; }},
      {"save-voice",
       [](World& w) {
         w.ui_state.save_voice_open = true;
         w.bank.save_name = " airy pop ";  // a factory voice's name: the notice shows
         w.edited = true;
       }},
      {"confirm-replace", [](World& w) { w.bank.pending_confirmation = ConfirmReplace{"Night Air", {}}; }},
      {"confirm-delete", [](World& w) { w.bank.pending_confirmation = ConfirmDelete{"Night Air"}; }},
      {"confirm-discard", [](World& w) {
         w.bank.pending_confirmation = ConfirmDiscardAndLoad{{VoiceKind::Factory, "Airy Pop"}};
       }},
  };
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{static_cast<int>(kDefaultViewWidth), static_cast<int>(kDefaultViewHeight)},
                        {static_cast<int>(kMinViewWidth), static_cast<int>(kMinViewHeight)}};
  for (const Scene& scene : scenes)
    for (const Size& size : sizes)
      for (const velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn})
        for (const bool dark : {false, true}) {
          const std::string name = std::string("dialog-") + scene.name + "-" + std::to_string(size.width) + "x" +
                                   std::to_string(size.height) + "-" + std::string(velt_kit::language_code(language)) +
                                   (dark ? "-dark" : "-light") + ".png";
          SCOPED_TRACE(name);
          const std::vector<std::uint8_t> pixels = draw(size.width, size.height, language, dark, scene);
          display_pictures::check_picture(TESSARYNTH_PICTURES_DIR, TESSARYNTH_PICTURES_OUT_DIR, name, pixels,
                                          size.width, size.height, "TESSARYNTH_PICTURES_UPDATE",
                                          {.share = 0.999, .beyond = 24, .alpha = true});
        }
}

}  // namespace
}  // namespace tessarynth
