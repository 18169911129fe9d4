// One-pole coefficients of the units, each formula written once (private to fx-core).
//
// Callers round to f32 where their state is f32; the formulas stay in f64.
#pragma once

#include <cmath>
#include <numbers>

namespace fx_core::one_pole {

// Per-sample coefficient of a time constant of `ms` milliseconds: 1 - exp(-1000 / (ms x rate)).
inline double time(double ms, double rate) noexcept { return 1.0 - std::exp(-1000.0 / (ms * rate)); }

// The same through expm1, as the dynamics units derive it (no cancellation for long times).
inline double time_expm1(double ms, double rate) noexcept { return -std::expm1(-1000.0 / (ms * rate)); }

// Coefficient of a one-pole at `hz`: 1 - exp(-2 pi hz / rate).
inline double frequency(double hz, double rate) noexcept {
  return 1.0 - std::exp(-2.0 * std::numbers::pi * hz / rate);
}

// Coefficient of a one-pole low-pass exactly 3 dB down at `hz`: sqrt((2 + v) v) - v with
// v = 2 sin^2(pi hz / rate).
inline double exact(double hz, double rate) noexcept {
  const double s = std::sin(std::numbers::pi * hz / rate);
  const double v = 2.0 * s * s;
  return std::sqrt((2.0 + v) * v) - v;
}

}  // namespace fx_core::one_pole
