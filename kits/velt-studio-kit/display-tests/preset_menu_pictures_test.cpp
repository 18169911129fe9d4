// Runs under the CTest Xvfb fixture (Mesa's software GL): the preset menu drawn by the shell's
// GL3 renderer matches its committed PNGs: the toolbar's inline row above a card whose preset
// popup is open (user presets, then factory categories, the current preset checked), in
// English, German and simplified Chinese, with a closed, bypassed card beside them (the kit's fonts, CJK face included), dark and
// light. UI_PICTURES_UPDATE=1 writes the pictures instead (look at them before committing).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "kit_pictures.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-studio-kit/preset_menu.hpp"

namespace preset_menu_pictures_test {
namespace preset_menu_pictures {

constexpr int kW = 600, kH = 540;

// Names are the plug-in's files and stay as written; the categories are translated.
const velt_studio_kit::PresetEntry kEntries[] = {
    {"My Lead Vocal", "", 1, true},          {"我的人声", "", 2, true},
    {"Bright Pop Lead", "Pop", 10, false},   {"Airy Chorus Pop", "Pop", 11, false},
    {"Podcast Clean", "Voice", 12, false},   {"Warm Narrator", "Voice", 13, false},
    {"Stacked Harmony", "Choir", 14, false}, {"Radio Voice", "Broadcast", 15, false},
};

struct PresetCanvas {
  std::unique_ptr<ui_sdl_shell::Shell> shell = kit_pictures::open_shell("preset menu", kW, kH);
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  velt_kit::Theme theme;
  velt_kit::Language language;
  bool cjk = false;

  PresetCanvas(velt_kit::Language l, bool dark)
      : theme(dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults()),
        language(l) {
    theme.reduced_motion = true;
    cjk = font_core::install_fonts(harness.context()).cjk;
    harness.set_screen({{0, 0}, {static_cast<float>(kW), static_cast<float>(kH)}});
  }

  velt_studio_kit::PresetMenu menu(bool inline_layout) const {
    velt_studio_kit::PresetMenu m = velt_studio_kit::preset_menu_new(
        velt_kit::preset_menu_texts(inline_layout ? "toolbar-slot" : "card-slot", language));
    m.plugin_name = "Tessarynth";
    m.entries = kEntries;
    m.installed = true;
    m.attached = true;
    m.current_preset = "Warm Narrator";
    if (inline_layout) {
      m = velt_studio_kit::preset_menu_width(m, 116.0f);
      m.inline_layout = true;
    }
    return m;
  }

  std::vector<std::uint8_t> frame() {
    const ui_core::FrameOutput& out = harness.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      velt_kit::store_active_language(ctx, language);
      ui_core::Region root(ctx, ui_core::Id::global("pictures"),
                           {{0, 0}, {static_cast<float>(kW), static_cast<float>(kH)}});
      // A toolbar strip holding the inline row.
      const ui_core::Rect strip{{0, 0}, {static_cast<float>(kW), 44}};
      root.painter().rect_filled(strip, ui_core::Radii{}, theme.surface);
      root.painter().rect_filled({{0, 43}, {static_cast<float>(kW), 44}}, ui_core::Radii{},
                                 theme.border);
      ui_core::Region bar = root.child(ui_core::Layout::left_to_right(),
                                       ui_core::Rect{{12, 8}, {static_cast<float>(kW) - 12, 36}});
      preset_menu_ui(menu(true), bar);
      ui_core::Region card = root.child(
          ui_core::Layout::top_down(), ui_core::Rect{{16, 64}, {336, static_cast<float>(kH) - 16}});
      preset_menu_ui(menu(false), card);
      // A second, closed card beside it: bypassed, its buttons in view.
      velt_studio_kit::PresetMenu other = menu(false);
      other.id = ui_core::Id::global("second-card");
      other.bypassed = true;
      other.current_preset = "Bright Pop Lead";
      ui_core::Region side = root.child(
          ui_core::Layout::top_down(),
          ui_core::Rect{{330, 64}, {static_cast<float>(kW) - 16, static_cast<float>(kH) - 16}});
      velt_studio_kit::preset_menu_ui(other, side);
    });
    if (out.atlas_update) shell->renderer().upload(*out.atlas_update);
    shell->renderer().render(out.painted, 1.0f, kW, kH, theme.background);
    return shell->renderer().read_pixels(kW, kH);
  }
};

using Param = std::tuple<velt_kit::Language, bool>;
class PresetMenuPicture : public ::testing::TestWithParam<Param> {};

TEST_P(PresetMenuPicture, MatchesItsPicture) {
  if (!display_pictures::use_fixture_display())
    GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const auto [language, dark] = GetParam();
  PresetCanvas canvas(language, dark);
  ASSERT_TRUE(canvas.shell);
  if (!canvas.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  for (int i = 0; i < 3; ++i) canvas.frame();
  // The card's preset button is the second one showing the current preset.
  const ui_core::WidgetRecord* card_button = nullptr;
  for (const ui_core::WidgetRecord& w : canvas.harness.last().widgets)
    if (w.label == "Warm Narrator") card_button = &w;
  ASSERT_NE(card_button, nullptr);
  canvas.harness.click_at(card_button->rect.center());
  std::vector<std::uint8_t> picture;
  for (int i = 0; i < 4; ++i) picture = canvas.frame();
  ASSERT_GE(
      std::count_if(canvas.harness.last().widgets.begin(), canvas.harness.last().widgets.end(),
                    [](const ui_core::WidgetRecord& w) { return w.label == "Radio Voice"; }),
      1)
      << "the popup is not open";
  kit_pictures::check_picture("preset-menu-" + std::string(velt_kit::language_code(language)) +
                                  (dark ? "-dark" : "-light") + ".png",
                              picture, kW, kH);
}

std::string param_name(const ::testing::TestParamInfo<Param>& p) {
  std::string code(velt_kit::language_code(std::get<0>(p.param)));
  std::replace(code.begin(), code.end(), '-', '_');
  return code + (std::get<1>(p.param) ? "_dark" : "_light");
}

INSTANTIATE_TEST_SUITE_P(Languages, PresetMenuPicture,
                         ::testing::Combine(::testing::Values(velt_kit::Language::en,
                                                              velt_kit::Language::de,
                                                              velt_kit::Language::zh_cn),
                                            ::testing::Bool()),
                         param_name);

}  // namespace preset_menu_pictures
}  // namespace preset_menu_pictures_test
