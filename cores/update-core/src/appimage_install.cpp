/*
 * Finds the AppImage that the running program was started from and replaces it with a downloaded
 * one. Locating yields an identity record (path, device, inode, size, modification time); an
 * install takes that record back and refuses to go on when the file at the path no longer matches
 * it. Installing locks the current file, copies the staged one into a temporary file in the same
 * folder while hashing it, then flushes the copy and renames it over the old path. Until that
 * rename the old file's contents are untouched, so a failure or a stop leaves the old program in
 * place.
 */
#include "update-core/appimage_install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "project-core/files/sha256.hpp"
#include "update-core/staged_download.hpp"
#include "update-core/temp_file.hpp"
#include "update-core/update_log.hpp"
#include "update_files.hpp"

namespace update_core {

namespace {

UpdateError install_error(std::string_view text) { return update_error(UpdateErrorKind::Install, text); }

AppImageIdentity identity_of(const std::filesystem::path& path, const struct stat& st) {
  return AppImageIdentity{path,
                          static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::int64_t>(st.st_size),
                          static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// The path is taken from the record itself, so it can never cause a difference; what is compared
// is the device, inode, size and modification time from `st`.
bool same_file(const AppImageIdentity& recorded, const struct stat& st) {
  const AppImageIdentity now = identity_of(recorded.path, st);
  return now == recorded;
}

// Component-wise: `path` lies inside `folder`.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // With the folder /a/usr/bin, /a/usr/bin/app is inside, while /a/usr/binary/app is not, although
  // it shares the text prefix. The folder itself is not inside either, because no component is
  // left over.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

bool stopped(const InstallOptions& options) {
  return options.cancel != nullptr && sync_core::is_cancelled(*options.cancel);
}

// Copies `from` into `to` and hashes exactly the bytes it writes, so the copy that will be
// run is the file that was verified, read once. True when size and digest match the
// record; a source of the wrong size is refused before anything is copied.
std::expected<bool, int> copy_verified(int from, int to, const Download& release, const InstallOptions& options) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return std::unexpected(errno);
  // False means that the content is not the release; an errno value means that the copy could not
  // be carried out. The caller turns the two into different messages.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != release.size) return false;
  project_core::Sha256 hash;
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    // Checked before each piece of at most 1 MiB, so a stop takes effect between pieces. ECANCELED
    // is the mark by which install_appimage recognises it.
    if (stopped(options)) return std::unexpected(ECANCELED);
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    const auto piece = std::span(buffer.data(), static_cast<std::size_t>(n));
    total += piece.size();
    if (total > release.size) return false;  // grew while copied
    hash.update(piece);
    if (auto w = detail::write_all(to, piece); !w) return std::unexpected(w.error());
  }
  auto digest = hash.finish();
  if (!digest) return std::unexpected(EIO);
  // The digest is compared as text, so the release must carry it in the form that to_hex produces.
  return total == release.size && project_core::to_hex(*digest) == release.sha256;
}

// Declared ahead because both public install functions call it before its definition further down.
std::expected<void, UpdateError> install_appimage(const AppImageIdentity& identity,
                                                  const std::filesystem::path& staged,
                                                  const Download& release, const InstallOptions& options,
                                                  std::string_view mismatch_text);

}  // namespace

AppImageEnvironment current_appimage_environment() {
  AppImageEnvironment env;
  if (const char* v = std::getenv("APPIMAGE")) env.appimage = v;
  if (const char* v = std::getenv("APPDIR")) env.appdir = v;
  std::error_code ec;
  // A failed read leaves the path empty, which locate_appimage treats as not running from an
  // AppImage.
  env.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return env;
}

std::optional<AppImageIdentity> locate_running_appimage() { return locate_appimage(current_appimage_environment()); }

std::optional<AppImageIdentity> locate_appimage(const AppImageEnvironment& environment) {
  if (!environment.appimage || !environment.appdir) return std::nullopt;
  std::error_code ec;
  // The executable path read from /proc is already resolved, so the mount folder must be resolved
  // too before the two are compared by component.
  const auto appdir = std::filesystem::canonical(*environment.appdir, ec);
  // With "/" as the folder, a program in the system's /usr/bin would pass the next test.
  if (ec || appdir == appdir.root_path() || !appdir.has_parent_path()) return std::nullopt;
  // Environment variables are inherited, so a program started from some other AppImage sees that
  // one's values. Requiring the executable to lie under this folder keeps it from adopting its
  // parent's file.
  if (environment.executable.empty() || !lies_inside(environment.executable, appdir / "usr" / "bin")) {
    return std::nullopt;
  }
  const std::filesystem::path appimage(*environment.appimage);
  if (!appimage.is_absolute()) return std::nullopt;
  auto file = check_appimage_file(appimage);
  if (!file) return std::nullopt;
  // Taken from the descriptor that was just checked, so the identity describes the very file whose
  // header was read.
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return std::nullopt;
  return identity_of(appimage, st);
}

std::expected<project_core::UniqueFd, UpdateError> check_appimage_file(const std::filesystem::path& path) {
  int fd = -1;
  do {
    // O_NOFOLLOW makes a symbolic link at the last component fail with ELOOP. O_NONBLOCK keeps the
    // open from hanging on a FIFO before the regular-file test can refuse it.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(install_error(kNotRegularAppImageText));
    return std::unexpected(os_update_error(errno));
  }
  project_core::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_update_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(install_error(kNotRegularAppImageText));
  std::array<std::uint8_t, 11> head{};
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until all 11 are there; a
  // shorter file ends in the early-end error.
  while (have < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + have, head.size() - have, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_update_error(errno));
    }
    if (n == 0) return std::unexpected(update_error(UpdateErrorKind::Os, kEarlyEofText));
    have += static_cast<std::size_t>(n);
  }
  // Bytes 0 to 3 are the ELF magic; bytes 8 to 10 are the AppImage mark "AI" followed by type 2.
  if (head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F' || head[8] != 'A' || head[9] != 'I' ||
      head[10] != 2) {
    return std::unexpected(install_error(kNotAppImageText));
  }
  // copy_verified reads from the current offset, so the descriptor must be handed over at the
  // start of the file.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(os_update_error(errno));
  return file;
}

