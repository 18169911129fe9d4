// MIDI note numbers, concert pitch and the conversion between Hz and MIDI coordinates.
//
// A MIDI coordinate is a real number on the MIDI note scale: 69.0 is A4, one unit is one
// equal-tempered semitone, so 60.5 lies a quarter tone above middle C. A4 itself is the
// project's concert pitch (440 Hz unless the tuning settings say otherwise). Frequencies and
// coordinates are 64-bit floats here; callers holding 32-bit Hz widen them first.
//
// "Positive and finite" means greater than zero (subnormals included), not infinite, not NaN.
// Everything here is a pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>

#include "harmony-core/theory_error.hpp"

namespace harmony_core {

class MidiNote;
class ConcertPitch;

// The note for 0..=127, else InvalidPitch "MIDI note must be in 0..=127".
std::expected<MidiNote, MusicTheoryError> new_midi_note(std::uint8_t value);
// A4 for a positive finite frequency, else InvalidPitch "A4 needs a positive finite frequency".
std::expected<ConcertPitch, MusicTheoryError> new_concert_pitch(double hz);

// A MIDI note number, always within 0..=127: made by new_midi_note, or 0 by default so that
// records holding one stay default-constructible.
class MidiNote {
 public:
  constexpr MidiNote() noexcept = default;
  constexpr std::uint8_t value() const noexcept { return value_; }
  friend constexpr bool operator==(MidiNote, MidiNote) = default;
  friend constexpr auto operator<=>(MidiNote, MidiNote) = default;

 private:
  friend std::expected<MidiNote, MusicTheoryError> new_midi_note(std::uint8_t value);
  constexpr explicit MidiNote(std::uint8_t v) noexcept : value_(v) {}
  std::uint8_t value_ = 0;
};

// The frequency of A4 in Hz, always positive and finite: made by new_concert_pitch, or the
// standard 440 Hz by default.
class ConcertPitch {
 public:
  constexpr ConcertPitch() noexcept = default;
  // The default tuning, A4 = 440 Hz.
  static constexpr ConcertPitch standard() noexcept { return ConcertPitch(440.0); }
  constexpr double hz() const noexcept { return hz_; }
  friend constexpr bool operator==(ConcertPitch, ConcertPitch) = default;

 private:
  friend std::expected<ConcertPitch, MusicTheoryError> new_concert_pitch(double hz);
  constexpr explicit ConcertPitch(double v) noexcept : hz_(v) {}
  double hz_ = 440.0;
};

// True when value > 0, not infinite and not NaN.
constexpr bool positive_finite(double value) noexcept {
  return value > 0.0 && value <= std::numeric_limits<double>::max();
}

// (log2(hz) - log2(A4)) x 12 + 69 in double precision; InvalidPitch
// "frequency must be positive and finite" for a frequency that is not.
std::expected<double, MusicTheoryError> midi_from_frequency(ConcertPitch a4, double hz);

// A4 exactly for the coordinate 69.0, else 2^(log2(A4) + (midi - 69) / 12); InvalidPitch
// "MIDI coordinate has no finite positive frequency" when the result is not positive and
// finite (NaN coordinates, overflow to infinity, underflow to 0).
std::expected<double, MusicTheoryError> frequency_from_midi(ConcertPitch a4, double midi);

}  // namespace harmony_core
