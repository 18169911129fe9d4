/*
 * Checks SHA-256 hashing in memory and from files, the rules for a valid identity, and the error
 * display texts. Fixed digests pin the algorithm on short inputs, while the large input only has
 * to hash the same from a file as from memory.
 */
#include "onnx-core/identity.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "onnx-core/model_runtime_error.hpp"
#include "onnx_test_support.hpp"

namespace identity_test {

// The span borrows the string's storage, so the string must outlive its use.
std::span<const std::byte> bytes_of(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

TEST(Sha256, KnownDigestsInMemoryAndFromFiles) {
  onnx_test::TempDir dir;
  struct Case {
    std::string bytes;
    const char* hex;
  };
  // A file larger than one 65536-byte chunk and not a multiple of it crosses the chunk
  // boundary of the streaming read.
  std::string big(65536 * 2 + 17, '\0');
  // The values run 7, 38, 69 and so on, wrapping at 256, so neighbouring bytes differ and swapping
  // two of them would change the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(onnx_core::sha256_hex(bytes_of(c.bytes)), c.hex);
    auto from_file = onnx_core::sha256_file(dir.write("f.bin", c.bytes));
    ASSERT_TRUE(from_file.has_value());
    EXPECT_EQ(*from_file, c.hex);
  }
  auto big_file = onnx_core::sha256_file(dir.write("big.bin", big));
  ASSERT_TRUE(big_file.has_value());
  EXPECT_EQ(*big_file, onnx_core::sha256_hex(bytes_of(big)));
}

TEST(Sha256, ReportsTheSystemErrorOfAMissingOrUnreadableFile) {
  onnx_test::TempDir dir;
  auto missing = onnx_core::sha256_file(dir / "missing.so");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);
  // On Linux a directory opens read-only and fails only when read, so this case covers an error
  // after the open, unlike the missing file above.
  auto directory = onnx_core::sha256_file(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().value(), EISDIR);
}

TEST(Identity, ValidOnlyWithBytesAndSixtyFourLowercaseHexDigits) {
  const std::string good(64, 'a');
  struct Case {
    std::uint64_t bytes;
    std::string sha;
    bool valid;
  };
  // Each rejected row breaks a single rule: zero bytes, one digit short, one too many, an
  // uppercase digit, a letter beyond f. The last row shows that all sixteen digits are accepted.
  const Case cases[] = {
      {1, good, true},
      {0, good, false},
      {1, std::string(63, 'a'), false},
      {1, std::string(65, 'a'), false},
      {1, std::string(63, 'a') + "A", false},
      {1, std::string(63, 'a') + "g", false},
      {1, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(onnx_core::is_valid_identity({"/x", c.sha, c.bytes}), c.valid)
        << c.bytes << " " << c.sha;
  }
}

TEST(ModelRuntimeError, DisplayTexts) {
  EXPECT_EQ(onnx_core::ModelRuntimeError::unavailable("no library").display(),
            "model runtime unavailable: no library");
  // The generic category matters here: it is one of the two whose number is kept in os_error.
  const auto io =
      onnx_core::ModelRuntimeError::io(std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(io.display(), "model runtime io error: No such file or directory");
  EXPECT_EQ(io.os_error, ENOENT);
}

}  // namespace identity_test
