// Pitch conversions of the harmony voice code: Hz and MIDI coordinates under a concert
// pitch given as a plain number.
#pragma once

#include <cmath>
#include <expected>
#include <optional>

#include "harmony-core/midi.hpp"
#include "pitch-core/voices/harmony_error.hpp"

namespace pitch_core::harmony_detail {

// The concert pitch is checked at each conversion, so a bad one fails exactly where the
// first conversion happens (and not at all when nothing is converted).
inline std::expected<double, HarmonyError> midi_of_hz(double concert_hz, double hz) {
  auto a4 = harmony_core::new_concert_pitch(concert_hz);
  if (!a4) return std::unexpected(HarmonyError::from_theory(a4.error()));
  auto midi = harmony_core::midi_from_frequency(*a4, hz);
  if (!midi) return std::unexpected(HarmonyError::from_theory(midi.error()));
  return *midi;
}

inline std::expected<double, HarmonyError> hz_of_midi(double concert_hz, double midi) {
  auto a4 = harmony_core::new_concert_pitch(concert_hz);
  if (!a4) return std::unexpected(HarmonyError::from_theory(a4.error()));
  auto hz = harmony_core::frequency_from_midi(*a4, midi);
  if (!hz) return std::unexpected(HarmonyError::from_theory(hz.error()));
  return *hz;
}

}  // namespace pitch_core::harmony_detail
