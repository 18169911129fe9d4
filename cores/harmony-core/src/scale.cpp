/*
 * Represents a scale as a tonic plus a 12-bit mask in which bit n means that the note n semitones
 * above the tonic belongs to it. Named kinds take their mask from a table, while custom kinds
 * carry their own. Membership tests and steps along the scale work on that mask, so they treat
 * named and custom scales alike. Names for pitch classes and scale kinds are looked up by enum
 * value in tables whose order must match the enums.
 */
#include "harmony-core/scale.hpp"

#include <array>
#include <bit>
#include <initializer_list>
#include <string>

namespace harmony_core {

namespace {

constexpr std::array<std::string_view, 12> kPitchClassNames = {
    "C", "Cs", "D", "Ds", "E", "F", "Fs", "G", "Gs", "A", "As", "B"};

// Indexed by scale kind. The custom entry must stay last, because reading a name skips the final
// slot.
constexpr std::array<std::string_view, 14> kScaleKindNames = {
    "chromatic", "major",  "minor",         "harmonic-minor", "melodic-minor",
    "dorian",    "phrygian", "lydian",      "mixolydian",     "locrian",
    "major-pentatonic", "minor-pentatonic", "blues",          "custom"};

// Offset tables of the named kinds 1..=12, ascending; turned into masks on use.
constexpr std::uint16_t mask_of(std::initializer_list<unsigned> offsets) {
  std::uint16_t m = 0;
  // Each offset sets its own bit, so the major offsets 0, 2, 4, 5, 7, 9 and 11 give 0xab5.
  for (unsigned o : offsets) m = static_cast<std::uint16_t>(m | (1u << o));
  return m;
}

// Indexed by scale kind, with the chromatic scale first. It is one shorter than the name table
// because a custom scale brings its own mask.
constexpr std::array<std::uint16_t, 13> kKindMasks = {
    0xfff,
    mask_of({0, 2, 4, 5, 7, 9, 11}),  // major
    mask_of({0, 2, 3, 5, 7, 8, 10}),  // minor
    mask_of({0, 2, 3, 5, 7, 8, 11}),  // harmonic minor
    mask_of({0, 2, 3, 5, 7, 9, 11}),  // melodic minor
    mask_of({0, 2, 3, 5, 7, 9, 10}),  // dorian
    mask_of({0, 1, 3, 5, 7, 8, 10}),  // phrygian
    mask_of({0, 2, 4, 6, 7, 9, 11}),  // lydian
    mask_of({0, 2, 4, 5, 7, 9, 10}),  // mixolydian
    mask_of({0, 1, 3, 5, 6, 8, 10}),  // locrian
    mask_of({0, 2, 4, 7, 9}),         // major pentatonic
    mask_of({0, 3, 5, 7, 10}),        // minor pentatonic
    mask_of({0, 3, 5, 6, 7, 10}),     // blues
};

// Quotient and remainder rounded toward minus infinity (n > 0).
constexpr std::int32_t floor_div(std::int32_t a, std::int32_t n) {
  // C++ division truncates toward zero, so -1 / 12 is 0; the correction makes it -1. Together with
  // floor_mod, a = q * n + r holds with r in 0..n-1.
  const std::int32_t q = a / n;
  return (a % n != 0 && a < 0) ? q - 1 : q;
}
constexpr std::int32_t floor_mod(std::int32_t a, std::int32_t n) {
  const std::int32_t r = a % n;
  return r < 0 ? r + n : r;
}

}  // namespace

std::string_view pitch_class_name(PitchClass pc) {
  return kPitchClassNames[pitch_class_index(pc) % 12];
}

// Accepts the names in the table above, with "s" for sharp: "Cs" is found, while "C#" and "Db" are
// refused.
std::expected<PitchClass, MusicTheoryError> pitch_class_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kPitchClassNames.size(); ++i) {
    if (kPitchClassNames[i] == name) return static_cast<PitchClass>(i);
  }
  return std::unexpected(MusicTheoryError::make(MusicTheoryErrorKind::InvalidRoot, name));
}

std::string_view scale_kind_name(ScaleKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kScaleKindNames.size() ? kScaleKindNames[i] : std::string_view{};
}

std::expected<ScaleKind, MusicTheoryError> scale_kind_from_name(std::string_view name) {
  // Stops before the last name, so "custom" is refused: the name alone could not supply a mask.
  for (std::size_t i = 0; i + 1 < kScaleKindNames.size(); ++i) {
    if (kScaleKindNames[i] == name) return static_cast<ScaleKind>(i);
  }
  return std::unexpected(MusicTheoryError::make(MusicTheoryErrorKind::InvalidScale, name));
}

