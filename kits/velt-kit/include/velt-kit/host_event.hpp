// The input record a host sends to an embedded editor that draws into a frame surface: the
// desktop program's hosted window fills it, the plug-in's child frame reads it. 24 bytes,
// little-endian, no padding, the same on both sides of the module boundary.
//
// Header only and free of any toolkit type, so the plug-in includes it without linking the
// kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace velt_kit {

struct HostEvent {
  std::uint32_t kind = 0;       // HostEventKind
  std::uint32_t value = 0;      // button (kinds 2, 3), dark flag (10), language index (12)
  std::uint32_t modifiers = 0;  // kHostModifier* bits; 0 for kinds 4, 10 and 12
  std::uint32_t code = 0;       // key code + 1 (6, 7), Unicode scalar (8), language index (12)
  float x = 0.0f;               // pointer (1..3) or wheel delta (5) in points; 1.0 dark (10)
  float y = 0.0f;
  friend constexpr bool operator==(const HostEvent&, const HostEvent&) = default;
};
static_assert(sizeof(HostEvent) == 24);
static_assert(std::is_trivially_copyable_v<HostEvent> && std::is_standard_layout_v<HostEvent>);
static_assert(offsetof(HostEvent, value) == 4);
static_assert(offsetof(HostEvent, modifiers) == 8);
static_assert(offsetof(HostEvent, code) == 12);
static_assert(offsetof(HostEvent, x) == 16);
static_assert(offsetof(HostEvent, y) == 20);

enum class HostEventKind : std::uint32_t {
  pointer_moved = 1,
  button_pressed = 2,
  button_released = 3,
  pointer_left = 4,
  wheel = 5,
  key_pressed = 6,
  key_released = 7,
  text = 8,
  dark_mode = 10,
  language = 12,
};

// Modifier bits as both sides read them. Command is the platform's command key (Ctrl on
// Linux, so a Ctrl press sets bits 1 and 3).
inline constexpr std::uint32_t kHostModifierShift = 1u << 0;
inline constexpr std::uint32_t kHostModifierCtrl = 1u << 1;
inline constexpr std::uint32_t kHostModifierAlt = 1u << 2;
inline constexpr std::uint32_t kHostModifierCommand = 1u << 3;

// Buttons of kinds 2 and 3.
inline constexpr std::uint32_t kHostButtonPrimary = 0;
inline constexpr std::uint32_t kHostButtonSecondary = 1;
inline constexpr std::uint32_t kHostButtonMiddle = 2;

// Key codes before the + 1 of the record: arrows, editing keys, punctuation, the digits and
// the letters editors use for shortcuts. Other keys are not forwarded.
enum class HostKey : std::uint32_t {
  arrow_down = 0, arrow_left, arrow_right, arrow_up, escape, tab, backspace, enter, space,
  insert, del, home, end, page_up, page_down, minus, equals, period, comma,
  digit0, digit1, digit2, digit3, digit4, digit5, digit6, digit7, digit8, digit9,
  a, c, v, x, y, z,
};
inline constexpr std::uint32_t kHostKeyCount = 35;

constexpr std::uint32_t host_key_field(HostKey key) { return static_cast<std::uint32_t>(key) + 1; }

}  // namespace velt_kit
