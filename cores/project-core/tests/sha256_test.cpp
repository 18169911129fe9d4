#include "project-core/files/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace project_core::sha256_test {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::string_view kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string hex_of(const std::expected<Sha256Digest, IoError>& digest) {
  return digest ? to_hex(*digest) : "<failed> " + digest.error().display();
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(sha256_hex({}), kEmptyDigest);
  EXPECT_EQ(sha256_hex(bytes_of("abc")), kAbcDigest);
  EXPECT_EQ(hex_of(sha256_digest(bytes_of("abc"))), kAbcDigest);

  Sha256 h;
  h.update(bytes_of("a"));
  h.update({});
  h.update(bytes_of("bc"));
  EXPECT_EQ(hex_of(h.finish()), kAbcDigest);
  // Finishing starts over.
  EXPECT_EQ(hex_of(h.finish()), kEmptyDigest);
}

TEST(Sha256, AMovedFromHasherRefusesUseAndIsSafeToDrop) {
  Sha256 a;
  a.update(bytes_of("ab"));
  Sha256 b = std::move(a);
  a.update(bytes_of("zz"));  // ignored: there is no context to feed
  const auto refused = a.finish();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::Other);
  EXPECT_EQ(refused.error().display(), kSha256MovedFromText);
  EXPECT_EQ(hex_of(a.finish()), "<failed> " + std::string(kSha256MovedFromText));
  // The target carries on with what the source was fed.
  b.update(bytes_of("c"));
  EXPECT_EQ(hex_of(b.finish()), kAbcDigest);

  // Assigning into a moved-from hasher makes it usable again; its source is refused.
  Sha256 c;
  c.update(bytes_of("abc"));
  a = std::move(c);
  EXPECT_EQ(hex_of(a.finish()), kAbcDigest);
  EXPECT_EQ(hex_of(c.finish()), "<failed> " + std::string(kSha256MovedFromText));
  // And assigning over a live one drops its context cleanly.
  Sha256 d;
  d.update(bytes_of("x"));
  d = std::move(a);
  EXPECT_EQ(hex_of(d.finish()), kEmptyDigest);
}

}  // namespace
}  // namespace project_core::sha256_test
