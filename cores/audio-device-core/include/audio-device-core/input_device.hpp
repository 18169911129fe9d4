// The input side of the audio device layer: the default input device, its default
// configuration, and input streams that hand interleaved blocks to a data callback.
//
// As with output streams, a stream calls its data and error callbacks on its own callback
// thread; destroying the stream stops it, and when the destructor returns neither callback
// runs any more. The ALSA implementation is alsa_input_host(); tests put fakes behind the
// same interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "audio-device-core/device_layer.hpp"

namespace audio_device_core {

struct InputFormat {
  SampleFormat sample_format = SampleFormat::I16;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;  // Hz
  friend bool operator==(const InputFormat&, const InputFormat&) = default;
};

// One captured block: `samples` interleaved samples of `format` at `data`.
struct CapturedBlock {
  const void* data = nullptr;
  std::size_t samples = 0;
  SampleFormat format = SampleFormat::I16;
};

// Called on the callback thread; must not allocate, free, lock or wait.
using InputDataCallback = std::move_only_function<void(const CapturedBlock&)>;

class InputStream {
 public:
  virtual ~InputStream() = default;  // drop: stops the callbacks before it returns
  virtual std::expected<void, DeviceError> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual std::expected<std::string, DeviceError> name() const = 0;
  virtual std::expected<InputFormat, DeviceError> default_input_config() const = 0;
  virtual std::expected<std::unique_ptr<InputStream>, DeviceError> build_input_stream(
      const InputFormat& format, InputDataCallback data, ErrorCallback error) = 0;
};

class InputHost {
 public:
  virtual ~InputHost() = default;
  // Null when the system has no default input device.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// ALSA's "default" PCM opened for capture.
std::shared_ptr<InputHost> alsa_input_host();

}  // namespace audio_device_core
