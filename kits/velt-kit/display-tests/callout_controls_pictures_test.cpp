// Pictures of callouts (every tone, wide, separate action row, narrow) and of the window
// controls in their states, in the dark and the light theme, under the Xvfb fixture.
// UI_PICTURES_UPDATE=1 writes them instead (look at them before committing).
#include <gtest/gtest.h>

#include "font-core/install_fonts.hpp"
#include "kit_pictures.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/hosted/window_controls.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/callout.hpp"

namespace callout_controls_pictures_test {

// Reduced motion keeps animations from making the pixels depend on when a frame is drawn.
velt_kit::Theme still_theme(bool dark) {
  velt_kit::Theme t = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  t.reduced_motion = true;
  return t;
}

// Has to be drawn before the widgets, since it fills the whole screen.
void background(ui_core::Context& ctx, const velt_kit::Theme& theme) {
  const ui_core::Rect screen = ctx.screen_rect();
  ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
}

// The parameter is true for the dark theme and false for the light one.
class CalloutPictures : public ::testing::TestWithParam<bool> {};

TEST_P(CalloutPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const bool dark = GetParam();
  const int w = 900, h = 520;
  const velt_kit::Theme theme = still_theme(dark);
  kit_pictures::Canvas canvas(w, h, kit_pictures::open_shell("callouts", w, h), theme.background);
  ASSERT_TRUE(canvas.shell);
  const font_core::InstalledFonts fonts = font_core::install_fonts(canvas.harness.context());
  velt_kit::use_font_families(canvas.harness.context(), fonts.button, fonts.emphasis);
  // Run once for each frame, so everything is laid out anew and the ids must stay the same from
  // frame to frame.
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::install_theme(theme, ctx);
    background(ctx, theme);
    // The three arrays are indexed by the tone's numeric value, so their order follows the enum
    // and each needs five entries.
    const char* titles[] = {"Analysis finished", "A new version is ready", "Export written", "Disk almost full",
                            "The plug-in could not be loaded"};
    const char* messages[] = {"", "Version 0.2.0 adds harmony voices and faster rendering.",
                              "The corrected take was saved beside the project.",
                              "Less than 500 MB are left on the project's drive.",
                              "The module failed its scan; the track plays without it."};
    const std::optional<std::string_view> actions[] = {std::nullopt, "Restart now", "Reveal", std::nullopt, "Remove"};
    // Left column: the five tones 426 wide (wide layout, action beside the texts).
    ui_core::Region left(ctx, ui_core::Id::global("left"), {{12, 12}, {12 + 426, static_cast<float>(h) - 12}});
    left.set_spacing({8, 10});
    for (int tone = 0; tone < 5; ++tone) {
      velt_kit::Callout c;
      c.tone = static_cast<velt_kit::Tone>(tone);
      c.title = titles[tone];
      c.message = messages[tone];
      c.action = actions[tone];
      // The first tone is drawn without a close button, so both forms are in the picture.
      c.closable = tone != 0;
      c.close_hint = "Dismiss";
      // A child id for each tone keeps the five callouts apart, as they share one base id.
      c.id = ui_core::Id::global("callout").child(tone);
      velt_kit::callout_ui(c, left);
    }
    // Right column: 276 wide (the action on its own row) and 126 wide (narrow).
    ui_core::Region mid(ctx, ui_core::Id::global("mid"), {{460, 12}, {460 + 276, static_cast<float>(h) - 12}});
    mid.set_spacing({8, 10});
    // This one object is reused for the four callouts that follow. Whatever is not set again
    // carries over, such as the close button and its hint, and each needs a new id.
    velt_kit::Callout c;
    c.tone = velt_kit::Tone::Accent;
    c.title = "A new version is ready";
    c.message = "Version 0.2.0 adds harmony voices.";
    c.action = "Restart now";
    c.closable = true;
    c.close_hint = "Dismiss";
    c.id = ui_core::Id::global("separate");
    velt_kit::callout_ui(c, mid);
    c.tone = velt_kit::Tone::Danger;
    c.icon = 61;
    c.title = "Download failed";
    c.message = "";
    c.action = "Try again";
    c.id = ui_core::Id::global("separate-2");
    callout_ui(c, mid);
    ui_core::Region narrow(ctx, ui_core::Id::global("narrow"), {{752, 12}, {752 + 126, static_cast<float>(h) - 12}});
    narrow.set_spacing({8, 10});
    c.tone = velt_kit::Tone::Warning;
    // Takes back the icon set for the failed download, which would otherwise carry over.
    c.icon = velt_kit::kToneDefaultIcon;
    c.title = "Disk almost full";
    c.message = "500 MB left.";
    c.action = std::nullopt;
    c.id = ui_core::Id::global("narrow-1");
    callout_ui(c, narrow);
    c.tone = velt_kit::Tone::Success;
    c.closable = false;
    c.title = "Saved";
    c.message = "";
    c.id = ui_core::Id::global("narrow-2");
    callout_ui(c, narrow);
  };
  // Two frames are drawn and thrown away, so that the third, which is compared, no longer depends
  // on first-frame state.
  canvas.frame(ui);
  canvas.frame(ui);
  kit_pictures::check_picture(dark ? "callouts-dark.png" : "callouts-light.png", canvas.frame(ui), w, h);
}

