/*
 * Runs a stereo delay with eight taps over two history lines, left and right. A tick refreshes the
 * derived gains and filter cutoffs at half-millisecond intervals, turns the base time or tempo
 * into a delay in samples, moves the tap fades toward it and sums the taps into the wet signal.
 * One chosen tap is then filtered, crossfed, limited and pushed back into the lines with the
 * input. Reads come before the push, so both lines must advance together. While no tap is fading,
 * the sum comes from packed SIMD lanes that must match the one-by-one loop; reset makes the next
 * tick start without fades.
 */
#include "fx-core/units/pattern_delay.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "pcm-core/decibel.hpp"
#include "primitives/cubic_lanes.hpp"
#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/numeric.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {

// Positions in the flat parameter array. From kPatternFirstTap (14) on, tap t owns three values:
// time factor at 14 + 3t, level at 15 + 3t, pan at 16 + 3t. Reordering these breaks the defaults
// table and saved cache order alike.
enum : std::size_t {
  kPatternDryWet = 0,
  kPatternBaseTime,
  kPatternDivision,
  kPatternFeedback,
  kPatternFeedbackTap,
  kPatternCrossfeed,
  kPatternFeedbackLowCut,
  kPatternFeedbackHighCut,
  kPatternWetLowCut,
  kPatternWetHighCut,
  kPatternDuckDepth,
  kPatternDuckRecovery,
  kPatternWidth,
  kPatternTrim,
  kPatternFirstTap
};

// Beats per division. Entry 0 is not read, because division 0 takes the base time in milliseconds.
// Division 2 at 120 bpm gives 0.75 * 60000 / 120 = 375 ms.
constexpr double kDivisionBeats[8] = {0.0, 1.0, 0.75, 2.0 / 3.0, 0.5, 0.375, 1.0 / 3.0, 0.25};

// NaN compares unequal to everything, so a cache filled with it makes the next pattern_derive
// recompute every value.
constexpr double kPatternNan = std::numeric_limits<double>::quiet_NaN();

// A NaN on either side counts as changed, so a NaN parameter is derived again on each pass instead
// of sticking.
bool pattern_changed(double cached, double value) { return !(cached == value); }

void pattern_derive(PatternDelay& d) {
  const auto& p = d.parameters;
  auto& c = d.cache;
  // The cache has its own slot order, not the enum's: 0 and 1 feedback cuts, 2 and 3 wet cuts, 4
  // duck depth, 5 duck recovery, 6 width, 7 trim. The assignment at the end must keep it.
  if (pattern_changed(c[0], p[kPatternFeedbackLowCut]) ||
      pattern_changed(c[1], p[kPatternFeedbackHighCut])) {
    // On the first frame after a reset d.initialised is still false here, because the tick sets it
    // after this call.
    set_smoothed_cutoff(d.feedback_filters, d.initialised, p[kPatternFeedbackLowCut],
                        p[kPatternFeedbackHighCut]);
  }
  if (pattern_changed(c[2], p[kPatternWetLowCut]) || pattern_changed(c[3], p[kPatternWetHighCut]) ||
      pattern_changed(c[6], p[kPatternWidth])) {
    set_smoothed_cutoff(d.wet, d.wet.started, p[kPatternWetLowCut], p[kPatternWetHighCut]);
    // A non-finite width leaves the earlier target in force. Until the wet filters have started,
    // the current width is set along with the target, so there is nothing left to glide.
    if (std::isfinite(p[kPatternWidth])) {
      d.wet.width_target = std::clamp(p[kPatternWidth], 0.0, 2.0);
      if (!d.wet.started) d.wet.width = d.wet.width_target;
    }
  }
  if (pattern_changed(c[4], p[kPatternDuckDepth])) {
    // Gain minus one, so that the tick can divide the wet signal by 1 + envelope * factor. With 3
    // dB the factor is about 0.413: a full-scale envelope divides by 1.413, an envelope of 0 by
    // exactly 1.
    d.duck_factor = static_cast<float>(pcm_core::db_to_gain(p[kPatternDuckDepth]) - 1.0);
  }
  if (pattern_changed(c[5], p[kPatternDuckRecovery])) {
    d.release = static_cast<float>(one_pole::time(p[kPatternDuckRecovery], d.rate));
  }
  if (pattern_changed(c[7], p[kPatternTrim]))
    d.trim = static_cast<float>(pcm_core::db_to_gain(p[kPatternTrim]));
  c = {p[kPatternFeedbackLowCut], p[kPatternFeedbackHighCut],
       p[kPatternWetLowCut],      p[kPatternWetHighCut],
       p[kPatternDuckDepth],      p[kPatternDuckRecovery],
       p[kPatternWidth],          p[kPatternTrim]};
}

