// A frame's input as the shell delivers it: the frame time, the screen, and the events in
// the order they happened. Widgets read this queue (and consume keys from it); ImGui gets the
// same events through its own queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui-core/geometry.hpp"

namespace ui_core {

enum class Key : std::uint8_t {
  Escape, Enter, Space, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
  ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Minus, Equals, Comma, Period, Slash,
};

// Command is Ctrl on this platform.
struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };
inline constexpr int kPointerButtons = 3;

struct KeyEvent {
  Key key;
  bool pressed = true;  // false: released
  bool repeat = false;
  Modifiers modifiers;
};
struct TextEvent {
  std::string text;  // UTF-8 typed text
};
// Input-method events: a pre-edit (composition) text, a commit, or the end of composition.
struct ImeEvent {
  enum class Kind : std::uint8_t { Enabled, Preedit, Commit, Disabled };
  Kind kind;
  std::string text;
};
struct PointerMovedEvent {
  Vec2 position;
};
struct PointerButtonEvent {
  Vec2 position;
  PointerButton button = PointerButton::Primary;
  bool pressed = true;
  Modifiers modifiers;
};
struct PointerGoneEvent {};
// Precise wheel in points (positive y scrolls content down).
struct WheelEvent {
  Vec2 delta;
  Modifiers modifiers;
};
struct WindowFocusEvent {
  bool focused = true;
};
// The desktop's light or dark preference, sent by the shell once at start and once per change.
enum class SystemTheme : std::uint8_t { no_preference, dark, light };
struct SystemThemeEvent {
  SystemTheme theme = SystemTheme::no_preference;
};

using Event = std::variant<KeyEvent, TextEvent, ImeEvent, PointerMovedEvent, PointerButtonEvent,
                           PointerGoneEvent, WheelEvent, WindowFocusEvent, SystemThemeEvent>;

struct ViewportState {
  bool maximized = false;
  bool fullscreen = false;
  bool focused = true;
};

// The main window's viewport; other ids are the toolkit's secondary windows.
inline constexpr std::uint64_t kRootViewport = 0;

struct FrameInput {
  double time = 0.0;                  // seconds
  Rect screen{{0, 0}, {800, 600}};    // points
  float pixels_per_point = 1.0f;
  std::optional<ViewportState> viewport;  // none: the shell has not reported one
  std::uint64_t viewport_id = kRootViewport;  // the viewport this frame draws
  std::vector<Event> events;
};

}  // namespace ui_core
