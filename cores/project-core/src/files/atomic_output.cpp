#include "project-core/files/atomic_output.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "files/file_ops.hpp"
#include "project-core/files/unique_fd.hpp"

namespace project_core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempPrefix = ".output-";
constexpr std::string_view kTempSuffix = ".part";
constexpr std::size_t kRandomChars = 6;
// 62^6 names: a collision streak this long means something else is wrong.
constexpr int kNameAttempts = 128;
// Names the destination (its file name) a temporary is written for.
constexpr const char* kDestinationTag = "user.atomic-output.for";

constexpr std::string_view kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::unexpected<IoError> os_failure(int err) { return std::unexpected(io_error_from_errno(err)); }

bool no_write_bits(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// The parent directory used for the destination (".", when the path has none).
fs::path parent_or_dot(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::expected<fs::path, IoError> make_absolute(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::array<char, 4096> small{};
  if (::getcwd(small.data(), small.size()) != nullptr) return fs::path(small.data()) / path;
  if (errno != ERANGE) return os_failure(errno);
  // Very deep working directories: let the C library size the buffer.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return os_failure(errno);
  fs::path result = fs::path(cwd) / path;
  std::free(cwd);
  return result;
}

// Uniform over [A-Za-z0-9]: bytes from getrandom, those >= 248 (4 * 62) rejected.
std::expected<std::string, IoError> random_name_chars() {
  static constexpr std::string_view alphabet = kNameAlphabet;
  std::string out;
  while (out.size() < kRandomChars) {
    std::array<unsigned char, 16> bytes{};
    ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    for (ssize_t i = 0; i < got && out.size() < kRandomChars; ++i) {
      unsigned char b = bytes[static_cast<std::size_t>(i)];
      if (b < 248) out.push_back(alphabet[b % 62]);
    }
  }
  return out;
}

void remove_file(const fs::path& path) noexcept { (void)::unlink(path.c_str()); }

// Temporaries this process is writing. The flock keeps other processes' cleaners away; this
// keeps our own away where the file system emulates flock with POSIX locks (NFS), which
// another descriptor of the same process would share and, when closed, release.
// Files are told apart by device and inode, so differently spelt paths agree.
using FileKey = std::pair<dev_t, ino_t>;
struct LiveTemporaries {
  std::mutex mutex;
  std::set<FileKey> files;
};
LiveTemporaries& live_temporaries() {
  static LiveTemporaries live;
  return live;
}
bool register_live(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  try {
    LiveTemporaries& live = live_temporaries();
    const std::lock_guard guard(live.mutex);
    live.files.insert({st.st_dev, st.st_ino});
    return true;
  } catch (...) {
    return false;
  }
}
void unregister_live(int fd) noexcept {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  LiveTemporaries& live = live_temporaries();
  const std::lock_guard guard(live.mutex);
  live.files.erase({st.st_dev, st.st_ino});
}
bool is_live(const struct stat& st) noexcept {
  LiveTemporaries& live = live_temporaries();
  const std::lock_guard guard(live.mutex);
  return live.files.contains({st.st_dev, st.st_ino});
}

// ".output-" + 6 characters of the alphabet + ".part", exactly.
bool is_temporary_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kRandomChars + kTempSuffix.size()) return false;
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  const std::string_view chars = name.substr(kTempPrefix.size(), kRandomChars);
  return chars.find_first_not_of(kNameAlphabet) == std::string_view::npos;
}

bool tagged_for(int fd, const std::string& file_name) {
  std::array<char, 256> value{};
  const ssize_t n = ::fgetxattr(fd, kDestinationTag, value.data(), value.size());
  return n >= 0 && std::string_view(value.data(), static_cast<std::size_t>(n)) == file_name;
}

// One candidate: removed only when it is ours, tagged for `file_name` and not held.
bool remove_if_abandoned(int dir_fd, const char* name, const std::string& file_name) {
  // Ours still being written: not even opened (closing a descriptor can drop a POSIX lock).
  struct stat named {};
  if (::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || is_live(named)) return false;
  int raw;
  do {
    raw = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return false;
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // A live writer holds its lock until the temporary is renamed or removed.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  if (!tagged_for(fd.get(), file_name)) return false;
  if (::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
      named.st_ino != st.st_ino) {
    return false;
  }
  return ::unlinkat(dir_fd, name, 0) == 0;
}

// Locks a new temporary, fixes a private one at 0600 whatever the umask, registers it as
// live and tags it with the destination's file name, in that order, so a cleaner never
// sees a tagged file of a live writer unlocked. 0 or the errno (EWOULDBLOCK: lock busy).
// Without extended attributes the file is never cleaned up.
int prepare_temporary(int fd, OutputAccess access, const std::string& file_name) noexcept {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  if (access == OutputAccess::Private && ::fchmod(fd, 0600) != 0) return errno;
  if (!register_live(fd)) return ENOMEM;
  (void)::fsetxattr(fd, kDestinationTag, file_name.data(), file_name.size(), 0);
  return 0;
}

}  // namespace

