/*
 * Builds DecodeError values and turns them into text. The factories fill just the fields their
 * kind needs: most set text, while limit() and allocation() set label and numbers instead.
 * display() picks its fields by the same kind, so a factory and its case in that switch have to
 * change together.
 */
#include "codec-core/decode_error.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace codec_core {

namespace {

std::string errno_text(int os_error) {
  // The GNU strerror_r returns the text (possibly not in buf).
  char buf[256];
  // Only the returned pointer may be used, since buf can be left unwritten. The XSI variant of
  // strerror_r returns int and would not compile here.
  const char* text = strerror_r(os_error, buf, sizeof buf);
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

DecodeError with_text(DecodeErrorKind kind, std::string text) {
  DecodeError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

}  // namespace

// Keeps the raw number beside its text because read_packet() in the FFmpeg adapter hands os_error
// on as an AVERROR code. EINTR gets the same io_kind as a cancel through interrupted().
DecodeError DecodeError::io_from_errno(int os_error) {
  DecodeError e = with_text(DecodeErrorKind::IoError, errno_text(os_error));
  e.io_kind = os_error == EINTR ? IoErrorKind::Interrupted : IoErrorKind::Other;
  e.os_error = os_error;
  return e;
}

// For failures without an errno: os_error is left at its default.
DecodeError DecodeError::io(IoErrorKind kind, std::string text) {
  DecodeError e = with_text(DecodeErrorKind::IoError, std::move(text));
  e.io_kind = kind;
  return e;
}

DecodeError DecodeError::decode(std::string text) {
  return with_text(DecodeErrorKind::DecodeError, std::move(text));
}

DecodeError DecodeError::encode(std::string text) {
  return with_text(DecodeErrorKind::EncodeError, std::move(text));
}

DecodeError DecodeError::invalid_input(std::string text) {
  return with_text(DecodeErrorKind::InvalidInput, std::move(text));
}

// text holds the bare path; display() puts the sentence around it, so wording added here would
// show up twice.
DecodeError DecodeError::not_regular_file(const std::filesystem::path& path) {
  return with_text(DecodeErrorKind::NotRegularFile, path.string());
}

// Leaves text alone, as display() builds the message from the parts: label "frames" with 5 and 4
// gives "audio frames exceeds its limit (5 > 4)".
DecodeError DecodeError::limit(std::string_view label, pcm_core::u128 actual,
                               pcm_core::u128 maximum) {
  DecodeError e;
  e.kind = DecodeErrorKind::LimitExceeded;
  e.label = label;
  e.actual = actual;
  e.maximum = maximum;
  return e;
}

// Reuses label for what was being allocated and actual for the byte count; maximum is not set, and
// display() does not read it for this kind.
DecodeError DecodeError::allocation(std::string_view context, pcm_core::u128 requested_bytes) {
  DecodeError e;
  e.kind = DecodeErrorKind::AllocationFailed;
  e.label = context;
  e.actual = requested_bytes;
  return e;
}

// A cancel is an IoError whose io_kind is Interrupted, so kind alone does not tell it from a
// failed read. The encoders' checkpoint() returns this.
DecodeError DecodeError::interrupted() {
  return io(IoErrorKind::Interrupted, std::string(kInterruptedText));
}

std::string DecodeError::display() const {
  switch (kind) {
    case DecodeErrorKind::IoError:
      return "io error: " + text;
    case DecodeErrorKind::DecodeError:
      return "decode failed: " + text;
    case DecodeErrorKind::EncodeError:
      return "encode failed: " + text;
    case DecodeErrorKind::UnsupportedChannelLayout:
      return "unsupported channel layout: " + text;
    case DecodeErrorKind::InvalidInput:
      return "invalid input: " + text;
    case DecodeErrorKind::LimitExceeded:
      return "audio " + std::string(label) + " exceeds its limit (" + pcm_core::to_decimal(actual) +
             " > " + pcm_core::to_decimal(maximum) + ")";
    case DecodeErrorKind::AllocationFailed:
      return "audio allocation failed for " + std::string(label) + " (" +
             pcm_core::to_decimal(actual) + " bytes requested)";
    case DecodeErrorKind::BackendUnavailable:
      return "backend unavailable: " + text;
    case DecodeErrorKind::NotRegularFile:
      return "invalid input: audio source '" + text + "' is not a regular file";
  }
  // The switch has no default, which lets a compiler warn about an enumerator without a case; this
  // line catches values outside the enum.
  return "decode failed: " + text;
}

// Tells apart what display() blurs: NotRegularFile also reads "invalid input: ..." there, but has
// its own name here. The views point at string literals and stay valid.
std::string_view DecodeError::debug_name() const noexcept {
  switch (kind) {
    case DecodeErrorKind::IoError:
      return "IoError";
    case DecodeErrorKind::DecodeError:
      return "DecodeError";
    case DecodeErrorKind::EncodeError:
      return "EncodeError";
    case DecodeErrorKind::UnsupportedChannelLayout:
      return "UnsupportedChannelLayout";
    case DecodeErrorKind::InvalidInput:
      return "InvalidInput";
    case DecodeErrorKind::LimitExceeded:
      return "LimitExceeded";
    case DecodeErrorKind::AllocationFailed:
      return "AllocationFailed";
    case DecodeErrorKind::BackendUnavailable:
      return "BackendUnavailable";
    case DecodeErrorKind::NotRegularFile:
      return "NotRegularFile";
  }
  return "DecodeError";
}

}  // namespace codec_core
