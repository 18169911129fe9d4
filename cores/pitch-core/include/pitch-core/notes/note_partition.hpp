// Note partition: the last stage of note boundary detection.
//
// From weighted boundary candidates in one voiced run, a dynamic programme picks the
// subset with the largest total weight such that no note is shorter than the minimum
// length; a note shorter than 7 frames (when the minimum allows it) whose robust pitch
// range exceeds 0.7 x change_cents costs 1.5, since such short unstable pieces are
// usually a transition, not a sung note.
//
// A plain computation on the caller's thread; polls `cancel` at node indices 0, 128,
// 256 ... and stops with NotesError Cancelled.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pitch-core/notes/notes_error.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

// A candidate boundary: a frame position within the run and its weight.
struct BoundaryNode {
  std::uint64_t position = 0;
  float strength = 0.0f;

  friend constexpr bool operator==(const BoundaryNode&, const BoundaryNode&) = default;
};

// The chosen boundary positions, ascending, from the first node's position to the last's.
// `nodes` must hold strictly increasing positions beginning with (0, 0) and ending with
// (n, 0), n = cents.size() and n >= 2 x min_note_frames, so the result always starts
// with 0 and ends with n. Among equally good predecessors the nearer note boundary is kept.
std::expected<std::vector<std::uint64_t>, NotesError> partition_note_boundaries(
    std::span<const BoundaryNode> nodes, std::span<const float> cents,
    std::uint32_t min_note_frames, float change_cents, const sync_core::CancelToken& cancel);

}  // namespace pitch_core
