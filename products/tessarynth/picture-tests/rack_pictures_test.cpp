// Pictures of the rack page alone: the Studio Lead rack with its drawers closed and open, the
// Add FX popover, and one open card per module kind, light and dark, English and Simplified
// Chinese, drawn by the software renderer with the kit's fonts and compared with the
// committed PNGs. TESSARYNTH_PICTURES_UPDATE=1 writes them instead (look at them first).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "raster_picture.hpp"
#include "tessarynth/editor/views/rack/module_card.hpp"
#include "tessarynth/editor/views/rack/rack_page.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::rack_pictures_test {
namespace {

namespace rk = raster_kit;
namespace te = tessarynth_engine;

// Renders the rack page by itself, without the rest of the editor, and compares each result with a
// stored picture. A test fills a Scene with a rack and the UI state to start from, then hands it
// to check_all_looks, which calls draw once for each pairing of language and theme. Each draw
// builds its own harness, so no UI memory passes from one picture to the next. The page runs for
// several frames on fixed data, and only the last frame becomes pixels.
struct Scene {
  int width = 680;
  int height = 760;
  te::RackState rack = te::default_rack_state();
  EditorUiState ui_state{};
  bool add_fx_open = false;
};

// Takes the scene by value because the page is given scene.ui_state to work on for five frames.
// Changes made there stay in this copy, so the next look starts from the state the test set.
std::vector<std::uint8_t> draw(Scene scene, velt_kit::Language language, bool dark) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  // EXPECT and not ASSERT: a fatal gtest assertion needs a function returning void. A missing font
  // is recorded as a failure and the drawing goes on.
  EXPECT_TRUE(fonts.cjk) << "no CJK font installed (fonts-noto-cjk)";
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  const float w = static_cast<float>(scene.width);
  const float h = static_cast<float>(scene.height);
  harness.set_screen({{0, 0}, {w, h}});
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;
  // Opens the popover through the context's memory instead of a click, and before the first frame,
  // so all five frames run with it set. The id string has to match the one the page looks up.
  if (scene.add_fx_open) harness.context().memory().insert<bool>(ui_core::Id::global("tessarynth-add-fx-open"), true);

  EditorSnapshot snapshot{};
  snapshot.rack = scene.rack;
  std::vector<EditRequest> requests;
  const bool chinese = language == velt_kit::Language::zh_cn;
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::set_language(ctx, language);
    velt_kit::install_theme(theme, ctx);
    // The vector outlives the frame, so without this it would gather requests from all five.
    // Nothing applies them to the snapshot: the rack stays as the scene gave it.
    requests.clear();
    const EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, std::nullopt, nullptr, "", "", "", chinese,
                                'A',      ThemePreferences{}};
    // Painted before the page so that it lies beneath it. The raster surface starts as zeros, and
    // the margins around the region would otherwise stay that way.
    ui_core::Painter(ctx, ui_core::LayerId{}, ctx.screen_rect()).rect_filled(ctx.screen_rect(), {}, theme.background);
    ui_core::Region region(ctx, ui_core::Id::global("tessarynth-centre"), {{12.0f, 10.0f}, {w - 12.0f, h - 10.0f}},
                           ui_core::Layout::top_down());
    show_rack_page(region, RackPageInputs{model, scene.ui_state, requests, language, false});
  };
  return tessarynth_pictures::settled_picture(harness, ui, 5, static_cast<std::uint32_t>(scene.width),
                                              static_cast<std::uint32_t>(scene.height));
}

void check_all_looks(const std::string& stem, const Scene& scene) {
  for (const velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn})
    for (const bool dark : {false, true}) {
      // The name is also the PNG's file name, so each call needs a stem of its own; two scenes
      // sharing one would be held against the same picture.
      const std::string name =
          stem + "-" + std::string(velt_kit::language_code(language)) + (dark ? "-dark" : "-light") + ".png";
      SCOPED_TRACE(name);
      const std::vector<std::uint8_t> pixels = draw(scene, language, dark);
      display_pictures::check_picture(TESSARYNTH_PICTURES_DIR, TESSARYNTH_PICTURES_OUT_DIR, name, pixels, scene.width,
                                      scene.height, "TESSARYNTH_PICTURES_UPDATE",
                                      {.share = 0.999, .beyond = 24, .alpha = true});
    }
}

TEST(RackPictures, StudioLeadWithDrawersClosedAndOpen) {
  Scene closed;
  closed.ui_state.drawer_states = filled_drawer_states(kDrawerClosed);
  check_all_looks("rack-studio-lead-closed", closed);
  Scene open;
  open.ui_state.drawer_states = filled_drawer_states(kDrawerOpen);
  check_all_looks("rack-studio-lead-open", open);
}

TEST(RackPictures, AddFxPopover) {
  Scene scene;
  scene.rack.chain = te::rack_chain_from_kinds(std::vector<te::ModuleKind>{te::ModuleKind::Pitch, te::ModuleKind::Comp});
  scene.ui_state.drawer_states = filled_drawer_states(kDrawerClosed);
  scene.add_fx_open = true;
  check_all_looks("rack-add-fx", scene);
}

TEST(RackPictures, OneOpenCardPerModuleKind) {
  for (std::size_t k = 0; k < te::kModuleCount; ++k) {
    Scene scene;
    scene.width = 640;
    scene.height = 560;
    const te::ModuleKind kind = te::kind_at(k);
    scene.rack.chain = te::rack_chain_from_kinds(std::vector<te::ModuleKind>{kind});
    // Relies on modules[k] belonging to kind_at(k). Switching the module on here keeps the picture
    // independent of the default rack's setting, and the fresh Scene in each pass keeps earlier
    // modules' changes out.
    scene.rack.modules[k].enabled = true;
    scene.ui_state.drawer_states = filled_drawer_states(kDrawerOpen);
    scene.ui_state.focused_module = static_cast<std::uint8_t>(kind);
    check_all_looks("rack-card-" + std::string(te::module_id(kind)), scene);
  }
}

}  // namespace
}  // namespace tessarynth::rack_pictures_test
