// Sine and cosine of a slowly turning modulation phase without a library call per frame.
//
// A unit's modulation phase (in cycles) advances by a fixed step per frame. `sine_rotor_at`
// gives sin and cos of 2 pi x phase: the library values whenever the phase or the step is
// not the one the rotor expects (start, reset, wrap, a new rate) and at least every
// `kSineRotorRun` frames, and one rotation by the step in between, which strays from the
// library values by a few units in the last place of a double at most.
//
// Threads: plain value of one unit; no allocation, no waiting.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace fx_core {

inline constexpr std::uint32_t kSineRotorRun = 32;

struct SineRotor {
  double sin = 0.0;
  double cos = 1.0;
  double turn_sin = 0.0;
  double turn_cos = 1.0;
  double step = std::numeric_limits<double>::quiet_NaN();
  double phase = std::numeric_limits<double>::quiet_NaN();  // expected at the next call
  std::uint32_t frames_left = 0;
};

// A plain aggregate rather than std::pair: clang (22) leaves pair's constrained constructor
// unemitted when it is inlined into a function built per CPU target, and the link fails.
struct SinCos {
  double sin;
  double cos;
};

// (sin, cos) of 2 pi x `phase`; the caller's next phase is expected to be phase + step.
inline SinCos sine_rotor_at(SineRotor& r, double phase, double step) noexcept {
  constexpr double two_pi = 2.0 * std::numbers::pi;
  if (r.frames_left == 0 || !(phase == r.phase) || !(step == r.step)) {
    if (!(step == r.step)) {
      r.turn_sin = std::sin(two_pi * step);
      r.turn_cos = std::cos(two_pi * step);
      r.step = step;
    }
    r.sin = std::sin(two_pi * phase);
    r.cos = std::cos(two_pi * phase);
    r.frames_left = kSineRotorRun;
  }
  const double s = r.sin;
  const double c = r.cos;
  r.sin = s * r.turn_cos + c * r.turn_sin;
  r.cos = c * r.turn_cos - s * r.turn_sin;
  r.phase = phase + step;
  --r.frames_left;
  return {s, c};
}

}  // namespace fx_core
