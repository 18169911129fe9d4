/*
 * Pairs the notes of a recording with those of a reference melody. Both lists are checked first,
 * then manual choices become fixed anchors, and the stretches between anchors are aligned one
 * after another by align_segment. Since a stretch stops short of the anchors around it, automatic
 * pairs stay on their own side of a manual one. The result keeps one entry per recording note, in
 * recording order, plus the ids of reference notes left over. reference_match_target later turns a
 * single match into the pitch to aim for.
 */
#include "pitch-core/alignment/alignment_matching.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "pcm-core/numeric.hpp"
#include "pitch-core/alignment/alignment_lattice.hpp"
#include "pitch-core/contour/cents.hpp"

namespace pitch_core {

namespace {

using PositionIndex = std::unordered_map<std::uint64_t, std::size_t>;

// Refuses the whole list at its first bad note. previous_end and seen carry over from note to
// note, which is how overlaps and repeated ids are caught.
std::expected<PositionIndex, AlignmentError> index_melody(
    std::span<const MelodyObservation> notes, std::uint64_t frames,
    const sync_core::CancelToken& cancel) {
  PositionIndex index;
  index.reserve(notes.size());
  ObservationIdSet seen;
  seen.reserve(notes.size());
  std::uint64_t previous_end = 0;
  for (std::size_t k = 0; k < notes.size(); ++k) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(AlignmentError::cancelled());
    if (!observation_is_valid(previous_end, seen, notes[k], frames)) {
      return std::unexpected(AlignmentError::invalid(kAlignmentNotesReason));
    }
    index.emplace(notes[k].id.value, k);
  }
  return index;
}

// Holds positions in the two request lists rather than note ids, so anchors can be sorted and used
// directly as segment bounds.
struct Anchor {
  std::size_t recording = 0;
  std::size_t reference = 0;
};

// Keeps references to the request and the token, so both must outlive it.
class Aligner {
 public:
  Aligner(const AlignmentRequest& request, const sync_core::CancelToken& cancel)
      : request_(request), cancel_(cancel), used_(request.reference.size(), false) {
    result_.matches.reserve(request.recording.size());
    // Every recording note gets its entry up front, so later steps can write by position and a
    // note without a partner still appears in the result.
    for (const MelodyObservation& note : request.recording) {
      ReferenceMatch match;
      match.recording = note;
      result_.matches.push_back(match);
    }
  }

  // Has to run before segment() reaches this note, because segment() reads the status to leave it
  // out.
  void skip(std::size_t recording) { result_.matches[recording].status = MatchStatus::ManualSkip; }

  void pair(std::size_t recording, std::size_t reference, std::optional<float> confidence,
            MatchStatus status) {
    ReferenceMatch& match = result_.matches[recording];
    const MelodyObservation& partner = request_.reference[reference];
    match.reference = partner;
    match.confidence = confidence;
    match.octave_shift = alignment_octave_shift(match.recording.pitch, partner.pitch);
    match.status = status;
    used_[reference] = true;
  }

  // Recording notes [r0, r1) against reference notes [f0, f1), leaving out manual skips.
  std::expected<void, AlignmentError> segment(std::size_t r0, std::size_t r1, std::size_t f0,
                                              std::size_t f1) {
    std::vector<MelodyObservation> notes;
    // Leaving out skips shifts the indices, so this maps them back. With r0 = 4, r1 = 7 and note 5
    // skipped it holds {4, 6}, and a pair naming recording 1 means note 6.
    std::vector<std::size_t> positions;
    for (std::size_t r = r0; r < r1; ++r) {
      if (result_.matches[r].status == MatchStatus::ManualSkip) continue;
      notes.push_back(request_.recording[r]);
      positions.push_back(r);
    }
    const auto pairs = align_segment(notes, request_.reference.subspan(f0, f1 - f0),
                                     request_.config, used_cells_, cancel_);
    if (!pairs) return std::unexpected(pairs.error());
    const float minimum = request_.config.minimum_confidence;
    for (const SegmentPair& p : *pairs) {
      // A confidence of 0 counts as low even when the minimum is 0, the same rule
      // reference_match_is_consistent applies.
      const bool sure = p.confidence > 0.0f && p.confidence >= minimum;
      pair(positions[p.recording], f0 + p.reference, p.confidence,
           sure ? MatchStatus::Matched : MatchStatus::LowConfidence);
    }
    return {};
  }

  // Moves the result out, so it must be the last call on the aligner.
  AlignmentResult finish() && {
    for (std::size_t f = 0; f < used_.size(); ++f) {
      if (!used_[f]) result_.unmatched_reference_ids.push_back(request_.reference[f].id);
    }
    return std::move(result_);
  }

