// The player's audition back end over the engine's audition and reference-tone slot.
#include <utility>

#include "merrow-app/player.hpp"

namespace merrow {

namespace {

namespace me = merrow_engine;

// Owns one engine audition and stops it on destruction, which is how the worker lets the device
// go. Copying is off so that two objects cannot stop the same audition.
class EngineAudition final : public RunningAudition {
 public:
  explicit EngineAudition(me::Audition audition) : audition_(std::move(audition)) {}
  ~EngineAudition() override { me::audition_stop(std::move(audition_)); }
  EngineAudition(const EngineAudition&) = delete;
  EngineAudition& operator=(const EngineAudition&) = delete;

  void play() override { me::audition_play(audition_); }
  void pause() override { me::audition_pause(audition_); }
  // The frame is counted at the given rate, for which the worker passes the mix's, not the
  // device's: 1.5 seconds at 44100 is frame 66150.
  std::expected<void, me::EngineError> seek(std::uint64_t frame, std::uint32_t rate) override {
    return me::audition_seek(audition_, frame, rate);
  }
  std::expected<void, me::EngineError> set_loop(std::optional<std::pair<std::uint64_t, std::uint64_t>> region,
                                                std::uint32_t rate) override {
    return me::audition_set_loop(audition_, region, rate);
  }
  void select_source(me::AuditionSource source) override { me::audition_select_source(audition_, source); }
  std::expected<void, me::EngineError> replace_preview(std::shared_ptr<const pcm_core::CellAudio> edited,
                                                       std::uint64_t revision) override {
    return me::replace_audition_cells(audition_, std::move(edited), revision);
  }
  std::expected<void, me::EngineError> replace_original(std::shared_ptr<const pcm_core::CellAudio> original) override {
    return me::replace_audition_original(audition_, std::move(original));
  }
  std::expected<void, me::EngineError> play_tone(float pitch, float concert_pitch) override {
    return me::audition_play_tone(audition_, pitch, concert_pitch);
  }
  // The worker compares this with the mix's rate before putting new cells into a running audition.
  std::uint32_t device_rate() const override { return audition_.device_rate; }
  // The position is in frames at the returned rate, so 96000 at 48000 is 2 seconds; callers check
  // for a rate of 0 before dividing. The worker also polls while paused, to free a mix that was
  // replaced.
  AuditionPollResult poll() override {
    const me::AuditionStatus status = me::audition_poll(audition_);
    AuditionPollResult out;
    out.position = status.position;
    out.rate = status.device_rate;
    out.level_a = status.level_left;
    out.level_b = status.level_right;
    out.running = status.playing;
    out.finished = status.ended;
    out.error = status.stream_error;
    return out;
  }

 private:
  me::Audition audition_;
};

class EngineAuditionBackend final : public AuditionBackend {
 public:
  explicit EngineAuditionBackend(playback_core::PlayerEnvironment environment)
      : environment_(std::move(environment)), tone_(me::tone_slot_empty()) {
    // The tone slot and every audition started here get the same environment.
    tone_.environment = environment_;
  }
  // Stops the tone only. Auditions are not tracked here: each belongs to whoever called start and
  // may outlast this object.
  ~EngineAuditionBackend() override { me::stop_reference_tone(tone_); }
  EngineAuditionBackend(const EngineAuditionBackend&) = delete;
  EngineAuditionBackend& operator=(const EngineAuditionBackend&) = delete;

  std::expected<std::unique_ptr<RunningAudition>, me::EngineError> start(std::vector<me::AuditionTrack> tracks,
                                                                         me::AuditionOptions options) override {
    // Overwrites any environment the caller put in the options.
    options.environment = environment_;
    auto started = me::start_audition(std::move(tracks), std::move(options));
    if (!started) return std::unexpected(std::move(started.error()));
    return std::make_unique<EngineAudition>(std::move(*started));
  }
  // Uses the slot's own output, apart from any audition, so the worker stops the tone before it
  // opens one: a hardware device may have a single stream.
  std::expected<void, me::EngineError> play_tone(float pitch, float concert_pitch) override {
    return me::play_reference_tone(tone_, pitch, concert_pitch);
  }
  // The worker also calls this when clearing and finishing, whether or not a tone was played.
  void stop_tone() override { me::stop_reference_tone(tone_); }

 private:
  playback_core::PlayerEnvironment environment_;
  me::ToneSlot tone_;
};

}  // namespace

std::shared_ptr<AuditionBackend> engine_audition_backend(playback_core::PlayerEnvironment environment) {
  return std::make_shared<EngineAuditionBackend>(std::move(environment));
}

}  // namespace merrow
