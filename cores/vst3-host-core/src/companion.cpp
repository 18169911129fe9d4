#include "vst3-host-core/companion.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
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

std::string companion_errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// `n` bytes at `at`, or why not.
std::expected<void, std::string> companion_read_at(int fd, std::uint8_t* out, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(companion_errno_text(errno));
    if (got == 0) return std::unexpected(std::string("the module ends inside its loaded image"));
    out += got;
    n -= static_cast<std::size_t>(got);
    at += got;
  }
  return {};
}

// The image's identity from an open module file of `file_size` bytes: the ELF header with
// the section header fields zeroed, the program header table, then each PT_LOAD segment's
// file bytes in table order (where a segment covers the ELF header, with those fields
// zeroed too), read in 64 KiB pieces.
std::expected<CompanionIdentity, std::string> companion_image_identity(int fd, off_t file_size) {
  static_assert(std::endian::native == std::endian::little, "ELF fields are read in place");
  const std::string not_elf = "not a 64-bit little-endian ELF module";
  Elf64_Ehdr ehdr{};
  std::array<std::uint8_t, sizeof(Elf64_Ehdr)> header{};
  if (file_size < static_cast<off_t>(header.size())) return std::unexpected(not_elf);
  if (auto r = companion_read_at(fd, header.data(), header.size(), 0); !r) return std::unexpected(r.error());
  std::memcpy(&ehdr, header.data(), header.size());
  if (std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0 || ehdr.e_ident[EI_CLASS] != ELFCLASS64 ||
      ehdr.e_ident[EI_DATA] != ELFDATA2LSB || ehdr.e_phentsize != sizeof(Elf64_Phdr) || ehdr.e_phnum == 0)
    return std::unexpected(not_elf);
  // Where the section headers are: stripping moves them; the loader never reads them.
  ehdr.e_shoff = 0;
  ehdr.e_shentsize = 0;
  ehdr.e_shnum = 0;
  ehdr.e_shstrndx = 0;
  std::memcpy(header.data(), &ehdr, header.size());

  const auto size = static_cast<std::uint64_t>(file_size);
  const std::uint64_t table_bytes = std::uint64_t{ehdr.e_phnum} * sizeof(Elf64_Phdr);
  if (ehdr.e_phoff > size || table_bytes > size - ehdr.e_phoff)
    return std::unexpected(std::string("the module's program headers lie outside the file"));
  std::vector<Elf64_Phdr> table(ehdr.e_phnum);
  if (auto r = companion_read_at(fd, reinterpret_cast<std::uint8_t*>(table.data()), table_bytes,
                       static_cast<off_t>(ehdr.e_phoff));
      !r)
    return std::unexpected(r.error());

  project_core::Sha256 hasher;
  hasher.update(std::span<const std::uint8_t>(header));
  hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(table.data()), table_bytes));
  std::uint64_t total = header.size() + table_bytes;
  std::array<std::uint8_t, 65536> piece;
  for (const Elf64_Phdr& segment : table) {
    if (segment.p_type != PT_LOAD) continue;
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)
      return std::unexpected(std::string("a loaded segment of the module lies outside the file"));
    const std::uint64_t end = segment.p_offset + segment.p_filesz;
    for (std::uint64_t at = segment.p_offset; at < end;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - at));
      if (auto r = companion_read_at(fd, piece.data(), n, static_cast<off_t>(at)); !r) return std::unexpected(r.error());
      for (std::uint64_t i = at; i < std::min<std::uint64_t>(at + n, header.size()); ++i)
        piece[static_cast<std::size_t>(i - at)] = header[static_cast<std::size_t>(i)];
      hasher.update(std::span(piece.data(), n));
      at += n;
      total += n;
    }
  }
  auto digest = hasher.finish();
  if (!digest) return std::unexpected(digest.error().display());
  return CompanionIdentity{total, project_core::to_hex(*digest)};
}

// The loaded image's identity of a module file, unless this version of the file was read
// before.
std::expected<CompanionIdentity, std::string> identity_of(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(companion_errno_text(errno));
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
  auto found = companion_image_identity(fd, st.st_size);
  // Written to while it was read: what was read is no version of the file to remember.
  struct stat after{};
  const bool unchanged = ::fstat(fd, &after) == 0 && key_of(file, after) == key;
  ::close(fd);
  if (!found) return found;
  if (unchanged && settled(after)) remember(key, *found);
  return found;
}

}  // namespace

std::expected<CompanionIdentity, std::string> module_image_identity(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(companion_errno_text(errno));
  struct stat st{};
  std::expected<CompanionIdentity, std::string> found = std::unexpected(std::string("not a regular file"));
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) found = companion_image_identity(fd, st.st_size);
  ::close(fd);
  return found;
}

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
