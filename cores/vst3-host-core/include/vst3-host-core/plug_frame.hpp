// The host's IPlugFrame, one per hosted editor, which also offers IRunLoop: editors on
// Linux register their timers (and sometimes file descriptors) there and get no repaints
// without them. The editor host that owns the frame drives the loop on the thread that
// owns the view: run_plug_frame_timers calls the timers that are due, the descriptors the
// plug-in watches are polled and passed back with plug_frame_fd_ready.
//
// The plug-in may keep and call the frame from any thread, also after the host closed it:
// a closed frame ignores resize requests and refuses new timers and handlers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vst3_host_core {

using ResizeCallback = std::function<void(std::uint32_t width, std::uint32_t height)>;

// IPlugFrame pointer with one reference (the caller's); `callback` may be empty.
void* host_plug_frame_new(ResizeCallback callback);
// Marks the frame closed and drops its callback, timers and handlers (their references are
// released outside the frame's lock).
void close_plug_frame(void* frame);

// Calls every timer due at `now` (each at most once), outside the frame's lock. Returns the
// time until the next timer is due, none without timers.
std::optional<std::chrono::milliseconds> run_plug_frame_timers(
    void* frame, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Descriptors registered through IRunLoop::registerEventHandler, and the call for one that
// became readable.
std::vector<int> plug_frame_watched_fds(void* frame);
void plug_frame_fd_ready(void* frame, int fd);
std::size_t plug_frame_timer_count(void* frame);

// FUnknown or IPlugFrame.
bool is_plug_frame_iid(const std::uint8_t* iid);

}  // namespace vst3_host_core
