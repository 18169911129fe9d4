/*
 * Names the calling thread twice: in full in a thread-local string, and shortened for the system.
 */
#include "audio-device-core/named_thread.hpp"

#include <pthread.h>

namespace audio_device_core {
namespace {
thread_local std::string t_thread_name;
// Linux allows 16 bytes with the terminator; pthread_setname_np refuses a longer name.
constexpr std::size_t kOsNameBytes = 15;
}  // namespace

std::string os_thread_name(std::string_view name) {
  return std::string(name.substr(0, kOsNameBytes));
}

void set_current_thread_name(std::string_view name) {
  t_thread_name.assign(name);
  const std::string os_name = os_thread_name(name);
  (void)::pthread_setname_np(::pthread_self(), os_name.c_str());
}

std::string_view current_thread_name() noexcept { return t_thread_name; }

}  // namespace audio_device_core
