// How the output stream asks for real-time scheduling of its device callback thread.
//
// The output stream's audio-owner thread promotes the callback thread once the device
// has shown a playback clock and demotes it when the stream stops; the RealtimeKit
// client (realtime_priority.hpp) implements this interface. Errors are texts: the owner
// thread only prints them ("audio-core: ..." on standard error) and plays on.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace audio_device_core {

// A kernel thread id (gettid), as RealtimeKit takes it.
using ThreadId = std::int64_t;

// The calling thread's kernel id; none when it cannot be had. One system call, no
// allocation: the data callback asks it once, from the callback thread, when it claims its
// state (before its real-time path runs).
std::optional<ThreadId> current_thread_id() noexcept;

// What a successful promotion hands back to be released later.
struct PriorityGrant {
  ThreadId thread_id = 0;
};

class PriorityRequest {
 public:
  virtual ~PriorityRequest() = default;
  // Raises `thread_id` to real-time scheduling for callbacks of `buffer_frames` frames at
  // `sample_rate` Hz (the caller passes at least 8000). Called on the audio-owner thread.
  virtual std::expected<PriorityGrant, std::string> promote(ThreadId thread_id,
                                                            std::uint32_t buffer_frames,
                                                            std::uint32_t sample_rate) = 0;
  // Puts the thread back to normal scheduling.
  virtual std::expected<void, std::string> demote(const PriorityGrant& grant) = 0;
  // Brings `thread_id` from a background nice level (above 0, as a program started with
  // `nice` has) back to 0; nothing at 0 or below. Not real-time scheduling: it keeps the
  // audio threads their fair share of a busy machine. The audio-owner thread asks it for
  // itself before it opens the device, so the threads it starts (the callback thread, a
  // sound server client's own) inherit it. Called on the audio-owner thread.
  virtual std::expected<void, std::string> leave_background(ThreadId thread_id) {
    (void)thread_id;
    return {};
  }
};

}  // namespace audio_device_core
