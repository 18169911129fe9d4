// Pointer, focus and XEmbed events of the child window as toolkit events.
#include <cmath>
#include <cstring>

#include "velt-kit/child/child_input.hpp"
#include "x11_wire.hpp"

namespace velt_kit {

namespace {

// Bits of the state field in X key and pointer events. Mod1 is reported to the toolkit as Alt.
constexpr std::uint16_t kMaskShift = 1u << 0, kMaskControl = 1u << 2, kMaskMod1 = 1u << 3;
constexpr std::uint8_t kNotifyGrab = 1, kNotifyUngrab = 2;

// Window pixels to toolkit points: at scale 2, pixel 300 becomes 150. The division relies on a
// scale that check_child_scale has accepted.
ui_core::Vec2 point(const PointerState& p, float scale) {
  return {static_cast<float>(p.x) / scale, static_cast<float>(p.y) / scale};
}

// Modality masks the focus without clearing `focused`, so the focus comes back by itself when the
// modal state ends.
bool effective(const PointerState& p) { return p.focused && !p.modal; }

constexpr std::uint8_t kCrossingModeGrab = 1;  // EnterNotify / LeaveNotify byte 30

// Merges a run of moves into one event holding the latest position. Only the last event is looked
// at: a button or wheel event in between starts a new move, so a press keeps the place where it
// happened.
void append_motion(PointerState& p, float scale, std::vector<ui_core::Event>& events) {
  if (!events.empty())
    if (auto* moved = std::get_if<ui_core::PointerMovedEvent>(&events.back())) {
      moved->position = point(p, scale);
      return;
    }
  events.emplace_back(ui_core::PointerMovedEvent{point(p, scale)});
}

// Toolkit button of X buttons 1, 2, 3, 8, 9: index into pressed; the toolkit has no event
// for the two extra buttons, so they only keep their state.
int button_slot(std::uint8_t button) {
  switch (button) {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    case 8: return 3;
    case 9: return 4;
    default: return -1;
  }
}

// Looks at the three buttons the toolkit knows. A held button 8 or 9 does not delay a focus loss.
bool any_button_held(const PointerState& p) {
  for (std::size_t slot = 0; slot <= 2; ++slot)
    if (p.pressed[slot]) return true;
  return false;
}

// Tells the toolkit the effective focus once it differs from what it was last told. A loss
// waits while a button is held: the toolkit ends a gesture on a focus loss, but the server
// still sends the held button's motion and release here (the press grabbed the pointer for
// this window), and a host or window manager moving the keyboard focus on a click must not
// end the drag that click started.
void sync_focus(PointerState& p, std::vector<ui_core::Event>& events, ChildEffects& effects) {
  const bool now = effective(p);
  if (now == p.focus_reported || (!now && any_button_held(p))) return;
  p.focus_reported = now;
  events.emplace_back(ui_core::WindowFocusEvent{now});
  if (!now) effects.focus_lost = true;
}

}  // namespace

// Events marked synthetic are refused where a forged one could move the pointer, press a button or
// change the window's state. Others pass, because XEmbed messages themselves arrive through
// SendEvent.
bool child_event_accepted(const XWireEvent& e) {
  if (!e.synthetic()) return true;
  switch (e.code()) {
    case x11_event::kConfigureNotify:
    case x11_event::kDestroyNotify:
    case x11_event::kButtonPress:
    case x11_event::kButtonRelease:
    case x11_event::kMotionNotify:
    case x11_event::kEnterNotify:
    case x11_event::kLeaveNotify: return false;
    default: return true;
  }
}

ui_core::Modifiers child_modifiers(std::uint16_t mask) {
  return {.ctrl = (mask & kMaskControl) != 0, .shift = (mask & kMaskShift) != 0, .alt = (mask & kMaskMod1) != 0};
}

void pointer_button(PointerState& p, std::uint8_t button, bool pressed, std::int16_t x, std::int16_t y,
                    std::uint16_t mask, float scale, std::vector<ui_core::Event>& events) {
  if (p.modal) return;
  p.x = x;
  p.y = y;
  p.modifiers = mask;
  // The move goes first, so the toolkit already has the pointer at the place of the press, release
  // or wheel notch.
  append_motion(p, scale, events);
  const ui_core::Modifiers mods = child_modifiers(mask);
  // X reports a wheel notch as a press and release of button 4, 5, 6 or 7. The press carries the
  // notch and the release is dropped, or each notch would count twice. Button 5 takes kWheel[1],
  // which is {0, -n}.
  if (button >= 4 && button <= 7) {
    if (!pressed) return;
    static constexpr float n = kChildWheelNotchPoints;
    static constexpr ui_core::Vec2 kWheel[] = {{0, n}, {0, -n}, {n, 0}, {-n, 0}};
    events.emplace_back(ui_core::WheelEvent{kWheel[button - 4], mods});
    return;
  }
  const int slot = button_slot(button);
  if (slot < 0) return;
  p.pressed[static_cast<std::size_t>(slot)] = pressed;
  if (slot > 2) return;
  events.emplace_back(ui_core::PointerButtonEvent{point(p, scale), static_cast<ui_core::PointerButton>(slot), pressed, mods});
}

// Ends every held button as if it had been released at the last known position. The modifiers are
// cleared after the loop because the release events still carry them, and the pointer-gone event
// comes last.
void release_pointer_buttons(PointerState& p, float scale, std::vector<ui_core::Event>& events) {
  for (std::size_t slot = 0; slot < kChildPointerButtons; ++slot) {
    if (!p.pressed[slot]) continue;
    p.pressed[slot] = false;
    if (slot <= 2)
      events.emplace_back(ui_core::PointerButtonEvent{point(p, scale), static_cast<ui_core::PointerButton>(slot), false,
                                                      child_modifiers(p.modifiers)});
  }
  p.modifiers = 0;
  events.emplace_back(ui_core::PointerGoneEvent{});
}

void set_focus(PointerState& p, bool focused, float scale, std::vector<ui_core::Event>& events, ChildEffects& effects) {
  (void)scale;
  p.focused = focused;
  sync_focus(p, events, effects);
}

void set_modal(PointerState& p, bool modal, float scale, std::vector<ui_core::Event>& events, ChildEffects& effects) {
  // Buttons are released before the focus is synchronised: with one still held, sync_focus would
  // put off the loss that modality brings.
  if (modal) release_pointer_buttons(p, scale, events);
  p.modal = modal;
  sync_focus(p, events, effects);
}

void translate_child_event(PointerState& p, const XWireEvent& e, std::uint32_t window, std::uint32_t xembed_atom,
                           float scale, std::vector<ui_core::Event>& events, ChildEffects& effects) {
  const std::uint8_t code = e.code();
  switch (code) {
    case x11_event::kButtonPress:
    case x11_event::kButtonRelease:
    case x11_event::kMotionNotify:
    case x11_event::kEnterNotify:
    case x11_event::kLeaveNotify: {
      // In the core pointer events, bytes 12 to 15 name the event window, 24 and 26 hold the
      // position relative to it, and 28 the state mask.
      if (!child_event_accepted(e) || x11_wire::u32(e, 12) != window) return;
      const std::int16_t x = x11_wire::i16(e, 24), y = x11_wire::i16(e, 26);
      const std::uint16_t mask = x11_wire::u16(e, 28);
      if (code == x11_event::kButtonPress || code == x11_event::kButtonRelease) {
        const bool pressed = code == x11_event::kButtonPress;
        const std::uint8_t button = e.bytes[1];
        // Wheel buttons have no slot, so scrolling over the window does not ask for the keyboard
        // focus.
        if (pressed && !p.modal && button_slot(button) >= 0) {
          effects.request_focus = true;
          effects.request_focus_time = x11_wire::u32(e, 4);
        }
        pointer_button(p, button, pressed, x, y, mask, scale, events);
        if (!pressed) sync_focus(p, events, effects);  // a loss held back by the press
        return;
      }
      if (code == x11_event::kLeaveNotify) {
        p.x = x;
        p.y = y;
        p.modifiers = mask;
        // Another client grabbed the pointer while a button was held here: its release
        // will never come to this window.
        if (e.bytes[30] == kCrossingModeGrab && any_button_held(p)) {
          release_pointer_buttons(p, scale, events);
          sync_focus(p, events, effects);
          return;
        }
        // A plain leave keeps the buttons as they are: a drag may go on outside the window and its
        // release still arrives here.
        events.emplace_back(ui_core::PointerGoneEvent{});
        return;
      }
      if (p.modal) return;
      p.x = x;
      p.y = y;
      p.modifiers = mask;
      append_motion(p, scale, events);
      return;
    }
    case x11_event::kFocusIn:
    case x11_event::kFocusOut: {
      if (x11_wire::u32(e, 4) != window) return;
      const std::uint8_t mode = e.bytes[8];
      // A keyboard grab moves the focus just for its duration. Passing these on would tell the
      // toolkit of a loss and a return that the user did not cause.
      if (mode == kNotifyGrab || mode == kNotifyUngrab) return;
      set_focus(p, code == x11_event::kFocusIn, scale, events, effects);
      return;
    }
    case x11_event::kClientMessage: {
      // A client message holds its format in byte 1, the window at 4, the type at 8 and five
      // 32-bit values from 12. XEmbed puts the time first and the opcode second, hence offset 16.
      // A zero atom would match a message of type None, so it is refused.
      if (x11_wire::u32(e, 4) != window || e.bytes[1] != 32 || xembed_atom == 0 || x11_wire::u32(e, 8) != xembed_atom)
        return;
      switch (x11_wire::u32(e, 16)) {
        case xembed::kFocusIn: set_focus(p, true, scale, events, effects); break;
        case xembed::kFocusOut: set_focus(p, false, scale, events, effects); break;
        case xembed::kModalityOn: set_modal(p, true, scale, events, effects); break;
        case xembed::kModalityOff: set_modal(p, false, scale, events, effects); break;
        default: break;
      }
      return;
    }
    default: return;
  }
}

std::expected<void, ChildFrameError> check_child_scale(float scale, std::uint32_t width, std::uint32_t height) {
  const auto finite = [](float v) { return std::isfinite(v); };
  // isnormal rejects zero, NaN, infinity and subnormals. The divisions cover the extreme 16-bit
  // event coordinates and the window size, so point() and build_frame_input stay finite. A scale
  // of 1e-35 is normal yet fails, since 32767 / 1e-35 exceeds the largest float.
  if (!std::isnormal(scale) || !(scale > 0.0f) || !finite(32767.0f / scale) || !finite(-32768.0f / scale) ||
      !finite(static_cast<float>(width) / scale) || !finite(static_cast<float>(height) / scale))
    return std::unexpected(child_error(ChildFrameErrorKind::InvalidScale));
  return {};
}

void build_frame_input(ui_core::FrameInput& in, std::uint32_t width, std::uint32_t height, float scale, double seconds,
                       const PointerState& p) {
  in.time = seconds;
  // The screen is given in points: 800 by 600 pixels at scale 2 make 400 by 300.
  in.screen = {{0, 0}, {static_cast<float>(width) / scale, static_cast<float>(height) / scale}};
  in.pixels_per_point = scale;
  in.viewport = ui_core::ViewportState{.maximized = false, .fullscreen = false, .focused = effective(p)};
  in.viewport_id = ui_core::kRootViewport;
}

}  // namespace velt_kit
