/*
 * Tests and snaps MIDI pitches against a mask of twelve allowed pitch classes.
 */
#include "velt-pitch-kit/records/scale_mask.hpp"

#include <cmath>

#include "pcm-core/numeric.hpp"

namespace velt_pitch_kit {

ScaleMask chromatic_scale_mask() {
  ScaleMask m;
  m.allowed.fill(true);
  return m;
}

// The remainder takes the dividend's sign: -1 % 12 is -1, and the second step makes it 11.
int pitch_class(int midi) { return ((midi % 12) + 12) % 12; }

// Bits 1, 3, 6, 8 and 10 of 1354 are set.
bool is_black_key(int pc) { return pc >= 0 && pc < 12 && ((1354u >> pc) & 1u) != 0; }

float snap_pitch_to_scale(const ScaleMask& mask, float pitch) {
  if (!std::isfinite(pitch)) return 60.0f;
  const float p = pcm_core::ordered_clamp(pitch, 0.0f, 127.0f);
  const int r = pcm_core::saturate_cast<int>(std::round(p));
  bool found = false;
  int best = r;
  float best_distance = 0.0f;
  // Candidates ascend and only a strictly smaller distance replaces the best, so a tie goes to the
  // lower pitch: 60.5 with 60 and 61 allowed gives 60.
  for (int c = r - 12; c <= r + 12; ++c) {
    if (!mask.allowed[static_cast<std::size_t>(pitch_class(c))]) continue;
    const float d = std::fabs(static_cast<float>(c) - p);
    if (!found || d < best_distance) {
      found = true;
      best = c;
      best_distance = d;
    }
  }
  // An empty mask keeps the rounded pitch.
  return static_cast<float>(best);
}

}  // namespace velt_pitch_kit
