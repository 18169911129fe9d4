/*
 * Brings a release installer into a per-user cache folder and shows or discards it there.
 * download_release does the main work under a lock file: it reuses a staged file whose hash still
 * matches, or streams the body through DownloadExchange into a temporary file, checks size and
 * digest, flushes, and renames it into place. The final name therefore appears only once the
 * content has been verified. Older installers are removed last, after the new one is in place.
 */
#include "update-core/staged_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "http_client.hpp"
#include "project-core/files/path_opener.hpp"
#include "project-core/files/sha256.hpp"
#include "update_files.hpp"
#include "verified_writer.hpp"

namespace update_core {

namespace {

constexpr std::size_t kHashPiece = 65'536;
constexpr auto kProgressInterval = std::chrono::milliseconds(120);

UpdateError download_error(std::string_view text) { return update_error(UpdateErrorKind::Download, text); }

// Streams the body into the temporary file.
class DownloadExchange final : public detail::HttpExchange {
 public:
  // Keeps references only, so release, file and progress must outlive the exchange. The first
  // report is timed from started, not from the first byte.
  DownloadExchange(const Download& release, TempFile& file, const ProgressSink& progress,
                   std::chrono::steady_clock::time_point started)
      : release_(release), file_(file), progress_(progress), last_report_(started) {}

  bool on_headers(long status, std::optional<std::uint64_t> length) override {
    // A missing length is tolerated, since on_body stops a longer body and download_release
    // notices a shorter one.
    if (status != 200 || (length && *length != release_.size)) {
      failure = download_error(kUnexpectedResponseText);
      return false;
    }
    return true;
  }

  bool on_body(std::span<const std::uint8_t> piece) override {
    // count_ never exceeds the release size, so the subtraction cannot wrap. With size 100 and 90
    // received, a piece of 20 is refused because only 10 remain, and none of it is written.
    if (piece.size() > release_.size - count_) {
      failure = download_error(kLargerThanRecordText);
      return false;
    }
    count_ += piece.size();
    if (auto w = writer_.append(piece); !w) {
      failure = os_update_error_at(w.error(), file_.path());
      return false;
    }
    // The piece that completes the file is reported whatever the interval, so the sink gets to see
    // the full size.
    if (count_ == release_.size) {
      report(count_, count_);
    } else if (std::chrono::steady_clock::now() - last_report_ >= kProgressInterval) {
      report(count_, release_.size);
    }
    return true;
  }

  std::uint64_t count() const noexcept { return count_; }
  detail::VerifiedWriter& writer() noexcept { return writer_; }

 private:
  // The interval runs from the end of a report: a sink that reads the clock itself never
  // sees two reports closer than the interval, however long this thread was held up between
  // its own reading and the call.
  void report(std::uint64_t received, std::uint64_t total) {
    if (progress_) progress_(received, total);
    last_report_ = std::chrono::steady_clock::now();
  }