// The same samples as reads at the delay, from positions kept between frames.
const PatternDelay::TapPlan& tap_plan(PatternDelay& d, PatternDelay::TapPlan& c, double delay) {
  // The filter-like setup of a read is redone only when the delay differs from the stored one; a
  // NaN delay fails the comparison and is planned anew on each call.
  if (!(c.delay == delay)) {
    c.delay = delay;
    c.left = history_tap_cubic(d.left, delay);
    c.right = history_tap_cubic(d.right, delay);
    c.linear = history_tap_linear(delay);
  }
  return c;
}

[[gnu::always_inline]] inline float pattern_tap_read(PatternDelay& d, const HistoryBuffer& line,
                                                    std::size_t tap, float weight) {
  const DelayCrossfade& f = d.taps[tap];
  // The new delay is read first, since a finished fade (weight 1) needs nothing else. Otherwise
  // the two reads are blended: old 0.4, new 0.8 and weight 0.25 give 0.5.
  const float b = history_read_linear_tap(line, tap_plan(d, d.plan_to[tap], f.to).linear);
  if (weight == 1.0F) return b;
  const float a = history_read_linear_tap(line, tap_plan(d, d.plan_from[tap], f.from).linear);
  return a + (b - a) * weight;
}

using F64x2 = double __attribute__((vector_size(16)));

// The lanes still hold what the tap parameters and delays give.
[[gnu::always_inline]] inline bool lanes_current(const PatternDelay& d) {
  const PatternDelay::TapLanes& lanes = d.lanes;
  if (!lanes.valid) return false;
  using Mask = decltype(F64x2{} == F64x2{});
  // Zero minus one sets all bits; the comparisons below can only clear them. A NaN clears its lane
  // too, so lanes holding NaN count as stale.
  Mask same = Mask{} - 1;
  // Eight taps of three doubles, compared in pairs. memcpy loads them without asking for 16-byte
  // alignment.
  for (std::size_t i = 0; i < 24; i += 2) {
    F64x2 now;
    F64x2 then;
    std::memcpy(&now, d.parameters.data() + kPatternFirstTap + i, sizeof now);
    std::memcpy(&then, lanes.tap_parameters.data() + i, sizeof then);
    same &= now == then;
  }
  for (std::size_t t = 0; t < 8; t += 2) {
    const F64x2 now = {d.taps[t].to, d.taps[t + 1].to};
    F64x2 then;
    std::memcpy(&then, lanes.delays.data() + t, sizeof then);
    same &= now == then;
  }
  return (same[0] & same[1]) != 0;
}

// The taps with a level in order, at their `to` delays (equal lines give equal read
// positions for both). Unused lanes of the last group read where the first tap reads and
// add +0, which leaves a sum begun at +0 as it is. Not valid when a delay is outside the
// lines.
void build_lanes(PatternDelay& d) {
  PatternDelay::TapLanes& lanes = d.lanes;
  const auto& p = d.parameters;
  // Cleared first so that an early return leaves the lanes unusable and the tick falls back to
  // single reads.
  lanes.valid = false;
  lanes.count = 0;
  for (std::size_t t = 0; t < 8; ++t) {
    const auto level = static_cast<float>(p[kPatternFirstTap + 3 * t + 1]);
    // Silent taps take no lane. The default levels 0.84, 0.39, 0.53, 0.26 and four zeros pack into
    // a single group of four.
    if (level == 0.0F) continue;
    const HistoryTap to = tap_plan(d, d.plan_to[t], d.taps[t].to).left;
    // Whole delays are stored as signed 32-bit integers, so larger ones cannot be represented in a
    // lane.
    if (!to.inside || to.whole > 2147483647) return;
    const std::uint32_t i = lanes.count++;
    lanes.whole[i] = static_cast<std::int32_t>(to.whole);
    lanes.fraction[i] = to.fraction;
    lanes.level[i] = level;
    lanes.pan[i] = static_cast<float>(p[kPatternFirstTap + 3 * t + 2]);
  }
  // With no audible tap, slot 0 copies itself; that is harmless because the tick skips tap_sums
  // when count is 0.
  for (std::uint32_t i = lanes.count; i < 8; ++i) {
    lanes.whole[i] = lanes.whole[0];
    lanes.fraction[i] = 0.0F;
    lanes.level[i] = 0.0F;
    lanes.pan[i] = 0.0F;
  }
  // Keys for lanes_current, stored last and only for lanes that were completely built.
  std::copy(p.begin() + kPatternFirstTap, p.end(), lanes.tap_parameters.begin());
  for (std::size_t t = 0; t < 8; ++t) lanes.delays[t] = d.taps[t].to;
  lanes.valid = true;
}

