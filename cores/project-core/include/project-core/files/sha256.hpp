// SHA-256 over OpenSSL's libcrypto, for bundle entries and file fingerprints.
//
// Sha256 hashes a stream fed in pieces; sha256_hex hashes one buffer. Digests are shown as
// 64 lower-case hexadecimal digits.
//
// Threads: a Sha256 belongs to one thread; sha256_hex is pure.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace project_core {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed; the hasher starts over afterwards.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// 64 lower-case hexadecimal digits.
std::string to_hex(const Sha256Digest& digest);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace project_core
