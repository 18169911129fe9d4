#include "onnx-core/identity.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "unique_fd.hpp"

namespace onnx_core {

namespace {

constexpr std::size_t kChunk = 65536;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// libcrypto reports no errno; a digest that cannot be set up is an out-of-memory case.
std::error_code digest_failure() { return std::make_error_code(std::errc::not_enough_memory); }

Digest new_digest() {
  Digest ctx(EVP_MD_CTX_new());
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
  return ctx;
}

std::string hex_of(const unsigned char* digest, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(static_cast<std::size_t>(size) * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0F]);
  }
  return out;
}

std::expected<std::string, std::error_code> finish(EVP_MD_CTX* ctx) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &size) != 1) return std::unexpected(digest_failure());
  return hex_of(digest.data(), size);
}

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
  Digest ctx = new_digest();
  if (!ctx) return std::unexpected(digest_failure());
  std::vector<unsigned char> buffer(kChunk);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) {
      return std::unexpected(digest_failure());
    }
  }
  return finish(ctx.get());
}

std::expected<std::string, std::error_code> sha256_file(const std::filesystem::path& path) {
  UniqueFd fd;
  for (;;) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw >= 0) {
      fd = UniqueFd(raw);
      break;
    }
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return sha256_fd(fd.get());
}

std::string sha256_hex(std::span<const std::byte> bytes) {
  Digest ctx = new_digest();
  // Without a digest context (out of memory) no hash can match: an empty text never does.
  if (!ctx) return {};
  if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return {};
  auto hex = finish(ctx.get());
  return hex ? std::move(*hex) : std::string{};
}

}  // namespace onnx_core
