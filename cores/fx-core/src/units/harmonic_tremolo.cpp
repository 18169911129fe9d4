/*
 * Splits each channel into a low and a high part and moves their gains with four phase-offset
 * copies of one oscillator. An update turns the parameters into coefficients, but the tick also
 * reads several values straight from the cached array, which is therefore live state and not just
 * a means of comparison. Each tick advances the oscillator, smooths its values, detects picked
 * onsets that reduce the depth, and recombines the two parts.
 */
#include "fx-core/units/harmonic_tremolo.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/cpu_dispatch.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"
#include "primitives/modulation_lfo.hpp"

namespace fx_core {
namespace {

constexpr std::array<double, kHarmonicTremoloParameters> kTremoloDefaults = {
    3.2,  0.64,  0.76, 1.0, 0.0, 0.18, 0.5,   4.0, 180.0,
    52.0, 630.0, 0.0,  0.0, 0.0, 0.35, -40.0, 95.0};
// Several limits keep later divisions valid: symmetry stays strictly between 0 and 1, and the
// split frequency and pick recovery stay above zero.
constexpr double kLo[kHarmonicTremoloParameters] = {0.05, 0, 0, 0, 0, 0, 0.15, 0, 0, -180,
                                                    180, -12, -12, -12, 0, -60, 12};
constexpr double kHi[kHarmonicTremoloParameters] = {24, 1, 1, 1, 4, 1, 0.85, 45, 360, 180,
                                                    3200, 6, 6, 9, 1, -8, 320};

// Decaying states would otherwise sink into denormal numbers, which are slow on many processors.
double tiny_to_zero(double v) noexcept { return std::fabs(v) < 1e-25 ? 0.0 : v; }

// Coefficients the unit derives in single precision.
double f32_exp_coefficient(double exponent) {
  return static_cast<double>(std::exp(static_cast<float>(exponent)));
}

// Sets a 7 ms peak decay and a 29 ms follower. At 48000 Hz the peak falls to 1/e in 336 frames.
void derive_detector(HarmonicTremolo& u) {
  const double r = u.rate;
  u.peak_decay = f32_exp_coefficient(-1000.0 / (7.0 * r));
  u.slow_coefficient = 1.0 - f32_exp_coefficient(-1000.0 / (29.0 * r));
}

}  // namespace

std::array<double, kHarmonicTremoloParameters> harmonic_tremolo_defaults() {
  return kTremoloDefaults;
}

// Index 0 gives 0 beats, which the tick takes as free running. Index 4 gives half a beat, so a
// tempo of 120 makes 120 / (0.5 * 60) = 4 Hz.
double harmonic_tremolo_division_beats(double index) {
  constexpr double kBeats[8] = {0.0, 1.0, 0.75, 2.0 / 3.0, 0.5, 0.375, 1.0 / 3.0, 0.25};
  const double i = lfo::sane(std::round(index), 0.0, 7.0, 0.0);
  return kBeats[pcm_core::saturate_cast<int>(i)];
}

namespace {

// `first` = 0.5 / m and `second` = 0.5 / (1 - m), derived once per symmetry change.
[[gnu::always_inline]] inline std::array<double, 4> lfo_values(double phase, const double* offsets,
                                                             double m, double first,
                                                             double second, double h) noexcept {
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const double x = lfo::fraction(phase + offsets[i]);
    // Stretches the first m of the cycle over one half of the cosine and the rest over the other.
    // With m = 0.25, a phase of 0.125 maps to 0.25 and 0.625 maps to 0.75.
    const double y = x < m ? x * first : 0.5 + (x - m) * second;
    const double w = lfo::cos_cycles(y);
    // Steepens the wave around zero and leaves -1, 0 and 1 where they are. At w = 0.2 the full
    // shape gives 1.4 / 2.2, about 0.64, and h blends towards it.
    out[i] = h == 0.0 ? w : w + h * (7.0 * w / (6.0 * std::fabs(w) + 1.0) - w);
  }
  return out;
}

// The four-lane twin of lfo_values; both must keep the same operations in the same order to give
// equal values.
[[gnu::always_inline]] inline void lfo_vector(double phase, const lfo::F64x4& offsets, double m,
                                              double first, double second, double h,
                                              lfo::F64x4& out) noexcept {
  lfo::F64x4 x;
  const lfo::F64x4 shifted = phase + offsets;
  lfo::fraction_lanes(shifted, x);
  const lfo::F64x4 y = x < m ? x * first : 0.5 + (x - m) * second;
  lfo::F64x4 w;
  lfo::cos_cycles_lanes(y, w);
  if (h == 0.0) {
    out = w;
    return;
  }
  lfo::F64x4 magnitude;
  lfo::abs_lanes(w, magnitude);
  out = w + h * (7.0 * w / (6.0 * magnitude + 1.0) - w);
}

}  // namespace

