/*
 * Holds three audio processors: a multi-voice chorus for one channel, a stereo limiter with an
 * optional compressor ahead of its peak guard, and a mid/side stereo imager. Each is a plain
 * struct that a create function fills from cleaned settings; later settings calls change its
 * targets and coefficients, and the per-sample function reads them. The rate is fixed at creation
 * because coefficients, the chorus line length and the imager ramp length derive from it. Resets
 * clear signal history and land smoothed values, but keep the settings.
 */
#include "fx-core/graph/graph_engines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

constexpr float kTwoPi = 2.0F * std::numbers::pi_v<float>;

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Per-sample step of a smoother with this time constant: 0.025 s at 48000 Hz is 1200 samples,
// giving 1 - exp(-1/1200), about 0.00083. The negated comparison also catches NaN, and a result of
// 1 makes the smoother jump straight to its target.
float one_pole(double seconds, float rate) {
  const double n = seconds * static_cast<double>(rate);
  if (!(n > 1.0 / 8388608.0)) return 1.0F;
  return static_cast<float>(1.0 - std::exp(-1.0 / n));
}

// Keeps the number of non-zero samples in the line up to date without rescanning it. The old value
// must be read before history_push overwrites it.
inline void count_line(GraphChorusEngine& e, float old_value, float new_value) noexcept {
  e.nonzero = e.nonzero + (new_value != 0.0F ? 1U : 0U) - (old_value != 0.0F ? 1U : 0U);
}

}  // namespace

ChorusSettings chorus_default_settings() { return {}; }

// Non-finite values are replaced before the clamp, since std::clamp lets NaN through. At least one
// voice must remain because the process loop divides by the voice count.
ChorusSettings chorus_sanitize(ChorusSettings s) {
  s.voices = std::clamp<std::uint64_t>(s.voices, 1, 4);
  s.rate_hz = std::clamp(finite_or(s.rate_hz, 0.8F), 0.01F, 16.0F);
  s.depth = std::clamp(finite_or(s.depth, 0.5F), 0.0F, 1.0F);
  s.spread = std::clamp(finite_or(s.spread, 0.7F), 0.0F, 1.0F);
  s.mix = std::clamp(finite_or(s.mix, 0.35F), 0.0F, 1.0F);
  s.base_delay_ms = std::clamp(finite_or(s.base_delay_ms, 14.0F), 1.0F, 30.0F);
  s.excursion_ms = std::clamp(finite_or(s.excursion_ms, 6.0F), 0.0F, 12.0F);
  return s;
}

GraphChorusEngine chorus_engine_create(const ChorusSettings& settings, float rate_hz) {
  GraphChorusEngine e;
  e.rate = std::isnan(rate_hz) ? 1000.0F : std::max(rate_hz, 1000.0F);
  // Room for 60 ms plus 8 spare samples, 2888 at 48000 Hz. Extreme settings ask for more (30 ms
  // base on voice 3 is 54.3 ms, plus 12 ms excursion), and the process loop clamps those to the
  // line.
  const auto length = pcm_core::saturate_cast<std::size_t>(std::ceil(60.0 * static_cast<double>(e.rate) / 1000.0)) + 8;
  e.line = history_buffer_zeroed(length);
  e.depth_coefficient = one_pole(0.025, e.rate);
  e.mix_coefficient = one_pole(0.015, e.rate);
  chorus_engine_apply_now(e, settings);
  return e;
}

// Depth and mix only get new targets, which the process loop approaches sample by sample. The
// other settings are read directly and take effect at the next process call.
void chorus_engine_configure(GraphChorusEngine& e, const ChorusSettings& settings) MERROW_NONBLOCKING {
  e.settings = chorus_sanitize(settings);
  e.depth_target = e.settings.depth;
  e.mix_target = e.settings.mix;
}

void chorus_engine_apply_now(GraphChorusEngine& e, const ChorusSettings& settings) MERROW_NONBLOCKING {
  chorus_engine_configure(e, settings);
  e.depth = e.depth_target;
  e.mix = e.mix_target;
}

