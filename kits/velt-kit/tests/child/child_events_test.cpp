// The child window's pointer, focus and XEmbed events as toolkit input, built from the
// server's 32-byte records.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "velt-kit/child/child_input.hpp"

namespace velt_kit {
namespace {

// kWindow is the child window under test and kOther a window whose events must be ignored. kXembed
// is the message type handed to the translator, so xembed_message has to write the same value.
constexpr std::uint32_t kWindow = 0x00A0'0002, kOther = 0x00A0'0009, kXembed = 0x1F3;

// memcpy writes at byte offsets without any alignment demand and in the host's byte order, which
// is also the order an X server uses for its client.
void put32(XWireEvent& e, std::size_t at, std::uint32_t v) { std::memcpy(e.bytes.data() + at, &v, 4); }
void put16(XWireEvent& e, std::size_t at, std::uint16_t v) { std::memcpy(e.bytes.data() + at, &v, 2); }

// Follows the X11 layout shared by button, motion and crossing events: time at byte 4, event
// window at 12, window-relative x and y at 24 and 26, modifier and button state at 28. The signed
// coordinates pass through an unsigned cast that keeps their bits, so negative positions survive.
XWireEvent pointer_event(std::uint8_t code, std::uint8_t detail, std::int16_t x, std::int16_t y, std::uint16_t mask = 0,
                         std::uint32_t window = kWindow) {
  XWireEvent e;
  e.bytes[0] = code;
  e.bytes[1] = detail;
  put32(e, 4, 1234);  // time
  put32(e, 12, window);
  put16(e, 24, static_cast<std::uint16_t>(x));
  put16(e, 26, static_cast<std::uint16_t>(y));
  put16(e, 28, mask);
  return e;
}

// Focus events are laid out differently: the window sits at byte 4, where pointer events have
// their time, and the mode at byte 8. The detail belongs in byte 1, which a test sets itself when
// it matters.
XWireEvent focus_event(std::uint8_t code, std::uint8_t mode) {
  XWireEvent e;
  e.bytes[0] = code;
  put32(e, 4, kWindow);
  e.bytes[8] = mode;
  return e;
}

// The 32 in byte 1 says that the data is made of 32-bit words. These start at byte 12, and XEmbed
// puts a time in the first and the message number in the second, hence byte 16.
XWireEvent xembed_message(std::uint32_t message) {
  XWireEvent e;
  e.bytes[0] = x11_event::kClientMessage | x11_event::kSendEventBit;  // embedders send these
  e.bytes[1] = 32;
  put32(e, 4, kWindow);
  put32(e, 8, kXembed);
  put32(e, 16, message);
  return e;
}

// Feeds events one at a time into the same pointer state, so a later event sees the buttons, focus
// and modality left by earlier ones. Events pile up until a test clears them, which is why tests
// clear before they check by index.
struct Pump {
  PointerState pointer;
  std::vector<ui_core::Event> events;
  ChildEffects effects;
  float scale = 1.0f;
  void operator()(const XWireEvent& e) { translate_child_event(pointer, e, kWindow, kXembed, scale, events, effects); }
};

// Counts the events holding type T, for checks that should not depend on what else was reported.
template <class T>
std::size_t count_of(const std::vector<ui_core::Event>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += std::holds_alternative<T>(e) ? 1u : 0u;
  return n;
}

TEST(ChildEvents, MotionBurstGivesOneMoveAtTheLastPositionInPoints) {
  Pump pump;
  pump.scale = 2.0f;
  // x runs 0, 10, up to 90 and y stays 40. Each new move replaces the pending one, so one event is
  // left, at 90 / 2 = 45 and 40 / 2 = 20 points.
  for (int i = 0; i < 10; ++i) pump(pointer_event(x11_event::kMotionNotify, 0, static_cast<std::int16_t>(10 * i), 40));
  ASSERT_EQ(pump.events.size(), 1u);
  const auto& moved = std::get<ui_core::PointerMovedEvent>(pump.events[0]);
  EXPECT_EQ(moved.position.x, 45.0f);
  EXPECT_EQ(moved.position.y, 20.0f);
}

TEST(ChildEvents, ButtonsAndWheel) {
  Pump pump;
  // X11 has no wheel event: a notch arrives as a press and release of button 4 or a higher one.
  // Button 4 scrolls up, which is a positive y here.
  pump(pointer_event(x11_event::kButtonPress, 4, 5, 6, 1 /* Shift */));
  ASSERT_EQ(count_of<ui_core::WheelEvent>(pump.events), 1u);
  const auto& wheel = std::get<ui_core::WheelEvent>(pump.events.back());
  EXPECT_EQ(wheel.delta.x, 0.0f);
  EXPECT_EQ(wheel.delta.y, kChildWheelNotchPoints) << "a notch moves about three lines of text, not a point";
  EXPECT_GE(kChildWheelNotchPoints, 36.0f);
  EXPECT_TRUE(wheel.modifiers.shift);
  // The release belonging to the notch must add nothing, or one notch would scroll twice or look
  // like a click.
  pump(pointer_event(x11_event::kButtonRelease, 4, 5, 6));
  EXPECT_EQ(count_of<ui_core::WheelEvent>(pump.events), 1u);
  EXPECT_EQ(count_of<ui_core::PointerButtonEvent>(pump.events), 0u);

  struct Case {
    std::uint8_t button;
    ui_core::PointerButton toolkit;
  };
  // X11 numbers the middle button 2 and the right one 3, so the mapping is not simply primary,
  // secondary, middle.
  for (const Case c : {Case{1, ui_core::PointerButton::Primary}, Case{2, ui_core::PointerButton::Middle},
                       Case{3, ui_core::PointerButton::Secondary}}) {
    Pump p;
    p(pointer_event(x11_event::kButtonPress, c.button, 7, 8, 4 /* Control */));
    const auto& b = std::get<ui_core::PointerButtonEvent>(p.events.back());
    EXPECT_EQ(b.button, c.toolkit);
    EXPECT_TRUE(b.pressed);
    EXPECT_TRUE(b.modifiers.ctrl);
    EXPECT_TRUE(p.effects.request_focus) << "a press asks the embedder for focus";
    EXPECT_EQ(p.effects.request_focus_time, 1234u);
  }
  Pump other;
  // A press addressed to another window gives neither input nor a focus request.
  other(pointer_event(x11_event::kButtonPress, 1, 7, 8, 0, kOther));
  EXPECT_TRUE(other.events.empty());
  EXPECT_FALSE(other.effects.request_focus);
}

TEST(ChildEvents, ModalityReleasesButtonsAndTakesFocus) {
  Pump pump;
  pump(xembed_message(xembed::kFocusIn));
  pump(pointer_event(x11_event::kButtonPress, 1, 30, 40));
  // Drops the focus and press events so that the indexes below start with what modality produces.
  // The order matters: the button is released at its last position, then the pointer leaves, then
  // focus goes.
  pump.events.clear();
  pump(xembed_message(xembed::kModalityOn));
  ASSERT_EQ(pump.events.size(), 3u);
  const auto& release = std::get<ui_core::PointerButtonEvent>(pump.events[0]);
  EXPECT_FALSE(release.pressed);
  EXPECT_EQ(release.position.x, 30.0f);
  EXPECT_TRUE(std::holds_alternative<ui_core::PointerGoneEvent>(pump.events[1]));
  EXPECT_FALSE(std::get<ui_core::WindowFocusEvent>(pump.events[2]).focused);
  EXPECT_TRUE(pump.effects.focus_lost);

  // While modal: no clicks, no focus request, motion ignored.
  pump.events.clear();
  pump.effects = {};
  pump(pointer_event(x11_event::kButtonPress, 1, 30, 40));
  pump(pointer_event(x11_event::kMotionNotify, 0, 31, 41));
  EXPECT_TRUE(pump.events.empty());
  EXPECT_FALSE(pump.effects.request_focus);

  // Focus comes back without a new focus message, because the state remembers it separately from
  // the modal flag.
  pump(xembed_message(xembed::kModalityOff));
  ASSERT_EQ(pump.events.size(), 1u);
  EXPECT_TRUE(std::get<ui_core::WindowFocusEvent>(pump.events[0]).focused);
}

TEST(ChildEvents, FocusFromTheServer) {
  Pump pump;
  pump(focus_event(x11_event::kFocusIn, 0));
  ASSERT_EQ(pump.events.size(), 1u);
  EXPECT_TRUE(std::get<ui_core::WindowFocusEvent>(pump.events[0]).focused);
  pump.events.clear();
  // A keyboard grab makes the server send focus events although the window keeps its focus, so
  // modes 1 and 2 must not reach the toolkit.
  for (const std::uint8_t grab_mode : {std::uint8_t{1}, std::uint8_t{2}}) pump(focus_event(x11_event::kFocusOut, grab_mode));
  EXPECT_TRUE(pump.events.empty()) << "NotifyGrab and NotifyUngrab change nothing";
  EXPECT_TRUE(pump.pointer.focused);
  pump(focus_event(x11_event::kFocusOut, 0));
  EXPECT_FALSE(pump.pointer.focused);
  ASSERT_EQ(pump.events.size(), 1u);
  EXPECT_FALSE(std::get<ui_core::WindowFocusEvent>(pump.events[0]).focused);
  EXPECT_TRUE(pump.effects.focus_lost);
}

// A window manager or host that moves the keyboard focus when a click lands (a FocusOut of
// detail NotifyPointer right after the press, as under a click-to-focus window manager) must
// not end the drag: the server still sends the held button's motion and release here.
TEST(ChildEvents, AFocusLossDuringADragWaitsForTheRelease) {
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{3} /* NotifyWhileGrabbed */}) {
    Pump pump;
    pump(focus_event(x11_event::kFocusIn, 0));
    pump(pointer_event(x11_event::kButtonPress, 1, 30, 40));
    pump.events.clear();
    XWireEvent out = focus_event(x11_event::kFocusOut, mode);
    out.bytes[1] = 5;  // NotifyPointer
    pump(out);
    // 0x100 is the X11 state bit for button 1 being held. The two motions merge into one move,
    // leaving y at 10.
    pump(pointer_event(x11_event::kMotionNotify, 0, 30, 20, 0x100));
    pump(pointer_event(x11_event::kMotionNotify, 0, 30, 10, 0x100));
    ASSERT_EQ(pump.events.size(), 1u) << "the drag goes on: one move, no release, no focus loss yet";
    EXPECT_EQ(std::get<ui_core::PointerMovedEvent>(pump.events[0]).position.y, 10.0f);
    EXPECT_FALSE(pump.effects.focus_lost);
    // The state in a release event describes the moment before it, so the bit for button 1 is
    // still set. A translator must take the release from the event code, not from the mask.
    pump(pointer_event(x11_event::kButtonRelease, 1, 30, 10, 0x100));
    // The list was not cleared after the drag, so index 0 is still the move; the release and the
    // postponed focus loss follow it.
    ASSERT_EQ(pump.events.size(), 3u);
    const auto& release = std::get<ui_core::PointerButtonEvent>(pump.events[1]);
    EXPECT_FALSE(release.pressed);
    EXPECT_EQ(release.position.y, 10.0f);
    EXPECT_FALSE(std::get<ui_core::WindowFocusEvent>(pump.events[2]).focused) << "the loss follows the release";
    EXPECT_TRUE(pump.effects.focus_lost);
  }
}

