// ResampleError and ResampleWindowError: the error types of sample-rate conversion.
//
// Every conversion of this component (whole buffer, window, playback preparation) fails
// with a ResampleError; the cancellable windowed conversion wraps it in a
// ResampleWindowError that adds `Cancelled`. Plain values: a kind plus the payload its
// message needs. `display()` gives the user text exactly as the product shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pcm-core/numeric.hpp"

namespace resample_core {

enum class ResampleErrorKind : std::uint8_t {
  UnsupportedSampleRate = 0,     // payload: the offending rate
  UnsupportedChannelLayout = 1,  // payload: detail text
  Processing = 2,                // payload: detail text
  AllocationFailed = 3,          // payload: context text and requested byte count
  BackendUnavailable = 4,        // payload: detail text
};

inline constexpr std::string_view kUnsupportedSampleRatePrefix = "unsupported sample rate: ";
inline constexpr std::string_view kUnsupportedChannelLayoutPrefix =
    "unsupported channel layout: ";
inline constexpr std::string_view kProcessingPrefix = "resample failed: ";
inline constexpr std::string_view kAllocationFailedPrefix = "audio allocation failed for ";
inline constexpr std::string_view kBackendUnavailablePrefix = "backend unavailable: ";
inline constexpr std::string_view kResampleCancelledText = "sample rate conversion cancelled";

struct ResampleError {
  ResampleErrorKind kind = ResampleErrorKind::Processing;
  std::uint32_t rate = 0;            // UnsupportedSampleRate only
  std::string detail;                // the detail text, or the context of AllocationFailed
  pcm_core::u128 requested_bytes = 0;  // AllocationFailed only; 128 bits so an overflowing
                                       // request is still reported exactly

  static ResampleError unsupported_sample_rate(std::uint32_t rate);
  static ResampleError unsupported_channel_layout(std::string detail);
  static ResampleError processing(std::string detail);
  static ResampleError allocation_failed(std::string context, pcm_core::u128 requested_bytes);
  static ResampleError backend_unavailable(std::string detail);

  // E.g. "unsupported sample rate: 0", "resample failed: output frame count overflow",
  // "audio allocation failed for resampling window (4096 bytes requested)".
  std::string display() const;

  friend bool operator==(const ResampleError&, const ResampleError&) = default;
};

enum class ResampleWindowErrorKind : std::uint8_t { Resample = 0, Cancelled = 1 };

// A ResampleError shown with its own text, or Cancelled shown as
// "sample rate conversion cancelled".
struct ResampleWindowError {
  ResampleWindowErrorKind kind = ResampleWindowErrorKind::Resample;
  ResampleError resample;  // meaningful for Resample only

  ResampleWindowError() = default;
  ResampleWindowError(ResampleError error)  // NOLINT: wrapping is the common path
      : kind(ResampleWindowErrorKind::Resample), resample(std::move(error)) {}
  static ResampleWindowError cancelled() {
    ResampleWindowError e;
    e.kind = ResampleWindowErrorKind::Cancelled;
    return e;
  }

  std::string display() const;

  friend bool operator==(const ResampleWindowError&, const ResampleWindowError&) = default;
};

}  // namespace resample_core
