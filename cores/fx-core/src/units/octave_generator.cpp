/*
 * Tracks the pitch of a stereo input and adds synthesized voices one octave down, two octaves down
 * and one octave up. Each frame feeds a level follower and octave_detector_step, which filters,
 * decimates and at intervals looks for the best autocorrelation lag. octave_tick accepts a new
 * pitch only once it is confirmed, glides toward it and drives the voices from one shared phase,
 * shaped by an envelope that follows the input level. octave_update derives the coefficients and
 * caches the clamped parameters, which octave_tick reads directly, so it must run before the first
 * tick, as octave_new ensures.
 */
#include "fx-core/units/octave_generator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {

constexpr double kOctaveButterworthQ = 0.7071067811865476;
// Q values of the four second-order sections that together form an eighth-order Butterworth
// low-pass.
constexpr std::array<double, 4> kLowpassQ{0.5097955791041592, 0.6013448869350453, 0.8999762231364156,
                                          2.5629154477415055};
// The index is the meaning, as used below: 0 dry level; 1 to 3 levels of the octave-down, two-down
// and octave-up voices; 4 and 5 harmonic color of the down and up voices; 6 subsonic cutoff; 7
// voice low-pass cutoff; 8 and 9 tracking range in Hz; 10 least confidence; 11 note floor in dB;
// 12 to 14 attack, release and glide in ms. The minimum and maximum tables share this order.
constexpr std::array<double, kOctaveParameters> kOctaveDefaults{
    1.0, 0.55, 0.2, 0.0, 0.28, 0.38, 18.0, 2400.0, 27.0, 350.0, 0.88, -48.0, 8.0, 100.0, 14.0};
constexpr std::array<double, kOctaveParameters> kOctaveMin{
    0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 80.0, 24.0, 65.0, 0.6, -75.0, 1.0, 10.0, 0.0};
constexpr std::array<double, kOctaveParameters> kOctaveMax{
    1.5, 1.5, 1.5, 1.5, 1.0, 1.0, 60.0, 8000.0, 210.0, 440.0, 0.98, -12.0, 120.0, 750.0, 140.0};

std::uint64_t nearest(double v) { return pcm_core::saturate_cast<std::uint64_t>(std::round(v)); }

double filter_channel(OctaveDetectorChannel& c, double x) noexcept {
  const SvfOutput hp = svf_step(c.highpass, x);
  svf_flush_states(c.highpass);
  // The high-pass output is what remains of the input after the damped band and low outputs are
  // taken away.
  double y = x - c.highpass.k * hp.band - hp.low;
  for (SvfFilter& f : c.lowpass) {
    y = svf_step(f, y).low;
    svf_flush_states(f);
  }
  return y;
}

// Rounds the coefficient to single precision although it is used in double; removing the inner
// cast would shift envelope and glide results slightly.
double octave_time_coefficient(double ms, double rate) {
  return static_cast<double>(static_cast<float>(one_pole::time(ms, rate)));
}

void clear_detector(OctaveDetector& d) noexcept {
  for (OctaveDetectorChannel& c : d.channels) {
    c.highpass.ic1 = c.highpass.ic2 = 0.0;
    for (SvfFilter& f : c.lowpass) f.ic1 = f.ic2 = 0.0;
  }
  for (auto& frame : d.ring) frame = {0.0, 0.0};
  // The running sums later subtract frames read back from the ring, so ring, sums and fill count
  // have to be cleared together or the sums would keep a lasting error.
  d.accumulators.fill(OctaveLagSums{});
  d.write_index = 0;
  d.filled = 0;
  // Reads d.decimation, so the detector's rates must be set before this is called.
  d.decimation_countdown = d.decimation;
  d.analysis_countdown = 1;
}

}  // namespace

std::array<double, kOctaveParameters> octave_defaults() { return kOctaveDefaults; }

std::array<SvfFilter, 4> detector_lowpass_new(float rate_hz, double cutoff_hz) {
  std::array<SvfFilter, 4> sections{};
  for (std::size_t i = 0; i < 4; ++i) {
    sections[i] = filter_new_for_rate(rate_hz);
    filter_set_frequency_q(sections[i], cutoff_hz, kLowpassQ[i]);
  }
  return sections;
}

