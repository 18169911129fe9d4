// Pictures of the side panel's two pages, the voices rail and the modules rail, light and
// dark, English and Simplified Chinese: the whole editor drawn by the software renderer at its
// opening size, cut to the side panel, and compared with the committed PNGs.
// TESSARYNTH_PICTURES_UPDATE=1 writes them instead (look at them before committing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "raster_picture.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth/editor/editor_view.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::rails_pictures_test {
namespace {

namespace rk = raster_kit;
namespace te = tessarynth_engine;

// Draws the complete editor and keeps only the side panel's pixels, so the rail is pictured with
// the layout the real shell gives it. draw_panel prepares a rack, a voice bank and a UI state,
// runs show_editor for a few frames, rasterises the last one and copies the panel out row by row.
// The crop box is a set of fixed numbers that hold for this window size, so a change to the size
// or to the shell's layout means measuring it again.
constexpr int kWidth = 1180;
constexpr int kHeight = 760;
// The side panel at the opening size: left of the split handle, between deck and status strip.
constexpr int kPanelLeft = 0, kPanelTop = 84, kPanelRight = 232, kPanelBottom = 731;

std::vector<std::uint8_t> draw_panel(RailMode mode, velt_kit::Language language, bool dark) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  EXPECT_TRUE(fonts.cjk) << "no CJK font installed (fonts-noto-cjk)";
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  // One point is one pixel here, because rasterise_last is called with its default scale of 1.
  // That is what lets the crop constants, given in points, index pixels directly.
  harness.set_screen({{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}});
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;

  EditorSnapshot snapshot{};
  snapshot.rack = te::default_rack_state();
  // A few modules switched off, one focused, the studio units out of the chain.
  te::module_values(snapshot.rack, te::ModuleKind::Gate).enabled = false;
  // Set outright so that the module focused below is on, whatever the default rack says.
  te::module_values(snapshot.rack, te::ModuleKind::Eq).enabled = true;
  BankState bank = make_bank_state(PresetBank{});
  // Replaces the list that make_bank_state produced; the factory voices are then appended, so the
  // user's voices come first. The long second name brings the rail's treatment of long text into
  // the picture.
  bank.voices = {{VoiceKind::User, "Night Air"}, {VoiceKind::User, "Warm Take for the long bridge section"}};
  for (const std::string_view name : te::factory_voice_names()) bank.voices.push_back({VoiceKind::Factory, std::string(name)});
  // The selection is a name together with a kind, and both must agree with an entry in the list,
  // here the first.
  bank.selected = "Night Air";
  bank.selected_kind = VoiceKind::User;
  // Lives outside the lambda, so what the editor stores in it during one frame is there for the
  // next.
  EditorUiState ui_state;
  ui_state.rail_mode = static_cast<std::uint8_t>(mode);
  ui_state.focused_module = static_cast<std::uint8_t>(te::ModuleKind::Eq);
  ui_state.category_filter = 0;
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
  // One atlas serves all the frames. A frame brings an atlas update only when it has one, so the
  // last frame's own output may lack glyphs that earlier frames uploaded.
  ui_core::TextureUpdate atlas;
  for (int i = 0; i < 4; ++i) tessarynth_pictures::frame_keeping_atlas(harness, ui, atlas);
  const std::vector<std::uint32_t> words = tessarynth_pictures::rasterise_last(
      harness, atlas, static_cast<std::uint32_t>(kWidth), static_cast<std::uint32_t>(kHeight));
  const int w = kPanelRight - kPanelLeft;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(w) * (kPanelBottom - kPanelTop) * 4);
  // The bounds are half open: rows 84 to 730, which makes 647 rows of 232 pixels.
  for (int y = kPanelTop; y < kPanelBottom; ++y) {
    // The offset is added before the cast, so it counts whole pixels of four bytes. The first row
    // starts at word 84 * 1180 + 0 = 99120, and 232 * 4 = 928 bytes are taken from each row.
    const auto* row = reinterpret_cast<const std::uint8_t*>(words.data() + static_cast<std::size_t>(y) * kWidth + kPanelLeft);
    bytes.insert(bytes.end(), row, row + static_cast<std::size_t>(w) * 4);
  }
  return bytes;
}

TEST(RailPictures, VoicesAndModulesRails) {
  for (const RailMode mode : {RailMode::Voices, RailMode::Modules})
    for (const velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn})
      for (const bool dark : {false, true}) {
        const std::string name = std::string(mode == RailMode::Voices ? "rail-voices-" : "rail-modules-") +
                                 std::string(velt_kit::language_code(language)) + (dark ? "-dark" : "-light") + ".png";
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> pixels = draw_panel(mode, language, dark);
        // The size passed is the crop's, 232 x 647, and has to agree with the 600416 bytes
        // draw_panel returns, not with the window's size.
        display_pictures::check_picture(TESSARYNTH_PICTURES_DIR, TESSARYNTH_PICTURES_OUT_DIR, name, pixels,
                                        kPanelRight - kPanelLeft, kPanelBottom - kPanelTop,
                                        "TESSARYNTH_PICTURES_UPDATE", {.share = 0.999, .beyond = 24, .alpha = true});
      }
}

}  // namespace
}  // namespace tessarynth::rails_pictures_test
