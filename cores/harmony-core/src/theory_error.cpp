/*
 * Turns music theory errors into text: one form joins a readable prefix for the error kind to the
 * stored detail, the other gives the bare name of the kind.
 */
#include "harmony-core/theory_error.hpp"

namespace harmony_core {

namespace {

// The prefixes end in a colon and a space so the detail can follow directly. The switch has no
// default, and a value outside the enum falls through to an empty prefix.
std::string_view prefix(MusicTheoryErrorKind kind) {
  switch (kind) {
    case MusicTheoryErrorKind::InvalidRoot: return "invalid root: ";
    case MusicTheoryErrorKind::InvalidChordName: return "invalid chord name: ";
    case MusicTheoryErrorKind::UnsupportedChordQuality: return "unsupported chord quality: ";
    case MusicTheoryErrorKind::InvalidDegree: return "invalid degree: ";
    case MusicTheoryErrorKind::InvalidScale: return "invalid scale: ";
    case MusicTheoryErrorKind::InvalidPitch: return "invalid pitch: ";
    case MusicTheoryErrorKind::InvalidTargets: return "invalid melody targets: ";
  }
  return "";
}

}  // namespace

// An InvalidRoot error holding "H7" in quotes reads: invalid root: "H7".
std::string MusicTheoryError::display() const {
  std::string out(prefix(kind));
  out += text;
  return out;
}

// Gives the enumerator's own spelling and leaves out the detail text; a value outside the enum
// gives an empty string.
std::string_view MusicTheoryError::debug_name() const {
  switch (kind) {
    case MusicTheoryErrorKind::InvalidRoot: return "InvalidRoot";
    case MusicTheoryErrorKind::InvalidChordName: return "InvalidChordName";
    case MusicTheoryErrorKind::UnsupportedChordQuality: return "UnsupportedChordQuality";
    case MusicTheoryErrorKind::InvalidDegree: return "InvalidDegree";
    case MusicTheoryErrorKind::InvalidScale: return "InvalidScale";
    case MusicTheoryErrorKind::InvalidPitch: return "InvalidPitch";
    case MusicTheoryErrorKind::InvalidTargets: return "InvalidTargets";
  }
  return "";
}

}  // namespace harmony_core
