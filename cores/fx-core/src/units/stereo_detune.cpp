/*
 * Thickens a stereo signal with two detuned voices, each reading a history line at a delay that
 * slides steadily and so shifts the pitch. When a voice has slid too far, the tick looks for a
 * similar stretch of signal nearer its base delay and crossfades to it. Parameters are sanitized
 * and cached by the update, and the tick reads that cache and the coefficients made from it. Each
 * tick renders both voices first, then filters the input and pushes it into the lines, so the
 * voices hear only earlier frames. The dry path bypasses the filters.
 */
#include "fx-core/units/stereo_detune.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {

constexpr double kDetuneButterworthQ = 0.7071067811865476;
// Slots: 0 dry, 1 wet, 2 and 3 the voices' pitch in cents, 4 to 6 the first voice's delay in ms,
// level and pan, 7 to 9 the same for the second, 10 low cut and 11 high cut in Hz, 12 drift depth
// in cents, 13 drift rate in Hz, 14 transient protection, 15 its recovery in ms, 16 the mono input
// switch. The limit tables below share this order.
constexpr std::array<double, kStereoDetuneParameters> kDetuneDefaults{
    1.0,  1.0,   -9.0,   12.0, 17.0, 0.28, -0.84, 28.0, 0.28,
    0.84, 130.0, 8800.0, 1.5,  0.31, 0.45, 68.0,  0.0};
constexpr std::array<double, kStereoDetuneParameters> kDetuneMin{
    0.0, 0.0, -50.0, -50.0, 6.0, 0.0, -1.0, 6.0, 0.0, -1.0, 0.0, 1200.0, 0.0, 0.05, 0.0, 12.0, 0.0};
constexpr std::array<double, kStereoDetuneParameters> kDetuneMax{
    1.5, 1.5,   50.0,    50.0, 120.0, 1.0, 1.0,   120.0, 1.0,
    1.0, 900.0, 18000.0, 12.0, 2.5,   1.0, 240.0, 1.0};

float detune_time_coefficient(double ms, double rate) {
  return static_cast<float>(one_pole::time(ms, rate));
}

// Equal-power pan: the squares of both gains add up to 1, so the centre gives 0.7071 each. p must
// lie in -1 to 1, or a square root turns NaN.
void set_pan(DetuneVoice& v, double p) {
  v.pan_left = static_cast<float>(std::sqrt(1.0 - (p + 1.0) / 2.0));
  v.pan_right = static_cast<float>(std::sqrt((p + 1.0) / 2.0));
}

// A cubic read kept inside the line; valid parameters never reach the bounds.
float line_read(const HistoryBuffer& line, double delay) noexcept {
  // The inner max keeps the clamp bounds in order for a line shorter than five samples.
  const double top = static_cast<double>(line.samples.size()) - 3.0;
  return history_read_cubic(line, std::clamp(delay, 2.0, std::max(top, 2.0)));
}

// Blends in the opposite line by mono: 0 reads the voice's own line alone and saves the second
// read, 0.5 gives the average of both.
float voice_read(const StereoDetune& d, std::size_t voice, double delay, float mono) noexcept {
  const HistoryBuffer& own = voice == 0 ? d.left_line : d.right_line;
  const HistoryBuffer& other = voice == 0 ? d.right_line : d.left_line;
  const float s = line_read(own, delay);
  if (mono == 0.0F) return s;
  return s + mono * (line_read(other, delay) - s);
}

double splice_score(const StereoDetune& d, std::size_t voice, float mono, const std::array<float, 32>& r,
                    double er, double p, double step, double guess, double width) noexcept {
  double cross = 0.0, ec = 0.0;
  for (std::size_t i = 0; i < 32; ++i) {
    const double c = voice_read(d, voice, p + static_cast<double>(i) * step, mono);
    cross += static_cast<double>(r[i]) * c;
    ec += c * c;
  }
  // The first term is 1 for identical windows and -1 for inverted ones, and it also punishes a
  // level mismatch: the same shape at half level scores 0.8. The small distance term settles near
  // ties in favour of the guess.
  return 2.0 * cross / (ec + er) - 0.002 * std::fabs((p - guess) / width);
}

