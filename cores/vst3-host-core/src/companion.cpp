#include "vst3-host-core/companion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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

// Size and digest of an open file, read in 64 KiB pieces.
std::expected<CompanionIdentity, std::string> identity_of(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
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
  ::close(fd);
  auto digest = hasher.finish();
  if (!digest) return std::unexpected(digest.error().display());
  return CompanionIdentity{total, project_core::to_hex(*digest)};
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
