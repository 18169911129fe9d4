/*
 * Finds where notes begin inside one run of pitch frames. The pitch becomes a curve in cents,
 * vibrato cycles are marked once for the whole run, and each frame with at least min_note_frames
 * on both sides gets a pitch score and an attack score. boundary_nodes keeps the local peaks of
 * both kinds and adds the run's ends, and partition_note_boundaries chooses among those nodes.
 * Pitch limits scale with change_cents and level limits with reattack_db.
 */
#include "pitch-core/notes/note_boundaries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pitch-core/notes/note_cycles.hpp"
#include "pitch-core/notes/vibrato.hpp"

namespace pitch_core {

namespace {

constexpr std::size_t kPollStride = 128;
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// Pitch-change score.
constexpr float kStepJumpShare = 0.7f;
constexpr float kStepFarShare = 0.6f;
constexpr float kStepSpreadShare = 0.6f;
constexpr float kStepSpreadJumpShare = 0.55f;
constexpr float kStepJumpWeight = 0.85f;
constexpr float kStepSpreadWeight = 0.5f;

// Transition (glide between plateaus) score.
constexpr float kFlatStepShare = 0.38f;
constexpr float kFlatChangeShare = 0.65f;
constexpr float kGlideFlatFactor = 1.5f;
constexpr float kGlideStepShare = 0.35f;
constexpr float kPersistShare = 0.6f;
constexpr float kVibratoJumpShare = 1.5f;
constexpr float kTransitionSlopeWeight = 0.3f;
constexpr float kTransitionExcessCap = 1.2f;
constexpr float kTransitionOffset = 0.25f;

// Attack score.
constexpr float kDipShare = 0.55f;
constexpr float kOnsetMin = 0.3f;
constexpr float kAttackOffset = 0.68f;
constexpr float kSteadyStepShare = 0.85f;
constexpr float kLocalDipShare = 0.3f;
constexpr float kLocalOnsetFactor = 2.1f;
constexpr float kLocalOnsetMin = 0.32f;
constexpr float kLocalOffset = 0.33f;

// Vibrato suppression.
constexpr float kStrongDipFactor = 2.25f;
constexpr float kOnsetAboveNeighbours = 0.12f;

// Index 0 polls too, so a request made before the loop stops it at the first candidate.
bool cancelled_at(std::size_t index, const sync_core::CancelToken& cancel) noexcept {
  return index % kPollStride == 0 && sync_core::is_cancelled(cancel);
}

// Divides by the size, so the span must not be empty. The slices in score_candidate hold at least
// one frame because b runs from m >= 1 to n - m.
float mean_of(std::span<const float> v) noexcept {
  float sum = 0.0f;
  for (float x : v) sum += x;
  return sum / static_cast<float>(v.size());
}

float range_of(std::span<const float> v) noexcept {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return *hi - *lo;
}

// Largest level over frames [from, to); minus infinity for an empty range.
float max_level(std::span<const PitchFrame> run, std::size_t from, std::size_t to) noexcept {
  float best = kMinusInfinity;
  for (std::size_t j = from; j < to; ++j) best = std::max(best, run[j].level_dbfs);
  return best;
}

// What score_candidate reads that is the same for every frame of a run. The spans own nothing, so
// frames, curve and marks must outlive it. c and marks need one entry per frame; onset may be
// shorter, as a missing value counts as 0.
struct Candidate {
  std::span<const PitchFrame> run;
  std::span<const float> c;
  std::span<const float> onset;
  std::span<const std::uint64_t> marks;
  float change;  // C
  float reattack;  // R