// The tap sums from the lanes, taps added in order as the one-by-one reads add them. False,
// with nothing summed, when a tap's neighbours are not side by side in the lines.
[[gnu::always_inline]] inline bool tap_sums(const PatternDelay& d, std::uint64_t position,
                                            std::uint64_t capacity, float& sum_l, float& sum_r) {
  const PatternDelay::TapLanes& lanes = d.lanes;
  // Rounds up to whole groups: 5 taps need 2 groups, with 3 padding lanes.
  const std::size_t groups = (lanes.count + 3) / 4;
  alignas(16) std::int32_t index[8];
  bool fits = true;
  // Indices for every group are found before anything is added, so a false return leaves sum_l and
  // sum_r untouched for the scalar loop.
  for (std::size_t g = 0; g < 4 * groups; g += 4) {
    const __m128i whole = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.whole + g));
    // The narrowing casts keep their values because the tick has checked position < capacity <=
    // 2147483647.
    fits &= newest_neighbours(static_cast<std::int32_t>(position),
                              static_cast<std::int32_t>(capacity), whole, index + g);
  }
  if (!fits) return false;
  const float* left = d.left.samples.data();
  const float* right = d.right.samples.data();
  const __m128 sign = _mm_set1_ps(-0.0F);
  const __m128 one = _mm_set1_ps(1.0F);
  // Element 0 carries the left sum and element 1 the right through the groups.
  __m128 sum = _mm_setr_ps(sum_l, sum_r, 0.0F, 0.0F);
  for (std::size_t g = 0; g < 4 * groups; g += 4) {
    const __m128 t = _mm_load_ps(lanes.fraction + g);
    const __m128 yl = cubic_reads(left, index + g, t);
    const __m128 yr = cubic_reads(right, index + g, t);
    const __m128 pan = _mm_load_ps(lanes.pan + g);
    const __m128 level = _mm_load_ps(lanes.level + g);
    // Clearing the sign bit gives |pan|.
    const __m128 a = _mm_andnot_ps(sign, pan);
    const __m128 rest = _mm_sub_ps(one, a);
    // The products are grouped as in the scalar loop of pattern_delay_tick. Float multiplication
    // is not associative, so regrouping them here alone could change the last bits whenever
    // playback switches between the two paths.
    const __m128 m = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(yl, yr), _mm_set1_ps(0.70710677F)), a);
    const __m128 plain = _mm_mul_ps(level, rest);
    const __m128 left_neg = _mm_mul_ps(level, _mm_add_ps(_mm_mul_ps(rest, yl), m));
    const __m128 left_pos = _mm_mul_ps(plain, yl);
    const __m128 right_neg = _mm_mul_ps(plain, yr);
    const __m128 right_pos = _mm_mul_ps(level, _mm_add_ps(_mm_mul_ps(rest, yr), m));
    const __m128 negative = _mm_cmplt_ps(pan, _mm_setzero_ps());
    // Zero times a negative sample is -0 and zero times infinity is NaN. The mask turns silent
    // lanes into +0, as if the scalar loop had skipped them.
    const __m128 live = _mm_cmpneq_ps(level, _mm_setzero_ps());
    const __m128 add_l = _mm_and_ps(
        live, _mm_or_ps(_mm_and_ps(negative, left_neg), _mm_andnot_ps(negative, left_pos)));
    const __m128 add_r = _mm_and_ps(
        live, _mm_or_ps(_mm_and_ps(negative, right_neg), _mm_andnot_ps(negative, right_pos)));
    sum = add_in_order(sum, add_l, add_r);
  }
  sum_l = _mm_cvtss_f32(sum);
  sum_r = _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 1));
  return true;
}