// Leave events: a crossing while the button is held keeps the drag; a Leave because another
// client grabbed the pointer (mode NotifyGrab) ends it, as its release never comes here.
TEST(ChildEvents, APointerGrabbedAwayReleasesTheButton) {
  // Crossing events keep their mode at byte 30, behind the state word. The mask says that button 1
  // is held in both cases, so the mode alone tells them apart.
  const auto leave = [](std::uint8_t mode) {
    XWireEvent e = pointer_event(x11_event::kLeaveNotify, 0, 300, 40, 0x100);
    e.bytes[30] = mode;
    return e;
  };
  Pump pump;
  pump(pointer_event(x11_event::kButtonPress, 1, 30, 40));
  pump.events.clear();
  pump(leave(0));
  ASSERT_EQ(pump.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui_core::PointerGoneEvent>(pump.events[0]));
  // The toolkit hears that the pointer left, but the button stays recorded as pressed so that the
  // later release still counts.
  EXPECT_TRUE(pump.pointer.pressed[0]);
  pump.events.clear();
  pump(leave(1));
  ASSERT_EQ(pump.events.size(), 2u);
  EXPECT_FALSE(std::get<ui_core::PointerButtonEvent>(pump.events[0]).pressed);
  EXPECT_TRUE(std::holds_alternative<ui_core::PointerGoneEvent>(pump.events[1]));
  EXPECT_FALSE(pump.pointer.pressed[0]);
}

