/*
 * Computes SHA-256 digests with OpenSSL's EVP functions, piece by piece through Sha256 or in one
 * call through sha256_digest and sha256_hex. The constructor and update can't report an error, so
 * they note it in failed_ and finish delivers it. finish also restarts the context, so the same
 * object can hash another message.
 */
#include "project-core/files/sha256.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <utility>

namespace project_core {

struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();

  Context() noexcept = default;
  ~Context() { EVP_MD_CTX_free(md); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool restart() noexcept {
    // A null md, left by a failed allocation, counts as a failed start; failed_ then keeps update
    // and finish from using it.
    return md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
  }
};

namespace {

std::unexpected<IoError> hash_error(std::string_view text) {
  return std::unexpected(io_error(IoErrorKind::Other, std::string(text)));
}

}  // namespace

// The nothrow new turns a lack of memory into failed_, where an exception would terminate in this
// noexcept constructor.
Sha256::Sha256() noexcept : ctx_(new (std::nothrow) Context) {
  failed_ = !ctx_ || !ctx_->restart();
}

Sha256::~Sha256() = default;

// Clears the other's failed_, so that finish can tell its null context from one that was never
// allocated.
Sha256::Sha256(Sha256&& other) noexcept
    : ctx_(std::move(other.ctx_)), failed_(std::exchange(other.failed_, false)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    ctx_ = std::move(other.ctx_);
    failed_ = std::exchange(other.failed_, false);
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) noexcept {
  if (!ctx_ || failed_ || bytes.empty()) return;
  if (EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()) != 1) failed_ = true;
}

std::expected<Sha256Digest, IoError> Sha256::finish() {
  if (!ctx_) return hash_error(failed_ ? kSha256FailedText : kSha256MovedFromText);
  Sha256Digest out{};
  unsigned int len = 0;
  const bool ok =
      !failed_ && EVP_DigestFinal_ex(ctx_->md, out.data(), &len) == 1 && len == out.size();
  // Runs after success and failure alike, so a failed message doesn't spoil the next one unless
  // the restart fails too.
  failed_ = !ctx_->restart();
  if (!ok) return hash_error(kSha256FailedText);
  return out;
}

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (const std::uint8_t b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

std::expected<Sha256Digest, IoError> sha256_digest(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

// An empty string means failure. The exchange lets one call in the whole process print the error,
// even with several threads failing at once.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  auto digest = sha256_digest(bytes);
  if (digest) return to_hex(*digest);
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true, std::memory_order_relaxed)) {
    std::fprintf(stderr, "%s\n", digest.error().message.c_str());
  }
  return {};
}

}  // namespace project_core
