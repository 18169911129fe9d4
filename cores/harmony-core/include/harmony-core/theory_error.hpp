// MusicTheoryError: the error of scales, pitch conversion, tuning targets and chord names.
//
// A kind plus the text its message needs. `InvalidPitch` and `InvalidTargets` always carry
// one of the fixed texts below; the other kinds carry a text built where the name or value
// was refused. `display()` gives the user text, `debug_name()` the kind's name. Wrapped
// whole by the harmony voice and engine errors, which show `display()` unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harmony_core {

enum class MusicTheoryErrorKind : std::uint8_t {
  InvalidRoot = 0,              // "invalid root: {text}"
  InvalidChordName = 1,         // "invalid chord name: {text}"
  UnsupportedChordQuality = 2,  // "unsupported chord quality: {text}"
  InvalidDegree = 3,            // "invalid degree: {text}"
  InvalidScale = 4,             // "invalid scale: {text}"
  InvalidPitch = 5,             // "invalid pitch: {text}", text fixed
  InvalidTargets = 6,           // "invalid melody targets: {text}", text fixed
};

// Fixed texts of InvalidPitch.
inline constexpr std::string_view kFrequencyNotPositiveText =
    "frequency must be positive and finite";
inline constexpr std::string_view kMidiNoFrequencyText =
    "MIDI coordinate has no finite positive frequency";
inline constexpr std::string_view kConcertPitchText = "A4 needs a positive finite frequency";
inline constexpr std::string_view kMidiNoteRangeText = "MIDI note must be in 0..=127";
inline constexpr std::string_view kMelodyPitchRangeText = "melody pitch must be in MIDI range";

// Fixed texts of InvalidTargets.
inline constexpr std::string_view kPitchRangeOrderText = "pitch range must be ordered";
inline constexpr std::string_view kMaxShiftText = "maximum shift must be in 0..=127 semitones";
inline constexpr std::string_view kRequestSpanText =
    "notes need a nonempty span and a valid pitch motion";
inline constexpr std::string_view kRegionSpanText = "local rules need a nonempty span";
inline constexpr std::string_view kDisjointSpansText =
    "notes and local rules need ordered disjoint spans";

// Text of InvalidScale for a custom interval set that is empty or names an interval above 11
// (the document reader shows this text on its own).
inline constexpr std::string_view kCustomIntervalsText = "custom intervals must be in 0..=11";

struct MusicTheoryError {
  MusicTheoryErrorKind kind = MusicTheoryErrorKind::InvalidPitch;
  std::string text;

  static MusicTheoryError make(MusicTheoryErrorKind kind, std::string_view text) {
    return MusicTheoryError{kind, std::string(text)};
  }
  static MusicTheoryError invalid_pitch(std::string_view text) {
    return make(MusicTheoryErrorKind::InvalidPitch, text);
  }
  static MusicTheoryError invalid_targets(std::string_view text) {
    return make(MusicTheoryErrorKind::InvalidTargets, text);
  }

  // E.g. "invalid pitch: MIDI note must be in 0..=127".
  std::string display() const;
  // "InvalidRoot", "InvalidChordName", ... "InvalidTargets".
  std::string_view debug_name() const;

  friend bool operator==(const MusicTheoryError&, const MusicTheoryError&) = default;
};

}  // namespace harmony_core
