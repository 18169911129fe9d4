/*
 * Builds the error values for starting and running an output stream and turns them into text. Each
 * factory sets the kind and the fields that kind uses, and display reads those same fields back,
 * so a change to one needs the other. StreamStartError has the narrower set of kinds;
 * OutputError::from carries it over kind for kind, and both types word those kinds alike.
 */
#include "audio-device-core/output_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace audio_device_core {

// The braces fill kind, text and millis by position, so the order of the fields matters; millis is
// unused for this kind.
StreamStartError StreamStartError::device(std::string text) {
  return {StreamStartErrorKind::Device, std::move(text), 0};
}
StreamStartError StreamStartError::stream(std::string text) {
  return {StreamStartErrorKind::Stream, std::move(text), 0};
}
// The text stays empty because display builds the whole sentence from millis: 5000 gives "audio
// stream start timed out after 5000 ms".
StreamStartError StreamStartError::start_timed_out(std::uint64_t millis) {
  return {StreamStartErrorKind::StartTimedOut, {}, millis};
}

std::string StreamStartError::display() const {
  switch (kind) {
    case StreamStartErrorKind::Device: return fmt::format("audio device error: {}", text);
    case StreamStartErrorKind::Stream: return fmt::format("audio stream error: {}", text);
    case StreamStartErrorKind::StartTimedOut:
      return fmt::format("audio stream start timed out after {} ms", millis);
  }
  // Reached only by a kind outside the enumerators, which then reads as a stream error.
  return fmt::format("audio stream error: {}", text);
}

namespace {
// Shared by the kinds that carry text; fields not set here keep the defaults of OutputError.
OutputError with_text(OutputErrorKind kind, std::string text) {
  OutputError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}
}  // namespace

OutputError OutputError::device(std::string t) { return with_text(OutputErrorKind::Device, std::move(t)); }
OutputError OutputError::stream(std::string t) { return with_text(OutputErrorKind::Stream, std::move(t)); }
OutputError OutputError::start_timed_out(std::uint64_t ms) {
  OutputError e;
  e.kind = OutputErrorKind::StartTimedOut;
  e.millis = ms;
  return e;
}
OutputError OutputError::invalid_input(std::string t) {
  return with_text(OutputErrorKind::InvalidInput, std::move(t));
}
// Keeps the code itself, so a caller can still compare it; its message is looked up only in
// display.
OutputError OutputError::io_error(std::error_code code) {
  OutputError e;
  e.kind = OutputErrorKind::Io;
  e.io = code;
  return e;
}
OutputError OutputError::unsupported_channel_layout(std::string t) {
  return with_text(OutputErrorKind::UnsupportedChannelLayout, std::move(t));
}
OutputError OutputError::unsupported_sample_rate(std::uint32_t r) {
  OutputError e;
  e.kind = OutputErrorKind::UnsupportedSampleRate;
  e.rate = r;
  return e;
}
OutputError OutputError::resample_failed(std::string t) {
  return with_text(OutputErrorKind::ResampleFailed, std::move(t));
}
// The text names what was to be allocated and is not a full message, as display puts its own words
// around it. The count has 128 bits, so a size beyond 64 bits can still be reported.
OutputError OutputError::allocation_failed(std::string what, pcm_core::u128 bytes) {
  OutputError e = with_text(OutputErrorKind::AllocationFailed, std::move(what));
  e.requested_bytes = bytes;
  return e;
}
OutputError OutputError::backend_unavailable(std::string t) {
  return with_text(OutputErrorKind::BackendUnavailable, std::move(t));
}

// The text is copied, leaving the source error intact. A timeout passes on its milliseconds alone.
OutputError OutputError::from(const StreamStartError& error) {
  switch (error.kind) {
    case StreamStartErrorKind::Device: return device(error.text);
    case StreamStartErrorKind::Stream: return stream(error.text);
    case StreamStartErrorKind::StartTimedOut: return start_timed_out(error.millis);
  }
  return stream(error.text);
}

// Picks the payload by kind: text for most, millis, io or rate for the others. A new kind needs a
// case here, or it is worded as a stream error.
std::string OutputError::display() const {
  switch (kind) {
    case OutputErrorKind::Device: return fmt::format("audio device error: {}", text);
    case OutputErrorKind::Stream: return fmt::format("audio stream error: {}", text);
    case OutputErrorKind::StartTimedOut:
      return fmt::format("audio stream start timed out after {} ms", millis);
    case OutputErrorKind::InvalidInput: return fmt::format("invalid input: {}", text);
    case OutputErrorKind::Io: return fmt::format("io error: {}", io.message());
    case OutputErrorKind::UnsupportedChannelLayout:
      return fmt::format("unsupported channel layout: {}", text);
    case OutputErrorKind::UnsupportedSampleRate:
      return fmt::format("unsupported sample rate: {}", rate);
    case OutputErrorKind::ResampleFailed: return fmt::format("resample failed: {}", text);
    case OutputErrorKind::AllocationFailed:
      return fmt::format("audio allocation failed for {} ({} bytes requested)", text,
                         pcm_core::to_decimal(requested_bytes));
    case OutputErrorKind::BackendUnavailable:
      return fmt::format("backend unavailable: {}", text);
  }
  return fmt::format("audio stream error: {}", text);
}

}  // namespace audio_device_core
