/*
 * Silences the room in place: the delay lines are zeroed at their present lengths, then the filter
 * states and modulation phases, while predelay and size jump straight to their parameters.
 */
#include "fx-core/units/room.hpp"

#include <algorithm>

#include "room_internal.hpp"

namespace fx_core {

void clear_room_lines(Room& r) noexcept {
  const auto clear = [](HistoryBuffer& b) {
    std::fill(b.samples.begin(), b.samples.end(), 0.0F);
    b.position = 0;
  };
  for (auto& b : r.predelay_lines) clear(b);
  for (auto& b : r.early_lines) clear(b);
  for (auto& b : r.diffusion_lines) clear(b);
  for (auto& b : r.tank_lines) clear(b);
}

void room_reset(Room& r) {
  clear_room_lines(r);
  r.phase_a = 0.0;
  r.phase_b = 0.0;
  for (int c = 0; c < 2; ++c) {
    r.low_cut_state[c] = 0.0F;
    r.output_state[c] = 0.0F;
  }
  r.damping_state.fill(0.0F);
  r.predelay = r.parameters[room_internal::kPredelay] * r.rate * 0.001;
  r.size = r.parameters[room_internal::kSize];
  if (r.variant == 1) {
    // A counter at fade_frames marks a crossfade as finished, so neither glides from an old value.
    r.predelay_fade = {r.predelay, r.predelay, r.fade_frames};
    r.size_fade = {r.size, r.size, r.fade_frames};
    r.duck_envelope = 0.0F;
    r.bands.bass_state.fill(0.0F);
    r.bands.treble_state.fill(0.0F);
  }
  // At zero, the next frame's countdown step refreshes the coefficients before restarting from
  // reload.
  r.countdown = 0;
}

}  // namespace fx_core
