// File helpers shared by the preferences, the staging cache and the AppImage replacement.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "project-core/files/unique_fd.hpp"
#include "sync-core/cancel_token.hpp"

namespace update_core::detail {

// $<var> when it is an absolute path, else $HOME/<fallback> when HOME is absolute.
std::optional<std::filesystem::path> user_dir(const char* var, const char* fallback);

// Creates the folder and its missing ancestors, each new one with mode 0700.
std::expected<void, int> create_private_dirs(const std::filesystem::path& folder);

// A lock file: read-write, created 0666 less the umask, never following a link, judged a
// regular file by fstat (ELOOP for a link, EINVAL for anything else).
std::expected<project_core::UniqueFd, int> open_lock_file(const std::filesystem::path& path);

// Outcome of a bounded lock wait.
enum class LockResult { Locked, Busy, Cancelled, Failed };

// Takes an exclusive flock, retrying until `wait` has passed (0: one try). `os_error` gets
// the errno of a failure other than contention.
LockResult lock_exclusive(int fd, std::chrono::milliseconds wait, const sync_core::CancelToken* cancel,
                          int& os_error);

inline std::span<const std::uint8_t> byte_span(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes);
std::expected<void, int> fsync_fd(int fd);
// Opens the folder and flushes it.
std::expected<void, int> fsync_folder(const std::filesystem::path& folder);

}  // namespace update_core::detail
