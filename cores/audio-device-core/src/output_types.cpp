/*
 * Carries device failures from the code that hits them to the code that reports them. A stream's
 * condition is one atomic state code in a shared StreamStatus, stored with release order and
 * loaded with acquire order, and stream_error_text maps it to fixed text.
 */
#include "audio-device-core/output_types.hpp"

namespace audio_device_core {

OutputError to_output_error(const StartError& error) {
  if (const auto* stream = std::get_if<StreamStartError>(&error)) return OutputError::from(*stream);
  // std::get throws if the variant holds another type, so a new alternative in StartError needs
  // its own branch above.
  return std::get<OutputError>(error);
}

std::shared_ptr<StreamStatus> new_stream_status(bool watch_clock) {
  auto status = std::make_shared<StreamStatus>();
  status->state.store(watch_clock ? kStreamClockPending : kStreamOk, std::memory_order_release);
  return status;
}

void record_stream_error(StreamStatus& status, DeviceStreamErrorKind kind) noexcept {
  // A plain store, so the last recorded kind wins.
  status.state.store(
      kind == DeviceStreamErrorKind::DeviceNotAvailable ? kStreamDeviceGone : kStreamBackendError,
      std::memory_order_release);
}

void record_stream_error(StreamStatus& status, const StreamError& error) noexcept {
  record_stream_error(status, error.kind);
}

std::optional<std::string_view> stream_error_text(std::uint8_t state) noexcept {
  switch (state) {
    case kStreamOk:
    case kStreamClockPending: return std::nullopt;
    case kStreamDeviceGone: return "audio output device is no longer available";
    case kStreamBackendError: return "audio output backend reported a stream error";
    case kStreamNoClock:
      return "audio output device is consuming samples without a playback clock";
    default: return "audio output stream reported an unknown error";
  }
}

std::optional<std::string_view> stream_error_text(const StreamStatus& status) noexcept {
  return stream_error_text(status.state.load(std::memory_order_acquire));
}

}  // namespace audio_device_core
