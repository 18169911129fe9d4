// The frame surface: our own platform type "OstrelFrameSurface", through which a plug-in's
// editor draws into a surface of the desktop program instead of an X11 window. The host
// owns the 48-byte descriptor (valid from IPlugView::attached until the editor closes) and
// the context its four callbacks receive; input arrives as 24-byte event records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vst3_abi {

inline constexpr char kPlatformTypeFrameSurface[] = "OstrelFrameSurface";
inline constexpr char kPlatformTypeX11EmbedWindowId[] = "X11EmbedWindowID";

struct FrameSurfaceDescriptor {
  std::uint32_t version;
  std::uint32_t size;
  void* context;
  void (*present)(void* context, const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, float scale);
  std::uint32_t (*poll_events)(void* context, void* events, std::uint32_t capacity);
  std::uint8_t (*schedule)(void* context, std::uint32_t milliseconds);
  void (*set_cursor)(void* context, std::uint32_t code);
};
static_assert(sizeof(FrameSurfaceDescriptor) == 48);
static_assert(offsetof(FrameSurfaceDescriptor, context) == 8);
static_assert(offsetof(FrameSurfaceDescriptor, present) == 16);
static_assert(offsetof(FrameSurfaceDescriptor, poll_events) == 24);
static_assert(offsetof(FrameSurfaceDescriptor, schedule) == 32);
static_assert(offsetof(FrameSurfaceDescriptor, set_cursor) == 40);

// One input record, filled by the host and read by the plug-in: 24 bytes, little-endian, no
// padding. The UI kit's HostEvent is this type.
struct FrameSurfaceEvent {
  std::uint32_t kind = 0;       // FrameSurfaceEventKind
  std::uint32_t value = 0;      // button (kinds 2, 3), dark flag (10), language index (12)
  std::uint32_t modifiers = 0;  // modifier bits; 0 for kinds 4, 10, 11 and 12
  std::uint32_t code = 0;       // key index (6, 7), Unicode scalar (8), language index (12)
  float x = 0.0f;               // pointer (1..3) or wheel delta (5) in points; 1.0 dark (10)
  float y = 0.0f;
  friend constexpr bool operator==(const FrameSurfaceEvent&, const FrameSurfaceEvent&) = default;
};
static_assert(sizeof(FrameSurfaceEvent) == 24);
static_assert(std::is_trivially_copyable_v<FrameSurfaceEvent> && std::is_standard_layout_v<FrameSurfaceEvent>);
static_assert(offsetof(FrameSurfaceEvent, value) == 4);
static_assert(offsetof(FrameSurfaceEvent, modifiers) == 8);
static_assert(offsetof(FrameSurfaceEvent, code) == 12);
static_assert(offsetof(FrameSurfaceEvent, x) == 16);
static_assert(offsetof(FrameSurfaceEvent, y) == 20);

enum class FrameSurfaceEventKind : std::uint32_t {
  pointer_moved = 1,
  button_pressed = 2,
  button_released = 3,
  pointer_left = 4,
  wheel = 5,
  key_pressed = 6,
  key_released = 7,
  text = 8,
  dark_mode = 10,
  editor_reopened = 11,  // the host shows an editor it had closed; editors may ignore it
  language = 12,
};

}  // namespace vst3_abi
