// Small POSIX helpers shared by the project file operations.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <system_error>

#include "merrow-engine/document/project_error.hpp"
#include "project-core/files/atomic_output.hpp"
#include "project-core/files/unique_fd.hpp"

namespace merrow_engine::files {

inline ProjectError io_from_errno(int error) {
  return ProjectError::from(project_core::io_error_from_errno(error));
}

inline ProjectError io_from_code(const std::error_code& ec) {
  return ProjectError::from(project_core::io_error_from_code(ec));
}

// Absolute, with every symbolic link resolved; the file must exist.
inline std::expected<std::filesystem::path, std::error_code> canonical_path(
    const std::filesystem::path& path) {
  std::error_code ec;
  auto result = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(ec);
  return result;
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
