// The audio device layer: hosts, output devices and output streams, as the output stream
// of real-time playback uses them. The ALSA implementation is alsa_host.hpp; tests put
// fakes behind the same interface.
//
// A stream calls its data callback on its own callback thread, once per device buffer,
// with interleaved samples in the stream's sample format, and its error callback on the
// same thread. Destroying a stream stops it: when the destructor returns, neither
// callback runs any more. Everything else runs on the thread that owns the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio-device-core/output_types.hpp"
#include "sync-core/thread_channel.hpp"

namespace audio_device_core {

// Device times are steady-clock instants, the clock channel deadlines use.
using MonotonicTime = sync_core::MonotonicTime;

// The ten sample formats of an output stream.
enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

inline constexpr SampleFormat kAllSampleFormats[] = {
    SampleFormat::I8,  SampleFormat::I16, SampleFormat::I32, SampleFormat::I64,
    SampleFormat::U8,  SampleFormat::U16, SampleFormat::U32, SampleFormat::U64,
    SampleFormat::F32, SampleFormat::F64};

// Bytes of one sample.
std::size_t sample_bytes(SampleFormat format) noexcept;
// "i8", "i16", ..., "f32", "f64".
const char* sample_format_name(SampleFormat format) noexcept;

// Buffer sizes in frames a device accepts.
struct BufferRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  friend bool operator==(const BufferRange&, const BufferRange&) = default;
};

// One device configuration.
struct OutputFormat {
  SampleFormat sample_format = SampleFormat::F32;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;       // Hz
  std::optional<BufferRange> buffer_range;  // absent when the device does not say
  friend bool operator==(const OutputFormat&, const OutputFormat&) = default;
};

// A supported configuration range: every rate in [min_rate, max_rate].
struct OutputFormatRange {
  SampleFormat sample_format = SampleFormat::F32;
  std::uint16_t channels = 2;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  std::optional<BufferRange> buffer_range;

  bool spans(std::uint32_t rate) const noexcept { return min_rate <= rate && rate <= max_rate; }
  OutputFormat at(std::uint32_t rate) const noexcept {
    return {sample_format, channels, rate, buffer_range};
  }
};

// The layer's own errors: `text` is the message shown inside a StreamStartError.
enum class DeviceErrorKind : std::uint8_t {
  NotAvailable,  // the device is gone or does not exist
  Busy,          // another client holds it
  Unsupported,   // the configuration cannot be had
  Backend,       // anything else the backend reports
};

struct DeviceError {
  DeviceErrorKind kind = DeviceErrorKind::Backend;
  std::string text;
  const std::string& display() const noexcept { return text; }
  friend bool operator==(const DeviceError&, const DeviceError&) = default;
};

// Fixed(frames) or the device's default.
struct BufferSize {
  std::optional<std::uint32_t> fixed_frames;  // absent: the device's default
  static BufferSize fixed(std::uint32_t frames) { return {frames}; }
  static BufferSize device_default() { return {}; }
  friend bool operator==(const BufferSize&, const BufferSize&) = default;
};

struct StreamConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  BufferSize buffer_size;
};

// Timing of one data callback on the monotonic clock; either may be absent.
struct CallbackTiming {
  std::optional<MonotonicTime> callback;  // when the callback was made
  std::optional<MonotonicTime> playback;  // when the buffer's first frame will be heard
};

// One device buffer: `samples` interleaved samples of `format` at `data` (aligned for it).
struct DeviceBuffer {
  void* data = nullptr;
  std::size_t samples = 0;
  SampleFormat format = SampleFormat::F32;
};

// Called on the callback thread; must not allocate, free, lock or wait.
using DataCallback = std::move_only_function<void(const DeviceBuffer&, const CallbackTiming&)>;
using ErrorCallback = std::move_only_function<void(const StreamError&)>;

class OutputStream {
 public:
  virtual ~OutputStream() = default;  // drop: stops the callbacks before it returns
  // Starts the callbacks.
  virtual std::expected<void, DeviceError> play() = 0;
  // Frames per data callback the stream actually runs with (0 when it cannot tell).
  virtual std::uint32_t buffer_frames() const noexcept = 0;
  // Frames the device holds queued at most: how far ahead of its clock it may take samples
  // in one burst (0 when it cannot tell).
  virtual std::uint32_t device_buffer_frames() const noexcept { return 0; }
  // Underruns recovered so far.
  virtual std::uint64_t xrun_count() const noexcept = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  virtual std::expected<std::string, DeviceError> name() const = 0;
  virtual std::expected<OutputFormat, DeviceError> default_output_config() const = 0;
  virtual std::expected<std::vector<OutputFormatRange>, DeviceError> supported_output_configs()
      const = 0;
  // Builds a stream that is not playing yet. No build timeout: a busy device fails at once.
  virtual std::expected<std::unique_ptr<OutputStream>, DeviceError> build_output_stream(
      const StreamConfig& config, SampleFormat format, DataCallback data,
      ErrorCallback error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Null when the system has no default output device.
  virtual std::unique_ptr<OutputDevice> default_output_device() = 0;
  // The output-capable devices in the host's order.
  virtual std::expected<std::vector<std::unique_ptr<OutputDevice>>, DeviceError>
  output_devices() = 0;
};

}  // namespace audio_device_core
