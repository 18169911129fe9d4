/*
 * Chooses a target note for each sung note of a melody under rules on scale, range, per-class
 * overrides and largest shift. Each request first gets a short list of candidates, nearest first,
 * from the rules in force at its midpoint. A dynamic program then weighs distance from the sung
 * pitch against how well successive targets follow the melody's steps, and walks back through the
 * cheapest chain. Requests and regions must both be in time order and must not overlap; this is
 * checked before any choice is made. A single pitch can also be resolved alone, without
 * neighbours.
 */
#include "harmony-core/targets.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "pcm-core/numeric.hpp"

namespace harmony_core {

namespace {

// Bounds the search: at most 5 * 5 pairs are compared between two neighbouring notes.
constexpr std::size_t kMaxCandidates = 5;

// NaN fails both comparisons, so callers refuse it together with values out of range.
bool within_midi(double v) noexcept { return v >= 0.0 && v <= 127.0; }

MusicTheoryError targets_error(std::string_view text) {
  return MusicTheoryError::invalid_targets(text);
}

// The pitch a candidate stands for: its note, or the request's own pitch when it leaves the
// note as sung (Bypass, None).
double candidate_pitch(const Target& t, double request_pitch) noexcept {
  return t.kind == TargetKind::Tune ? static_cast<double>(t.note) : request_pitch;
}

// Price of moving between two targets, where s is the sung step, u the step between targets and e
// the sung step less the notes' own motion. With s = 2, a target step of 2 costs nothing, while u
// = 0 costs 0.5 * 2 + 0.85 = 1.85.
double transition_cost(double s, double u, double e) noexcept {
  double cost = 0.5 * std::abs(s - u);
  // A step the melody takes but the targets do not follow (or reverse).
  if (std::abs(s) >= 0.6 && s * u <= 0.0) cost += 0.85;
  // The targets move against what the notes' own motion left of the melodic step.
  if (s * e > 0.0 && e * u < 0.0) cost += 0.2;
  return cost;
}

// The rules of the region containing `mid` (regions ordered and disjoint), else the global.
const TargetRules& rules_at(std::span<const TargetRegion> regions, const TargetRules& global,
                            std::uint64_t mid) noexcept {
  auto after = std::upper_bound(regions.begin(), regions.end(), mid,
                                [](std::uint64_t m, const TargetRegion& r) { return m < r.start; });
  // The search finds the first region starting after mid, so only the one before it can contain
  // mid. Ends are exclusive: a midpoint equal to a region's end falls back to the global rules.
  if (after == regions.begin()) return global;
  const TargetRegion& region = *(after - 1);
  return mid < region.end ? region.rules : global;
}

}  // namespace

std::string_view note_rule_name(NoteRule rule) {
  switch (rule) {
    case NoteRule::Inherit: return "inherit";
    case NoteRule::Allow: return "allow";
    case NoteRule::Forbid: return "forbid";
    case NoteRule::Bypass: return "bypass";
  }
  return "";
}

TargetRules default_target_rules() noexcept { return target_rules_for_scale(Scale{}); }

TargetRules target_rules_for_scale(const Scale& scale) noexcept {
  TargetRules r;
  r.scale = scale;
  r.range = PitchRange{0, 127};
  r.notes.fill(NoteRule::Inherit);
  r.max_shift_semitones = 3.0;
  return r;
}

// Adds the upper limit of 127 to the order check made by new_pitch_range. Equal bounds are
// accepted and give a range of one note.
std::expected<PitchRange, MusicTheoryError> checked_pitch_range(std::uint8_t low,
                                                                std::uint8_t high) {
  if (low > 127 || high > 127) {
    return std::unexpected(MusicTheoryError::invalid_pitch(kMidiNoteRangeText));
  }
  return new_pitch_range(low, high);
}

std::expected<PitchRange, MusicTheoryError> new_pitch_range(std::uint8_t low, std::uint8_t high) {
  if (high < low) return std::unexpected(targets_error(kPitchRangeOrderText));
  return PitchRange{low, high};
}

// A rule set on the pitch class overrides the scale in either direction; Inherit leaves the
// decision to the scale. A bypassed class is never a destination for other notes.
bool pitch_allowed(const TargetRules& rules, std::uint8_t p) noexcept {
  const PitchClass pc = pitch_class_from_index(p);
  switch (rules.notes[pitch_class_index(pc)]) {
    case NoteRule::Allow: return true;
    case NoteRule::Forbid:
    case NoteRule::Bypass: return false;
    case NoteRule::Inherit: return scale_contains(rules.scale, pc);
  }
  return false;
}

// Lists possible targets from nearest to farthest, at most five. The list is never empty: it holds
// a single bypass or none entry when there is no note to tune to.
std::vector<Target> target_candidates(const TargetRules& rules, double pitch) {
  using pcm_core::saturate_cast;
  // Bypass is decided by the nearest semitone to the sung pitch, and halves round away from zero,
  // so 60.5 counts as 61.
  const auto sung = saturate_cast<std::int16_t>(std::round(pitch));
  if (rules.notes[pitch_class_index(pitch_class_from_index(sung))] == NoteRule::Bypass) {
    return {Target::bypass()};
  }

  const double shift = rules.max_shift_semitones;
  // Rounding inward keeps every candidate within the allowed shift: for pitch 60.4 and shift 3 the
  // notes run from 58 to 63, before the range narrows them further.
  const int low =
      std::max<int>(rules.range.low, saturate_cast<std::uint8_t>(std::ceil(pitch - shift)));
  const int high =
      std::min<int>(rules.range.high, saturate_cast<std::uint8_t>(std::floor(pitch + shift)));

  struct Candidate {
    std::uint8_t note;
    double distance;
  };
  std::vector<Candidate> found;
  // When the range and the shift window do not meet, low exceeds high and the loop finds nothing.
  for (int p = low; p <= high; ++p) {
    const auto note = static_cast<std::uint8_t>(p);
    if (pitch_allowed(rules, note)) {
      found.push_back({note, std::abs(pitch - static_cast<double>(p))});
    }
  }
  // Ascending pitch order going in, so the stable sort puts the lower pitch first on ties.
  // Distances are NaN only all together (NaN pitch), which leaves the order as it is.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.distance < b.distance;
  });

  if (found.empty()) return {Target::none()};
  std::vector<Target> out;
  out.reserve(std::min(found.size(), kMaxCandidates));
  for (std::size_t i = 0; i < found.size() && i < kMaxCandidates; ++i) {
    out.push_back(Target::tune(found[i].note));
  }
  return out;
}

