/*
 * Checks the pure parts of the SDL shell by feeding them hand-built values and comparing what
 * comes back, so no window, display or bus is needed. The input tests fill an SDL_Event, pass it
 * through the local translate helper and read the toolkit events, dropped files or flags it
 * yields. The remaining tests call the drag-message, hit-zone, portal-value, cursor and error-text
 * functions directly, mostly from tables of cases. Tests share no mutable state, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ui-sdl-shell/color_scheme.hpp"
#include "ui-sdl-shell/hit_test.hpp"
#include "ui-sdl-shell/input_translation.hpp"
#include "ui-sdl-shell/shell.hpp"

namespace shell_input_test {

// A zeroed SDL_Event has window id 0, so a key event must be given this id or the translation
// drops it.
constexpr Uint32 kWindow = 7;

// Starts from a fresh result on each call, so one event can be altered and translated again
// without earlier output showing up.
ui_sdl_shell::TranslatedInput translate(const SDL_Event& e, float units_per_point = 1.0f) {
  ui_sdl_shell::TranslatedInput out;
  ui_sdl_shell::translate_event(e, kWindow, units_per_point, out);
  return out;
}

TEST(ShellInput, KeysTextAndCompositionBecomeToolkitEvents) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = kWindow;
  e.key.keysym.sym = SDLK_z;
  e.key.keysym.mod = KMOD_LCTRL | KMOD_RSHIFT;
  auto out = translate(e);
  // Stops the test here on a wrong count, because indexing an empty list below would be undefined.
  ASSERT_EQ(out.events.size(), 1u);
  const auto& key = std::get<ui_core::KeyEvent>(out.events[0]);
  EXPECT_EQ(key.key, ui_core::Key::Z);
  EXPECT_TRUE(key.pressed);
  // Left Ctrl and right Shift both count, so a modifier is recognised from either side of the
  // keyboard.
  EXPECT_EQ(key.modifiers, (ui_core::Modifiers{true, true, false}));

  e.key.keysym.sym = SDLK_CAPSLOCK;  // not a key the toolkit knows
  EXPECT_TRUE(translate(e).events.empty());
  e.key.windowID = kWindow + 1;  // another window's key
  // Moving off Caps Lock leaves the foreign window id as the reason for the empty result.
  e.key.keysym.sym = SDLK_a;
  EXPECT_TRUE(translate(e).events.empty());

  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  t.text.windowID = kWindow;
  // The first three bytes are valid UTF-8 for one character; 0xFF can never occur in UTF-8 and
  // comes out as U+FFFD (EF BF BD).
  std::strcpy(t.text.text, "\xE7\x9B\xB4\xFF");
  out = translate(t);
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(std::get<ui_core::TextEvent>(out.events[0]).text, "直\xEF\xBF\xBD");

  SDL_Event c{};
  c.type = SDL_TEXTEDITING;
  c.edit.windowID = kWindow;
  std::strcpy(c.edit.text, "zhi");
  out = translate(c);
  EXPECT_EQ(std::get<ui_core::ImeEvent>(out.events[0]).kind, ui_core::ImeEvent::Kind::Preedit);
  // An empty composition string means the composition ended, so it is reported as Disabled and not
  // as an empty Preedit.
  c.edit.text[0] = 0;
  out = translate(c);
  EXPECT_EQ(std::get<ui_core::ImeEvent>(out.events[0]).kind, ui_core::ImeEvent::Kind::Disabled);
}

TEST(ShellInput, PointerAndWheelAreInPoints) {
  SDL_Event b{};
  b.type = SDL_MOUSEBUTTONDOWN;
  b.button.windowID = kWindow;
  b.button.button = SDL_BUTTON_RIGHT;
  b.button.x = 200;
  b.button.y = 100;
  // At two units per point, (200, 100) becomes (100, 50).
  auto out = translate(b, 2.0f);
  const auto& press = std::get<ui_core::PointerButtonEvent>(out.events[0]);
  EXPECT_EQ(press.position, (ui_core::Vec2{100, 50}));
  EXPECT_EQ(press.button, ui_core::PointerButton::Secondary);
  b.button.which = SDL_TOUCH_MOUSEID;  // touch is not a pointer here
  EXPECT_TRUE(translate(b).events.empty());

  SDL_Event w{};
  w.type = SDL_MOUSEWHEEL;
  w.wheel.windowID = kWindow;
  // Only the precise fields are set, so the integer ones stay 0. One wheel step is 40 points: 0.5
  // vertically gives 20, while 1.0 horizontally gives -40 because that axis changes sign.
  w.wheel.preciseY = 0.5f;
  w.wheel.preciseX = 1.0f;
  out = translate(w);
  EXPECT_EQ(std::get<ui_core::WheelEvent>(out.events[0]).delta, (ui_core::Vec2{-40.0f, 20.0f}));
  // A flipped direction negates both axes of the same input.
  w.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  out = translate(w);
  EXPECT_EQ(std::get<ui_core::WheelEvent>(out.events[0]).delta, (ui_core::Vec2{40.0f, -20.0f}));
}

TEST(ShellInput, DropsAndWindowEvents) {
  SDL_Event d{};
  d.type = SDL_DROPFILE;
  d.drop.windowID = kWindow;
  d.drop.file = SDL_strdup("/home/u/take 1.wav");  // freed by the translation, as SDL expects
  auto out = translate(d);
  EXPECT_EQ(out.dropped_files, (std::vector<std::string>{"/home/u/take 1.wav"}));
  // A name that is not UTF-8 keeps its bytes, or the file could never be opened.
  d.drop.file = SDL_strdup("/home/u/t\xE9st.wav");
  // Needs its own SDL_strdup copy, since the previous translation freed the first one.
  EXPECT_EQ(translate(d).dropped_files, (std::vector<std::string>{"/home/u/t\xE9st.wav"}));
  d.type = SDL_DROPCOMPLETE;
  // Clears the pointer that the last translation freed; this event carries no file.
  d.drop.file = nullptr;
  // False says the hover ended, which differs from an empty optional, meaning the event says
  // nothing about hovering.
  EXPECT_EQ(translate(d).drag_hover, std::optional<bool>(false));
  SDL_Event w{};
  w.type = SDL_WINDOWEVENT;
  w.window.windowID = kWindow;
  w.window.event = SDL_WINDOWEVENT_CLOSE;
  EXPECT_TRUE(translate(w).quit_requested);
  w.window.event = SDL_WINDOWEVENT_EXPOSED;
  EXPECT_TRUE(translate(w).window_changed);
  w.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  EXPECT_FALSE(std::get<ui_core::WindowFocusEvent>(translate(w).events[0]).focused);
}

TEST(ShellInput, DragAndDropMessagesEnterAndLeave) {
  const struct {
    const char* name;
    std::optional<bool> hover;
  } cases[] = {{"XdndEnter", true}, {"XdndPosition", true}, {"XdndLeave", false},
               {"XdndDrop", false}, {"XdndStatus", std::nullopt}, {"WM_PROTOCOLS", std::nullopt}};
  // XdndStatus is a target's answer to the drag source and WM_PROTOCOLS is unrelated to dragging,
  // so neither changes the hover state.
  for (const auto& c : cases) EXPECT_EQ(ui_sdl_shell::xdnd_hover_change(c.name), c.hover) << c.name;
}

TEST(ShellHitTest, EdgesResizeTheTitleBarMovesControlsStayClickable) {
  ui_sdl_shell::WindowZones z;
  z.move = {{{0, 0}, {800, 40}}};
  // Lies inside the move strip, so a point such as (750, 20) is in both zones and shows that
  // controls win.
  z.controls = {{{700, 0}, {800, 40}}};
  const ui_core::Vec2 size{800, 600};
  const struct {
    ui_core::Vec2 p;
    bool resizable;
    ui_sdl_shell::HitZone zone;
  } cases[] = {
      {{2, 2}, true, ui_sdl_shell::HitZone::resize_top_left},
      {{10, 2}, true, ui_sdl_shell::HitZone::resize_top_left},
      {{400, 2}, true, ui_sdl_shell::HitZone::resize_top},
      {{798, 300}, true, ui_sdl_shell::HitZone::resize_right},
      {{795, 595}, true, ui_sdl_shell::HitZone::resize_bottom_right},
      {{2, 590}, true, ui_sdl_shell::HitZone::resize_bottom_left},
      {{400, 20}, true, ui_sdl_shell::HitZone::move},
      {{750, 20}, true, ui_sdl_shell::HitZone::normal},
      {{750, 2}, true, ui_sdl_shell::HitZone::normal},
      {{400, 300}, true, ui_sdl_shell::HitZone::normal},
      {{400, 2}, false, ui_sdl_shell::HitZone::move},
      {{798, 300}, false, ui_sdl_shell::HitZone::normal},
      {{std::numeric_limits<float>::quiet_NaN(), 1}, true, ui_sdl_shell::HitZone::normal},
  };
  // Controls beat even the resize edge, as (750, 2) shows. Corners reach further along an edge
  // than its thin border: (10, 2) is still top left. Without resizing, (400, 2) falls through to
  // the strip and (798, 300) to normal. A NaN coordinate matches no zone.
  for (const auto& c : cases)
    EXPECT_EQ(ui_sdl_shell::hit_zone(z, c.p, size, c.resizable), c.zone) << c.p.x << "," << c.p.y << " " << c.resizable;
  EXPECT_EQ(ui_sdl_shell::to_sdl(ui_sdl_shell::HitZone::move), SDL_HITTEST_DRAGGABLE);
  EXPECT_EQ(ui_sdl_shell::to_sdl(ui_sdl_shell::HitZone::resize_bottom_left), SDL_HITTEST_RESIZE_BOTTOMLEFT);
}

TEST(ShellServices, PortalValuesCursorsAndErrorTexts) {
  EXPECT_EQ(ui_sdl_shell::color_scheme_from_portal(0), ui_sdl_shell::ColorScheme::no_preference);
  EXPECT_EQ(ui_sdl_shell::color_scheme_from_portal(1), ui_sdl_shell::ColorScheme::prefer_dark);
  EXPECT_EQ(ui_sdl_shell::color_scheme_from_portal(2), ui_sdl_shell::ColorScheme::prefer_light);
  // Values outside the known ones count as no preference.
  EXPECT_EQ(ui_sdl_shell::color_scheme_from_portal(7), ui_sdl_shell::ColorScheme::no_preference);
  EXPECT_EQ(ui_sdl_shell::system_cursor(ui_core::CursorIcon::text), SDL_SYSTEM_CURSOR_IBEAM);
  EXPECT_EQ(ui_sdl_shell::system_cursor(ui_core::CursorIcon::resize_horizontal), SDL_SYSTEM_CURSOR_SIZEWE);
  EXPECT_EQ((ui_sdl_shell::ShellError{ui_sdl_shell::ShellError::Kind::gl_unusable, "no glCreateShader"}).display(),
            "OpenGL 3.3 is not usable here: no glCreateShader");
}

}  // namespace shell_input_test
