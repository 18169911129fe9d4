/*
 * Splits each channel into a low and a high band and moves their levels with four phase-shifted
 * copies of one oscillator, then blends the result with the input. Creation sets the rate and runs
 * a full update; later updates clean the parameters and recompute only the coefficients whose
 * inputs changed. The per-frame tick reads those cached parameters and coefficients, so an update
 * must have run before it. A detector fed by both channels lowers the modulation depth on sudden
 * peaks.
 */
#include "fx-core/harmonic_tremolo.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fx-core/sample_guard.hpp"
#include "modulation_lfo.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

// Indices as the code uses them: 0 rate in Hz, 1 and 2 low and high band depth, 3 mix, 4 beats per
// cycle, 5 shape, 6 symmetry, 7 smoothing in ms, 8 and 9 phase offsets in degrees for the high
// band and the right channel, 10 split frequency, 11 to 13 low, high and common gain in dB, 14 to
// 16 detector amount, floor in dB and recovery in ms. kLo and kHi follow the same order.
constexpr std::array<double, kHarmonicTremoloParameters> kDefaults = {
    3.2, 0.64, 0.76, 1.0, 0.0, 0.18, 0.5, 4.0, 180.0, 52.0, 630.0, 0.0, 0.0, 0.0, 0.35, -40.0, 95.0};
constexpr double kLo[kHarmonicTremoloParameters] = {0.05, 0, 0, 0, 0, 0, 0.15, 0, 0, -180,
                                                    180, -12, -12, -12, 0, -60, 12};
constexpr double kHi[kHarmonicTremoloParameters] = {24, 1, 1, 1, 4, 1, 0.85, 45, 360, 180,
                                                    3200, 6, 6, 9, 1, -8, 320};

// Cuts off the endless tails of decaying state before they reach the denormal range, where
// arithmetic can become very slow. NaN passes through.
double tiny_to_zero(double v) noexcept { return std::fabs(v) < 1e-25 ? 0.0 : v; }

// Coefficients the unit derives in single precision.
double f32_exp_coefficient(double exponent) {
  return static_cast<double>(std::exp(static_cast<float>(exponent)));
}

void derive_detector(HarmonicTremolo& u) {
  const double r = u.rate;
  // Time constants of 7 ms for the peak and 29 ms for its slow follower; at 48000 Hz the peak
  // keeps about 0.99703 of itself per frame.
  u.peak_decay = f32_exp_coefficient(-1000.0 / (7.0 * r));
  u.slow_coefficient = 1.0 - f32_exp_coefficient(-1000.0 / (29.0 * r));
}

}  // namespace

std::array<double, kHarmonicTremoloParameters> harmonic_tremolo_defaults() { return kDefaults; }

double harmonic_tremolo_division_beats(double index) {
  constexpr double kBeats[8] = {0.0, 1.0, 0.75, 2.0 / 3.0, 0.5, 0.375, 1.0 / 3.0, 0.25};
  // Rounds, then limits to the table: 2.6 becomes index 3, or 2/3 beat. A value that is not finite
  // gives index 0, whose 0 beats make the tick use the rate in Hz.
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
    // Bends the cycle so that its first half takes the share m of the time. With m = 0.25, x =
    // 0.125 maps to 0.25 and x = 0.625 to 0.75.
    const double y = x < m ? x * first : 0.5 + (x - m) * second;
    const double w = lfo::cos_cycles(y);
    // The curve flattens the peaks but keeps -1, 0 and 1 in place: w = 0.5 gives 3.5 / 4 = 0.875
    // at h = 1.
    out[i] = h == 0.0 ? w : w + h * (7.0 * w / (6.0 * std::fabs(w) + 1.0) - w);
  }
  return out;
}

}  // namespace

std::array<double, 4> harmonic_tremolo_lfo(double phase, const std::array<double, 4>& offsets,
                                           double m, double h) MERROW_NONBLOCKING {
  // Nothing limits m here, so the caller must keep it strictly between 0 and 1 or a division by
  // zero follows.
  return lfo_values(phase, offsets.data(), m, 0.5 / m, 0.5 / (1.0 - m), h);
}

HarmonicTremolo harmonic_tremolo_new(std::span<const double, kHarmonicTremoloParameters> parameters,
                                     float rate_hz) {
  HarmonicTremolo u;
  u.rate = lfo::unit_rate(rate_hz);
  derive_detector(u);
  // NaN equals nothing, so the first update sees every parameter as changed and fills every
  // coefficient.
  u.cached_parameters.fill(std::nan(""));
  harmonic_tremolo_update(u, parameters);
  return u;
}