// Each input sample is written to the line first, then one interpolated tap per voice is read,
// averaged and cross-faded with the dry sample. Phase, depth and mix live in the engine, so
// one-sample calls give the same result as one long block.
void chorus_engine_process(GraphChorusEngine& e, std::span<float> samples) MERROW_NONBLOCKING {
  HistoryBuffer& line = e.line;
  const std::size_t g = line.samples.size();
  if (g < 8) return;
  const auto voices = static_cast<std::size_t>(e.settings.voices);
  const float per_ms = e.rate / 1000.0F;
  const float step = kTwoPi * e.settings.rate_hz / e.rate;
  // Phase offset between neighbouring voices: a spread of 1 with 4 voices puts them a quarter
  // cycle apart, and a spread of 0 moves them in step.
  const float spacing = e.settings.spread * kTwoPi / static_cast<float>(voices);
  const float max_delay = static_cast<float>(g - 4);
  for (float& x : samples) {
    count_line(e, line.samples[static_cast<std::size_t>(line.position)], x);
    history_push(line, x);
    e.depth += (e.depth_target - e.depth) * e.depth_coefficient;
    float wet = 0.0F;
    for (std::size_t i = 0; i < voices; ++i) {
      const float fi = static_cast<float>(i);
      const float delay_ms = e.settings.base_delay_ms * (1.0F + 0.27F * fi) +
                             e.settings.excursion_ms * e.depth * std::sin(e.phase + fi * spacing);
      // The bounds keep all four taps inside the line: at the upper end back is g - 4, so the
      // farthest tap, back + 2, lies g - 2 samples behind.
      const float d = std::clamp(delay_ms * per_ms, 2.0F, max_delay);
      const float c = std::floor(d);
      const float u = d - c;
      const std::size_t back = static_cast<std::size_t>(c);
      // `behind` samples before the one just written.
      const auto at = [&](std::size_t behind) { return history_sample(line, behind + 1); };
      const float ym1 = at(back - 1);
      const float y0 = at(back);
      const float y1 = at(back + 1);
      const float y2 = at(back + 2);
      // Catmull-Rom cubic through four neighbouring taps. It yields y0 at u = 0 and y1 at u = 1,
      // so the delay can sweep across whole samples without a step.
      wet += y0 + u * (0.5F * (y1 - ym1) +
                       u * ((ym1 - 2.5F * y0 + 2.0F * y1 - 0.5F * y2) + u * (0.5F * (y2 - ym1) + 1.5F * (y0 - y1))));
    }
    wet /= static_cast<float>(voices);
    e.phase = std::fmod(e.phase + step, kTwoPi);
    if (e.phase < 0.0F) e.phase += kTwoPi;
    e.mix += (e.mix_target - e.mix) * e.mix_coefficient;
    x = wet * e.mix + (1.0F - e.mix) * x;
  }
}

void chorus_engine_reset(GraphChorusEngine& e) MERROW_NONBLOCKING {
  std::fill(e.line.samples.begin(), e.line.samples.end(), 0.0F);
  e.line.position = 0;
  e.nonzero = 0;
  e.phase = 0.0F;
  // Starting on the targets spares the first block after a reset a glide.
  if (std::isfinite(e.depth_target)) e.depth = e.depth_target;
  if (std::isfinite(e.mix_target)) e.mix = e.mix_target;
}

namespace {

DynamicsSettings compressor_settings(const PeakLimiterSettings& s) {
  return {s.threshold_db, s.ratio, s.attack_ms, s.release_ms, s.knee_db, s.makeup_db};
}

// Needs guard.rate to be set already. 60 ms at 48000 Hz gives n = 2880 samples for the fast
// release and six times that for the slow one; the lower limits on release and rate keep n at 1 or
// more.
void apply_guard(PeakLimiter& l, const PeakLimiterSettings& s) {
  const float ceiling = std::clamp(finite_or(s.ceiling, 0.95F), 0.01F, 1.0F);
  const float release = std::clamp(finite_or(s.guard_release_ms, 60.0F), 1.0F, 5000.0F);
  l.guard.ceiling = ceiling;
  const double n = static_cast<double>(release) * static_cast<double>(l.guard.rate) / 1000.0;
  l.guard.fast_release = static_cast<float>(1.0 - std::exp(-1.0 / n));
  l.guard.slow_release = static_cast<float>(1.0 - std::exp(-1.0 / (6.0 * n)));
}

}  // namespace