std::pair<double, double> pattern_tap_read_stereo(PatternDelay& d,
                                                  const std::array<float, 8>& weights,
                                                  float tap_weight) {
  // In feedback_tap, `to` and `from` hold tap numbers, not delays. The tick supplies whole numbers
  // from 0 to 7, which keeps the casts and array accesses in range.
  const auto to = static_cast<std::size_t>(d.feedback_tap.to);
  const double l = pattern_tap_read(d, d.left, to, weights[to]);
  const double r = pattern_tap_read(d, d.right, to, weights[to]);
  // Two fades can overlap: each read above already blends that tap's old and new delay by its own
  // weight, and this one blends between the old and new tap.
  if (tap_weight == 1.0F) return {l, r};
  const auto from = static_cast<std::size_t>(d.feedback_tap.from);
  const double fl = pattern_tap_read(d, d.left, from, weights[from]);
  const double fr = pattern_tap_read(d, d.right, from, weights[from]);
  return {fl + (l - fl) * tap_weight, fr + (r - fr) * tap_weight};
}

// Each tap's crossfade toward its time factor x base: restarted on the first frame, else
// stepped.
void step_taps(PatternDelay& d, double base, std::array<float, 8>& weights) {
  const auto& p = d.parameters;
  for (std::size_t t = 0; t < 8; ++t) {
    // Delay in samples. At 48 kHz a base of 360 ms is 17280 samples, so factor 0.5 asks for 8640.
    const double target = p[kPatternFirstTap + 3 * t] * base;
    if (!d.initialised) {
      // Equal ends and a full counter describe a finished fade, so the first frame reads the
      // target directly.
      d.taps[t] = {target, target, d.fade_frames};
      weights[t] = 1.0F;
    } else {
      weights[t] = crossfade_step(d.taps[t], target, d.fade_frames);
    }
  }
}

// Every tap's fade is complete and its target unchanged, so each step would leave it as it
// is with weight 1. The targets are worked out two at a time.
[[gnu::always_inline]] inline bool taps_resting(const PatternDelay& d, double base) {
  using Mask = decltype(F64x2{} == F64x2{});
  std::uint64_t moving = 0;
  // XOR is zero only for a counter equal to fade_frames, and OR keeps every difference, so one
  // test covers the eight taps without branching on each.
  for (const DelayCrossfade& f : d.taps) moving |= f.counter ^ d.fade_frames;
  if (moving != 0) return false;
  const auto& p = d.parameters;
  Mask same = Mask{} - 1;
  for (std::size_t t = 0; t < 8; t += 2) {
    const F64x2 factor = {p[kPatternFirstTap + 3 * t], p[kPatternFirstTap + 3 * t + 3]};
    const F64x2 to = {d.taps[t].to, d.taps[t + 1].to};
    // Exact equality works because step_taps forms its target with the same multiplication. A NaN
    // factor never equals itself and keeps the tick on the stepping path.
    same &= factor * base == to;
  }
  return (same[0] & same[1]) != 0;
}

double soft_limit(double x) {
  // Values up to 1 in magnitude pass unchanged; above that the curve bends toward 2, so 2 becomes
  // 1.5 and 4 becomes 1.75. Value and slope both match at 1, which avoids a corner. NaN fails the
  // comparison and is returned as it is.
  const double a = std::fabs(x);
  return a > 1.0 ? std::copysign(2.0 - 1.0 / a, x) : x;
}

}  // namespace

std::array<double, kPatternDelayParameters> pattern_delay_defaults() {
  std::array<double, kPatternDelayParameters> p = {0.3, 360, 0, 0.28, 2, 0.25, 90, 6600,
                                                   70,  0,   3, 190,  1, -1.5};
  // Rows are factor, level, pan. The last four taps are silent but still have times, so they can
  // serve as the feedback tap.
  constexpr double taps[8][3] = {{0.5, 0.84, -0.6}, {0.75, 0.39, 0.65}, {1, 0.53, 0},
                                 {1.5, 0.26, 0.8},  {2, 0, -0.7},       {2.5, 0, 0.65},
                                 {3, 0, -0.45},     {4, 0, 0.35}};
  for (std::size_t t = 0; t < 8; ++t) {
    for (std::size_t k = 0; k < 3; ++k) p[kPatternFirstTap + 3 * t + k] = taps[t][k];
  }
  return p;
}

