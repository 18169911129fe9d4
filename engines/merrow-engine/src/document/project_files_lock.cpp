/*
 * Guards a save destination with an exclusive advisory lock on a hidden file beside it. The lock
 * is held for as long as the returned object keeps its descriptor, and moving the object hands
 * that ownership on.
 */
#include "merrow-engine/document/project_files_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>
#include <utility>

#include "project-core/files/sha256.hpp"
#include "project_files_io.hpp"

namespace merrow_engine {

SaveLock::SaveLock(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}

// The moved-from object gets -1, which its destructor skips, so the descriptor is closed once.
SaveLock::SaveLock(SaveLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

SaveLock& SaveLock::operator=(SaveLock&& other) noexcept {
  if (this != &other) {
    // The lock already held is released before the new one replaces it.
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

SaveLock::~SaveLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

std::filesystem::path save_lock_path(const std::filesystem::path& destination) {
  const std::string& bytes = destination.native();
  // Hashing gives a name of fixed length without separators. The path bytes are hashed as given,
  // so savers contend only if they spell the destination identically.
  const std::string digest = project_core::sha256_hex(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return destination.parent_path() / (".merrow-" + digest + ".lock");
}

std::expected<SaveLock, ProjectError> lock_save_destination(const std::filesystem::path& destination) {
  std::filesystem::path path = save_lock_path(destination);
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(files::io_from_errno(errno));
  project_core::UniqueFd fd(raw);
  int rc;
  do {
    // Does not wait: a lock held elsewhere returns an error at once, and the descriptor's owner
    // closes it on that path.
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(files::io_from_errno(errno));
  return SaveLock(fd.release(), std::move(path));
}

}  // namespace merrow_engine
