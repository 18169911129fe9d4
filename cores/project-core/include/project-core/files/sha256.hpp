// SHA-256 over OpenSSL's libcrypto, for bundle entries and file fingerprints.
//
// Sha256 hashes a stream fed in pieces; sha256_digest and sha256_hex hash one buffer.
// Digests are shown as 64 lower-case hexadecimal digits.
//
// Failures are reported, never fatal: a libcrypto failure at any step makes `finish` (and
// sha256_digest) an IoError of kind Other with kSha256FailedText; finishing a moved-from
// hasher gives kSha256MovedFromText. sha256_hex, for callers that only compare digests,
// gives an empty text instead (never equal to a digest) and says so once on standard error.
//
// Threads: a Sha256 belongs to one thread; sha256_digest and sha256_hex are pure.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "project-core/files/io_error.hpp"

namespace project_core {

using Sha256Digest = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kSha256FailedText = "SHA-256 hashing failed in libcrypto";
inline constexpr std::string_view kSha256MovedFromText = "SHA-256 hasher used after a move";

class Sha256 {
 public:
  Sha256() noexcept;
  ~Sha256();
  // A moved-from hasher may be destroyed or assigned to; feeding it does nothing and
  // finishing it fails.
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Feeds bytes; after a failure nothing more is hashed until `finish` reports it.
  void update(std::span<const std::uint8_t> bytes) noexcept;
  // The digest of everything fed since the last finish. The hasher starts over afterwards,
  // after a failure too when libcrypto lets it.
  std::expected<Sha256Digest, IoError> finish();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;  // null once moved from (or when it could not be made)
  bool failed_ = false;
};

// 64 lower-case hexadecimal digits.
std::string to_hex(const Sha256Digest& digest);

// The SHA-256 of `bytes`.
std::expected<Sha256Digest, IoError> sha256_digest(std::span<const std::uint8_t> bytes);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits; empty if hashing failed.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace project_core
