/*
 * Holds the rules a correction must meet before it may be used. One table lists the parameters
 * with their limits, and the validation, the patching and the public key list are all driven by
 * it, so they cannot fall out of step. resolve_note_edits is the gate for a whole correction set:
 * it checks parameters, patches, notes and edits against each other, stops at the first failure
 * and changes nothing.
 */
#include "pitch-core/correction/correction.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pitch_core {

namespace {

// One table row: a stored key, the matching member in the full parameters and in the patch, and
// limits that are both inclusive. A new parameter needs a row here to be validated, patched or
// listed.
struct ParamField {
  std::string_view key;
  float CorrectionParams::*value;
  std::optional<float> ParameterPatch::*patch;
  float lo;
  float hi;
};

// Field order is the stored order and the order of validation.
constexpr std::array<ParamField, kCorrectionParamCount> kFields{{
    {"center", &CorrectionParams::center, &ParameterPatch::center, 0.0f, 1.0f},
    {"modulation", &CorrectionParams::modulation, &ParameterPatch::modulation, 0.0f, 3.0f},
    {"drift", &CorrectionParams::drift, &ParameterPatch::drift, 0.0f, 1.0f},
    {"shift_semitones", &CorrectionParams::shift_semitones, &ParameterPatch::shift_semitones,
     -36.0f, 36.0f},
    {"fine_cents", &CorrectionParams::fine_cents, &ParameterPatch::fine_cents, -100.0f, 100.0f},
    {"retune_ms", &CorrectionParams::retune_ms, &ParameterPatch::retune_ms, 0.0f, 2000.0f},
    {"humanize", &CorrectionParams::humanize, &ParameterPatch::humanize, 0.0f, 1.0f},
    {"flex_cents", &CorrectionParams::flex_cents, &ParameterPatch::flex_cents, 0.0f, 150.0f},
    {"vibrato_depth_cents", &CorrectionParams::vibrato_depth_cents,
     &ParameterPatch::vibrato_depth_cents, 0.0f, 300.0f},
    {"vibrato_rate_hz", &CorrectionParams::vibrato_rate_hz, &ParameterPatch::vibrato_rate_hz,
     0.0f, 20.0f},
    {"vibrato_preserve", &CorrectionParams::vibrato_preserve, &ParameterPatch::vibrato_preserve,
     0.0f, 2.0f},
    {"vibrato_onset_ms", &CorrectionParams::vibrato_onset_ms, &ParameterPatch::vibrato_onset_ms,
     0.0f, 5000.0f},
    {"transition_ms", &CorrectionParams::transition_ms, &ParameterPatch::transition_ms, 0.0f,
     500.0f},
    {"tilt_cents", &CorrectionParams::tilt_cents, &ParameterPatch::tilt_cents, -1200.0f,
     1200.0f},
    {"offset_cents", &CorrectionParams::offset_cents, &ParameterPatch::offset_cents, -2400.0f,
     2400.0f},
    {"scale", &CorrectionParams::scale, &ParameterPatch::scale, 0.0f, 3.0f},
    {"limit_cents", &CorrectionParams::limit_cents, &ParameterPatch::limit_cents, 0.0f, 4800.0f},
    {"leveling", &CorrectionParams::leveling, &ParameterPatch::leveling, 0.0f, 1.0f},
}};

// Runs at compile time and copies the keys out of the table, so their order always matches it.
constexpr std::array<std::string_view, kCorrectionParamCount> make_keys() {
  std::array<std::string_view, kCorrectionParamCount> keys{};
  for (std::size_t i = 0; i < kCorrectionParamCount; ++i) keys[i] = kFields[i].key;
  return keys;
}
constexpr std::array<std::string_view, kCorrectionParamCount> kKeys = make_keys();

// Written as a positive test so that NaN fails.
bool within(float value, float lo, float hi) noexcept { return value >= lo && value <= hi; }

// NaN fails here as well, because a comparison with NaN is false.
bool abs_within(float value, float bound) noexcept { return std::fabs(value) <= bound; }

bool note_edit_is_sound(const NoteEdit& edit, const SourceSpan& span) noexcept {
  if (!abs_within(edit.manual_cents, 4800.0f)) return false;
  if (!within(edit.gain_db, -24.0f, 12.0f)) return false;
  // The document stores only a finite positive tune frequency; anything else would commit
  // a state that can never be saved.
  if (edit.target && edit.target->kind == NoteTargetKind::Tune &&
      !(std::isfinite(edit.target->hz) && edit.target->hz > 0.0f)) {
    return false;
  }
  // Positions must lie in the half-open span and strictly increase: a note from 100 to 200 allows
  // 199 but not 200. Interpolation between two points divides by their distance, so equal
  // positions must not get through.
  for (std::size_t i = 0; i < edit.curve.size(); ++i) {
    const DrawnPoint& point = edit.curve[i];
    if (point.position < span.start || point.position >= span.end) return false;
    if (!abs_within(point.offset_cents, 4800.0f)) return false;
    if (i > 0 && edit.curve[i - 1].position >= point.position) return false;
  }
  return true;
}

}  // namespace

