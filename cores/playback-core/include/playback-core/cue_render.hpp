// The cue of an audition: a short track mixed on top of the player's output at a fixed
// level, ducking the track mix while it sounds, independently of the transport.
//
// Each cue fades in over 6 ms (a crossfade from the previous cue or from silence) and
// out over its last 6 ms; a replacement crossfades over 6 ms from the point the old cue
// had reached; publishing an absent cue fades the sounding one out. A cue published
// during a crossfade waits for the first block after it ends. Output per frame:
// mix x (1 - 0.35 x envelope) + 0.35 x cue, so a mix within -1..1 stays within -1..1.
//
// Thread rules: `render_callback_block` runs on the audio thread with exclusive access
// to the renderer; it never allocates, frees, locks or waits. Cues given back park in
// their mailbox slots; the engine frees them (reclaim or its next publish).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "playback-core/mixer_state.hpp"
#include "playback-core/player_track.hpp"
#include "playback-core/track_read.hpp"
#include "sync-core/mailbox.hpp"
#include "sync-core/nonblocking.hpp"

namespace playback_core {

inline constexpr float kCueLevel = 0.35f;
inline constexpr float kCueDucking = 0.35f;

struct CueState {
  sync_core::MailboxConsumer<std::optional<PlayerTrack>> mailbox;
  CueCursor current;   // the cue sounding or fading in (empty lease: none)
  CueCursor previous;  // the cue fading out after being replaced
  std::uint64_t fade_frames = 1;  // max(floor(6 x rate / 1000), 1)
  std::uint64_t fade_count = 1;   // equal to fade_frames: no crossfade running
};

// Cue fade length for a rate: max(floor(6 x rate / 1000), 1) frames (6 ms).
std::uint64_t cue_fade_frames(std::uint32_t rate) noexcept;

// The audition player's renderer: the track mixer followed by its cue.
struct AuditionRenderer {
  MixerState mixer;
  CueState cue;
};

// Renders the tracks with mix_output_block, then adds the cue to the first
// min(left.size(), right.size()) frames. Cannot fail.
void render_callback_block(AuditionRenderer& renderer, std::span<float> left,
                           std::span<float> right) noexcept MERROW_NONBLOCKING;

}  // namespace playback_core
