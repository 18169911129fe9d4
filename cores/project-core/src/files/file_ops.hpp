// Small POSIX helpers shared by the atomic output and its tests.
#pragma once

#include <expected>
#include <filesystem>

#include "project-core/files/io_error.hpp"

namespace project_core::detail {

// Moves `from` onto `to` only if `to` does not exist: renameat2(RENAME_NOREPLACE), or a
// hard link followed by unlinking `from` where the file system refuses that flag (or when
// `use_renameat2` is false, which tests use to reach the fallback). `from` is left in place
// on failure; the caller removes it.
std::expected<void, IoError> rename_no_replace(const std::filesystem::path& from,
                                               const std::filesystem::path& to,
                                               bool use_renameat2 = true);

}  // namespace project_core::detail
