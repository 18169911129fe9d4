// The child frame's X events as toolkit input: pointer buttons, wheel, motion, enter and
// leave, focus from the server and from the XEmbed embedder, the embedder's modality, and
// keys through an xkb keymap loaded at run time.
//
// Events arrive as the 32 bytes the server sent (xcb keeps that layout) plus xcb's full
// sequence number, so the translation runs on bytes from anywhere (tests, fuzzing).
// Positions handed to the toolkit are window pixels divided by the scale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui-core/input.hpp"
#include "velt-kit/child/child_frame.hpp"

namespace velt_kit {

// X event codes the frame handles (the send-event bit 0x80 cleared).
namespace x11_event {
inline constexpr std::uint8_t kError = 0;
inline constexpr std::uint8_t kKeyPress = 2;
inline constexpr std::uint8_t kKeyRelease = 3;
inline constexpr std::uint8_t kButtonPress = 4;
inline constexpr std::uint8_t kButtonRelease = 5;
inline constexpr std::uint8_t kMotionNotify = 6;
inline constexpr std::uint8_t kEnterNotify = 7;
inline constexpr std::uint8_t kLeaveNotify = 8;
inline constexpr std::uint8_t kFocusIn = 9;
inline constexpr std::uint8_t kFocusOut = 10;
inline constexpr std::uint8_t kExpose = 12;
inline constexpr std::uint8_t kDestroyNotify = 17;
inline constexpr std::uint8_t kConfigureNotify = 22;
inline constexpr std::uint8_t kClientMessage = 33;
inline constexpr std::uint8_t kMappingNotify = 34;
inline constexpr std::uint8_t kSendEventBit = 0x80;
}  // namespace x11_event

namespace xembed {
inline constexpr std::uint32_t kFocusIn = 4;
inline constexpr std::uint32_t kFocusOut = 5;
inline constexpr std::uint32_t kRequestFocus = 3;
inline constexpr std::uint32_t kModalityOn = 10;
inline constexpr std::uint32_t kModalityOff = 11;
}  // namespace xembed

struct XWireEvent {
  std::array<std::uint8_t, 32> bytes{};
  std::uint32_t full_sequence = 0;
  std::uint8_t code() const { return static_cast<std::uint8_t>(bytes[0] & 0x7F); }
  bool synthetic() const { return (bytes[0] & x11_event::kSendEventBit) != 0; }
};

// Whether the pump takes an event at all. Sent events (another client's SendEvent) of
// ConfigureNotify, DestroyNotify and the pointer kinds are refused, or another client could
// resize, kill or click the editor; sent keys and XEmbed messages are taken, as embedders
// forward them that way.
bool child_event_accepted(const XWireEvent& event);

// What one wheel notch (X buttons 4 to 7) moves, in points: about three lines of the
// editor's text, as a desktop's own lists scroll.
inline constexpr float kChildWheelNotchPoints = 48.0f;

// X buttons 1, 2, 3, 8, 9 in the toolkit's order Primary, Secondary, Middle, Extra1, Extra2.
inline constexpr std::size_t kChildPointerButtons = 5;

struct PointerState {
  std::int16_t x = 0, y = 0;  // window pixels
  std::uint16_t modifiers = 0;  // X mask: Shift 0, Control 2, Mod1 3, Mod4 6, group 13..14
  std::array<bool, kChildPointerButtons> pressed{};
  bool focused = false;
  bool modal = false;
  bool focus_reported = false;  // the effective focus the toolkit was last told
};

// The toolkit's modifiers from an X mask.
ui_core::Modifiers child_modifiers(std::uint16_t mask);

// What a translated event asks of the frame beyond its input.
struct ChildEffects {
  bool request_focus = false;    // a press of 1, 2, 3, 8 or 9 outside modality
  std::uint32_t request_focus_time = 0;
  bool focus_lost = false;       // a window-focused false was appended
};

// Focus changes never end a held button: the server keeps sending its motion and release
// to this window. A loss of focus reaches the toolkit once the buttons are up; a Leave
// because another client grabbed the pointer releases them.
//
// The pointer, focus and XEmbed kinds (ButtonPress, ButtonRelease, MotionNotify,
// EnterNotify, LeaveNotify, FocusIn, FocusOut, ClientMessage); every other kind and every
// event of another window is ignored. Synthetic pointer events are ignored; a synthetic
// XEmbed message is taken (embedders send those), but changes only focus and modality.
void translate_child_event(PointerState& pointer, const XWireEvent& event, std::uint32_t window,
                           std::uint32_t xembed_atom, float scale, std::vector<ui_core::Event>& events,
                           ChildEffects& effects);

void pointer_button(PointerState& pointer, std::uint8_t button, bool pressed, std::int16_t x, std::int16_t y,
                    std::uint16_t mask, float scale, std::vector<ui_core::Event>& events);
void set_focus(PointerState& pointer, bool focused, float scale, std::vector<ui_core::Event>& events,
               ChildEffects& effects);
void set_modal(PointerState& pointer, bool modal, float scale, std::vector<ui_core::Event>& events,
               ChildEffects& effects);
void release_pointer_buttons(PointerState& pointer, float scale, std::vector<ui_core::Event>& events);

// The keymap calls the key translation needs. The frame's comes from libxkbcommon; tests
// give a table of their own.
struct KeymapOps {
  void* self = nullptr;
  // Sets the state from the event's mask and returns the key code's keysym.
  std::uint32_t (*keysym)(void* self, std::uint8_t keycode, std::uint16_t mask) = nullptr;
  std::uint32_t (*keysym_utf32)(void* self, std::uint32_t keysym) = nullptr;
  // Text of the keysym / of the key in the current state, NUL-terminated; the byte count
  // without the NUL, or the count needed when it exceeds the room.
  int (*keysym_utf8)(void* self, std::uint32_t keysym, char* out, std::size_t room) = nullptr;
  int (*key_utf8)(void* self, std::uint8_t keycode, char* out, std::size_t room) = nullptr;
  // Compose, when the keymap has a table (has_compose): feed returns the status.
  bool has_compose = false;
  int (*compose_feed)(void* self, std::uint32_t keysym) = nullptr;  // ComposeStatus
  int (*compose_utf8)(void* self, char* out, std::size_t room) = nullptr;
  void (*compose_reset)(void* self) = nullptr;
};

enum ComposeStatus : int { kComposeNothing = 0, kComposeComposing = 1, kComposeComposed = 2, kComposeCancelled = 3 };

// The key a press reported, by X key code.
struct KeysDown {
  std::array<std::optional<ui_core::Key>, 256> key{};
};

// The toolkit key of a keysym: the fixed table, else the key named by its character.
std::optional<ui_core::Key> key_for_keysym(std::uint32_t keysym, std::uint32_t utf32);

// Whether a typed text reaches the toolkit: 1 to 127 bytes, no C0, DEL or C1 character.
bool child_text_allowed(std::span<const char> text);

void translate_key(const KeymapOps& keymap, KeysDown& down, std::uint8_t keycode, std::uint16_t mask, bool pressed,
                   std::vector<ui_core::Event>& events, ChildInput& counts);
void release_keys(const KeymapOps& keymap, KeysDown& down, std::vector<ui_core::Event>& events);

// libxkbcommon and libxkbcommon-x11, opened once per process (RTLD_NOW | RTLD_LOCAL; a
// missing symbol counts as a missing library), with a second connection to the display.
struct XkbKeyboard;
struct XkbKeyboardDeleter {
  void operator()(XkbKeyboard* keyboard) const;
};
using XkbKeyboardPtr = std::unique_ptr<XkbKeyboard, XkbKeyboardDeleter>;

inline constexpr char kKeymapUnavailableText[] = "X11 keyboard keymap is unavailable";
std::expected<XkbKeyboardPtr, ChildFrameError> load_keyboard();
const KeymapOps& keyboard_ops(XkbKeyboard& keyboard);
// The compose locale: the first set, non-empty one of LC_ALL, LC_CTYPE and LANG, else C.UTF-8.
std::string compose_locale();

// The toolkit input of one frame; InvalidScale unless the scale is positive, normal and
// finite and 32767/scale, -32768/scale, width/scale and height/scale are finite.
std::expected<void, ChildFrameError> check_child_scale(float scale, std::uint32_t width, std::uint32_t height);
void build_frame_input(ui_core::FrameInput& input, std::uint32_t width, std::uint32_t height, float scale,
                       double seconds, const PointerState& pointer);

}  // namespace velt_kit
