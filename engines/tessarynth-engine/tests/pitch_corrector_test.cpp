// The pitch corrector at every host rate: measured on its output with an estimate of its
// own (a Hann-windowed DFT peak), never the module's detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth-engine/service/module_processor.hpp"

namespace tessarynth_engine {
namespace {

// |DFT| of x (already windowed) at hz, by a rotating phasor in double precision.
double magnitude_at(const std::vector<double>& x, double hz, double rate) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const std::complex<double> step(std::cos(w), -std::sin(w));
  std::complex<double> phasor(1.0, 0.0);
  std::complex<double> sum(0.0, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += x[i] * phasor;
    phasor *= step;
    if ((i & 1023U) == 0) phasor /= std::abs(phasor);
  }
  return std::abs(sum);
}

// The strongest frequency of the Hann-windowed signal within +-40 cents of `near`: a grid
// half a bin apart, then a parabola through the log magnitudes around the best point.
double peak_frequency(const std::vector<float>& signal, double near, double rate) {
  const std::size_t n = signal.size();
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    x[i] = hann * static_cast<double>(signal[i]);
  }
  const double step = rate / static_cast<double>(n) / 2.0;
  const double lo = near * std::pow(2.0, -40.0 / 1200.0);
  const double hi = near * std::pow(2.0, 40.0 / 1200.0);
  double best_hz = lo;
  double best = -1.0;
  for (double hz = lo; hz <= hi; hz += step) {
    const double m = magnitude_at(x, hz, rate);
    if (m > best) {
      best = m;
      best_hz = hz;
    }
  }
  const double a = std::log(magnitude_at(x, best_hz - step, rate) + 1e-30);
  const double b = std::log(best + 1e-30);
  const double c = std::log(magnitude_at(x, best_hz + step, rate) + 1e-30);
  const double curvature = a - 2.0 * b + c;
  const double offset = curvature < 0.0 ? 0.5 * (a - c) / curvature : 0.0;
  return best_hz + std::clamp(offset, -1.0, 1.0) * step;
}

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

TEST(PitchCorrector, MovesEveryToneToItsNearestSemitoneAtEveryRate) {
  const double rates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
  const double tones[] = {112.0, 160.0, 230.0, 440.0};
  RackState rack = default_rack_state();
  set_module_value_by_key(rack, ModuleKind::Pitch, "retune", 0.0F);
  set_module_value_by_key(rack, ModuleKind::Pitch, "humanize", 0.0F);
  set_module_value_by_key(rack, ModuleKind::Pitch, "shift", 0.0F);
  set_module_value_by_key(rack, ModuleKind::Pitch, "mix", 1.0F);
  set_module_value_by_key(rack, ModuleKind::Pitch, "key", 0.0F);
  set_module_value_by_key(rack, ModuleKind::Pitch, "scale", 0.0F);
  for (double rate : rates) {
    for (double tone : tones) {
      const double nearest = 440.0 * std::pow(2.0, std::round(12.0 * std::log2(tone / 440.0)) / 12.0);
      ModuleProcessor p = build_module_processor(ModuleKind::Pitch, static_cast<float>(rate));
      p.configure(ModuleValueSpan(module_values(rack, ModuleKind::Pitch).values), module_descriptor(ModuleKind::Pitch));
      // Half a second to settle, then three seconds measured: long enough to tell the
      // shifted tone from the sidebands its splices make (about a hertz apart).
      const auto settle = static_cast<std::size_t>(0.5 * rate);
      const auto measured = static_cast<std::size_t>(3.0 * rate);
      std::vector<float> block(512);
      std::vector<float> out;
      out.reserve(measured);
      double phase = 0.0;
      for (std::size_t at = 0; at < settle + measured; at += block.size()) {
        for (float& x : block) {
          x = static_cast<float>(0.5 * std::sin(phase));
          phase = std::fmod(phase + 2.0 * std::numbers::pi * tone / rate, 2.0 * std::numbers::pi);
        }
        p.process_mono(block);
        if (at >= settle) out.insert(out.end(), block.begin(), block.end());
      }
      const double got = peak_frequency(out, nearest, rate);
      EXPECT_NEAR(cents(got, nearest), 0.0, 5.0) << tone << " Hz at " << rate << " Hz came out at " << got << " Hz";
    }
  }
}

}  // namespace
}  // namespace tessarynth_engine
