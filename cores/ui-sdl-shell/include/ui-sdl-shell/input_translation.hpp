// SDL's events as the toolkit's frame events. Window coordinates are divided by
// `units_per_point` (window units per point) so widgets see points.
#pragma once

#include <SDL.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui-core/input.hpp"

namespace ui_sdl_shell {

// One wheel notch in points.
inline constexpr float kWheelPointsPerLine = 40.0f;

struct TranslatedInput {
  std::vector<ui_core::Event> events;
  // Paths as the file system's bytes (a name that is not UTF-8 still opens); show them with
  // ui_core::valid_utf8.
  std::vector<std::string> dropped_files;
  std::vector<std::string> dropped_texts;
  bool quit_requested = false;
  bool window_changed = false;  // resized, exposed, shown: draw again
  // A drag with files entered (true) or left (false) the window; the latest change wins.
  std::optional<bool> drag_hover;
};

// The drag change an X11 drag-and-drop client message stands for, by the message's atom
// name: XdndEnter and XdndPosition enter, XdndLeave and XdndDrop leave; anything else none.
std::optional<bool> xdnd_hover_change(std::string_view message_name);

// The SDL event type that carries a colour-scheme change (the portal's value in `user.code`)
// from the watch's thread to the shell; registered with SDL on first use.
Uint32 color_scheme_event_type();

std::optional<ui_core::Key> translate_key(SDL_Keycode key);
ui_core::Modifiers translate_modifiers(Uint16 mod);
// Appends what `e` means to `out`; events of other windows are for their own shells.
void translate_event(const SDL_Event& e, Uint32 window_id, float units_per_point, TranslatedInput& out);

}  // namespace ui_sdl_shell
