// DecodeError: the error of audio decoding and of the WAV and FLAC writers.
//
// A plain value: the kind, plus what its text needs. `display()` gives the user text
// exactly as the product shows it ("audio decoded frame count exceeds its limit (9 > 8)");
// the engine and the project layer wrap the whole value and show that text unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "pcm-core/numeric.hpp"

namespace codec_core {

// Variant order is part of the contract (the debug spellings are these names).
enum class DecodeErrorKind : std::uint8_t {
  IoError = 0,                   // "io error: {}"
  DecodeError = 1,               // "decode failed: {}"
  EncodeError = 2,               // "encode failed: {}"
  UnsupportedChannelLayout = 3,  // "unsupported channel layout: {}"
  InvalidInput = 4,              // "invalid input: {}"
  LimitExceeded = 5,             // "audio {label} exceeds its limit ({actual} > {maximum})"
  AllocationFailed = 6,    // "audio allocation failed for {context} ({bytes} bytes requested)"
  BackendUnavailable = 7,  // "backend unavailable: {}"
  NotRegularFile = 8,      // "invalid input: audio source '{path}' is not a regular file"
};

// The class of an I/O failure; `os_error` keeps the errno when the system reported one.
enum class IoErrorKind : std::uint8_t {
  Other = 0,
  Interrupted = 1,    // a cancelled writer: "operation interrupted"
  UnexpectedEof = 2,  // a short read: "failed to fill whole buffer"
  InvalidInput = 3,   // a refused seek of the decoder's byte source
};

inline constexpr std::string_view kInterruptedText = "operation interrupted";
inline constexpr std::string_view kUnexpectedEofText = "failed to fill whole buffer";

struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::DecodeError;
  // The variant's text: IoError (our own text, or the system's text for os_error),
  // DecodeError, EncodeError, UnsupportedChannelLayout, InvalidInput, BackendUnavailable.
  std::string text;
  IoErrorKind io_kind = IoErrorKind::Other;  // IoError only
  int os_error = 0;                          // IoError only; 0 when the text is our own
  // LimitExceeded: label, actual, maximum. AllocationFailed: context and requested bytes
  // (kept in `actual`). Labels and contexts are static texts.
  std::string_view label;
  pcm_core::u128 actual = 0;
  pcm_core::u128 maximum = 0;

  // An operating-system failure, its text taken from errno.
  static DecodeError io_from_errno(int os_error);
  // An I/O failure with our own text.
  static DecodeError io(IoErrorKind kind, std::string text);
  static DecodeError decode(std::string text);
  static DecodeError encode(std::string text);
  static DecodeError invalid_input(std::string text);
  // A source that is a FIFO, a device, a folder: nothing a decoder can read as a file.
  static DecodeError not_regular_file(const std::filesystem::path& path);
  static DecodeError limit(std::string_view label, pcm_core::u128 actual, pcm_core::u128 maximum);
  static DecodeError allocation(std::string_view context, pcm_core::u128 requested_bytes);
  // The error of a writer whose cancel token was set: IoError, kind interrupted.
  static DecodeError interrupted();

  // The user text. Allocates.
  std::string display() const;
  // The variant's name ("LimitExceeded").
  std::string_view debug_name() const noexcept;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

}  // namespace codec_core