std::expected<Target, MusicTheoryError> nearest_target(const TargetRules& rules, double pitch) {
  if (!within_midi(rules.max_shift_semitones)) return std::unexpected(targets_error(kMaxShiftText));
  if (!within_midi(pitch)) {
    return std::unexpected(MusicTheoryError::invalid_pitch(kMelodyPitchRangeText));
  }
  // Taking the front is valid because the candidate list always has an entry.
  return target_candidates(rules, pitch).front();
}

// Returns one target per request, in request order. All input is checked first, so a bad span or
// rule gives an error and not a partial result.
std::expected<std::vector<Target>, MusicTheoryError> note_targets(
    std::span<const TargetRequest> requests, const TargetRules& rules,
    std::span<const TargetRegion> regions) {
  if (!within_midi(rules.max_shift_semitones)) return std::unexpected(targets_error(kMaxShiftText));
  for (const TargetRequest& q : requests) {
    if (!within_midi(q.pitch)) {
      return std::unexpected(MusicTheoryError::invalid_pitch(kMelodyPitchRangeText));
    }
    // Both tests are negated so that a NaN motion is refused. A span must have positive length,
    // which the median below relies on.
    if (!(q.start < q.end) || !(std::abs(q.motion) <= 127.0)) {
      return std::unexpected(targets_error(kRequestSpanText));
    }
  }
  for (const TargetRegion& r : regions) {
    if (!within_midi(r.rules.max_shift_semitones)) {
      return std::unexpected(targets_error(kMaxShiftText));
    }
    if (!(r.start < r.end)) return std::unexpected(targets_error(kRegionSpanText));
  }
  // Comparing neighbours is enough to prove order and separation, since each span is already known
  // to be nonempty. Spans that touch are accepted.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    if (requests[i].start < requests[i - 1].end) {
      return std::unexpected(targets_error(kDisjointSpansText));
    }
  }
  for (std::size_t i = 1; i < regions.size(); ++i) {
    if (regions[i].start < regions[i - 1].end) {
      return std::unexpected(targets_error(kDisjointSpansText));
    }
  }
  if (requests.empty()) return std::vector<Target>{};

  const std::size_t n = requests.size();
  std::vector<std::uint64_t> lengths(n);
  for (std::size_t i = 0; i < n; ++i) lengths[i] = requests[i].end - requests[i].start;
  // Only the middle element needs to be in place, so a full sort is avoided. For an even count
  // this takes the upper middle: lengths 100 and 200 give 200.
  std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(n / 2),
                   lengths.end());
  const auto median = static_cast<double>(lengths[n / 2]);  // at least 1: spans are nonempty

  // Per request: its candidates, their best totals and the predecessor each total came from.
  std::vector<std::vector<Target>> candidates(n);
  std::vector<std::vector<double>> totals(n);
  std::vector<std::vector<std::size_t>> previous(n);

  for (std::size_t i = 0; i < n; ++i) {
    const TargetRequest& q = requests[i];
    // Adding half the length to the start avoids the overflow that start + end could cause.
    const std::uint64_t mid = q.start + (q.end - q.start) / 2;
    candidates[i] = target_candidates(rules_at(regions, rules, mid), q.pitch);

    const double length = static_cast<double>(q.end - q.start);
    // Long notes weigh more, by the square root of their length against the median. A median note
    // gets 1.4 and one four times as long gets 2.4; the clamp keeps the result between 0.55 and
    // 3.4.
    const double w = std::min(std::max(std::sqrt(length / median), 0.15), 3.0) + 0.4;

    const std::vector<Target>& cs = candidates[i];
    totals[i].resize(cs.size());
    previous[i].assign(cs.size(), 0);
    for (std::size_t c = 0; c < cs.size(); ++c) {
      const double t = candidate_pitch(cs[c], q.pitch);
      const double d = t - q.pitch;
      // Cost of leaving the sung pitch, growing faster with distance: at weight 1.4, one semitone
      // costs 1.4 and two cost 1.4 * (1.4 + 1.3) = 3.78. Bypass and none keep the sung pitch and
      // cost 0.
      const double node = w * (0.35 * (d * d) + 0.65 * std::abs(d));
      if (i == 0) {
        totals[i][c] = node;
        continue;
      }
      const TargetRequest& prev = requests[i - 1];
      // Silence between the notes, in median note lengths. A rest of one median halves the
      // transition cost below, so links weaken across pauses.
      const double gap = static_cast<double>(q.start - prev.end) / median;
      const double s = q.pitch - prev.pitch;
      // Removes half of each note's own motion from the melodic step, leaving the part those
      // motions do not account for.
      const double e = s - (prev.motion + q.motion) / 2.0;
      double best = std::numeric_limits<double>::infinity();
      std::size_t best_j = 0;
      for (std::size_t j = 0; j < candidates[i - 1].size(); ++j) {
        const double u = t - candidate_pitch(candidates[i - 1][j], prev.pitch);
        const double via = totals[i - 1][j] + transition_cost(s, u, e) / (gap + 1.0);
        // The first predecessor is always taken, so best is set by a real total. The strict
        // comparison keeps the earlier candidate on ties, which is the one nearer to its sung
        // pitch or, at equal distance, the lower.
        if (j == 0 || via < best) {
          best = via;
          best_j = j;
        }
      }
      totals[i][c] = node + best;
      previous[i][c] = best_j;
    }
  }

  // The totals of the last request include the whole chain, so the smallest one marks the best
  // complete path.
  std::size_t chosen = 0;
  for (std::size_t c = 1; c < totals[n - 1].size(); ++c) {
    if (totals[n - 1][c] < totals[n - 1][chosen]) chosen = c;
  }
  std::vector<Target> out(n);
  for (std::size_t i = n; i-- > 0;) {
    out[i] = candidates[i][chosen];
    // Steps to the predecessor stored for the chosen candidate, so the output fills from the back.
    // The first request's entries are all 0, which ends the walk harmlessly.
    chosen = previous[i][chosen];
  }
  return out;
}

}  // namespace harmony_core
