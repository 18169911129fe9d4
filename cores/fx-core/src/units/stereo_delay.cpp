/*
 * Runs a stereo delay one frame at a time, with crossfaded delay times, sine-modulated read
 * positions, filtered feedback between the channels and a wet level that ducks under the input.
 * Construction sizes the two history lines and derives the coefficients; later updates rederive
 * just those whose parameter changed. A tick reads both lines, filters what it read into the
 * feedback and only then pushes the new frame, so its reads see earlier frames. All state lives in
 * the StereoDelay passed to each call.
 */
#include "fx-core/units/stereo_delay.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {

// The order is the layout of the parameter array, so a slot inserted in the middle shifts what
// every later index reads.
enum : std::size_t {
  kDelayLeftMs = 0,
  kDelayRightMs,
  kDelayFeedback,
  kDelayCrossfeed,
  kDelayLowCut,
  kDelayHighCut,
  kDelayModRate,
  kDelayModDepth,
  kDelayRightPhase,
  kDelayDuckDepth,
  kDelayDuckRecovery,
  kDelayWidth,
  kDelayDryWet,
  kDelayLeftBeats,
  kDelayRightBeats
};

// NaN counts as changed, so a NaN slot is derived again on each update.
bool delay_changed(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

float one_pole_at(double hz, double rate) { return static_cast<float>(one_pole::frequency(hz, rate)); }

float delay_exact_one_pole(double hz, double rate) {
  return static_cast<float>(one_pole::exact(hz, rate));
}

// Needs d.rate set beforehand. The reference old aliases d.parameters, so the copy must stay last
// or no comparison would see a change.
void derive(StereoDelay& d, std::span<const double, kStereoDelayParameters> p, bool all) {
  const double fs = d.rate;
  const auto& old = d.parameters;
  if (all || delay_changed(old[kDelayLowCut], p[kDelayLowCut])) {
    // An exact zero means off: the tick then skips the low cut.
    d.low_cut = p[kDelayLowCut] == 0.0 ? 0.0F : one_pole_at(p[kDelayLowCut], fs);
  }
  if (all || delay_changed(old[kDelayHighCut], p[kDelayHighCut]))
    d.high_cut = delay_exact_one_pole(p[kDelayHighCut], fs);
  if (all || delay_changed(old[kDelayRightPhase], p[kDelayRightPhase])) {
    const double phi = p[kDelayRightPhase] * std::numbers::pi / 180.0;
    d.phase_sin = std::sin(phi);
    d.phase_cos = std::cos(phi);
  }
  if (all || delay_changed(old[kDelayDuckDepth], p[kDelayDuckDepth])) {
    // Stored as gain minus one so the tick can divide by envelope * factor + 1. With a gain of 2
    // the factor is 1, and a full envelope halves the wet signal.
    d.duck_factor = static_cast<float>(pcm_core::db_to_gain(p[kDelayDuckDepth]) - 1.0);
  }
  if (all || delay_changed(old[kDelayDuckRecovery], p[kDelayDuckRecovery])) {
    d.release = static_cast<float>(one_pole::time(p[kDelayDuckRecovery], fs));
  }
  std::copy(p.begin(), p.end(), d.parameters.begin());
}

// A nonzero beat count overrides the milliseconds. For example, 0.75 beats at tempo 120 give 375
// ms, or 18000 samples at 48 kHz. Tempo zero divides to infinity and lands on a clamp bound; NaN
// becomes 2000 ms.
double target_samples(const StereoDelay& d, std::size_t ms_slot, std::size_t beats_slot,
                      double tempo) {
  double ms = d.parameters[ms_slot];
  const double beats = d.parameters[beats_slot];
  if (beats != 0.0) {
    ms = beats * 60000.0 / tempo;
    ms = std::isnan(ms) ? 2000.0 : std::clamp(ms, 1.0, 2000.0);
  }
  return ms * d.rate * 0.001;
}

}  // namespace

// Smoothstep from 0 to 1, flat at both ends: a quarter of the way in gives 0.15625, halfway gives
// 0.5. frames must not be zero, which the tick ensures by calling it only while counter < frames.
float crossfade_weight(std::uint64_t counter, std::uint64_t frames) {
  const float x = static_cast<float>(counter) / static_cast<float>(frames);
  return (3.0F - 2.0F * x) * x * x;
}

// A 24 ms fade, 1152 frames at 48 kHz.
std::uint64_t crossfade_frames(double rate) {
  return pcm_core::saturate_cast<std::uint64_t>(std::round(24.0 * rate / 1000.0));
}

std::pair<float, float> history_read_modulated(const HistoryBuffer& b, double offset,
                                               double base) MERROW_NONBLOCKING {
  // A base below 2 samples would cross the clamp; the read is refused as outside the line.
  const double o = base >= 2.0 ? std::clamp(offset, 2.0 - base, base - 2.0) : -base;
  return {history_read_cubic(b, base + o), history_read_linear(b, base + o)};
}

StereoDelay stereo_delay_new(const StereoHistoryLayout& layout,
                             std::span<const double, kStereoDelayParameters> parameters) {
  StereoDelay d;
  d.left = history_buffer_zeroed(layout.left.capacity);
  d.right = history_buffer_zeroed(layout.right.capacity);
  d.rate = layout.rate;
  d.fade_frames = crossfade_frames(d.rate);
  // A counter equal to fade_frames marks the fade as idle.
  for (auto& f : d.fade) f.counter = d.fade_frames;
  d.attack = static_cast<float>(one_pole::time(3.0, d.rate));
  derive(d, parameters, true);
  return d;
}

