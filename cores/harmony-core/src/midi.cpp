/*
 * Builds checked MIDI note and concert pitch values, and converts between hertz and fractional
 * MIDI numbers on a scale of twelve steps per octave with A4 at 69.
 */
#include "harmony-core/midi.hpp"

#include <cmath>

namespace harmony_core {

std::expected<MidiNote, MusicTheoryError> new_midi_note(std::uint8_t value) {
  if (value > 127) return std::unexpected(MusicTheoryError::invalid_pitch(kMidiNoteRangeText));
  return MidiNote(value);
}

std::expected<ConcertPitch, MusicTheoryError> new_concert_pitch(double hz) {
  if (!positive_finite(hz)) {
    return std::unexpected(MusicTheoryError::invalid_pitch(kConcertPitchText));
  }
  return ConcertPitch(hz);
}

std::expected<double, MusicTheoryError> midi_from_frequency(ConcertPitch a4, double hz) {
  if (!positive_finite(hz)) {
    return std::unexpected(MusicTheoryError::invalid_pitch(kFrequencyNotPositiveText));
  }
  // Each doubling of frequency adds 12: with A4 at 440, 880 Hz gives 1 * 12 + 69 = 81. Subtracting
  // logarithms avoids a quotient that could overflow for extreme values.
  return (std::log2(hz) - std::log2(a4.hz())) * 12.0 + 69.0;
}

std::expected<double, MusicTheoryError> frequency_from_midi(ConcertPitch a4, double midi) {
  // The exact case keeps A4 bit for bit instead of passing it through log2 and exp2.
  if (midi == 69.0) return a4.hz();
  const double hz = std::exp2(std::log2(a4.hz()) + (midi - 69.0) / 12.0);
  // Extreme notes make exp2 overflow to infinity or underflow to zero, and a NaN note stays NaN;
  // all of these are refused here.
  if (!positive_finite(hz)) {
    return std::unexpected(MusicTheoryError::invalid_pitch(kMidiNoFrequencyText));
  }
  return hz;
}

}  // namespace harmony_core
