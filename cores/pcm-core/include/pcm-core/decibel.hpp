// Levels in decibels and the gains they stand for, the one copy every component calls.
// Inline and written as the plain expressions (10^(dB / 20) through std::pow, 20 log10),
// so a caller gets the same bits as the expression it replaces; no fast approximations.
//
// Threads: pure functions; real-time safe (no allocation, no locks).
#pragma once

#include <algorithm>
#include <cmath>

namespace pcm_core {

// 10^(db / 20). -infinity gives 0, +infinity infinity, NaN NaN; a large db overflows to
// infinity.
inline float db_to_gain(float db) noexcept { return std::pow(10.0F, db / 20.0F); }
inline double db_to_gain(double db) noexcept { return std::pow(10.0, db / 20.0); }

// 20 log10(gain). 0 gives -infinity, a negative gain or NaN NaN.
inline float gain_to_db(float gain) noexcept { return 20.0F * std::log10(gain); }
inline double gain_to_db(double gain) noexcept { return 20.0 * std::log10(gain); }

// gain_to_db held at floor_db or above, for meters and detectors; floor_db for a gain that
// is not positive or not finite (0, negative, NaN, infinity).
inline float gain_to_db_floored(float gain, float floor_db) noexcept {
  if (!(gain > 0.0F) || !std::isfinite(gain)) return floor_db;
  return std::max(gain_to_db(gain), floor_db);
}

}  // namespace pcm_core
