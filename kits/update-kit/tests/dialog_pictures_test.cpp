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
#include "ui-harness/harness.hpp"
#include "update-kit/update_dialog.hpp"
#include "velt-kit/theme.hpp"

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

// The frame's meshes as the software renderer takes them: one clipped mesh per command,
// the glyph atlas as texture 2 and everything else on the white texel.
struct RasterInput {
  std::vector<rk::ClippedPrimitive> primitives;
  std::vector<std::uint32_t> atlas;
  std::vector<std::uint32_t> white{0xFFFFFFFFu};
  rk::TextureDelta delta;
};

RasterInput raster_input(const ui_core::PaintedFrame& painted, const ui_core::TextureUpdate& atlas) {
  RasterInput in;
  for (const ui_core::PaintedCommand& c : painted.commands) {
    rk::InputMesh mesh;
    mesh.texture = c.texture == ui_core::kGlyphAtlasTexture ? rk::TextureId{0, 2} : rk::TextureId{0, 0};
    for (std::uint32_t i = 0; i < c.index_count; ++i) {
      const ui_core::PaintedVertex& v = painted.vertices[painted.indices[c.first_index + i]];
      const std::uint32_t colour = std::uint32_t{v.color.r} | std::uint32_t{v.color.g} << 8 |
                                   std::uint32_t{v.color.b} << 16 | std::uint32_t{v.color.a} << 24;
      mesh.vertices.push_back({v.position.x, v.position.y, v.uv.x, v.uv.y, colour});
      mesh.indices.push_back(i);
    }
    in.primitives.push_back({{c.clip.min.x, c.clip.min.y, c.clip.max.x, c.clip.max.y}, std::move(mesh)});
  }
  in.atlas.resize(atlas.pixels.size() / 4);
  std::memcpy(in.atlas.data(), atlas.pixels.data(), in.atlas.size() * 4);
  in.delta.set.push_back({.id = {0, 0}, .position = std::nullopt, .width = 1, .height = 1, .pixels = in.white, .options = {}});
  in.delta.set.push_back({.id = {0, 2},
                          .position = std::nullopt,
                          .width = static_cast<std::size_t>(atlas.width),
                          .height = static_cast<std::size_t>(atlas.height),
                          .pixels = in.atlas,
                          .options = {}});
  return in;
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
  const RasterInput in = raster_input(harness.last().painted, atlas);
  w = static_cast<int>(static_cast<float>(kWidth) * scale);
  h = static_cast<int>(static_cast<float>(kHeight) * scale);
  std::vector<std::uint32_t> words(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0u);
  rk::RasterRenderer renderer = rk::renderer_prepare(false);
  rk::PixelSurface surface{words.data(), words.size(), static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)};
  EXPECT_TRUE(rk::render_frame(renderer, surface, in.primitives, in.delta, scale));
  std::vector<std::uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

void check_picture(const std::string& name, const std::vector<std::uint8_t>& pixels, int w, int h) {
  const fs::path expected_path = fs::path(UPDATE_KIT_PICTURES_DIR) / name;
  const fs::path out_dir = UPDATE_KIT_PICTURES_OUT_DIR;
  fs::create_directories(out_dir);
  if (std::getenv("UPDATE_KIT_PICTURES_UPDATE") != nullptr) {
    ASSERT_TRUE(display_pictures::write_png(expected_path, pixels, w, h));
    return;
  }
  int ew = 0, eh = 0;
  const auto expected = display_pictures::read_png(expected_path, ew, eh);
  ASSERT_FALSE(expected.empty()) << "cannot read " << expected_path;
  ASSERT_EQ(ew, w);
  ASSERT_EQ(eh, h);
  std::size_t close = 0;
  std::vector<std::uint8_t> diff(pixels.size(), 255);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    int worst = 0;
    for (std::size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int{pixels[i + c]} - int{expected[i + c]}));
    if (worst <= 2) ++close;
    const auto shade = static_cast<std::uint8_t>(255 - std::min(255, worst * 8));
    diff[i + 1] = shade;
    diff[i + 2] = shade;
  }
  const double share = static_cast<double>(close) / static_cast<double>(pixels.size() / 4);
  if (share < 0.995) {
    display_pictures::write_png(out_dir / ("actual-" + name), pixels, w, h);
    display_pictures::write_png(out_dir / ("diff-" + name), diff, w, h);
  }
  EXPECT_GE(share, 0.995) << name << ": within 2 levels " << share * 100.0 << " %; see " << out_dir;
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
