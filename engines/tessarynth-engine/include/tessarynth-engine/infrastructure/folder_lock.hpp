// An exclusive lock on a lock file in one of our folders (the settings' ".settings.lock",
// the preset bank's ".bank.lock"), so two plug-in instances never write the same files at
// once. The lock is flock(2) on a file created 0600, held while the FolderLock lives; a
// holder that dies releases it with its last descriptor.
//
// Waiting is bounded: a lock another holder keeps past the wait is the Busy error, so an
// editor never hangs on another instance, or on a process that stopped while holding it.
//
// Threads: blocks up to the wait; call from the editor or a worker thread, never the audio
// thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

#include "project-core/files/unique_fd.hpp"
#include "tessarynth-engine/domain/store_error.hpp"

namespace tessarynth_engine {

class FolderLock {
 public:
  // Opens (creating, mode 0600) and locks `lock_file`, trying again every 10 ms until `wait`
  // has passed. Busy with `busy_text` ("could not lock `<lock_file>`: <busy_text>") when it
  // is still held then; Io "open" or "lock" with the system's text when it cannot be opened
  // or locked at all.
  static std::expected<FolderLock, StoreError> take(const std::filesystem::path& lock_file,
                                                    std::chrono::milliseconds wait, std::string_view busy_text);

 private:
  explicit FolderLock(project_core::UniqueFd fd) : fd_(std::move(fd)) {}
  project_core::UniqueFd fd_;
};

}  // namespace tessarynth_engine
