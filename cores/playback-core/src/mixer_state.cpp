/*
 * Turns a list of tracks and a transport command into a ready mixer state, and later folds further
 * commands into that state. Gains, speed and fade length pass through the same limiting helpers on
 * both paths, so a mixer being built and one being updated obey the same ranges. build_track_mixer
 * prepares the sources and hands the tracks to build_mixer_state, which returns the state paired
 * with controls that hold the engine end of its command channel. apply_transport_command then
 * changes settings in place and leaves the playhead alone.
 */
#include "playback-core/mixer_state.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

namespace playback_core {
namespace {

constexpr std::size_t kCommandRingSlots = 8;

// A command may list fewer gains than there are tracks, and the rest play at unity. With gains
// {0.5} and three tracks the results are 0.5, 1 and 1.
float track_gain_at(const TransportCommand& command, std::size_t i) noexcept {
  return i < command.track_gains.size() ? player_gain(command.track_gains[i]) : 1.0f;
}

}  // namespace

float gain_ramp_coefficient(std::uint32_t rate) noexcept {
  // Gives exponential smoothing a 15 ms time constant when applied once per frame: at 48000 Hz, 1
  // - exp(-1/720) is about 0.0014. A rate of 0 counts as 1, which avoids a division by zero.
  const float r = static_cast<float>(std::max<std::uint32_t>(rate, 1));
  return 1.0f - std::exp(-1.0f / (r * 0.015f));
}

float player_gain(float gain) noexcept {
  // std::clamp would let NaN through, so non-finite input is caught first. Infinity therefore
  // becomes 1, not the upper limit of 4.
  if (!std::isfinite(gain)) return 1.0f;
  return std::clamp(gain, 0.0f, 4.0f);
}

double player_speed(double speed) noexcept {
  if (!std::isfinite(speed)) return 1.0;
  return std::clamp(speed, 0.25, 2.0);
}

double player_fade_frames(float fade_seconds, double sample_rate) noexcept {
  // An infinite length means no fade, while a finite one is capped at 0.1 s: 0.5 s at 48000 Hz
  // gives about 4800 frames.
  if (!std::isfinite(fade_seconds) || !(fade_seconds > 0.0f)) return 0.0;
  return static_cast<double>(std::min(fade_seconds, 0.1f)) * sample_rate;
}

MonotonicInstant monotonic_now() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return {static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::uint64_t live_crossfade_frames(std::uint32_t rate) noexcept {
  // This is 8 ms of frames, so 48000 gives 384. Rates below 125 would divide down to 0, hence the
  // minimum of 1.
  return std::max<std::uint64_t>(rate / 125, 1);
}

mix_core::StemStripSettings default_strip_settings() noexcept {
  mix_core::StemStripSettings s;
  s.schema_version = 1;
  s.low_shelf_gain = 0.0f;
  s.middle_gain = 0.0f;
  s.high_shelf_gain = 0.0f;
  s.compressor = {-18.0f, 4.0f, 10.0f, 120.0f, 6.0f, 0.0f};
  s.compressor_enabled = false;
  s.bypass = true;
  return s;
}

MixerParts build_mixer_state(std::uint32_t rate, std::vector<PlayerTrack> tracks,
                             const TransportCommand& command, std::uint64_t start_frame) {
  std::uint64_t length = 0;
  for (const PlayerTrack& t : tracks) length = std::max(length, track_frames(t));
  // Holds the start inside the longest track: with length 1000, a start of 5000 becomes 999. The
  // zero test keeps length - 1 from wrapping when there are no frames.
  const std::uint64_t playhead = std::min(length == 0 ? 0 : length - 1, start_frame);

  // The capacity is checked when this compiles, so the channel cannot be refused here.
  auto channel = sync_core::swap_channel_fixed<TransportCommand, kCommandRingSlots>();

  const float coefficient = gain_ramp_coefficient(rate);
  std::vector<GainRamp> gains;
  gains.reserve(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const float g = track_gain_at(command, i);
    // Current and target start equal, so playback opens at the requested gain without a ramp.
    gains.push_back({g, g, coefficient});
  }
  const float master = player_gain(command.master_gain);
  const double sample_rate = static_cast<double>(std::max<std::uint32_t>(rate, 1));

  std::vector<std::optional<mix_core::StemStrip>> strips;
  const std::size_t strip_count = std::min(tracks.size(), kMaxStrips);
  strips.reserve(strip_count);
  const mix_core::StemStripSettings defaults = default_strip_settings();
  for (std::size_t i = 0; i < strip_count; ++i) {
    auto strip = mix_core::stem_strip_prepare(defaults, static_cast<double>(static_cast<float>(rate)));
    if (strip) {
      strips.emplace_back(std::move(*strip));
    } else {
      // A strip that fails to prepare still takes its place, so strip i stays matched to track i.
      // Tracks from kMaxStrips on get no entry.
      strips.emplace_back(std::nullopt);
    }
  }

  auto shared = std::make_shared<PlayerSharedBlock>();
  const MonotonicInstant now = monotonic_now();
  shared->base_seconds = now.seconds;
  shared->base_nanoseconds = now.nanoseconds;
  // Relaxed order is enough because no other thread can reach the new block yet.
  shared->position.store(playhead, std::memory_order_relaxed);
  shared->playing.store(command.playing, std::memory_order_relaxed);

  // Gains, strip count and length had to be taken from the tracks earlier, since the vector is
  // moved away here.
  MixerState state{
      .loop_region = command.loop_region,
      .skip_region = command.skip_region,
      .end_mode = command.end_mode,
      .stop_frame = command.stop_frame,
      .track_gains = std::move(gains),
      .speed = player_speed(command.speed),
      .fade_frames = player_fade_frames(command.fade_seconds, sample_rate),
      .sample_rate = sample_rate,
      .master_gain = {master, master, coefficient},
      .playing = command.playing,
      .tracks = std::move(tracks),
      .strips = std::move(strips),
      .device_time = std::nullopt,
      .live = std::nullopt,
      .second_live = std::nullopt,
      .commands = std::move(channel.audio),
      .shared = std::move(shared),
      .playhead = static_cast<double>(playhead),
      .length = length,
      .output_rate = rate,
      .ended = 0,
  };
  return MixerParts{std::move(state), MixerControls{std::move(channel.engine), rate}};
}

std::expected<MixerParts, OutputError> build_track_mixer(TrackSources sources, std::uint32_t rate,
                                                         const TransportCommand& command,
                                                         std::uint64_t start_frame) {
  if (sources.empty()) {
    return std::unexpected(OutputError::invalid_input("playback needs at least one track"));
  }
  auto tracks = prepare_player_tracks(std::move(sources), rate);
  // Tracks built before the failure are dropped here, whereas build_player_renderer keeps them.
  if (!tracks) return std::unexpected(std::move(tracks.error().error));
  return build_mixer_state(rate, std::move(*tracks), command, start_frame);
}

// Speed, regions and end settings switch at once, while gains only receive a new target and keep
// their current value. The loop follows the state's own tracks, so nothing is resized, and a track
// the command leaves out returns to unity.
void apply_transport_command(MixerState& state,
                             const TransportCommand& command) noexcept MERROW_NONBLOCKING {
  state.playing = command.playing;
  state.speed = player_speed(command.speed);
  state.master_gain.target = player_gain(command.master_gain);
  for (std::size_t i = 0; i < state.track_gains.size(); ++i) {
    state.track_gains[i].target = track_gain_at(command, i);
  }
  state.loop_region = command.loop_region;
  state.skip_region = command.skip_region;
  state.end_mode = command.end_mode;
  state.stop_frame = command.stop_frame;
  state.fade_frames = player_fade_frames(command.fade_seconds, state.sample_rate);
}

}  // namespace playback_core
