// The plug-in's side of a host's frame surface: the descriptor check at attach, one thin
// call per host callback with the guards the plug-in applies, and the host's input records
// as toolkit events. All calls come from the view's editor thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/input.hpp"
#include "velt-kit/hosted/host_event.hpp"
#include "vst3-abi/frame_surface.hpp"

namespace velt_kit {

// The fields the plug-in keeps of the host's descriptor; the host is called only through it.
struct FrameSurfaceCopy {
  void* context = nullptr;
  decltype(vst3_abi::FrameSurfaceDescriptor::present) present = nullptr;
  decltype(vst3_abi::FrameSurfaceDescriptor::poll_events) poll_events = nullptr;
  decltype(vst3_abi::FrameSurfaceDescriptor::schedule) schedule = nullptr;
  decltype(vst3_abi::FrameSurfaceDescriptor::set_cursor) set_cursor = nullptr;
};

inline constexpr std::uint32_t kFrameSurfaceVersion = 1;
inline constexpr std::uint32_t kFrameSurfaceMinSize = 48;
inline constexpr std::uint32_t kFrameSurfacePollCapacity = 64;

// Version 1, size at least 48 and four callbacks; the context may be null.
std::optional<FrameSurfaceCopy> frame_surface_descriptor_from_parent(const void* parent);

// Calls present only when 0 < width × height <= pixels.size().
void frame_surface_present(const FrameSurfaceCopy& copy, std::span<const std::uint32_t> pixels,
                           std::uint32_t width, std::uint32_t height, float scale);

// The host's count, capped at the buffer's size; an empty buffer calls nothing.
std::uint32_t frame_surface_poll_events(const FrameSurfaceCopy& copy, std::span<HostEvent> buffer);

// The wait sent for a delay in seconds: whole milliseconds clamped to 1..100 (100 for a long
// or non-finite delay); none when there is nothing to wait.
std::optional<std::uint32_t> frame_surface_wait_ms(double seconds);
bool frame_surface_schedule(const FrameSurfaceCopy& copy, std::uint32_t milliseconds);

void frame_surface_set_cursor(const FrameSurfaceCopy& copy, std::uint32_t code);
// Pointing hand 1, text 2, vertical resize 3, horizontal resize 4, grab 5, grabbing 6, others 0.
std::uint32_t frame_surface_cursor_code(ui_core::CursorIcon icon);

// Host notifications among the records that the editor applies to its own state.
struct HostNotices {
  std::optional<bool> dark;               // kind 10, the last one
  std::optional<std::uint32_t> language;  // kind 12, the last one
};

// The records as toolkit events, appended to `events`. Non-finite positions are dropped,
// positions clamped to ±32767 points, texts that are not a Unicode scalar or are C0, DEL or
// C1 dropped; kinds 9, 11, 13 and unknown kinds ignored. Ctrl arrives as bits 1 and 3 and
// counts once.
void host_records_to_events(std::span<const HostEvent> records, std::vector<ui_core::Event>& events,
                            HostNotices& notices);

}  // namespace velt_kit
