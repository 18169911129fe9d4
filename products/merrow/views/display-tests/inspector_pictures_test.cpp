// Pictures of the inspector column (one note and three notes selected), the knob grid on
// both sides of its column break, the preset menu open and the harmony and track sections,
// in English and Simplified Chinese, dark and light.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "display_pictures.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "test_paths.hpp"
#include "font-core/install_fonts.hpp"
#include "merrow-views/inspector/harmony.hpp"
#include "merrow-views/inspector/page.hpp"
#include "ui-harness/harness.hpp"
#include "ui-sdl-shell/shell.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views::inspector_pictures_test {
namespace {

// Draws one inspector scene per test offscreen-sized window, reads the pixels back and compares
// them with a stored PNG. The scene decides the window size, the selected notes, the extra project
// data and which view functions the frame callback calls. One project, contour and view are filled
// in before the loop and reused by its four frames, while the actions the views emit are dropped.
// The preset menu is the one scene that needs input: a click between the first and second frame,
// aimed with the widget records of the first.
enum class Scene { one_note, three_notes, grid_539, grid_540, preset_menu, harmony };

// The name serves twice: as the start of the picture's file name and, with hyphens replaced, as
// the start of the test's name. Changing one therefore means renaming the stored pictures as well.
std::string_view scene_name(Scene s) {
  switch (s) {
    case Scene::one_note: return "inspector-one-note";
    case Scene::three_notes: return "inspector-three-notes";
    case Scene::grid_539: return "knob-grid-539";
    case Scene::grid_540: return "knob-grid-540";
    case Scene::preset_menu: return "preset-menu";
    case Scene::harmony: return "harmony-panel";
  }
  return "";
}

// Only pitch, gain and manual cents are chosen by the caller. The remaining values are the same
// for each note apart from the times and preserve_set, which follow from the id.
merrow_engine::ContourNote note(std::uint64_t id, float pitch, float gain, float manual) {
  merrow_engine::ContourNote n;
  n.id = id;
  // The id spaces the notes a second apart so that they never overlap: id 1 runs from 2.0 to 2.42
  // and id 3 from 4.0 to 4.42.
  n.start = 1.0 + static_cast<double>(id);
  n.end = n.start + 0.42;
  n.pitch = n.target_pitch = pitch;
  n.gain_db = gain;
  n.manual_cents = manual;
  n.fine_cents = 12.0f;
  n.vibrato_depth_cents = 24.0f;
  n.vibrato_rate_hz = 5.6f;
  n.vibrato_preserve = 0.8f;
  // Only note 1 sets this, so the three-note selection mixes notes with and without it.
  n.preserve_set = id == 1;
  n.drift = 0.35f;
  n.formant_semitones = 1.5f;
  return n;
}

using Param = std::tuple<Scene, velt_kit::Language, bool>;
class InspectorPictures : public ::testing::TestWithParam<Param> {};

TEST_P(InspectorPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const auto [scene, language, dark] = GetParam();
  const bool grid = scene == Scene::grid_539 || scene == Scene::grid_540;
  // The extra 20 is the inset of 10 on either side of the grid, so the grid's region is exactly
  // 539 or 540 wide, one on each side of the column break.
  const int width = scene == Scene::grid_539 ? 539 + 20 : scene == Scene::grid_540 ? 540 + 20 : 344;
  const int height = grid ? 200 : scene == Scene::harmony ? 780 : 640;
  ui_sdl_shell::ShellOptions options;
  options.title = "inspector";
  options.width = width;
  options.height = height;
  options.resizable = false;
  options.follow_color_scheme = false;
  auto shell = ui_sdl_shell::Shell::open(options);
  ASSERT_TRUE(shell);
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  if (!fonts.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  // The logical screen equals the window size and the render scale is 1.0, so one layout unit is
  // one pixel in the picture.
  harness.set_screen({{0, 0}, {static_cast<float>(width), static_cast<float>(height)}});

  velt_kit::Theme theme = velt_kit::apply_accent(dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults(),
                                                 velt_kit::Accent::Orange);
  theme.reduced_motion = true;
  ViewState state = merrow::workspace_defaults();
  // The language is held in both state and view, and both must come from the same parameter.
  state.language = static_cast<std::uint8_t>(language);
  // Must name the same preset as the knobs copied below, or the preset row and the knob values
  // would disagree.
  state.factory_preset = 1;
  auto project = std::make_shared<merrow_engine::Project>();
  project->name = "Starlight Lead";
  CorrectionKnobs knobs = merrow::kFactoryPresets[1];
  knobs[kKnobRetune] = 40.0f;  // modified: the row's name carries the mark
  project->correction = merrow::clamp_correction_params(knobs, project->correction);
  project->formant.shift_semitones = -2.5f;
  project->formant.preserve = 0.0f;
  // The view keeps a pointer to this local, so it has to outlive the frames drawn below.
  merrow_engine::ContourRender contour;
  contour.duration = 30.0;
  contour.notes = {note(1, 69.18f, 2.5f, 18.0f), note(2, 71.0f, -1.0f, 0.0f), note(3, 72.6f, 0.0f, 0.0f)};
  // Selections hold note ids, not indices, so these numbers must match the ids given to note()
  // above.
  state.selection = scene == Scene::three_notes ? velt_pitch_kit::Selection{1, 2, 3} : velt_pitch_kit::Selection{1};
  const std::vector<merrow::CustomPreset> presets{{"Airy Lead", merrow::kFactoryPresets[2]},
                                                  {"Demo Take", merrow::kFactoryPresets[4]}};
  ViewContext view;
  view.project.project = project;
  view.contour = &contour;
  view.language = language;
  view.custom_presets = presets;
  if (scene == Scene::harmony) {
    // A clip with a third above (muted) and a double (soloed) on a track at -3 dB, panned.
    merrow_engine::Track track;
    // Different first bytes keep the ids of track and clip apart. The view names both ids below to
    // pick the current track and clip.
    track.id.uuid.bytes[0] = 7;
    track.gain_db = -3.0f;
    track.pan = -0.2f;
    merrow_engine::Clip clip;
    clip.id.uuid.bytes[0] = 9;
    pitch_core::VoiceSpec third;
    third.id = 1;
    pitch_core::DiatonicHarmony mode;
    // Degrees count scale steps from the sung note, so 2 is a third: from C in C major, two steps
    // up is E.
    mode.degrees = 2;
    third.mode = mode;
    third.settings.formant_semitones = 0.6f;
    third.settings.mix.gain = 0.65f;
    third.settings.mix.pan = -0.35f;
    third.settings.mix.mute = true;
    pitch_core::VoiceSpec twin;
    twin.id = 2;
    twin.mode = pitch_core::DoubleTrack{};
    twin.settings.formant_semitones = 0.3f;
    twin.settings.mix.gain = 0.68f;
    twin.settings.mix.pan = 0.28f;
    twin.settings.mix.solo = true;
    clip.voices = {third, twin};
    // push_back copies, so the clip must have its voices before it goes into the track, and the
    // track its clip before it goes into the project.
    track.clips.push_back(clip);
    project->tracks.push_back(track);
    view.current_track = track.id;
    view.current_clip = clip.id;
    view.detector = merrow::DetectorChoice::Yin;
    view.onnx_available = true;
  }

  std::vector<std::uint8_t> picture;
  // Four passes over the same state, each overwriting picture: the last one is compared. For the
  // preset menu the click falls before the second, which leaves three frames to open and settle
  // it.
  for (int i = 0; i < 4; ++i) {
    std::vector<merrow::AppAction> actions;
    // The click waits for the second pass because it needs the widget records of a frame that has
    // already been laid out.
    if (scene == Scene::preset_menu && i == 1) {
      const ui_core::WidgetRecord* button = nullptr;
      // The trailing mark appears because the retune knob was changed from the preset. Should 40
      // ever equal the preset's own value, this lookup would find nothing.
      const std::string name = std::string(merrow::app_text(language, "preset.natural")) + " *";
      for (const auto& w : harness.last().widgets)
        if (w.label == name) button = &w;
      // Stops here with a clear failure instead of comparing a picture in which the menu was never
      // opened.
      ASSERT_NE(button, nullptr);
      harness.click_at(button->rect.center());
    }
    const ui_core::FrameOutput& out = harness.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      velt_kit::store_active_language(ctx, language);
      const ui_core::Rect screen = ctx.screen_rect();
      ui_core::Region root(ctx, ui_core::Id::global("pictures"), screen);
      if (scene == Scene::harmony) {
        root.painter().rect_filled(screen, ui_core::Radii{}, theme.surface);
        // The left inset is 12 and the right 18, so the 344 wide window leaves a column of 314,
        // and 10 at top and bottom leave 760 of the 780 height.
        ui_core::Region column(ctx, ui_core::Id::global("pictures-harmony"),
                               ui_core::Rect{screen.min + ui_core::Vec2{12, 10}, screen.max - ui_core::Vec2{18, 10}});
        // Only the vertical spacing changes; the horizontal one is read back and kept.
        column.set_spacing({column.spacing().x, 6.0f});
        section_header(column, merrow::app_text(language, "harmony.section"));
        show_harmony_section(column, view, actions);
        column.allocate({0.0f, 8.0f});
        section_header(column, merrow::app_text(language, "track.section"));
        show_track_section(column, view, actions);
      } else if (grid) {
        root.painter().rect_filled(screen, ui_core::Radii{}, theme.surface);
        // This inset of 10 on each side takes back the 20 added to the width above: 559 becomes
        // 539 and 560 becomes 540.
        ui_core::Region inner(ctx, ui_core::Id::global("pictures-grid"),
                              ui_core::Rect{screen.min + ui_core::Vec2{10, 10}, screen.max - ui_core::Vec2{10, 10}});
        show_knob_grid(inner, view, actions);
      } else {
        root.painter().rect_filled(screen, ui_core::Radii{}, theme.surface);
        show_page(root, view, state, actions);
      }
    });
    // Done on each pass, not just the last, since a later atlas update builds on the ones before
    // it.
    if (out.atlas_update) (*shell)->renderer().upload(*out.atlas_update);
    (*shell)->renderer().render(out.painted, 1.0f, width, height, theme.background);
    picture = (*shell)->renderer().read_pixels(width, height);
  }
  display_pictures::check_picture(MERROW_VIEWS_PICTURES_DIR, MERROW_VIEWS_PICTURES_OUT_DIR,
                                  std::string(scene_name(scene)) + "-" + std::string(velt_kit::language_code(language)) +
                                      (dark ? "-dark" : "-light") + ".png",
                                  picture, width, height, "UI_PICTURES_UPDATE");
}

// Underscores replace the hyphens of both the scene name and the language code, as GoogleTest
// rejects them: knob-grid-539 becomes knob_grid_539.
std::string param_name(const ::testing::TestParamInfo<Param>& p) {
  std::string name = std::string(scene_name(std::get<0>(p.param))) + "_" +
                     std::string(velt_kit::language_code(std::get<1>(p.param))) +
                     (std::get<2>(p.param) ? "_dark" : "_light");
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Six scenes, two languages and two themes give 24 tests, each with its own PNG. A new enumerator
// is not drawn until it is listed here.
INSTANTIATE_TEST_SUITE_P(
    Inspector, InspectorPictures,
    ::testing::Combine(::testing::Values(Scene::one_note, Scene::three_notes, Scene::grid_539,
                                         Scene::grid_540, Scene::preset_menu, Scene::harmony),
                       ::testing::Values(velt_kit::Language::en, velt_kit::Language::zh_cn),
                       ::testing::Bool()),
    param_name);

}  // namespace
}  // namespace merrow_views::inspector_pictures_test