// The generator names the cases "dark" and "light" in place of an index.
INSTANTIATE_TEST_SUITE_P(Themes, CalloutPictures, ::testing::Values(true, false),
                         [](const auto& param_info) { return param_info.param ? std::string("dark") : std::string("light"); });

// Rows: active, inactive, maximized; columns: at rest, strip hovered, a button held, a
// button focused. Each cell is drawn in a frame of its own and pasted in.
TEST(WindowControlPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  // Four columns of 90 and six rows of 40 give a picture of 360 by 240: three window states in
  // each of two themes.
  const int cell_w = 90, cell_h = 40, w = cell_w * 4, h = cell_h * 6;
  kit_pictures::Canvas canvas(w, h, kit_pictures::open_shell("window-controls", w, h), ui_core::Color{});
  ASSERT_TRUE(canvas.shell);
  // Four bytes a pixel, 345,600 in all, filled cell by cell below.
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(w * h * 4), 0);
  for (int row = 0; row < 6; ++row) {
    const bool dark = row < 3;
    const velt_kit::Theme theme = still_theme(dark);
    canvas.clear = theme.background;
    // Rows 0 to 2 are dark and 3 to 5 light, and the remainder picks the state. Row 4 is light and
    // inactive (4 % 3 = 1); row 5 is light, active and maximized.
    const bool active = row % 3 != 1;
    const bool maximized = row % 3 == 2;
    for (int col = 0; col < 4; ++col) {
      // The 55 by 26 strip sits about centred in its cell. Row 4, column 2 puts it at x = 2 * 90 +
      // 18 = 198 and y = 4 * 40 + 7 = 167.
      const ui_core::Vec2 origin{static_cast<float>(col * cell_w + 18), static_cast<float>(row * cell_h + 7)};
      std::optional<ui_core::Id> focus;
      auto ui = [&](ui_core::Context& ctx) {
        velt_kit::install_theme(theme, ctx);
        background(ctx, theme);
        ui_core::Region strip(ctx, ui_core::Id::global("titlebar"), {origin, {origin.x + 55, origin.y + 26}},
                              ui_core::Layout::left_to_right());
        velt_kit::window_controls_ui(strip, velt_kit::titlebar_palette(ctx), maximized, active,
                                     velt_kit::window_action_labels(velt_kit::Language::en));
        if (focus) ctx.request_focus(*focus);
      };
      // Each cell starts with the pointer gone and no button down, and a frame lets the controls
      // take that in before the new state is set up.
      canvas.harness.event(ui_core::PointerGoneEvent{});
      canvas.harness.release({0, 0});
      canvas.frame(ui);
      if (col == 1) canvas.harness.move_to(origin + ui_core::Vec2{17, 3});
      // The press is left without a release until the cell has been copied, so the button is drawn
      // held. The point lies near the right end of the strip, within the last button.
      if (col == 2) canvas.harness.move_to(origin + ui_core::Vec2{48.5f, 13}).press(origin + ui_core::Vec2{48.5f, 13});
      if (col == 3) {
        focus = velt_kit::window_control_id(velt_kit::WindowAction::Maximize);
        // This frame makes the focus request; clearing it afterwards means the copied frame shows
        // focus that was kept, not asked for again.
        canvas.frame(ui);
        focus.reset();
      }
      const std::vector<std::uint8_t> pixels = canvas.frame(ui);
      for (int y = row * cell_h; y < (row + 1) * cell_h; ++y)
        for (int x = col * cell_w; x < (col + 1) * cell_w; ++x)
          for (int c = 0; c < 4; ++c) {
            // The frame and the picture have the same size, so one index serves both. The first
            // pixel of row 1, column 1 is at (40 * 360 + 90) * 4 = 57,960.
            const auto i = static_cast<std::size_t>((y * w + x) * 4 + c);
            picture[i] = pixels[i];
          }
      // Ends the press only after the copy, so it does not reach into the next cell.
      if (col == 2) canvas.harness.release(origin + ui_core::Vec2{48.5f, 13});
      // Forget focus and hover between cells.
      canvas.frame([](ui_core::Context& ctx) {
        for (const velt_kit::WindowAction a :
             {velt_kit::WindowAction::Minimize, velt_kit::WindowAction::Maximize, velt_kit::WindowAction::Close})
          ctx.surrender_focus(velt_kit::window_control_id(a));
      });
    }
  }
  // Compared once, after all 24 cells are pasted, so a fault in a single cell shows up as a
  // difference in the one picture.
  kit_pictures::check_picture("window-controls.png", picture, w, h);
}

}  // namespace callout_controls_pictures_test