std::array<double, kStereoDetuneParameters> stereo_detune_sanitized(std::span<const double, kStereoDetuneParameters> p,
                                                      double rate) {
  std::array<double, kStereoDetuneParameters> out{};
  for (std::size_t i = 0; i < kStereoDetuneParameters; ++i) {
    double hi = kDetuneMax[i];
    // Keeps the high cut below half the rate: at 32 kHz the ceiling is 14400 Hz instead of 18000.
    // The outer max keeps the clamp bounds in order.
    if (i == 11) hi = std::max(kDetuneMin[i], std::min(hi, 0.45 * rate));
    out[i] = std::clamp(std::isfinite(p[i]) ? p[i] : kDetuneDefaults[i], kDetuneMin[i], hi);
  }
  // Makes the input switch exactly 0 or 1; the tick glides between the two.
  out[16] = std::round(out[16]);
  return out;
}

// Needs cached_parameters filled in already. Filter coefficients stay; only their states are
// cleared.
void voices_to_start(StereoDetune& d) {
  const double rate = static_cast<double>(d.rate);
  for (std::size_t v = 0; v < 2; ++v) {
    DetuneVoice& voice = d.voices[v];
    // Must match the target expression in the tick, which compares the two exactly; a rounding
    // difference would start a splice on the first frame.
    voice.base_delay = d.cached_parameters[v == 0 ? 4 : 7] * rate * 0.001;
    voice.offset = 0.0;
    voice.splicing = false;
    voice.splice_source = 0.0;
    voice.splice_position = 0;
    // The different start phase keeps the two voices from drifting in step.
    voice.drift_phase = v == 0 ? 0.0 : 0.37;
    voice.transient_peak = voice.transient_slow = voice.transient_hold = 0.0F;
  }
  d.voice_input = static_cast<float>(d.cached_parameters[16]);
  std::fill(d.left_line.samples.begin(), d.left_line.samples.end(), 0.0F);
  std::fill(d.right_line.samples.begin(), d.right_line.samples.end(), 0.0F);
  d.left_line.position = d.right_line.position = 0;
  for (DetuneInputFilters& f : d.filters) {
    f.highpass.ic1 = f.highpass.ic2 = 0.0;
    f.lowpass.ic1 = f.lowpass.ic2 = 0.0;
  }
}

}  // namespace

std::array<double, kStereoDetuneParameters> stereo_detune_defaults() { return kDetuneDefaults; }

StereoDetune stereo_detune_new(const StereoHistoryLayout& layout,
                               std::span<const double, kStereoDetuneParameters> parameters) {
  StereoDetune d;
  d.left_line = history_buffer_zeroed(layout.left.capacity);
  d.right_line = history_buffer_zeroed(layout.right.capacity);
  d.rate = static_cast<float>(layout.rate);
  if (!std::isfinite(d.rate) || d.rate < 8000.0F) d.rate = 48000.0F;
  for (DetuneInputFilters& f : d.filters) {
    f.highpass = filter_new_for_rate(d.rate);
    f.lowpass = filter_new_for_rate(d.rate);
  }
  const double rate = static_cast<double>(d.rate);
  d.input_glide = detune_time_coefficient(5.0, rate);
  d.peak_decay = detune_time_coefficient(7.0, rate);
  d.slow_coefficient = detune_time_coefficient(36.0, rate);
  // NaN equals nothing, so the first update sees each slot as changed and sets every coefficient.
  // Only then can voices_to_start use the cache.
  d.cached_parameters.fill(std::numeric_limits<double>::quiet_NaN());
  stereo_detune_update(d, parameters);
  voices_to_start(d);
  return d;
}

void stereo_detune_update(StereoDetune& d, std::span<const double, kStereoDetuneParameters> parameters) noexcept {
  const double rate = static_cast<double>(d.rate);
  const auto p = stereo_detune_sanitized(parameters, rate);
  const auto& c = d.cached_parameters;
  if (p == c) return;
  const auto changed = [&](std::size_t i) { return !(p[i] == c[i]); };
  if (changed(10) || changed(11)) {
    for (DetuneInputFilters& f : d.filters) {
      if (p[10] > 0.0) {
        filter_set_frequency_q(f.highpass, p[10], kDetuneButterworthQ);
      } else {
        // With the low cut off the tick bypasses this filter, so its state is cleared rather than
        // left to sound when it returns.
        f.highpass.ic1 = f.highpass.ic2 = 0.0;
      }
      filter_set_frequency_q(f.lowpass, p[11], kDetuneButterworthQ);
      f.low_cut = p[10];
    }
  }
  // 1200 cents make an octave: 12 cents give a ratio of about 1.00696.
  if (changed(2)) d.voices[0].pitch_ratio = std::exp2(p[2] / 1200.0);
  if (changed(3)) d.voices[1].pitch_ratio = std::exp2(p[3] / 1200.0);
  if (changed(6)) set_pan(d.voices[0], p[6]);
  if (changed(9)) set_pan(d.voices[1], p[9]);
  if (changed(15)) d.recovery_coefficient = detune_time_coefficient(p[15], rate);
  // c refers to this array, so it may be overwritten only after the last comparison.
  d.cached_parameters = p;
}

