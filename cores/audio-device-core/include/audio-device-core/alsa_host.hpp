// The ALSA audio device layer: the default host of the output stream.
//
// Devices are alsa-lib PCM names: "default" when the configuration defines it, then the
// PCMs alsa-lib lists with a hint for playback, in its order. Opening is always
// non-blocking, so a device held by another client fails at once ("busy") instead of
// hanging the start. A stream runs one callback thread ("audio callback") that polls the
// PCM together with an eventfd that the stream's destructor signals; each wake-up fills
// whole periods of `buffer_frames` frames through the data callback. Underruns are
// recovered and counted; a device that vanishes is reported to the error callback as
// DeviceNotAvailable and ends the callbacks; any other unrecoverable error is reported
// with alsa-lib's text and ends them too.
#pragma once

#include <memory>
#include <string_view>

#include "audio-device-core/device_layer.hpp"

namespace audio_device_core {

// The callback threads' names (each fits the 15 bytes Linux keeps).
inline constexpr std::string_view kPlaybackThreadName = "audio callback";
inline constexpr std::string_view kCaptureThreadName = "audio capture";

std::shared_ptr<AudioHost> alsa_host();

}  // namespace audio_device_core