  const Download& release_;
  TempFile& file_;
  const ProgressSink& progress_;
  std::chrono::steady_clock::time_point last_report_;
  std::uint64_t count_ = 0;
  // Has to stay declared after file_: members are initialised in declaration order, and this one
  // reads the descriptor from it.
  detail::VerifiedWriter writer_{file_.fd()};
};

// Matches the names TempFile::create_in makes, .tmp plus six characters, ten in all. The two must
// change together.
bool is_temp_name(const std::string& name) {
  return name.size() == 10 && name.starts_with(".tmp");
}

// Files that aborted downloads left behind (their job held this lock, so none is live).
void remove_stale_temporaries(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!is_temp_name(entry.path().filename().string())) continue;
    // is_regular_file follows links, so a link is ruled out separately.
    if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

// Staged installers of versions older than the one just staged.
void remove_older_installers(const std::filesystem::path& folder, std::string_view product,
                             const Download& release) {
  const auto current = parse_semver(release.version);
  if (!current) return;
  const std::string prefix = std::string(product) + "-";
  const std::string_view file = release.file_name;
  // The platform suffix is taken from the new file's own name: in app-1.4.0-linux-x64.AppImage the
  // prefix takes 4 characters, the version 5 and a hyphen 1, leaving -linux-x64.AppImage with its
  // hyphen put back.
  if (!file.starts_with(prefix + release.version + "-")) return;
  const std::string suffix = std::string("-").append(file.substr(prefix.size() + release.version.size() + 1));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The length test stops prefix and suffix from sharing characters. In app-linux-x64.AppImage
    // one hyphen would serve both, and the subtraction below would wrap.
    if (name == file || !name.starts_with(prefix) || !name.ends_with(suffix) ||
        name.size() <= prefix.size() + suffix.size()) {
      continue;
    }
    const auto version = parse_semver(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    // Names whose middle is not a version stay, as do versions equal to or newer than the one just
    // staged.
    if (!version || compare_semver(*version, *current) >= 0) continue;
    if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

// Only computes the path; download_release creates the folder.
std::expected<std::filesystem::path, UpdateError> updates_cache_dir(std::string_view product) {
  auto cache = detail::user_dir("XDG_CACHE_HOME", ".cache");
  if (!cache) return std::unexpected(download_error(kNoCacheDirText));
  return *cache / "ostrel-software" / std::string(product) / "updates";
}

bool verify_fd_sha256(int fd, const Download& release) {
  struct stat st {};
  // The size comparison comes first, so a file of the wrong length is refused without being read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != release.size) {
    return false;
  }
  project_core::Sha256 hash;
  std::vector<std::uint8_t> piece(kHashPiece);
  std::uint64_t offset = 0;
  for (;;) {
    // pread starts at offset zero whatever the descriptor's own position is, and leaves that
    // position unchanged for the caller.
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    hash.update(std::span(piece.data(), static_cast<std::size_t>(n)));
    offset += static_cast<std::uint64_t>(n);
    // Stops early if the file grew after fstat; a file that shrank fails the final offset
    // comparison.
    if (offset > release.size) return false;
  }
  auto digest = hash.finish();
  return offset == release.size && digest && project_core::to_hex(*digest) == release.sha256;
}

bool verify_staged_sha256(const std::filesystem::path& path, const Download& release) {
  // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open from
  // hanging on a FIFO, which the fstat check then rejects.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  project_core::UniqueFd owned(fd);
  return verify_fd_sha256(fd, release);
}

// Expects a release that validate_release_reply accepted. Returns the staged path, or an error
// with the temporary file already removed by its destructor.
std::expected<std::filesystem::path, UpdateError> download_release(const UpdateSettings& settings,
                                                                   std::string_view product,
                                                                   const Download& release,
                                                                   const ProgressSink& progress,
                                                                   const sync_core::CancelToken* cancel) {
  const auto started = std::chrono::steady_clock::now();
  auto folder = updates_cache_dir(product);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (!origin_configured(settings.download_origin)) {
    return std::unexpected(update_error(UpdateErrorKind::NotAvailable, kNotAvailableText));
  }
  // The file name was checked against the feed; never let it leave the folder.
  if (release.file_name.empty() || release.file_name.find('/') != std::string::npos ||
      release.file_name.starts_with(".")) {
    return std::unexpected(update_error(UpdateErrorKind::Feed, kInconsistentReplyText));
  }
  if (auto made = detail::create_private_dirs(*folder); !made) return std::unexpected(os_update_error(made.error()));
  // The folder must exist before this, as the lock file lives in it. The descriptor is a local, so
  // the lock lasts until the function returns.
  auto lock = detail::open_lock_file(*folder / "download.lock");
  if (!lock) return std::unexpected(os_update_error(lock.error()));
  int os_error = 0;
  // With no waiting time, a second download is told at once that one is running. No token is
  // passed, so Cancelled cannot occur here.
  switch (detail::lock_exclusive(lock->get(), std::chrono::milliseconds(0), nullptr, os_error)) {
    case detail::LockResult::Locked: break;
    case detail::LockResult::Busy: return std::unexpected(download_error(kDownloadBusyText));
    default: return std::unexpected(os_update_error(os_error));
  }
  const std::filesystem::path staged = *folder / release.file_name;
  // A matching file is returned without any request, progress report or clean-up.
  if (verify_staged_sha256(staged, release)) return staged;
  // Needs the lock: without it, this could delete the temporary file of a running download.
  remove_stale_temporaries(*folder);
  // Created in the destination folder so that the later rename stays within one file system.
  auto tmp = TempFile::create_in(*folder);
  if (!tmp) return std::unexpected(os_update_error(tmp.error()));
  DownloadExchange exchange(release, *tmp, progress, started);
  if (auto got = detail::http_get(settings, release.url, {}, exchange, cancel); !got) {
    return std::unexpected(std::move(got.error()));
  }
  auto digest = exchange.writer().finish();
  // A failed write or hash is the disk's or the system's fault, never a mismatch.
  if (!digest) return std::unexpected(os_update_error_at(digest.error(), tmp->path()));
  // The count catches a body that ended early without an announced length; the digest catches
  // altered content.
  if (exchange.count() != release.size || project_core::to_hex(*digest) != release.sha256) {
    return std::unexpected(download_error(kShaMismatchText));
  }
  // Flushed before the rename, so a crash cannot leave the final name on data that never reached
  // the disk.
  if (auto s = detail::fsync_fd(tmp->fd()); !s) return std::unexpected(os_update_error(s.error()));
  if (auto p = persist_temp_file_at(*tmp, staged); !p) {
    return std::unexpected(download_error(std::string(kPersistPrefixText) + os_error_text(p.error())));
  }
  remove_older_installers(*folder, product, release);
  return staged;
}

// Rebuilds the name the way validate_release_reply does, so both must keep the same pattern. A
// failed unlink is ignored, which makes discarding an absent file harmless.
void discard_staged_installer(std::string_view product, const SemVer& version, UpdatePlatform platform) {
  auto folder = updates_cache_dir(product);
  if (!folder) return;
  const std::string name =
      std::string(product) + "-" + version.text() + "-" + std::string(platform_texts(platform).suffix);
  ::unlink((*folder / name).c_str());
}

std::expected<void, DeliveryPathError> reveal_staged_installer(const std::filesystem::path& path) {
  using Kind = DeliveryPathError::Kind;
  struct stat st {};
  // stat follows links, and whatever makes it fail is reported as a missing path.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(DeliveryPathError{Kind::PathMissing, path});
  if (!S_ISREG(st.st_mode)) return std::unexpected(DeliveryPathError{Kind::NotAFile, path});
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  if (ec) {
    return std::unexpected(DeliveryPathError{Kind::ResolveFailed, path, DeliveryPathError::Mode::Reveal,
                                             os_error_text(ec.value())});
  }
  if (auto opened = project_core::open_path({canonical, project_core::PathOpenMode::Reveal}); !opened) {
    // From here the error names the resolved path, since that is the one handed to the opener.
    return std::unexpected(DeliveryPathError{Kind::ActionFailed, canonical, DeliveryPathError::Mode::Reveal,
                                             opened.error().display()});
  }
  return {};
}

}  // namespace update_core