void stereo_delay_update(StereoDelay& d, std::span<const double, kStereoDelayParameters> p) {
  derive(d, p, false);
}

// Clears the signal state but keeps parameters and coefficients. Dropping initialised makes the
// next tick jump to its target delays instead of fading from the old ones.
void stereo_delay_reset(StereoDelay& d) {
  std::fill(d.left.samples.begin(), d.left.samples.end(), 0.0F);
  std::fill(d.right.samples.begin(), d.right.samples.end(), 0.0F);
  d.left.position = 0;
  d.right.position = 0;
  for (int c = 0; c < 2; ++c) {
    d.low_cut_state[c] = 0.0F;
    d.high_cut_state[c] = 0.0F;
  }
  d.phase = 0.0;
  d.envelope = 0.0F;
  d.initialised = false;
}

std::pair<float, float> stereo_delay_tick(StereoDelay& d, float in_l, float in_r,
                                          double tempo) MERROW_NONBLOCKING {
  const auto& p = d.parameters;
  const double fs = d.rate;
  const double step = p[kDelayModRate] / fs;
  const auto [s, c] = sine_rotor_at(d.rotor, d.phase, step);
  d.phase += step;
  if (d.phase >= 1.0) d.phase -= 1.0;
  const double depth = p[kDelayModDepth] * fs * 0.001;
  // The right channel uses sin(a + phi) = cos(a) sin(phi) + sin(a) cos(phi), so one oscillator
  // serves both channels.
  const double offsets[2] = {depth * s, depth * (c * d.phase_sin + s * d.phase_cos)};

  const double targets[2] = {target_samples(d, kDelayLeftMs, kDelayLeftBeats, tempo),
                             target_samples(d, kDelayRightMs, kDelayRightBeats, tempo)};
  if (!d.initialised) {
    for (int ch = 0; ch < 2; ++ch) d.fade[ch] = {targets[ch], targets[ch], d.fade_frames};
    d.initialised = true;
  }

  float cubic[2];
  float linear[2];
  const HistoryBuffer* lines[2] = {&d.left, &d.right};
  for (int ch = 0; ch < 2; ++ch) {
    DelayCrossfade& f = d.fade[ch];
    // A new target is taken up only when no fade is running. A change during a fade waits for its
    // end, so the weight never jumps back midway.
    if (f.counter == d.fade_frames && targets[ch] != f.to) {
      f.from = f.to;
      f.to = targets[ch];
      f.counter = 0;
    }
    const auto b = history_read_modulated(*lines[ch], offsets[ch], f.to);
    if (f.counter < d.fade_frames) {
      const auto a = history_read_modulated(*lines[ch], offsets[ch], f.from);
      const float w = crossfade_weight(f.counter, d.fade_frames);
      cubic[ch] = a.first + (b.first - a.first) * w;
      linear[ch] = a.second + (b.second - a.second) * w;
      ++f.counter;
    } else {
      cubic[ch] = b.first;
      linear[ch] = b.second;
    }
  }

  float fb[2];
  for (int ch = 0; ch < 2; ++ch) {
    float l = linear[ch];
    if (d.low_cut != 0.0F) {
      d.low_cut_state[ch] = flushed(d.low_cut_state[ch] + d.low_cut * (l - d.low_cut_state[ch]));
      l -= d.low_cut_state[ch];
    } else {
      // Cleared while off, so switching the low cut on again does not start from an old value.
      d.low_cut_state[ch] = 0.0F;
    }
    d.high_cut_state[ch] = flushed(d.high_cut_state[ch] + d.high_cut * (l - d.high_cut_state[ch]));
    fb[ch] = d.high_cut_state[ch];
  }
  const auto g = static_cast<float>(p[kDelayFeedback]);
  const auto x = static_cast<float>(p[kDelayCrossfeed]);
  // The crossfeed splits the feedback between the lines. With g = 0.5, x = 0.25 and only fb[0] =
  // 1, the left line gets 0.375 and the right 0.125; x = 1 swaps the channels fully.
  history_push(d.left, flushed(finite_or_zero(in_l) + g * ((1.0F - x) * fb[0] + x * fb[1])));
  history_push(d.right, flushed(finite_or_zero(in_r) + g * ((1.0F - x) * fb[1] + x * fb[0])));

  const float al = std::fabs(in_l);
  float level = std::min(std::isnan(al) ? std::fabs(in_r) : std::max(al, std::fabs(in_r)), 1.0F);
  if (std::isnan(level)) level = 0.0F;  // both inputs NaN: the envelope must not turn NaN
  const float k = level > d.envelope ? d.attack : d.release;
  d.envelope = flushed(d.envelope + k * (level - d.envelope));

  const double m = p[kDelayDryWet];
  // Leaves only after the lines, filters and envelope have advanced, so raising the mix later
  // brings in a delay that is already running.
  if (m == 0.0) return {in_l, in_r};
  const float duck = 1.0F / (d.envelope * d.duck_factor + 1.0F);
  float wl = cubic[0] * duck;
  float wr = cubic[1] * duck;
  const double width = p[kDelayWidth];
  // Width scales the side signal: 0 gives mono, and 1 changes nothing, so it is skipped.
  if (width != 1.0) {
    const float mid = (wl + wr) * 0.5F;
    const float side = (wl - wr) * 0.5F * static_cast<float>(width);
    wl = mid + side;
    wr = mid - side;
  }
  const auto mf = static_cast<float>(m);
  return {in_l * (1.0F - mf) + wl * mf, in_r * (1.0F - mf) + wr * mf};
}

}  // namespace fx_core
