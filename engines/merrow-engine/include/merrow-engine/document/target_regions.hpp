// The check of a clip's target regions against the rules in force and the clip's source.
//
// The document reader accepts any regions; this check runs when a project is opened and
// whenever an edit is committed. Threads: a pure function.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "harmony-core/targets.hpp"
#include "merrow-engine/document/project_error.hpp"

namespace merrow_engine {

inline constexpr std::string_view kRegionPastSourceText =
    "local tuning rules extend past the audio asset";

// `rules` are the project's rules (effective_target_rules of its tuning). A region ending
// past `source_frames` is Invalid kRegionPastSourceText; then harmony-core's check of the
// rules and regions (largest shifts in 0..=127, nonempty regions, in order without overlap,
// touching allowed) gives Invalid with the harmony error's text, e.g.
// "invalid melody targets: local rules need a nonempty span".
std::expected<void, ProjectError> validate_clip_target_regions(
    const harmony_core::TargetRules& rules, std::span<const harmony_core::TargetRegion> regions,
    std::uint64_t source_frames);

}  // namespace merrow_engine
