// Audio-thread reads of player tracks and of the cue: one stereo frame at a time, at
// positions that need not fall on whole frames.
//
// Missing data reads as silence: a position outside the track or not finite, a page that
// is not resident, an empty or ended cue. The last frame of a track is held over its
// last fractional interval; nothing is interpolated past the end, nor toward a page that
// has not arrived.
//
// Thread rules: audio thread only; nothing here allocates, frees, locks or waits. A cue
// lease given back parks its value in the mailbox, where the engine frees it.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "pcm-core/numeric.hpp"
#include "playback-core/frame_layout.hpp"
#include "playback-core/player_track.hpp"
#include "sync-core/mailbox.hpp"

namespace playback_core {

// The frame of `track` at `position` (frames of the track, may be fractional), linearly
// interpolated between the two neighbouring frames. A SourceTrack asks its source for the
// buffer on every call. A PreparedTrack checks each channel against its own length.
StereoFrame track_sample_at(const PlayerTrack& track, double position) noexcept;

// A track resolved once for a run of reads (the mixer resolves one per chunk of at most
// 128 frames): the variant's kind is looked at once, and a SourceTrack's buffer is asked
// for once, when the reader is made. Reads through it give exactly the frames
// `track_sample_at` gives for the same positions, as long as the source hands out the
// same buffer over the run. Interleaved stereo, the common case, is read inline.
struct TrackReader {
  enum class Kind : std::uint8_t {
    Silent,             // a SourceTrack without a source
    StereoInterleaved,  // in place, read inline
    Direct,             // in place, any other layout
    Other,              // PreparedTrack, PagedTrack, cell sources: through track_sample_at
  };
  Kind kind = Kind::Silent;
  const PlayerTrack* track = nullptr;  // Other only
  FrameLayout layout;                  // in-place kinds only
  const float* samples = nullptr;      // in-place kinds only
  std::uint64_t sample_count = 0;      // in-place kinds only
};

// The reader for `track`, which must outlive it and stay unchanged while it is used.
TrackReader track_reader_for(const PlayerTrack& track) noexcept;

// The read of `track_sample_at` for the kinds not read inline.
StereoFrame track_reader_sample_at_slow(const TrackReader& reader, double position) noexcept;

// The frame at `position`, as `track_sample_at` reads it.
inline StereoFrame track_reader_sample_at(const TrackReader& reader, double position) noexcept {
  if (reader.kind != TrackReader::Kind::StereoInterleaved) {
    return track_reader_sample_at_slow(reader, position);
  }
  // The steps of an in-place read, with the stereo frame read written out.
  const std::uint64_t n = reader.layout.frames;
  if (n == 0 || !std::isfinite(position) || position < 0.0 ||
      position >= static_cast<double>(n)) {
    return {};
  }
  const auto i = pcm_core::saturate_cast<std::uint64_t>(position);
  if (i >= n) return {};
  const std::uint64_t held = reader.sample_count / 2;
  const StereoFrame a =
      i < held ? StereoFrame{reader.samples[2 * i], reader.samples[2 * i + 1]} : StereoFrame{};
  const auto t = static_cast<float>(position - static_cast<double>(i));
  // A whole frame is read alone: a non-finite neighbour must not turn it into NaN.
  if (i == n - 1 || t == 0.0f) return a;
  const std::uint64_t j = i + 1;
  const StereoFrame b =
      j < held ? StereoFrame{reader.samples[2 * j], reader.samples[2 * j + 1]} : StereoFrame{};
  return {a.left + t * (b.left - a.left), a.right + t * (b.right - a.right)};
}

// The cue the renderer is playing, or fading out.
struct CueCursor {
  std::optional<sync_core::Lease<std::optional<PlayerTrack>>> lease;  // empty value: no cue
  std::uint64_t next_frame = 0;  // 0 when the lease is taken
};

struct CueSample {
  float left = 0.0f;
  float right = 0.0f;
  float envelope = 0.0f;
  friend bool operator==(const CueSample&, const CueSample&) = default;
};

// Takes the newest published cue into `cursor` (giving its old lease back) and rewinds it
// to frame 0. False when nothing new was published.
bool take_cue(CueCursor& cursor,
              sync_core::MailboxConsumer<std::optional<PlayerTrack>>& mailbox) noexcept;

// The cue's next frame, each side made 0 when not finite, clamped to -1..1 and scaled by
// a fade-out envelope min(fade_frames, frames left) / fade_frames; then advances. An
// empty cursor gives (0, 0, 0); an empty or finished cue gives its lease back and (0, 0,
// 0). fade_frames of 0 counts as 1.
CueSample player_lease_samples(CueCursor& cursor, std::uint64_t fade_frames) noexcept;

}  // namespace playback_core
