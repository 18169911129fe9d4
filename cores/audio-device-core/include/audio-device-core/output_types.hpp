// The output records of real-time playback: what the engine asks of the output, what
// the running stream is, the messages a start reports, and the stream's shared state
// byte.
//
// Units: rates are Hz, buffer sizes are frames. The state byte is written from three
// threads (the stream's error callback, the audio-owner thread, the engine thread's
// reads), so it is an atomic with explicit memory orders.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio-device-core/output_error.hpp"

namespace audio_device_core {

// What the engine asks of the output.
struct OutputRequest {
  std::optional<std::string> device_name;  // absent: the system's default output device
  std::uint32_t rate_mode = 0;             // 1: look for a configuration at sample_rate
  std::uint32_t sample_rate = 0;           // Hz, the engine's PCM rate
  std::uint32_t buffer_frames = 0;         // requested device buffer; 0 means 512
  bool watch_clock = false;                // watch the playback clock, ask for RT priority
};

// What the running stream is.
struct OutputInfo {
  std::string device_name;  // the device's own name, else the requested one, else "default"
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_frames = 0;
  std::uint16_t channels = 1;  // at least 1

  friend bool operator==(const OutputInfo&, const OutputInfo&) = default;
};

// Either error a start can end with.
using StartError = std::variant<OutputError, StreamStartError>;

// A StreamStartError mapped kind by kind; an OutputError unchanged.
OutputError to_output_error(const StartError& error);

// Messages from the renderer factory and the audio-owner thread to the starter.
struct RendererPreparing {};  // the starter stops timing
struct RendererPrepared {};   // the starter times the rest with what is left of its budget
struct StartReady {
  OutputInfo info;
};
struct StartFailed {
  StartError error;
};
using StartReport = std::variant<RendererPreparing, RendererPrepared, StartReady, StartFailed>;

// Stream state byte values.
inline constexpr std::uint8_t kStreamOk = 0;
inline constexpr std::uint8_t kStreamDeviceGone = 1;
inline constexpr std::uint8_t kStreamBackendError = 2;
inline constexpr std::uint8_t kStreamNoClock = 3;
inline constexpr std::uint8_t kStreamClockPending = 4;

// Shared by the player handle, the audio-owner thread and the stream's error callback.
struct StreamStatus {
  std::atomic<std::uint8_t> state{kStreamOk};
};

// State 4 (clock verdict pending) when watch_clock is set, else 0. Allocates.
std::shared_ptr<StreamStatus> new_stream_status(bool watch_clock);

// The two kinds of stream error the device layer tells apart.
enum class DeviceStreamErrorKind : std::uint8_t { DeviceNotAvailable, Other };

// A stream error as the device layer hands it to the error callback. The text points at
// static storage, so that reporting never allocates on the callback thread.
struct StreamError {
  DeviceStreamErrorKind kind = DeviceStreamErrorKind::Other;
  std::string_view text;
};

// Stores 1 for a vanished device, 2 for any other error (its text is dropped).
// Callback-thread safe: one store.
void record_stream_error(StreamStatus& status, DeviceStreamErrorKind kind) noexcept;
void record_stream_error(StreamStatus& status, const StreamError& error) noexcept;

// The user text of the current state, none for 0 and 4.
std::optional<std::string_view> stream_error_text(const StreamStatus& status) noexcept;
std::optional<std::string_view> stream_error_text(std::uint8_t state) noexcept;

}  // namespace audio_device_core