// Derives the warp factors from m on each call, so m must lie strictly between 0 and 1.
std::array<double, 4> harmonic_tremolo_lfo(double phase, const std::array<double, 4>& offsets,
                                           double m, double h) MERROW_NONBLOCKING {
  return lfo_values(phase, offsets.data(), m, 0.5 / m, 0.5 / (1.0 - m), h);
}

HarmonicTremolo harmonic_tremolo_new(std::span<const double, kHarmonicTremoloParameters> parameters,
                                     float rate_hz) {
  HarmonicTremolo u;
  u.rate = lfo::unit_rate(rate_hz);
  derive_detector(u);
  // NaN equals nothing, so the first update finds every parameter changed and derives every
  // coefficient. The rate must be set before that call.
  u.cached_parameters.fill(std::nan(""));
  harmonic_tremolo_update(u, parameters);
  return u;
}

void harmonic_tremolo_update(HarmonicTremolo& u,
                             std::span<const double, kHarmonicTremoloParameters> parameters) {
  std::array<double, kHarmonicTremoloParameters> p{};
  for (std::size_t i = 0; i < p.size(); ++i) {
    p[i] = lfo::sane(parameters[i], kLo[i], kHi[i], kTremoloDefaults[i]);
  }
  const auto& c = u.cached_parameters;
  if (p == c) return;
  const double r = u.rate;
  const auto changed = [&](std::size_t i) { return !(p[i] == c[i]); };
  if (changed(7)) {
    // A time of 0 would divide by zero, so it becomes a coefficient of 1, which follows the
    // oscillator directly. Otherwise the fall takes 2.35 times as long as the rise: 4 ms up, 9.4
    // ms down.
    if (p[7] != 0.0) {
      u.rise = 1.0 - f32_exp_coefficient(-1000.0 / (p[7] * r));
      u.fall = 1.0 - f32_exp_coefficient(-1000.0 / (2.35 * p[7] * r));
    } else {
      u.rise = u.fall = 1.0;
    }
  }
  if (changed(10)) {
    const double g = std::tan(std::numbers::pi * p[10] / r);
    u.split_coefficient = g / (1.0 + g);
  }
  if (changed(11) || changed(12) || changed(13)) {
    u.low_gain = pcm_core::db_to_gain(p[11] + p[13]);
    u.high_gain = pcm_core::db_to_gain(p[12] + p[13]);
  }
  if (changed(6)) {
    u.warp_first = 0.5 / p[6];
    u.warp_second = 0.5 / (1.0 - p[6]);
  }
  if (changed(0)) u.free_increment = p[0] / static_cast<double>(u.rate);
  if (changed(8) || changed(9)) {
    // Degrees become cycles. Lanes 0 and 1 are the left low and high parts, 2 and 3 the right
    // ones. An offset of 180 gives 0.5, so high rises while low falls.
    u.lfo_offsets[1] = p[8] / 360.0;
    u.lfo_offsets[2] = p[9] / 360.0;
    u.lfo_offsets[3] = (p[8] + p[9]) / 360.0;
  }
  if (changed(15)) u.pick_floor = pcm_core::db_to_gain(p[15]);
  if (changed(16)) u.pick_recovery = f32_exp_coefficient(-1000.0 / (p[16] * r));
  // c refers to this array, so it can only be replaced after the last comparison.
  u.cached_parameters = p;
}

