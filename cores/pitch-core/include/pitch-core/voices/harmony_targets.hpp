// Harmony target pitches: the frequency a harmony voice sings for the lead notes, for the
// voice modes that need no guide (`fixed`, `diatonic`, `double-track`) and for `contrary`
// voices, which mirror the whole melody around a pivot and so are chosen over all notes at
// once with the tuning-target search.
//
// A target list holds the targets of the lead notes in note order, and within a note in
// time order; the targets of one note are contiguous. The concert pitch is A4 in Hz; a
// value that is not positive and finite fails as `Theory` at the first conversion.
//
// Pure functions of their arguments; safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "harmony-core/scale.hpp"
#include "pitch-core/voices/harmony_error.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/voices/voice_spec.hpp"

namespace pitch_core {

// One element of a target list: the part [start, end) of lead note `note` that the voice
// sings at `hz` (always finite and above 2^-150).
struct HarmonyTarget {
  NoteId note;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  float hz = 0.0f;

  friend bool operator==(const HarmonyTarget&, const HarmonyTarget&) = default;
};

// The 32-bit frequency of MIDI note `note`: Theory when the conversion fails, Invalid
// "harmony target frequency outside f32 PCM range" when it is not above 2^-150 or not
// finite as a 32-bit float.
std::expected<float, HarmonyError> harmony_target_frequency(std::uint8_t note,
                                                            double concert_pitch_hz);

// The voice's frequency for one lead note:
// - fixed k: centre x 2^(100 k / 1200);
// - diatonic (S, k): the nearest pitch of S (largest shift 12 semitones) to the centre's
//   MIDI coordinate clamped to 0..=127, moved by k degrees of S, as harmony_target_frequency;
// - double-track: the centre unchanged;
// - chord, midi, contrary: Invalid "this harmony mode requires a complete guide".
// NoEligibleTarget for the note when no scale pitch is found, the degree shift leaves the
// MIDI range, or a fixed result is not a usable 32-bit frequency; Theory for a failed
// conversion or target search.
std::expected<float, HarmonyError> harmony_target_hz(const Note& lead, const VoiceMode& mode,
                                                     double concert_pitch_hz);

// The targets of a contrary voice, one per lead note covering the whole note: each note's
// centre mirrored at the pivot (2 pivot - m, clamped to 0..=127), with its drift reversed
// as motion, then the tuning-target search under the rules for `scale` with a largest
// shift of 12 semitones. Theory for a failed conversion or search; NoEligibleTarget for a
// note without a tuned target; Invalid for a frequency outside the 32-bit range.
std::expected<std::vector<HarmonyTarget>, HarmonyError> contrary_targets(
    std::span<const Note> lead, const harmony_core::Scale& scale, std::uint8_t pivot,
    double concert_pitch_hz);

}  // namespace pitch_core
