#include "playback-core/playback_error.hpp"

namespace {
using audio_device_core::OutputError;
}  // namespace

OutputError audio_device_core::OutputErrorFrom<resample_core::ResampleError>::convert(
    const resample_core::ResampleError& error) {
  using resample_core::ResampleErrorKind;
  switch (error.kind) {
    case ResampleErrorKind::UnsupportedSampleRate:
      return OutputError::unsupported_sample_rate(error.rate);
    case ResampleErrorKind::UnsupportedChannelLayout:
      return OutputError::unsupported_channel_layout(error.detail);
    case ResampleErrorKind::Processing: return OutputError::resample_failed(error.detail);
    case ResampleErrorKind::AllocationFailed:
      return OutputError::allocation_failed(error.detail, error.requested_bytes);
    case ResampleErrorKind::BackendUnavailable:
      return OutputError::backend_unavailable(error.detail);
  }
  return OutputError::backend_unavailable(error.detail);
}