void harmonic_tremolo_update(HarmonicTremolo& u,
                             std::span<const double, kHarmonicTremoloParameters> parameters) {
  std::array<double, kHarmonicTremoloParameters> p{};
  for (std::size_t i = 0; i < p.size(); ++i) {
    p[i] = lfo::sane(parameters[i], kLo[i], kHi[i], kDefaults[i]);
  }
  const auto& c = u.cached_parameters;
  if (p == c) return;
  const double r = u.rate;
  const auto changed = [&](std::size_t i) { return !(p[i] == c[i]); };
  if (changed(7)) {
    if (p[7] != 0.0) {
      u.rise = 1.0 - f32_exp_coefficient(-1000.0 / (p[7] * r));
      u.fall = 1.0 - f32_exp_coefficient(-1000.0 / (2.35 * p[7] * r));
    } else {
      // Exactly 1.0 is what the tick tests for to skip smoothing.
      u.rise = u.fall = 1.0;
    }
  }
  if (changed(10)) {
    // The split stays at or below 3200 Hz and the rate at or above 8000 Hz, so the angle stays
    // under pi / 2 and the tangent positive and finite.
    const double g = std::tan(std::numbers::pi * p[10] / r);
    u.split_coefficient = g / (1.0 + g);
  }
  if (changed(11) || changed(12) || changed(13)) {
    u.low_gain = std::pow(10.0, (p[11] + p[13]) / 20.0);
    u.high_gain = std::pow(10.0, (p[12] + p[13]) / 20.0);
  }
  if (changed(6)) {
    u.warp_first = 0.5 / p[6];
    u.warp_second = 0.5 / (1.0 - p[6]);
  }
  if (changed(15)) u.pick_floor = std::pow(10.0, p[15] / 20.0);
  if (changed(16)) u.pick_recovery = f32_exp_coefficient(-1000.0 / (p[16] * r));
  // Must come last, because c refers to this array and changed() compares against its old
  // contents.
  u.cached_parameters = p;
}

std::pair<float, float> harmonic_tremolo_tick(HarmonicTremolo& u, float left, float right,
                                              double tempo) MERROW_NONBLOCKING {
  const auto& p = u.cached_parameters;
  const double beats = p[4];
  double hz = p[0];
  // A positive beat count overrides the rate in Hz: 120 beats per minute at 0.5 beats gives 4 Hz.
  if (beats > 0.0) hz = (std::isnan(tempo) ? 120.0 : std::clamp(tempo, 20.0, 480.0)) / (beats * 60.0);
  const double ph = u.phase;
  u.phase = lfo::fraction(ph + hz / static_cast<double>(u.rate));

  // Order is left low, left high, right low, right high, matching the indices 2 * ch and 2 * ch +
  // 1 below.
  const double offsets[4] = {0.0, p[8] / 360.0, p[9] / 360.0, (p[8] + p[9]) / 360.0};
  const auto values = lfo_values(ph, offsets, p[6], u.warp_first, u.warp_second, p[5]);
  // On the first frame after a reset the gains jump to the oscillator instead of gliding up from
  // 0.
  const bool direct = (u.rise == 1.0 && u.fall == 1.0) || !u.has_run;
  for (std::size_t i = 0; i < 4; ++i) {
    u.lfo_values[i] = values[i];
    double& s = u.smoothed_gains[i];
    if (direct) {
      s = values[i];
    } else {
      s += (values[i] - s) * (s > values[i] ? u.fall : u.rise);
    }
  }
  u.has_run = true;

  const double x[2] = {finite_or_zero(left), finite_or_zero(right)};
  const double a = std::max(std::fabs(x[0]), std::fabs(x[1]));
  u.pick_peak = tiny_to_zero(std::max(u.pick_peak * u.peak_decay, a));
  u.pick_slow = tiny_to_zero(u.pick_slow + (u.pick_peak - u.pick_slow) * u.slow_coefficient);
  // Measures how far the peak stands above its slow follower. A steady level gives 0, since 1.28
  // times the follower exceeds the peak, while a jump from silence to 0.5 reaches the limit of 1.
  // The floor is at least 0.001, so the divisor cannot be 0.
  const double t = std::min(
      2.0 * std::max(u.pick_peak - 1.28 * u.pick_slow - u.pick_floor, 0.0) /
          (u.pick_peak + u.pick_floor),
      1.0);
  u.pick_amount = tiny_to_zero(std::max(u.pick_amount * u.pick_recovery, t));
  const double s = 1.0 - p[14] * u.pick_amount;

  const float in[2] = {left, right};
  float out[2];
  for (int ch = 0; ch < 2; ++ch) {
    double& state = u.split_state[ch];
    const double v = (x[ch] - state) * u.split_coefficient;
    const double low = state + v;
    state = tiny_to_zero(low + v);
    // Taking the high band as the remainder makes the two bands add up to the input again.
    const double high = x[ch] - low;
    // The oscillator's 1 leaves the band at full level and -1 lowers it to 1 - s * p[1], which is
    // 0.36 for a depth of 0.64 with no peak detected.
    const double gl = 1.0 - 0.5 * s * p[1] * (1.0 - u.smoothed_gains[2 * ch]);
    const double gh = 1.0 - 0.5 * s * p[2] * (1.0 - u.smoothed_gains[2 * ch + 1]);
    const double processed = low * gl * u.low_gain + high * gh * u.high_gain;
    const double diff = processed - x[ch];
    // With no mix or no difference the original sample is returned untouched, without a trip
    // through double.
    out[ch] = p[3] == 0.0 || diff == 0.0 ? in[ch] : static_cast<float>(x[ch] + p[3] * diff);
  }
  return {out[0], out[1]};
}

void harmonic_tremolo_reset(HarmonicTremolo& u) MERROW_NONBLOCKING {
  u.phase = 0.0;
  for (double& v : u.lfo_values) v = 0.0;
  u.has_run = false;
  for (double& v : u.smoothed_gains) v = 0.0;
  u.pick_peak = u.pick_slow = u.pick_amount = 0.0;
  u.split_state[0] = u.split_state[1] = 0.0;
  // Only the detector coefficients are derived again; those from the parameters stay valid because
  // cached_parameters is kept.
  derive_detector(u);
}

}  // namespace fx_core
