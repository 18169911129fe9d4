// Pitch classes and scales: the twelve pitch classes, scales as a tonic plus a kind, and
// moving notes by scale degrees.
//
// A scale kind stands for a set of semitone offsets above the tonic, held as a 12-bit mask
// (bit n set: offset n belongs to the scale). The named kinds have fixed offset tables; a
// custom scale carries its own mask. Names are the stored names ("Cs", "harmonic-minor").
// Everything here is a pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "harmony-core/midi.hpp"
#include "harmony-core/theory_error.hpp"

namespace harmony_core {

enum class PitchClass : std::uint8_t { C = 0, Cs, D, Ds, E, F, Fs, G, Gs, A, As, B };

constexpr std::uint8_t pitch_class_index(PitchClass pc) noexcept {
  return static_cast<std::uint8_t>(pc);
}
// Any integer taken modulo 12 into 0..=11 (negative values wrap: -1 is B).
constexpr PitchClass pitch_class_from_index(std::int64_t value) noexcept {
  const std::int64_t r = value % 12;
  return static_cast<PitchClass>(r < 0 ? r + 12 : r);
}
// "C", "Cs", "D", "Ds", "E", "F", "Fs", "G", "Gs", "A", "As", "B".
std::string_view pitch_class_name(PitchClass pc);
// Exactly one of the twelve names above, else InvalidRoot with the name as text.
std::expected<PitchClass, MusicTheoryError> pitch_class_from_name(std::string_view name);

enum class ScaleKind : std::uint8_t {
  Chromatic = 0,
  Major = 1,
  Minor = 2,
  HarmonicMinor = 3,
  MelodicMinor = 4,
  Dorian = 5,
  Phrygian = 6,
  Lydian = 7,
  Mixolydian = 8,
  Locrian = 9,
  MajorPentatonic = 10,
  MinorPentatonic = 11,
  Blues = 12,
  Custom = 13,
};

// "chromatic", "major", ... "blues", and "custom" for Custom.
std::string_view scale_kind_name(ScaleKind kind);
// One of the 13 names of kinds without data, else InvalidScale with the name as text
// ("custom" too: a custom kind needs its intervals, see custom_scale_mask).
std::expected<ScaleKind, MusicTheoryError> scale_kind_from_name(std::string_view name);

struct Scale {
  PitchClass tonic = PitchClass::C;
  ScaleKind kind = ScaleKind::Chromatic;
  std::uint16_t custom_mask = 0;  // Custom only: bits 0..=11; ignored for the named kinds

  static constexpr Scale of(PitchClass tonic, ScaleKind kind) noexcept {
    return Scale{tonic, kind, 0};
  }
  static constexpr Scale custom(PitchClass tonic, std::uint16_t mask) noexcept {
    return Scale{tonic, ScaleKind::Custom, static_cast<std::uint16_t>(mask & 0xfffu)};
  }

  // Equal tonic and kind; custom scales also compare their masks (bits 0..=11).
  friend bool operator==(const Scale& a, const Scale& b) noexcept;
};

// The 12-bit mask of a kind: 0xfff for Chromatic, custom_mask (bits 0..=11) for Custom,
// the offset table otherwise.
std::uint16_t scale_mask(ScaleKind kind, std::uint16_t custom_mask) noexcept;
inline std::uint16_t scale_mask(const Scale& scale) noexcept {
  return scale_mask(scale.kind, scale.custom_mask);
}

// Whether the pitch class lies in the scale (its offset from the tonic, taken into 0..=11,
// is looked up in the mask).
bool scale_contains(const Scale& scale, PitchClass pc) noexcept;

// The ascending offsets 0..=11 whose bit is set in the mask: the stored form of a custom kind.
std::vector<std::uint8_t> scale_pitch_classes(std::uint16_t mask);

// The mask of a custom interval set read from storage: the union of the intervals (repeats
// allowed, any order). An empty list or an interval above 11 is InvalidScale
// "custom intervals must be in 0..=11".
std::expected<std::uint16_t, MusicTheoryError> custom_scale_mask(
    std::span<const std::uint8_t> intervals);

// The note `degrees` scale steps above (negative: below) `note`, or nothing when the note is
// not in the scale, the arithmetic leaves 32 bits or the result leaves 0..=127.
// E.g. in C major, 64 (E4) by +2 gives 67 (G4) and by -3 gives 59 (B3).
std::optional<MidiNote> scale_degree_shift(const Scale& scale, std::uint8_t note,
                                           std::int32_t degrees) noexcept;

}  // namespace harmony_core