  float onset_at(std::size_t j) const noexcept { return j < onset.size() ? onset[j] : 0.0f; }
};

// Score B: frame b is the first frame of a new plateau reached by a short glide.
float transition_score(const Candidate& in, std::size_t b, float far) noexcept {
  const std::span<const float> c = in.c;
  const std::size_t n = c.size();
  const float C = in.change;
  // The plateaus are frames b - 6 to b - 3 and b + 2 to b + 5; the four frames between them belong
  // to the glide. The guard keeps both windows inside the run.
  if (b < 6 || n - b < 7) return 0.0f;
  const std::span<const float> before = c.subspan(b - 6, 4);
  const std::span<const float> after = c.subspan(b + 2, 4);
  const float pre = mean_of(before);
  const float post = mean_of(after);
  const float d = post - pre;
  const float sgn = d >= 0.0f ? 1.0f : -1.0f;
  const float mid = (pre + post) / 2.0f;
  const float size = std::fabs(d);
  // Negated so that a NaN is refused too. With the next line it picks the frame where the curve
  // crosses the midpoint: b at or beyond it, b - 1 not yet beyond.
  if (!((c[b] - mid) * sgn >= 0.0f)) return 0.0f;
  if (size < C || (c[b - 1] - mid) * sgn > 0.0f) return 0.0f;
  const float flat = std::max(range_of(before), range_of(after));
  // Both plateaus must be flat compared with the step and with C: for C = 100 and a step of 200
  // cents the limit is min(76, 65) = 65 cents.
  if (flat >= std::min(kFlatStepShare * size, kFlatChangeShare * C)) return 0.0f;
  const float g = (c[b + 1] - c[b - 2]) * sgn;
  // g is the change from b - 2 to b + 1 in the step's direction. With flat = 10 and size = 200 it
  // must reach max(15, 70) = 70 cents, so a slow drift is no glide.
  if (std::max(kGlideFlatFactor * flat, kGlideStepShare * size) > g) return 0.0f;
  if ((far - pre) * sgn < kPersistShare * C) return 0.0f;
  const std::size_t e = std::min(b + 11, n);
  const bool in_cycles =
      std::any_of(in.marks.begin() + static_cast<std::ptrdiff_t>(b),
                  in.marks.begin() + static_cast<std::ptrdiff_t>(e),
                  [](std::uint64_t mark) { return mark != 0; });
  if (in_cycles) {
    // Inside vibrato a glide must not jump: a big step there is a swing, not a glide.
    for (std::size_t j = b + 2; j + 1 < e; ++j) {
      if (std::fabs(c[j + 1] - c[j]) >= kVibratoJumpShare * C) return 0.0f;
    }
  }
  // With C = 100, size = 200 and g = 180 this is 0.27 + 1.0 + 0.25 = 1.52. The cap limits what a
  // very wide leap can gain.
  return kTransitionSlopeWeight * g / size + std::min((size - C) / C, kTransitionExcessCap) +
         kTransitionOffset;
}

// Rates frame b as the first frame of a new note. The pitch score is the better of step and glide,
// the attack score comes from level and onset, and vibrato may then cancel either. b must be at
// least 1, since frame b - 1 is read.
BoundaryScore score_candidate(const Candidate& in, const VibratoLags& lags, std::size_t b) {
  const std::span<const float> c = in.c;
  const std::size_t n = c.size();
  const float C = in.change;
  const float R = in.reattack;

  const std::span<const float> left = c.subspan(b >= 4 ? b - 4 : 0, b >= 4 ? 4 : b);
  const std::span<const float> right = c.subspan(b, std::min<std::size_t>(4, n - b));
  const float mean_left = mean_of(left);
  const float step_size = std::fabs(mean_of(right) - mean_left);
  const float jump = std::fabs(c[b] - c[b - 1]);
  const float spread = std::max(range_of(left), range_of(right));
  const std::size_t e_far = std::min(b + 11, n);
  const float far = (c[e_far - 3] + c[e_far - 2] + c[e_far - 1]) / 3.0f;

  // Score A: a step to a new level.
  float a = 0.0f;
  bool step_refused = step_size < C;
  // A small jump is refused when the pitch is back near the old level at far, the mean of frames b
  // + 8 to b + 10. With five or fewer frames left, far overlaps the frames right after b, so only
  // the spread test remains.
  if (b + 5 < n) {
    if (jump < kStepJumpShare * C && std::fabs(far - mean_left) < kStepFarShare * C) {
      step_refused = true;
    }
    if (spread > kStepSpreadShare * C && jump < kStepSpreadJumpShare * C) step_refused = true;
  } else if (jump < kStepSpreadJumpShare * C && spread > kStepSpreadShare * C) {
    step_refused = true;
  }
  if (!step_refused) {
    // With C = 100, step 150, jump 120 and spread 20: 1.5 + 1.02 - 0.1 - 1 = 1.42.
    a = std::max(0.0f, step_size / C + kStepJumpWeight * jump / C -
                           kStepSpreadWeight * spread / C - 1.0f);
  }
  float ps = std::max(a, transition_score(in, b, far));

  // Score S: a dip in level with a spectral onset.
  const float dip =
      std::min(max_level(in.run, b >= 6 ? b - 6 : 0, b - 1), max_level(in.run, b, std::min(b + 4, n))) -
      std::min(in.run[b - 1].level_dbfs, in.run[b].level_dbfs);
  // The dip counts from the lower of the two peaks around b, so a plain fade gives little: peaks
  // of -20 and -22 dBFS around a low of -34 make 12 dB. For b = 1 the left range is empty, the dip
  // is minus infinity and no attack scores.
  const float o = std::max(in.onset_at(b), in.onset_at(b + 1));
  float s = 0.0f;
  // A full dip counts alone, a dip of 0.55 R only with an onset of 0.3. That weakest pair still
  // scores 0.6 + 0.55 - 0.68 = 0.47.
  if (dip >= R || (dip >= kDipShare * R && o >= kOnsetMin)) {
    s = 2.0f * o + dip / R - kAttackOffset;
  }
  // On a steady pitch a shallower dip is enough if the onset stands out. The average leaves out b
  // - 2 to b + 2, so that the candidate's own onset does not raise the bar it has to pass.
  if (b >= 6 && n - b >= 7 && step_size <= kSteadyStepShare * C && dip >= kLocalDipShare * R) {
    float local_sum = 0.0f;
    for (std::size_t j : {b - 6, b - 5, b - 4, b - 3, b + 3, b + 4, b + 5, b + 6}) {
      local_sum += in.onset_at(j);
    }
    const float local = local_sum / 8.0f;
    if (o >= std::max(kLocalOnsetFactor * local, kLocalOnsetMin)) {
      s = std::max(s, dip / R + kLocalOffset + o - local);
    }
  }

  // Inside vibrato the pitch swings are no note changes, and only a clear re-attack counts.
  if (ps > 0.0f || s > 0.0f) {
    const VibratoHit hit = vibrato_at(lags, c, b, C);
    const bool in_vibrato = hit.found || in.marks[b] != 0;
    if (in_vibrato) {
      const std::uint64_t period = hit.found ? hit.period : in.marks[b];
      ps = 0.0f;
      // A dip of 2.25 R or more stands without comparing onsets. For b = 40 and a period of 10 the
      // windows below are frames 29 to 32 and 49 to 52: b and b + 1 moved by one period, with a
      // frame to spare on either side.
      if (s > 0.0f && dip < kStrongDipFactor * R) {
        // The onsets one period earlier and later: a vibrato cycle may bring its own.
        const std::uint64_t before_from = b > period + 1 ? b - period - 1 : 0;
        const std::uint64_t before_to = std::min<std::uint64_t>(b > period ? b - period + 3 : 3, n);
        const std::uint64_t e = std::min<std::uint64_t>(b + period, n);
        const std::uint64_t after_to = std::min<std::uint64_t>(e + 3, n);
        float neighbour = 0.0f;
        for (std::uint64_t j = before_from; j < before_to; ++j) {
          neighbour = std::max(neighbour, in.onset_at(static_cast<std::size_t>(j)));
        }
        for (std::uint64_t j = e - 1; j < after_to; ++j) {
          neighbour = std::max(neighbour, in.onset_at(static_cast<std::size_t>(j)));
        }
        if (!(dip >= R && o >= neighbour + kOnsetAboveNeighbours)) s = 0.0f;
      }
    }
  }
  return {ps, s};
}

// Peak test of one score kind at candidate k.
template <class Get>
bool is_peak(std::span<const BoundaryScore> scores, std::size_t k, Get get) noexcept {
  const float v = get(scores[k]);
  if (!(v > 0.0f)) return false;
  for (std::size_t back = 1; back <= 2 && back <= k; ++back) {
    if (!(v > get(scores[k - back]))) return false;
  }
  for (std::size_t ahead = 1; ahead <= 2 && k + ahead < scores.size(); ++ahead) {
    if (!(v >= get(scores[k + ahead]))) return false;
  }
  return true;
}

}  // namespace

std::vector<float> run_cents(std::span<const PitchFrame> run) {
  std::vector<float> c(run.size(), 0.0f);
  for (std::size_t i = 0; i < run.size(); ++i) {
    // In float on purpose (cents above 1 Hz): cents_between works in double and would move
    // the boundary scores by a last bit.
    if (run[i].pitch) c[i] = 1200.0f * std::log2(*run[i].pitch);
  }
  return c;
}

namespace {

// Callers must ensure m >= 1 and n >= 2 m, or the unsigned n - 2 * m wraps. For n = 20 and m = 5,
// b runs from 5 to 15, which makes 20 - 10 + 1 = 11 scores.
std::expected<std::vector<BoundaryScore>, NotesError> scores_of(
    std::span<const PitchFrame> run, std::span<const float> c, std::span<const float> onset,
    const NoteSegmentationSettings& settings, float x, const sync_core::CancelToken& cancel) {
  const std::size_t n = run.size();
  const std::size_t m = settings.min_note_frames;
  const VibratoLags lags = vibrato_lags(x);

  auto turning = find_turning_points(c, cancel);
  if (!turning) return std::unexpected(std::move(turning.error()));
  auto marks = mark_vibrato_cycles(c, *turning, x, settings.change_cents, cancel);
  if (!marks) return std::unexpected(std::move(marks.error()));

  const Candidate in{run, c, onset, *marks, settings.change_cents, settings.reattack_db};
  std::vector<BoundaryScore> scores;
  scores.reserve(n - 2 * m + 1);
  for (std::size_t b = m; b <= n - m; ++b) {
    if (cancelled_at(b - m, cancel)) return std::unexpected(NotesError::cancelled());
    scores.push_back(score_candidate(in, lags, b));
  }
  return scores;
}

}  // namespace

// Entry k of the result belongs to frame min_note_frames + k. A run too short for two notes gives
// an empty list, not an error.
std::expected<std::vector<BoundaryScore>, NotesError> note_boundary_scores(
    std::span<const PitchFrame> run, std::span<const float> onset,
    const NoteSegmentationSettings& settings, float frame_seconds,
    const sync_core::CancelToken& cancel) {
  const std::size_t m = settings.min_note_frames;
  if (m == 0 || run.size() < 2 * m) return std::vector<BoundaryScore>{};
  const std::vector<float> c = run_cents(run);
  return scores_of(run, c, onset, settings, frame_seconds, cancel);
}

// Pitch and attack are tested for peaks separately, since the two may peak on different frames; a
// frame that is a peak in both takes the larger strength. Nodes come out in ascending frame order.
std::vector<BoundaryNode> boundary_nodes(std::span<const BoundaryScore> scores,
                                         std::uint32_t min_note_frames, std::uint64_t n) {
  std::vector<BoundaryNode> nodes;
  nodes.push_back({0, 0.0f});
  const auto pitch = [](const BoundaryScore& s) { return s.pitch; };
  const auto attack = [](const BoundaryScore& s) { return s.attack; };
  for (std::size_t k = 0; k < scores.size(); ++k) {
    const float from_pitch = is_peak(scores, k, pitch) ? scores[k].pitch : 0.0f;
    const float from_attack = is_peak(scores, k, attack) ? scores[k].attack : 0.0f;
    const float strength = std::max(from_pitch, from_attack);
    if (strength > 0.0f) nodes.push_back({min_note_frames + k, strength});
  }
  nodes.push_back({n, 0.0f});
  return nodes;
}

std::expected<std::vector<std::uint64_t>, NotesError> detect_note_boundaries(
    std::span<const PitchFrame> run, std::span<const float> onset,
    const NoteSegmentationSettings& settings, float frame_seconds,
    const sync_core::CancelToken& cancel) {
  const std::size_t n = run.size();
  const std::size_t m = settings.min_note_frames;
  // Too short to hold two notes, so the run stays whole between its two ends.
  if (m == 0 || n < 2 * m) return std::vector<std::uint64_t>{0, n};

  const std::vector<float> c = run_cents(run);
  auto scores = scores_of(run, c, onset, settings, frame_seconds, cancel);
  if (!scores) return std::unexpected(std::move(scores.error()));
  const std::vector<BoundaryNode> nodes = boundary_nodes(*scores, settings.min_note_frames, n);
  return partition_note_boundaries(nodes, c, settings.min_note_frames, settings.change_cents,
                                   cancel);
}

}  // namespace pitch_core
