/*
 * Owns temporary files that vanish unless they are kept, and words operating system and delivery
 * errors for display. A TempFile with a non-empty path deletes that file when destroyed;
 * persist_temp_file_at renames it and clears the path, which ends that duty. The error texts pass
 * paths through lossy, so they are valid UTF-8 for whatever bytes a path holds.
 */
#include "update-core/temp_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "project-core/files/atomic_output.hpp"
#include "project-core/files/io_error.hpp"
#include "update-core/update_error.hpp"

namespace update_core {

// The source path is emptied explicitly, otherwise both objects might unlink the same file.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  // Without this test, self-assignment would delete the object's own file.
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    fd_ = std::move(other.fd_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempFile::~TempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<TempFile, int> TempFile::create_in(const std::filesystem::path& folder) {
  const std::string pattern = (folder / ".tmpXXXXXX").string();
  // mkostemp writes the chosen name over the six X characters, so it needs a writable,
  // null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  TempFile file;
  file.fd_ = project_core::UniqueFd(fd);
  file.path_ = std::filesystem::path(name.data());
  return file;
}

std::expected<void, int> persist_temp_file_at(TempFile& file,
                                              const std::filesystem::path& destination) {
  // An empty path means the file was already persisted or moved away.
  if (file.path_.empty()) return std::unexpected(ENOENT);
  // Replaces an existing destination in one step. On failure the path is kept, so the destructor
  // still removes the temporary file.
  if (::rename(file.path_.c_str(), destination.c_str()) != 0) return std::unexpected(errno);
  file.path_.clear();
  project_core::sync_folder_of(destination);  // the rename survives a crash
  return {};
}

namespace {

// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string lossy(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte
    // gives 0, which is invalid.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    }
    if (ok && len > 1) {
      // The mask keeps the lead byte's payload, 0x1F for two bytes. C3 A9 gives 3, then 3 * 64 +
      // 41 = 233, U+00E9.
      std::uint32_t cp = c & (0x7Fu >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
      const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
      // Refuses overlong forms, such as C0 AF for a slash, values beyond Unicode, and surrogates.
      ok = cp >= min[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Advances one byte only, so a valid character right after a broken one is still found.
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string DeliveryPathError::display() const {
  switch (kind) {
    case Kind::PathMissing: return "desktop delivery path does not exist: " + lossy(path);
    case Kind::NotAFile: return "desktop delivery path is not a file: " + lossy(path);
    case Kind::ResolveFailed:
      return "could not resolve desktop delivery path " + lossy(path) + ": " + error;
    case Kind::ActionFailed:
      return std::string("could not ") + (mode == Mode::Open ? "open" : "reveal") +
             " desktop delivery " + lossy(path) + ": " + error;
  }
  return {};
}

std::string os_error_text(int os_error) { return project_core::io_error_from_errno(os_error).display(); }

UpdateError os_update_error_at(int os_error, const std::filesystem::path& path) {
  return UpdateError{UpdateErrorKind::Os, os_error_text(os_error) + " at path \"" + lossy(path) + "\""};
}

UpdateError os_update_error(int os_error) { return UpdateError{UpdateErrorKind::Os, os_error_text(os_error)}; }

}  // namespace update_core
