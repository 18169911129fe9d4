/*
 * Mixes each channel with a copy of itself read from a delay line whose length one shared
 * oscillator sweeps. flanger_new sizes the lines and derives the coefficients, flanger_update
 * refreshes them, and flanger_tick relies on parameters already in range. A tick reads each line
 * before writing to it and feeds the filtered read back into what it writes, so history carries
 * over between frames until flanger_reset clears it.
 */
#include "fx-core/flanger.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fx-core/sample_guard.hpp"
#include "modulation_lfo.hpp"

namespace fx_core {
namespace {

constexpr std::array<double, kFlangerParameters> kDefaults = {0.24, 3.8, 2.9, 0.5,
                                                              7000.0, 90.0, 0.0, 0.5};

std::array<double, kFlangerParameters> sanitized(std::span<const double, kFlangerParameters> p,
                                                 double rate) {
  return {lfo::sane(p[0], 0.02, 8.0, kDefaults[0]),
          lfo::sane(p[1], 0.4, 12.0, kDefaults[1]),
          lfo::sane(p[2], 0.0, 8.0, kDefaults[2]),
          lfo::sane(p[3], -0.95, 0.95, kDefaults[3]),
          lfo::sane(p[4], 200.0, std::min(172800.0, 0.45 * rate), kDefaults[4]),
          lfo::sane(p[5], 0.0, 180.0, kDefaults[5]),
          lfo::sane(p[6], 0.0, 1.0, kDefaults[6]),
          lfo::sane(p[7], 0.0, 1.0, kDefaults[7])};
}

// The one-pole coefficient whose response is 3 dB down at f.
float exact_one_pole(double f, double rate) {
  // With g = 1 - cos(2 pi f / rate), the root solves the half-power condition. At f = rate / 4, g
  // is 1 and the coefficient is sqrt(3) - 1, about 0.732.
  const double s = std::sin(std::numbers::pi * f / rate);
  const double g = 2.0 * s * s;
  return static_cast<float>(std::sqrt((2.0 + g) * g) - g);
}

void derive_phase(Flanger& f) {
  const double r = f.parameters[5] * std::numbers::pi / 180.0;
  f.right_sin = std::sin(r);
  f.right_cos = std::cos(r);
}

void clear_line(HistoryBuffer& b) noexcept {
  std::fill(b.samples.begin(), b.samples.end(), 0.0F);
  b.position = 0;
}

}  // namespace

std::array<double, kFlangerParameters> flanger_defaults() { return kDefaults; }

Flanger flanger_new(const StereoHistoryLayout& layout,
                    std::span<const double, kFlangerParameters> parameters) {
  Flanger f;
  f.left = history_buffer_zeroed(layout.left.capacity);
  f.right = history_buffer_zeroed(layout.right.capacity);
  f.rate = lfo::unit_rate(layout.rate);
  const auto shortest =
      static_cast<double>(std::min(f.left.samples.size(), f.right.samples.size()));
  // Leaves room in the shorter line for the cubic read's neighbours. The floor of 2 keeps the
  // clamp bounds in flanger_tick in order.
  f.max_delay = std::max(shortest - 3.0, 2.0);
  f.parameters = sanitized(parameters, f.rate);
  derive_phase(f);
  f.lowpass = exact_one_pole(f.parameters[4], f.rate);
  return f;
}

void flanger_update(Flanger& f, std::span<const double, kFlangerParameters> parameters) {
  const auto p = sanitized(parameters, f.rate);
  const bool lowpass_changed = p[4] != f.parameters[4];
  const bool phase_changed = p[5] != f.parameters[5];
  f.parameters = p;
  if (lowpass_changed) f.lowpass = exact_one_pole(p[4], f.rate);
  if (phase_changed) derive_phase(f);
}

std::pair<float, float> flanger_tick(Flanger& f, float left, float right) MERROW_NONBLOCKING {
  const auto& p = f.parameters;
  const double base = p[1] * f.rate * 0.001;
  // Stops the sweep from dipping below 2 frames. At 48000 Hz the defaults give base 182.4 and
  // depth 139.2, so the delay runs from 43.2 to 321.6 frames.
  const double depth = std::min(p[2] * f.rate * 0.001, base - 2.0);
  const double ph = f.phase;
  f.phase = lfo::advance(ph, p[0] / f.rate);
  const double s = lfo::sin_cycles(ph);
  const double c = lfo::cos_cycles(ph);
  const double osc[2] = {s, s * f.right_cos + c * f.right_sin};
  const float in[2] = {left, right};
  HistoryBuffer* lines[2] = {&f.left, &f.right};
  const auto feedback = static_cast<float>(p[3]);
  const float polarity = 1.0F - 2.0F * static_cast<float>(p[6]);
  float wet[2];
  for (int ch = 0; ch < 2; ++ch) {
    HistoryBuffer& line = *lines[ch];
    const double d = std::clamp(osc[ch] * depth + base, 2.0, f.max_delay);
    wet[ch] = history_read_cubic(line, d);
    float& state = f.lowpass_state[ch];
    state = flushed(state + (history_read_linear(line, d) - state) * f.lowpass);
    history_push(line, flushed(finite_or_zero(in[ch]) + state * feedback));
    // The sign is applied after the feedback is taken, so it changes the output but not the line.
    wet[ch] *= polarity;
  }
  const auto m = static_cast<float>(p[7]);
  // Tested after the loop so that lines, filters and phase keep running while the mix is fully
  // dry.
  if (m == 0.0F) return {left, right};
  return {m * wet[0] + (1.0F - m) * left, m * wet[1] + (1.0F - m) * right};
}

void flanger_reset(Flanger& f) MERROW_NONBLOCKING {
  clear_line(f.left);
  clear_line(f.right);
  f.lowpass_state[0] = f.lowpass_state[1] = 0.0F;
  f.phase = 0.0;
}

}  // namespace fx_core
