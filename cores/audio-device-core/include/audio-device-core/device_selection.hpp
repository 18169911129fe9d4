// Which output device the audio-owner thread opens, in which configuration, with how
// large a buffer, and whether it is an ALSA hardware PCM (which decides whether its
// callback thread is asked to run with real-time priority).
//
// All calls run on the audio-owner thread and keep no state. Errors are texts; the
// output stream reports them as StreamStartError Device.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio-device-core/device_layer.hpp"

namespace audio_device_core {

// At most this many non-matching names are listed when a requested device is missing.
inline constexpr std::size_t kRememberedDeviceNames = 8;

// Without a name: the host's default output device ("no default output device
// available"). With a name: the first enumerated device whose name equals it byte for
// byte; devices whose name cannot be read are skipped. alsa-lib's messages are silenced
// on this thread meanwhile.
std::expected<std::unique_ptr<OutputDevice>, std::string> select_output_device(
    AudioHost& host, const std::optional<std::string>& device_name);

// "output device not found: {}; available output devices: {}" (names joined by ", "),
// or "output device not found: {}" without names.
std::string device_not_found_message(std::string_view requested,
                                     std::span<const std::string> remembered);

// The device's default configuration, unless rate_mode is 1 and the default runs at
// another rate than `requested_rate`: then the first supported range spanning that rate
// with the default's format and channels, else the first range spanning it at all, else
// the default. Fails only when the default cannot be read
// ("could not read the default output format: {}").
std::expected<OutputFormat, std::string> choose_output_format(const OutputDevice& device,
                                                              std::uint32_t rate_mode,
                                                              std::uint32_t requested_rate);

// 512 for 0, else requested clamped to 16..16384; then clamped into the device's range
// when it gives one (min and max in either order; (0, 0) is ignored).
std::uint32_t choose_buffer_frames(std::uint32_t requested,
                                   std::optional<BufferRange> buffer_range) noexcept;

// True when alsa-lib's configuration defines PCM `name` (arguments included) as type
// "hw", or as a "plug" whose slave is of type "hw": written inline (slave.pcm.type) or
// named by a string (slave.pcm "hw:1,0", or slave "hw:1,0"). False for anything else,
// for an unknown name, for a name holding a NUL byte and when the configuration cannot
// be read.
bool is_hardware_pcm(std::string_view name);

}  // namespace audio_device_core
