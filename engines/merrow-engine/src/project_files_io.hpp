// Small POSIX helpers shared by the project file operations.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

#include "merrow-engine/project_error.hpp"
#include "project-core/atomic_output.hpp"

namespace merrow_engine::files {

// Closes its descriptor on every path out.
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

  int get() const noexcept { return fd_; }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline ProjectError io_from_errno(int error) {
  return ProjectError::from(project_core::io_error_from_errno(error));
}

inline ProjectError io_from_code(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return io_from_errno(ec.value());
  }
  return ProjectError::from(project_core::io_error(project_core::IoErrorKind::Other, ec.message()));
}

// Absolute, with every symbolic link resolved; the file must exist.
inline std::expected<std::filesystem::path, std::error_code> canonical_path(
    const std::filesystem::path& path) {
  std::error_code ec;
  auto result = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(ec);
  return result;
}

// Read-only, non-blocking (a FIFO put in place of a file cannot hang the worker).
inline std::expected<UniqueFd, int> open_read_only(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

// One read, retried when interrupted; 0 at the end of the file.
inline std::expected<std::size_t, int> read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace merrow_engine::files
