/*
 * Builds the error values of the notes code and turns them into text. Each factory sets the kind,
 * and only invalid and spectrum_failed add a detail, which display appends to a fixed prefix.
 */
#include "pitch-core/notes/notes_error.hpp"

#include <utility>

namespace pitch_core {

namespace {
NotesError of_kind(NotesErrorKind kind) {
  NotesError e;
  e.kind = kind;
  return e;
}
}  // namespace

NotesError NotesError::invalid(std::string_view reason) {
  NotesError e = of_kind(NotesErrorKind::Invalid);
  e.reason = reason;
  return e;
}
NotesError NotesError::missing() { return of_kind(NotesErrorKind::Missing); }
NotesError NotesError::overlap() { return of_kind(NotesErrorKind::Overlap); }
NotesError NotesError::exhausted() { return of_kind(NotesErrorKind::Exhausted); }
NotesError NotesError::cancelled() { return of_kind(NotesErrorKind::Cancelled); }
// Takes finished text instead of the inner error, so this type does not depend on the spectrum
// library's error type.
NotesError NotesError::spectrum_failed(std::string inner_text) {
  NotesError e = of_kind(NotesErrorKind::Spectrum);
  e.spectrum = std::move(inner_text);
  return e;
}

std::string NotesError::display() const {
  // Leaving out a default case lets compilers warn when a new kind is not handled here.
  switch (kind) {
    case NotesErrorKind::Invalid: return std::string(kNotesInvalidPrefix) + std::string(reason);
    case NotesErrorKind::Missing: return std::string(kNotesMissingText);
    case NotesErrorKind::Overlap: return std::string(kNotesOverlapText);
    case NotesErrorKind::Exhausted: return std::string(kNotesExhaustedText);
    case NotesErrorKind::Cancelled: return std::string(kNotesCancelledText);
    case NotesErrorKind::Spectrum: return std::string(kNotesSpectrumPrefix) + spectrum;
  }
  // Only a bad cast reaches this; the invalid-input text is the least surprising.
  return std::string(kNotesInvalidPrefix) + std::string(reason);
}

// Returns views of string literals, so the result outlives the error and nothing is allocated.
std::string_view NotesError::debug_name() const noexcept {
  switch (kind) {
    case NotesErrorKind::Invalid: return "Invalid";
    case NotesErrorKind::Missing: return "Missing";
    case NotesErrorKind::Overlap: return "Overlap";
    case NotesErrorKind::Exhausted: return "Exhausted";
    case NotesErrorKind::Cancelled: return "Cancelled";
    case NotesErrorKind::Spectrum: return "Spectrum";
  }
  // Same fallback as in display, for a kind outside the enumeration.
  return "Invalid";
}

}  // namespace pitch_core
