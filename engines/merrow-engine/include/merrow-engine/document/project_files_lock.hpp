// The save lock of a project destination.
//
// Saves to one destination D are serialised by an advisory lock on the file ".merrow-" +
// SHA-256 (64 lower-case hex digits) of the bytes of D's full path + ".lock" in D's
// directory. The file is created when absent (mode 0666 before the umask), never truncated
// and never deleted. The lock is flock(2)-based, so it also excludes a second save from
// the same process. A lock held elsewhere fails at once: nothing waits.
//
// Threads: a SaveLock belongs to the thread that took it; dropping it releases the lock.
#pragma once

#include <expected>
#include <filesystem>

#include "merrow-engine/document/project_error.hpp"

namespace merrow_engine {

class SaveLock {
 public:
  SaveLock(SaveLock&& other) noexcept;
  SaveLock& operator=(SaveLock&& other) noexcept;
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  // Releases the lock and closes the lock file; the file stays.
  ~SaveLock();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  SaveLock(int fd, std::filesystem::path path) noexcept;
  int fd_ = -1;
  std::filesystem::path path_;

  friend std::expected<SaveLock, ProjectError> lock_save_destination(
      const std::filesystem::path& destination);
};

// The lock file of `destination` (its parent directory + ".merrow-<sha256>.lock"); the
// digest is of the path's bytes exactly as given, so pass the canonical destination.
std::filesystem::path save_lock_path(const std::filesystem::path& destination);

// Creates or opens the lock file and takes the exclusive lock without waiting. A failure to
// open is Io; a lock already held is Io with the system's would-block error
// (EWOULDBLOCK). A symbolic link in place of the lock file is refused (Io, ELOOP) rather
// than followed.
std::expected<SaveLock, ProjectError> lock_save_destination(const std::filesystem::path& destination);

}  // namespace merrow_engine
