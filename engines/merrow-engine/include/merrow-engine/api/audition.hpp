// The audition: preview playback of the project's rendered tracks, each with its original
// and its corrected preview, through one real-time buffer player; and the reference tone,
// played over an audition as its cue or alone through a short-lived tone player.
//
// Track i is player tracks 2i (original) and 2i+1 (preview); the per-source gains switch
// between the two versions. Both versions of the live track can be replaced while playing. Every operation runs on the application's player worker, one
// at a time per audition; the audio thread receives values only through the player's
// mailboxes, its command ring and its seek word, and what it retires is freed in
// audition_poll. A failing operation leaves the audition as it was.
//
// Positions handed in are frames at a caller's rate; a rate of 0 is refused (invalid input:
// "playback timeline cannot be represented on the device clock") instead of dividing by it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merrow-engine/domain/engine_error.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pcm-core/cell_audio.hpp"
#include "playback-core/buffer_player.hpp"

namespace merrow_engine {

inline constexpr std::string_view kAuditionTracksText =
    "audition requires 1 to 64 tracks and a valid live track index";
inline constexpr std::string_view kPreviewGainText = "preview gain must be in 0..=4";
inline constexpr std::string_view kAuditionPcmText =
    "audition tracks require nonempty PCM at a shared rate";
inline constexpr std::string_view kZeroSourceRateAuditionText = "zero source rate";
inline constexpr std::string_view kZeroDeviceRateText = "zero device rate";
inline constexpr std::string_view kDeviceClockText =
    "playback timeline cannot be represented on the device clock";
inline constexpr std::string_view kAuditionSeekText = "audition seek is outside the playable region";
inline constexpr std::string_view kAuditionLoopText = "invalid audition loop region";
inline constexpr std::string_view kPreviewSupersededText = "preview revision has been superseded";
inline constexpr std::string_view kReplacementPcmText = "invalid replacement preview PCM";
inline constexpr std::string_view kToneFrequencyText = "invalid reference tone frequency";
inline constexpr std::string_view kReferenceToneTrackName = "Reference Tone";

inline constexpr std::size_t kMaxAuditionTracks = 64;
inline constexpr std::uint32_t kAuditionBufferFrames = 512;
inline constexpr std::uint32_t kToneRate = 44100;

enum class AuditionSource : std::uint8_t { Original = 0, Preview = 1 };

struct AuditionTrack {
  std::string name;
  float gain = 1.0f;  // 0..=4
  bool mute = false;
  bool solo = false;
  std::shared_ptr<const pcm_core::AudioBuffer> original;
  std::shared_ptr<const pcm_core::AudioBuffer> preview;
  // When given, played instead of the whole buffer above (which may then be null).
  std::shared_ptr<const pcm_core::CellAudio> original_cells;
  std::shared_ptr<const pcm_core::CellAudio> preview_cells;
};

struct AuditionOptions {
  std::optional<std::string> device;  // absent: the default output device
  std::uint64_t live_track = 0;       // below the track count
  std::uint64_t revision = 0;         // of the initial previews
  AuditionSource source = AuditionSource::Preview;
  playback_core::PlayerEnvironment environment;  // the product's: ALSA, RealtimeKit
};

struct AuditionMix {
  float gain = 1.0f;
  bool mute = false;
  bool solo = false;
};

struct AuditionStatus {
  std::optional<std::string> stream_error;
  std::uint64_t position = 0;  // device frames
  std::uint64_t revision = 0;
  std::uint32_t device_rate = 0;
  float level_left = 0.0f;
  float level_right = 0.0f;
  bool playing = false;
  bool ended = false;
  AuditionSource source = AuditionSource::Preview;
};

struct Audition {
  playback_core::TransportCommand transport;
  std::unique_ptr<playback_core::AuditionPlayer> player;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> lengths;  // (original, preview), device frames
  std::vector<std::shared_ptr<const pcm_core::CellAudio>> originals;
  std::vector<std::shared_ptr<const pcm_core::CellAudio>> previews;
  std::vector<AuditionMix> mix;
  std::uint64_t live_track = 0;
  std::uint64_t revision = 0;
  std::uint32_t device_rate = 0;
  AuditionSource source = AuditionSource::Preview;
};

// The per-source gains: per track (effective gain, 0) for the original, (0, effective gain)
// for the preview; the effective gain is 0 when muted or when another track is soloed.
std::vector<float> audition_track_gains(std::span<const AuditionMix> mix, AuditionSource source);

// (position x to + from / 2) / from in 128 bits; kDeviceClockText when it does not fit or
// `from` is 0.
std::expected<std::uint64_t, EngineError> audition_clock_to_frames(std::uint32_t from,
                                                                   std::uint64_t position,
                                                                   std::uint32_t to);

// The largest length of both versions of all tracks, device frames.
std::uint64_t audition_playable_end(const Audition& audition) noexcept;

std::expected<Audition, EngineError> start_audition(std::vector<AuditionTrack> tracks,
                                                    AuditionOptions options);
void audition_play(Audition& audition);
void audition_pause(Audition& audition);
std::expected<void, EngineError> audition_seek(Audition& audition, std::uint64_t position,
                                               std::uint32_t rate);
std::expected<void, EngineError> audition_set_loop(
    Audition& audition, std::optional<std::pair<std::uint64_t, std::uint64_t>> loop,
    std::uint32_t rate);
void audition_select_source(Audition& audition, AuditionSource source);
std::expected<void, EngineError> replace_audition_pcm(
    Audition& audition, std::shared_ptr<const pcm_core::AudioBuffer> preview,
    std::uint64_t revision);
// The same with the preview held as cells, played in place at the device rate (the cells
// the previous preview shares with it cost nothing).
std::expected<void, EngineError> replace_audition_cells(
    Audition& audition, std::shared_ptr<const pcm_core::CellAudio> preview, std::uint64_t revision);
// The live track's original replaced while the audition runs, in place: the playhead stays
// and the audio thread crossfades to it (what Compare plays once the original mix is made
// after the audition started). The same checks and rate conversion as a preview's, without
// a revision.
std::expected<void, EngineError> replace_audition_original(
    Audition& audition, std::shared_ptr<const pcm_core::CellAudio> original);
std::expected<void, EngineError> audition_play_tone(Audition& audition, float midi_pitch,
                                                    float concert_pitch);
AuditionStatus audition_poll(Audition& audition);
void audition_stop(Audition audition);

// A mono tone of 170 ms at `rate`: three harmonics with a short attack and release.
std::expected<pcm_core::AudioBuffer, EngineError> reference_tone_pcm(std::uint32_t rate,
                                                                     float midi_pitch,
                                                                     float concert_pitch);

// The tone path without an audition: empty or one running tone player.
struct ToneSlot {
  std::optional<playback_core::BufferPlayer> player;
  playback_core::PlayerEnvironment environment;  // the product's by default
};
ToneSlot tone_slot_empty();
std::expected<void, EngineError> play_reference_tone(ToneSlot& slot, float midi_pitch,
                                                     float concert_pitch);
void stop_reference_tone(ToneSlot& slot);

}  // namespace merrow_engine
