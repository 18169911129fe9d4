// Key evidence from a clip's notes: the step between the document and the key estimate.
//
// Each note becomes a weighted pitch: its centre as a MIDI coordinate under the concert
// pitch (69 is A4) and the weight confidence x length in frames. The weights are spread over
// the two pitch classes around each coordinate, normalised to twelve shares (C..B) and handed
// to harmony-core's estimate_key with the minimum confidence 0.08.
//
// Only "range", "center" and "confidence" of a note count; the list order does not. Notes
// that passed the document's note checks never fail; the failures below are for notes that
// did not:
// - a centre that is not finite or not above 0: MusicTheory, "invalid pitch: frequency must
//   be positive and finite" (the first such note stops the computation);
// - a negative or non-finite weight, or a non-finite total: KeyEvidence, "pitch-class
//   evidence must be finite and nonnegative".
// A concert pitch that is not positive and finite makes every coordinate non-finite (the
// KeyEvidence failure as soon as there is a note); the document never holds one.
//
// Threads: pure functions; the render workers call them concurrently.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "harmony-core/key_estimate.hpp"
#include "harmony-core/theory_error.hpp"
#include "pitch-core/notes/note_sequence.hpp"

namespace merrow_engine {

// The minimum confidence the render service asks of a clip's key estimate.
inline constexpr float kClipKeyMinConfidence = 0.08f;

enum class KeyEvidenceFailureKind : std::uint8_t {
  MusicTheory = 0,  // a note's centre is not a pitch
  KeyEvidence = 1,  // the evidence or the estimate was refused
};

// The engine error kinds these functions produce, each wrapping its cause unchanged.
struct KeyEvidenceFailure {
  KeyEvidenceFailureKind kind = KeyEvidenceFailureKind::KeyEvidence;
  harmony_core::MusicTheoryError theory;    // MusicTheory
  harmony_core::KeyEvidenceError evidence;  // KeyEvidence

  // The wrapped error's own text.
  std::string display() const;
};

// The twelve pitch-class shares of the notes (all 0 when no note has weight).
std::expected<harmony_core::PitchClassEvidence, KeyEvidenceFailure> notes_pitch_class_evidence(
    std::span<const pitch_core::Note> notes, double concert_pitch_hz);

// The key estimate of the notes: estimate_key of their evidence at kClipKeyMinConfidence.
std::expected<harmony_core::KeyEstimate, KeyEvidenceFailure> key_evidence_from_notes(
    std::span<const pitch_core::Note> notes, double concert_pitch_hz);

}  // namespace merrow_engine