PeakLimiter peak_limiter_new(const PeakLimiterSettings& settings, float rate_hz) {
  PeakLimiter l;
  l.rate = std::clamp(finite_or(rate_hz, 48000.0F), 1000.0F, 768000.0F);
  l.guard.rate = l.rate;
  l.guard.gain = 1.0F;
  l.guard.depth_coefficient = one_pole(0.12, l.rate);
  PeakGuardSettings defaults;
  peak_guard_coefficients(l.guard, defaults);
  if (settings.compressor != 0) {
    DynamicsSettings d = compressor_settings(settings);
    l.compressor = dynamics_configure(d, l.rate);
    l.compressor_enabled = true;
  }
  // Runs last so that the ceiling and releases from the settings replace whatever the defaults put
  // there.
  apply_guard(l, settings);
  return l;
}

void peak_limiter_update(PeakLimiter& l, const PeakLimiterSettings& s) MERROW_NONBLOCKING {
  const bool on = s.compressor != 0;
  DynamicsSettings d = compressor_settings(s);
  // A running compressor is updated in place and keeps its envelope. One that was off is
  // configured afresh, so no level from before the pause carries over.
  if (on && l.compressor_enabled) {
    dynamics_record_update(l.compressor, d);
  } else if (on) {
    l.compressor = dynamics_configure(d, l.rate);
    l.compressor_enabled = true;
  } else {
    l.compressor_enabled = false;
  }
  apply_guard(l, s);
}

std::pair<float, float> peak_limiter_tick(PeakLimiter& l, float left, float right) MERROW_NONBLOCKING {
  if (l.compressor_enabled) {
    if (!std::isfinite(left)) left = 0.0F;
    if (!std::isfinite(right)) right = 0.0F;
    // Both channels share one gain taken from the louder of them, which keeps the stereo image
    // steady. The floor of 1e-6 (-120 dB) keeps silence from producing a zero level.
    const float level = std::max(std::max(std::fabs(left), std::fabs(right)), 1e-6F);
    dynamics_record_step(l.compressor, level);
    const float gain = dynamics_record_gain(l.compressor);
    left *= gain;
    right *= gain;
  }
  return peak_detector_tick(l.guard, left, right);
}

void peak_limiter_reset(PeakLimiter& l) MERROW_NONBLOCKING {
  l.guard.gain = 1.0F;
  l.guard.depth = 0.0F;
  l.guard.hold_counter = 0;
  if (l.compressor_enabled) {
    l.compressor.envelope_db = 0.0F;
    l.compressor.program_state = 0.0F;
    l.compressor.hold_counter = 0;
  }
}