OctaveDetector octave_detector_new(float rate_hz) {
  OctaveDetector d;
  const double rate = static_cast<double>(rate_hz);
  // At 48 kHz this keeps every 16th frame, a working rate of 3000 Hz, which gives a window of 108
  // frames and a lag limit of 138 unless kOctaveLags caps it sooner. The low-pass then sits at 840
  // Hz, well under half the working rate.
  d.decimation = std::max<std::uint64_t>(pcm_core::saturate_cast<std::uint64_t>(rate / 3000.0), 1);
  d.decimated_rate = rate / static_cast<double>(d.decimation);
  const double fd = d.decimated_rate;
  for (OctaveDetectorChannel& c : d.channels) {
    c.highpass = filter_new_for_rate(rate_hz);
    filter_set_frequency_q(c.highpass, 12.0, kOctaveButterworthQ);
    c.lowpass = detector_lowpass_new(rate_hz, std::min(0.28 * fd, 920.0));
  }
  d.window = nearest(0.036 * fd);
  d.hop = std::max<std::uint64_t>(nearest(0.0035 * fd), 1);
  // Lags reach down to about 22 Hz, a little below the lowest tracking limit of 24 Hz, so a peak
  // there still has a neighbor on each side. The cap keeps the index inside the accumulators.
  d.lag_limit = std::min<std::uint64_t>(pcm_core::saturate_cast<std::uint64_t>(std::ceil(fd / 22.0)) + 1, kOctaveLags - 1);
  clear_detector(d);
  return d;
}

// Looks for a pitch above the tracking range that the chosen one merely divides. With a limit of
// 350 Hz, a choice of 220 Hz and a nearly equal peak at 441 Hz, the ratio is about 2.005 and 441
// is returned. octave_tick then rejects it as out of range instead of following a false lower
// note. The chosen entry must be a recorded one.
std::optional<std::size_t> octave_error_check(std::span<const OctaveCandidate> candidates,
                                              double tracking_high, std::size_t chosen) noexcept {
  if (chosen >= candidates.size()) return std::nullopt;
  const OctaveCandidate& c = candidates[chosen];
  for (std::size_t t = 0; t < candidates.size(); ++t) {
    const OctaveCandidate& k = candidates[t];
    if (!k.recorded) continue;
    // Candidates are indexed by lag, so frequency falls as t grows and nothing later can be above
    // the limit.
    if (!(k.frequency > tracking_high)) break;
    const double q = k.frequency / c.frequency;
    if (q >= 1.95 && std::fabs(q - std::round(q)) <= 0.05 && k.peak >= 0.965 * c.peak) return t;
  }
  return std::nullopt;
}

