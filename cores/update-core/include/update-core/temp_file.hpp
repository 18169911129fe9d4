// The updater's temporary file and the delivery-path errors.
//
// A TempFile is ".tmp" and six random characters in a given folder, created exclusively
// with mode 0600 (mkostemp, close-on-exec). Dropping it removes the file unless it was moved
// over its destination with persist_temp_file_at.
//
// Threads: a TempFile belongs to one thread at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "project-core/files/unique_fd.hpp"

namespace update_core {

class TempFile {
 public:
  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // Creates the file in `folder`; the errno of mkostemp on failure.
  static std::expected<TempFile, int> create_in(const std::filesystem::path& folder);

  int fd() const noexcept { return fd_.get(); }
  const std::filesystem::path& path() const noexcept { return path_; }
  // True while the file exists under its own name.
  bool owns_name() const noexcept { return !path_.empty(); }

 private:
  friend std::expected<void, int> persist_temp_file_at(TempFile& file,
                                                       const std::filesystem::path& destination);
  project_core::UniqueFd fd_;
  std::filesystem::path path_;
};

// Moves the file over `destination` (same folder) with one rename, replacing what is there.
// On success the file no longer exists under its own name and its descriptor stays open
// until the TempFile goes. On failure the file is unchanged and the errno is returned.
std::expected<void, int> persist_temp_file_at(TempFile& file,
                                              const std::filesystem::path& destination);

// The error of revealing or opening a file through the desktop's path opener.
struct DeliveryPathError {
  enum class Kind { PathMissing, NotAFile, ResolveFailed, ActionFailed };
  enum class Mode { Open, Reveal };
  Kind kind = Kind::PathMissing;
  std::filesystem::path path{};
  Mode mode = Mode::Reveal;  // ActionFailed
  std::string error{};         // ResolveFailed, ActionFailed: the error's description

  std::string display() const;
};

}  // namespace update_core
