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
