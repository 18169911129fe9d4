// The title bar's window controls: minimize, maximize (restore while maximized) and close,
// drawn as three small discs that show their glyphs while the strip is hovered or a button
// has keyboard focus. Minimize and maximize go to the platform window through the context's
// window requests; close goes back to the caller, which decides (unsaved changes). Also the
// title bar's drag request and the kit's starting point for the application window's
// description.
//
// Stateless; GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ui-core/region.hpp"
#include "ui-core/window.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme_style.hpp"

namespace velt_kit {

enum class WindowAction : std::uint8_t { Close = 0, Minimize = 1, Maximize = 2 };

// Read from the context's current style.
struct TitlebarPalette {
  Color panel_fill;
  Color text;
  Color weak_text;
  Color selection_fill;  // the focus ring of the controls
  Color noninteractive_border;
};

struct WindowActionLabels {
  std::string_view close, minimize, maximize, restore;
};

// "window.close", "window.minimize", "window.maximize", "window.restore" of the kit catalogue.
WindowActionLabels window_action_labels(Language language);
TitlebarPalette titlebar_palette(ui_core::Context& ctx);

// The 55 x 26 strip; true in the frame the close button was clicked (pointer or keyboard).
bool window_controls_ui(ui_core::Region& region, const TitlebarPalette& palette, bool maximized, bool window_active,
                        const WindowActionLabels& labels);

// Where a button's centre lies from the strip's left edge (Minimize 6.5, Maximize 27.5,
// Close 48.5), and its widget id.
float window_control_offset(WindowAction action);
ui_core::Id window_control_id(WindowAction action);

// The disc's colour: the action's colour, grey for an inactive window, darkened while held.
Color window_control_color(WindowAction action, bool window_active, bool held);

// Asks the platform window to begin a pointer-driven move (the title bar's drag area).
void start_window_drag(ui_core::Context& ctx);
// The application window's description with the title set and the kit's own title bar on.
ui_core::WindowDescription viewport_builder_with_title(std::string_view title);

}  // namespace velt_kit