TEST(ChildEvents, EventsSentByOtherClients) {
  struct Case {
    std::uint8_t code;
    bool accepted;
  };
  // The top bit of the code marks an event sent by another client. Keys, client messages and
  // expose pass with it; pointer, destroy and configure events do not. Without the bit, the same
  // codes are accepted.
  for (const Case c : {Case{x11_event::kDestroyNotify, false}, Case{x11_event::kConfigureNotify, false},
                       Case{x11_event::kButtonPress, false}, Case{x11_event::kMotionNotify, false},
                       Case{x11_event::kLeaveNotify, false}, Case{x11_event::kKeyPress, true},
                       Case{x11_event::kKeyRelease, true}, Case{x11_event::kClientMessage, true},
                       Case{x11_event::kExpose, true}}) {
    XWireEvent sent;
    sent.bytes[0] = static_cast<std::uint8_t>(c.code | x11_event::kSendEventBit);
    EXPECT_EQ(child_event_accepted(sent), c.accepted) << int{c.code};
    XWireEvent real;
    real.bytes[0] = c.code;
    EXPECT_TRUE(child_event_accepted(real));
  }
  Pump pump;
  XWireEvent click = pointer_event(x11_event::kButtonPress, 1, 1, 1);
  click.bytes[0] |= x11_event::kSendEventBit;
  // The translator refuses a sent click too, so the rule does not depend on a caller asking
  // child_event_accepted first.
  pump(click);
  EXPECT_TRUE(pump.events.empty());
  // A sent XEmbed message changes focus and modality only.
  pump(xembed_message(xembed::kFocusIn));
  EXPECT_TRUE(pump.pointer.focused);
}

