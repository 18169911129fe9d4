// Where a clip sounds: its extent on the render clock and on the project clock.
//
// The source clock is the asset's sample rate, the render clock the project's render
// sample rate. Every conversion rounds half up with a 128-bit intermediate:
// converted = floor((frames x render_rate + floor(source_rate / 2)) / source_rate).
// The change sets of the editing session collect these extents.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_tree.hpp"

namespace merrow_engine {

// Frames [start, end) on one clock.
struct FrameExtent {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend constexpr bool operator==(const FrameExtent&, const FrameExtent&) = default;
};

// start = the clip's "position"; end = start + the time map's render length converted.
// Invalid "clip duration overflows the render clock" when the converted length does not
// fit in 64 bits (or the source rate is 0, which leaves nothing to convert by); Invalid
// "clip placement overflows the render clock" when the end does not.
std::expected<FrameExtent, ProjectError> clip_render_extent(const Clip& clip,
                                                            std::uint32_t source_rate,
                                                            std::uint32_t render_rate);

// The render extent widened by the clip's harmony voices: the start moves back by the
// largest negative voice offset (saturating at 0), the end forward by the largest positive
// one, both offsets in source frames converted. An empty render extent is returned as it
// is. Invalid "harmony offset overflows the project clock" / "harmony placement overflows
// the project clock" / "invalid lead and harmony extent".
std::expected<FrameExtent, ProjectError> clip_timeline_extent(const Clip& clip,
                                                              std::uint32_t source_rate,
                                                              std::uint32_t render_rate);

// Appends the clip's timeline extent (its asset's rate, the project's render rate) to
// `changes`; a clip whose asset is not in the project adds nothing.
std::expected<void, ProjectError> clip_change_extent(std::vector<FrameExtent>& changes,
                                                     const Project& project, const Clip& clip);

}  // namespace merrow_engine
