// Owning POSIX file descriptors, and opening a file for reading without waiting.
//
// UniqueFd closes its descriptor when it goes out of scope (or on reset), so every way out of
// a file operation closes what it opened. open_read_only opens non-blocking: opening a FIFO
// put in place of a file would otherwise wait for a writer; the caller checks the file type
// on the open descriptor before reading.
//
// Threads: a UniqueFd belongs to one thread at a time; open_read_only is safe anywhere.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <utility>

namespace project_core {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, or -1.
  int get() const noexcept { return fd_; }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor now.
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Read-only, non-blocking, close-on-exec, never the controlling terminal; retried when
// interrupted. The errno of the failed open otherwise.
inline std::expected<UniqueFd, int> open_read_only(const std::filesystem::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace project_core
