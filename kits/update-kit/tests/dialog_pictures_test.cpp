// Pictures of the update dialog in every phase, light and dark, at scales 1 and 2: the
// frame's meshes drawn by the software renderer and compared with the committed PNGs (at
// least 99.5 % of the pixels within 2 levels per channel). UPDATE_KIT_PICTURES_UPDATE=1
// writes them instead (look at them before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "update-kit/update_dialog.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/theme/theme.hpp"

namespace update_kit {
namespace {

namespace fs = std::filesystem;
namespace uc = update_core;
namespace rk = raster_kit;

constexpr int kWidth = 520, kHeight = 440;  // points

uc::Download release_130() {
  uc::Download d;
  d.version = "1.3.0";
  d.file_name = "merrow-1.3.0-linux-x64.AppImage";
  d.size = 86'431'232;
  d.sha256 = std::string(64, 'c');
  d.url = "https://downloads.merrow.test/downloads/merrow/" + d.file_name;
  return d;
}

struct PictureCase {
  const char* name;
  uc::UpdatePhase phase;
};

std::vector<PictureCase> picture_cases() {
  const uc::Download r = release_130();
  const fs::path staged = "/cache/merrow-1.3.0-linux-x64.AppImage";
  return {
      {"idle", uc::PhaseIdle{}},
      {"checking", uc::PhaseChecking{}},
      {"up-to-date", uc::PhaseUpToDate{}},
      {"available", uc::PhaseAvailable{r}},
      {"downloading", uc::PhaseDownloading{31'000'000, r.size}},
      {"ready", uc::PhaseReady{r, staged, std::nullopt}},
      {"ready-error", uc::PhaseReady{r, staged, std::string(uc::kRunAppImageText)}},
      {"installing", uc::PhaseInstalling{}},
      {"installed", uc::PhaseInstalled{}},
      {"failed", uc::PhaseFailed{"The update service returned inconsistent release information."}},
      {"incomplete", uc::PhaseIncomplete{}},
  };
}

// RGBA bytes of the dialog's settled frame.
std::vector<std::uint8_t> draw(const uc::UpdatePhase& phase, bool dark, float scale, int& w, int& h) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context(), {});
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  harness.set_screen({{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}});
  harness.set_pixels_per_point(scale);
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::install_theme(theme, ctx);
    const ui_core::Rect screen = ctx.screen_rect();
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
    (void)show_update_dialog(ctx, kUpdateDialogId, "0.1.0", true, phase, update_texts(ctx));
  };
  ui_core::TextureUpdate atlas;
  for (int i = 0; i < 12; ++i) {
    const auto& out = harness.frame(ui);
    if (out.atlas_update) {
      EXPECT_TRUE(ui_core::apply_texture_update(atlas, *out.atlas_update));
    }
  }
  // The settled frame with the whole atlas its earlier frames built, through the editor's glue.
  ui_core::FrameOutput settled = harness.last();
  settled.atlas_update = atlas;
  velt_kit::FrameGlue glue;
  velt_kit::glue_frame(glue, settled);
  w = static_cast<int>(static_cast<float>(kWidth) * scale);
  h = static_cast<int>(static_cast<float>(kHeight) * scale);
  std::vector<std::uint32_t> words(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0u);
  rk::RasterRenderer renderer = rk::renderer_prepare(false);
  rk::PixelSurface surface{words.data(), words.size(), static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)};
  EXPECT_TRUE(rk::render_frame(renderer, surface, velt_kit::glued_primitives(glue), glue.delta, scale));
  std::vector<std::uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// The software renderer's alpha is the picture's, so it is compared too; no limit on how far
// a pixel may stray.
void check_picture(const std::string& name, const std::vector<std::uint8_t>& pixels, int w, int h) {
  display_pictures::check_picture(UPDATE_KIT_PICTURES_DIR, UPDATE_KIT_PICTURES_OUT_DIR, name, pixels, w, h,
                                  "UPDATE_KIT_PICTURES_UPDATE", {.share = 0.995, .beyond = 255, .alpha = true});
}

TEST(UpdateDialogPictures, EveryPhaseLightAndDarkAtScalesOneAndTwo) {
  for (const PictureCase& c : picture_cases())
    for (const bool dark : {false, true})
      for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0;
        const auto pixels = draw(c.phase, dark, scale, w, h);
        check_picture(std::string("update-") + c.name + (dark ? "-dark" : "-light") + (scale > 1.5f ? "@2" : "") + ".png",
                      pixels, w, h);
      }
}

}  // namespace
}  // namespace update_kit