DetectorResult octave_detector_step(OctaveDetector& d, std::pair<double, double> frame,
                                    double tracking_high) noexcept {
  const double l = filter_channel(d.channels[0], frame.first);
  const double r = filter_channel(d.channels[1], frame.second);
  // The filters above run on every input frame, since they must band-limit the signal before
  // frames are dropped.
  if (--d.decimation_countdown != 0) return {};
  d.decimation_countdown = d.decimation;

  // Returns the frame a given number of steps before the newest. The ring must be longer than
  // window + lag_limit, or the oldest frame needed would already be overwritten.
  const auto at = [&](std::uint64_t back) -> const std::array<double, 2>& {
    return d.ring[static_cast<std::size_t>((d.write_index + kOctaveRing - back) % kOctaveRing)];
  };
  d.ring[static_cast<std::size_t>(d.write_index)] = {l, r};
  const std::uint64_t lags = std::min(d.lag_limit, d.filled);
  for (std::uint64_t i = 1; i <= lags; ++i) {
    const auto& g = at(i);
    OctaveLagSums& s = d.accumulators[static_cast<std::size_t>(i)];
    // Each lag keeps sliding sums over the last window frames: the newest product is added here
    // and the one that leaves the window is subtracted below, so the cost per lag does not grow
    // with the window.
    s.cross += l * g[0] + r * g[1];
    s.current += l * l + r * r;
    s.lagged += g[0] * g[0] + g[1] * g[1];
    if (d.filled >= d.window + i) {
      const auto& f = at(d.window);
      const auto& h = at(d.window + i);
      s.cross -= f[0] * h[0] + f[1] * h[1];
      s.current -= f[0] * f[0] + f[1] * f[1];
      s.lagged -= h[0] * h[0] + h[1] * h[1];
    }
  }
  d.filled = std::min<std::uint64_t>(d.filled + 1, kOctaveRing);
  d.write_index = (d.write_index + 1) % kOctaveRing;

  if (--d.analysis_countdown != 0) return {};
  d.analysis_countdown = d.hop;
  const double fd = d.decimated_rate;
  const std::uint64_t settle = nearest(0.012 * fd);
  // Limits the lags to those with enough history behind them. At a 3000 Hz working rate settle is
  // 36 frames, so the first search is possible at 39 frames, when g reaches 3.
  const std::uint64_t g = std::min({d.filled > settle ? d.filled - settle : 0, d.lag_limit, 2 * d.filled / 3});
  if (g < 3) return {DetectorOutcome::NoPitch};
  const auto rho = [&](std::uint64_t k) {
    const OctaveLagSums& s = d.accumulators[static_cast<std::size_t>(k)];
    // Dividing by the energy of both segments makes the result independent of level: 1 means the
    // segments are identical. Near silence it returns 0, which avoids a division by almost
    // nothing.
    const double e = s.current + s.lagged;
    return e > 1e-10 ? std::clamp(2.0 * s.cross / e, -1.0, 1.0) : 0.0;
  };
  std::array<OctaveCandidate, kOctaveLags> candidates{};
  double best = 0.0;
  for (std::uint64_t t = 2; t + 1 <= g; ++t) {
    const double a = rho(t - 1), b = rho(t), c = rho(t + 1);
    if (!(b >= 0.55 && b > a && b > c)) continue;
    // Fits a parabola through the three points. Values 0.8, 0.9 and 0.7 give delta -0.167 and a
    // peak of about 0.904, so lag 30 becomes 29.83, or 100.6 Hz at 3000 Hz. The strict comparisons
    // above keep the divisor negative.
    const double delta = std::clamp(0.5 * (a - c) / (a - 2.0 * b + c), -0.5, 0.5);
    const double peak = std::min(b - 0.25 * (a - c) * delta, 1.0);
    candidates[static_cast<std::size_t>(t)] = {fd / (static_cast<double>(t) + delta), peak, true};
    best = std::max(best, peak);
  }
  // A periodic signal also peaks at multiples of its period, so the shortest lag that is nearly as
  // good as the best wins. The tolerance widens with frequency: the factor is close to 0.993 for
  // low notes and never drops below 0.943.
  std::optional<std::size_t> chosen;
  for (std::size_t t = 0; t < candidates.size(); ++t) {
    const OctaveCandidate& k = candidates[t];
    if (!k.recorded) continue;
    const double ratio = k.frequency / fd;
    if (k.peak >= (0.993 - std::min(9.0 * ratio * ratio * ratio * ratio, 0.05)) * best) {
      chosen = t;
      break;
    }
  }
  if (!chosen) return {DetectorOutcome::NoPitch};
  if (!(candidates[*chosen].frequency > tracking_high)) {
    if (const auto replacing = octave_error_check(candidates, tracking_high, *chosen)) chosen = replacing;
  }
  return {DetectorOutcome::Pitch, candidates[*chosen].frequency, candidates[*chosen].peak};
}

OctaveGenerator octave_new(std::span<const double, kOctaveParameters> parameters, float rate_hz) {
  OctaveGenerator unit;
  unit.rate = std::isfinite(rate_hz) ? std::clamp(rate_hz, 8000.0F, 384000.0F) : 48000.0F;
  unit.detector = octave_detector_new(unit.rate);
  unit.power_coefficient = static_cast<float>(one_pole::time(22.0, static_cast<double>(unit.rate)));
  // NaN differs from everything, so the first update derives all coefficients.
  unit.cached_parameters.fill(std::numeric_limits<double>::quiet_NaN());
  octave_update(unit, parameters);
  return unit;
}