PatternDelay pattern_delay_new(const StereoHistoryLayout& layout,
                               std::span<const double, kPatternDelayParameters> parameters) {
  PatternDelay d;
  d.rate = layout.rate;
  d.fade_frames = crossfade_frames(d.rate);
  for (auto& t : d.taps) t = {0.0, 0.0, d.fade_frames};
  d.feedback_tap = {0.0, 0.0, d.fade_frames};
  // Forces the first tick to derive all gains, coefficients and cutoffs, which are not computed
  // here.
  d.cache.fill(kPatternNan);
  d.left = history_buffer_zeroed(layout.left.capacity);
  d.right = history_buffer_zeroed(layout.right.capacity);
  std::copy(parameters.begin(), parameters.end(), d.parameters.begin());
  d.feedback_filters = wet_filter_pair_new(d.rate);
  d.wet = wet_filter_pair_new(d.rate);
  // The attack is fixed; the release follows a parameter and is left to pattern_derive.
  d.attack = static_cast<float>(one_pole::time(4.0, d.rate));
  return d;
}

// Clears the sound but keeps the parameters and buffer sizes. Tap plans and lanes may stay, since
// they are keyed by delays and tap parameters, not by samples. The zero countdown and NaN cache
// make the next tick derive at once, and initialised = false makes it set the taps without a fade.
void pattern_delay_reset(PatternDelay& d) {
  std::fill(d.left.samples.begin(), d.left.samples.end(), 0.0F);
  std::fill(d.right.samples.begin(), d.right.samples.end(), 0.0F);
  d.left.position = 0;
  d.right.position = 0;
  wet_filter_snap(d.feedback_filters);
  wet_filter_snap(d.wet);
  d.initialised = false;
  d.envelope = 0.0F;
  d.countdown = 0;
  d.cache.fill(kPatternNan);
}

