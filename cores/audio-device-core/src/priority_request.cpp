/*
 * Asks the kernel for the calling thread's id, giving nullopt when the result is not positive.
 */
#include "audio-device-core/priority_request.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace audio_device_core {

std::optional<ThreadId> current_thread_id() noexcept {
  const long tid = ::syscall(SYS_gettid);
  if (tid <= 0) return std::nullopt;
  return static_cast<ThreadId>(tid);
}

}  // namespace audio_device_core
