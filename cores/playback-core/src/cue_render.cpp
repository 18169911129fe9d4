/*
 * Lays the cue over an audition block once the tracks have been mixed into it. A newly published
 * cue takes over from the sounding one at the block start, and the two are crossfaded while their
 * envelope lowers the tracks underneath.
 */
#include "playback-core/cue_render.hpp"

#include <algorithm>
#include <utility>

#include "playback-core/mixer.hpp"

namespace playback_core {
namespace {

// Takes the newest published cue unless a crossfade is still running; the sounding cue
// becomes the one that fades out.
void take_new_cue(CueState& cue) noexcept {
  if (cue.previous.lease) return;
  auto lease = cue.mailbox.take_lease();
  if (!lease) return;
  cue.previous = std::move(cue.current);
  // Moving from a std::optional leaves it engaged, so without this reset an empty cue would leave
  // `current` holding a moved-from lease.
  cue.current.lease.reset();
  cue.current.next_frame = 0;
  if (lease->value().has_value()) {
    cue.current.lease = std::move(lease);
  } else {
    lease.reset();  // no cue: only the fade-out of the old one remains
  }
  cue.fade_count = 0;
}

}  // namespace

// Six milliseconds in frames, at least 1: a rate of 48000 gives 288, while 100 would round down to
// 0.
std::uint64_t cue_fade_frames(std::uint32_t rate) noexcept {
  return std::max<std::uint64_t>(std::uint64_t{rate} * 6 / 1000, 1);
}

void render_callback_block(AuditionRenderer& renderer, std::span<float> left,
                           std::span<float> right) noexcept MERROW_NONBLOCKING {
  mix_output_block(renderer.mixer, left, right);
  CueState& cue = renderer.cue;
  take_new_cue(cue);

  const std::size_t n = std::min(left.size(), right.size());
  const std::uint64_t fade = std::max<std::uint64_t>(cue.fade_frames, 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (!cue.current.lease && !cue.previous.lease) break;
    cue.fade_count = std::min(fade, cue.fade_count + 1);
    const float x = static_cast<float>(cue.fade_count) / static_cast<float>(fade);
    const CueSample c = player_lease_samples(cue.current, fade);
    const CueSample p = player_lease_samples(cue.previous, fade);
    // The old cue's weight is 0 from here on; giving its lease back lets take_new_cue accept
    // another cue.
    if (cue.fade_count == fade && cue.previous.lease) cue.previous.lease.reset();
    const float cue_l = c.left * x + p.left * (1.0f - x);
    const float cue_r = c.right * x + p.right * (1.0f - x);
    const float envelope = c.envelope * x + p.envelope * (1.0f - x);
    const float duck = 1.0f - kCueDucking * envelope;
    left[i] = left[i] * duck + kCueLevel * cue_l;
    right[i] = right[i] * duck + kCueLevel * cue_r;
  }
}

}  // namespace playback_core
