// Pictures of the studio units' screens (dynamic EQ, expander, room, resonance suppressor,
// stereo detune): per row one unit lit and bypassed at 240 x 84 on its card, then the same as
// the modules rail's miniatures, in the dark and light themes (and the labels in Chinese),
// drawn headless by the software renderer and compared with the committed PNGs.
// TESSARYNTH_PICTURES_UPDATE=1 writes them instead (look at them before committing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "raster_picture.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/screens/screen_frame.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::studio_screen_pictures_test {
namespace {

namespace rk = raster_kit;
namespace te = tessarynth_engine;

constexpr int kWidth = 760, kHeight = 484;  // points
constexpr float kRow = 92.0f, kMiniW = 110.0f, kMiniH = 44.0f;

// Values that show every part of each drawing: hysteresis on the expander, a boosting band
// with a cutting range, unequal decays, two live cuts, voices apart.
te::RackState studio_rack() {
  te::RackState rack = te::default_rack_state();
  te::set_module_value_by_key(rack, te::ModuleKind::DynamicEq, "gain", 4.0f);
  te::set_module_value_by_key(rack, te::ModuleKind::DynamicEq, "range", -9.0f);
  te::set_module_value_by_key(rack, te::ModuleKind::Expander, "hysteresis", 8.0f);
  te::set_module_value_by_key(rack, te::ModuleKind::AcousticRoom, "mid_decay", 2.4f);
  te::set_module_value_by_key(rack, te::ModuleKind::StereoDetune, "level_b", 0.8f);
  return rack;
}

std::vector<std::uint8_t> draw(velt_kit::Language language, bool dark) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  EXPECT_TRUE(fonts.cjk) << "no CJK font installed (fonts-noto-cjk)";
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  harness.set_screen({{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}});
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;

  const te::RackState rack = studio_rack();
  const std::vector<float> cuts{2400.0f, 7.5f, 3900.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::set_language(ctx, language);
    velt_kit::install_theme(theme, ctx);
    const ui_core::Rect screen = ctx.screen_rect();
    ui_core::Painter back(ctx, ui_core::LayerId{}, screen);
    back.rect_filled(screen, ui_core::Radii{}, theme.background);
    for (std::size_t row = 0; row < 5; ++row) {
      const auto kind = static_cast<te::ModuleKind>(16 + row);
      const float y = 12.0f + static_cast<float>(row) * kRow;
      const ui_core::Color colour = parse_module_colour(te::module_descriptor(kind).colour);
      te::ModuleValues values = te::module_values(rack, kind);
      for (int lit = 1; lit >= 0; --lit) {
        values.enabled = lit == 1;
        const float x = 12.0f + static_cast<float>(1 - lit) * 252.0f;
        ui_core::Region area(ctx, ui_core::Id::global("studio-picture").child(static_cast<std::int64_t>(row) * 2 + 1 - lit),
                             {{x, y}, {x + 240.0f, y + 84.0f}}, ui_core::Layout::top_down());
        const ModuleScreenMeter meter{-18.0f, 3.0f, cuts};
        show_module_screen(area, static_cast<std::uint8_t>(16 + row), values, colour, meter, false, 84.0f, true,
                           ScreenExtras{48000.0f});
        const float mx = 528.0f + static_cast<float>(1 - lit) * (kMiniW + 8.0f);
        paint_module_miniature(ctx, back, {{mx, y + 20.0f}, {mx + kMiniW, y + 20.0f + kMiniH}},
                               static_cast<std::uint8_t>(16 + row), values, colour, dark, 48000.0f);
      }
    }
  };
  return tessarynth_pictures::settled_picture(harness, ui, 3, static_cast<std::uint32_t>(kWidth),
                                              static_cast<std::uint32_t>(kHeight));
}

TEST(StudioScreenPictures, LitAndBypassedOnTheCardAndAsMiniatures) {
  struct Case {
    velt_kit::Language language;
    bool dark;
  };
  for (const Case c : {Case{velt_kit::Language::en, true}, Case{velt_kit::Language::en, false},
                       Case{velt_kit::Language::zh_cn, true}}) {
    const std::string name = std::string("screens-studio-") + std::string(velt_kit::language_code(c.language)) +
                             (c.dark ? "-dark" : "-light") + ".png";
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> pixels = draw(c.language, c.dark);
    display_pictures::check_picture(TESSARYNTH_PICTURES_DIR, TESSARYNTH_PICTURES_OUT_DIR, name, pixels, kWidth,
                                    kHeight, "TESSARYNTH_PICTURES_UPDATE", {.share = 0.999, .beyond = 24, .alpha = true});
  }
}

}  // namespace
}  // namespace tessarynth::studio_screen_pictures_test