// ---- AtomicOutputFile ----

AtomicOutputFile::AtomicOutputFile(fs::path destination, fs::path temporary, int fd,
                                   bool replace_existing) noexcept
    : destination_(std::move(destination)),
      temporary_(std::move(temporary)),
      fd_(fd),
      replace_existing_(replace_existing) {}

AtomicOutputFile::AtomicOutputFile(AtomicOutputFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      replace_existing_(other.replace_existing_) {
  other.temporary_.clear();
}

AtomicOutputFile& AtomicOutputFile::operator=(AtomicOutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    destination_ = std::move(other.destination_);
    temporary_ = std::move(other.temporary_);
    other.temporary_.clear();
    fd_ = std::exchange(other.fd_, -1);
    replace_existing_ = other.replace_existing_;
  }
  return *this;
}

AtomicOutputFile::~AtomicOutputFile() { discard(); }

void AtomicOutputFile::discard() noexcept {
  // Unlinked while still locked: once the lock goes, the name may belong to someone else.
  if (!temporary_.empty()) {
    remove_file(temporary_);
    unregister_live(fd_);
    temporary_.clear();
  }
  if (fd_ >= 0) {
    (void)::close(fd_);
    fd_ = -1;
  }
}

std::expected<void, IoError> AtomicOutputFile::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) return os_failure(EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> AtomicOutputFile::write_all(std::string_view text) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// ---- check, create, persist ----

std::expected<void, IoError> check_output_destination(const fs::path& destination,
                                                      bool replace_existing) {
  struct stat st {};
  if (replace_existing) {
    if (::stat(destination.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
      if (no_write_bits(st.st_mode)) return os_failure(EACCES);
    } else if (errno != ENOENT) {
      return os_failure(errno);
    }
  } else {
    if (::lstat(destination.c_str(), &st) == 0) return os_failure(EEXIST);
    if (errno != ENOENT) return os_failure(errno);
  }
  struct stat parent {};
  if (::stat(parent_or_dot(destination).c_str(), &parent) == 0 && S_ISDIR(parent.st_mode) &&
      no_write_bits(parent.st_mode)) {
    return os_failure(EACCES);
  }
  return {};
}

std::size_t remove_abandoned_outputs(const fs::path& destination) noexcept {
  try {
    if (destination.empty() || !destination.has_filename()) return 0;
    const std::string file_name = destination.filename().native();
    DIR* dir = ::opendir(parent_or_dot(destination).c_str());
    if (dir == nullptr) return 0;
    std::size_t removed = 0;
    const int dir_fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      if (!is_temporary_name(entry->d_name)) continue;
      if (remove_if_abandoned(dir_fd, entry->d_name, file_name)) ++removed;
    }
    ::closedir(dir);
    return removed;
  } catch (...) {
    return 0;  // a path too long to copy: the leftovers stay
  }
}

std::expected<AtomicOutputFile, IoError> create_atomic_output(const fs::path& destination,
                                                              bool replace_existing,
                                                              OutputAccess access) {
  if (auto ok = check_output_destination(destination, replace_existing); !ok) {
    return std::unexpected(ok.error());
  }
  if (destination.empty()) {
    return std::unexpected(
        io_error(IoErrorKind::InvalidInput, "cannot make an empty path absolute"));
  }
  auto absolute = make_absolute(destination);
  if (!absolute) return std::unexpected(absolute.error());
  const fs::path dir = parent_or_dot(*absolute);
  (void)remove_abandoned_outputs(*absolute);
  const std::string file_name = absolute->filename().native();
  const mode_t create_mode = access == OutputAccess::Shared ? 0666 : 0600;

  auto next_name = [&dir]() -> std::expected<fs::path, IoError> {
    auto chars = random_name_chars();
    if (!chars) return std::unexpected(chars.error());
    std::string name;
    name.reserve(kTempPrefix.size() + kRandomChars + kTempSuffix.size());
    name.append(kTempPrefix).append(*chars).append(kTempSuffix);
    return dir / name;
  };

  // Preferred: the file is made unnamed, then locked, tagged and known as live, and only
  // then linked under its name, so no name of ours is ever seen untagged or unlocked, and a
  // writer killed before the link leaves nothing. Without unnamed files (or /proc), the
  // file is named first and a kill in the moment before its tag leaves it untagged.
  const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, create_mode);
  if (unnamed >= 0) {
    if (const int err = prepare_temporary(unnamed, access, file_name); err != 0) {
      unregister_live(unnamed);
      (void)::close(unnamed);
      return os_failure(err);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      auto temporary = next_name();
      if (!temporary) {
        unregister_live(unnamed);
        (void)::close(unnamed);
        return std::unexpected(temporary.error());
      }
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary->c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return AtomicOutputFile(std::move(*absolute), std::move(*temporary), unnamed, replace_existing);
      }
      if (errno != EEXIST && errno != EINTR) break;
    }
    unregister_live(unnamed);
    (void)::close(unnamed);
  }

  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto temporary = next_name();
    if (!temporary) return std::unexpected(temporary.error());
    int fd = ::open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return os_failure(errno);
    }
    if (const int err = prepare_temporary(fd, access, file_name); err != 0) {
      remove_file(*temporary);
      unregister_live(fd);
      (void)::close(fd);
      // A cleaner that opened the untagged file a moment ago holds its lock; it will leave
      // the file alone, but waiting for it is not ours to do: take another name.
      if (err == EWOULDBLOCK) continue;
      return os_failure(err);
    }
    return AtomicOutputFile(std::move(*absolute), std::move(*temporary), fd, replace_existing);
  }
  return std::unexpected(io_error(IoErrorKind::AlreadyExists, "too many temporary files exist"));
}

