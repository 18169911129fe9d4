// The timing warp of a saved alignment: in pitch-and-duration mode, matched notes are
// shifted and stretched so that their starts and lengths approach those of their
// reference notes by `timing_strength`. The result is a TimeMap over a range of the
// recording, which the engine installs as the clip's time map.
//
// Pure function; any thread.
#pragma once

#include <cstdint>
#include <expected>

#include "pitch-core/alignment/alignment_error.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace pitch_core {

// The time map for recording frames [start, end), with positions relative to `start`
// (its source 0 is recording frame `start`). Matches with a reference and status matched
// or manual move their notes: each note's length, and the gap before it when the
// previous match also qualifies, become the blend of the recording's and the reference's
// (converted from reference_rate to source_rate, rounding half up); everything else keeps
// its length. The identity map comes back for an empty range, pitch-only mode, a strength
// of 0, or when nothing moves.
//
// Errors: Invalid "timing range exceeds the recording" when end is past source_frames (or
// before start); Invalid "timing range cuts through a matched note" when a match starts
// before `start` and ends after it, or starts before `end` and ends after it; Stretch with
// the Capacity kind when a position leaves the unsigned 64-bit range (or the reference
// rate is 0, or the reference notes run backwards); Stretch with the map's refusal; and
// Stretch UnsupportedRatio when a segment of the map (positions relative to `start`)
// would stretch beyond 1/4 to 4 times, which every renderer refuses.
std::expected<resample_core::TimeMap, AlignmentError> alignment_time_map(
    const SavedAlignment& alignment, std::uint64_t start, std::uint64_t end);

}  // namespace pitch_core
