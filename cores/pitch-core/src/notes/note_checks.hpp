// Per-note value checks shared by the model's validation and the note analysis, so that
// analysis never hands out a note that validation would refuse.
#pragma once

#include <cmath>

#include "pitch-core/notes/note_sequence.hpp"

namespace pitch_core::detail {

inline bool positive_finite(float v) noexcept { return std::isfinite(v) && v > 0.0f; }

// Confidence, drift and modulation, and the centre, vibrato and glide values: a project
// holding a centre, vibrato or glide value that is not positive and finite would save
// but never read back, so such values are refused here too.
inline bool note_values_valid(const Note& note) noexcept {
  if (!(note.confidence >= 0.0f && note.confidence <= 1.0f)) return false;
  const NoteExpression& e = note.expression;
  if (!std::isfinite(e.drift_cents) || !std::isfinite(e.modulation_rms_cents)) return false;
  if (!positive_finite(note.center)) return false;
  if (e.vibrato && !(positive_finite(e.vibrato->rate_hz) && positive_finite(e.vibrato->depth_cents)))
    return false;
  if (e.glide && !(positive_finite(e.glide->from) && positive_finite(e.glide->to))) return false;
  return true;
}

}  // namespace pitch_core::detail
