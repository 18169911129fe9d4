#include "vst3-host-core/companion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "project-core/files/sha256.hpp"

namespace vst3_host_core {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonical_or_none(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

bool is_inside(const fs::path& file, const fs::path& dir) {
  auto [d, f] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
  return d == dir.end() && f != file.end();
}

// What identifies one version of a module file. A change of content in place moves the
// modification time; a replacement by rename moves the inode.
struct FileKey {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  friend bool operator==(const FileKey&, const FileKey&) = default;
};

FileKey key_of(const fs::path& file, const struct stat& st) {
  return {file.string(), st.st_dev,         st.st_ino,        st.st_size,
          st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// Digests of module files already read, by file version. Filesystem times are coarse: a file
// rewritten within one clock tick of its last write keeps its times, so a file modified in
// the last few seconds is read again each time instead of being remembered. (Any later write
// moves the modification time to "now", away from the settled time in the key.)
constexpr std::int64_t kSettledSeconds = 2;
std::atomic<std::int64_t> settle_seconds{kSettledSeconds};
constexpr std::size_t kMemoLimit = 16;

struct DigestMemo {
  std::mutex mutex;
  std::vector<std::pair<FileKey, CompanionIdentity>> entries;
  std::atomic<std::uint64_t> reads{0};
};

DigestMemo& digest_memo() {
  static DigestMemo memo;
  return memo;
}

std::optional<CompanionIdentity> remembered(const FileKey& key) {
  auto& memo = digest_memo();
  std::lock_guard lock(memo.mutex);
  for (const auto& [k, identity] : memo.entries) {
    if (k == key) return identity;
  }
  return std::nullopt;
}

void remember(FileKey key, const CompanionIdentity& identity) {
  auto& memo = digest_memo();
  std::lock_guard lock(memo.mutex);
  // One version per path: an older version of the same file is never asked for again.
  std::erase_if(memo.entries, [&](const auto& e) { return e.first.path == key.path; });
  if (memo.entries.size() >= kMemoLimit) memo.entries.erase(memo.entries.begin());
  memo.entries.emplace_back(std::move(key), identity);
}

// Both times: a copy that keeps the old modification time is new by its change time only.
bool settled(const struct stat& st) {
  struct timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t window = settle_seconds.load(std::memory_order_relaxed);
  return now.tv_sec - st.st_mtim.tv_sec > window && now.tv_sec - st.st_ctim.tv_sec > window;
}

// Size and digest of a module file, read in 64 KiB pieces unless this version of the file
// was read before.
std::expected<CompanionIdentity, std::string> identity_of(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  const FileKey key = key_of(file, st);
  if (auto known = remembered(key)) {
    ::close(fd);
    return *known;
  }
  digest_memo().reads.fetch_add(1, std::memory_order_relaxed);
  project_core::Sha256 hasher;
  std::array<std::uint8_t, 65536> piece;
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(std::error_code(err, std::system_category()).message());
    }
    if (n == 0) break;
    hasher.update(std::span(piece.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
  // Written to while it was read: what was read is no version of the file to remember.
  struct stat after{};
  const bool unchanged = ::fstat(fd, &after) == 0 && key_of(file, after) == key;
  ::close(fd);
  auto digest = hasher.finish();
  if (!digest) return std::unexpected(digest.error().display());
  CompanionIdentity found{total, project_core::to_hex(*digest)};
  if (unchanged && settled(after)) remember(key, found);
  return found;
}

}  // namespace

std::optional<CompanionLocation> installed_companion(const CompanionIdentity& identity) {
  auto bundle = companion_bundle_path(std::string(kCompanionProductId), std::string(kCompanionBundleName));
  if (!bundle) return std::nullopt;
  return CompanionLocation{*bundle, identity};
}

std::expected<fs::path, HostError> verified_companion_module(const CompanionLocation& location) {
  auto bundle = canonical_or_none(location.bundle);
  if (!bundle || !is_vst3_bundle_dir(*bundle))
    return std::unexpected(HostError::bundle_not_found(location.bundle.string()));
  auto module = bundle_binary_path(*bundle);
  if (!module) return std::unexpected(module.error());
  // A link out of the bundle would load something the installation did not ship.
  auto file = canonical_or_none(*module);
  if (!file || !is_inside(*file, *bundle))
    return std::unexpected(HostError::library_load(module->string(), std::string(kCompanionMismatchText)));
  auto found = identity_of(*file);
  if (!found) return std::unexpected(HostError::library_load(file->string(), found.error()));
  if (location.module.sha256.empty() || found->size != location.module.size ||
      found->sha256 != location.module.sha256)
    return std::unexpected(HostError::library_load(file->string(), std::string(kCompanionMismatchText)));
  return *file;
}

std::uint64_t companion_module_reads() { return digest_memo().reads.load(std::memory_order_relaxed); }

std::int64_t set_companion_settle_seconds(std::int64_t seconds) {
  return settle_seconds.exchange(seconds, std::memory_order_relaxed);
}

bool is_companion_class(const DiscoveredClass& cls, const CompanionLocation& location) {
  if (cls.product_id != std::optional<std::string>(std::string(kCompanionProductId))) return false;
  auto from = canonical_or_none(cls.bundle_path);
  auto ours = canonical_or_none(location.bundle);
  return from && ours && *from == *ours;
}

ScanReport scan_companion_in_process(const CompanionLocation& location) {
  ScanReport report;
  auto module = verified_companion_module(location);
  if (!module) {
    report.failures.push_back(location.bundle.string() + ": " + module.error().display());
    return report;
  }
  auto bundle = canonical_or_none(location.bundle).value_or(location.bundle);
  auto classes = load_and_inspect_bundle(bundle, *module);
  if (!classes) {
    report.failures.push_back(location.bundle.string() + ": " + classes.error().display());
    return report;
  }
  report.classes = std::move(*classes);
  return report;
}

std::expected<LiveModuleHandle, HostError> open_companion_module(const CompanionLocation& location) {
  auto module = verified_companion_module(location);
  if (!module) return std::unexpected(module.error());
  return open_live_module(module->string());
}

}  // namespace vst3_host_core
