// The buffer player: the engine's handle on real-time playback.
//
// A start (`start_audition_player`, `start_tone_player`) spawns the player's audio-owner
// thread through the output stream, waits until it reports that the stream plays (5 s in
// all, not counting track preparation) and returns a `BufferPlayer`. While it plays, the
// engine controls it only through the calls below: new live tracks and cues go through
// lease mailboxes, transport commands through the command ring, seeks through one atomic
// word; position, flags and the stream's state are read back from shared words. Dropping
// the player stops the stream and joins the audio-owner thread.
//
// Units: positions and seek targets are frames at the output rate (`OutputInfo`
// sample_rate, also the handles' output_rate); a live track or cue must arrive at that rate.
//
// Threads: every call here runs on the engine thread that owns the player and its handles
// (they are not shared between threads; the engine serialises calls). Whatever the audio
// thread gives back (spent commands, replaced live tracks and cues) is freed here: spent
// commands at the next send, retired mailbox values in `reclaim_retired` and in every
// publish. Nothing here runs on the audio thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "audio-device-core/device_layer.hpp"
#include "audio-device-core/output_stream.hpp"
#include "audio-device-core/priority_request.hpp"
#include "playback-core/mixer_state.hpp"
#include "playback-core/playback_error.hpp"
#include "playback-core/playback_types.hpp"
#include "playback-core/player_track.hpp"
#include "sync-core/thread_channel.hpp"

namespace playback_core {

// Where a start finds its device, its priority service and its clock. The defaults are
// the product's: the ALSA host, RealtimeKit on the system bus, the steady clock.
struct PlayerEnvironment {
  std::shared_ptr<audio_device_core::AudioHost> host;  // null: the ALSA host
  // Asked to promote the callback thread of a watched hardware stream; null: never asked.
  std::shared_ptr<audio_device_core::PriorityRequest> priority = default_priority_request();
  // Times the 5 s start budget; must outlive the start call.
  sync_core::WaitClock* clock = &sync_core::steady_wait_clock();

  // RealtimeKit on the system bus. Allocates.
  static std::shared_ptr<audio_device_core::PriorityRequest> default_priority_request();
};

// What `player_status` reads.
struct PlayerStatus {
  std::uint64_t position = 0;  // output frames, at most the track length
  std::uint32_t output_rate = 0;
  bool playing = false;        // playing and not ended
  bool ended = false;
  friend bool operator==(const PlayerStatus&, const PlayerStatus&) = default;
};

// A running player. Move-only; a moved-from player may only be destroyed or assigned to.
// Destruction (and assignment over a running player) sends stop, joins the audio-owner
// thread (which drops the stream first, so no callback runs any more), then drops the
// command channel's engine end and the shared block.
class BufferPlayer {
 public:
  BufferPlayer(audio_device_core::OutputHandle output, MixerControls controls,
               std::shared_ptr<PlayerSharedBlock> shared) noexcept;
  BufferPlayer(BufferPlayer&& other) noexcept = default;
  BufferPlayer& operator=(BufferPlayer&& other) noexcept;
  BufferPlayer(const BufferPlayer&) = delete;
  BufferPlayer& operator=(const BufferPlayer&) = delete;
  ~BufferPlayer() = default;

  const OutputInfo& info() const noexcept { return output_.info(); }

 private:
  friend void request_seek(BufferPlayer& player, std::uint64_t frame) noexcept;
  friend void send_transport_command(BufferPlayer& player, TransportCommand command);
  friend PlayerStatus player_status(const BufferPlayer& player) noexcept;
  friend std::optional<std::string_view> stream_error_text(const BufferPlayer& player) noexcept;

