// PlayerTrack: one source of PCM as the audio thread reads it, and how tracks are built
// from the engine's sources before playback.
//
// Four kinds of track:
// - BufferTrack: an owned AudioBuffer at the output rate, read in place through its layout.
// - PreparedTrack: two channel vectors converted to the output rate before playback.
// - PagedTrack: PCM arriving page by page (paged_track.hpp).
// - SourceTrack: a shared PcmSource at the output rate, read in place; `track_sample_at` asks
//   the source for its buffer on every read, the mixer once per chunk (track_read.hpp).
// Index i of a prepared list is track i everywhere in playback (gains, strips, live track).
//
// Thread rules: building runs on the audio-owner thread or the engine thread and
// allocates. A built track is never changed; it moves to the audio thread through the
// renderer or a mailbox. Dropping a track frees memory, so it never happens on the audio
// thread: replaced tracks are retired to the engine side.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pcm-core/audio_buffer.hpp"
#include "playback-core/frame_layout.hpp"
#include "playback-core/paged_track.hpp"
#include "playback-core/playback_error.hpp"
#include "playback-core/playback_types.hpp"
#include "sync-core/mailbox.hpp"

namespace playback_core {

struct BufferTrack {
  pcm_core::AudioBuffer buffer;
  FrameLayout layout;
};

struct PreparedTrack {
  std::vector<float> left;
  std::vector<float> right;          // same length as left
  std::optional<std::string> name;   // carried along; playback does not read it
};

struct SourceTrack {
  std::shared_ptr<const PcmSource> source;
  FrameLayout layout;
};

using PlayerTrack = std::variant<BufferTrack, PreparedTrack, PagedTrack, SourceTrack>;

// One entry of the list the engine hands to a player start.
struct SharedTrackSource {
  std::optional<std::string> name;
  std::shared_ptr<const PcmSource> source;
};
using TrackSources = std::vector<SharedTrackSource>;

// The engine's end of the live-track mailbox (audition only).
struct LiveTrackHandle {
  sync_core::MailboxPublisher<PlayerTrack> mailbox;
  std::uint32_t output_rate = 0;  // Hz, the running stream's rate
};

// The engine's end of the cue mailbox (audition only); an empty value clears the cue.
struct CueHandle {
  sync_core::MailboxPublisher<std::optional<PlayerTrack>> mailbox;
  std::uint32_t output_rate = 0;
};

// A BufferTrack owning `buffer`, with its layout. Does not check the buffer.
BufferTrack buffer_track(pcm_core::AudioBuffer buffer);

// A track from a shared source: UnsupportedSampleRate(0) for a buffer without a rate,
// UnsupportedChannelLayout "playback needs at least one source channel" for 0 channels;
// at the output rate a SourceTrack (the name is dropped), otherwise a PreparedTrack
// converted by prepare_track_pcm. InvalidInput "missing track source" for a null source.
// Cells are checked for their layout ("invalid track cells"), as a buffer is, not for their
// samples: the producer checks each cell once, when it is new.
std::expected<PlayerTrack, OutputError> build_player_track(
    std::optional<std::string> name, std::shared_ptr<const PcmSource> source,
    std::uint32_t output_rate);

// `buffer` converted to `output_rate` as two channels, both cut to the shorter length.
// Conversion errors map one to one onto OutputError kinds.
std::expected<PreparedTrack, OutputError> prepare_track_pcm(std::optional<std::string> name,
                                                            const pcm_core::AudioBuffer& buffer,
                                                            std::uint32_t output_rate);

// The tracks built before a failing entry, handed back with its error.
struct PrepareTracksFailure {
  OutputError error;
  std::vector<PlayerTrack> built;
};

// Every entry built in order with build_player_track; stops at the first failure (later
// entries are never examined). An empty list gives an empty vector.
std::expected<std::vector<PlayerTrack>, PrepareTracksFailure> prepare_player_tracks(
    TrackSources sources, std::uint32_t output_rate);

// Frames of a track: the layout's frames (Buffer, Source), the left length (Prepared),
// frame_count (Paged). Audio-thread safe.
std::uint64_t track_frames(const PlayerTrack& track) noexcept;

}  // namespace playback_core
