// Pitch intervals in cents (1200 per octave), in double precision. Inline and written as
// the one expression, so every caller gets the same bits.
#pragma once

#include <cmath>

namespace pitch_core {

// The interval from `reference_hz` up to `hz`: 1200 x log2(hz / reference_hz); negative
// when hz is lower.
inline double cents_between(double hz, double reference_hz) noexcept {
  return 1200.0 * std::log2(hz / reference_hz);
}

}  // namespace pitch_core