  // Declared in reverse of the drop order: members are destroyed last to first.
  std::shared_ptr<PlayerSharedBlock> shared_;
  MixerControls controls_;
  audio_device_core::OutputHandle output_;
};

// What `start_audition_player` hands back. The player is declared last so that it is
// dropped first: the stream stops before the engine's mailbox ends go.
struct AuditionPlayer {
  LiveTrackHandle live;
  CueHandle cue;
  std::optional<LiveTrackHandle> second_live;  // when the start named a second live track
  BufferPlayer player;
};

// Starts an audition: `tracks` are the player's tracks (index = track everywhere),
// `initial` the transport it starts with, `live_track` the index of the track that
// `replace_live_track` replaces, `start_seconds` the initial playhead (max(s, 0) x output
// rate, rounded, saturating), `second_live_track` another track that is replaced the same
// way through the `second_live` handle (none: no second handle). Errors: the device, stream and factory failures of the
// start ("audio device error: ...", "invalid input: playback needs at least one track",
// "invalid input: the live track cannot be configured here", ...); StartTimedOut 5000 when
// the stream does not report within the budget; Stream "playback renderer factory never
// reported back" when the stream is ready but the factory's result is missing.
std::expected<AuditionPlayer, OutputError> start_audition_player(
    OutputRequest request, TrackSources tracks, TransportCommand initial,
    std::uint64_t live_track, double start_seconds, PlayerEnvironment environment = {},
    std::optional<std::uint64_t> second_live_track = std::nullopt);

// Starts a track player (the reference tone: one track, no live track, no cue) at
// `start_frame` output frames. Errors as the audition's, plus InvalidInput "playback needs
// at least one track" before anything starts, a track's own error, and InvalidInput "the
// playback tracks contained no playable samples" when the longest track has no frames.
std::expected<BufferPlayer, OutputError> start_tone_player(OutputRequest request,
                                                           TrackSources tracks,
                                                           TransportCommand initial,
                                                           std::uint64_t start_frame,
                                                           PlayerEnvironment environment = {});

// Publishes `source` as the new live track (of whichever live handle it is given); the
// audio thread crossfades to it over 8 ms (at once while paused). Frees what the audio thread retired and a track published
// before that was never taken. Errors: InvalidInput "live track sample rate differs from
// the output", the track builder's error, Stream "the live track player has closed". A
// failure leaves the previously published track in place.
std::expected<void, OutputError> replace_live_track(LiveTrackHandle& handle,
                                                    std::shared_ptr<const PcmSource> source);

// Publishes `source` as the new cue (crossfaded over 6 ms). Errors: InvalidInput "cue rate
// differs from the output", the track builder's error, Stream "the cue output has closed".
std::expected<void, OutputError> replace_cue_source(CueHandle& handle,
                                                    std::shared_ptr<const PcmSource> source);

// Publishes "no cue": the sounding cue fades out over 6 ms. Stream "the cue output has
// closed" once the audio side is gone (the engine ignores it when it stops an audition).
std::expected<void, OutputError> clear_cue_source(CueHandle& handle);

// Frees the live tracks the audio thread has retired; returns how many.
std::uint64_t reclaim_retired(LiveTrackHandle& handle) noexcept;

// Asks the audio thread to move the playhead to `frame` at its next block (a frame of
// 2^64 - 1, the "no request" word, is stored as 2^64 - 2). A later request before the
// audio thread takes this one replaces it.
void request_seek(BufferPlayer& player, std::uint64_t frame) noexcept;

// Publishes `command`; the audio thread applies it at its next block. Frees the spent
// commands the audio thread has handed back and a command it never took. Never fails.
void send_transport_command(BufferPlayer& player, TransportCommand command);

PlayerStatus player_status(const BufferPlayer& player) noexcept;

// The stream's error text (stream_error_text of its status): none while it is fine or its
// clock verdict is pending; "audio output device is no longer available", "audio output
// backend reported a stream error", "audio output device is consuming samples without a
// playback clock", "audio output stream reported an unknown error".
std::optional<std::string_view> stream_error_text(const BufferPlayer& player) noexcept;

}  // namespace playback_core
