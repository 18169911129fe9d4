// The editor's size rules and the host's frame-surface records, below both the view the host
// holds (editor_view.hpp) and the thread that draws it (editor_loop.hpp).
//
// Threads: any (constants and pure functions).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "velt-kit/child/child_frame.hpp"
#include "velt-kit/hosted/host_event.hpp"
#include "vst3-abi/frame_surface.hpp"

namespace tessarynth {

inline constexpr std::uint32_t kDefaultViewWidth = 1180;
inline constexpr std::uint32_t kDefaultViewHeight = 760;
inline constexpr std::uint32_t kMinViewWidth = 940;
inline constexpr std::uint32_t kMinViewHeight = 620;
// Room a host's window keeps around the view on the screen: its own bars above the view
// (Ardour's plug-in window: 34 px) and the window manager's title and borders.
inline constexpr std::uint32_t kHostChromeWidth = 32;
inline constexpr std::uint32_t kHostChromeHeight = 96;

// The input record the host queues for the editor: one definition with the host's kit.
using FrameSurfaceEvent = velt_kit::HostEvent;
static_assert(sizeof(FrameSurfaceEvent) == sizeof(vst3_abi::FrameSurfaceEvent));

// A copy of the host's frame-surface record (version 1, at least 48 bytes, four callbacks)
// when it is valid, or none.
std::optional<vst3_abi::FrameSurfaceDescriptor> frame_surface_descriptor_from_parent(const void* parent);

// Scale clamped to 0.5..4 (not finite: 1); each side rounded, at least 1.
float clamp_view_scale(float scale) noexcept;
std::pair<std::uint32_t, std::uint32_t> physical_size(std::uint32_t width, std::uint32_t height, float scale) noexcept;

// The size a new view reports first: the default where it fits the usable screen with the
// host's bars, else as much as fits, never below the minimum. Hosts such as Ardour make the
// first size their window's minimum, so a default taller than the screen would stay so.
// Without a screen (no display), the default.
std::pair<std::uint32_t, std::uint32_t> first_view_size(std::optional<velt_kit::ScreenArea> screen) noexcept;

}  // namespace tessarynth
