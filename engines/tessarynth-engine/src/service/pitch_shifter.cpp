/*
 * Shifts pitch by writing samples into a ring and reading them back at two delays half a window
 * apart. A phase sweeps both delays, and a raised-cosine weight hides each jump. shifter_step and
 * shifter_delay_step advance the same write index, one sample per call.
 */
#include "tessarynth-engine/service/pitch_shifter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace tessarynth_engine {

float pitch_shifter_window(float rate, float window_ms) noexcept {
  const float r = std::isfinite(rate) ? std::max(rate, 8000.0F) : 48000.0F;
  const float ms = std::clamp(std::isfinite(window_ms) ? window_ms : 30.0F, 12.0F, 60.0F);
  // Halving before rounding makes the window an even whole number: 48000 Hz and 30 ms give 2 x 720
  // = 1440 samples.
  return std::clamp(2.0F * std::round(r * ms / 2000.0F), 128.0F, 23040.0F);
}

PitchShifter pitch_shifter_new(float rate, float window_ms) {
  const float n = pitch_shifter_window(rate, window_ms);
  PitchShifter s;
  s.window = n;
  s.buffer.assign(std::bit_ceil(static_cast<std::size_t>(n) + 16), 0.0F);
  return s;
}

// Catmull-Rom interpolation from p0 towards the older m1. Call it before write_index advances: at
// delay 1, p1 is the sample just written.
float shifter_read(const PitchShifter& s, float delay) noexcept {
  const std::size_t length = s.buffer.size();
  const std::size_t mask = length - 1;
  const float d = std::clamp(delay, 1.0F, static_cast<float>(length - 4));
  const float whole = std::floor(d);
  const float t = d - whole;
  const std::size_t i = static_cast<std::size_t>(whole);
  const std::size_t base = (s.write_index - i) & mask;
  const float p1 = s.buffer[(base + 1) & mask];
  const float p0 = s.buffer[base];
  const float m1 = s.buffer[(base - 1) & mask];
  const float m2 = s.buffer[(base - 2) & mask];
  return ((((p0 - m1) * 1.5F + (m2 - p1) * 0.5F) * t + (2.0F * m1 - 2.5F * p0 + p1 - 0.5F * m2)) * t +
          (m1 - p1) * 0.5F) *
             t +
         p0;
}

float shifter_step(PitchShifter& s, float x) noexcept {
  const ShifterTaps t = shifter_step_taps(s, x);
  return t.a * t.w + t.b * (1.0F - t.w);
}

ShifterTaps shifter_step_taps(PitchShifter& s, float x) noexcept {
  const std::size_t mask = s.buffer.size() - 1;
  s.buffer[s.write_index] = x;
  const float a = shifter_read(s, s.phase * s.window + 2.0F);
  const float other = s.phase < 0.5F ? s.phase + 0.5F : s.phase - 0.5F;
  const float b = shifter_read(s, other * s.window + 2.0F);
  // Zero at phase 0, where tap a's delay jumps, and one at 0.5, where tap b's does.
  const float w = 0.5F - 0.5F * std::cos(2.0F * std::numbers::pi_v<float> * s.phase);
  // The delay changes by 1 - ratio samples per call, so ratio 2 reads at double speed. fmod keeps
  // the sign, hence the wrap below.
  float phase = std::fmod(s.phase + (1.0F - s.ratio) / s.window, 1.0F);
  if (phase < 0.0F) phase += 1.0F;
  s.phase = std::isfinite(phase) ? phase : 0.5F;
  s.write_index = (s.write_index + 1) & mask;
  return {a, b, w};
}

float shifter_delay_step(PitchShifter& s, float x, float delay) noexcept {
  s.buffer[s.write_index] = x;
  const float y = shifter_read(s, delay);
  s.write_index = (s.write_index + 1) & (s.buffer.size() - 1);
  return y;
}

void shifter_reset(PitchShifter& s) noexcept {
  std::fill(s.buffer.begin(), s.buffer.end(), 0.0F);
  s.write_index = 0;
  s.phase = 0.5F;
}

}  // namespace tessarynth_engine
