// Reference alignment data: the notes of a take and of its reference melody as
// observations, the alignment settings, manual matches, the per-note results and the
// alignment a clip stores, plus the checks the engine and the project reader run on them.
//
// Positions are u64 frames of each melody's own clock (the take at `source_rate`, the
// reference at `reference_rate`), spans [start, end); pitches are Hz. Every type is plain
// data in its stored field order. All functions here are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_set>
#include <vector>

#include "pitch-core/alignment/alignment_error.hpp"
#include "pitch-core/notes/note_sequence.hpp"

namespace pitch_core {

// One note of either melody.
struct MelodyObservation {
  NoteId id;                // unique within its melody, never 0
  SourceSpan span;          // frames of its melody's clock, end exclusive
  float pitch = 0.0f;       // Hz
  float confidence = 0.0f;  // 0..=1

  friend bool operator==(const MelodyObservation&, const MelodyObservation&) = default;
};

// Stored as "pitch-only" and "pitch-and-duration".
enum class ReferenceMode : std::uint8_t { PitchOnly = 0, PitchAndDuration = 1 };
// Stored as "preserve-recording" and "exact-reference".
enum class OctavePolicy : std::uint8_t { PreserveRecording = 0, ExactReference = 1 };

// No product defaults live here: the engine fills every field (a default-made config is
// refused by validate_alignment_config, since band_notes and max_cells are 0).
struct AlignmentConfig {
  ReferenceMode mode = ReferenceMode::PitchOnly;
  OctavePolicy octaves = OctavePolicy::PreserveRecording;
  float pitch_strength = 0.0f;      // 0..=1
  float timing_strength = 0.0f;     // 0..=1
  float minimum_confidence = 0.0f;  // 0..=1
  std::uint32_t band_notes = 0;     // DTW half band width in notes, 1..=512
  std::uint64_t max_cells = 0;      // DTW cell budget of one alignment, 1..=16000000

  friend bool operator==(const AlignmentConfig&, const AlignmentConfig&) = default;
};

inline constexpr std::uint32_t kMaxBandNotes = 512;
inline constexpr std::uint64_t kMaxAlignmentCells = 16'000'000;

// A match the user fixed: this recording note pairs with that reference note, or (no
// reference_id) with nothing.
struct ManualMatch {
  NoteId source_id;
  std::optional<NoteId> reference_id;

  friend bool operator==(const ManualMatch&, const ManualMatch&) = default;
};

// Stored as "matched", "low-confidence", "unmatched", "manual", "manual-skip".
enum class MatchStatus : std::uint8_t {
  Matched = 0,
  LowConfidence = 1,
  Unmatched = 2,
  Manual = 3,
  ManualSkip = 4,
};

// The result for one recording note.
struct ReferenceMatch {
  std::optional<float> confidence;
  std::optional<MelodyObservation> reference;
  MelodyObservation recording;
  MatchStatus status = MatchStatus::Unmatched;
  // Whole octaves from the reference to the recording (see alignment_octave_shift).
  std::optional<std::int16_t> octave_shift;

  friend bool operator==(const ReferenceMatch&, const ReferenceMatch&) = default;
};

// The alignment a clip stores ("referenceAlignment").
struct SavedAlignment {
  std::uint32_t source_rate = 0;
  std::uint64_t source_frames = 0;
  std::uint32_t reference_rate = 0;
  std::uint64_t reference_frames = 0;
  AlignmentConfig config;
  std::vector<ReferenceMatch> matches;  // one per recording note of the region, in order
  std::vector<NoteId> unmatched_reference_ids;

  friend bool operator==(const SavedAlignment&, const SavedAlignment&) = default;
};

// Success, or Invalid "strength or confidence outside 0..=1, or invalid DTW limits" when a
// strength or minimum_confidence is outside 0..=1 or NaN, band_notes is outside 1..=512
// or max_cells outside 1..=16000000.
std::expected<void, AlignmentError> validate_alignment_config(const AlignmentConfig& config);

// Identifiers seen so far while walking one melody's observations.
using ObservationIdSet = std::unordered_set<std::uint64_t>;

// One step of walking a melody's observations in order: true when the id is not 0, the
// span is not empty (start < end; a reversed span is empty too), the end is at most
// `melody_frames`, the start is at or after `previous_end`, the confidence is in 0..=1
// (NaN fails) and the id is not yet in `seen` (it is added then). `previous_end` becomes
// this observation's end whether or not the check passed.
bool observation_is_valid(std::uint64_t& previous_end, ObservationIdSet& seen,
                          const MelodyObservation& observation, std::uint64_t melody_frames);

// round(log2(recording_hz / reference_hz)) in 64-bit arithmetic, halves away from zero,
// clamped to -32768..=32767 (NaN gives 0).
std::int16_t alignment_octave_shift(float recording_hz, float reference_hz) noexcept;

// True exactly when the match's evidence fits together: no reference, status unmatched
// or manual-skip, and neither octave shift nor confidence; or a reference with the octave
// shift alignment_octave_shift gives and either status manual without confidence, status
// matched with a confidence c in 0..=1, c > 0 and c >= minimum_confidence, or status
// low-confidence with c in 0..=1 and c = 0 or c < minimum_confidence.
bool reference_match_is_consistent(const ReferenceMatch& match,
                                   float minimum_confidence) noexcept;

}  // namespace pitch_core
