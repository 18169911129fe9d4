/*
 * Lowers the confidence of note pairs in a segment where few of the notes were paired. The pairs
 * arrive with the confidence that the lattice in align_segment gave them and are changed in place,
 * in one pass over the list. The pass looks for runs of three neighbouring pairs with the same
 * melodic shape, which keep their confidence. Other pairs are scaled by their time overlap or by
 * the segment's coverage, whichever is larger.
 */
#include <algorithm>
#include <cmath>

#include "pitch-core/alignment/alignment_lattice.hpp"

namespace pitch_core {

namespace {

// Distance in cents from the nearest whole number of octaves.
double off_octave(double cents) noexcept {
  return std::fabs(cents - 1200.0 * std::round(cents / 1200.0));
}

bool confident(const SegmentPair& pair, float minimum_confidence) noexcept {
  // The first test keeps a zero confidence out even when the minimum is 0; NaN fails both tests.
  return pair.confidence > 0.0f && pair.confidence >= minimum_confidence;
}

// Three consecutive notes on both sides that move (not just repeat an octave), move the
// same way up to an octave, and share their rhythm: strong evidence the pairing is right
// even where the rest of the segment is covered thinly.
bool melodic_pattern(std::span<const NoteFeatures> rec, std::size_t r,
                     std::span<const NoteFeatures> ref, std::size_t f) noexcept {
  const double d1 = rec[r + 1].cents - rec[r].cents;
  const double d2 = rec[r + 2].cents - rec[r + 1].cents;
  const double e1 = ref[f + 1].cents - ref[f].cents;
  const double e2 = ref[f + 2].cents - ref[f + 1].cents;
  const bool moves = off_octave(d1) > 75.0 || off_octave(d2) > 75.0;
  // Steps are compared up to an octave: +700 cents in the recording agrees with -500 in the
  // reference.
  const bool agrees = off_octave(d1 - e1) <= 100.0 && off_octave(d2 - e2) <= 100.0;
  // Where the middle note starts between the outer two: starts 0, 0.1 and 0.4 give 0.25.
  const double rec_rhythm =
      (rec[r + 1].start - rec[r].start) / (rec[r + 2].start - rec[r].start);
  const double ref_rhythm =
      (ref[f + 1].start - ref[f].start) / (ref[f + 2].start - ref[f].start);
  return moves && agrees && std::fabs(rec_rhythm - ref_rhythm) <= 0.2;
}

double span_overlap(const NoteFeatures& a, const NoteFeatures& b) noexcept {
  // Positions are fractions of the segment: 0 to 0.2 against 0.1 to 0.4 share 0.1 of the longer
  // 0.3, giving 0.33.
  const double shared = std::min(a.end, b.end) - std::max(a.start, b.start);
  if (!(shared > 0.0)) return 0.0;
  return shared / std::max(a.end - a.start, b.end - b.start);
}

}  // namespace

std::expected<void, AlignmentError> alignment_adjust_confidence(
    std::vector<SegmentPair>& pairs, std::span<const NoteFeatures> recording,
    std::span<const NoteFeatures> reference, float minimum_confidence,
    const sync_core::CancelToken& cancel) {
  const std::size_t p = pairs.size();
  if (p == 0) return {};
  // Two pairs from 4 and 5 notes give 6 / 9 = 0.67; three pairs would reach 1 and leave the list
  // untouched.
  const double coverage = 3.0 * static_cast<double>(p) /
                          static_cast<double>(recording.size() + reference.size());
  if (coverage >= 1.0) return {};
  std::size_t protected_until = 0;
  for (std::size_t k = 0; k < p; ++k) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(AlignmentError::cancelled());
    // Scaling touches pair k only after this test has read pairs k to k + 2, so the test sees
    // unscaled confidences.
    if (k + 2 < p) {
      const SegmentPair& a = pairs[k];
      const SegmentPair& b = pairs[k + 1];
      const SegmentPair& c = pairs[k + 2];
      const bool consecutive = b.recording == a.recording + 1 &&
                               c.recording == a.recording + 2 &&
                               b.reference == a.reference + 1 && c.reference == a.reference + 2;
      if (consecutive && confident(a, minimum_confidence) && confident(b, minimum_confidence) &&
          confident(c, minimum_confidence) &&
          melodic_pattern(recording, a.recording, reference, a.reference)) {
        protected_until = k + 3;
      }
    }
    if (k >= protected_until) {
      SegmentPair& pair = pairs[k];
      const double factor = std::max(
          span_overlap(recording[pair.recording], reference[pair.reference]), coverage);
      pair.confidence = static_cast<float>(static_cast<double>(pair.confidence) * factor);
    }
  }
  return {};
}

}  // namespace pitch_core
