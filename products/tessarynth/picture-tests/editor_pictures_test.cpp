// Pictures of the whole editor frame at its opening size, its minimum, a larger window and the
// opening size at scale 2, light and dark, English and Simplified Chinese: the frame's meshes
// drawn by the software renderer with the kit's fonts and compared with the committed PNGs.
// TESSARYNTH_PICTURES_UPDATE=1 writes them instead (look at them before committing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "editor_scene.hpp"
#include "font-core/install_fonts.hpp"
#include "raster-kit/raster_renderer.hpp"
#include "raster_picture.hpp"
#include "tessarynth/editor/editor_view.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth::editor_pictures_test {
namespace {

namespace rk = raster_kit;

std::vector<std::uint8_t> draw(tessarynth_pictures::PictureSize size, velt_kit::Language language, bool dark) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  EXPECT_TRUE(fonts.cjk) << "no CJK font installed (fonts-noto-cjk)";
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  tessarynth_pictures::use_size(harness, size);
  const tessarynth_pictures::EditorScene scene;
  EditorUiState ui_state;
  std::vector<EditRequest> requests;
  auto ui = [&](ui_core::Context& ctx) {
    requests.clear();
    tessarynth_pictures::show_scene(ctx, scene, language, dark, ui_state, requests);
  };
  return tessarynth_pictures::settled_picture(harness, ui, 4, size);
}

class EditorPictures : public ::testing::TestWithParam<tessarynth_pictures::PictureSize> {};

TEST_P(EditorPictures, WholeFrame) {
  const tessarynth_pictures::PictureSize size = GetParam();
  for (const velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn})
    for (const bool dark : {false, true}) {
      const std::string name = "editor-" + size.name() + "-" + std::string(velt_kit::language_code(language)) +
                               (dark ? "-dark" : "-light") + ".png";
      SCOPED_TRACE(name);
      const std::vector<std::uint8_t> pixels = draw(size, language, dark);
      display_pictures::check_picture(TESSARYNTH_PICTURES_DIR, TESSARYNTH_PICTURES_OUT_DIR, name, pixels,
                                      static_cast<int>(size.pixel_width()), static_cast<int>(size.pixel_height()),
                                      "TESSARYNTH_PICTURES_UPDATE", {.share = 0.999, .beyond = 24, .alpha = true});
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EditorPictures, ::testing::ValuesIn(tessarynth_pictures::kEditorPictureSizes),
                         tessarynth_pictures::picture_size_test_name);

}  // namespace
}  // namespace tessarynth::editor_pictures_test
