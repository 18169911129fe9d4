#include "merrow-engine/document/target_regions.hpp"

#include <string>

namespace merrow_engine {

std::expected<void, ProjectError> validate_clip_target_regions(
    const harmony_core::TargetRules& rules, std::span<const harmony_core::TargetRegion> regions,
    std::uint64_t source_frames) {
  for (const harmony_core::TargetRegion& region : regions) {
    if (region.end > source_frames) {
      return std::unexpected(ProjectError::invalid(std::string(kRegionPastSourceText)));
    }
  }
  // With no notes, the target planner only checks the rules and the regions.
  auto planned = harmony_core::note_targets({}, rules, regions);
  if (!planned) return std::unexpected(ProjectError::invalid(planned.error().display()));
  return {};
}

}  // namespace merrow_engine
