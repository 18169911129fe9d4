// Installing a staged AppImage against a plain verified copy of the same bytes.
//
// A 256 MiB synthetic AppImage is staged; install_staged_update replaces a small installed
// AppImage with it (identity checks, copy beside it, SHA-256, permissions, fsync, rename).
// The reference, in the same process and folder, is what any verified install must do at
// least: one plain copy with fsync plus one SHA-256 pass over the bytes. Each runs five
// times, alternating; the best run of each counts. The last line is the reference's time
// over ours: about 1 when the installer is read and hashed once, about 0.5 or less when it
// is hashed again before or after the copy.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "project-core/files/sha256.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "update-core/appimage_install.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBytes = 256u << 20;
constexpr std::size_t kPiece = 1u << 20;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::uint8_t> synthetic_appimage(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  const std::uint8_t head[11] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 'A', 'I', 2};
  std::copy(std::begin(head), std::end(head), bytes.begin());
  return bytes;
}

void put(const fs::path& path, const std::vector<std::uint8_t>& bytes, fs::perms mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  fs::permissions(path, mode);
}

// One plain copy with fsync, then one SHA-256 pass over the source.
double reference_seconds(const fs::path& from, const fs::path& to, const std::string& expected) {
  const auto start = std::chrono::steady_clock::now();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) std::exit(1);
  std::vector<std::uint8_t> buffer(kPiece);
  for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::exit(1);
  }
  ::fsync(out);
  ::close(out);
  project_core::Sha256 hash;
  for (off_t at = 0;; at += static_cast<off_t>(kPiece)) {
    const ssize_t n = ::pread(in, buffer.data(), buffer.size(), at);
    if (n <= 0) break;
    hash.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(in);
  if (project_core::to_hex(*hash.finish()) != expected) std::exit(1);
  const double s = seconds_since(start);
  fs::remove(to);
  return s;
}

}  // namespace

int main() {
  scratch_dir::ScratchDir dir("update-install-bench");
  const fs::path appdir = dir / "mount" / "squashfs-root";
  fs::create_directories(appdir / "usr" / "bin");
  fs::create_directories(dir / "Applications");
  fs::create_directories(dir / "cache");
  const fs::path installed = dir / "Applications" / "merrow.AppImage";
  const fs::path staged = dir / "cache" / "merrow-1.3.0-linux-x64.AppImage";

  const auto bytes = synthetic_appimage(kBytes);
  put(staged, bytes, fs::perms::owner_read | fs::perms::owner_write);
  update_core::Download release;
  release.version = "1.3.0";
  release.file_name = staged.filename().string();
  release.size = kBytes;
  release.sha256 = project_core::sha256_hex(bytes);
  const auto old_program = synthetic_appimage(4096);

  std::printf("bytes: %zu, one thread, page cache warm\n", kBytes);
  double best_reference = 1e9;
  double best_ours = 1e9;
  for (int round = 0; round < 5; ++round) {
    const double reference = reference_seconds(staged, dir / "Applications" / "reference.bin", release.sha256);
    put(installed, old_program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    auto identity = update_core::locate_appimage({installed.string(), appdir.string(), appdir / "usr" / "bin" / "merrow"});
    if (!identity) return 1;
    const auto start = std::chrono::steady_clock::now();
    auto r = update_core::install_staged_update(identity, staged, release);
    const double ours = seconds_since(start);
    if (!r) {
      std::fprintf(stderr, "install failed: %s\n", r.error().text.c_str());
      return 1;
    }
    std::printf("round %d: copy + one hash %.1f MB/s, install_staged_update %.1f MB/s\n", round + 1,
                kBytes / reference / 1e6, kBytes / ours / 1e6);
    best_reference = std::min(best_reference, reference);
    best_ours = std::min(best_ours, ours);
  }
  std::printf("install vs one copy and one hash: %.3f\n", best_reference / best_ours);
  return 0;
}
