/*
 * Compares the display text and debug name of DecodeError values with a table of exact strings, so
 * a change of wording fails here. Most rows are built by the static constructors, and two are
 * filled in by hand through kind and text.
 */
#include "codec-core/decode_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace codec_core {
namespace {

TEST(DecodeErrorText, EveryVariantDisplaysItsText) {
  DecodeError unsupported;
  unsupported.kind = DecodeErrorKind::UnsupportedChannelLayout;
  unsupported.text = "5.1";
  DecodeError backend;
  backend.kind = DecodeErrorKind::BackendUnavailable;
  backend.text = "no FFmpeg";
  // 2^100 does not fit in 64 bits: narrowed to 64 it would become 0, so the long decimal number in
  // the table proves that the value is printed at full width.
  const pcm_core::u128 big = static_cast<pcm_core::u128>(1) << 100;
  const struct {
    DecodeError error;
    const char* name;
    const char* text;
  } cases[] = {
      {DecodeError::io_from_errno(ENOENT), "IoError", "io error: No such file or directory"},
      {DecodeError::interrupted(), "IoError", "io error: operation interrupted"},
      {DecodeError::decode("audio has no samples"), "DecodeError",
       "decode failed: audio has no samples"},
      {DecodeError::encode("bad state"), "EncodeError", "encode failed: bad state"},
      {unsupported, "UnsupportedChannelLayout", "unsupported channel layout: 5.1"},
      {DecodeError::invalid_input("packet frame limit must be positive"), "InvalidInput",
       "invalid input: packet frame limit must be positive"},
      {DecodeError::limit("decoded channel count", 6, 2), "LimitExceeded",
       "audio decoded channel count exceeds its limit (6 > 2)"},
      {DecodeError::limit("decoded sample count", big, 1), "LimitExceeded",
       "audio decoded sample count exceeds its limit (1267650600228229401496703205376 > 1)"},
      {DecodeError::allocation("decoded audio samples", 4096), "AllocationFailed",
       "audio allocation failed for decoded audio samples (4096 bytes requested)"},
      {backend, "BackendUnavailable", "backend unavailable: no FFmpeg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.debug_name(), c.name);
  }
  // Both io rows share the name IoError, so the name cannot tell an interruption from other
  // failures; io_kind has to.
  EXPECT_EQ(DecodeError::interrupted().io_kind, IoErrorKind::Interrupted);
}

}  // namespace
}  // namespace codec_core
