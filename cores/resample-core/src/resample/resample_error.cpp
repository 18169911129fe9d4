/*
 * Builds the resampler's error values and turns them into user text. Each factory sets the kind
 * and the fields that kind needs, leaving the others at their defaults, and display reads back
 * those same fields, so the two must change together.
 */
#include "resample-core/resample/resample_error.hpp"

#include <utility>

namespace resample_core {

ResampleError ResampleError::unsupported_sample_rate(std::uint32_t r) {
  ResampleError e;
  e.kind = ResampleErrorKind::UnsupportedSampleRate;
  e.rate = r;
  return e;
}

ResampleError ResampleError::unsupported_channel_layout(std::string d) {
  ResampleError e;
  e.kind = ResampleErrorKind::UnsupportedChannelLayout;
  e.detail = std::move(d);
  return e;
}

ResampleError ResampleError::processing(std::string d) {
  ResampleError e;
  e.kind = ResampleErrorKind::Processing;
  e.detail = std::move(d);
  return e;
}

// The context goes into detail, and the size stays in 128 bits because a request may be too large
// for size_t.
ResampleError ResampleError::allocation_failed(std::string context, pcm_core::u128 bytes) {
  ResampleError e;
  e.kind = ResampleErrorKind::AllocationFailed;
  e.detail = std::move(context);
  e.requested_bytes = bytes;
  return e;
}

ResampleError ResampleError::backend_unavailable(std::string d) {
  ResampleError e;
  e.kind = ResampleErrorKind::BackendUnavailable;
  e.detail = std::move(d);
  return e;
}

// For example, a failed request of 1024 bytes for "converted PCM" reads as the prefix, then
// "converted PCM (1024 bytes requested)".
std::string ResampleError::display() const {
  switch (kind) {
    case ResampleErrorKind::UnsupportedSampleRate:
      return std::string(kUnsupportedSampleRatePrefix) + std::to_string(rate);
    case ResampleErrorKind::UnsupportedChannelLayout:
      return std::string(kUnsupportedChannelLayoutPrefix) + detail;
    case ResampleErrorKind::Processing: return std::string(kProcessingPrefix) + detail;
    case ResampleErrorKind::AllocationFailed:
      return std::string(kAllocationFailedPrefix) + detail + " (" +
             pcm_core::to_decimal(requested_bytes) + " bytes requested)";
    case ResampleErrorKind::BackendUnavailable:
      return std::string(kBackendUnavailablePrefix) + detail;
  }
  // Only a bad cast reaches this; show the generic failure rather than nothing.
  return std::string(kProcessingPrefix) + detail;
}

std::string ResampleWindowError::display() const {
  // Cancellation has a fixed text and ignores the resample member; any other kind shows that
  // member's text, so it must be filled in.
  if (kind == ResampleWindowErrorKind::Cancelled) return std::string(kResampleCancelledText);
  return resample.display();
}

}  // namespace resample_core
