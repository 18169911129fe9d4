#include "sync-core/named_thread.hpp"

#include <pthread.h>

#include <array>
#include <new>

namespace sync_core {
namespace {
thread_local std::string t_thread_name;
constexpr std::size_t kOsNameBytes = 15;
}  // namespace

std::string os_thread_name(std::string_view name) {
  return std::string(name.substr(0, kOsNameBytes));
}

void set_current_thread_name(std::string_view name) noexcept {
  // The OS name is cut on the stack: it is set even when the full copy cannot be made.
  std::array<char, kOsNameBytes + 1> os_name{};
  name.substr(0, kOsNameBytes).copy(os_name.data(), kOsNameBytes);
  (void)::pthread_setname_np(::pthread_self(), os_name.data());
  try {
    t_thread_name.assign(name);
  } catch (const std::bad_alloc&) {
    t_thread_name.clear();
  }
}

std::string_view current_thread_name() noexcept { return t_thread_name; }

}  // namespace sync_core
