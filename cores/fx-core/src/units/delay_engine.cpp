/*
 * A stereo echo with feedback, built on two history lines of equal length. The setters only
 * compute targets and coefficients; delay_engine_process moves delay, offset, feedback and mix
 * towards them sample by sample. For each sample it reads both lines, lowpasses what was read for
 * the feedback, pushes input plus feedback, and mixes the filtered echo into the buffers in place.
 * After building or a reset, and until audio has been processed, new settings land at once with no
 * glide.
 */
#include "fx-core/units/delay_engine.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

// Measured on the left line only, which holds for both because delay_engine_build gives them the
// same length.
double capacity_of(const DelayEngine& e) { return static_cast<double>(e.left.samples.size()); }

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

DelayEngineSettings widened(const DelayEngineSettingsF32& s) {
  return {s.delay_ms, s.feedback, s.mix, s.feedback_lowpass_hz, s.time_constant_ms, s.ping_pong};
}

// When the difference is not finite, the weighted form is used, which does without the subtraction
// that can overflow.
void glide(double& current, double target, double c) {
  const double diff = target - current;
  current = std::isfinite(diff) ? current + c * diff : c * target + (1.0 - c) * current;
}

// Covers the levels only; callers that also want the delay to jump set it themselves.
void snap_levels(DelayEngine& e) {
  if (std::isfinite(e.feedback_target)) e.feedback = e.feedback_target;
  if (std::isfinite(e.mix_target)) e.mix = e.mix_target;
}

}  // namespace

// 1400 ms at 48000 Hz gives n = 67200 and lines of 67204 samples. The total of 8 * n + 32 bytes is
// two such lines at four bytes a sample. Very short capacities are raised to 12 samples.
std::expected<EchoLayout, LayoutError> echo_layout(float capacity_ms, float rate_hz) {
  const float samples = std::ceil(capacity_ms * rate_hz / 1000.0F);
  const auto n = std::max<std::uint64_t>(pcm_core::saturate_cast<std::uint64_t>(samples), 12);
  if (n > kMaxLineSamples - 5) return std::unexpected(LayoutError::CapacityOverflow);
  EchoLayout layout;
  layout.line_samples = n + 4;
  layout.total = {8 * n + 32, 2};
  layout.rate = rate_hz;
  return layout;
}

DelayEngine delay_engine_build(const EchoLayout& layout, const DelayEngineSettings& settings) {
  DelayEngine e;
  e.rate = layout.rate;
  e.left = history_buffer_zeroed(layout.line_samples);
  e.right = history_buffer_zeroed(layout.line_samples);
  const double c15 = 1.0 - std::exp(-1.0 / (0.015 * e.rate));
  // A coefficient that is not finite or not positive would leave the levels stuck or spoil them;
  // 1.0 makes them follow their targets at once.
  e.glide_coefficient = (std::isfinite(c15) && c15 > 0.0) ? c15 : 1.0;
  const double r = std::isfinite(e.rate) ? std::max(e.rate, 8000.0) : 48000.0;
  e.samples_per_ms = r / 1000.0;
  e.offset_coefficient = 1.0 - std::exp(-1000.0 / (24.0 * r));
  e.wet = wet_filter_pair_new(e.rate);
  // The lines must exist by now, because the delay target is limited by their length.
  delay_engine_smoothing(e, settings);
  snap_levels(e);
  e.delay = e.delay_target;
  return e;
}

DelayEngine delay_engine_new(float capacity_ms, float rate_hz) {
  const float capacity = std::isnan(capacity_ms) ? 1.0F : std::max(capacity_ms, 1.0F);
  const float rate = std::isnan(rate_hz) ? 1000.0F : std::max(rate_hz, 1000.0F);
  auto layout = echo_layout(capacity, rate);
  if (!layout) {
    // Never reached from the module's 1400 ms; a short line keeps the engine usable.
    layout = echo_layout(1.0F, rate);
  }
  return delay_engine_build(*layout, DelayEngineSettings{});
}

void delay_engine_smoothing(DelayEngine& e, const DelayEngineSettings& s) {
  const double fs = e.rate;
  const double capacity = capacity_of(e);
  const double t = finite_or(s.time_constant_ms, 80.0);
  double d = finite_or(s.delay_ms, 350.0);
  if (d < 0.0) d = 0.0;
  // The delay stays between one sample and two short of the line's length, the same top that
  // delay_engine_process applies. 350 ms at 48000 Hz is 16800 samples.
  e.delay_target = std::min(std::max(d * fs / 1000.0, 1.0), capacity - 2.0);
  if (t > 5000.0) {
    e.delay_coefficient = 1.0 - std::exp(-1.0 / (5.0 * fs));
  } else if (t <= 0.0) {
    // A coefficient of 1 also makes delay_engine_process jump to the target without its limit on
    // speed.
    e.delay_coefficient = 1.0;
  } else {
    e.delay_coefficient = 1.0 - std::exp(-1.0 / (t / 1000.0 * fs));
  }
  // std::clamp needs its upper limit to be no lower than 200, so the rate must not be too small;
  // the 1000 Hz floor in delay_engine_new gives 450.
  const double cutoff = std::clamp(finite_or(s.feedback_lowpass_hz, 4500.0), 200.0, 0.45 * fs);
  e.lowpass_coefficient = 1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / fs);
  e.feedback_target = std::clamp(finite_or(s.feedback, 0.35), 0.0, 0.98);
  e.mix_target = std::clamp(finite_or(s.mix, 0.25), 0.0, 1.0);
  e.ping_pong = s.ping_pong;
  // Settings given before the first processed block (since building or a reset) take
  // effect at once, the levels as well as the time.
  if (!e.processed) {
    e.delay = e.delay_target;
    snap_levels(e);
  }
}

