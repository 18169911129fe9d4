/*
 * Starts output streams whose renderers are built on the audio-owner thread, and steers them from
 * the engine side afterwards. A start function packs its arguments into a factory, lets the output
 * layer run it, then takes the engine's channel ends out of a handoff slot. From then on
 * replacement tracks and cues travel through mailboxes, transport commands through their own
 * channel, and seeks and status through atomics in the shared block. The mixer picks up what was
 * sent at the start of a block, so nothing here waits for the audio thread.
 */
#include "playback-core/buffer_player.hpp"

#include <chrono>
#include <span>
#include <utility>
#include <variant>

#include "audio-device-core/device_callback.hpp"
#include "audio-device-core/realtime_priority.hpp"
#include "playback-core/cue_render.hpp"
#include "playback-core/mixer.hpp"
#include "playback-core/renderer_factory.hpp"
#include "sync-core/nonblocking.hpp"
#include "sync-core/sync_error.hpp"

namespace playback_core {
namespace {

namespace adc = audio_device_core;

using FactoryResult = std::expected<std::unique_ptr<adc::BlockRenderer>, adc::StartError>;

// The device layer's steady clock is CLOCK_MONOTONIC, the clock of the mixer's stamps.
std::optional<MonotonicInstant> to_instant(std::optional<adc::MonotonicTime> time) noexcept {
  if (!time) return std::nullopt;
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time->time_since_epoch()).count();
  // A negative count would wrap to a huge unsigned value below, so the block is treated as having
  // no device time.
  if (ns < 0) return std::nullopt;
  const auto total = static_cast<std::uint64_t>(ns);
  // For example 2'500'000'000 ns becomes 2 seconds and 500'000'000 nanoseconds.
  return MonotonicInstant{total / 1'000'000'000u,
                          static_cast<std::uint32_t>(total % 1'000'000'000u)};
}

// The factories' progress, delivered as the start reports the starter times.
ReportSender progress_sender(adc::ReportSender& reports) {
  // The lambda holds `reports` by reference, so the sender must not outlive the factory call it is
  // made for.
  return [&reports](RendererProgress progress) {
    if (progress == RendererProgress::Preparing) return reports.send(adc::RendererPreparing{});
    return reports.send(adc::RendererPrepared{});
  };
}

void render_audition(AuditionRenderer& renderer, std::optional<adc::MonotonicTime> device_time,
                     std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
  // The stamp is set before rendering because publish_snapshot consumes it at the start of the
  // block; an empty one marks the block's time as not valid.
  renderer.mixer.device_time = to_instant(device_time);
  render_callback_block(renderer, left, right);
}

void render_tracks(MixerState& state, std::optional<adc::MonotonicTime> device_time,
                   std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
  state.device_time = to_instant(device_time);
  mix_output_block(state, left, right);
}

adc::OutputStart output_start(OutputRequest request, adc::RendererFactory factory,
                              PlayerEnvironment& environment) {
  return adc::OutputStart{std::move(request), std::move(factory), std::move(environment.host),
                          std::move(environment.priority)};
}

sync_core::WaitClock& clock_of(const PlayerEnvironment& environment) {
  return environment.clock != nullptr ? *environment.clock : sync_core::steady_wait_clock();
}

OutputError never_reported_back() {
  return OutputError::stream("playback renderer factory never reported back");
}

// Checks that a live track or cue source arrives at the output rate and builds its track.
std::expected<PlayerTrack, OutputError> build_replacement(
    const std::shared_ptr<const PcmSource>& source, std::uint32_t output_rate,
    const char* rate_message) {
  if (!source) return std::unexpected(OutputError::invalid_input("missing track source"));
  const pcm_core::CellAudio* cells = source->cells();
  // The playhead moves in track frames per output frame, with no rate conversion on the way: a
  // 44100 Hz source read on a 48000 Hz output would run about 8.8% fast. A source with cells is
  // judged by the rate of its cells, another one by its buffer.
  if ((cells != nullptr ? cells->sample_rate : source->buffer().sample_rate) != output_rate) {
    return std::unexpected(OutputError::invalid_input(rate_message));
  }
  return build_player_track(std::nullopt, source, output_rate);
}

std::expected<void, OutputError> publish_cue(CueHandle& handle, std::optional<PlayerTrack> value) {
  // A box holding "no cue", not a null box: a null box would only withdraw what is pending.
  auto box = std::make_unique<std::optional<PlayerTrack>>(std::move(value));
  if (!handle.mailbox.publish(std::move(box))) {
    return std::unexpected(OutputError::stream("the cue output has closed"));
  }
  return {};
}

}  // namespace

std::shared_ptr<adc::PriorityRequest> PlayerEnvironment::default_priority_request() {
  return std::make_shared<adc::RealtimeKitPriority>();
}

BufferPlayer::BufferPlayer(adc::OutputHandle output, MixerControls controls,
                           std::shared_ptr<PlayerSharedBlock> shared) noexcept
    : shared_(std::move(shared)), controls_(std::move(controls)), output_(std::move(output)) {}

BufferPlayer& BufferPlayer::operator=(BufferPlayer&& other) noexcept {
  if (this != &other) {
    // The old stream stops (and its worker is joined) before its channel ends go.
    output_ = std::move(other.output_);
    controls_ = std::move(other.controls_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

std::expected<AuditionPlayer, OutputError> start_audition_player(
    OutputRequest request, TrackSources tracks, TransportCommand initial,
    std::uint64_t live_track, double start_seconds, PlayerEnvironment environment,
    std::optional<std::uint64_t> second_live_track) {
  auto handoff = handoff_new<AuditionReady>();
  // The factory can run once: it moves the tracks, the first command and the sender out of its own
  // captures, which is why the lambda is mutable.
  adc::RendererFactory factory =
      [tracks = std::move(tracks), initial = std::move(initial), sender = std::move(handoff.sender),
       live_track, second_live_track, start_seconds](adc::ReportSender& reports,
                                                     const OutputInfo& info) mutable -> FactoryResult {
    AuditionRendererRequest factory_request{std::move(initial), std::move(sender), std::move(tracks),
                                            start_seconds,      live_track,        info,
                                            second_live_track};
    auto renderer = build_audition_renderer(progress_sender(reports), std::move(factory_request));
    // The error may come from playback or from the device layer; either kind goes out through the
    // failed start and reaches the caller by way of to_output_error.
    if (!renderer) return std::unexpected(std::move(renderer.error()));
    return adc::make_block_renderer(std::move(*renderer), render_audition);
  };

  sync_core::WaitClock& clock = clock_of(environment);
  auto output =
      adc::start_output(output_start(std::move(request), std::move(factory), environment), clock);
  if (!output) return std::unexpected(adc::to_output_error(output.error()));

  // The factory fills the slot while the output starts, so it is read here without waiting, and an
  // empty slot is an error rather than a reason to try again.
  std::optional<AuditionReady> ready = handoff.receiver.try_take();
  if (!ready) return std::unexpected(never_reported_back());  // `output` stops and joins
  // The rate is known once the device is open. The replace functions compare new sources with it,
  // so it must be in the handles before the caller gets them.
  ready->live.output_rate = output->info().sample_rate;
  ready->cue.output_rate = output->info().sample_rate;
  if (ready->second_live) ready->second_live->output_rate = output->info().sample_rate;
  return AuditionPlayer{
      std::move(ready->live), std::move(ready->cue), std::move(ready->second_live),
      BufferPlayer(std::move(*output), std::move(ready->controls), std::move(ready->shared))};
}

// Unlike the audition start, this one takes its start position in frames and has no live track or
// cue. Its factory also lets the output start when preparation fails, so success of the start
// alone does not mean the tracks are usable; the handoff is checked as well.
std::expected<BufferPlayer, OutputError> start_tone_player(OutputRequest request,
                                                           TrackSources tracks,
                                                           TransportCommand initial,
                                                           std::uint64_t start_frame,
                                                           PlayerEnvironment environment) {
  // Checked before the device is opened, while the audition start leaves the same check to its
  // factory.
  if (tracks.empty()) {
    return std::unexpected(OutputError::invalid_input("playback needs at least one track"));
  }
  auto handoff = handoff_new<TrackRendererReady>();
  adc::RendererFactory factory =
      [tracks = std::move(tracks), initial = std::move(initial), sender = std::move(handoff.sender),
       start_frame](adc::ReportSender& reports, const OutputInfo& info) mutable -> FactoryResult {
    TrackRendererRequest factory_request{std::move(initial), std::move(tracks), std::move(sender),
                                         start_frame, info};
    auto state = build_player_renderer(progress_sender(reports), std::move(factory_request));
    if (!state) return std::unexpected(adc::StartError(std::move(state.error())));
    return adc::make_block_renderer(std::move(*state), render_tracks);
  };

  sync_core::WaitClock& clock = clock_of(environment);
  auto output =
      adc::start_output(output_start(std::move(request), std::move(factory), environment), clock);
  if (!output) return std::unexpected(adc::to_output_error(output.error()));

  // Every early return below drops `output`, which stops and joins the worker.
  std::optional<TrackRendererReady> ready = handoff.receiver.try_take();
  if (!ready) return std::unexpected(never_reported_back());
  // The output is already running in silence at this point; returning the preparation error also
  // ends it.
  if (!ready->result) return std::unexpected(std::move(ready->result.error()));
  // Tracks were given and prepared without error, yet none of them holds a frame to play.
  if (ready->length == 0) {
    return std::unexpected(
        OutputError::invalid_input("the playback tracks contained no playable samples"));
  }
  return BufferPlayer(std::move(*output), std::move(ready->controls), std::move(ready->shared));
}

// The new track is built on the calling thread, so the audio thread merely swaps it in at a block
// start. The replaced track travels back in the lease, after a crossfade if playback is rolling,
// and is freed on this side.
std::expected<void, OutputError> replace_live_track(LiveTrackHandle& handle,
                                                    std::shared_ptr<const PcmSource> source) {
  auto track = build_replacement(source, handle.output_rate,
                                 "live track sample rate differs from the output");
  // Given up before the publish, so this function's own reference does not keep the source alive
  // any longer than needed.
  source.reset();
  if (!track) return std::unexpected(std::move(track.error()));
  // publish reclaims the retired tracks first and frees a track published but never taken.
  if (!handle.mailbox.publish(std::make_unique<PlayerTrack>(std::move(*track)))) {
    return std::unexpected(OutputError::stream("the live track player has closed"));
  }
  return {};
}

// The audio side takes the new cue at the start of a block, once no older cue is still fading out,
// and plays it from frame 0. A sounding cue is crossfaded into it.
std::expected<void, OutputError> replace_cue_source(CueHandle& handle,
                                                    std::shared_ptr<const PcmSource> source) {
  auto track = build_replacement(source, handle.output_rate, "cue rate differs from the output");
  source.reset();
  if (!track) return std::unexpected(std::move(track.error()));
  return publish_cue(handle, std::move(*track));
}

// The empty value still counts as a new cue for take_new_cue: the sounding cue moves to the fading
// slot with no successor, so it fades out instead of being cut off.
std::expected<void, OutputError> clear_cue_source(CueHandle& handle) {
  return publish_cue(handle, std::nullopt);
}

// Frees replaced tracks without publishing a new one; otherwise they would stay in memory until
// the next replace_live_track.
std::uint64_t reclaim_retired(LiveTrackHandle& handle) noexcept {
  return handle.mailbox.mailbox_reclaim();
}

// There is one slot, so a second seek before the next block overwrites the first. A frame equal to
// kNoSeek is lowered by one so that it still counts as a request, and take_seek then limits the
// target to the last frame of the timeline.
void request_seek(BufferPlayer& player, std::uint64_t frame) noexcept {
  // All ones means "no request"; the audio side takes the word by exchange.
  player.shared_->seek.store(frame < kNoSeek ? frame : kNoSeek - 1, std::memory_order_release);
}

// The mixer applies commands at the start of a block, before live tracks and seeks. A seek
// requested before a command therefore still lands after it when both reach the same block.
void send_transport_command(BufferPlayer& player, TransportCommand command) {
  player.controls_.commands.publish(std::make_unique<TransportCommand>(std::move(command)));
}

// The fields are loaded one by one while the mixer stores them at the end of a block, so a result
// can combine values of two neighbouring blocks. The position is in whole frames and never exceeds
// the timeline length.
PlayerStatus player_status(const BufferPlayer& player) noexcept {
  const PlayerSharedBlock& shared = *player.shared_;
  return PlayerStatus{shared.position.load(std::memory_order_acquire),
                      player.output_.info().sample_rate,
                      shared.playing.load(std::memory_order_acquire) != 0,
                      shared.ended.load(std::memory_order_acquire) != 0};
}

std::optional<std::string_view> stream_error_text(const BufferPlayer& player) noexcept {
  return adc::stream_error_text(*player.output_.status());
}

}  // namespace playback_core
