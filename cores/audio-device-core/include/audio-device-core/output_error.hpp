// OutputError and StreamStartError: the two error types of real-time playback.
//
// StreamStartError is what the audio device layer reports while building and starting a
// stream; OutputError is the error of every playback operation, and the engine wraps it
// in its own error type. Both are plain values: a kind plus the payload its message
// needs. `display()` gives the user text exactly as the product shows it.
//
// Components above this one map their own errors into OutputError by specialising
// `OutputErrorFrom<E>` with `static OutputError convert(const E&)`; `OutputError::from(e)`
// then accepts their error values as it accepts a StreamStartError.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "pcm-core/numeric.hpp"

namespace audio_device_core {

enum class StreamStartErrorKind : std::uint8_t {
  Device = 0,         // payload: text
  Stream = 1,         // payload: text
  StartTimedOut = 2,  // payload: milliseconds
};

struct StreamStartError {
  StreamStartErrorKind kind = StreamStartErrorKind::Stream;
  std::string text;          // Device, Stream
  std::uint64_t millis = 0;  // StartTimedOut

  static StreamStartError device(std::string text);
  static StreamStartError stream(std::string text);
  static StreamStartError start_timed_out(std::uint64_t millis);

  // "audio device error: {}", "audio stream error: {}",
  // "audio stream start timed out after {} ms".
  std::string display() const;

  friend bool operator==(const StreamStartError&, const StreamStartError&) = default;
};

// Kind values are part of the contract (the order the product lists them in).
enum class OutputErrorKind : std::uint8_t {
  Device = 0,                    // text
  Stream = 1,                    // text
  StartTimedOut = 2,             // millis
  InvalidInput = 3,              // text
  Io = 4,                        // io
  UnsupportedChannelLayout = 5,  // text
  UnsupportedSampleRate = 6,     // rate
  ResampleFailed = 7,            // text
  AllocationFailed = 8,          // text (what) and requested_bytes
  BackendUnavailable = 9,        // text
};

struct OutputError;

// Specialised by the component that owns error type E.
template <class E>
struct OutputErrorFrom;

struct OutputError {
  OutputErrorKind kind = OutputErrorKind::Stream;
  std::string text;
  std::uint64_t millis = 0;
  std::uint32_t rate = 0;
  // 128 bits so that a request that overflowed 64 bits upstream is still shown exactly.
  pcm_core::u128 requested_bytes = 0;
  std::error_code io;

  static OutputError device(std::string text);
  static OutputError stream(std::string text);
  static OutputError start_timed_out(std::uint64_t millis);
  static OutputError invalid_input(std::string text);
  static OutputError io_error(std::error_code code);
  static OutputError unsupported_channel_layout(std::string text);
  static OutputError unsupported_sample_rate(std::uint32_t rate);
  static OutputError resample_failed(std::string text);
  static OutputError allocation_failed(std::string what, pcm_core::u128 requested_bytes);
  static OutputError backend_unavailable(std::string text);

  // Kind by kind (Device, Stream, StartTimedOut), payload unchanged.
  static OutputError from(const StreamStartError& error);
  // Another component's error, through its OutputErrorFrom specialisation.
  template <class E>
  static OutputError from(const E& error) {
    return OutputErrorFrom<E>::convert(error);
  }

  // "audio device error: {}", "audio stream error: {}",
  // "audio stream start timed out after {} ms", "invalid input: {}", "io error: {}",
  // "unsupported channel layout: {}", "unsupported sample rate: {}",
  // "resample failed: {}", "audio allocation failed for {} ({} bytes requested)",
  // "backend unavailable: {}".
  std::string display() const;

  friend bool operator==(const OutputError&, const OutputError&) = default;
};

}  // namespace audio_device_core
