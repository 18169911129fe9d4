// Runs under the CTest Xvfb fixture (Mesa's software GL): the window's chrome drawn by the
// shell's GL3 renderer matches its committed PNGs. Title bar (dark, light, dirty, maximized),
// status bar, toast at full and fading opacity, drop overlay, start screen in English and
// simplified Chinese. UI_PICTURES_UPDATE=1 writes the pictures instead (look at them first).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "font-core/install_fonts.hpp"
#include "merrow-app/workspace_state.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "ui-sdl-shell/shell.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views {
namespace {

namespace me = merrow_engine;

// One window and one UI harness of the same size. The constructor sets them up, frames() draws and
// reads back the pixels, and check() holds them against the named picture. Tests must see that
// `shell` is set before calling frames(), which uses it unchecked.
struct Canvas {
  int w, h;
  std::unique_ptr<ui_sdl_shell::Shell> shell;
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  bool cjk = false;
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();

  Canvas(int width, int height, bool dark = true) : w(width), h(height) {
    ui_sdl_shell::ShellOptions options;
    options.title = "chrome";
    options.width = w;
    options.height = h;
    options.resizable = false;
    // The desktop's colour preference must not reach the pictures; the theme comes from `dark`
    // alone.
    options.follow_color_scheme = false;
    // A failure to open leaves `shell` null, which is what the tests assert on.
    if (auto s = ui_sdl_shell::Shell::open(options)) shell = std::move(*s);
    cjk = font_core::install_fonts(harness.context()).cjk;
    harness.set_screen({{0, 0}, {static_cast<float>(w), static_cast<float>(h)}});
    // With a step of zero the harness clock stands still between frames, so the pictures do not
    // depend on timing.
    harness.set_step(0.0);
    if (!dark) theme = velt_kit::theme_light_defaults();
    // Set last, because choosing the light theme replaces the whole theme and would undo it.
    theme.reduced_motion = true;
  }

  // Draws `ui` count times and returns the pixels of the last frame only; the vector is empty for
  // a count of zero.
  std::vector<std::uint8_t> frames(int count, const std::function<void(ui_core::Context&)>& ui) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < count; ++i) {
      const ui_core::FrameOutput& out = harness.frame([&](ui_core::Context& ctx) {
        velt_kit::install_theme(theme, ctx);
        ui(ctx);
      });
      // The upload comes before the render, since the frame's shapes may use glyphs that this very
      // update adds to the atlas.
      if (out.atlas_update) shell->renderer().upload(*out.atlas_update);
      // At scale 1 a UI unit is one pixel, so the screen rectangle set in the constructor fills
      // the w by h picture. What the UI leaves unpainted stays black.
      shell->renderer().render(out.painted, 1.0f, w, h, ui_core::Color::opaque(0, 0, 0));
      pixels = shell->renderer().read_pixels(w, h);
    }
    return pixels;
  }

  void check(const std::string& name, const std::vector<std::uint8_t>& pixels) {
    display_pictures::check_picture(MERROW_VIEWS_PICTURES_DIR, MERROW_VIEWS_PICTURES_OUT_DIR, name, pixels, w, h,
                                    "UI_PICTURES_UPDATE");
  }
};

// A 44.1 kHz project "Starlight Vocal Take" with a contour in B minor.
struct Scene {
  std::shared_ptr<me::Project> project = std::make_shared<me::Project>();
  me::ContourRender contour;
  merrow::Notice notice{"Analyzed Starlight Vocal Take \u00B7 17 notes \u00B7 Auto-Key: B Minor (62%)",
                        merrow::NoticeKind::Success, {}};
  ViewContext view;
  ViewState state = merrow::workspace_defaults();

  // The view points at members of this object, so a scene must stay in place for as long as its
  // view is drawn.
  Scene() {
    project->name = "Starlight Vocal Take";
    project->render.sample_rate = 44100;
    // The contour agrees with the notice's text: 17 notes, and pitch class 11 counted from C as 0,
    // which is B, in minor at 0.62, shown there as 62%.
    contour.notes.resize(17);
    contour.key.best = me::ContourKeyCandidate{11, harmony_core::KeyMode::Minor, 1.0f};
    contour.key.confidence = 0.62f;
    view.project.project = project;
    view.contour = &contour;
    view.detector = merrow::DetectorChoice::SwiftF0;
    // `recent` is declared last but already filled here, as member initializers run before the
    // constructor's body.
    view.recent_files = recent;
    state.start_screen = false;
  }
  std::vector<std::filesystem::path> recent = {"/home/user/takes/verse-2.merrow", "/home/user/takes/chorus lead.wav"};
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test itself.
#define SKIP_WITHOUT_DISPLAY() \
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)"

