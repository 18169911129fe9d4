// Pictures of the editor's dialogs over the whole frame: settings, About, the save-voice
// dialog and the three voice confirmations, light and dark, English and Simplified Chinese,
// at each of the editor's picture sizes. Drawn by the software renderer with the kit's fonts
// and compared with the committed PNGs; TESSARYNTH_PICTURES_UPDATE=1 writes them instead
// (look at them before committing).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

namespace tessarynth::dialog_pictures_test {
namespace {

namespace rk = raster_kit;

// Draws the editor frame with one dialog open at a time and compares the result with committed
// pictures. A scene pairs a name, used in the file name, with a function that puts the editor's
// data and UI state into the condition that shows its dialog. The test walks the scenes for the
// size it was given, and for each language and theme the drawing function builds a new world,
// applies the scene to it and renders it. Adding a dialog therefore takes one more entry in the
// scene table and its committed pictures.
struct Scene {
  const char* name;
  std::function<void(tessarynth_pictures::EditorScene&, EditorUiState&)> set_up;
};

// The harness, world and UI state are local, so a dialog opened for one picture cannot still be
// open in the next. The frame callback holds references to them, which is sound because it is used
// only within this call.
std::vector<std::uint8_t> draw(tessarynth_pictures::PictureSize size, velt_kit::Language language, bool dark,
                               const Scene& scene) {
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  EXPECT_TRUE(fonts.cjk) << "no CJK font installed (fonts-noto-cjk)";
  velt_kit::use_font_families(harness.context(), fonts.button, fonts.emphasis);
  tessarynth_pictures::use_size(harness, size);
  tessarynth_pictures::EditorScene world;
  EditorUiState ui_state;
  // Runs once, before the first frame and outside the callback. Inside it, the set-up would be
  // applied again on each frame and overwrite what the frames had changed.
  scene.set_up(world, ui_state);
  std::vector<EditRequest> requests;
  auto ui = [&](ui_core::Context& ctx) {
    requests.clear();
    tessarynth_pictures::show_scene(ctx, world, language, dark, ui_state, requests);
  };
  return tessarynth_pictures::settled_picture(harness, ui, 6, size);
}

// The parameter is the picture size, so each size runs as a test of its own.
class DialogPictures : public ::testing::TestWithParam<tessarynth_pictures::PictureSize> {};

TEST_P(DialogPictures, EachDialogOverTheFrame) {
  const tessarynth_pictures::PictureSize size = GetParam();
  using World = tessarynth_pictures::EditorScene;
  const Scene scenes[] = {
      {"settings", [](World&, EditorUiState& ui) { ui.settings_open = true; }},
      {"about", [](World&, EditorUiState& ui) { ui.about_open = true; }},
      {"save-voice",
       [](World& w, EditorUiState& ui) {
         ui.save_voice_open = true;
         // Differs from "Airy Pop" in case and has spaces at both ends, so the notice also depends
         // on the name being matched loosely.
         w.bank.save_name = " airy pop ";  // a factory voice's name: the notice shows
         w.edited = true;
       }},
      {"confirm-replace",
       [](World& w, EditorUiState&) { w.bank.pending_confirmation = ConfirmReplace{"Night Air", {}}; }},
      {"confirm-delete", [](World& w, EditorUiState&) { w.bank.pending_confirmation = ConfirmDelete{"Night Air"}; }},
      {"confirm-discard", [](World& w, EditorUiState&) {
         // The inner braces name the voice to load once the edits are discarded: its kind first,
         // then its name.
         w.bank.pending_confirmation = ConfirmDiscardAndLoad{{VoiceKind::Factory, "Airy Pop"}};
       }},
  };
  // Six scenes in two languages and two themes make 24 pictures for each size.
  for (const Scene& scene : scenes)
    for (const velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn})
      for (const bool dark : {false, true}) {
        // The size is part of the name because the tests for all sizes share one picture directory
        // and would otherwise use the same files.
        const std::string name = std::string("dialog-") + scene.name + "-" + size.name() + "-" +
                                 std::string(velt_kit::language_code(language)) + (dark ? "-dark" : "-light") + ".png";
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> pixels = draw(size, language, dark, scene);
        display_pictures::check_picture(TESSARYNTH_PICTURES_DIR, TESSARYNTH_PICTURES_OUT_DIR, name, pixels,
                                        static_cast<int>(size.pixel_width()), static_cast<int>(size.pixel_height()),
                                        "TESSARYNTH_PICTURES_UPDATE", {.share = 0.999, .beyond = 24, .alpha = true});
      }
}

// Without this the parameterized test above has no sizes to run with. A size added to the shared
// list needs 24 more committed pictures here.
INSTANTIATE_TEST_SUITE_P(Sizes, DialogPictures, ::testing::ValuesIn(tessarynth_pictures::kEditorPictureSizes),
                         tessarynth_pictures::picture_size_test_name);

}  // namespace
}  // namespace tessarynth::dialog_pictures_test
