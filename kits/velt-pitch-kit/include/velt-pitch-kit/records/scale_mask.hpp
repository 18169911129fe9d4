// The project's scale as twelve allowed pitch classes and a tonic, the one rule that snaps a
// pitch to it, and how note names spell the black keys.
#pragma once

#include <array>
#include <cstdint>

namespace velt_pitch_kit {

struct ScaleMask {
  std::array<bool, 12> allowed{};  // by pitch class, 0 = C
  std::uint8_t tonic = 0;          // pitch class 0..11
  friend constexpr bool operator==(const ScaleMask&, const ScaleMask&) = default;
};

// All twelve classes, tonic C: a frame's default.
ScaleMask chromatic_scale_mask();

// The pitch class of a MIDI pitch, 0..11 also for negative pitches.
int pitch_class(int midi);
// Classes 1, 3, 6, 8 and 10.
bool is_black_key(int pitch_class);

// The nearest pitch of an allowed class within 12 semitones of the rounded pitch (a tie goes
// to the lower), after clamping to 0..127; an empty mask gives the rounded pitch; not finite
// gives 60. The result is not clamped again: callers clamp to their own range.
float snap_pitch_to_scale(const ScaleMask& mask, float pitch);

// How the black keys are named: as the key's signature spells them, or the mixed names
// (C♯, E♭, F♯, A♭, B♭) when no key says otherwise.
enum class Spelling : std::uint8_t { mixed, sharps, flats };

}  // namespace velt_pitch_kit