 private:
  const AlignmentRequest& request_;
  const sync_core::CancelToken& cancel_;
  AlignmentResult result_;
  std::vector<bool> used_;  // reference notes some result names
  std::uint64_t used_cells_ = 0;
};

}  // namespace

std::expected<AlignmentResult, AlignmentError> align_reference_melody(
    const AlignmentRequest& request, const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(AlignmentError::cancelled());
  if (auto ok = validate_alignment_config(request.config); !ok) {
    return std::unexpected(ok.error());
  }
  const auto recording_index = index_melody(request.recording, request.recording_frames, cancel);
  if (!recording_index) return std::unexpected(recording_index.error());
  const auto reference_index = index_melody(request.reference, request.reference_frames, cancel);
  if (!reference_index) return std::unexpected(reference_index.error());

  Aligner aligner(request, cancel);
  std::vector<Anchor> anchors;
  // Marks skips as well as anchors: a recording note may be named by one manual entry at most.
  std::vector<bool> named(request.recording.size(), false);
  for (const ManualMatch& manual : request.manual_matches) {
    const auto r = recording_index->find(manual.source_id.value);
    if (r == recording_index->end()) {
      return std::unexpected(AlignmentError::invalid(kManualOutsideRegionReason));
    }
    if (named[r->second]) return std::unexpected(AlignmentError::invalid(kManualDuplicateReason));
    named[r->second] = true;
    if (!manual.reference_id) {
      aligner.skip(r->second);
      continue;
    }
    const auto f = reference_index->find(manual.reference_id->value);
    if (f == reference_index->end()) {
      return std::unexpected(AlignmentError::invalid(kManualUnavailableReferenceReason));
    }
    anchors.push_back({r->second, f->second});
  }
  std::sort(anchors.begin(), anchors.end(),
            [](const Anchor& a, const Anchor& b) { return a.recording < b.recording; });
  // With recordings sorted, references must strictly increase. Anchors 2 to 5 and 4 to 3 cross,
  // while 2 to 5 and 4 to 5 share a reference; both are refused. Otherwise f1 - f0 in segment()
  // could wrap below zero.
  for (std::size_t k = 1; k < anchors.size(); ++k) {
    if (anchors[k].reference <= anchors[k - 1].reference) {
      return std::unexpected(AlignmentError::invalid(kManualAnchorOrderReason));
    }
  }

  // First positions not yet consumed. With 10 recording notes, 8 reference notes and one anchor
  // (3, 2), the segments are [0, 3) with [0, 2), then [4, 10) with [3, 8).
  std::size_t next_recording = 0;
  std::size_t next_reference = 0;
  for (const Anchor& anchor : anchors) {
    if (auto ok = aligner.segment(next_recording, anchor.recording, next_reference,
                                  anchor.reference);
        !ok) {
      return std::unexpected(ok.error());
    }
    aligner.pair(anchor.recording, anchor.reference, std::nullopt, MatchStatus::Manual);
    next_recording = anchor.recording + 1;
    next_reference = anchor.reference + 1;
  }
  if (auto ok = aligner.segment(next_recording, request.recording.size(), next_reference,
                                request.reference.size());
      !ok) {
    return std::unexpected(ok.error());
  }
  return std::move(aligner).finish();
}

std::optional<float> reference_match_target(const AlignmentConfig& config,
                                            const ReferenceMatch& match) noexcept {
  if (!match.reference) return std::nullopt;
  if (match.status != MatchStatus::Matched && match.status != MatchStatus::Manual) {
    return std::nullopt;
  }
  const double recording = static_cast<double>(match.recording.pitch);
  double cents = cents_between(static_cast<double>(match.reference->pitch), recording);
  // Cancels the whole octaves between the two notes. A 440 Hz recording against a 220 Hz reference
  // has shift 1, so -1200 + 1200 leaves 0 cents and the note stays in its own octave.
  if (config.octaves == OctavePolicy::PreserveRecording) {
    if (!match.octave_shift) return std::nullopt;
    cents += 1200.0 * static_cast<double>(*match.octave_shift);
  }
  if (config.pitch_strength == 0.0f) return match.recording.pitch;
  // Strength scales the interval in cents, not the difference in hertz: 1200 cents at strength 0.5
  // takes 440 Hz to about 622 Hz.
  const double target =
      recording * std::exp2(static_cast<double>(config.pitch_strength) * cents / 1200.0);
  return pcm_core::hz_as_f32(target);
}

}  // namespace pitch_core
