#include "fx-core/primitives/sine_rotor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fx_core {
namespace {

double worst_error(SineRotor& rotor, double& phase, double step, int frames) {
  double worst = 0.0;
  for (int i = 0; i < frames; ++i) {
    const auto [s, c] = sine_rotor_at(rotor, phase, step);
    worst = std::max(worst, std::fabs(s - std::sin(2.0 * std::numbers::pi * phase)));
    worst = std::max(worst, std::fabs(c - std::cos(2.0 * std::numbers::pi * phase)));
    phase += step;
    if (phase >= 1.0) phase -= 1.0;
  }
  return worst;
}

// Minutes of modulation, through wraps, rate changes and a phase set from outside (a reset):
// the rotations never stray from the library values.
TEST(SineRotor, StaysOnTheLibrarySines) {
  SineRotor rotor;
  double phase = 0.0;
  EXPECT_LT(worst_error(rotor, phase, 0.62 / 48000.0, 48000 * 60), 1e-13);
  EXPECT_LT(worst_error(rotor, phase, 4.0 / 44100.0, 44100 * 10), 1e-13);
  phase = 0.25;  // set from outside
  const auto [s, c] = sine_rotor_at(rotor, phase, 0.02 / 48000.0);
  EXPECT_EQ(s, std::sin(2.0 * std::numbers::pi * 0.25));
  EXPECT_EQ(c, std::cos(2.0 * std::numbers::pi * 0.25));
}

}  // namespace
}  // namespace fx_core