const std::array<std::string_view, kCorrectionParamCount>& correction_param_keys() noexcept {
  return kKeys;
}

// Stops at the first bad field in table order and reports its key: with center at 1.5 and scale at
// 9, the reason is center.
std::expected<void, CorrectionError> validate_correction_params(
    const CorrectionParams& params) {
  for (const ParamField& field : kFields) {
    if (!within(params.*field.value, field.lo, field.hi)) {
      return std::unexpected(CorrectionError::invalid(field.key));
    }
  }
  return {};
}

// A field the patch leaves unset keeps the base value, while a set zero does replace it. No limits
// are checked here; correction_params_from_patch validates the result afterwards.
CorrectionParams apply_parameter_patch(const CorrectionParams& base,
                                       const ParameterPatch& patch) noexcept {
  CorrectionParams out = base;
  for (const ParamField& field : kFields) {
    if (const std::optional<float>& value = patch.*field.patch) out.*field.value = *value;
  }
  return out;
}

std::expected<CorrectionParams, CorrectionError> correction_params_from_patch(
    const ParameterPatch& patch) {
  // A patch alone has gaps, so it is laid over the defaults to be checked. Limits apply to each
  // field on its own, so a patch accepted here stays in range over any valid base.
  CorrectionParams params = apply_parameter_patch(CorrectionParams{}, patch);
  if (auto valid = validate_correction_params(params); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return params;
}

std::expected<void, CorrectionError> resolve_note_edits(const CorrectionSet& set,
                                                        const NoteSequence& notes) {
  if (auto valid = validate_correction_params(set.base); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (auto patch = correction_params_from_patch(set.clip_patch); !patch) {
    return std::unexpected(std::move(patch.error()));
  }
  if (auto valid = validate_note_sequence(notes); !valid) {
    return std::unexpected(CorrectionError::from_notes(std::move(valid.error())));
  }

  // Identifier -> note span, sorted for lookups; ids are unique in a valid sequence.
  std::vector<std::pair<NoteId, SourceSpan>> spans;
  spans.reserve(notes.notes.size());
  for (const Note& note : notes.notes) spans.emplace_back(note.id, note.range);
  std::sort(spans.begin(), spans.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  // Runs parallel to the sorted spans and marks notes that already have an edit, so a second edit
  // for one note is refused.
  std::vector<bool> edited(spans.size(), false);
  for (const NoteEdit& edit : set.note_edits) {
    if (auto patch = correction_params_from_patch(edit.parameters); !patch) {
      return std::unexpected(std::move(patch.error()));
    }
    const auto found = std::lower_bound(
        spans.begin(), spans.end(), edit.id,
        [](const std::pair<NoteId, SourceSpan>& entry, NoteId id) { return entry.first < id; });
    // The search gives the first id not below the wanted one, which may be the end or another
    // note, so both are tested.
    if (found == spans.end() || found->first != edit.id) {
      return std::unexpected(CorrectionError::invalid(kUnknownTargetNoteReason));
    }
    const auto index = static_cast<std::size_t>(found - spans.begin());
    if (edited[index] || !note_edit_is_sound(edit, found->second)) {
      return std::unexpected(CorrectionError::invalid(kBadNoteEditReason));
    }
    edited[index] = true;
  }

  // Selections may overlap each other; only an empty, reversed or overlong range is refused. The
  // end is exclusive and may equal the source length.
  for (const SelectionEdit& selection : set.selection_edits) {
    if (auto patch = correction_params_from_patch(selection.parameters); !patch) {
      return std::unexpected(std::move(patch.error()));
    }
    // A reversed range is refused too: it names no source frames.
    if (selection.range.start >= selection.range.end ||
        selection.range.end > notes.source_frames) {
      return std::unexpected(CorrectionError::invalid(kBadSelectionRangeReason));
    }
  }
  return {};
}

}  // namespace pitch_core
