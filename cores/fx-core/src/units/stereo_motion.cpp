/*
 * Moves a stereo signal with one slow oscillator, either as a tremolo on each channel or, in mode
 * 1, as panning between them. Creation and update share one sanitizer, so the tick relies on the
 * ranges it sets. A tick reads the stored phase, advances it for the next frame, turns the wave
 * into two gains and blends the result with the input.
 */
#include "fx-core/units/stereo_motion.hpp"

#include <algorithm>
#include <cmath>

#include "primitives/modulation_lfo.hpp"

namespace fx_core {
namespace {

std::array<double, kStereoMotionParameters> stereo_motion_sanitized(
    std::span<const double, kStereoMotionParameters> p, std::uint8_t mode) {
  const auto d = stereo_motion_defaults(mode);
  const bool pan = mode == 1;
  return {lfo::sane(p[0], 0.02, 30.0, d[0]),
          lfo::sane(p[1], 0.0, 1.0, d[1]),
          lfo::sane(p[2], 0.0, 1.0, d[2]),
          lfo::sane(p[3], 0.1, 0.9, d[3]),
          pan ? lfo::sane(p[4], -1.0, 1.0, d[4]) : lfo::sane(p[4], 0.0, 180.0, d[4]),
          lfo::sane(p[5], 0.0, 1.0, d[5]),
          lfo::sane(p[6], 0.0, 8.0, d[6])};
}

}  // namespace

std::array<double, kStereoMotionParameters> stereo_motion_defaults(std::uint8_t mode) {
  return {mode == 1 ? 0.8 : 3.8, 0.55, 0.0, 0.5, 0.0, 1.0, 0.0};
}

// Warps phase y so the first half cycle fills 0 to s and the second the rest, then bends the
// cosine by k. With s = 0.1, y = 0.05 gives w = 0.25. At k = 1 a cosine of 0.5 becomes 3.5 / 4 =
// 0.875, while 0, 1 and -1 stay put.
double stereo_motion_wave(double y, double s, double k) MERROW_NONBLOCKING {
  const double w = s > y ? 0.5 * y / s : 0.5 * (y - s) / (1.0 - s) + 0.5;
  const double c = lfo::cos_cycles(w);
  return c + k * (7.0 * c / (6.0 * std::fabs(c) + 1.0) - c);
}

StereoMotion stereo_motion_new(std::span<const double, kStereoMotionParameters> parameters,
                               float rate_hz, std::uint8_t mode) {
  StereoMotion m;
  m.rate = lfo::unit_rate(rate_hz);
  m.mode = mode;
  m.parameters = stereo_motion_sanitized(parameters, mode);
  return m;
}

void stereo_motion_update(StereoMotion& m,
                          std::span<const double, kStereoMotionParameters> parameters) {
  m.parameters = stereo_motion_sanitized(parameters, m.mode);
}

std::pair<float, float> stereo_motion_tick(StereoMotion& m, float left, float right,
                                           double tempo) MERROW_NONBLOCKING {
  const auto& p = m.parameters;
  double hz = p[0];
  // A tempo of 120 with p[6] = 2 gives 1 Hz. NaN falls back to p[0], and zero or negative results
  // clamp to 0.02.
  if (p[6] != 0.0) {
    const double locked = tempo / 60.0 / p[6];
    hz = std::isnan(locked) ? p[0] : std::clamp(locked, 0.02, 30.0);
  }
  const double y = m.phase;
  m.phase = lfo::advance(y, hz / static_cast<double>(m.rate));
  float gl;
  float gr;
  if (m.mode == 1) {
    // The clamp keeps both roots real. The squared gains sum to 2, so the centre gives 1 and 1.
    const double pan = std::clamp(p[4] + p[1] * stereo_motion_wave(y, p[3], p[2]), -1.0, 1.0);
    gl = static_cast<float>(std::sqrt(1.0 - pan));
    gr = static_cast<float>(std::sqrt(1.0 + pan));
  } else {
    double yr = y + p[4] / 360.0;
    yr -= std::trunc(yr);
    // A wave of 1 leaves the gain at 1, and -1 lowers it to 1 - p[1].
    gl = static_cast<float>(1.0 + p[1] * 0.5 * (stereo_motion_wave(y, p[3], p[2]) - 1.0));
    gr = static_cast<float>(1.0 + p[1] * 0.5 * (stereo_motion_wave(yr, p[3], p[2]) - 1.0));
  }
  const auto mix = static_cast<float>(p[5]);
  if (mix == 0.0F) return {left, right};
  return {mix * (gl * left) + (1.0F - mix) * left, mix * (gr * right) + (1.0F - mix) * right};
}

void stereo_motion_reset(StereoMotion& m) MERROW_NONBLOCKING { m.phase = 0.0; }

}  // namespace fx_core
