/*
 * Builds the tagged error value of the harmony code and turns it into text. Each factory starts
 * from of_kind, then fills the one payload field that belongs to that kind; a cancellation carries
 * no payload. Both readers switch on the kind: display picks the matching payload, while
 * debug_name needs the kind alone. A new kind therefore needs a factory and a case in both
 * switches.
 */
#include "pitch-core/voices/harmony_error.hpp"

#include <utility>

namespace pitch_core {

namespace {
// Payload fields keep their default values here, so a factory has to set the one that display will
// read for its kind.
HarmonyError of_kind(HarmonyErrorKind kind) {
  HarmonyError e;
  e.kind = kind;
  return e;
}
}  // namespace

HarmonyError HarmonyError::invalid(std::string_view reason) {
  HarmonyError e = of_kind(HarmonyErrorKind::Invalid);
  e.reason = reason;
  return e;
}
// Stores the id of the lead note rather than a finished text, so a caller can still find the note
// that failed; display formats the id later.
HarmonyError HarmonyError::no_eligible_target(NoteId note) {
  HarmonyError e = of_kind(HarmonyErrorKind::NoEligibleTarget);
  e.note = note;
  return e;
}
HarmonyError HarmonyError::cancelled() { return of_kind(HarmonyErrorKind::Cancelled); }
HarmonyError HarmonyError::from_notes(NotesError error) {
  HarmonyError e = of_kind(HarmonyErrorKind::Notes);
  e.notes = std::move(error);
  return e;
}
HarmonyError HarmonyError::from_theory(harmony_core::MusicTheoryError error) {
  HarmonyError e = of_kind(HarmonyErrorKind::Theory);
  e.theory = std::move(error);
  return e;
}
HarmonyError HarmonyError::from_correction(CorrectionError error) {
  HarmonyError e = of_kind(HarmonyErrorKind::Correction);
  e.correction = std::move(error);
  return e;
}
HarmonyError HarmonyError::from_synthesis(SynthesisError error) {
  HarmonyError e = of_kind(HarmonyErrorKind::Synthesis);
  e.synthesis = error;
  return e;
}
HarmonyError HarmonyError::from_formant(fx_core::FormantError error) {
  HarmonyError e = of_kind(HarmonyErrorKind::Formant);
  e.formant = std::move(error);
  return e;
}
HarmonyError HarmonyError::from_stretch(resample_core::StretchError error) {
  HarmonyError e = of_kind(HarmonyErrorKind::Stretch);
  e.stretch = error;
  return e;
}
HarmonyError HarmonyError::from_mix(mix_core::MixError error) {
  HarmonyError e = of_kind(HarmonyErrorKind::Mix);
  e.mix = error;
  return e;
}

// Wrapped errors return their own text with no harmony prefix, so a theory error reads the same
// here as at its source. The switch has no default case, which lets compiler warnings point out an
// enumerator that was added but not handled.
std::string HarmonyError::display() const {
  switch (kind) {
    case HarmonyErrorKind::Invalid:
      return std::string(kHarmonyInvalidPrefix) + std::string(reason);
    case HarmonyErrorKind::NoEligibleTarget:
      return std::string(kHarmonyNotePrefix) + debug_string(note) +
             std::string(kHarmonyNoTargetSuffix);
    case HarmonyErrorKind::Cancelled:
      return std::string(kHarmonyCancelledText);
    case HarmonyErrorKind::Notes:
      return notes.display();
    case HarmonyErrorKind::Theory:
      return theory.display();
    case HarmonyErrorKind::Correction:
      return correction.display();
    case HarmonyErrorKind::Synthesis:
      return synthesis.display();
    case HarmonyErrorKind::Formant:
      return formant.display();
    case HarmonyErrorKind::Stretch:
      return stretch.display();
    case HarmonyErrorKind::Mix:
      return std::string(mix.display());
  }
  // Only a bad cast reaches this; the invalid text is the least surprising.
  return std::string(kHarmonyInvalidPrefix) + std::string(reason);
}

// Returns views of string literals, which live as long as the program, so the result may outlive
// the error and nothing is allocated.
std::string_view HarmonyError::debug_name() const noexcept {
  switch (kind) {
    case HarmonyErrorKind::Invalid:
      return "Invalid";
    case HarmonyErrorKind::NoEligibleTarget:
      return "NoEligibleTarget";
    case HarmonyErrorKind::Cancelled:
      return "Cancelled";
    case HarmonyErrorKind::Notes:
      return "Notes";
    case HarmonyErrorKind::Theory:
      return "Theory";
    case HarmonyErrorKind::Correction:
      return "Correction";
    case HarmonyErrorKind::Synthesis:
      return "Synthesis";
    case HarmonyErrorKind::Formant:
      return "Formant";
    case HarmonyErrorKind::Stretch:
      return "Stretch";
    case HarmonyErrorKind::Mix:
      return "Mix";
  }
  // Reached when kind holds a value outside the enumerators; the name agrees with the fallback
  // text of display.
  return "Invalid";
}

}  // namespace pitch_core
