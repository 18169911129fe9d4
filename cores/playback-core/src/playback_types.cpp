#include "playback-core/playback_types.hpp"

#include <utility>

namespace playback_core {
namespace {

class OwnedPcmSource final : public PcmSource {
 public:
  explicit OwnedPcmSource(pcm_core::AudioBuffer buffer) : buffer_(std::move(buffer)) {}
  const pcm_core::AudioBuffer& buffer() const noexcept override { return buffer_; }

 private:
  pcm_core::AudioBuffer buffer_;
};

}  // namespace

std::shared_ptr<const PcmSource> make_pcm_source(pcm_core::AudioBuffer buffer) {
  return std::make_shared<const OwnedPcmSource>(std::move(buffer));
}

std::shared_ptr<StreamStatus> new_stream_status(bool watch_clock) {
  auto status = std::make_shared<StreamStatus>();
  status->state.store(watch_clock ? kStreamClockPending : kStreamOk, std::memory_order_release);
  return status;
}

void record_stream_error(StreamStatus& status, DeviceStreamErrorKind kind) noexcept {
  status.state.store(
      kind == DeviceStreamErrorKind::DeviceNotAvailable ? kStreamDeviceGone : kStreamBackendError,
      std::memory_order_release);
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

TransportCommand TransportCommand::audition(std::vector<float> track_gains) {
  TransportCommand c;
  c.end_mode = static_cast<std::uint64_t>(EndMode::Rewind);
  c.track_gains = std::move(track_gains);
  c.fade_seconds = 0.004f;
  c.playing = 0;
  return c;
}

TransportCommand TransportCommand::tone() {
  TransportCommand c;
  c.end_mode = static_cast<std::uint64_t>(EndMode::Hold);
  c.fade_seconds = 0.0f;
  c.playing = 1;
  return c;
}

}  // namespace playback_core
