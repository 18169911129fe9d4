// OutputError and StreamStartError: the two error types of real-time playback.
//
// They live in the audio device component (audio-device-core/output_error.hpp); this
// header names them in playback_core and adds the mapping of resampling errors.
#pragma once

#include "audio-device-core/output_error.hpp"
#include "resample-core/resample/resample_error.hpp"

// One to one: UnsupportedSampleRate, UnsupportedChannelLayout, Processing to
// ResampleFailed, AllocationFailed, BackendUnavailable; payloads unchanged. Lets
// `OutputError::from(resample_error)` work.
template <>
struct audio_device_core::OutputErrorFrom<resample_core::ResampleError> {
  static audio_device_core::OutputError convert(const resample_core::ResampleError& error);
};

namespace playback_core {

using audio_device_core::OutputError;
using audio_device_core::OutputErrorKind;
using audio_device_core::StreamStartError;
using audio_device_core::StreamStartErrorKind;

}  // namespace playback_core
