/*
 * Turns SDL events into the toolkit's input events, appended in order to a TranslatedInput that
 * also carries flags for quitting, window changes and drag hover, and the lists of dropped items.
 * translate_event does the routing and relies on the smaller translators for keys, modifiers and
 * buttons. Key, text, pointer and window events for other windows are skipped. Colour scheme
 * changes arrive as a registered user event.
 */
#include "ui-sdl-shell/input_translation.hpp"

#include "ui-sdl-shell/color_scheme.hpp"

#include <cmath>

#include "ui-core/utf8.hpp"

namespace ui_sdl_shell {

std::optional<ui_core::Key> translate_key(SDL_Keycode key) {
  // The ranges rely on both enumerations running in the same unbroken order: SDLK_c lies 2 after
  // SDLK_a, so it becomes the key 2 after Key::A.
  if (key >= SDLK_a && key <= SDLK_z)
    return static_cast<ui_core::Key>(static_cast<int>(ui_core::Key::A) + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9)
    return static_cast<ui_core::Key>(static_cast<int>(ui_core::Key::Num0) + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12)
    return static_cast<ui_core::Key>(static_cast<int>(ui_core::Key::F1) + (key - SDLK_F1));
  switch (key) {
    case SDLK_ESCAPE: return ui_core::Key::Escape;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return ui_core::Key::Enter;
    case SDLK_SPACE: return ui_core::Key::Space;
    case SDLK_TAB: return ui_core::Key::Tab;
    case SDLK_BACKSPACE: return ui_core::Key::Backspace;
    case SDLK_DELETE: return ui_core::Key::Delete;
    case SDLK_INSERT: return ui_core::Key::Insert;
    case SDLK_HOME: return ui_core::Key::Home;
    case SDLK_END: return ui_core::Key::End;
    case SDLK_PAGEUP: return ui_core::Key::PageUp;
    case SDLK_PAGEDOWN: return ui_core::Key::PageDown;
    case SDLK_LEFT: return ui_core::Key::ArrowLeft;
    case SDLK_RIGHT: return ui_core::Key::ArrowRight;
    case SDLK_UP: return ui_core::Key::ArrowUp;
    case SDLK_DOWN: return ui_core::Key::ArrowDown;
    case SDLK_MINUS: return ui_core::Key::Minus;
    case SDLK_EQUALS: return ui_core::Key::Equals;
    case SDLK_COMMA: return ui_core::Key::Comma;
    case SDLK_PERIOD: return ui_core::Key::Period;
    case SDLK_SLASH: return ui_core::Key::Slash;
    default: return std::nullopt;
  }
}

// Each mask covers the left and the right key, so either one sets the flag.
ui_core::Modifiers translate_modifiers(Uint16 mod) {
  return {(mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0};
}

namespace {

std::optional<ui_core::PointerButton> translate_button(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return ui_core::PointerButton::Primary;
    case SDL_BUTTON_RIGHT: return ui_core::PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE: return ui_core::PointerButton::Middle;
    default: return std::nullopt;
  }
}

}  // namespace

// The static makes the registration happen once, so each call gives the same number. SDL returns
// the highest Uint32 when it has no numbers left.
Uint32 color_scheme_event_type() {
  static const Uint32 type = SDL_RegisterEvents(1);
  return type;
}

// Only adds to out and never clears it, so several events can be gathered in one. Pass each drop
// event once only, because its text is freed here.
void translate_event(const SDL_Event& e, Uint32 window_id, float units_per_point, TranslatedInput& out) {
  // A scale that is zero, negative, NaN or infinite falls back to 1, which keeps the divisions
  // below finite. At 2 units per point, x = 300 becomes 150.
  if (!(units_per_point > 0.0f) || !std::isfinite(units_per_point)) units_per_point = 1.0f;
  const auto point = [&](Sint32 x, Sint32 y) {
    return ui_core::Vec2{static_cast<float>(x) / units_per_point, static_cast<float>(y) / units_per_point};
  };
  // SDL's mouse events carry no modifiers, so the current keyboard state is asked for instead. Key
  // events bring their own.
  const auto mods = [] { return translate_modifiers(static_cast<Uint16>(SDL_GetModState())); };
  switch (e.type) {
    case SDL_QUIT: out.quit_requested = true; break;
    case SDL_WINDOWEVENT:
      if (e.window.windowID != window_id) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: out.quit_requested = true; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: out.events.push_back(ui_core::WindowFocusEvent{true}); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: out.events.push_back(ui_core::WindowFocusEvent{false}); break;
        case SDL_WINDOWEVENT_LEAVE: out.events.push_back(ui_core::PointerGoneEvent{}); break;
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED: out.window_changed = true; break;
        default: break;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (e.key.windowID != window_id) break;
      const auto key = translate_key(e.key.keysym.sym);
      if (!key) break;
      out.events.push_back(ui_core::KeyEvent{*key, e.type == SDL_KEYDOWN, e.key.repeat != 0,
                                             translate_modifiers(e.key.keysym.mod)});
      break;
    }
    case SDL_TEXTINPUT:
      if (e.text.windowID != window_id) break;
      out.events.push_back(ui_core::TextEvent{ui_core::valid_utf8(e.text.text)});
      break;
    case SDL_TEXTEDITING: {
      if (e.edit.windowID != window_id) break;
      // An empty composition ends it.
      std::string text = ui_core::valid_utf8(e.edit.text);
      out.events.push_back(ui_core::ImeEvent{text.empty() ? ui_core::ImeEvent::Kind::Disabled : ui_core::ImeEvent::Kind::Preedit,
                                             std::move(text)});
      break;
    }
    case SDL_MOUSEMOTION:
      // SDL can make up mouse events from touches; those are left out here and for buttons.
      if (e.motion.windowID != window_id || e.motion.which == SDL_TOUCH_MOUSEID) break;
      out.events.push_back(ui_core::PointerMovedEvent{point(e.motion.x, e.motion.y)});
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.windowID != window_id || e.button.which == SDL_TOUCH_MOUSEID) break;
      const auto button = translate_button(e.button.button);
      if (!button) break;
      out.events.push_back(ui_core::PointerButtonEvent{point(e.button.x, e.button.y), *button,
                                                       e.type == SDL_MOUSEBUTTONDOWN, mods()});
      break;
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.windowID != window_id) break;
      // A flipped wheel reports both axes reversed, so the sign is turned back. With preciseY = 1
      // that gives +kWheelPointsPerLine normally and the negative of it when flipped.
      const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      // Wheel right moves the content left; wheel up (away from the user) moves it down.
      const ui_core::Vec2 d{-e.wheel.preciseX * flip * kWheelPointsPerLine, e.wheel.preciseY * flip * kWheelPointsPerLine};
      if (std::isfinite(d.x) && std::isfinite(d.y)) out.events.push_back(ui_core::WheelEvent{d, mods()});
      break;
    }
    case SDL_DROPCOMPLETE:
      // SDL gives window 0 when it names no window for the drop; that is taken as this one.
      if (e.drop.windowID == window_id || e.drop.windowID == 0) out.drag_hover = false;
      break;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
      // The free stands outside the window test, so a drop meant for another window does not leak
      // its text.
      if (e.drop.file != nullptr) {
        if (e.drop.windowID == window_id || e.drop.windowID == 0)
          (e.type == SDL_DROPFILE ? out.dropped_files.emplace_back(e.drop.file)
                                  : out.dropped_texts.emplace_back(ui_core::valid_utf8(e.drop.file)));
        SDL_free(e.drop.file);  // SDL hands the text over with the event
      }
      break;
    default:
      // The type is known only at run time, so it cannot be a case label. The second test keeps a
      // failed registration from matching. The event's code holds the portal's number: 1 is dark,
      // 2 is light, others mean no preference.
      if (e.type == color_scheme_event_type() && e.type != static_cast<Uint32>(-1))
        out.events.push_back(ui_core::SystemThemeEvent{
            system_theme(color_scheme_from_portal(static_cast<std::uint32_t>(e.user.code)))});
      break;
  }
}

// An empty result means the message says nothing about hovering, which differs from false. A drop
// counts as false because the drag ends with it.
std::optional<bool> xdnd_hover_change(std::string_view message_name) {
  if (message_name == "XdndEnter" || message_name == "XdndPosition") return true;
  if (message_name == "XdndLeave" || message_name == "XdndDrop") return false;
  return std::nullopt;
}

}  // namespace ui_sdl_shell
