// CorrectionError: the error type of pitch correction (settings, note edits and the
// corrected pitch curve).
//
// A plain value: a kind plus the payload its message needs. `display()` gives the user
// text exactly as the product shows it; `debug_name()` the kind's name. `Invalid` carries
// one of the fixed reasons below (or a parameter's key name); `Notes` and `PitchAnalysis`
// wrap the lower error whole and show its own text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pitch-core/notes/notes_error.hpp"
#include "pitch-core/contour/pitch_analysis_error.hpp"

namespace pitch_core {

enum class CorrectionErrorKind : std::uint8_t {
  Invalid = 0,
  Notes = 1,
  PitchAnalysis = 2,
  Cancelled = 3,
};

inline constexpr std::string_view kCorrectionInvalidPrefix =
    "invalid correction setting or edit: ";
inline constexpr std::string_view kCorrectionCancelledText = "correction cancelled";

// Reasons of `Invalid` besides the parameter key names.
inline constexpr std::string_view kUnknownTargetNoteReason = "unknown target note";
inline constexpr std::string_view kBadNoteEditReason =
    "invalid, duplicate or unordered note edit";
inline constexpr std::string_view kBadSelectionRangeReason =
    "selection has an invalid source range";
inline constexpr std::string_view kDifferentSourcesReason =
    "note sequence and contour have different sources";
inline constexpr std::string_view kBadAutomaticTargetReason =
    "duplicate or unknown automatic target note";
inline constexpr std::string_view kPitchOutOfRangeReason =
    "target pitch is outside numeric range";

struct CorrectionError {
  CorrectionErrorKind kind = CorrectionErrorKind::Invalid;
  std::string_view reason;          // Invalid: a static text
  NotesError notes;                 // Notes
  PitchAnalysisError analysis;      // PitchAnalysis

  // `reason` must outlive every copy of the error: pass a static text.
  static CorrectionError invalid(std::string_view reason);
  static CorrectionError from_notes(NotesError error);
  static CorrectionError from_analysis(PitchAnalysisError error);
  static CorrectionError cancelled();

  // E.g. "invalid correction setting or edit: retune_ms", "correction cancelled", or the
  // wrapped error's own text.
  std::string display() const;
  // "Invalid", "Notes", "PitchAnalysis", "Cancelled".
  std::string_view debug_name() const noexcept;

  friend bool operator==(const CorrectionError&, const CorrectionError&) = default;
};

}  // namespace pitch_core