TEST(ChildEvents, FrameInputAndScale) {
  EXPECT_TRUE(check_child_scale(2.0f, 1180, 760));
  // The smallest denormal is positive and finite, so a test for those two would let it through;
  // 1180 divided by it overflows a float to infinity.
  for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min()}) {
    const auto r = check_child_scale(bad, 1180, 760);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, ChildFrameErrorKind::InvalidScale);
  }
  PointerState pointer;
  pointer.focused = true;
  ui_core::FrameInput in;
  // Sizes are in pixels and the frame is in points: 1180 / 2 = 590 and 760 / 2 = 380.
  build_frame_input(in, 1180, 760, 2.0f, 1.5, pointer);
  EXPECT_EQ(in.screen.max.x, 590.0f);
  EXPECT_EQ(in.screen.max.y, 380.0f);
  EXPECT_EQ(in.pixels_per_point, 2.0f);
  EXPECT_EQ(in.time, 1.5);
  ASSERT_TRUE(in.viewport);
  EXPECT_TRUE(in.viewport->focused);
  // pointer.focused stays true here; the focus reported to the toolkit combines it with the modal
  // flag, and the reused frame input must be overwritten.
  pointer.modal = true;
  build_frame_input(in, 1180, 760, 2.0f, 1.5, pointer);
  EXPECT_FALSE(in.viewport->focused) << "modal: not focused for the toolkit";
}

}  // namespace
}  // namespace velt_kit