void octave_update(OctaveGenerator& unit, std::span<const double, kOctaveParameters> parameters) noexcept {
  std::array<double, kOctaveParameters> p{};
  for (std::size_t i = 0; i < kOctaveParameters; ++i) {
    p[i] = std::clamp(std::isfinite(parameters[i]) ? parameters[i] : kOctaveDefaults[i],
                      kOctaveMin[i], kOctaveMax[i]);
  }
  const auto& c = unit.cached_parameters;
  if (p == c) return;
  const auto changed = [&](std::size_t i) { return !(p[i] == c[i]); };
  const double rate = static_cast<double>(unit.rate);
  if (changed(6)) {
    unit.subsonic_coefficient = p[6] == 0.0 ? 0.0F : static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 0.644 * p[6] / rate));
  }
  if (changed(7)) {
    // A cutoff that is not a number opens the low-pass as far as it goes.
    const double f = std::isnan(parameters[7]) ? 0.45 * rate : std::min(p[7], 0.45 * rate);
    unit.voice_lowpass_coefficient = static_cast<float>(one_pole::exact(f, rate));
  }
  if (changed(11)) unit.note_floor = pcm_core::db_to_gain(p[11]);
  if (changed(12)) unit.attack_coefficient = octave_time_coefficient(p[12], rate);
  if (changed(13)) unit.release_coefficient = octave_time_coefficient(p[13], rate);
  if (changed(14))
    unit.glide_coefficient = p[14] == 0.0 ? 1.0 : octave_time_coefficient(p[14], rate);
  unit.cached_parameters = p;
}

