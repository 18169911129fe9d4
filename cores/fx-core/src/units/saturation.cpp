/*
 * Drives each channel through an oversampled waveshaper, then filters the result and mixes it with
 * a delayed copy of the input. `saturation_update` turns parameters into gains and coefficients,
 * and `saturation_shape_of` spreads the shaper's values over four lanes for the chain. The sample
 * path is either `saturation_tick`, one channel at a time, or `saturation_frame`, which does both
 * in lanes and then advances the dry position. Both channels share that position, so it may move
 * only once both have used it.
 */
#include "fx-core/units/saturation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/cpu_dispatch.hpp"
#include "pcm-core/decibel.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {

constexpr std::array<double, kSaturationParameters> kSaturationDefaults{7.0,     0.0,  0.25, 15.0,
                                                                        18000.0, 0.45, 0.0,  1.0};
constexpr std::array<double, kSaturationParameters> kSaturationMin{-12.0,  -0.65, 0.0,   0.0,
                                                                   1000.0, 0.0,   -30.0, 0.0};
constexpr std::array<double, kSaturationParameters> kSaturationMax{36.0,     0.65, 1.0,  3000.0,
                                                                   172800.0, 1.0,  18.0, 1.0};

double saturation_sanitized(std::span<const double, kSaturationParameters> p, std::size_t i, double rate) {
  const double v = std::isfinite(p[i]) ? p[i] : kSaturationDefaults[i];
  double hi = kSaturationMax[i];
  // The cap follows the rate (21600 at 48 kHz) but never drops under the minimum, since
  // `std::clamp` needs ordered limits: a rate of 2000 gives 1000, not 900.
  if (i == 4) hi = std::max(kSaturationMin[i], std::min(hi, 0.45 * rate));
  return std::clamp(v, kSaturationMin[i], hi);
}

// Written as a negated equality so that a NaN in the cache counts as different.
bool saturation_differs(double a, double b) { return !(a == b); }

}  // namespace

std::array<double, kSaturationParameters> saturation_defaults() { return kSaturationDefaults; }

Saturation saturation_new(std::span<const double, kSaturationParameters> parameters, float rate_hz) {
  Saturation unit;
  unit.rate = std::isfinite(rate_hz) && rate_hz > 0.0F ? rate_hz : 48000.0F;
  for (SaturationChannel& c : unit.channels) c.chain = saturation_channel_new();
  // NaN makes the update below derive each cached coefficient on its first run.
  unit.cached_parameters.fill(std::numeric_limits<double>::quiet_NaN());
  saturation_update(unit, parameters);
  return unit;
}

void saturation_update(Saturation& unit, std::span<const double, kSaturationParameters> parameters) noexcept {
  const double rate = static_cast<double>(unit.rate);
  std::array<double, kSaturationParameters> p{};
  std::array<bool, kSaturationParameters> changed{};
  for (std::size_t i = 0; i < kSaturationParameters; ++i) {
    p[i] = saturation_sanitized(parameters, i, rate);
    changed[i] = saturation_differs(p[i], unit.cached_parameters[i]);
  }
  if (changed[0]) unit.drive_gain = static_cast<float>(pcm_core::db_to_gain(p[0]));
  unit.bias = static_cast<float>(p[1]);
  unit.curve = static_cast<float>(p[2]);
  unit.mix = static_cast<float>(p[7]);
  if (changed[0] || changed[1] || changed[2]) {
    // The shaper's own value at zero input, in the shaper's precision, so it cancels exactly.
    const float b = unit.bias;
    const float clipped = std::clamp(b, -1.0F, 1.0F);
    // Blends the same two curves as `SaturationShape`, so both formulas have to change together. A
    // bias of 0.3 with curve 0.25 gives 0.25 x 0.291 + 0.75 x 0.2873 = 0.288; left in, that would
    // be a constant offset on silence.
    unit.bias_offset = unit.curve * (clipped - clipped * clipped * clipped / 3.0F) +
                       (1.0F - unit.curve) * b / std::sqrt(b * b + 1.0F);
  }
  if (changed[3]) {
    // Exactly 0 is the off switch that `finish` and `finish_pair` test for.
    unit.low_cut_coefficient = p[3] == 0.0 ? 0.0F : static_cast<float>(one_pole::frequency(p[3], rate));
  }
  if (changed[4]) {
    unit.high_cut_coefficient = static_cast<float>(one_pole::exact(p[4], rate));
  }
  if (changed[0] || changed[5] || changed[6]) {
    // Takes back a share of positive drive in dB: 7 dB at 0.45 lowers the output by 3.15 dB.
    // Negative drive is not made up for.
    unit.output_gain = static_cast<float>(pcm_core::db_to_gain(p[6] - std::max(p[0], 0.0) * p[5]));
  }
  unit.cached_parameters = p;
}

