// Pictures of the studio rail's output section on the rail's panel colour: the master panel
// narrow (the level slider) and wide (the level knob beside the compact peak guard), and the
// peak guard's popover open to the left of its button; light and dark, English and
// Simplified Chinese. TESSARYNTH_PICTURES_UPDATE=1 writes them instead (look at them before
// committing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "raster_picture.hpp"
#include "tessarynth/editor/views/panels/master_panel.hpp"
#include "tessarynth/editor/views/panels/peak_guard.hpp"
#include "test_paths.hpp"
#include "ui-core/painter.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::master_pictures_test {
namespace {

namespace rk = raster_kit;

struct Scene {
  std::string name;
  int width, height;
  float panel_width;  // the panel sits at the right edge, 10 in from it
  bool guard_open;
};

std::vector<std::uint8_t> draw(const Scene& scene, velt_kit::Language language, bool dark) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  EXPECT_TRUE(fonts.cjk) << "no CJK font installed (fonts-noto-cjk)";
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  const float w = static_cast<float>(scene.width), h = static_cast<float>(scene.height);
  harness.set_screen({{0, 0}, {w, h}});
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;

  tessarynth_engine::MasterState master;
  master.level_db = -3.5f;
  master.guard.mode = fx_core::GuardMode::TruePeak;
  master.guard.release_ms = 120.0f;
  const MasterPanelInputs inputs{master, -18.0f, -9.0f, -0.8f, 2.4f, false, 48000, 384u};
  std::vector<EditRequest> requests;
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::set_language(ctx, language);
    velt_kit::install_theme(theme, ctx);
    if (scene.guard_open) set_peak_guard_open(ctx, true);
    requests.clear();
    ui_core::Painter(ctx, ui_core::LayerId{}, ctx.screen_rect()).rect_filled(ctx.screen_rect(), ui_core::Radii{}, theme.surface);
    const ui_core::Rect rail{{w - 10.0f - scene.panel_width, 10.0f}, {w - 10.0f, h - 10.0f}};
    ui_core::Region region(ctx, ui_core::Id::global("master-picture"), rail, ui_core::Layout::top_down());
    show_master_panel(region, inputs, requests);
  };
  return tessarynth_pictures::settled_picture(harness, ui, 4, static_cast<std::uint32_t>(scene.width),
                                              static_cast<std::uint32_t>(scene.height));
}

TEST(MasterPictures, NarrowWideAndTheGuardPopover) {
  const Scene scenes[] = {
      {"master-narrow", 236, 240, 216.0f, false},
      {"master-wide", 420, 260, 400.0f, false},
      {"peak-guard-popover", 560, 420, 216.0f, true},
  };
  for (const Scene& scene : scenes)
    for (const velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn})
      for (const bool dark : {false, true}) {
        const std::string name =
            scene.name + "-" + std::string(velt_kit::language_code(language)) + (dark ? "-dark" : "-light") + ".png";
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> pixels = draw(scene, language, dark);
        display_pictures::check_picture(TESSARYNTH_PICTURES_DIR, TESSARYNTH_PICTURES_OUT_DIR, name, pixels,
                                        scene.width, scene.height, "TESSARYNTH_PICTURES_UPDATE",
                                        {.share = 0.999, .beyond = 24, .alpha = true});
      }
}

}  // namespace
}  // namespace tessarynth::master_pictures_test
