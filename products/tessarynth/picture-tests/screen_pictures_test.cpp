// Pictures of the 21 module screens, each lit and bypassed at 240 x 84 and as the modules
// rail's miniatures (91 x 33, lit over bypassed), on the editor's dark and light backgrounds:
// drawn by the software renderer and compared with the committed PNGs.
// TESSARYNTH_PICTURES_UPDATE=1 writes them instead (look at them before committing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "raster_picture.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/screens/screen_frame.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::screen_pictures_test {
namespace {

namespace rk = raster_kit;

// Lays all the module screens out on one sheet, so a single picture per theme covers every kind.
// The constants fix a grid of two columns, and the sheet's size is derived from them. show_screens
// walks the kinds, places each in its cell and draws it lit and bypassed, at full size and in
// miniature. draw runs that for a few frames in a fresh harness, and the test compares the result.
constexpr float kGap = 8.0f;
constexpr float kScreenW = 240.0f, kScreenH = 84.0f;
constexpr float kMiniW = 91.0f, kMiniH = 33.0f;
// Two full screens, one miniature and the gaps between them: 480 + 91 + 16 = 587.
constexpr float kCellW = 2 * kScreenW + kMiniW + 2 * kGap;
constexpr int kRows = 11;
// Two cells with a double gap before, between and after them: 1174 + 48 = 1222.
constexpr int kWidth = static_cast<int>(2 * kCellW + 3 * 2 * kGap);
// Each row is 84 + 8 = 92 high, and one more gap closes the sheet: 11 * 92 + 8 = 1020.
constexpr int kHeight = static_cast<int>(kRows * (kScreenH + kGap) + kGap);

void show_screens(ui_core::Context& ctx, bool dark) {
  // Reads the theme from the context, so install_theme has to run earlier in the same frame, as
  // draw does.
  const velt_kit::Theme& theme = velt_kit::theme_for_ctx(ctx);
  ui_core::Painter(ctx, ui_core::LayerId{}, ctx.screen_rect())
      .rect_filled(ctx.screen_rect(), ui_core::Radii{}, dark ? theme.surface : theme.background);
  // The grid has 2 * 11 = 22 cells for these 21 kinds. One more kind would still fit; beyond that
  // kRows has to grow.
  for (std::uint8_t kind = 0; kind < 21; ++kind) {
    const auto& descriptor = tessarynth_engine::module_descriptor(static_cast<tessarynth_engine::ModuleKind>(kind));
    const ui_core::Color colour = parse_module_colour(descriptor.colour);
    tessarynth_engine::ModuleValues values = tessarynth_engine::module_default_values(descriptor);
    // Columns fill from the top down. Kind 13 gives 13 / 11 = 1 and 13 % 11 = 2, so x = 16 + 603 =
    // 619 and y = 8 + 2 * 92 = 192.
    const float x = 2 * kGap + static_cast<float>(kind / kRows) * (kCellW + 2 * kGap);
    const float y = kGap + static_cast<float>(kind % kRows) * (kScreenH + kGap);
    for (const bool on : {true, false}) {
      values.enabled = on;
      const float left = x + (on ? 0.0f : kScreenW + kGap);
      // Two ids per kind keep the regions distinct: kind 3 uses 7 when lit and 6 when bypassed.
      ui_core::Region cell(ctx, ui_core::Id::global("screen-cell").child(kind * 2 + (on ? 1 : 0)),
                           ui_core::Rect::from_min_size({left, y}, {kScreenW, kScreenH}));
      (void)show_module_screen(cell, kind, values, colour, {}, false, kScreenH, true);
      // Miniatures stack in the cell's last column, the bypassed one 41 lower. Together they take
      // 33 + 8 + 33 = 74, within the row's 84.
      const ui_core::Rect mini =
          ui_core::Rect::from_min_size({x + 2 * (kScreenW + kGap), y + (on ? 0.0f : kMiniH + kGap)}, {kMiniW, kMiniH});
      paint_module_miniature(ctx, ui_core::Painter(ctx, ui_core::LayerId{}, ctx.screen_rect()), mini, kind, values,
                             colour, dark, 48000.0f);
    }
  }
}

std::vector<std::uint8_t> draw(bool dark) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  harness.set_screen({{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}});
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  // Without motion the picture does not depend on how far an animation has got by the third frame.
  theme.reduced_motion = true;
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::set_language(ctx, velt_kit::Language::en);
    velt_kit::install_theme(theme, ctx);
    show_screens(ctx, dark);
  };
  return tessarynth_pictures::settled_picture(harness, ui, 3, static_cast<std::uint32_t>(kWidth),
                                              static_cast<std::uint32_t>(kHeight));
}

TEST(ScreenPictures, EveryKindLitBypassedAndMiniature) {
  for (const bool dark : {false, true}) {
    const std::string name = std::string("screens-") + (dark ? "dark" : "light") + ".png";
    SCOPED_TRACE(name);
    display_pictures::check_picture(TESSARYNTH_PICTURES_DIR, TESSARYNTH_PICTURES_OUT_DIR, name, draw(dark), kWidth,
                                    kHeight, "TESSARYNTH_PICTURES_UPDATE", {.share = 0.999, .beyond = 24, .alpha = true});
  }
}

}  // namespace
}  // namespace tessarynth::screen_pictures_test
