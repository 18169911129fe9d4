// Pictures of the workspace's popups and body: the custom-scale popover open under the
// toolbar, the reference guide menu open under the stage tools, the overview strip, and the
// whole workspace at 990 x 600 over twenty notes, and the whole window (title bar, menus,
// workspace, status bar) at its 990 x 690 minimum over the same notes, alone and with the
// export dialog's scope list open over it, in English and Simplified Chinese, dark and light,
// and in Russian and Japanese (dark) for the lane column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "display_pictures.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "test_paths.hpp"
#include "font-core/install_fonts.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "merrow-views/workspace/page.hpp"
#include "merrow-views/workspace/stage.hpp"
#include "merrow-views/workspace/toolbar.hpp"
#include "ui-harness/harness.hpp"
#include "ui-sdl-shell/shell.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views::workspace_body_pictures_test {
namespace {

namespace me = merrow_engine;

// The value steers the whole test: the window size, the file name, what draw() shows, and whether
// a button is clicked first. A new one needs an entry in each of those places and in the suite's
// list at the end.
enum class Picture { popover, guide_menu, overview, workspace, window, export_scopes };

// The sizes in these names are plain text, so a change in picture_size() has to be repeated here
// by hand.
std::string picture_name(Picture p) {
  switch (p) {
    case Picture::popover: return "scale-popover";
    case Picture::guide_menu: return "guide-menu";
    case Picture::overview: return "overview";
    case Picture::workspace: return "workspace-990x600";
    case Picture::window: return "window-990x690";
    case Picture::export_scopes: return "export-scopes-990x690";
  }
  return "?";
}

struct Size {
  int width, height;
};
// The sizes are those of the window and of the harness screen alike. The popover and guide menu
// heights leave room below the button row for what opens there.
Size picture_size(Picture p) {
  switch (p) {
    case Picture::popover: return {1204, 230};
    case Picture::guide_menu: return {1200, 290};
    case Picture::overview: return {990, 50};
    case Picture::workspace: return {990, 600};
    case Picture::window:
    // Shares the window's size because it is the same layout with the export dialog on top.
    case Picture::export_scopes: return {990, 690};
  }
  return {0, 0};
}

// Twenty notes of a sung phrase over 12 s with their curves, a harmony voice and a guide.
me::ContourRender twenty_notes() {
  // Builds everything from one grid: a note starts at 0.4 + 0.56 * i and lasts 0.46 s. The curves,
  // the harmony voice and the guide are read from the finished notes, so the notes must come
  // first.
  me::ContourRender c;
  c.duration = 12.0;
  c.asset_rate = 48000;
  // Semitones above 62, the D above middle C. Each step lies in D major, the scale the test sets;
  // -1 is C sharp.
  const int steps[20] = {0, 2, 4, 5, 7, 7, 9, 7, 5, 4, 2, 4, 5, 4, 2, 0, -1, 0, 2, 0};
  for (int i = 0; i < 20; ++i) {
    me::ContourNote n;
    n.id = static_cast<std::uint64_t>(i + 1);
    // Notes are 0.10 s apart. The twentieth starts at 11.04 and ends at 11.50, inside the 12 s
    // duration.
    n.start = 0.4 + 0.56 * i;
    n.end = n.start + 0.46;
    // The same times in frames at 48000 per second, the rate given above: the first note starts at
    // frame 19200.
    n.start_frame = static_cast<std::uint64_t>(n.start * 48000);
    n.end_frame = static_cast<std::uint64_t>(n.end * 48000);
    // The sung pitch cycles through 0.18 semitones flat, exact and 0.18 sharp, so two notes in
    // three differ visibly from their target.
    n.pitch = 62.0f + static_cast<float>(steps[i]) + 0.18f * static_cast<float>((i % 3) - 1);
    n.target_pitch = 62.0f + static_cast<float>(steps[i]);
    n.intensity = 0.45f + 0.04f * static_cast<float>(i % 5);
    // One note, id 7, has a gain other than zero.
    n.gain_db = i == 6 ? 3.0f : 0.0f;
    // Half a sine wave over 24 points: dividing by 23 puts the last point at the end of the arc,
    // so the level rises from 0.35 to about 0.85 and falls back to 0.35.
    for (int k = 0; k < 24; ++k) n.envelope.push_back(0.35f + 0.5f * std::sin(3.14159f * static_cast<float>(k) / 23.0f));
    c.notes.push_back(n);
  }
  // 600 points of 0.02 s cover 0 to 11.98 s.
  for (int i = 0; i < 600; ++i) {
    const double t = 0.02 * i;
    // Finds the note whose slot holds t: at 1.0 s, 0.6 / 0.56 is 1.07, so index 1. The clamp sends
    // times before the first note to 0 and late ones to 19, which keeps the index within the
    // twenty notes.
    const auto note = static_cast<std::size_t>(std::clamp((t - 0.4) / 0.56, 0.0, 19.0));
    // A slot is longer than its note, so the end must be tested as well: 0.9 s belongs to index 0,
    // whose note ended at 0.86, and counts as unvoiced.
    const bool voiced = t >= c.notes[note].start && t <= c.notes[note].end;
    // A vibrato of a quarter semitone either way; 33 radians per second is about 5.3 cycles per
    // second.
    const float vib = 0.25f * static_cast<float>(std::sin(t * 33.0));
    c.source_curve.push_back({voiced ? 1u : 0u, c.notes[note].pitch + vib, t, voiced ? 1.0f : 0.0f});
    // The corrected curve swings around the target pitch with 0.3 of the vibrato, so it runs close
    // to the source curve but stays apart from it.
    c.corrected_curve.push_back({voiced ? 1u : 0u, c.notes[note].target_pitch + 0.3f * vib, t, voiced ? 1.0f : 0.0f});
  }
  me::ContourVoice voice;
  voice.label = "Voice 1";
  voice.audible = true;
  // The voice keeps a fixed distance of four semitones above each target, with the same start and
  // end as the note.
  for (const me::ContourNote& n : c.notes) voice.intervals.push_back({n.start, n.end, n.target_pitch + 4.0f});
  c.voices.push_back(voice);
  for (int i = 0; i < 8; ++i)
    c.reference.push_back({c.notes[static_cast<std::size_t>(i)].start, c.notes[static_cast<std::size_t>(i)].end,
                           c.notes[static_cast<std::size_t>(i)].target_pitch, pitch_core::MatchStatus::Matched});
  // Pitch class 2 counted from C is D, in line with the D major rules of the project.
  c.key.best = me::ContourKeyCandidate{2, harmony_core::KeyMode::Major, 0.9f};
  c.key.confidence = 0.45f;
  // Dereferences best, so it has to follow the assignment above.
  c.key.candidates = {*c.key.best};
  return c;
}

// A sung take's overview: phrases with breaths between them.
me::Waveform take_waveform() {
  // The take has the timing of twenty_notes(), so the waveform's phrases line up with the notes
  // drawn over it.
  me::Waveform w;
  w.rate = 48000;
  w.frames = 12 * 48000;
  std::vector<pcm_core::LevelSpan> fine;
  // 480 spans of 1200 frames make 576000, exactly the 12 s of w.frames. One span lasts 0.025 s.
  for (int i = 0; i < 480; ++i) {
    const double t = 0.025 * i;
    // Time since the latest start on the 0.56 s grid: at 1.0 s, 0.6 leaves 0.04. The maximum keeps
    // times before the first note from going negative.
    const double in_note = std::fmod(std::max(t - 0.4, 0.0), 0.56);
    // Breaths and the lead-in stay at 0.02 instead of zero. Inside a note the level arcs from 0.3
    // up to 0.85 and back.
    const float env = t < 0.4 || in_note > 0.46 ? 0.02f : static_cast<float>(0.3 + 0.55 * std::sin(3.14159 * in_note / 0.46));
    // Varies between 0.7 and 1.0, so the phrases differ in height and the peak never exceeds 0.85.
    const float wobble = 0.85f + 0.15f * static_cast<float>(std::sin(t * 7.0));
    pcm_core::LevelSpan s;
    // Each span starts where the one before ended, without gaps or overlaps.
    s.start_frame = static_cast<std::uint64_t>(i) * 1200;
    s.end_frame = s.start_frame + 1200;
    s.peak = env * wobble;
    s.rms = 0.6f * s.peak;
    fine.push_back(s);
  }
  // A single level of detail is provided. It is moved, so fine must not be read afterwards.
  w.levels.push_back(std::move(fine));
  return w;
}

using Param = std::tuple<Picture, velt_kit::Language, bool>;
class WorkspaceBodyPictures : public ::testing::TestWithParam<Param> {};

TEST_P(WorkspaceBodyPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const auto [picture, language, dark] = GetParam();
  const Size size = picture_size(picture);
  ui_sdl_shell::ShellOptions options;
  options.title = "workspace";
  options.width = size.width;
  options.height = size.height;
  options.resizable = false;
  options.follow_color_scheme = false;
  auto shell = ui_sdl_shell::Shell::open(options);
  ASSERT_TRUE(shell);
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  const font_core::InstalledFonts fonts = font_core::install_fonts(harness.context());
  if (!fonts.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  // Units and pixels match one to one, since the window has the same size and the render scale is
  // 1.0.
  harness.set_screen({{0, 0}, {static_cast<float>(size.width), static_cast<float>(size.height)}});

  velt_kit::Theme theme = velt_kit::apply_accent(dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults(),
                                                 velt_kit::Accent::Orange);
  theme.reduced_motion = true;
  ViewState state = merrow::workspace_defaults();
  state.language = static_cast<std::uint8_t>(language);
  // Selects by note id: 4 and 5 start at 2.08 and 2.64 s.
  state.selection = {4, 5};
  state.canvas.zoom = picture == Picture::overview ? 2.5 : 1.0;
  state.canvas.offset = 3.0;
  state.lane_height = 140.0f;
  state.page_width = 292.0f;
  state.start_screen = false;
  // Set before the first frame, so the dialog is already there when its scope button is looked up.
  // Only the scope list has to be clicked open.
  state.export_open = picture == Picture::export_scopes;

  auto project = std::make_shared<me::Project>();
  project->name = "Starlight Lead";
  project->render.sample_rate = 48000;
  harmony_core::TargetRules rules;
  rules.scale = harmony_core::Scale::of(harmony_core::PitchClass::D, harmony_core::ScaleKind::Major);
  project->tuning.rules = rules;
  me::Track track;
  // Track and clip get different id bytes, and view.current_track and view.current_clip refer to
  // them below.
  track.id.uuid.bytes[0] = 1;
  me::Clip clip;
  clip.id.uuid.bytes[0] = 2;
  clip.reference = me::ReferenceTrack{};
  // The copies go inwards out: the clip must be complete before it enters the track, and the track
  // before it enters the project, as later changes to these locals would not reach the project.
  track.clips.push_back(clip);
  project->tracks.push_back(track);
  // The view points at this contour and at the waveform, so both locals must live as long as
  // frames are drawn.
  me::ContourRender contour = twenty_notes();
  const me::Waveform waveform = take_waveform();

  ViewContext view;
  view.project.project = project;
  view.current_track = track.id;
  view.current_clip = clip.id;
  view.contour = &contour;
  view.waveform = &waveform;
  view.language = language;
  view.player_enabled = true;
  view.status = merrow::AppStatus::Ready;
  // Lies inside the loop and within note 7, which sounds from 3.76 to 4.22 s.
  view.playhead = 4.1;
  view.loop_enabled = true;
  // Encloses notes 5 to 9 whole: the first starts at 2.64 and the last ends at 5.34 s.
  view.loop_range = std::pair{2.6, 5.4};
  view.level_a = 0.62f;
  view.level_b = 0.58f;
  // Named and kept for the whole test because RootInput receives its address in each frame.
  const WorkspaceBody body = show_workspace;

  // Draws the part the picture is about into a region that fills the screen. It captures by
  // reference, so state changed by a click in one frame is seen by the next.
  const auto draw = [&](ui_core::Context& ctx, std::vector<merrow::AppAction>& actions) {
    velt_kit::install_theme(theme, ctx);
    velt_kit::store_active_language(ctx, language);
    const ui_core::Rect screen = ctx.screen_rect();
    ui_core::Region root(ctx, ui_core::Id::global("pictures"), screen);
    switch (picture) {
      case Picture::popover: show_toolbar(root, view, state, actions); break;
      case Picture::guide_menu: {
        // Paints only the top 36 units, the strip behind the tools row; the menu opens over the
        // space below it.
        root.painter().rect_filled(ui_core::Rect{screen.min, {screen.max.x, screen.min.y + 36}}, ui_core::Radii{},
                                   theme.surface);
        ui_core::Region inner(ctx, ui_core::Id::global("pictures-stage"),
                              ui_core::Rect{screen.min + ui_core::Vec2{10, 4}, {screen.max.x - 10, screen.min.y + 32}});
        StageInputs in;
        in.total = contour.duration;
        in.has_guide = clip_has_guide(view);
        stage_tools_row(inner, view, state, in, actions);
        break;
      }
      case Picture::overview: {
        root.painter().rect_filled(screen, ui_core::Radii{}, theme.background);
        // Inset by 4 at top and bottom, so the strip is 42 of the window's 50 units high.
        ui_core::Region inner(ctx, ui_core::Id::global("pictures-overview"),
                              ui_core::Rect{screen.min + ui_core::Vec2{0, 4}, screen.max - ui_core::Vec2{0, 4}});
        overview_waveform(inner, view, state, contour.duration, actions);
        break;
      }
      case Picture::workspace: show_workspace(root, view, state, actions); break;
      case Picture::window:
      // Both pictures take the same path and differ through state.export_open and the later click.
      // The layout returns its actions, which replace the list where the other branches append to
      // it.
      case Picture::export_scopes: actions = show_root_layout(ctx, RootInput{view, false, &body}, state); break;
    }
  };
  // Every frame's atlas update goes to the renderer: each builds on the ones before.
  const auto frame = [&]() -> const ui_core::FrameOutput& {
    // Dropped when the frame ends. A popup opens here only because the views keep that in their
    // own state, not through an action.
    std::vector<merrow::AppAction> actions;
    const ui_core::FrameOutput& out = harness.frame([&](ui_core::Context& ctx) { draw(ctx, actions); });
    if (out.atlas_update) (*shell)->renderer().upload(*out.atlas_update);
    return out;
  };
  (void)frame();
  if (picture == Picture::export_scopes) (void)frame();  // the dialog placed before it is clicked
  // Open the popup by clicking its button, as a user would.
  if (picture == Picture::popover || picture == Picture::guide_menu || picture == Picture::export_scopes) {
    // Looks the button up by its text in the tested language, so the same key works for English
    // and Chinese.
    const std::string_view label =
        merrow::app_text(language, picture == Picture::popover    ? "scale.custom_popover_tip"
                                   : picture == Picture::guide_menu ? "view.references"
                                                                    : "export.scope_full");
    const ui_core::WidgetRecord* button = harness.widget_labelled(label);
    // Without this check a renamed label would crash on the next line; now the failure prints the
    // label it looked for.
    ASSERT_NE(button, nullptr) << label;
    harness.click_at(button->rect.center());
    (void)frame();
    // Parks the pointer in the bottom left corner, away from the clicked button, so the picture
    // carries no hover effect from it.
    harness.move_to({2, static_cast<float>(size.height) - 2});
  }
  std::vector<std::uint8_t> pixels;
  // Only these frames are rendered; the earlier ones just passed their atlas updates on. The third
  // is compared.
  for (int i = 0; i < 3; ++i) {
    const ui_core::FrameOutput& out = frame();
    (*shell)->renderer().render(out.painted, 1.0f, size.width, size.height, theme.background);
    pixels = (*shell)->renderer().read_pixels(size.width, size.height);
  }
  display_pictures::check_picture(MERROW_VIEWS_PICTURES_DIR, MERROW_VIEWS_PICTURES_OUT_DIR,
                                  picture_name(picture) + "-" + std::string(velt_kit::language_code(language)) +
                                      (dark ? "-dark" : "-light") + ".png",
                                  pixels, size.width, size.height, "UI_PICTURES_UPDATE");
}

// Both suites below use this, so the hyphens of picture names and language codes are replaced for
// each: scale-popover becomes scale_popover.
std::string param_name(const ::testing::TestParamInfo<Param>& p) {
  std::string name = picture_name(std::get<0>(p.param)) + "_" + std::string(velt_kit::language_code(std::get<1>(p.param))) +
                     (std::get<2>(p.param) ? "_dark" : "_light");
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Six pictures, two languages and two themes give 24 tests. The suite after it adds the whole
// window in two more languages, dark only.
INSTANTIATE_TEST_SUITE_P(
    Body, WorkspaceBodyPictures,
    ::testing::Combine(::testing::Values(Picture::popover, Picture::guide_menu, Picture::overview,
                                         Picture::workspace, Picture::window,
                                         Picture::export_scopes),
                       ::testing::Values(velt_kit::Language::en, velt_kit::Language::zh_cn),
                       ::testing::Bool()),
    param_name);
// The lane column's names where they are longest: elided, never cut at the divider.
INSTANTIATE_TEST_SUITE_P(LaneColumn, WorkspaceBodyPictures,
                         ::testing::Combine(::testing::Values(Picture::window),
                                            ::testing::Values(velt_kit::Language::ru,
                                                              velt_kit::Language::ja),
                                            ::testing::Values(true)),
                         param_name);

}  // namespace
}  // namespace merrow_views::workspace_body_pictures_test
