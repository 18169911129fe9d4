// Aligning a take to a reference melody, and the pitch target a match yields.
//
// Each recording note is paired with at most one reference note. Manual matches the user
// fixed are honoured: a match naming a reference note becomes an anchor that splits the
// melodies into segments aligned one by one by the DTW lattice (alignment_lattice.hpp),
// all sharing one cell budget; a match without a reference keeps its note out of the
// lattice ("manual-skip"). The caller stores the result with rates, lengths and config as
// the clip's SavedAlignment.
//
// Pure functions; any thread. The request only borrows its observation lists.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "pitch-core/alignment/alignment_error.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

struct AlignmentRequest {
  std::span<const MelodyObservation> recording;  // the notes of the aligned region
  std::uint64_t recording_frames = 0;             // length of the recording's clock
  std::span<const MelodyObservation> reference;
  std::uint64_t reference_frames = 0;
  AlignmentConfig config;
  std::span<const ManualMatch> manual_matches;    // applied in this order
};

// The `matches` and `unmatched_reference_ids` of a SavedAlignment.
struct AlignmentResult {
  std::vector<ReferenceMatch> matches;          // one per recording observation, in order
  std::vector<NoteId> unmatched_reference_ids;  // reference order

  friend bool operator==(const AlignmentResult&, const AlignmentResult&) = default;
};

// Aligns the recording to the reference. Errors, checked in this order: Cancelled when
// the token is set on entry; the config check (validate_alignment_config); Invalid "notes
// require unique IDs, confidence in 0..=1 and disjoint ordered spans" for a bad
// observation of either melody (token read before each: Cancelled); the manual match
// reasons ("manual match names a recording note outside the requested region", "duplicate
// manual match for one recording note", "manual match names an unavailable reference
// note", then "manual anchors must be unique and follow the melody order"); then the
// lattice's CellBudget, LatticeAllocation, BandTooNarrow and Cancelled. Nothing partial
// is returned.
std::expected<AlignmentResult, AlignmentError> align_reference_melody(
    const AlignmentRequest& request, const sync_core::CancelToken& cancel);

// The pitch (Hz) a match pulls its recording note toward, or nothing when it yields no
// usable target. Only a match with a reference and status matched or manual qualifies.
// The pull is c = 1200 x log2(reference / recording) cents, plus 1200 x octave_shift
// under preserve-recording (a match without an octave shift then does not qualify).
// Strength 0 gives the recording pitch unchanged; otherwise the target is
// recording x 2^(pitch_strength x c / 1200), usable only when finite as f32 and above
// 2^-150.
std::optional<float> reference_match_target(const AlignmentConfig& config,
                                            const ReferenceMatch& match) noexcept;

}  // namespace pitch_core
