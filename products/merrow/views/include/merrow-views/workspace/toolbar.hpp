// The workspace toolbar: the transport bar (play, stop, loop, record, the time readout, the
// A/B switch and, on wide rows, the level meter), the scale group (lock, tonic and scale
// selects, the custom-scale popover, snap) and the companion plug-in button at the right.
// Rows adapt to their width by fixed thresholds instead of wrapping. The toolbar writes only
// the remembered scale choice and the snap flag into the view state; everything else it
// wants done is an AppAction.
//
// Threads: GUI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "merrow-app/app_action.hpp"
#include "merrow-views/shell/view_context.hpp"
#include "ui-core/color.hpp"
#include "ui-core/region.hpp"

namespace merrow_views {

using Actions = std::vector<merrow::AppAction>;

inline constexpr float kToolbarRowHeight = 28.0f;

struct ToolbarWidth {
  float width = 0.0f;  // at least 240
  bool compact = false;  // below 1080
  bool wide = false;     // 1180 and wider
};
ToolbarWidth toolbar_width_class(float available);

// "mm:ss.hh": rounded to hundredths before the minutes are split off; negative and NaN read
// as 0, minutes saturate.
std::string time_text(double seconds);
// The length of the take the readout shows: the current clip's lead on the project clock
// (a harmony voice's delay adds no length to the take), else the contour's duration.
double take_seconds(const ViewContext& view);

// The nine kinds the scale select offers, in its order.
inline constexpr std::uint16_t kToolbarScaleKinds[9] = {1, 2, 5, 8, 10, 11, 12, 3, 4};

// The project's scale as the toolbar shows it: locked when a scale other than chromatic is set.
struct ShownScale {
  std::uint8_t tonic = 0;
  std::uint16_t kind = 1;
  std::uint16_t mask = 0;
  bool locked = false;
};
// Also copies a locked scale into the remembered choice (only the tonic of a custom one).
ShownScale shown_scale(const ViewContext& view, ViewState& state);

// What the companion button shows for the current track: the running insert's state where the
// plug-in services have one, else the project's saved slot ("Tessarynth", not attached
// without either). The preset list is the insert's own when it has one, else the services'
// catalogue. Without a services record the companion counts as installed, so the button still
// offers to attach (the command then reports why it cannot).
struct CompanionButtonState {
  std::string_view plugin_name = "Tessarynth";
  std::optional<std::string_view> current_preset;
  std::optional<std::string_view> status_text;  // the insert's load error, else the services' status
  std::span<const merrow_engine::PluginPresetInfo> presets;
  bool installed = true;
  bool attached = false;
  bool bypassed = false;
  bool editor_open = false;
  bool scanning = false;
};
CompanionButtonState companion_button_state(const ViewContext& view);
// A preset's menu value: its program list in the high 32 bits, its index in the low ones.
std::uint64_t companion_preset_value(const merrow_engine::PluginPresetInfo& preset);

// The companion button's outcome (the preset menu's code) as the command it queues; none for
// the outcomes that queue nothing.
std::optional<merrow::CompanionCommand> companion_command(std::uint8_t outcome, const ViewContext& view,
                                                          std::uint64_t preset_value);

// The detected key the popover shows: the contour's best key, else its first candidate.
// "Detected Key: A Minor (45%)"; none without a key.
std::optional<std::string> detected_key_line_text(const ViewContext& view);

// The level meter's bar colour for a level (clamped to 0..1): #EF4444 above 0.92.
ui_core::Color meter_bar_color(float level, ui_core::Color normal);

void show_toolbar(ui_core::Region& region, const ViewContext& view, ViewState& state, Actions& actions);
// On wide rows the level meter ends the bar: its clip light comes on when playback reaches
// full scale and stays on until the meter is clicked.
void transport_bar(ui_core::Region& row, const ViewContext& view, ViewState& state, const ToolbarWidth& width,
                   Actions& actions);
void toolbar_scale_group(ui_core::Region& row, const ViewContext& view, ViewState& state, bool compact,
                         Actions& actions);
void scale_popover_body(ui_core::Region& region, const ViewContext& view, ViewState& state, bool locked,
                        Actions& actions);
void companion_toolbar_button(ui_core::Region& row, const ViewContext& view, float toolbar_width, Actions& actions);

}  // namespace merrow_views
