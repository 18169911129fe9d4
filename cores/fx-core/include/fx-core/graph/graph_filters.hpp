// The graph's filter designs: cookbook biquads in f64 that never fail (a design that
// cannot be made is the pass-through set), the stereo band filter of `Filter` nodes and
// the smoothing rule of every gliding graph value.
//
// Threads: designs are pure; a `BandFilter` belongs to one thread and its update and tick
// neither allocate nor wait.
#pragma once

#include <cstdint>
#include <utility>

#include "fx-core/graph/graph_document.hpp"
#include "fx-core/primitives/biquad.hpp"

namespace fx_core {

// Rate at least 1; frequency clamped to [max(1e-6 rate, 1e-4), 0.499 rate]; Q to
// [1e-4, 1e4]; gain to +-120 dB. Any non-finite input gives {1, 0, 0, 0, 0}.
BiquadCoefficients64 design_lowpass(double frequency_hz, double rate_hz, double q);
BiquadCoefficients64 design_highpass(double frequency_hz, double rate_hz, double q);
BiquadCoefficients64 design_peaking(double frequency_hz, double gain_db, double rate_hz, double q);
BiquadCoefficients64 design_low_shelf(double frequency_hz, double gain_db, double rate_hz, double q);
BiquadCoefficients64 design_high_shelf(double frequency_hz, double gain_db, double rate_hz, double q);

struct BandSettings {
  double frequency = 1000.0;
  double gain_db = 0.0;
  double q = 0.707;
  BandShape shape = BandShape::Bell;
};

// By shape; a shape above 4 designs a bell.
BiquadCoefficients64 design_band(const BandSettings& settings, double rate_hz);

struct BandFilter {
  double history[8] = {};  // left x1 x2 y1 y2, right x1 x2 y1 y2
  double rate = 48000.0;
  BiquadCoefficients64 coefficients;
  BandSettings settings;   // the clamped settings the coefficients were made for
};

// Rate 48000 when not finite, else 8000..384000; frequency 1000 when not finite then
// 20..0.45 rate; gain 0 then +-24 dB; Q 0.707 then 0.1..24.
BandFilter band_filter_new(float rate_hz, const BandSettings& settings);
// Same clamps; designs again only when a clamped value changed. History stays.
void band_filter_update(BandFilter& filter, const BandSettings& settings);
void clear_filter_state(BandFilter& filter);

inline std::pair<float, float> band_filter_tick(BandFilter& f, float left, float right) noexcept {
  const BiquadCoefficients64& c = f.coefficients;
  const auto step = [&c](double* h, double x) {
    const double y = c.b0 * x + c.b1 * h[0] + c.b2 * h[1] - c.a1 * h[2] - c.a2 * h[3];
    h[1] = h[0];
    h[0] = x;
    h[3] = h[2];
    h[2] = y;
    return static_cast<float>(y);
  };
  const float l = step(f.history, static_cast<double>(left));
  const float r = step(f.history + 4, static_cast<double>(right));
  return {l, r};
}

// The per-frame factor of a one-pole glide with a time constant of `smoothing_ms` at
// `rate` frames per second; 1 (a jump) for a zero, negative or non-finite time. A glide
// stepped once every n frames uses rate / n.
double glide_coefficient(double smoothing_ms, float rate) noexcept;

// current + factor (target - current); factor 1 jumps; a non-finite step falls back to
// factor target + (1 - factor) current.
inline double smooth_toward(double current, double target, double factor) noexcept {
  if (factor == 1.0) return target;
  const double difference = target - current;
  if (!(difference - difference == 0.0)) return factor * target + (1.0 - factor) * current;
  return current + factor * difference;
}

}  // namespace fx_core
