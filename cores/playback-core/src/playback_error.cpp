/*
 * Translates resampler errors into output errors, carrying over the rate, detail text or byte
 * count that each kind needs, so callers can pass them to OutputError::from.
 */
#include "playback-core/playback_error.hpp"

audio_device_core::OutputError audio_device_core::OutputErrorFrom<
    resample_core::ResampleError>::convert(const resample_core::ResampleError& error) {
  using resample_core::ResampleErrorKind;
  switch (error.kind) {
    case ResampleErrorKind::UnsupportedSampleRate:
      return audio_device_core::OutputError::unsupported_sample_rate(error.rate);
    case ResampleErrorKind::UnsupportedChannelLayout:
      return audio_device_core::OutputError::unsupported_channel_layout(error.detail);
    case ResampleErrorKind::Processing:
      return audio_device_core::OutputError::resample_failed(error.detail);
    case ResampleErrorKind::AllocationFailed:
      return audio_device_core::OutputError::allocation_failed(error.detail, error.requested_bytes);
    case ResampleErrorKind::BackendUnavailable:
      return audio_device_core::OutputError::backend_unavailable(error.detail);
  }
  // Reached only if kind holds a value outside the cases above; without it the function would end
  // with no return value.
  return audio_device_core::OutputError::backend_unavailable(error.detail);
}