void delay_engine_set_params(DelayEngine& e, const DelayEngineSettingsF32& s) {
  delay_engine_smoothing(e, widened(s));
}

// Unlike delay_engine_set_params, this jumps to the new delay and levels even while audio is
// running.
void delay_engine_set_params_alt(DelayEngine& e, const DelayEngineSettingsF32& s) {
  delay_engine_smoothing(e, widened(s));
  snap_levels(e);
  e.delay = e.delay_target;
}

void delay_engine_set_filters(DelayEngine& e, double low_cut_hz, double high_cut_hz,
                              double width) {
  set_smoothed_cutoff(e.wet, e.wet.started, low_cut_hz, high_cut_hz);
  if (std::isfinite(width)) {
    e.wet.width_target = std::clamp(width, 0.0, 2.0);
    if (!e.wet.started) e.wet.width = e.wet.width_target;
  }
}

// A positive offset delays the right channel further, a negative one the left. A non-finite value
// keeps the previous target. Before the first processed sample the offset is taken over without a
// glide.
void delay_engine_set_offset(DelayEngine& e, double offset_ms) {
  if (!std::isfinite(offset_ms)) return;
  e.offset_target = std::clamp(offset_ms, -100.0, 100.0) * e.samples_per_ms;
  if (!e.offset_started) e.offset = e.offset_target;
}

// Silences the lines and filter states and puts the gliding values on their targets. The settings
// stay, and clearing both flags lets the next ones land at once.
void delay_engine_reset(DelayEngine& e) {
  e.offset = e.offset_target;
  e.offset_started = false;
  wet_filter_snap(e.wet);
  std::fill(e.left.samples.begin(), e.left.samples.end(), 0.0F);
  std::fill(e.right.samples.begin(), e.right.samples.end(), 0.0F);
  e.left.position = 0;
  e.right.position = 0;
  e.lowpass_state[0] = 0.0;
  e.lowpass_state[1] = 0.0;
  e.delay = e.delay_target;
  e.processed = false;
  snap_levels(e);
}

void delay_engine_process(DelayEngine& e, std::span<float> left,
                          std::span<float> right) MERROW_NONBLOCKING {
  const std::size_t frames = std::min(left.size(), right.size());
  e.processed = true;
  const double top = capacity_of(e) - 2.0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (e.delay_coefficient >= 1.0) {
      e.delay = e.delay_target;
    } else {
      // The limit of half a sample per sample keeps the read point moving at 0.5 to 1.5 times
      // normal speed, so a delay change of 480 samples takes at least 960 samples.
      e.delay += std::clamp(e.delay_coefficient * (e.delay_target - e.delay), -0.5, 0.5);
    }
    e.offset += std::clamp(e.offset_coefficient * (e.offset_target - e.offset), -0.25, 0.25);
    e.offset_started = true;
    // The offset is added on top of a delay that may already be at its limit, so the sum is capped
    // again; NaN reads at the top.
    const auto capped = [top](double d) { return std::isnan(d) ? top : std::min(d, top); };
    const double dl = capped(e.delay + std::max(-e.offset, 0.0));
    const double dr = capped(e.delay + std::max(e.offset, 0.0));
    const float read_l = history_read_linear(e.left, dl);
    const float read_r = history_read_linear(e.right, dr);
    // Only the feedback passes through this lowpass; the wet output uses the unfiltered reads.
    // Both states are updated before the ping-pong choice, so swapped channels use values of the
    // same sample.
    e.lowpass_state[0] = flushed(e.lowpass_state[0] + e.lowpass_coefficient * (read_l - e.lowpass_state[0]));
    e.lowpass_state[1] = flushed(e.lowpass_state[1] + e.lowpass_coefficient * (read_r - e.lowpass_state[1]));
    glide(e.feedback, e.feedback_target, e.glide_coefficient);
    glide(e.mix, e.mix_target, e.glide_coefficient);
    const double from_l = e.ping_pong ? e.lowpass_state[1] : e.lowpass_state[0];
    const double from_r = e.ping_pong ? e.lowpass_state[0] : e.lowpass_state[1];
    // The dry input is kept here because left and right are overwritten below.
    const float in_l = left[i];
    const float in_r = right[i];
    // The rack calls the engine directly: a non-finite input would ring in the lines forever.
    history_push(e.left, flushed(static_cast<float>(finite_or_zero(in_l) + e.feedback * from_l)));
    history_push(e.right, flushed(static_cast<float>(finite_or_zero(in_r) + e.feedback * from_r)));
    const auto [wet_l, wet_r] = wet_filter_tick(e.wet, read_l, read_r);
    const auto mix = static_cast<float>(e.mix);
    left[i] = wet_l * mix + in_l * (1.0F - mix);
    right[i] = wet_r * mix + in_r * (1.0F - mix);
  }
}

}  // namespace fx_core