// Finds the delay between lo and hi whose signal best matches the one at position: a coarse scan,
// a finer scan around its winner, then a parabola through the peak. Returns the guess if the
// reference is nearly silent.
double detune_find_splice(const StereoDetune& d, std::size_t voice, double position, double guess,
                          double rate, double lo, double hi) noexcept {
  voice &= 1U;
  if (hi < lo) std::swap(lo, hi);
  const float mono = 0.5F * d.voice_input;
  // 32 points spread over 8 ms, 12 samples apart at 48 kHz, keep each score cheap.
  const double step = rate * 0.008 / 32.0;
  std::array<float, 32> r{};
  double er = 0.0;
  for (std::size_t i = 0; i < 32; ++i) {
    r[i] = voice_read(d, voice, position + static_cast<double>(i) * step, mono);
    er += static_cast<double>(r[i]) * r[i];
  }
  if (er < 1e-8) return guess;
  const double width = hi - lo > 0.0 ? hi - lo : 1.0;
  const auto score = [&](double p) { return splice_score(d, voice, mono, r, er, p, step, guess, width); };
  double best = guess;
  double best_score = score(guess);
  for (int k = 0; k <= 48; ++k) {
    const double p = lo + static_cast<double>(k) * (hi - lo) / 48.0;
    const double s = score(p);
    if (s > best_score) {
      best = p;
      best_score = s;
    }
  }
  // One eighth of a coarse step, so seven steps either way fill the gap up to the neighbouring
  // coarse points.
  const double fine = (hi - lo) / 384.0;
  const double coarse = best;
  for (int k = -7; k <= 7; ++k) {
    const double p = std::clamp(coarse + static_cast<double>(k) * fine, lo, hi);
    const double s = score(p);
    if (s > best_score) {
      best = p;
      best_score = s;
    }
  }
  if (lo + fine <= best && best <= hi - fine) {
    const double sm = score(best - fine);
    const double sp = score(best + fine);
    const double curvature = sm - 2.0 * best_score + sp;
    // The vertex of the parabola through three scores. With 0.90, 0.95 and 0.94 the curvature is
    // -0.06 and the shift a third of a fine step towards the higher neighbour. Flat or upward
    // curves have no peak to refine.
    if (curvature < -1e-9) return best + fine * std::clamp((sm - sp) * 0.5 / curvature, -0.5, 0.5);
  }
  return best;
}

