// Opening files that come from outside (bundles, local assets).
#pragma once

#include <expected>
#include <filesystem>
#include <utility>

#include "project-core/files/io_error.hpp"
#include "project-core/files/unique_fd.hpp"

namespace project_core {

// Read-only and non-blocking (see open_read_only), with the failure as an I/O error.
inline std::expected<UniqueFd, IoError> open_outside_file(const std::filesystem::path& path) {
  auto fd = open_read_only(path);
  if (!fd) return std::unexpected(io_error_from_errno(fd.error()));
  return std::move(*fd);
}

}  // namespace project_core
