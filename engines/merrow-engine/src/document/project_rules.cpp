/*
 * Runs validation supplied by the caller through optional hooks. A hook that is not set accepts
 * its input, so success may mean that nothing was checked.
 */
#include "merrow-engine/document/project_rules.hpp"

namespace merrow_engine {

std::expected<void, ProjectError> validate_project_with(const ProjectRules& rules,
                                                         const Project& project) {
  if (!rules.validate_project) return {};
  return rules.validate_project(project);
}

std::expected<void, ProjectError> validate_clip_guides(const ProjectRules& rules, const Clip& clip) {
  if (!rules.validate_harmony_guides) return {};
  return rules.validate_harmony_guides(clip.reference_alignment, clip.notes, clip.note_edits);
}

}  // namespace merrow_engine
