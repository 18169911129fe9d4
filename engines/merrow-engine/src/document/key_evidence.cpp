/*
 * Turns the notes of a clip into a key estimate in two stages. Each note becomes a MIDI coordinate
 * with a weight, the weighted list is folded into pitch-class evidence, and the estimate is drawn
 * from that evidence. A failure at any step ends the work and comes back in one error type whose
 * kind tells which member holds the cause.
 */
#include "merrow-engine/document/key_evidence.hpp"

#include <limits>
#include <vector>

#include "harmony-core/midi.hpp"

namespace merrow_engine {

namespace {

KeyEvidenceFailure evidence_failure(harmony_core::KeyEvidenceError error) {
  KeyEvidenceFailure out;
  out.kind = KeyEvidenceFailureKind::KeyEvidence;
  out.evidence = error;
  return out;
}

}  // namespace

std::string KeyEvidenceFailure::display() const {
  return kind == KeyEvidenceFailureKind::MusicTheory ? theory.display() : evidence.display();
}

std::expected<harmony_core::PitchClassEvidence, KeyEvidenceFailure> notes_pitch_class_evidence(
    std::span<const pitch_core::Note> notes, double concert_pitch_hz) {
  // The conversion takes only a checked concert pitch. An unchecked one would give a
  // coordinate that is not finite whatever the centre; NaN stands for it, so the evidence
  // refuses it as the formula's own result would be refused.
  const auto a4 = harmony_core::new_concert_pitch(concert_pitch_hz);

  std::vector<harmony_core::PitchWeight> pitches;
  pitches.reserve(notes.size());
  for (const pitch_core::Note& note : notes) {
    const double center = static_cast<double>(note.center);
    double midi = std::numeric_limits<double>::quiet_NaN();
    if (a4) {
      auto m = harmony_core::midi_from_frequency(*a4, center);
      if (!m) {
        KeyEvidenceFailure out;
        out.kind = KeyEvidenceFailureKind::MusicTheory;
        out.theory = std::move(m.error());
        return std::unexpected(std::move(out));
      }
      midi = *m;
    } else if (!harmony_core::positive_finite(center)) {
      KeyEvidenceFailure out;
      out.kind = KeyEvidenceFailureKind::MusicTheory;
      out.theory = harmony_core::MusicTheoryError::invalid_pitch(
          harmony_core::kFrequencyNotPositiveText);
      return std::unexpected(std::move(out));
    }
    // Long and confident notes count for more: a confidence of 0.5 over 1000 frames weighs 500, as
    // much as 1.0 over 500 frames.
    const double weight =
        static_cast<double>(note.confidence) * static_cast<double>(note.range.length());
    pitches.push_back({midi, weight});
  }
  auto evidence = harmony_core::pitch_class_evidence(pitches);
  if (!evidence) return std::unexpected(evidence_failure(evidence.error()));
  return *evidence;
}

std::expected<harmony_core::KeyEstimate, KeyEvidenceFailure> key_evidence_from_notes(
    std::span<const pitch_core::Note> notes, double concert_pitch_hz) {
  auto evidence = notes_pitch_class_evidence(notes, concert_pitch_hz);
  // The first stage already carries the right kind, so its error passes on unchanged; only the
  // estimate's own error needs wrapping.
  if (!evidence) return std::unexpected(std::move(evidence.error()));
  auto estimate = harmony_core::estimate_key(*evidence, kClipKeyMinConfidence);
  if (!estimate) return std::unexpected(evidence_failure(estimate.error()));
  return std::move(*estimate);
}

}  // namespace merrow_engine