std::expected<void, UpdateError> install_staged_update(const std::optional<AppImageIdentity>& identity,
                                                       const std::filesystem::path& staged,
                                                       const Download& release, const InstallOptions& options) {
  if (!identity) {
    // Nothing will be run; the hash only decides which text the user sees.
    if (!verify_staged_sha256(staged, release)) return std::unexpected(install_error(kSavedInstallerFailedText));
    return std::unexpected(install_error(kRunAppImageText));
  }
  // The staged file is verified by the copy that will be run (one pass): a mismatch there
  // means the saved installer is not the verified download.
  return install_appimage(*identity, staged, release, options, kSavedInstallerFailedText);
}

std::expected<void, UpdateError> install_staged_appimage(const AppImageIdentity& identity,
                                                         const std::filesystem::path& staged,
                                                         const Download& release, const InstallOptions& options) {
  return install_appimage(identity, staged, release, options, kStagedCopyFailedText);
}

namespace {

std::expected<void, UpdateError> install_appimage(const AppImageIdentity& identity,
                                                  const std::filesystem::path& staged,
                                                  const Download& release, const InstallOptions& options,
                                                  std::string_view mismatch_text) {
  auto installed = check_appimage_file(identity.path);
  if (!installed) return std::unexpected(std::move(installed.error()));
  // The lock belongs to the open descriptor and lasts until `installed` is closed on return. It
  // does not wait, so a second installer gets the busy text at once.
  if (::flock(installed->get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(install_error(kAppImageBusyText));
  struct stat st {};
  if (::fstat(installed->get(), &st) != 0) return std::unexpected(os_update_error(errno));
  // Compared only after the lock is held: an installer that finished earlier has put a different
  // inode at this path.
  if (!same_file(identity, st)) return std::unexpected(install_error(kAppImageChangedText));
  // Keeps just the permission bits, for example 0755, and drops set-user-ID, set-group-ID and
  // sticky.
  const mode_t mode = st.st_mode & 0777;
  const std::filesystem::path folder = identity.path.parent_path();
  if (folder.empty()) return std::unexpected(install_error(kInvalidAppImageLocationText));
  auto source = check_appimage_file(staged);
  if (!source) return std::unexpected(std::move(source.error()));
  // Created beside the target because a rename cannot cross file systems.
  auto copy = TempFile::create_in(folder);
  if (!copy) return std::unexpected(os_update_error(copy.error()));
  auto verified = copy_verified(source->get(), copy->fd(), release, options);
  if (!verified) {
    if (verified.error() == ECANCELED) return std::unexpected(update_error(UpdateErrorKind::Cancelled, kCancelledText));
    return std::unexpected(os_update_error_at(verified.error(), copy->path()));
  }
  if (!*verified) return std::unexpected(install_error(mismatch_text));
  // Mode and contents are both settled before the rename, so the path never names a file that
  // cannot be executed or is half written.
  if (::fchmod(copy->fd(), mode) != 0) return std::unexpected(os_update_error(errno));
  // Without this flush, a crash soon after the rename could leave the new name pointing at
  // incomplete data.
  if (auto s = detail::fsync_fd(copy->fd()); !s) return std::unexpected(os_update_error(s.error()));
  struct stat again {};
  // The copy may take a while, so the path is checked again just before it is replaced. lstat
  // looks at a link itself, so a symbolic link put there meanwhile does not match.
  if (::lstat(identity.path.c_str(), &again) != 0) return std::unexpected(os_update_error(errno));
  if (!same_file(identity, again)) return std::unexpected(install_error(kAppImageChangedText));
  // The last point at which a stop is honoured; after the rename the install counts as done.
  if (stopped(options)) return std::unexpected(update_error(UpdateErrorKind::Cancelled, kCancelledText));
  if (auto p = persist_temp_file_at(*copy, identity.path); !p) return std::unexpected(os_update_error(p.error()));
  // The rename committed the update: the next start runs the new file whatever happens now.
  auto synced = options.sync_folder ? options.sync_folder(folder) : detail::fsync_folder(folder);
  if (!synced) update_log("could not flush " + folder.string() + " after installing the update: " + os_error_text(synced.error()));
  return {};
}

}  // namespace

}  // namespace update_core