// The oscillators run four lanes wide; the AVX2 copy does each step in one instruction and
// gives the same values (no contraction, lane-wise operations only).
MERROW_TARGET_CLONES("avx2", "default")
std::pair<float, float> harmonic_tremolo_tick(HarmonicTremolo& u, float left, float right,
                                              double tempo) MERROW_NONBLOCKING {
  const auto& p = u.cached_parameters;
  const double beats = p[4];
  double increment = u.free_increment;
  if (beats > 0.0) {
    const double hz = (std::isnan(tempo) ? 120.0 : std::clamp(tempo, 20.0, 480.0)) / (beats * 60.0);
    increment = hz / static_cast<double>(u.rate);
  }
  // The phase is taken before the advance, so the first frame after a reset sits at phase 0.
  const double ph = u.phase;
  u.phase = lfo::fraction(ph + increment);

  // The four oscillators together: the same operations as `lfo_values`, lane by lane.
  lfo::F64x4 offsets;
  std::memcpy(&offsets, u.lfo_offsets, sizeof offsets);
  lfo::F64x4 values;
  lfo_vector(ph, offsets, p[6], u.warp_first, u.warp_second, p[5], values);
  lfo::F64x4 smoothed;
  std::memcpy(&smoothed, u.smoothed_gains, sizeof smoothed);
  // On the first frame the stored gains are just zeros, so the values are taken over directly
  // instead of gliding up from them.
  if ((u.rise == 1.0 && u.fall == 1.0) || !u.has_run) {
    smoothed = values;
  } else {
    smoothed += (values - smoothed) * (smoothed > values ? lfo::F64x4{} + u.fall : lfo::F64x4{} + u.rise);
  }
  std::memcpy(u.lfo_values, &values, sizeof values);
  std::memcpy(u.smoothed_gains, &smoothed, sizeof smoothed);
  u.has_run = true;

  const double x[2] = {finite_or_zero(left), finite_or_zero(right)};
  const double a = std::max(std::fabs(x[0]), std::fabs(x[1]));
  u.pick_peak = tiny_to_zero(std::max(u.pick_peak * u.peak_decay, a));
  u.pick_slow = tiny_to_zero(u.pick_slow + (u.pick_peak - u.pick_slow) * u.slow_coefficient);
  // On a steady tone the slow follower nears the peak, and 1.28 times it exceeds the peak, so the
  // result is 0. With peak 0.5, slow 0.1 and floor 0.01 it is 0.724 / 0.51, limited to 1. The
  // positive floor keeps the divisor above zero.
  const double t = std::min(
      2.0 * std::max(u.pick_peak - 1.28 * u.pick_slow - u.pick_floor, 0.0) /
          (u.pick_peak + u.pick_floor),
      1.0);
  // Rises at once with an onset and then decays at the recovery rate, so the tremolo depth returns
  // gradually.
  u.pick_amount = tiny_to_zero(std::max(u.pick_amount * u.pick_recovery, t));
  const double s = 1.0 - p[14] * u.pick_amount;

  // Both channels side by side, each lane the scalar steps in their order.
  using Split64x2 = double __attribute__((vector_size(16)));
  using Split32x2 = float __attribute__((vector_size(8)));
  const Split64x2 xv = {x[0], x[1]};
  Split64x2 state = {u.split_state[0], u.split_state[1]};
  // One step of a trapezoidal one-pole low-pass: the state moves by v twice, the output once.
  const Split64x2 v = (xv - state) * u.split_coefficient;
  const Split64x2 low = state + v;
  state = low + v;
  state = (state < 1e-25 && state > -1e-25) ? Split64x2{} : state;
  u.split_state[0] = state[0];
  u.split_state[1] = state[1];
  // Taking the high part as the remainder means both parts add up to the input when their gains
  // are equal.
  const Split64x2 high = xv - low;
  const Split64x2 low_smoothed = {u.smoothed_gains[0], u.smoothed_gains[2]};
  const Split64x2 high_smoothed = {u.smoothed_gains[1], u.smoothed_gains[3]};
  // An oscillator value of 1 leaves the gain at 1, and -1 lowers it by the full depth: 0.64 with s
  // = 1 gives 0.36.
  const Split64x2 gl = 1.0 - 0.5 * s * p[1] * (1.0 - low_smoothed);
  const Split64x2 gh = 1.0 - 0.5 * s * p[2] * (1.0 - high_smoothed);
  const Split64x2 processed = low * gl * u.low_gain + high * gh * u.high_gain;
  const Split64x2 diff = processed - xv;
  const Split32x2 mixed = __builtin_convertvector(xv + p[3] * diff, Split32x2);
  // This comes after all state has advanced, so the oscillator and detector keep running at zero
  // mix.
  if (p[3] == 0.0) return {left, right};
  return {diff[0] == 0.0 ? left : mixed[0], diff[1] == 0.0 ? right : mixed[1]};
}

// Clears the motion and signal state but keeps the coefficients from the last update. Clearing
// has_run makes the next tick start on the oscillator's values.
void harmonic_tremolo_reset(HarmonicTremolo& u) MERROW_NONBLOCKING {
  u.phase = 0.0;
  for (double& v : u.lfo_values) v = 0.0;
  u.has_run = false;
  for (double& v : u.smoothed_gains) v = 0.0;
  u.pick_peak = u.pick_slow = u.pick_amount = 0.0;
  u.split_state[0] = u.split_state[1] = 0.0;
  derive_detector(u);
}

}  // namespace fx_core