namespace detail {

std::expected<void, IoError> rename_no_replace(const fs::path& from, const fs::path& to,
                                               bool use_renameat2) {
  if (use_renameat2) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    int err = errno;
    // Only a file system (or kernel) that does not know the flag falls back.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return os_failure(err);
  }
  if (::link(from.c_str(), to.c_str()) != 0) return os_failure(errno);
  if (::unlink(from.c_str()) != 0) {
    // Both names now hold the new file; the destination is complete, so only report.
    return os_failure(errno);
  }
  return {};
}

}  // namespace detail

std::expected<void, IoError> persist_atomic_output(AtomicOutputFile&& output) {
  // Take ownership: whatever happens below, the record no longer owns anything.
  AtomicOutputFile owned(std::move(output));
  auto fail = [&owned](IoError error) -> std::expected<void, IoError> {
    owned.discard();
    return std::unexpected(std::move(error));
  };

  while (::fsync(owned.fd_) != 0) {
    if (errno != EINTR) return fail(io_error_from_errno(errno));
  }
  // The descriptor (and with it the lock) stays open until the rename is done.

  if (auto ok = check_output_destination(owned.destination_, owned.replace_existing_); !ok) {
    return fail(ok.error());
  }

  if (owned.replace_existing_) {
    if (::rename(owned.temporary_.c_str(), owned.destination_.c_str()) != 0) {
      return fail(io_error_from_errno(errno));
    }
  } else if (auto moved = detail::rename_no_replace(owned.temporary_, owned.destination_);
             !moved) {
    return fail(moved.error());
  }
  unregister_live(owned.fd_);
  owned.temporary_.clear();  // published: nothing left to remove
  (void)::close(owned.fd_);
  owned.fd_ = -1;

  sync_folder_of(owned.destination_);  // the rename itself made durable
  return {};
}

