/*
 * Wraps PCM audio in shared, read-only sources and builds two preset transport commands. Sources
 * own or share their audio, so a buffer reference stays valid as long as the source does.
 */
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

class SharedCellSource final : public PcmSource {
 public:
  explicit SharedCellSource(std::shared_ptr<const pcm_core::CellAudio> cells) : cells_(std::move(cells)) {}
  // Exposes only the first cell, so code that wants the whole audio must ask cells() first, as
  // build_player_track does. The unchecked dereference relies on the tests in make_cell_source.
  const pcm_core::AudioBuffer& buffer() const noexcept override { return *cells_->cells.front(); }
  const pcm_core::CellAudio* cells() const noexcept override { return cells_.get(); }

 private:
  std::shared_ptr<const pcm_core::CellAudio> cells_;
};

}  // namespace

std::shared_ptr<const PcmSource> make_pcm_source(pcm_core::AudioBuffer buffer) {
  return std::make_shared<const OwnedPcmSource>(std::move(buffer));
}

std::shared_ptr<const PcmSource> make_cell_source(std::shared_ptr<const pcm_core::CellAudio> cells) {
  // build_player_track reports the null result as a missing track source.
  if (!cells || cells->cells.empty() || !cells->cells.front()) return nullptr;
  return std::make_shared<const SharedCellSource>(std::move(cells));
}

TransportCommand TransportCommand::audition(std::vector<float> track_gains) {
  TransportCommand c;
  c.end_mode = static_cast<std::uint64_t>(EndMode::Rewind);
  c.track_gains = std::move(track_gains);
  // At 48000 Hz this comes to about 192 frames.
  c.fade_seconds = 0.004f;
  c.playing = 0;
  return c;
}

TransportCommand TransportCommand::tone() {
  TransportCommand c;
  c.end_mode = static_cast<std::uint64_t>(EndMode::Hold);
  // player_fade_frames turns zero into no fade at all.
  c.fade_seconds = 0.0f;
  c.playing = 1;
  return c;
}

}  // namespace playback_core
