// The document's checks of correction settings, edits and formant settings.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "merrow-engine/document/correction_edits.hpp"

namespace merrow_engine {

namespace {

// Checks corrections and formants before the document accepts them and reports every refusal as an
// invalid ProjectError. Most checks run the pitch_core or fx_core function that would use the
// values and keep only its error, so their rules are not repeated here. Note formants also have
// their ids matched against the notes of the clip.
template <class E>
std::unexpected<ProjectError> invalid(const E& error) {
  return std::unexpected(ProjectError::invalid(error.display()));
}

}  // namespace

std::expected<void, ProjectError> validate_correction_settings(
    const pitch_core::CorrectionParams& params) {
  if (auto r = pitch_core::validate_correction_params(params); !r) return invalid(r.error());
  return {};
}

std::expected<void, ProjectError> validate_correction_patch(
    const pitch_core::ParameterPatch& patch) {
  // Builds full settings from the patch only to see whether that works, then drops them.
  if (auto r = pitch_core::correction_params_from_patch(patch); !r) return invalid(r.error());
  return {};
}

std::expected<void, ProjectError> validate_formant_settings(
    const fx_core::FormantSettings& settings) {
  if (auto r = fx_core::effective_formant_shift(settings); !r) return invalid(r.error());
  return {};
}

std::expected<void, ProjectError> validate_correction_edits(
    const pitch_core::CorrectionParams& project, const pitch_core::ParameterPatch& track,
    std::span<const pitch_core::NoteEdit> note_edits,
    std::span<const pitch_core::SelectionEdit> selections,
    const pitch_core::NoteSequence& notes) {
  // The set holds vectors, so the edits are copied for the check.
  const pitch_core::CorrectionSet set{
      project, track, std::vector<pitch_core::NoteEdit>(note_edits.begin(), note_edits.end()),
      std::vector<pitch_core::SelectionEdit>(selections.begin(), selections.end())};
  if (auto r = pitch_core::resolve_note_edits(set, notes); !r) return invalid(r.error());
  return {};
}

std::expected<void, ProjectError> validate_note_formants(std::span<const NoteFormant> formants,
                                                         const pitch_core::NoteSequence& notes) {
  // Skips building the id list when there is nothing to look up.
  if (formants.empty()) return {};
  // Sorted ids: a clip may hold thousands of notes and as many formant edits.
  std::vector<std::uint64_t> known;
  known.reserve(notes.notes.size());
  for (const pitch_core::Note& note : notes.notes) known.push_back(note.id.value);
  std::sort(known.begin(), known.end());
  std::vector<bool> used(known.size(), false);

  for (const NoteFormant& formant : formants) {
    // Finds the first id not below the wanted one, so equality must still be tested. With ids 2, 5
    // and 7, a search for 5 gives index 1, while 6 lands on 7 and is refused.
    const auto it = std::lower_bound(known.begin(), known.end(), formant.note.value);
    if (it == known.end() || *it != formant.note.value) {
      return std::unexpected(ProjectError::invalid(std::string(kNoteFormantTargetText)));
    }
    const auto index = static_cast<std::size_t>(it - known.begin());
    // A second formant for the same note is refused with the same text as an unknown note.
    if (used[index]) {
      return std::unexpected(ProjectError::invalid(std::string(kNoteFormantTargetText)));
    }
    used[index] = true;
    if (auto r = validate_formant_settings(formant.settings); !r) return r;
  }
  return {};
}

}  // namespace merrow_engine