void sync_folder_of(const fs::path& file) {
  int dir_fd = ::open(parent_or_dot(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    (void)::close(dir_fd);
  }
}

// ---- OutputBuffer ----

OutputBuffer::OutputBuffer(AtomicOutputFile& output, std::size_t capacity)
    : output_(&output), capacity_(capacity == 0 ? 1 : capacity) {
  buffer_.reserve(capacity_);
}

std::expected<void, IoError> OutputBuffer::write(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto ok = flush(); !ok) return ok;
  }
  if (bytes.size() >= capacity_) return output_->write_all(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, IoError> OutputBuffer::write(std::string_view text) {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, IoError> OutputBuffer::flush() {
  if (buffer_.empty()) return {};
  auto ok = output_->write_all(buffer_);
  buffer_.clear();
  return ok;
}

// ---- writers ----

std::string OutputError::display() const {
  switch (kind) {
    case OutputErrorKind::Io: return io.display();
    case OutputErrorKind::Json: return message;
    case OutputErrorKind::Cancelled: return "operation cancelled";
  }
  return message;
}

namespace {

std::unexpected<OutputError> io_failure(IoError error) {
  return std::unexpected(OutputError{OutputErrorKind::Io, std::move(error), {}});
}
std::unexpected<OutputError> cancelled() {
  return std::unexpected(OutputError{OutputErrorKind::Cancelled, {}, {}});
}

// Steps 5 and 6 of every writer: a late cancel drops the output, else publish.
std::expected<void, OutputError> finish(AtomicOutputFile&& output,
                                        const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return cancelled();
  if (auto ok = persist_atomic_output(std::move(output)); !ok) return io_failure(ok.error());
  return {};
}

std::expected<void, OutputError> write_bytes(const fs::path& path,
                                             std::span<const std::uint8_t> bytes,
                                             bool replace_existing,
                                             const sync_core::CancelToken& cancel,
                                             OutputAccess access) {
  if (sync_core::is_cancelled(cancel)) return cancelled();
  auto output = create_atomic_output(path, replace_existing, access);
  if (!output) return io_failure(output.error());
  if (auto ok = output->write_all(bytes); !ok) return io_failure(ok.error());
  return finish(std::move(*output), cancel);
}

}  // namespace

std::expected<void, OutputError> write_json_file_atomic(const fs::path& path,
                                                        const JsonSerializer& serialize,
                                                        const sync_core::CancelToken& cancel,
                                                        OutputAccess access) {
  if (sync_core::is_cancelled(cancel)) return cancelled();
  auto output = create_atomic_output(path, false, access);
  if (!output) return io_failure(output.error());

  OutputBuffer buffer(*output, 8192);
  std::optional<IoError> write_failure;
  const JsonEmit emit = [&](std::string_view text) {
    if (write_failure) return false;
    if (auto ok = buffer.write(text); !ok) {
      write_failure = ok.error();
      return false;
    }
    return true;
  };
  auto serialized = serialize(emit);
  // Built member by member: GCC 12 at -O3 reports the brace-initialised empty IoError as
  // maybe uninitialised.
  const auto json_failure = [](std::string message) {
    OutputError e;
    e.kind = OutputErrorKind::Json;
    e.message = std::move(message);
    return std::unexpected(std::move(e));
  };
  if (write_failure) return json_failure(write_failure->display());
  if (!serialized) return json_failure(std::move(serialized.error()));
  if (auto ok = buffer.write(std::string_view("\n")); !ok) return io_failure(ok.error());
  if (auto ok = buffer.flush(); !ok) return io_failure(ok.error());
  return finish(std::move(*output), cancel);
}

std::expected<void, OutputError> write_json_file_atomic(const fs::path& path,
                                                        std::string_view json_text,
                                                        const sync_core::CancelToken& cancel,
                                                        OutputAccess access) {
  return write_json_file_atomic(
      path,
      [json_text](const JsonEmit& emit) -> std::expected<void, std::string> {
        if (!emit(json_text)) return std::unexpected(std::string());
        return {};
      },
      cancel, access);
}

std::expected<void, OutputError> write_bytes_atomic(const fs::path& path,
                                                    std::span<const std::uint8_t> bytes,
                                                    bool replace_existing,
                                                    const sync_core::CancelToken& cancel,
                                                    OutputAccess access) {
  return write_bytes(path, bytes, replace_existing, cancel, access);
}

std::expected<void, OutputError> write_midi_file_atomic(const fs::path& path,
                                                        std::span<const std::uint8_t> bytes,
                                                        const sync_core::CancelToken& cancel) {
  return write_bytes(path, bytes, false, cancel, OutputAccess::Shared);
}

std::expected<void, OutputError> write_export_bytes_atomic(const fs::path& path,
                                                           std::span<const std::uint8_t> bytes,
                                                           const sync_core::CancelToken& cancel) {
  return write_bytes(path, bytes, true, cancel, OutputAccess::Shared);
}

}  // namespace project_core
