// Note boundary detection: where, inside one voiced run, one sung note ends and the next
// begins.
//
// A boundary is wanted where the pitch steps to a new level (a note change or a glide
// between two plateaus) or where the voice re-attacks on the same pitch (a level dip
// together with a spectral onset), and not inside vibrato. The run's pitch in cents goes
// through four stages: vibrato cycles (note_cycles.hpp), candidate scores for every frame
// b in [m, n - m] (a pitch score and an attack score, suppressed in vibrato), peaks of
// those scores as weighted candidates, and the partition (note_partition.hpp).
//
// Units: frame positions within the run; cents; dB; the frame period X in seconds
// (analysis_hop / analysis_rate, 0.016 for the tracks this system makes).
//
// Plain computations on the caller's thread; every loop polls `cancel` at its indices 0,
// 128, 256 ... and stops with NotesError Cancelled.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pitch-core/notes/note_partition.hpp"
#include "pitch-core/notes/note_segmentation.hpp"
#include "pitch-core/notes/notes_error.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

// The two scores of one candidate frame.
struct BoundaryScore {
  float pitch = 0.0f;   // PS: the larger of the step and the glide (transition) score
  float attack = 0.0f;  // S: level dip with spectral onset

  friend constexpr bool operator==(const BoundaryScore&, const BoundaryScore&) = default;
};

// The run's pitch in cents, 1200 x log2(pitch) in 32-bit floats; 0 for a frame without
// pitch.
std::vector<float> run_cents(std::span<const PitchFrame> run);

// Scores of the candidates b = m, m + 1, ..., n - m (m = min_note_frames, n = run
// length), index k holding frame m + k; empty when n < 2 m. `run` is all voiced,
// `onset` its spectral flux (values past its end count 0), `settings` valid.
std::expected<std::vector<BoundaryScore>, NotesError> note_boundary_scores(
    std::span<const PitchFrame> run, std::span<const float> onset,
    const NoteSegmentationSettings& settings, float frame_seconds,
    const sync_core::CancelToken& cancel);

// The partition's nodes from the scores of note_boundary_scores: (0, 0), each candidate
// whose pitch or attack score is a peak (above 0, strictly above the two candidates
// before it and at least the two after it) with the larger peak as strength, then (n, 0).
std::vector<BoundaryNode> boundary_nodes(std::span<const BoundaryScore> scores,
                                         std::uint32_t min_note_frames, std::uint64_t n);

// Ascending boundary positions of the run, from 0 to n; consecutive positions delimit
// one note each, every one at least min_note_frames long. A run shorter than
// 2 x min_note_frames gives [0, n] without any other work (and without polling).
std::expected<std::vector<std::uint64_t>, NotesError> detect_note_boundaries(
    std::span<const PitchFrame> run, std::span<const float> onset,
    const NoteSegmentationSettings& settings, float frame_seconds,
    const sync_core::CancelToken& cancel);

}  // namespace pitch_core
