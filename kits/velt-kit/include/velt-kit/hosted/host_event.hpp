// The input record a host sends to an embedded editor that draws into a frame surface: the
// desktop program's hosted window fills it, the plug-in's child frame reads it. 24 bytes,
// little-endian, no padding, the same on both sides of the module boundary.
//
// Header only and free of any toolkit type, so the plug-in includes it without linking the
// kit. The record and its kinds are the frame surface's own (vst3-abi); the kit adds the
// names of its modifier bits, buttons and keys.
#pragma once

#include <cstdint>

#include "vst3-abi/frame_surface.hpp"

namespace velt_kit {

using HostEvent = vst3_abi::FrameSurfaceEvent;
using HostEventKind = vst3_abi::FrameSurfaceEventKind;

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
