// MixerState: everything the audio thread owns to render a player's tracks, and
// MixerControls, the engine's end of its command channel.
//
// A state is built once per player start on the audio-owner thread (build_mixer_state,
// build_track_mixer) before the first data callback, so the audio thread never allocates:
// tracks, gain ramps, strips and both channel ends exist from then on. The mixer block
// (mixer.hpp) gives the transport fields their meaning; this header fixes their initial
// values and how a TransportCommand lands in a running state.
//
// Units: positions and lengths are frames at the output rate; the playhead is a 64-bit
// float that advances by `speed` per output frame; gains are linear and clamped to 0..4
// (not finite counts as 1); speed is clamped to 0.25..2 (not finite counts as 1); edge
// fades are at most 0.1 s. Gains move by one-pole ramps with a 15 ms time constant.
//
// Thread rules: building allocates and runs on the audio-owner thread.
// `apply_transport_command` runs on the audio thread, writes only into existing storage
// and touches no shared memory. The engine publishes commands through
// `MixerControls::commands` (publish frees what the audio side has handed back).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "mix-core/stem_strip.hpp"
#include "playback-core/player_track.hpp"
#include "playback-core/playback_types.hpp"
#include "sync-core/mailbox.hpp"
#include "sync-core/spsc_ring.hpp"
#include "sync-core/nonblocking.hpp"

namespace playback_core {

// A value that moves `current` toward `target` by `coefficient` of the difference per
// rendered frame.
struct GainRamp {
  float current = 1.0f;
  float target = 1.0f;
  float coefficient = 1.0f;
};

// One-pole coefficient with a 15 ms time constant at `rate` (taken as at least 1 Hz),
// computed in 32-bit floats.
float gain_ramp_coefficient(std::uint32_t rate) noexcept;

// A gain as handed to the player: not finite counts as 1, then clamped to 0..4.
float player_gain(float gain) noexcept;
// A speed as handed to the player: not finite counts as 1, then clamped to 0.25..2.
double player_speed(double speed) noexcept;
// min(fade_seconds, 0.1) x sample_rate when fade_seconds is finite and above 0, else 0
// (the minimum taken in 32-bit floats).
double player_fade_frames(float fade_seconds, double sample_rate) noexcept;

// A point on the monotonic clock (CLOCK_MONOTONIC).
struct MonotonicInstant {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below 10^9
  friend bool operator==(const MonotonicInstant&, const MonotonicInstant&) = default;
};

MonotonicInstant monotonic_now() noexcept;

// The replaceable live track of an audition (index into MixerState::tracks).
struct LiveTrackState {
  sync_core::MailboxConsumer<PlayerTrack> mailbox;
  std::uint64_t index = 0;
  // The replaced track while it fades out; its lease goes back when the fade ends.
  std::optional<sync_core::Lease<PlayerTrack>> lease;
  std::uint64_t crossfade_frames = 1;  // max(floor(rate / 125), 1): 8 ms
  std::uint64_t crossfade_count = 0;
  std::uint8_t paged = 0;  // 1 while the live track is paged: its pages are asked for per block
};

// Live crossfade length for a rate: max(floor(rate / 125), 1) frames.
std::uint64_t live_crossfade_frames(std::uint32_t rate) noexcept;

// Tracks beyond this many play without a strip.
inline constexpr std::size_t kMaxStrips = 64;

// The audio thread's state. Exclusive to the thread that calls the mixer block.
struct MixerState {
  std::optional<FrameRange> loop_region;
  std::optional<FrameRange> skip_region;
  std::uint64_t end_mode = static_cast<std::uint64_t>(EndMode::Hold);  // EndMode value
  std::uint64_t stop_frame = 0;
  std::vector<GainRamp> track_gains;  // one per track, never resized after build
  double speed = 1.0;
  double fade_frames = 0.0;
  double sample_rate = 1.0;  // max(rate, 1)
  GainRamp master_gain;
  std::uint8_t playing = 0;
  std::vector<PlayerTrack> tracks;
  std::vector<std::optional<mix_core::StemStrip>> strips;  // min(tracks, 64); absent: none
  // The playback instant of the next block, set by the data callback and consumed by it.
  std::optional<MonotonicInstant> device_time;
  std::optional<LiveTrackState> live;
  // A second replaceable track, taken and crossfaded as `live` is (the audition's original
  // beside its edited mix: a version that comes while the other plays goes in where the
  // playhead stands).
  std::optional<LiveTrackState> second_live;
  // Audio end of the command channel; its parked slot is the one spent command the
  // return ring refused.
  sync_core::RetireHandle<TransportCommand> commands;
  std::shared_ptr<PlayerSharedBlock> shared;
  double playhead = 0.0;
  std::uint64_t length = 0;  // the largest track_frames of the tracks
  std::uint32_t output_rate = 0;
  std::uint8_t ended = 0;
};

// The engine's end of the command channel (a ring of 8 slots).
struct MixerControls {
  sync_core::SpscRing<TransportCommand> commands;
  std::uint32_t output_rate = 0;
};

struct MixerParts {
  MixerState state;
  MixerControls controls;
};

// Builds the state around `tracks` at `rate` (Hz): length = the largest track_frames,
// playhead = min(max(length - 1, 0), start_frame), one gain ramp per track from the
// command's gains (missing entries 1), master gain, speed and fades from the command, the
// command channel, default strips (flat, bypassed, compressor off) for the first 64
// tracks (absent when the rate is outside 8000..384000 Hz), and a new shared block
// stamped with the monotonic clock. Allocation failure is fatal.
MixerParts build_mixer_state(std::uint32_t rate, std::vector<PlayerTrack> tracks,
                             const TransportCommand& command, std::uint64_t start_frame);

// InvalidInput "playback needs at least one track" for an empty list; otherwise the
// tracks prepared with prepare_player_tracks (its error unchanged, the tracks built
// before the failure dropped), then build_mixer_state.
std::expected<MixerParts, OutputError> build_track_mixer(TrackSources sources, std::uint32_t rate,
                                                         const TransportCommand& command,
                                                         std::uint64_t start_frame);

// Lands a command in a running state: playing, speed, master and track gain targets
// (the current values are left to the ramps; gains past the track count are ignored,
// missing ones mean 1), regions, end mode, stop frame and fade frames. Audio thread.
void apply_transport_command(MixerState& state,
                             const TransportCommand& command) noexcept MERROW_NONBLOCKING;

// The default settings of every track's strip: flat, bypassed, compressor off.
mix_core::StemStripSettings default_strip_settings() noexcept;

}  // namespace playback_core