namespace {

// Damping (1/Q) per section: section 0 is a second-order Butterworth high-pass, sections 1 and 2
// cascade into a fourth-order one, and section 3 serves the shelf.
constexpr double kSectionK[4] = {std::numbers::sqrt2, 1.8477590650225735, 0.7653668647301795, std::numbers::sqrt2};
constexpr double kStateFloor = 1.1754943508222875e-38;

double small_to_zero(double v, double floor) { return std::fabs(v) < floor ? 0.0 : v; }

// Uses s.k, so the damping must be assigned before any tuning.
void tune(ImagerSection& s, double t) {
  s.a1 = 1.0 / (1.0 + t * (t + s.k));
  s.a2 = t * s.a1;
  s.a3 = t * s.a2;
}

struct SvfOut {
  double band;
  double high;
};

// One step of a trapezoidal state-variable filter. The high output is what remains of the input
// after the damped band and low parts are removed. State below the floor becomes zero, so a
// decaying tail ends instead of lingering at tiny values.
inline SvfOut section_tick(ImagerSection& s, double x) noexcept {
  const double u = x - s.ic2;
  const double band = s.a1 * s.ic1 + s.a2 * u;
  const double low = s.ic2 + s.a2 * s.ic1 + s.a3 * u;
  s.ic1 = small_to_zero(2.0 * band - s.ic1, kStateFloor);
  s.ic2 = small_to_zero(2.0 * low - s.ic2, kStateFloor);
  return {band, x - s.k * band - low};
}

void clear(ImagerSection& s) {
  s.ic1 = 0.0;
  s.ic2 = 0.0;
}

// Linear ramp that divides the remaining distance by the remaining steps: from 0 to 1 in 4 steps
// it adds 0.25 each time. The last step assigns the target, because the tick compares ramp values
// with exactly 0 and 1.
inline void ramp_step(CountedRamp& r) noexcept {
  if (r.count == 0) return;
  if (r.count == 1) {
    r.current = r.target;
  } else {
    r.current += (r.target - r.current) / static_cast<double>(r.count);
  }
  --r.count;
}

void ramp_to(CountedRamp& r, double target, std::uint32_t length) {
  r.target = target;
  r.count = length;
}

void ramp_land(CountedRamp& r) {
  r.current = r.target;
  r.count = 0;
}

bool differs(double a, double b) { return !(a == b); }

// Recomputes only the groups whose settings changed, or all of them when first is set. Values that
// would click if switched at once go through ramps instead.
void apply_settings(StereoImager& im, const StereoImagerSettings& s, bool first) {
  const StereoImagerSettings& old = im.applied;
  if (first || differs(s.width, old.width)) im.width = static_cast<float>(std::clamp(s.width, 0.0, 2.0));
  if (first || differs(s.cutoff_hz, old.cutoff_hz)) {
    // A cutoff of 0 leaves the old tuning in place, so the filters keep working while engage ramps
    // down.
    if (s.cutoff_hz > 0.0) {
      const double t = std::tan(std::numbers::pi * s.cutoff_hz / im.rate);
      for (int i = 0; i < 3; ++i) tune(im.section[i], t);
    }
    ramp_to(im.engage, s.cutoff_hz > 0.0 ? 1.0 : 0.0, im.ramp_length);
  }
  if (first || differs(s.shelf_hz, old.shelf_hz) || differs(s.shelf_db, old.shelf_db)) {
    // Square root of the shelf gain: +6 dB gives about 1.41, and the tick squares it to about 2.
    // At 0 dB it is exactly 1, which makes the tick skip the section, so its state is cleared for
    // the next use.
    im.shelf_amplitude = std::pow(10.0, s.shelf_db / 40.0);
    if (s.shelf_db != 0.0) {
      tune(im.section[3], std::sqrt(im.shelf_amplitude) * std::tan(std::numbers::pi * s.shelf_hz / im.rate));
    } else {
      clear(im.section[3]);
    }
  }
  if (first || differs(s.mid_trim_db, old.mid_trim_db)) im.mid_gain = pcm_core::db_to_gain(s.mid_trim_db);
  if (first || differs(s.output_trim_db, old.output_trim_db)) im.output_gain = pcm_core::db_to_gain(s.output_trim_db);
  if (first || differs(s.slope, old.slope)) ramp_to(im.slope, s.slope, im.ramp_length);
  if (first || differs(s.monitor_left, old.monitor_left) || differs(s.monitor_mid, old.monitor_mid)) {
    ramp_to(im.monitor_left, s.monitor_left, im.ramp_length);
    ramp_to(im.monitor_mid, s.monitor_mid, im.ramp_length);
  }
  im.applied = s;
}

double trim(double v, double lo, double hi) {
  v = finite_or(v, 0.0);
  return std::fabs(v) < 1e-9 ? 0.0 : std::clamp(v, lo, hi);
}

}  // namespace

// A list shorter than eight values is accepted: a missing entry reads as NaN and then takes its
// default.
StereoImagerSettings stereo_imager_settings(std::span<const double> p, double rate) {
  const auto at = [&](std::size_t i) { return i < p.size() ? p[i] : std::numeric_limits<double>::quiet_NaN(); };
  StereoImagerSettings s;
  s.width = std::clamp(finite_or(at(0), 1.0), 0.0, 2.0);
  const double cutoff = finite_or(at(1), 0.0);
  s.cutoff_hz = cutoff < 1e-6 ? 0.0 : std::clamp(cutoff, 0.25, 600.0);
  s.slope = std::clamp(std::round(finite_or(at(2), 0.0)), 0.0, 1.0);
  s.mid_trim_db = trim(at(3), -24.0, 12.0);
  s.shelf_hz = std::clamp(finite_or(at(4), 3500.0), 500.0, std::min(0.45 * rate, 12000.0));
  s.shelf_db = trim(at(5), -12.0, 12.0);
  // Choice 0 keeps stereo, 1 sends mid to both channels and 2 sends side to both, through the two
  // weights below.
  const double monitor = std::clamp(std::round(finite_or(at(6), 0.0)), 0.0, 2.0);
  s.monitor_left = monitor == 0.0 ? 1.0 : 0.0;
  s.monitor_mid = monitor == 2.0 ? 1.0 : 0.0;
  s.output_trim_db = trim(at(7), -24.0, 12.0);
  return s;
}

