// Replacing the running AppImage with a verified staged one.
//
// At start the program records which AppImage it runs from ($APPIMAGE, with $APPDIR and
// the executable path as checks) and that file's identity. The installation refuses a file
// that is no longer the same one, copies the staged AppImage beside it through descriptors
// while hashing exactly the bytes written (the file that will run is the file verified, and
// the installer is read and hashed once), gives the copy the old file's permission bits
// (setuid and setgid dropped) and moves it over the old file with one rename. A mismatch
// is "The saved installer failed verification." from install_staged_update and "The staged
// AppImage failed verification." from install_staged_appimage; the copy is removed. The rename is the commit point:
// a failed flush of the folder afterwards is logged, not reported as a failure.
//
// Threads: install_staged_update blocks on file I/O; run it on a job thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "project-core/files/unique_fd.hpp"
#include "sync-core/cancel_token.hpp"
#include "update-core/release_feed.hpp"
#include "update-core/update_error.hpp"

namespace update_core {

struct AppImageIdentity {
  std::filesystem::path path;  // absolute, as the environment names it
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  friend bool operator==(const AppImageIdentity&, const AppImageIdentity&) = default;
};

// What the location depends on; current_appimage_environment reads the real ones.
struct AppImageEnvironment {
  std::optional<std::string> appimage;  // $APPIMAGE
  std::optional<std::string> appdir;    // $APPDIR
  std::filesystem::path executable;     // the running executable as the system reports it
};
AppImageEnvironment current_appimage_environment();

// Nothing unless the program runs from a valid AppImage; never fails visibly.
std::optional<AppImageIdentity> locate_running_appimage();
std::optional<AppImageIdentity> locate_appimage(const AppImageEnvironment& environment);

// A regular file (a link is refused) with the ELF magic and the "AI\x02" mark at bytes 8 to
// 10; the open file, positioned at its start.
std::expected<project_core::UniqueFd, UpdateError> check_appimage_file(const std::filesystem::path& path);

struct InstallOptions {
  // Checked while copying and before the rename: a set token stops the installation with
  // the temporary copy removed and the installed file untouched.
  const sync_core::CancelToken* cancel = nullptr;
  // Flushes the folder after the rename; the errno on failure. Replaceable for tests.
  std::function<std::expected<void, int>(const std::filesystem::path&)> sync_folder;
};

std::expected<void, UpdateError> install_staged_update(const std::optional<AppImageIdentity>& identity,
                                                       const std::filesystem::path& staged,
                                                       const Download& release,
                                                       const InstallOptions& options = {});
std::expected<void, UpdateError> install_staged_appimage(const AppImageIdentity& identity,
                                                         const std::filesystem::path& staged,
                                                         const Download& release,
                                                         const InstallOptions& options = {});

}  // namespace update_core
