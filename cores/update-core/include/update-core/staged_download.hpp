// Verified download into the staging cache.
//
// The cache is $XDG_CACHE_HOME (absolute only, else $HOME/.cache) under
// "ostrel-software/<product>/updates" (folders made 0700). A download holds "download.lock"
// there (tried once: a second download fails at once), removes ".tmp" files that aborted
// downloads left, streams the body into a fresh ".tmp" file while hashing it, and moves the
// file over the staged installer path only when its size and SHA-256 match the release
// record. Staged installers of older versions are deleted afterwards (they are up to
// 4 GiB each). A failed download leaves no temporary file and never touches a staged file.
//
// Threads: download_release blocks; run it on a job thread. The progress sink runs on that
// thread, at most once per 120 ms, plus the final report.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "sync-core/cancel_token.hpp"
#include "update-core/release_feed.hpp"
#include "update-core/semver.hpp"
#include "update-core/temp_file.hpp"
#include "update-core/update_error.hpp"
#include "update-core/update_settings.hpp"

namespace update_core {

std::expected<std::filesystem::path, UpdateError> updates_cache_dir(std::string_view product);

using ProgressSink = std::function<void(std::uint64_t received, std::uint64_t total)>;

std::expected<std::filesystem::path, UpdateError> download_release(const UpdateSettings& settings,
                                                                   std::string_view product,
                                                                   const Download& release,
                                                                   const ProgressSink& progress,
                                                                   const sync_core::CancelToken* cancel = nullptr);

// A regular file (a link is refused) of exactly the record's size whose SHA-256 is the
// record's; false on any failure to examine or read it. Read in 64 KiB pieces.
bool verify_staged_sha256(const std::filesystem::path& path, const Download& release);
// The same through an open descriptor, read from offset 0.
bool verify_fd_sha256(int fd, const Download& release);

// Deletes "<product>-<version>-<suffix>" from the staging cache; every failure is ignored.
void discard_staged_installer(std::string_view product, const SemVer& version, UpdatePlatform platform);

// Shows the file in the desktop's file manager.
std::expected<void, DeliveryPathError> reveal_staged_installer(const std::filesystem::path& path);

}  // namespace update_core
