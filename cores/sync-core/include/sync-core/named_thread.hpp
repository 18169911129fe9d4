// Threads with the names the product gives them. Linux keeps 15 bytes of a thread name:
// the OS name is the truncated name, and the full name stays readable in-process through
// current_thread_name().
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace sync_core {

// The first 15 bytes of `name`, as the kernel keeps them.
std::string os_thread_name(std::string_view name);

// Names the calling thread: the OS name truncated, the full name kept in-process. Never
// throws; when the full name cannot be stored, only the OS name is set. Call it when the
// thread starts, before any real-time work (the in-process copy may allocate).
void set_current_thread_name(std::string_view name) noexcept;

// The full name given to the calling thread; empty when it was never named here.
std::string_view current_thread_name() noexcept;

// Starts `body` on a new thread named `name`. Throws std::system_error as std::thread
// does when no thread can be created.
template <class F>
std::thread spawn_named_thread(std::string name, F body) {
  return std::thread([name = std::move(name), body = std::move(body)]() mutable {
    set_current_thread_name(name);
    std::move(body)();
  });
}

}  // namespace sync_core