// The custom mask counts only for custom scales, and then only its low 12 bits, so leftover mask
// values do not make two named scales differ.
bool operator==(const Scale& a, const Scale& b) noexcept {
  if (a.tonic != b.tonic || a.kind != b.kind) return false;
  return a.kind != ScaleKind::Custom || ((a.custom_mask ^ b.custom_mask) & 0xfffu) == 0;
}

// Gives the mask the other functions work on. Bits above 11 are dropped, and a kind outside the
// table yields an empty mask that contains no note.
std::uint16_t scale_mask(ScaleKind kind, std::uint16_t custom_mask) noexcept {
  if (kind == ScaleKind::Custom) return static_cast<std::uint16_t>(custom_mask & 0xfffu);
  const auto i = static_cast<std::size_t>(kind);
  return i < kKindMasks.size() ? kKindMasks[i] : std::uint16_t{0};
}

bool scale_contains(const Scale& scale, PitchClass pc) noexcept {
  int offset = int{pitch_class_index(pc)} - int{pitch_class_index(scale.tonic)};
  // Distance upward from the tonic: with tonic A (9), C (0) gives -9, which becomes 3.
  if (offset < 0) offset += 12;
  return ((unsigned{scale_mask(scale)} >> static_cast<unsigned>(offset)) & 1u) != 0;
}

// Lists the set bits in ascending order. They are offsets from the tonic, not absolute pitch
// classes, unless the tonic is C.
std::vector<std::uint8_t> scale_pitch_classes(std::uint16_t mask) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t o = 0; o < 12; ++o) {
    if ((unsigned{mask} >> o) & 1u) out.push_back(o);
  }
  return out;
}

// Turns offsets in 0..=11 into a mask; order and duplicates make no difference. An empty list is
// refused, so a successful result has at least one bit set.
std::expected<std::uint16_t, MusicTheoryError> custom_scale_mask(
    std::span<const std::uint8_t> intervals) {
  if (intervals.empty()) {
    return std::unexpected(
        MusicTheoryError::make(MusicTheoryErrorKind::InvalidScale, kCustomIntervalsText));
  }
  std::uint16_t mask = 0;
  for (std::uint8_t i : intervals) {
    if (i > 11) {
      return std::unexpected(
          MusicTheoryError::make(MusicTheoryErrorKind::InvalidScale, kCustomIntervalsText));
    }
    mask = static_cast<std::uint16_t>(mask | (1u << i));
  }
  return mask;
}

// Moves a note by a number of scale steps by numbering the scale's notes across octaves. In C
// major, note 64 has d = 64 and p = 4, so its degree is 5 * 7 + 2 = 37. Two steps up is 39, which
// splits into octave 5 and index 4, offset 7, and so note 67.
std::optional<MidiNote> scale_degree_shift(const Scale& scale, std::uint8_t note,
                                           std::int32_t degrees) noexcept {
  const std::uint16_t mask = scale_mask(scale);
  const std::int32_t tonic = pitch_class_index(scale.tonic);
  const std::int32_t d = std::int32_t{note} - tonic;
  const std::int32_t p = floor_mod(d, 12);
  // A note outside the scale has no degree to start from. Passing this test also proves that the
  // mask is not empty, so n is at least 1 in the divisions below.
  if (((mask >> p) & 1u) == 0) return std::nullopt;

  // Absolute degree: whole octaves of the scale plus the set bits below p.
  const auto below = static_cast<std::uint16_t>(mask & ((1u << p) - 1u));
  const std::int32_t c = std::popcount(below);
  const std::int32_t n = std::popcount(mask);
  // A note below the tonic's lowest position has a negative d, and floor division puts it in
  // octave -1, which keeps degrees continuous across zero.
  const std::int32_t degree = floor_div(d, 12) * n + c;

  std::int32_t moved = 0;
  // The caller's step count may be any 32-bit value, so the sum is checked before use.
  if (__builtin_add_overflow(degree, degrees, &moved)) return std::nullopt;
  const std::int32_t q = floor_div(moved, n);
  std::int32_t r = floor_mod(moved, n);

  std::int32_t offset = 0;
  // Finds the set bit with index r. Since r is below the number of set bits, the loop always
  // reaches it.
  for (std::int32_t bit = 0; bit < 12; ++bit) {
    if (((mask >> bit) & 1u) == 0) continue;
    if (r == 0) {
      offset = bit;
      break;
    }
    --r;
  }

  std::int32_t octaves = 0;
  std::int32_t result = 0;
  // In scales with fewer than 12 notes, an octave count that fits can still overflow when turned
  // back into semitones.
  if (__builtin_mul_overflow(q, 12, &octaves)) return std::nullopt;
  if (__builtin_add_overflow(tonic + offset, octaves, &result)) return std::nullopt;
  if (result < 0 || result > 127) return std::nullopt;
  auto midi = new_midi_note(static_cast<std::uint8_t>(result));
  if (!midi) return std::nullopt;
  return *midi;
}

}  // namespace harmony_core