StereoImager stereo_imager_new(std::span<const double> values, float rate_hz) {
  StereoImager im;
  im.rate = std::clamp(static_cast<double>(finite_or(rate_hz, 48000.0F)), 8000.0, 384000.0);
  im.ramp_length = static_cast<std::uint32_t>(std::lround(0.008 * im.rate));
  for (int i = 0; i < 4; ++i) im.section[i].k = kSectionK[i];
  apply_settings(im, stereo_imager_settings(values, im.rate), true);
  // Lands the ramps that the first apply_settings started, so a new imager begins at its settings.
  stereo_imager_reset(im);
  return im;
}

void stereo_imager_update(StereoImager& im, std::span<const double> values) MERROW_NONBLOCKING {
  apply_settings(im, stereo_imager_settings(values, im.rate), false);
}

std::pair<float, float> stereo_imager_tick(StereoImager& im, float left, float right) MERROW_NONBLOCKING {
  const double engaged_before = im.engage.current;
  ramp_step(im.engage);
  ramp_step(im.slope);
  ramp_step(im.monitor_left);
  ramp_step(im.monitor_mid);
  if (!std::isfinite(left)) left = 0.0F;
  if (!std::isfinite(right)) right = 0.0F;
  const double e = im.engage.current;
  if (e == 0.0) {
    // The high-pass states are cleared once, on the sample where engage reaches zero, so a later
    // engage starts from silence.
    if (engaged_before != 0.0) {
      for (int i = 0; i < 3; ++i) clear(im.section[i]);
    }
    // With nothing but width active, plain float arithmetic is enough. If a sum overflows, control
    // falls through to the double path, which clamps its output.
    if (im.shelf_amplitude == 1.0 && im.mid_gain == 1.0 && im.output_gain == 1.0 && im.monitor_left.current == 1.0 &&
        im.monitor_mid.current == 0.0) {
      const float m = (left + right) / 2.0F;
      const float s = (left - right) / 2.0F * im.width;
      if (std::isfinite(m + s) && std::isfinite(m - s)) return {m + s, m - s};
    }
  }
  double mid = (static_cast<double>(left) + right) / 2.0;
  double side = (static_cast<double>(left) - right) / 2.0;
  if (e != 0.0) {
    // Both slopes run whenever the filter is engaged, so the one being faded in already has
    // settled state. Only side is filtered, which moves low frequencies towards mono.
    const double high12 = section_tick(im.section[0], side).high;
    const double high24 = section_tick(im.section[2], section_tick(im.section[1], side).high).high;
    const double s = im.slope.current;
    side = e * ((1.0 - s) * high12 + s * high24) + (1.0 - e) * side;
  }
  if (im.shelf_amplitude != 1.0) {
    const double a = im.shelf_amplitude;
    const SvfOut d = section_tick(im.section[3], side);
    // Very low frequencies pass unchanged because band and high vanish there, while very high ones
    // are scaled by a * a.
    side = side + (a - 1.0) * im.section[3].k * d.band + (a * a - 1.0) * d.high;
  }
  side *= static_cast<double>(im.width);
  mid *= im.mid_gain;
  const double l = im.monitor_left.current;
  const double m = im.monitor_mid.current;
  const double mixed = m * side + (1.0 - m) * mid;
  const double max = std::numeric_limits<float>::max();
  return {static_cast<float>(std::clamp(im.output_gain * (mixed + l * side), -max, max)),
          static_cast<float>(std::clamp(im.output_gain * (mixed - l * side), -max, max))};
}

void stereo_imager_reset(StereoImager& im) MERROW_NONBLOCKING {
  for (ImagerSection& s : im.section) clear(s);
  ramp_land(im.engage);
  ramp_land(im.slope);
  ramp_land(im.monitor_left);
  ramp_land(im.monitor_mid);
}

}  // namespace fx_core
