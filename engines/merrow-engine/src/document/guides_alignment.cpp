// What a newly stored alignment does to a clip's note edits.
#include <cmath>
#include <cstddef>
#include <limits>
#include <unordered_set>

#include "merrow-engine/document/guides_reference.hpp"
#include "merrow-engine/document/note_analysis_json.hpp"
#include "pcm-core/numeric.hpp"
#include "pitch-core/contour/cents.hpp"

namespace merrow_engine {

namespace {

// Tells whether an edit still does anything once its target and centre are cleared. A new field of
// NoteEdit must be tested here too, or apply_alignment_matches may drop edits that use it.
bool edit_sets_something(const pitch_core::NoteEdit& edit) {
  return edit.parameters != pitch_core::ParameterPatch{} || edit.manual_cents != 0.0f ||
         edit.gain_db != 0.0f || !edit.curve.empty();
}

}  // namespace

std::optional<float> reference_match_pitch(const pitch_core::SavedAlignment& saved,
                                           const pitch_core::ReferenceMatch& match) noexcept {
  if (!match.reference) return std::nullopt;
  if (match.status != pitch_core::MatchStatus::Matched &&
      match.status != pitch_core::MatchStatus::Manual) {
    return std::nullopt;
  }
  const bool preserve = saved.config.octaves == pitch_core::OctavePolicy::PreserveRecording;
  if (preserve && !match.octave_shift) return std::nullopt;
  // Returns the recorded pitch exactly, without a trip through the logarithm. It stands after the
  // tests above, so an unusable match still gives nothing.
  if (saved.config.pitch_strength == 0.0f) return match.recording.pitch;
  const double recording = match.recording.pitch;
  const double reference = match.reference->pitch;
  const double shift = preserve ? static_cast<double>(*match.octave_shift) : 0.0;
  // Works in cents so that strength scales the interval evenly: at 1200 cents and strength 0.5 the
  // factor is 2^0.5, taking 220 Hz to about 311 Hz. An octave shift of -1 takes 1200 cents off
  // first.
  const double cents = pitch_core::cents_between(reference, recording) + 1200.0 * shift;
  const double hz =
      recording * std::exp2(static_cast<double>(saved.config.pitch_strength) * cents / 1200.0);
  return pcm_core::hz_as_f32(hz);
}

void apply_alignment_matches(std::vector<pitch_core::NoteEdit>& edits,
                             const pitch_core::SavedAlignment& saved) {
  // At zero strength reference_match_pitch still returns a pitch, so without this return the edits
  // would lose their targets.
  if (saved.config.pitch_strength == 0.0f) return;
  std::unordered_set<std::uint64_t> retuned;
  for (const pitch_core::ReferenceMatch& match : saved.matches) {
    if (reference_match_pitch(saved, match)) retuned.insert(match.recording.id.value);
  }
  // Compacts in place and keeps the order: `kept` is the next free slot, and an edit skipped by
  // `continue` is overwritten or cut off by the resize.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    pitch_core::NoteEdit& edit = edits[i];
    const bool bypass = edit.target && edit.target->kind == pitch_core::NoteTargetKind::Bypass;
    if (!bypass && retuned.contains(edit.id.value)) {
      // The alignment now decides this note's pitch.
      edit.target.reset();
      edit.parameters.center.reset();
      if (!edit_sets_something(edit)) continue;
    }
    // Avoids moving an edit onto itself while nothing has been dropped yet.
    if (kept != i) edits[kept] = std::move(edit);
    ++kept;
  }
  edits.resize(kept);
}

}  // namespace merrow_engine