std::pair<float, float> octave_tick(OctaveGenerator& unit, float left, float right) noexcept MERROW_NONBLOCKING {
  const auto& p = unit.cached_parameters;
  const double rate = static_cast<double>(unit.rate);
  const float l = finite_or_zero(left);
  const float r = finite_or_zero(right);
  const double dl = static_cast<double>(l), dr = static_cast<double>(r);

  unit.power += (std::max(dl * dl, dr * dr) - unit.power) * static_cast<double>(unit.power_coefficient);
  if (unit.power < 1e-20) unit.power = 0.0;
  // The factor turns RMS into sine amplitude: a sine of amplitude 0.5 has mean power 0.125 and
  // reads as 0.5.
  const double level = std::sqrt(unit.power) * std::numbers::sqrt2;

  const double high = p[9];
  const DetectorResult result = octave_detector_step(unit.detector, {dl, dr}, high);
  if (result.outcome != DetectorOutcome::NoAnalysis) {
    const double f = result.frequency;
    // The lower limit stays at least a semitone under the upper one. With low at 210 and high at
    // 65 Hz, pitches from about 61.4 to 65 Hz are still accepted.
    const bool valid = result.outcome == DetectorOutcome::Pitch && level >= unit.note_floor &&
                       result.confidence >= p[10] && f <= high && f >= std::min(high / 1.059463094359, p[8]);
    if (valid) {
      const auto held = static_cast<double>(unit.held_frequency);
      // A pitch within 4.5 percent of the held one is followed at once. A larger jump has to agree
      // with the previous valid analysis, so one stray reading cannot move the note, and a first
      // note needs two readings.
      if (std::fabs(held - f) < 0.045 * std::max(f, held)) {
        unit.held_frequency = static_cast<float>(f);
      } else if (unit.locked && std::fabs(unit.previous_frequency - f) < 0.045 * std::max(f, unit.previous_frequency)) {
        unit.held_frequency = static_cast<float>(f);
      }
      unit.locked = true;
      unit.previous_frequency = f;
      unit.previous_confidence = result.confidence;
    } else {
      unit.locked = false;
      // Only the target is lost: the glided frequency stays, so the release tail keeps sounding at
      // the last pitch.
      unit.held_frequency = 0.0F;
    }
  }

  double target = 0.0;
  if (unit.held_frequency > 0.0F) {
    const auto held = static_cast<double>(unit.held_frequency);
    // A note that starts from silence begins on its own pitch instead of gliding from the last
    // one.
    if (unit.envelope == 0.0) unit.glided_frequency = held;
    unit.glided_frequency += (held - unit.glided_frequency) * unit.glide_coefficient;
    target = level >= unit.note_floor ? level : 0.0;
  }
  unit.envelope += (target - unit.envelope) * (target > unit.envelope ? unit.attack_coefficient : unit.release_coefficient);
  // Reaching exactly zero matters, because the voices and the glide start test for equality with
  // 0.
  if (unit.envelope < 1e-7 && target == 0.0) unit.envelope = 0.0;

  const double p0 = unit.phase;
  // The phase runs at a quarter of the pitch, and the voices use whole multiples of it (1, 2 and
  // 8), so its wrap causes no jump in any of them. A 110 Hz note gives 27.5, 55 and 220 Hz.
  unit.phase = p0 + 0.25 * unit.glided_frequency / rate;
  if (unit.phase >= 1.0) unit.phase -= 1.0;

  const auto voice = [&](double level_parameter, double theta, double fv, double color) -> float {
    if (level_parameter == 0.0 || unit.envelope == 0.0) return 0.0F;
    const double s = std::sin(theta);
    // Fades the fifth harmonic out as it nears half the rate: full up to 0.40 of the rate, gone at
    // 0.46. At 8 kHz a 700 Hz voice puts it at 0.4375, which gives 0.375.
    const double fade = std::clamp((0.46 - 5.0 * fv / rate) / 0.06, 0.0, 1.0);
    const double s2 = s * s;
    // The polynomials in s are the sines of three and five times the angle, which adds both
    // harmonics for a single sine call.
    const double wave = s + color * (0.25 * s * (3.0 - 4.0 * s2) + 0.1 * fade * s * (16.0 * s2 * s2 - 20.0 * s2 + 5.0));
    return static_cast<float>(wave * unit.envelope * level_parameter);
  };
  const double two_pi = 2.0 * std::numbers::pi;
  const double glided = unit.glided_frequency;
  float sub = voice(p[1], two_pi * 2.0 * p0, glided / 2.0, p[4]) + voice(p[2], two_pi * p0, glided / 4.0, p[4]);
  const float up = voice(p[3], two_pi * 8.0 * p0, 2.0 * glided, p[5]);
  // Only the down voices pass through this stage. Each state is a low-pass that is subtracted, so
  // the chain removes content below the cutoff.
  if (unit.subsonic_coefficient != 0.0F) {
    for (float& s : unit.subsonic_states) {
      s = flushed(s + (sub - s) * unit.subsonic_coefficient);
      sub -= s;
    }
  } else {
    unit.subsonic_states = {};
  }
  unit.voice_lowpass_state = flushed(unit.voice_lowpass_state + ((up + sub) - unit.voice_lowpass_state) * unit.voice_lowpass_coefficient);
  const float wet = unit.voice_lowpass_state;
  const auto dry = static_cast<float>(p[0]);
  // With unity dry level and no voice the finite input is returned bit for bit.
  if (dry == 1.0F && wet == 0.0F) return {l, r};
  return {dry * l + wet, dry * r + wet};
}

// Leaves the held note in place, but the next analysis has too little history and reports no
// pitch, so that note then begins its release.
void clear_octave_detector(OctaveGenerator& unit) noexcept { clear_detector(unit.detector); }

// Parameters and coefficients survive, so octave_tick can continue without another update.
void octave_reset(OctaveGenerator& unit) noexcept {
  clear_octave_detector(unit);
  unit.locked = false;
  unit.held_frequency = 0.0F;
  unit.power = 0.0;
  unit.glided_frequency = 0.0;
  unit.envelope = 0.0;
  unit.phase = 0.0;
  unit.subsonic_states = {};
  unit.voice_lowpass_state = 0.0F;
  unit.previous_frequency = 0.0;
  unit.previous_confidence = 0.0;
}

}  // namespace fx_core