std::pair<float, float> stereo_detune_tick(StereoDetune& d, float left, float right) noexcept MERROW_NONBLOCKING {
  const double rate = static_cast<double>(d.rate);
  const auto& p = d.cached_parameters;
  const float in_l = finite_or_zero(left);
  const float in_r = finite_or_zero(right);

  const auto input_target = static_cast<float>(p[16]);
  d.voice_input += (input_target - d.voice_input) * d.input_glide;
  // Snapping lets the blend reach exactly 0, where voice_read skips the second line.
  if (std::fabs(d.voice_input - input_target) < 1e-6F) d.voice_input = input_target;
  const float mono = 0.5F * d.voice_input;

  const auto splice_length = static_cast<std::uint64_t>(std::llround(0.006 * rate));
  const double limit13 = 13.0 * rate * 0.001;
  const double depth = p[12];
  const double drift_rate = p[13];
  const auto wet = static_cast<float>(p[1]);
  const auto protection = static_cast<float>(p[14]);
  float wet_l = 0.0F, wet_r = 0.0F;

  for (std::size_t v = 0; v < 2; ++v) {
    DetuneVoice& voice = d.voices[v];
    const double q = voice.drift_phase;
    // The second voice drifts faster by the square root of two, so the two cycles never realign
    // exactly.
    const double m = v == 0 ? 1.0 : std::numbers::sqrt2;
    voice.drift_phase = q + m * drift_rate / rate;
    if (voice.drift_phase >= 1.0) voice.drift_phase -= 1.0;
    double step;
    bool unity = false;
    if (depth == 0.0) {
      step = 1.0 - voice.pitch_ratio;
      unity = std::fabs(step) < 1e-8;
    } else {
      // The delay changes by 1 - ratio per sample: a ratio above 1 shortens it and raises the
      // pitch, a ratio below 1 lengthens it.
      step = 1.0 - voice.pitch_ratio * std::exp2(std::sin(2.0 * std::numbers::pi * q) * depth / 1200.0);
    }
    const double target = p[v == 0 ? 4 : 7] * rate * 0.001;
    if (!voice.splicing) {
      bool start = false;
      double new_offset = 0.0;
      if (target != voice.base_delay) {
        start = true;
      } else if (unity && std::fabs(voice.offset) > 0.01) {
        // Without pitch shift or drift the voice has no reason to stay off its base delay, so it
        // fades back to it.
        start = true;
      } else if (!unity) {
        const double limit = std::min(0.58 * voice.base_delay, limit13);
        // Splices only while the offset is still growing; drift may already be bringing it back.
        if (std::fabs(voice.offset) >= limit && step * voice.offset > 0.0) {
          const double ls = std::copysign(limit, voice.offset);
          const double lo = std::min(target - ls, target + 0.35 * ls);
          const double hi = std::max(target - ls, target + 0.35 * ls);
          // At 48 kHz, a 17 ms delay is 816 samples and the limit 473.28. At that positive offset
          // the search runs from 342.72 to about 981.65, with the guess near 508.37 on the other
          // side of the target.
          const double found = detune_find_splice(d, v, voice.base_delay + voice.offset, target - 0.65 * ls, rate, lo, hi);
          start = true;
          new_offset = found - target;
        }
      }
      if (start) {
        // The old read position lives on as the fade source and keeps sliding at the same step, so
        // both sides of the fade have the same pitch.
        voice.splice_source = voice.base_delay + voice.offset;
        voice.splice_length = splice_length;
        voice.splice_position = 0;
        voice.splicing = splice_length > 0;
        voice.base_delay = target;
        voice.offset = new_offset;
      }
    }
    float s = voice_read(d, v, voice.base_delay + voice.offset, mono);
    if (!unity) voice.offset += step;
    if (voice.splicing) {
      const float o = voice_read(d, v, voice.splice_source, mono);
      if (!unity) voice.splice_source += step;
      const float f = static_cast<float>(voice.splice_position) / static_cast<float>(voice.splice_length);
      if (++voice.splice_position >= voice.splice_length) voice.splicing = false;
      s = o + (s - o) * (3.0F - 2.0F * f) * f * f;
    }
    voice.transient_peak = flushed(std::max(std::fabs(s), (1.0F - d.peak_decay) * voice.transient_peak));
    voice.transient_slow = flushed(voice.transient_slow + (voice.transient_peak - voice.transient_slow) * d.slow_coefficient);
    // Measures how far the fast peak stands above the slow follower. Peak 0.5 over slow 0.1 gives
    // about 0.71, and protection 0.45 then lowers the voice to about 0.75. A steady level clamps
    // to 0, and the 0.012 keeps silence from dividing by zero.
    const float t = std::clamp((voice.transient_peak - 1.36F * voice.transient_slow) / (voice.transient_peak + 0.012F), 0.0F, 1.0F);
    voice.transient_hold = std::max(t, (1.0F - d.recovery_coefficient) * voice.transient_hold);
    if (voice.transient_hold < 1e-8F) voice.transient_hold = 0.0F;
    const auto level = static_cast<float>(p[v == 0 ? 5 : 8]);
    const float out = (1.0F - voice.transient_hold * 0.78F * protection) * s * (level * wet);
    wet_l += out * voice.pan_left;
    wet_r += out * voice.pan_right;
  }

  const std::array<float, 2> in{in_l, in_r};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    DetuneInputFilters& f = d.filters[ch];
    double x = static_cast<double>(in[ch]);
    if (f.low_cut > 0.0) {
      const SvfOutput hp = svf_step(f.highpass, x);
      // Forms the highpass by taking the band and low outputs away from the input.
      x = x - f.highpass.k * hp.band - hp.low;
    }
    x = svf_step(f.lowpass, x).low;
    svf_flush_states(f.highpass);
    svf_flush_states(f.lowpass);
    history_push(ch == 0 ? d.left_line : d.right_line, flushed(static_cast<float>(x)));
  }

  const auto dry = static_cast<float>(p[0]);
  // With no wet signal the input passes unchanged; adding 0.0 would turn a negative zero positive.
  if (dry == 1.0F && wet_l == 0.0F && wet_r == 0.0F) return {in_l, in_r};
  return {dry * in_l + wet_l, dry * in_r + wet_r};
}

// Parameters survive a reset, and the input blend jumps straight to its target without a glide.
void stereo_detune_reset(StereoDetune& detune) noexcept { voices_to_start(detune); }

}  // namespace fx_core