std::pair<float, float> pattern_delay_tick(PatternDelay& d, float in_l, float in_r,
                                           double tempo) MERROW_NONBLOCKING {
  const auto& p = d.parameters;
  if (d.countdown == 0) {
    // At 48 kHz this is 24, so the countdown restarts at 23 and derivation runs once in 24 frames.
    // Rates below 2000 give 0 and derive on each frame.
    const auto per_half_ms = pcm_core::saturate_cast<std::uint64_t>(std::floor(d.rate / 2000.0));
    d.countdown = per_half_ms > 0 ? per_half_ms - 1 : 0;
    pattern_derive(d);
  } else {
    --d.countdown;
  }

  // Rounding is repeated only when the parameter changes; 1.5 becomes 2 and anything above 7
  // becomes 7, the last table entry.
  if (!(p[kPatternDivision] == d.division_read)) {
    d.division_read = p[kPatternDivision];
    d.division = std::min<std::uint64_t>(
        pcm_core::saturate_cast<std::uint64_t>(std::round(p[kPatternDivision])), 7);
  }
  const std::uint64_t division = d.division;
  double ms = p[kPatternBaseTime];
  if (division != 0) {
    // A missing, zero or negative tempo counts as 120 bpm, which also keeps the division below
    // from dividing by zero.
    const double bpm = (std::isfinite(tempo) && tempo > 0.0) ? tempo : 120.0;
    ms = kDivisionBeats[division] * 60000.0 / bpm;
  }
  // The limits apply to tempo-based times too: one beat at 30 bpm is 2000 ms and is cut to 1500.
  const double base = d.rate * 0.001 * (std::isnan(ms) ? 360.0 : std::clamp(ms, 20.0, 1500.0));

  std::array<float, 8> weights{};
  // The initialised test is needed because a new delay already has full counters, yet its first
  // frame must go through step_taps.
  const bool resting = d.initialised && taps_resting(d, base);
  if (resting) {
    weights.fill(1.0F);
  } else {
    step_taps(d, base, weights);
  }
  if (!(p[kPatternFeedbackTap] == d.feedback_tap_read)) {
    d.feedback_tap_read = p[kPatternFeedbackTap];
    d.feedback_tap_index = static_cast<double>(std::min<std::uint64_t>(
        pcm_core::saturate_cast<std::uint64_t>(std::floor(p[kPatternFeedbackTap])), 7));
  }
  const double tap_index = d.feedback_tap_index;
  float tap_weight = 1.0F;
  if (!d.initialised) {
    d.feedback_tap = {tap_index, tap_index, d.fade_frames};
  } else {
    tap_weight = crossfade_step(d.feedback_tap, tap_index, d.fade_frames);
  }
  // Must follow pattern_derive, step_taps and the feedback tap setup, which all read the flag to
  // recognise the first frame.
  d.initialised = true;

  float sum_l = 0.0F;
  float sum_r = 0.0F;
  // While every tap rests the taps are read in lanes; otherwise one by one.
  const std::uint64_t capacity = d.left.samples.size();
  const std::uint64_t position = d.left.position;
  // One set of indices serves both lines, so their sizes and positions must agree; the upper limit
  // lets those indices be 32-bit.
  bool in_lanes = resting && capacity == d.right.samples.size() &&
                  position == d.right.position && position < capacity && capacity <= 2147483647;
  if (in_lanes && !lanes_current(d)) build_lanes(d);
  in_lanes = in_lanes && d.lanes.valid &&
             (d.lanes.count == 0 || tap_sums(d, position, capacity, sum_l, sum_r));
  for (std::size_t t = 0; t < 8 && !in_lanes; ++t) {
    const auto level = static_cast<float>(p[kPatternFirstTap + 3 * t + 1]);
    // Only the audible sum skips a silent tap. Its fade was still stepped above, because the
    // feedback path may read it whatever its level.
    if (level == 0.0F) continue;
    const PatternDelay::TapPlan& to = tap_plan(d, d.plan_to[t], d.taps[t].to);
    float yl = history_read_cubic_tap(d.left, to.left);
    float yr = history_read_cubic_tap(d.right, to.right);
    if (weights[t] != 1.0F) {
      const PatternDelay::TapPlan& from = tap_plan(d, d.plan_from[t], d.taps[t].from);
      const float al = history_read_cubic_tap(d.left, from.left);
      const float ar = history_read_cubic_tap(d.right, from.right);
      yl = al + (yl - al) * weights[t];
      yr = ar + (yr - ar) * weights[t];
    }
    const auto pan = static_cast<float>(p[kPatternFirstTap + 3 * t + 2]);
    const float a = std::fabs(pan);
    // Panning moves sound across rather than just lowering one side. At pan -0.6 the left gets 0.4
    // * yl plus 0.6 * 0.7071 * (yl + yr), and the right keeps 0.4 * yr. At pan 1 the left is
    // silent and the right carries the scaled sum of both.
    const float m = (yl + yr) * 0.70710677F * a;
    if (pan < 0.0F) {
      sum_l += level * ((1.0F - a) * yl + m);
      sum_r += level * (1.0F - a) * yr;
    } else {
      sum_l += level * (1.0F - a) * yl;
      sum_r += level * ((1.0F - a) * yr + m);
    }
  }

  auto [fl, fr] = pattern_tap_read_stereo(d, weights, tap_weight);
  // Both filters work on fl and fr in place, so cuts build up with each trip around the loop.
  smoothed_filter_tick(d.feedback_filters.low_cut, fl, fr, true);
  smoothed_filter_tick(d.feedback_filters.high_cut, fl, fr, false);
  const double c = p[kPatternCrossfeed];
  const double g = p[kPatternFeedback];
  // Crossfeed 0 keeps the sides apart, 0.5 returns the same mix to both and 1 swaps them. Limiting
  // comes before the gain, so a finite return stays below 2 * |g|.
  const double back_l = soft_limit((1.0 - c) * fl + c * fr) * g;
  const double back_r = soft_limit(c * fl + (1.0 - c) * fr) * g;
  // A non-finite input is written as 0, since it would otherwise circulate through the feedback.
  history_push(d.left, flushed(static_cast<float>(back_l + finite_or_zero(in_l))));
  history_push(d.right, flushed(static_cast<float>(back_r + finite_or_zero(in_r))));

  const float al = std::fabs(in_l);
  // A NaN on one side leaves the other side's level: std::max returns its first argument when the
  // second is NaN. With both NaN the result is still NaN, and the next line makes it 0.
  float level = std::min(std::isnan(al) ? std::fabs(in_r) : std::max(al, std::fabs(in_r)), 1.0F);
  if (std::isnan(level)) level = 0.0F;
  const float k = level > d.envelope ? d.attack : d.release;
  d.envelope = flushed(d.envelope + k * (level - d.envelope));

  const auto [wl, wr] = wet_filter_tick(d.wet, sum_l, sum_r);
  const auto m = static_cast<float>(p[kPatternDryWet]);
  // Returned this late on purpose of state: lines, filters and envelope have advanced, so raising
  // the mix later finds current echoes.
  if (m == 0.0F) return {in_l, in_r};
  // Ducking and trim touch the wet part alone. An envelope of 0.5 at 3 dB depth divides it by
  // about 1.21.
  const float scale = m * d.trim / (d.envelope * d.duck_factor + 1.0F);
  return {in_l * (1.0F - m) + wl * scale, in_r * (1.0F - m) + wr * scale};
}

}  // namespace fx_core
