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

using namespace ui_core;
using namespace velt_kit;
using display_pictures::use_fixture_display;
using kit_pictures::Canvas;
using kit_pictures::check_picture;
using kit_pictures::open_shell;

Theme still_theme(bool dark) {
  Theme t = dark ? theme_dark_defaults() : theme_light_defaults();
  t.reduced_motion = true;
  return t;
}

void background(Context& ctx, const Theme& theme) {
  const Rect screen = ctx.screen_rect();
  Painter(ctx, LayerId{}, screen).rect_filled(screen, Radii{}, theme.background);
}

class CalloutPictures : public ::testing::TestWithParam<bool> {};

TEST_P(CalloutPictures, MatchTheirPicture) {
  if (!use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const bool dark = GetParam();
  const int w = 900, h = 520;
  const Theme theme = still_theme(dark);
  Canvas canvas(w, h, open_shell("callouts", w, h), theme.background);
  ASSERT_TRUE(canvas.shell);
  const font_core::InstalledFonts fonts = font_core::install_fonts(canvas.harness.context());
  use_font_families(canvas.harness.context(), fonts.button, fonts.emphasis);
  auto ui = [&](Context& ctx) {
    install_theme(theme, ctx);
    background(ctx, theme);
    const char* titles[] = {"Analysis finished", "A new version is ready", "Export written", "Disk almost full",
                            "The plug-in could not be loaded"};
    const char* messages[] = {"", "Version 0.2.0 adds harmony voices and faster rendering.",
                              "The corrected take was saved beside the project.",
                              "Less than 500 MB are left on the project's drive.",
                              "The module failed its scan; the track plays without it."};
    const std::optional<std::string_view> actions[] = {std::nullopt, "Restart now", "Reveal", std::nullopt, "Remove"};
    // Left column: the five tones 426 wide (wide layout, action beside the texts).
    Region left(ctx, Id::global("left"), {{12, 12}, {12 + 426, static_cast<float>(h) - 12}});
    left.set_spacing({8, 10});
    for (int tone = 0; tone < 5; ++tone) {
      Callout c;
      c.tone = static_cast<Tone>(tone);
      c.title = titles[tone];
      c.message = messages[tone];
      c.action = actions[tone];
      c.closable = tone != 0;
      c.close_hint = "Dismiss";
      c.id = Id::global("callout").child(tone);
      callout_ui(c, left);
    }
    // Right column: 276 wide (the action on its own row) and 126 wide (narrow).
    Region mid(ctx, Id::global("mid"), {{460, 12}, {460 + 276, static_cast<float>(h) - 12}});
    mid.set_spacing({8, 10});
    Callout c;
    c.tone = Tone::Accent;
    c.title = "A new version is ready";
    c.message = "Version 0.2.0 adds harmony voices.";
    c.action = "Restart now";
    c.closable = true;
    c.close_hint = "Dismiss";
    c.id = Id::global("separate");
    callout_ui(c, mid);
    c.tone = Tone::Danger;
    c.icon = 61;
    c.title = "Download failed";
    c.message = "";
    c.action = "Try again";
    c.id = Id::global("separate-2");
    callout_ui(c, mid);
    Region narrow(ctx, Id::global("narrow"), {{752, 12}, {752 + 126, static_cast<float>(h) - 12}});
    narrow.set_spacing({8, 10});
    c.tone = Tone::Warning;
    c.icon = kToneDefaultIcon;
    c.title = "Disk almost full";
    c.message = "500 MB left.";
    c.action = std::nullopt;
    c.id = Id::global("narrow-1");
    callout_ui(c, narrow);
    c.tone = Tone::Success;
    c.closable = false;
    c.title = "Saved";
    c.message = "";
    c.id = Id::global("narrow-2");
    callout_ui(c, narrow);
  };
  canvas.frame(ui);
  canvas.frame(ui);
  check_picture(dark ? "callouts-dark.png" : "callouts-light.png", canvas.frame(ui), w, h);
}

INSTANTIATE_TEST_SUITE_P(Themes, CalloutPictures, ::testing::Values(true, false),
                         [](const auto& param_info) { return param_info.param ? std::string("dark") : std::string("light"); });

// Rows: active, inactive, maximized; columns: at rest, strip hovered, a button held, a
// button focused. Each cell is drawn in a frame of its own and pasted in.
TEST(WindowControlPictures, MatchTheirPicture) {
  if (!use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const int cell_w = 90, cell_h = 40, w = cell_w * 4, h = cell_h * 6;
  Canvas canvas(w, h, open_shell("window-controls", w, h), Color{});
  ASSERT_TRUE(canvas.shell);
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(w * h * 4), 0);
  for (int row = 0; row < 6; ++row) {
    const bool dark = row < 3;
    const Theme theme = still_theme(dark);
    canvas.clear = theme.background;
    const bool active = row % 3 != 1;
    const bool maximized = row % 3 == 2;
    for (int col = 0; col < 4; ++col) {
      const Vec2 origin{static_cast<float>(col * cell_w + 18), static_cast<float>(row * cell_h + 7)};
      std::optional<Id> focus;
      auto ui = [&](Context& ctx) {
        install_theme(theme, ctx);
        background(ctx, theme);
        Region strip(ctx, Id::global("titlebar"), {origin, {origin.x + 55, origin.y + 26}}, Layout::left_to_right());
        window_controls_ui(strip, titlebar_palette(ctx), maximized, active, window_action_labels(Language::en));
        if (focus) ctx.request_focus(*focus);
      };
      canvas.harness.event(PointerGoneEvent{});
      canvas.harness.release({0, 0});
      canvas.frame(ui);
      if (col == 1) canvas.harness.move_to(origin + Vec2{17, 3});
      if (col == 2) canvas.harness.move_to(origin + Vec2{48.5f, 13}).press(origin + Vec2{48.5f, 13});
      if (col == 3) {
        focus = window_control_id(WindowAction::Maximize);
        canvas.frame(ui);
        focus.reset();
      }
      const std::vector<std::uint8_t> pixels = canvas.frame(ui);
      for (int y = row * cell_h; y < (row + 1) * cell_h; ++y)
        for (int x = col * cell_w; x < (col + 1) * cell_w; ++x)
          for (int c = 0; c < 4; ++c) {
            const auto i = static_cast<std::size_t>((y * w + x) * 4 + c);
            picture[i] = pixels[i];
          }
      if (col == 2) canvas.harness.release(origin + Vec2{48.5f, 13});
      // Forget focus and hover between cells.
      canvas.frame([](Context& ctx) {
        for (const WindowAction a : {WindowAction::Minimize, WindowAction::Maximize, WindowAction::Close})
          ctx.surrender_focus(window_control_id(a));
      });
    }
  }
  check_picture("window-controls.png", picture, w, h);
}

}  // namespace callout_controls_pictures_test
