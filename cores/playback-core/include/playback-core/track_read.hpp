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

#include <cstdint>
#include <optional>

#include "playback-core/frame_layout.hpp"
#include "playback-core/player_track.hpp"
#include "sync-core/mailbox.hpp"

namespace playback_core {

// The frame of `track` at `position` (frames of the track, may be fractional), linearly
// interpolated between the two neighbouring frames. A SourceTrack asks its source for the
// buffer on every call. A PreparedTrack checks each channel against its own length.
StereoFrame track_sample_at(const PlayerTrack& track, double position) noexcept;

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
