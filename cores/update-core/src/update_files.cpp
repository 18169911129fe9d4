/*
 * Wraps the POSIX calls for folders, lock files, writing and flushing. The fallible helpers hand
 * back a plain errno value, leaving the wording to the caller, and the descriptors they open are
 * held by a UniqueFd so that early returns close them.
 */
#include "update_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

namespace update_core::detail {

std::optional<std::filesystem::path> user_dir(const char* var, const char* fallback) {
  // A relative or empty value is passed over, as it would make the folder depend on the working
  // directory.
  if (const char* v = std::getenv(var); v != nullptr && v[0] == '/') return std::filesystem::path(v);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / fallback;
  }
  return std::nullopt;
}

std::expected<void, int> create_private_dirs(const std::filesystem::path& folder) {
  std::filesystem::path at;
  for (const auto& part : folder) {
    at /= part;
    // Tries to create first and inspects only on EEXIST, so another process creating the same
    // folder in between does no harm. Existing folders keep their mode.
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    const int e = errno;
    if (e != EEXIST) return std::unexpected(e);
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return std::unexpected(errno);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  }
  return {};
}

std::expected<project_core::UniqueFd, int> open_lock_file(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  project_core::UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  return owned;
}

LockResult lock_exclusive(int fd, std::chrono::milliseconds wait, const sync_core::CancelToken* cancel,
                          int& os_error) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    // Tried before the token and the deadline are looked at, so a free lock is taken even with no
    // waiting time or after cancellation.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::Locked;
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) {
      os_error = e;
      return LockResult::Failed;
    }
    if (cancel != nullptr && sync_core::is_cancelled(*cancel)) return LockResult::Cancelled;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return LockResult::Busy;
    // Pauses run 2, 4, 8, 16, 32 and then 50 ms, each cut to the time left.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // Treated as an error because a write that makes no progress would repeat forever.
    if (n == 0) return std::unexpected(EIO);
    // A write may take only part of the bytes; the loop goes on with the rest. After an error, the
    // earlier part stays written.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

// Flushing a folder is what makes a created or renamed entry in it durable.
std::expected<void, int> fsync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  project_core::UniqueFd owned(fd);
  return fsync_fd(fd);
}

}  // namespace update_core::detail
