// The frame surface: our own platform type "OstrelFrameSurface", through which a plug-in's
// editor draws into a surface of the desktop program instead of an X11 window. The host
// owns the 48-byte descriptor (valid from IPlugView::attached until the editor closes) and
// the context its four callbacks receive; input arrives as 24-byte event records.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The kit's host event record, field for field.
struct FrameSurfaceEvent {
  std::uint32_t kind;
  std::uint32_t value;
  std::uint32_t modifiers;
  std::uint32_t code;
  float x;
  float y;
};
static_assert(sizeof(FrameSurfaceEvent) == 24);
static_assert(offsetof(FrameSurfaceEvent, code) == 12 && offsetof(FrameSurfaceEvent, x) == 16);

}  // namespace vst3_abi