namespace {

// `curve` blends a cubic soft clip, flat at 2/3 once |t| reaches 1, with t / sqrt(t^2 + 1), which
// only approaches 1. Subtracting `offset` maps zero input to zero whatever the bias.
struct SaturationShape {
  F32x4 drive, bias, curve, offset;
  [[gnu::always_inline]] F32x4 operator()(F32x4 b) const noexcept {
    const F32x4 one = F32x4{} + 1.0F;
    const F32x4 t = bias + drive * b;
    const F32x4 f = clamp_unit_f32x4(t);
    return curve * (f - f * f * f / (F32x4{} + 3.0F)) + (one - curve) * t / sqrt_f32x4(t * t + one) - offset;
  }
};

SaturationShape saturation_shape_of(const Saturation& unit) noexcept {
  return {F32x4{} + unit.drive_gain, F32x4{} + unit.bias, F32x4{} + unit.curve, F32x4{} + unit.bias_offset};
}

// The chain hears at most +-1e4 (80 dB over full scale), so the shaper's t^2 stays finite.
float saturation_chain_input(float x) noexcept { return std::clamp(x, -1e4F, 1e4F); }

// Wet filters, dry delay and mix of one channel after the chain.
float finish(Saturation& unit, SaturationChannel& c, float x, float y) noexcept {
  // Subtracting a one-pole lowpass leaves the highs. While off, the state is held at 0 so that
  // switching on starts without an old level.
  if (unit.low_cut_coefficient != 0.0F) {
    c.low_cut_state = flushed_finite(c.low_cut_state + (y - c.low_cut_state) * unit.low_cut_coefficient);
    y -= c.low_cut_state;
  } else {
    c.low_cut_state = 0.0F;
  }
  c.high_cut_state = flushed_finite(c.high_cut_state + (y - c.high_cut_state) * unit.high_cut_coefficient);
  float wet = c.high_cut_state;
  float& slot = c.dry[static_cast<std::size_t>(unit.dry_position)];
  // Read before it is overwritten: the slot still holds a sample from an earlier frame, which is
  // the dry delay.
  const float dry = slot;
  slot = x;
  const float m = unit.mix;
  // Mix 0 returns the delayed dry sample, not `x`, so moving the mix does not shift the dry sound
  // in time. The filters above have already run and stay current.
  if (m == 0.0F) return dry;
  wet *= unit.output_gain;
  if (m == 1.0F) return wet;
  return dry + m * (wet - dry);
}

using F32x2 = float __attribute__((vector_size(8)));

// `flushed_finite` per lane: subnormal, infinite and NaN values become 0.
[[gnu::always_inline]] inline F32x2 flush2(F32x2 s) noexcept {
  const F32x2 magnitude = s < 0.0F ? -s : s;
  // Comparisons with NaN are false, so NaN lanes fail both tests and take the zero branch with
  // subnormals and infinities.
  return ((magnitude >= std::numeric_limits<float>::min()) & (magnitude <= std::numeric_limits<float>::max()))
             ? s
             : F32x2{};
}

// `finish` of both channels in two lanes, left then right at the same dry position.
[[gnu::always_inline]] inline std::pair<float, float> finish_pair(Saturation& unit, float xl, float xr, float yl,
                                                                  float yr) noexcept {
  // Keep each step in line with `finish`, so that a channel sounds the same through either entry
  // point.
  SaturationChannel& a = unit.channels[0];
  SaturationChannel& b = unit.channels[1];
  F32x2 y = {yl, yr};
  if (unit.low_cut_coefficient != 0.0F) {
    F32x2 low = {a.low_cut_state, b.low_cut_state};
    low = flush2(low + (y - low) * unit.low_cut_coefficient);
    a.low_cut_state = low[0];
    b.low_cut_state = low[1];
    y -= low;
  } else {
    a.low_cut_state = 0.0F;
    b.low_cut_state = 0.0F;
  }
  F32x2 high = {a.high_cut_state, b.high_cut_state};
  high = flush2(high + (y - high) * unit.high_cut_coefficient);
  a.high_cut_state = high[0];
  b.high_cut_state = high[1];
  const auto position = static_cast<std::size_t>(unit.dry_position);
  const F32x2 dry = {a.dry[position], b.dry[position]};
  a.dry[position] = xl;
  b.dry[position] = xr;
  const float m = unit.mix;
  if (m == 0.0F) return {dry[0], dry[1]};
  const F32x2 wet = high * unit.output_gain;
  if (m == 1.0F) return {wet[0], wet[1]};
  const F32x2 out = dry + m * (wet - dry);
  return {out[0], out[1]};
}

}  // namespace

float saturation_tick(Saturation& unit, std::size_t channel, float sample) noexcept MERROW_NONBLOCKING {
  // The mask wraps the index into the two channels: 2 lands on 0 and 3 on 1.
  SaturationChannel& c = unit.channels[channel & 1U];
  const float x = finite_or_zero(sample);
  const float y = oversampled_step(c.chain, saturation_chain_input(x), saturation_shape_of(unit));
  // The dry delay gets `x` before the +-1e4 limit, which applies only to the chain. `dry_position`
  // is left alone here; the caller advances it once per frame, after both channels.
  return finish(unit, c, x, y);
}

// The filters' dot products take eight lanes at a time in the AVX2 copy, with the same sums.
MERROW_TARGET_CLONES("avx2", "default")
std::pair<float, float> saturation_frame(Saturation& unit, float left, float right) noexcept MERROW_NONBLOCKING {
  const float xl = finite_or_zero(left);
  const float xr = finite_or_zero(right);
  const auto [yl, yr] = oversampled_step_stereo(unit.channels[0].chain, unit.channels[1].chain,
                                                saturation_chain_input(xl),
                                                saturation_chain_input(xr), saturation_shape_of(unit));
  const auto out = finish_pair(unit, xl, xr, yl, yr);
  // Comes after `finish_pair`, which reads and writes the dry slots at the old position.
  saturation_advance(unit);
  return out;
}

// Clears signal state only. Gains, coefficients and the parameter cache stay valid, so no update
// is needed afterwards.
void saturation_reset(Saturation& unit) noexcept {
  for (SaturationChannel& c : unit.channels) {
    oversampled_channel_clear(c.chain);
    c.dry.fill(0.0F);
    c.low_cut_state = 0.0F;
    c.high_cut_state = 0.0F;
  }
  unit.dry_position = 0;
}

}  // namespace fx_core
