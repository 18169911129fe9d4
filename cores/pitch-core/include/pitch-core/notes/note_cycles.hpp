// Vibrato cycles of a voiced run: the first stage of note boundary detection.
//
// The run's pitch in cents (1200 x log2 Hz) is scanned for turning points, alternating
// maxima and minima at least 49.5 cents apart. Every four consecutive turning points that
// look like one regular vibrato cycle (two cycle lengths within a ratio of 1.4 and of
// 1/8.5 to 1/3.5 s, half cycles of at least 28 ms, smooth swings of at least 110 cents
// whose midpoints stay level and whose sizes differ at most 2.25 times) mark the frames
// they cover with the cycle length, so that candidate boundaries there are not taken for
// note changes.
//
// Plain computations on the caller's thread; each loop polls `cancel` at its indices 0,
// 128, 256 ... and stops with NotesError Cancelled.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pitch-core/notes/notes_error.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

// Frame indices of the turning points of `cents`, in order; maxima and minima alternate.
// A running extreme moves to the later frame on ties.
std::expected<std::vector<std::uint64_t>, NotesError> find_turning_points(
    std::span<const float> cents, const sync_core::CancelToken& cancel);

// Per frame of `cents`: 0, or the length in frames of the vibrato cycle covering it.
// `turning` are the run's turning points, `frame_seconds` the frame period X and
// `change_cents` the segmentation's pitch-change threshold C (the swing midpoints must
// stay within min(0.85 C, 64) cents). A later cycle overwrites the marks of an earlier one.
std::expected<std::vector<std::uint64_t>, NotesError> mark_vibrato_cycles(
    std::span<const float> cents, std::span<const std::uint64_t> turning, float frame_seconds,
    float change_cents, const sync_core::CancelToken& cancel);

}  // namespace pitch_core
