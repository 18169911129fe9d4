/*
 * Builds correction errors, one factory per kind, and turns them into text. The kind decides which
 * other field counts: a reason for Invalid, a nested error for Notes and PitchAnalysis, nothing
 * for Cancelled, and display follows the same choice.
 */
#include "pitch-core/correction/correction_error.hpp"

#include <utility>

namespace pitch_core {

CorrectionError CorrectionError::invalid(std::string_view reason) {
  CorrectionError e;
  e.kind = CorrectionErrorKind::Invalid;
  e.reason = reason;
  return e;
}

// Takes the notes error over whole, so display can later pass on its own message unchanged.
CorrectionError CorrectionError::from_notes(NotesError error) {
  CorrectionError e;
  e.kind = CorrectionErrorKind::Notes;
  e.notes = std::move(error);
  return e;
}

CorrectionError CorrectionError::from_analysis(PitchAnalysisError error) {
  CorrectionError e;
  e.kind = CorrectionErrorKind::PitchAnalysis;
  e.analysis = std::move(error);
  return e;
}

CorrectionError CorrectionError::cancelled() {
  CorrectionError e;
  e.kind = CorrectionErrorKind::Cancelled;
  return e;
}

std::string CorrectionError::display() const {
  // No default case, so a compiler that warns about unhandled enum values will point here when a
  // kind is added.
  switch (kind) {
    case CorrectionErrorKind::Invalid:
      return std::string(kCorrectionInvalidPrefix) + std::string(reason);
    case CorrectionErrorKind::Notes: return notes.display();
    case CorrectionErrorKind::PitchAnalysis: return analysis.display();
    case CorrectionErrorKind::Cancelled: return std::string(kCorrectionCancelledText);
  }
  // Only a bad cast reaches this; the invalid text is the least surprising.
  return std::string(kCorrectionInvalidPrefix) + std::string(reason);
}

std::string_view CorrectionError::debug_name() const noexcept {
  switch (kind) {
    case CorrectionErrorKind::Invalid: return "Invalid";
    case CorrectionErrorKind::Notes: return "Notes";
    case CorrectionErrorKind::PitchAnalysis: return "PitchAnalysis";
    case CorrectionErrorKind::Cancelled: return "Cancelled";
  }
  // A value outside the enum reads as Invalid, matching what display falls back to.
  return "Invalid";
}

}  // namespace pitch_core
