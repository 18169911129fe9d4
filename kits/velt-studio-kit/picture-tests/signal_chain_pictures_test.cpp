// Pictures of the signal chain in the middle of a drag (the drop marker and the drag pill
// showing), light and dark: the frame's meshes drawn by the software renderer with the kit's
// fonts and compared with the committed PNGs. VELT_STUDIO_PICTURES_UPDATE=1 writes them
// instead (look at them before committing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-studio-kit/signal_chain.hpp"

namespace velt_studio_kit {
namespace {

namespace rk = raster_kit;

// The same two numbers size the harness screen, the pixel buffer and the picture comparison, so
// one point is drawn as one pixel.
constexpr int kWidth = 240, kHeight = 300;  // points

// Plays a press and an unfinished drag through one harness, then renders only the last frame. The
// result holds four bytes per pixel, 240 x 300 x 4 = 288000.
std::vector<std::uint8_t> draw(bool dark) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context(), {});
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  harness.set_screen({{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}});
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;

  SignalChainConfig config;
  config.id = ui_core::Id::global("pictures-chain");
  config.input_colour = ui_core::Color::opaque(0x22, 0xD3, 0xEE);
  config.output_colour = ui_core::Color::opaque(0xA8, 0x55, 0xF7);
  config.input_label = std::string_view("MIC IN");
  config.output_label = std::string_view("MASTER OUT");
  config.draggable = true;
  config.double_pulse = true;
  config.animate_flow = true;
  config.show_details = true;
  // The ids are not the indices (the last two are 4 and 14). The dragged De-Esser is disabled, so
  // it takes the shorter default height of 18 instead of 22, which matters for where the grab
  // point lands.
  const std::vector<SignalChainNode> nodes = {
      {"Breath Gate", "Tames breaths between phrases", 0, ui_core::Color::opaque(0x38, 0xbd, 0xf8),
       true, false},
      {"Pitch Tune", "Pulls notes toward the key", 1, ui_core::Color::opaque(0xa8, 0x55, 0xf7),
       true, true},
      {"De-Esser", "Softens sibilance", 2, ui_core::Color::opaque(0xfb, 0x71, 0x85), false, false},
      {"Opto Comp", "Smooth levelling", 4, ui_core::Color::opaque(0xf5, 0x9e, 0x0b), true, false},
      {"Vocal Space", "Room around the voice", 14, ui_core::Color::opaque(0x81, 0x8c, 0xf8), true,
       false},
  };
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::install_theme(theme, ctx);
    const ui_core::Rect screen = ctx.screen_rect();
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
    // The region starts at y 10, which is the leading 10 in the sum for the grab point. Moving the
    // region means moving that point too.
    ui_core::Region region(ctx, ui_core::Id::global("root"), {{12, 10}, {228, 290}});
    (void)signal_chain(region, config, nodes, theme);
  };
  // The third node (y 26 + 60 + 10 from the region's top) dragged to just above the fifth.
  const ui_core::Vec2 grab{120, 10 + 26 + 30 + 30 + 9};
  // Collects the texture updates of all frames. Rendering happens once at the end, so glyphs
  // uploaded in an earlier frame would be lost if only the last frame's update were used.
  ui_core::TextureUpdate atlas;
  const auto step = [&] {
    const auto& out = harness.frame(ui);
    if (out.atlas_update) {
      EXPECT_TRUE(ui_core::apply_texture_update(atlas, *out.atlas_update));
    }
  };
  // One frame without pointer input comes first, so the chain has been laid out once before the
  // press arrives.
  step();
  harness.move_to(grab).press(grab);
  step();
  harness.move_to({grab.x, grab.y + 12});
  step();
  // The pointer has gone from (120, 105) through (120, 117) to (100, 153). The button is never
  // released, because a release would end the drag and take the marker and pill with it.
  harness.move_to({grab.x - 20, grab.y + 48});
  for (int i = 0; i < 4; ++i) step();

  ui_core::FrameOutput settled = harness.last();
  // The renderer below starts with no texture, so the copied frame carries the collected atlas in
  // place of its own partial update.
  settled.atlas_update = atlas;
  velt_kit::FrameGlue glue;
  velt_kit::glue_frame(glue, settled);
  std::vector<std::uint32_t> words(static_cast<std::size_t>(kWidth) * kHeight, 0u);
  rk::RasterRenderer renderer = rk::renderer_prepare(false);
  rk::PixelSurface surface{words.data(), words.size(), kWidth, kHeight};
  EXPECT_TRUE(rk::render_frame(renderer, surface, velt_kit::glued_primitives(glue), glue.delta, 1.0f));
  std::vector<std::uint8_t> bytes(words.size() * 4);
  // Copies the words as they lie in memory, so the channel order of the bytes is the one the
  // renderer wrote.
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

TEST(SignalChainPictures, DragMarkerLightAndDark) {
  for (const bool dark : {false, true}) {
    const std::string name = std::string("signal-chain-drag-") + (dark ? "dark" : "light") + ".png";
    display_pictures::check_picture(VELT_STUDIO_PICTURES_DIR, VELT_STUDIO_PICTURES_OUT_DIR, name, draw(dark), kWidth,
                                    kHeight, "VELT_STUDIO_PICTURES_UPDATE", {.share = 0.999, .beyond = 24, .alpha = true});
  }
}

}  // namespace
}  // namespace velt_studio_kit
