/*
 * Takes an exclusive advisory lock on a file, polling until it succeeds or the wait runs out. The
 * lock belongs to the open descriptor, which moves into the returned FolderLock.
 */
#include "tessarynth-engine/infrastructure/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>
#include <thread>

#include "project-core/files/io_error.hpp"

namespace tessarynth_engine {

std::expected<FolderLock, StoreError> FolderLock::take(const std::filesystem::path& lock_file,
                                                       std::chrono::milliseconds wait, std::string_view busy_text) {
  const auto system_error = [&lock_file](const char* action, int error) {
    return std::unexpected(StoreError::io(action, lock_file.string(), project_core::io_error_from_errno(error).display()));
  };
  // O_CLOEXEC keeps a program started by this process from inheriting the descriptor and holding
  // the lock.
  project_core::UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return system_error("open", errno);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FolderLock(std::move(fd));
    if (errno != EWOULDBLOCK && errno != EINTR) return system_error("lock", errno);
    // The deadline is checked after an attempt, so a zero wait still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(StoreError::busy(lock_file.string(), std::string(busy_text)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tessarynth_engine
