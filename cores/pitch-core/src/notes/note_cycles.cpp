/*
 * Marks the frames of a pitch curve that lie inside vibrato. find_turning_points reduces the curve
 * to alternating highs and lows, and mark_vibrato_cycles slides a window of four such points over
 * it, testing the three swings between them for length, size, smoothness and a steady centre.
 * Accepted windows write their period in frames into the marks, where 0 means no vibrato.
 */
#include "pitch-core/notes/note_cycles.hpp"

#include <algorithm>
#include <cmath>

#include "pcm-core/numeric.hpp"

namespace pitch_core {

namespace {

constexpr float kTurningCents = 49.5f;
constexpr float kCycleLengthRatio = 1.4f;
constexpr float kShortestCycleSeconds = 0.11764706f;  // 8.5 Hz
constexpr float kLongestCycleSeconds = 0.2857143f;    // 3.5 Hz
constexpr float kShortestHalfCycleSeconds = 0.028f;
constexpr float kMinSwingCents = 110.0f;
constexpr float kSwingStepShare = 0.55f;
constexpr float kSwingStepSlackCents = 8.0f;
constexpr float kDriftChangeShare = 0.85f;
constexpr float kDriftLimitCents = 64.0f;
constexpr float kSwingSizeRatio = 2.25f;
constexpr float kMarkMarginShare = 0.15f;
constexpr std::size_t kCyclePollStride = 128;

bool cycle_cancelled_at(std::size_t index, const sync_core::CancelToken& cancel) noexcept {
  return index % kCyclePollStride == 0 && sync_core::is_cancelled(cancel);
}

// With frames of 0.01 s this admits cycles of 12 to 28 frames.
bool cycle_seconds_ok(std::uint64_t frames, float x) noexcept {
  const float seconds = static_cast<float>(frames) * x;
  return seconds >= kShortestCycleSeconds && seconds <= kLongestCycleSeconds;
}

// A swing from turning point `from` to `to`: its size, or nothing when it is below the
// minimum or holds a step too large for a smooth swing.
bool swing_ok(std::span<const float> c, std::uint64_t from, std::uint64_t to,
              float& size) noexcept {
  size = std::fabs(c[to] - c[from]);
  if (!(size >= kMinSwingCents)) return false;
  // The largest step allowed grows with the swing: a swing of 200 cents may hold steps up to 0.55
  // * 200 + 8 = 118 cents.
  const float limit = kSwingStepShare * size + kSwingStepSlackCents;
  for (std::uint64_t j = from; j < to; ++j) {
    if (std::fabs(c[j + 1] - c[j]) > limit) return false;
  }
  return true;
}

}  // namespace

// An extreme is recorded only once the curve has moved 49.5 cents away from it, so small ripples
// leave no points. The curve 0, 60, 100, 40 gives frames 0 and 2; the last low is still open and
// is not reported. On equal values the later frame becomes the extreme.
std::expected<std::vector<std::uint64_t>, NotesError> find_turning_points(
    std::span<const float> c, const sync_core::CancelToken& cancel) {
  enum class State { Start, AfterMinimum, AfterMaximum };
  std::vector<std::uint64_t> turning;
  State state = State::Start;
  std::size_t hi = 0;
  std::size_t lo = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (cycle_cancelled_at(i, cancel)) return std::unexpected(NotesError::cancelled());
    if (state == State::AfterMaximum) {
      if (c[i] <= c[lo]) lo = i;
    } else {
      if (c[i] >= c[hi]) hi = i;
      if (state == State::Start && c[i] <= c[lo]) lo = i;
      if (c[hi] - c[i] >= kTurningCents) {
        turning.push_back(hi);
        state = State::AfterMaximum;
        lo = i;
        continue;
      }
      // While rising, lo still names the minimum already recorded, and the rise test would push it
      // again.
      if (state == State::AfterMinimum) continue;
    }
    // Rise test.
    if (c[i] - c[lo] >= kTurningCents) {
      turning.push_back(lo);
      state = State::AfterMinimum;
      hi = i;
    }
  }
  return turning;
}

std::expected<std::vector<std::uint64_t>, NotesError> mark_vibrato_cycles(
    std::span<const float> c, std::span<const std::uint64_t> turning, float x,
    float change_cents, const sync_core::CancelToken& cancel) {
  const std::uint64_t n = c.size();
  std::vector<std::uint64_t> marks(c.size(), 0);
  if (turning.size() < 4) return marks;
  // The three swing centres may differ by this much: 51 cents for change_cents = 60, but 64 for
  // 100.
  const float drift_limit = std::min(kDriftChangeShare * change_cents, kDriftLimitCents);

  for (std::size_t w = 0; w + 3 < turning.size(); ++w) {
    if (cycle_cancelled_at(w, cancel)) return std::unexpected(NotesError::cancelled());
    const std::uint64_t e0 = turning[w];
    const std::uint64_t e1 = turning[w + 1];
    const std::uint64_t e2 = turning[w + 2];
    const std::uint64_t e3 = turning[w + 3];
    // Turning points out of order or outside the run come from no scan: skip them.
    if (!(e0 < e1 && e1 < e2 && e2 < e3 && e3 < n)) continue;

    // Two overlapping cycle lengths: alike, and of a vibrato's period.
    const std::uint64_t a = e2 - e0;
    const std::uint64_t b = e3 - e1;
    if (static_cast<float>(std::max(a, b)) > kCycleLengthRatio * static_cast<float>(std::min(a, b))) {
      continue;
    }
    if (!cycle_seconds_ok(a, x) || !cycle_seconds_ok(b, x)) continue;
    if (static_cast<float>(e1 - e0) * x < kShortestHalfCycleSeconds ||
        static_cast<float>(e2 - e1) * x < kShortestHalfCycleSeconds ||
        static_cast<float>(e3 - e2) * x < kShortestHalfCycleSeconds) {
      continue;
    }

    // Three smooth swings of a vibrato's size around a steady centre.
    float s0 = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;
    if (!swing_ok(c, e0, e1, s0) || !swing_ok(c, e1, e2, s1) || !swing_ok(c, e2, e3, s2)) {
      continue;
    }
    const float m0 = (c[e0] + c[e1]) / 2.0f;
    const float m1 = (c[e1] + c[e2]) / 2.0f;
    const float m2 = (c[e2] + c[e3]) / 2.0f;
    if (std::max({m0, m1, m2}) - std::min({m0, m1, m2}) > drift_limit) continue;
    if (std::max({s0, s1, s2}) > kSwingSizeRatio * std::min({s0, s1, s2})) continue;

    // Accepted: mark the cycle's middle, widened by a margin, but never closer to the run's
    // ends than one cycle.
    const std::uint64_t p = a + b - (a + b) / 2;
    const std::uint64_t margin =
        pcm_core::saturate_cast<std::uint64_t>(std::round(kMarkMarginShare * static_cast<float>(p)));
    const std::uint64_t from = std::max(e1 > margin ? e1 - margin : 0, p);
    const std::uint64_t to = std::min(e2 + margin, n > p ? n - p : 0);
    for (std::uint64_t j = from; j < to; ++j) marks[j] = p;
  }
  return marks;
}

}  // namespace pitch_core
