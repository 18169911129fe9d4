// The session-level project rules that the file layer calls but does not own.
//
// Opening a project ends with the editing session's project validation (unique
// identifiers, every asset and clip check, "local tuning rules extend past the audio
// asset", ...), and a clip's guides are checked by the session's harmony-guide check.
// Those rules belong to the session; the file layer takes them as this small table of
// functions so the session can hand in its own, and tests hand in stubs.
//
// Threads: the functions are called on the caller's thread, synchronously.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "pitch-core/correction/correction.hpp"
#include "pitch-core/notes/note_sequence.hpp"

namespace merrow_engine {

struct ProjectRules {
  // The whole-project validation; the project is not changed. Empty: accepts everything.
  std::function<std::expected<void, ProjectError>(const Project& project)> validate_project;
  // A clip's saved reference alignment, note analysis and note edits checked together
  // (for example "harmony guide extends past the source audio"). Empty: accepts everything.
  std::function<std::expected<void, ProjectError>(
      const std::optional<pitch_core::SavedAlignment>& alignment,
      const std::optional<pitch_core::NoteSequence>& notes,
      std::span<const pitch_core::NoteEdit> edits)>
      validate_harmony_guides;
};

// Runs rules.validate_project (nothing when it is empty).
std::expected<void, ProjectError> validate_project_with(const ProjectRules& rules,
                                                         const Project& project);

// Hands the clip's "referenceAlignment", "notes" and "noteEdits" to the harmony-guide
// check and returns its result.
std::expected<void, ProjectError> validate_clip_guides(const ProjectRules& rules, const Clip& clip);

}  // namespace merrow_engine
