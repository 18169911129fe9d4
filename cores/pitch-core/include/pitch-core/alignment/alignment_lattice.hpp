// The DTW lattice behind reference alignment, and the confidence of its pairs.
//
// One segment of recording notes (between manual anchors) is paired with one segment of
// reference notes: each side is reduced to note features normalised to its own span, a
// constant transposition between the two is estimated (so a reference in another key
// still matches), and dynamic time warping inside a band around the diagonal finds the
// cheapest monotonic pairing. Every pair gets a confidence from the note confidences,
// its own cost and the margin by which the best path beats the paths that avoid it.
//
// Memory: a segment's lattice holds only the cells of its band (8 bytes of forward cost
// per cell plus an 8-byte offset per row); the backward costs are kept two rows at a
// time. All segments of one alignment share one cell budget (`max_cells`, at most
// 16,000,000), counted in `used_cells`.
//
// All functions are pure apart from the counter they are handed and may run on any
// thread; the cancel token is read where each call says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pitch-core/alignment/alignment_error.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

// One note of a segment, normalised to the segment: s0 is its first start and T its last
// end minus s0.
struct NoteFeatures {
  bool has_previous = false;  // false for the segment's first note
  double interval = 0.0;      // cents above the previous note (0 for the first)
  double cents = 0.0;         // 1200 x log2(pitch in Hz)
  double start = 0.0;         // (start - s0) / T
  double end = 0.0;           // (end - s0) / T
  double log_duration = 0.0;  // ln((end - start) / T)
  float confidence = 0.0f;    // the observation's confidence
};

// The features of a segment's notes, in order (empty for no notes). The notes must have
// nonempty ordered spans, as the alignment's indexing guarantees.
std::vector<NoteFeatures> alignment_note_features(std::span<const MelodyObservation> notes);

// The cost of pairing a recording note with a reference note under a transposition of
// `transposition_cents`: pitch class, octave, position, duration and interval terms.
double alignment_pair_cost(const NoteFeatures& recording, const NoteFeatures& reference,
                           double transposition_cents) noexcept;

// The constant transposition (cents, a multiple of 100 from 200 to 1000, or 0) that
// confident, well overlapping note pairs agree on. Reads the cancel token once per
// visited pair (Cancelled); 0 without visiting when both sides have at most 2 notes or
// the smaller side is too short to agree.
std::expected<double, AlignmentError> alignment_transposition(
    std::span<const NoteFeatures> recording, std::span<const NoteFeatures> reference,
    const sync_core::CancelToken& cancel);

// A pair of the match list: indices within the segment.
struct SegmentPair {
  std::size_t recording = 0;
  std::size_t reference = 0;
  float confidence = 0.0f;

  friend bool operator==(const SegmentPair&, const SegmentPair&) = default;
};

// Half width of the DTW band in reference notes for n recording and m reference notes
// (n > 0): max(band_notes, ceil(ceil(m / n) / 2)).
std::uint64_t alignment_band_half_width(std::uint64_t n, std::uint64_t m,
                                        std::uint32_t band_notes) noexcept;

// Pairs a recording segment with a reference segment; the pairs come in ascending
// order with their confidences already adjusted (alignment_adjust_confidence). An empty
// segment on either side gives no pairs, uses no cells and reads no token. Errors:
// CellBudget when the band needs more cells than remain of `config.max_cells` after
// `used_cells` (which grows by this lattice's cells on success), LatticeAllocation when
// its memory cannot be had, BandTooNarrow when no path through the band reaches the end,
// Cancelled (token read per visited pair of the transposition estimate, per lattice row
// of the forward and backward passes, per backtrack step and per pair of the confidence
// adjustment).
std::expected<std::vector<SegmentPair>, AlignmentError> align_segment(
    std::span<const MelodyObservation> recording, std::span<const MelodyObservation> reference,
    const AlignmentConfig& config, std::uint64_t& used_cells,
    const sync_core::CancelToken& cancel);

// Lowers the confidence of pairs that cover the segments thinly: with p pairs and
// coverage 3p / (n + m) below 1, every pair not protected by a melodic pattern (three
// consecutive confident pairs whose intervals and rhythm agree) is scaled by
// max(its span overlap, coverage). Nothing changes for no pairs or full coverage. Reads
// the cancel token once per pair (Cancelled).
std::expected<void, AlignmentError> alignment_adjust_confidence(
    std::vector<SegmentPair>& pairs, std::span<const NoteFeatures> recording,
    std::span<const NoteFeatures> reference, float minimum_confidence,
    const sync_core::CancelToken& cancel);

}  // namespace pitch_core
