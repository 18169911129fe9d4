/*
 * Measures files, open descriptors and memory with project_core's SHA-256 and checks that a stored
 * identity is well formed. sha256_file only opens the file and leaves the reading to sha256_fd, so
 * both share one loop and one set of error rules.
 */
#include "onnx-core/identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "project-core/files/sha256.hpp"
#include "project-core/files/unique_fd.hpp"

namespace onnx_core {

namespace {

constexpr std::size_t kChunk = 65536;

}  // namespace

bool is_lowercase_sha256(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_valid_identity(const OnnxRuntimeIdentity& identity) noexcept {
  return identity.bytes != 0 && is_lowercase_sha256(identity.sha256);
}

std::expected<std::string, std::error_code> sha256_fd(int fd) {
  std::vector<std::uint8_t> buffer(kChunk);
  project_core::Sha256 hasher;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A read interrupted by a signal has transferred nothing, so repeating it neither skips nor
      // doubles bytes.
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // An empty file arrives here at once and yields the digest of empty input, not an error.
    if (got == 0) break;
    // Only the bytes just read are hashed; after a short read the rest of the buffer still holds
    // older data.
    hasher.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
  }
  auto digest = hasher.finish();
  // libcrypto failing has no errno of its own; EIO stands for it.
  if (!digest) return std::unexpected(std::make_error_code(std::errc::io_error));
  return project_core::to_hex(*digest);
}

std::expected<std::string, std::error_code> sha256_file(const std::filesystem::path& path) {
  project_core::UniqueFd fd;
  for (;;) {
    // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread
    // meanwhile.
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw >= 0) {
      fd = project_core::UniqueFd(raw);
      break;
    }
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return sha256_fd(fd.get());
}

std::string sha256_hex(std::span<const std::byte> bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return project_core::sha256_hex(std::span(data, bytes.size()));
}

}  // namespace onnx_core