TEST(ChromePictures, TitleBar) {
  SKIP_WITHOUT_DISPLAY();
  const struct {
    const char* name;
    bool dark, dirty, maximized;
  } cases[] = {{"titlebar-dark.png", true, false, false},
               {"titlebar-light.png", false, false, false},
               {"titlebar-dirty.png", true, true, false},
               {"titlebar-maximized.png", true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new canvas for each case, so no UI state carries over from one picture to the next.
    Canvas canvas(990, 44, c.dark);
    ASSERT_TRUE(canvas.shell);
    // The maximized state is fed in through the harness; the real window keeps its size, and so
    // does the picture.
    canvas.harness.set_viewport(ui_core::ViewportState{c.maximized, false, true});
    Scene scene;
    scene.view.dirty = c.dirty;
    Actions actions;
    const auto pixels = canvas.frames(3, [&](ui_core::Context& ctx) {
      (void)show_titlebar(ctx, scene.view, scene.state, actions);
    });
    canvas.check(c.name, pixels);
  }
}

TEST(ChromePictures, StatusBar) {
  SKIP_WITHOUT_DISPLAY();
  Canvas canvas(990, 29);
  ASSERT_TRUE(canvas.shell);
  Scene scene;
  const auto pixels = canvas.frames(3, [&](ui_core::Context& ctx) { show_status_bar(ctx, scene.view, scene.state); });
  canvas.check("status-bar.png", pixels);
}

TEST(ChromePictures, ToastAtFullAndFadingOpacity) {
  const struct {
    const char* name;
    // The notice's age is given directly, as the clock does not move: at 1.0 the toast is at full
    // opacity, at 4.8 it is fading.
    float age;
  } cases[] = {{"toast.png", 1.0f}, {"toast-fading.png", 4.8f}};
  SKIP_WITHOUT_DISPLAY();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(990, 110);
    ASSERT_TRUE(canvas.shell);
    Scene scene;
    scene.view.notice = &scene.notice;
    scene.view.notice_age = c.age;
    scene.state.lane_shown = false;
    Actions actions;
    const auto pixels = canvas.frames(3, [&](ui_core::Context& ctx) {
      // Painted first so that the fading toast blends with the theme's background and not with the
      // black the frame is cleared to.
      ui_core::Painter(ctx, {}, ctx.screen_rect()).rect_filled(ctx.screen_rect(), {}, canvas.theme.background);
      show_floating_toast(ctx, scene.view, scene.state, actions);
    });
    canvas.check(c.name, pixels);
  }
}

TEST(ChromePictures, DropOverlay) {
  SKIP_WITHOUT_DISPLAY();
  Canvas canvas(480, 320);
  ASSERT_TRUE(canvas.shell);
  Scene scene;
  const auto pixels = canvas.frames(3, [&](ui_core::Context& ctx) {
    // The overlay is drawn over the theme's background, as nothing else of the window is shown in
    // this picture.
    ui_core::Painter(ctx, {}, ctx.screen_rect()).rect_filled(ctx.screen_rect(), {}, canvas.theme.background);
    show_drop_overlay(ctx, scene.view);
  });
  canvas.check("drop-overlay.png", pixels);
}

TEST(ChromePictures, StartScreen) {
  SKIP_WITHOUT_DISPLAY();
  for (velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn}) {
    const std::string code(velt_kit::language_code(language));
    SCOPED_TRACE(code);
    Canvas canvas(720, 560);
    ASSERT_TRUE(canvas.shell);
    // Checked before the language matters, so without the font the English picture is skipped as
    // well: the skip leaves the whole test in the first round.
    if (!canvas.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
    Scene scene;
    // The language is set in two places, in the view here and in the context inside each frame,
    // and both must name the same one.
    scene.view.language = language;
    scene.state.start_screen = true;
    Actions actions;
    const auto pixels = canvas.frames(4, [&](ui_core::Context& ctx) {
      velt_kit::store_active_language(ctx, language);
      ui_core::Painter(ctx, {}, ctx.screen_rect()).rect_filled(ctx.screen_rect(), {}, canvas.theme.background);
      show_start_screen(ctx, scene.view, scene.state, actions);
    });
    // The language code is part of the file name, so each language has a picture of its own.
    canvas.check("start-screen-" + code + ".png", pixels);
  }
}

}  // namespace
}  // namespace merrow_views

#undef SKIP_WITHOUT_DISPLAY
