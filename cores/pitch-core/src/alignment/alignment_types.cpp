/*
 * Checks alignment settings, single notes and finished matches, and computes the octave shift
 * between two pitches. The note check works on a running state, so a caller goes through a melody
 * in order with the same previous_end and seen set. The match check recomputes the octave shift
 * with the shared function, so a stored shift must equal it exactly.
 */
#include "pitch-core/alignment/alignment_types.hpp"

#include <cmath>

#include "pcm-core/numeric.hpp"

namespace pitch_core {

namespace {
// NaN fails every comparison, so it is outside.
bool in_unit_range(float v) noexcept { return v >= 0.0f && v <= 1.0f; }
}  // namespace

std::expected<void, AlignmentError> validate_alignment_config(const AlignmentConfig& config) {
  const bool ok = in_unit_range(config.pitch_strength) &&
                  in_unit_range(config.timing_strength) &&
                  in_unit_range(config.minimum_confidence) && config.band_notes >= 1 &&
                  config.band_notes <= kMaxBandNotes && config.max_cells >= 1 &&
                  config.max_cells <= kMaxAlignmentCells;
  if (!ok) return std::unexpected(AlignmentError::invalid(kAlignmentConfigReason));
  return {};
}

bool observation_is_valid(std::uint64_t& previous_end, ObservationIdSet& seen,
                          const MelodyObservation& observation, std::uint64_t melody_frames) {
  const SourceSpan span = observation.span;
  // Notes may touch but not overlap: after an end of 100, a start of 100 passes and 99 fails. The
  // insert comes last, so an id is recorded once the other tests have passed.
  const bool ok = observation.id.value != 0 && span.start < span.end &&
                  span.end <= melody_frames && span.start >= previous_end &&
                  in_unit_range(observation.confidence) &&
                  seen.insert(observation.id.value).second;
  previous_end = span.end;
  return ok;
}

// Positive when the recording is higher: 440 Hz against 220 Hz gives 1, and 440 against 300 gives
// log2 of about 0.55, which also rounds to 1.
std::int16_t alignment_octave_shift(float recording_hz, float reference_hz) noexcept {
  const double octaves =
      std::log2(static_cast<double>(recording_hz) / static_cast<double>(reference_hz));
  return pcm_core::saturate_cast<std::int16_t>(std::round(octaves));
}

bool reference_match_is_consistent(const ReferenceMatch& match,
                                   float minimum_confidence) noexcept {
  if (!match.reference) {
    return (match.status == MatchStatus::Unmatched || match.status == MatchStatus::ManualSkip) &&
           !match.octave_shift && !match.confidence;
  }
  if (!match.octave_shift ||
      *match.octave_shift !=
          alignment_octave_shift(match.recording.pitch, match.reference->pitch)) {
    return false;
  }
  switch (match.status) {
    case MatchStatus::Manual: return !match.confidence;
    case MatchStatus::Matched: {
      if (!match.confidence) return false;
      const float c = *match.confidence;
      return in_unit_range(c) && c > 0.0f && c >= minimum_confidence;
    }
    // The complement of Matched within 0..=1, so a confidence fits exactly one of the two
    // statuses.
    case MatchStatus::LowConfidence: {
      if (!match.confidence) return false;
      const float c = *match.confidence;
      return in_unit_range(c) && (c == 0.0f || c < minimum_confidence);
    }
    case MatchStatus::Unmatched:
    case MatchStatus::ManualSkip: return false;
  }
  return false;
}

}  // namespace pitch_core
