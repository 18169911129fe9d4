// The pieces a module card is drawn with: the card frame (fill, border, hover reaction and
// the hairline accent along its top), the stomp switch that engages or bypasses a module,
// the grip dots of the drag handle, the card highlight and the accessibility labels of the
// header's buttons.
//
// Immediate mode: each piece is drawn anew each frame from the values it is given; only
// animation values and the frame's hovered-last-frame flag live in the context's memory.
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {

struct ModuleCardFrame {
  std::optional<ui_core::Color> accent{};  // none: the theme's accent
  ui_core::Id id{};                        // names the card's state
  float inner_margin_x = 11.0f;
  float inner_margin_y = 8.0f;
  float tint = 0.0f;  // the fill's lean toward the accent while active; ignored at 0.001 or less
  bool active = false;
  bool selected = false;
  bool raised = false;
  bool accent_line = true;
  // The whole card is a drag handle beneath its controls: a press on its margins or on the
  // room between its controls takes the card, a press on a control stays the control's.
  bool handle = false;
  std::uint8_t corner_radius = 10;
};

// The fill, border and top-line alpha of a frame at hover value `hover` (0..1).
struct CardFrameLook {
  ui_core::Color fill;
  ui_core::Stroke border;
  float top_line_alpha = 0.0f;
};
CardFrameLook card_frame_look(const ModuleCardFrame& frame, const velt_kit::Theme& theme, float hover);

struct CardFrameShown {
  ui_core::Response response;  // hover only
  ui_core::Response handle;    // drags, when the frame is a handle
  ui_core::Rect rect;
};

namespace card_frame_detail {
struct Open {
  ui_core::Region body;
  ui_core::ShapeSlot slot;
  CardFrameLook look;
  velt_kit::Theme theme;
  ui_core::Response handle;
};
Open begin(ui_core::Region& area, const ModuleCardFrame& frame);
CardFrameShown end(ui_core::Region& area, const ModuleCardFrame& frame, Open& open);
}  // namespace card_frame_detail

// Draws the frame around `body(region)`; the fill and border go behind what the body draws.
// The body's region is clipped to the card, so each card reaches the renderer as its own
// clipped mesh (one raster layer).
template <class Fn>
CardFrameShown module_card_frame_ui(ui_core::Region& area, const ModuleCardFrame& frame, Fn&& body) {
  card_frame_detail::Open open = card_frame_detail::begin(area, frame);
  std::forward<Fn>(body)(open.body);
  return card_frame_detail::end(area, frame, open);
}

// The hairline along the top: one mesh of three columns fading toward both ends; nothing
// when the rect is 2 min(0.15 w, 14) + 4 wide or narrower.
void paint_card_accent_line(ui_core::Painter painter, ui_core::Rect rect, ui_core::Color colour, float alpha);

// Six dots of radius 1 in two columns and three rows about the rect's centre.
void paint_grip_dots(ui_core::Painter painter, ui_core::Rect rect, ui_core::Color colour);

struct StompSwitch {
  std::optional<ui_core::Color> accent{};
  ui_core::Id id{};
  std::string_view label{};  // accessible label and fallback tooltip
  ui_core::Vec2 size{34.0f, 22.0f};
  ui_core::Vec2 led_size{16.0f, 4.4f};
  std::optional<std::string_view> tooltip{};
  float pulse_period = 2.2f;
  bool on = false;
  bool bright = false;
  bool pulse_allowed = true;
  std::uint8_t corner_radius = 5;
};

// The LED's rectangle inside a switch body: at most the LED size, at least 4 × 2.
ui_core::Rect stomp_led_rect(ui_core::Rect body, ui_core::Vec2 led_size);

// The switch changes nothing itself: the caller acts on the response's click.
ui_core::Response stomp_switch_ui(ui_core::Region& area, const StompSwitch& stomp);
// The rack's switch: 34 × 22, id from ("velt-stomp-switch", "ty-stomp", kind) so its LED keeps
// its animation when cards are reordered.
// `pulse`: the LED may pulse; the editor allows it only while the host processes audio, as its
// other animations (an idle host's editor paints no frames, so a pulse would stop at whatever
// phase the last frame caught).
ui_core::Response show_stomp_switch(ui_core::Region& area, std::uint8_t kind, bool on, bool bright, ui_core::Color colour,
                                    std::string_view label, bool pulse = true);

// Publishes a header button's accessible label and reports it like any widget.
void card_button_widget_info(ui_core::Context& ctx, const ui_core::Response& response, std::string_view label);

}  // namespace tessarynth
