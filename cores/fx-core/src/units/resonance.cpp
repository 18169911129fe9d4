/*
 * Finds narrow spectral peaks in a stereo signal and lowers them with a bank of notches that
 * follow them. Construction prepares the FFT and buffers, clears the running state and then loads
 * the parameters, after which resonance_tick takes one frame per call. The dry frame goes to the
 * analyser, which spreads windowing and the transform over many calls. When a spectrum is
 * complete, scored peaks are picked from it and matched to notches by setting target frequency and
 * depth. The tick moves the actual values towards those targets and runs the audio through the
 * notches in series.
 */
#include "fx-core/units/resonance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>
#include <utility>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {

// Order shared by the three tables, as resonance_update reads it: focus low, focus high, maximum
// cut in dB, prominence in dB, floor in dB, notch Q, persistence in ms, attack ms, release ms,
// mix, difference.
constexpr std::array<double, kResonanceParameters> kResonanceDefaults{
    1400.0, 5800.0, 10.0, 9.0, -48.0, 14.0, 18.0, 7.0, 100.0, 1.0, 0.0};
constexpr std::array<double, kResonanceParameters> kResonanceMin{90.0, 300.0, 0.0, 3.0, -75.0, 3.0,
                                                                 0.0,  1.0,   8.0, 0.0, 0.0};
constexpr std::array<double, kResonanceParameters> kResonanceMax{
    10000.0, 12500.0, 18.0, 30.0, -12.0, 26.0, 100.0, 120.0, 1200.0, 1.0, 1.0};
// The values equal 1 / (2 cos a) for a = 7.5, 22.5, 37.5, 52.5, 67.5 and 82.5 degrees, so six
// low-pass sections at one cutoff form a 12th-order Butterworth. Changing a single value spoils
// the flat passband.
constexpr std::array<double, 6> kAntiAliasQ{0.5043144802900764, 0.541196100146197,  0.6302362070051323,
                                            0.8213398158522908, 1.3065629648763764, 3.830648787770191};
constexpr double kSemitone = 1.059463094359;

// Narrowing to float and back keeps single-precision rounding in the attack, release and glide
// coefficients, although they are stored as double.
double resonance_time_coefficient(double ms, double rate) {
  return static_cast<double>(static_cast<float>(one_pole::time_expm1(ms, rate)));
}

// High is settled first, then low is held at least a semitone below it, so the band cannot be
// empty or inverted. With low 6000, high 5800 and upper 12500 the result is about 5474.5 to 5800.
// The caller must pass an upper of at least 300, or the first clamp has crossed bounds.
std::pair<double, double> focus(double upper, double low, double high) {
  const double h = std::clamp(high, 300.0, upper);
  const double l = std::clamp(low, 90.0, std::min(h / kSemitone, 10000.0));
  return {l, h};
}

ResonanceNotch notch_new(float rate) {
  ResonanceNotch n;
  n.left = filter_new_for_rate(rate);
  n.right = filter_new_for_rate(rate);
  return n;
}

// Converts power, not amplitude, to dB. The 1e-18 limit turns silence into -180 dB instead of
// minus infinity.
double db(double x) { return 10.0 * std::log10(std::max(x, 1e-18)); }

using Peaks = std::array<ResonancePeak, kResonanceNotches>;

// Walks the focus band once, scoring local maxima by how far they rise above their surroundings. A
// slot with score 0 is empty, and the result is not sorted.
Peaks pick_peaks(const ResonanceUnit& u) {
  const SpectrumAnalyser& a = u.analyser;
  const std::uint64_t n = a.layout.length;
  const std::uint64_t half = n / 2;
  const double b = a.layout.analysis_rate / static_cast<double>(n);
  Peaks slots{};
  // Keeping the scan within 1 and half - 1 lets the loop read the bins on both sides without
  // leaving the power array.
  const std::uint64_t first = std::max<std::uint64_t>(1, pcm_core::saturate_cast<std::uint64_t>(std::floor(u.focus_low / b)));
  const std::uint64_t last = std::min<std::uint64_t>(pcm_core::saturate_cast<std::uint64_t>(std::ceil(u.focus_high / b)), half - 1);
  if (first > last) return slots;
  // The interpolated peak can lie above its loudest bin, so bins down to about 1.5 dB under the
  // floor are let through here. The exact floor test follows after interpolation.
  const double threshold = 0.7 * std::pow(10.0, u.floor / 10.0);
  // Prefix sums give the mean of the half-open range from..to in constant time, whatever its
  // width. The range must not be empty, which both callers check.
  const auto mean = [&](std::uint64_t from, std::uint64_t to) {
    return (a.prefix[to] - a.prefix[from]) / static_cast<double>(to - from);
  };
  for (std::uint64_t e = first; e <= last; ++e) {
    const double pe = a.power[e];
    // Written as a negated condition so that a NaN power is rejected too. Two equal neighbouring
    // bins give no peak, because both comparisons are strict.
    if (!(pe >= threshold && pe > a.power[e - 1] && pe > a.power[e + 1])) continue;
    const double bb = db(a.power[e - 1]), c = db(pe), aa = db(a.power[e + 1]);
    // Fits a parabola through the three dB values to place the peak between bins. Neighbours of
    // -42 and -44 around -40 give delta = 0.5 * 2 / -6 = -0.167, a shift towards the louder left
    // bin, and a peak of about -39.92 dB.
    const double delta = std::clamp(0.5 * (bb - aa) / (bb - 2.0 * c + aa), -0.5, 0.5);
    const double peak = c - 0.25 * (bb - aa) * delta;
    const double f = (static_cast<double>(e) + delta) * b;
    if (!(peak >= u.floor && u.focus_low <= f && f <= u.focus_high)) continue;

    // The gap leaves the peak's own skirt out of the background. For e = 350 it is 10 bins, so the
    // near means cover bins 305 to 339 and 361 to 395, and the wide means take 87 bins per side.
    const std::uint64_t gap = std::max<std::uint64_t>(2, e / 35);
    const std::uint64_t near_width = gap + std::max<std::uint64_t>(5, e / 10);
    const std::uint64_t wide_width = gap + std::max<std::uint64_t>(10, e / 4);
    const std::uint64_t inner_left = e >= gap ? e - gap : 0;
    const std::uint64_t inner_right = e + gap + 1;
    const std::uint64_t end = half + 1;
    const auto left_mean = [&](std::uint64_t width) {
      // Starting no lower than bin 1 keeps DC out of the mean. A side with no bins left counts as
      // 0, so the other side decides.
      const std::uint64_t from = std::max<std::uint64_t>(1, e >= width ? e - width : 0);
      return from < inner_left ? mean(from, inner_left) : 0.0;
    };
    const auto right_mean = [&](std::uint64_t width) {
      return inner_right < end ? mean(inner_right, std::min(e + width + 1, end)) : 0.0;
    };
    const double h = left_mean(near_width), i = right_mean(near_width);
    const double j = left_mean(wide_width), k = right_mean(wide_width);
    // Using the louder side stops the edge of a broad loud region from passing as a resonance. The
    // wide means count at 0.45, so they matter where the near surroundings are much quieter than
    // the wider ones.
    const double background = std::max(std::max(std::max(h, i), 0.45 * std::max(j, k)), 1e-18);
    const double weight = std::clamp((peak - u.floor) / 12.0, 0.0, 1.0);
    // With the default settings, a peak of -30 dB over a -50 dB background exceeds the 9 dB
    // prominence by 11 dB, giving a cut of 7.15 dB. The weight is already 1 there, as it fades in
    // over the first 12 dB above the floor.
    const double cut = std::clamp(0.65 * (peak - db(background) - u.prominence), 0.0, u.maximum_cut);
    const double score = weight * cut;
    if (!(score > 0.0)) continue;

    // Peaks closer than this would be served by overlapping notches. At 2800 Hz and Q 14 it is 125
    // Hz, unless 2.25 bins is wider.
    const double spacing = std::max(f / (1.6 * u.notch_q), 2.25 * b);
    bool dominated = false;
    for (const ResonancePeak& s : slots) {
      if (std::fabs(s.frequency - f) < spacing && s.score >= score) dominated = true;
    }
    if (dominated) continue;
    // The new peak beats its close neighbours by now, so they are emptied before it is stored.
    // This keeps one peak per spacing.
    for (ResonancePeak& s : slots) {
      if (std::fabs(s.frequency - f) < spacing) s = {};
    }
    // Empty slots score 0 and are therefore filled first. With all slots taken, a newcomer must
    // beat the weakest one.
    std::size_t weakest = 0;
    for (std::size_t s = 1; s < slots.size(); ++s) {
      if (slots[s].score < slots[weakest].score) weakest = s;
    }
    if (score > slots[weakest].score) slots[weakest] = {f, score};
  }
  return slots;
}

// Left was transformed as the real part and right as the imaginary part, so one FFT serves both.
// Combining bin k with its mirror n - k separates the channels, and the louder one is kept per bin
// because both share the same notches.
void compute_spectrum(SpectrumAnalyser& a) noexcept {
  const std::uint64_t n = a.layout.length;
  const double scale = (2.0 / static_cast<double>(n)) * (2.0 / static_cast<double>(n));
  a.prefix[0] = 0.0;
  for (std::uint64_t k = 0; k <= n / 2; ++k) {
    // The modulo maps bin 0 to itself; n - 0 would be past the end.
    const std::uint64_t j = (n - k) % n;
    const double rk = a.re[k], rj = a.re[j], ik = a.im[k], ij = a.im[j];
    const double pl = (rk + rj) * (rk + rj) + (ik - ij) * (ik - ij);
    const double pr = (rk - rj) * (rk - rj) + (ik + ij) * (ik + ij);
    // A NaN in one channel's power gives way to the other: the test handles pl, and std::max
    // returns its first argument when pr is NaN.
    a.power[k] = scale * (std::isnan(pl) ? pr : std::max(pl, pr));
    a.prefix[k + 1] = a.prefix[k] + a.power[k];
  }
}

// First lets existing notches claim their nearest peak, then hands the remaining peaks to free
// notches, strongest first. The peaks are taken by value because claimed ones are blanked along
// the way.
void track(ResonanceUnit& u, Peaks slots) {
  const double b = u.analyser.layout.analysis_rate / static_cast<double>(u.analyser.layout.length);
  // Milliseconds between analyses: a quarter of the transform length is 1000 / (4 * b). A bin
  // width of 12.5 Hz gives 20 ms.
  const double hop = 250.0 / b;
  const double q = u.notch_q;
  std::array<bool, kResonanceNotches> updated{};
  const auto depth_for = [](double score) { return 1.0 - pcm_core::db_to_gain(-score); };
  for (std::size_t i = 0; i < u.notches.size(); ++i) {
    ResonanceNotch& n = u.notches[i];
    const double g = n.target_frequency;
    // A target frequency of 0 marks a notch that holds no peak.
    if (g == 0.0) continue;
    const double tolerance = std::max(g / (2.0 * q), 1.4 * b);
    std::size_t best = slots.size();
    for (std::size_t s = 0; s < slots.size(); ++s) {
      if (!(slots[s].score > 0.0)) continue;
      const double distance = std::fabs(slots[s].frequency - g);
      if (distance < tolerance && (best == slots.size() || distance < std::fabs(slots[best].frequency - g))) best = s;
    }
    // A lost notch fades out but keeps its frequency until its depth is exactly 0, so a peak that
    // returns meanwhile is matched to it again.
    if (best == slots.size()) {
      n.target_depth = 0.0;
      n.age = 0.0;
      n.tracked = false;
      if (n.depth == 0.0) n.target_frequency = 0.0;
      continue;
    }
    // Age counts unbroken tracking time and restarts after a loss. The cap of 500 is above the
    // largest persistence, 100, so it cannot hold a notch back.
    n.age = n.tracked ? std::min(n.age + hop, 500.0) : 0.0;
    n.tracked = true;
    n.evicting = false;
    n.target_frequency = slots[best].frequency;
    n.target_depth = n.age >= u.persistence ? depth_for(slots[best].score) : 0.0;
    // Blanking the claimed peak keeps later notches and the assignment loop below from using it
    // twice.
    slots[best] = {};
    updated[i] = true;
  }
  // Highest score first, ties in slot order (an insertion sort: nothing to allocate).
  for (std::size_t i = 1; i < slots.size(); ++i) {
    for (std::size_t j = i; j > 0 && slots[j].score > slots[j - 1].score; --j) std::swap(slots[j], slots[j - 1]);
  }
  for (const ResonancePeak& s : slots) {
    if (!(s.score > 0.0)) break;
    std::size_t free_notch = u.notches.size();
    for (std::size_t i = 0; i < u.notches.size(); ++i) {
      // Reuse makes the frequency jump and clears the filter state, so it waits until the notch is
      // practically inaudible.
      if (!updated[i] && u.notches[i].depth < 0.0002) {
        free_notch = i;
        break;
      }
    }
    if (free_notch < u.notches.size()) {
      ResonanceNotch& n = u.notches[free_notch];
      n.frequency = n.target_frequency = s.frequency;
      n.depth = 0.0;
      n.age = 0.0;
      for (SvfFilter* f : {&n.left, &n.right}) {
        filter_set_frequency_q(*f, s.frequency, q);
        f->ic1 = f->ic2 = 0.0;
      }
      n.tracked = true;
      n.evicting = false;
      // With zero persistence the cut starts at once. Otherwise the depth stays at 0 until later
      // analyses have aged the notch enough.
      n.target_depth = u.persistence <= 0.0 ? depth_for(s.score) : 0.0;
      updated[free_notch] = true;
      continue;
    }
    // With no notch free, the shallowest one that has lost its peak is told to fade faster. The
    // waiting peak is not stored; a later analysis has to find it again.
    std::size_t victim = u.notches.size();
    for (std::size_t i = 0; i < u.notches.size(); ++i) {
      const ResonanceNotch& n = u.notches[i];
      if (n.tracked || n.evicting) continue;
      if (victim == u.notches.size() || n.depth < u.notches[victim].depth) victim = i;
    }
    if (victim < u.notches.size()) u.notches[victim].evicting = true;
  }
}

// One frame into the analyser; true when an analysis completed (its peaks in `out`).
bool analyser_step(ResonanceUnit& u, float left, float right, Peaks& out) noexcept {
  SpectrumAnalyser& a = u.analyser;
  const std::uint64_t n = a.layout.length;
  std::array<float, 2> frame{left, right};
  // The low-pass must see all input frames, so it runs before the decimation counter drops any.
  if (a.layout.decimation > 1) {
    for (std::size_t ch = 0; ch < 2; ++ch) {
      double y = static_cast<double>(frame[ch]);
      for (SvfFilter& f : a.anti_alias[ch]) {
        y = svf_step(f, y).low;
        svf_flush_states(f);
      }
      frame[ch] = static_cast<float>(y);
    }
    if (++a.decimation_counter < a.layout.decimation) return false;
    a.decimation_counter = 0;
  }
  a.ring[static_cast<std::size_t>(a.write_index)] = frame;
  a.write_index = (a.write_index + 1) % (2 * n);
  // Starts an analysis every n / 4 kept frames, even if the previous one is unfinished. For n =
  // 4096 that is 1024 calls: 128 to copy the window and 896 for the transform.
  if (--a.hop_countdown == 0) {
    a.hop_countdown = n / 4;
    a.phase = AnalyserPhase::Windowing;
    // Points at the oldest of the latest n frames. The ring holds 2n, so new frames land in the
    // other half while the copy is running.
    a.copy_start = (a.write_index + n) % (2 * n);
    a.copy_cursor = 0;
  } else if (a.phase == AnalyserPhase::Idle) {
    return false;
  } else if (a.phase == AnalyserPhase::Transforming) {
    if (!fft_core::fft_transform_step(a.plan, a.re, a.im, a.progress, 128)) return false;
    a.phase = AnalyserPhase::Idle;
    compute_spectrum(a);
    out = pick_peaks(u);
    return true;
  }
  const std::uint64_t end = std::min(n, a.copy_cursor + 32);
  for (std::uint64_t i = a.copy_cursor; i < end; ++i) {
    const auto& f = a.ring[static_cast<std::size_t>((a.copy_start + i) % (2 * n))];
    a.re[i] = f[0] * a.window[i];
    a.im[i] = f[1] * a.window[i];
  }
  if (a.copy_cursor + 32 >= n) {
    a.phase = AnalyserPhase::Transforming;
    a.progress = {};
  }
  a.copy_cursor = end;
  return false;
}

void clear_running(ResonanceUnit& u) {
  SpectrumAnalyser& a = u.analyser;
  for (auto& channel : a.anti_alias) {
    for (SvfFilter& f : channel) f.ic1 = f.ic2 = 0.0;
  }
  std::fill(a.ring.begin(), a.ring.end(), std::array<float, 2>{0.0F, 0.0F});
  a.write_index = 0;
  a.decimation_counter = 0;
  // The first analysis waits for a full window of n frames instead of the usual quarter.
  a.hop_countdown = a.layout.length;
  a.phase = AnalyserPhase::Idle;
  a.copy_cursor = 0;
  a.progress = {};
  for (ResonanceNotch& n : u.notches) n = notch_new(u.rate);
  u.refresh_counter = 0;
  u.analyses = 0;
}

}  // namespace

std::array<double, kResonanceParameters> resonance_defaults() { return kResonanceDefaults; }

// Gives the band a unit would use without building one. At 8000 Hz the upper limit is 3360, so the
// default band becomes 1400 to 3360.
std::pair<double, double> resonance_focus_range(float rate_hz, double low, double high) {
  const double upper = std::isfinite(rate_hz)
                           ? std::min(0.42 * std::clamp(static_cast<double>(rate_hz), 8000.0, 384000.0), 12500.0)
                           : 12500.0;
  return focus(upper, std::isfinite(low) ? low : 1400.0, std::isfinite(high) ? high : 5800.0);
}

std::expected<ResonanceUnit, fft_core::PreparedFftError> resonance_new(
    const ResonanceAnalysisLayout& layout, std::span<const double, kResonanceParameters> parameters) {
  auto plan = fft_core::prepare_fft(layout.length);
  if (!plan) return std::unexpected(plan.error());
  ResonanceUnit u;
  u.rate = static_cast<float>(layout.rate);
  if (!std::isfinite(u.rate) || u.rate < 8000.0F) u.rate = 48000.0F;
  SpectrumAnalyser& a = u.analyser;
  a.layout = layout;
  a.plan = std::move(*plan);
  const std::uint64_t n = layout.length;
  try {
    a.ring.assign(static_cast<std::size_t>(2 * n), {0.0F, 0.0F});
    a.window.resize(static_cast<std::size_t>(n));
    a.re.assign(static_cast<std::size_t>(n), 0.0F);
    a.im.assign(static_cast<std::size_t>(n), 0.0F);
    a.power.assign(static_cast<std::size_t>(n / 2 + 1), 0.0);
    a.prefix.assign(static_cast<std::size_t>(n / 2 + 2), 0.0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fft_core::PreparedFftError{fft_core::PreparedFftErrorKind::OutOfMemory});
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    // Dividing by n rather than n - 1 makes this the periodic Hann window, 0 at the start and 1 at
    // n / 2.
    a.window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
  }
  for (auto& channel : a.anti_alias) {
    for (std::size_t s = 0; s < 6; ++s) {
      channel[s] = filter_new_for_rate(u.rate);
      filter_set_frequency_q(channel[s], 0.39 * layout.analysis_rate, kAntiAliasQ[s]);
    }
  }
  const double rate = static_cast<double>(u.rate);
  u.fast_release = resonance_time_coefficient(2.5, rate);
  u.glide = resonance_time_coefficient(7.0, rate);
  const double product = std::max(rate, 1.0) * 0.004;
  // One-pole coefficient for 4 ms, about 0.0052 at 48000 Hz. A value of 1 makes the tick jump
  // straight to the target.
  u.difference_coefficient = product <= 2.220446049250313e-16 || !std::isfinite(product) ? 1.0 : -std::expm1(-1.0 / product);
  u.difference = std::isfinite(parameters[10]) ? std::clamp(parameters[10], 0.0, 1.0) : 0.0;
  // NaN equals nothing, so the first update cannot return early and computes attack and release as
  // well.
  u.cached_parameters.fill(std::numeric_limits<double>::quiet_NaN());
  clear_running(u);
  resonance_update(u, parameters);
  return u;
}

// Compares and caches the raw values, before clamping, so unchanged input returns quickly. A NaN
// parameter differs from itself and causes a recalculation on each call.
void resonance_update(ResonanceUnit& u, std::span<const double, kResonanceParameters> parameters) noexcept {
  bool same = true;
  for (std::size_t i = 0; i < kResonanceParameters; ++i) same = same && parameters[i] == u.cached_parameters[i];
  if (same) return;
  std::array<double, kResonanceParameters> p{};
  for (std::size_t i = 0; i < kResonanceParameters; ++i) {
    p[i] = std::clamp(std::isfinite(parameters[i]) ? parameters[i] : kResonanceDefaults[i],
                      kResonanceMin[i], kResonanceMax[i]);
  }
  const double rate = static_cast<double>(u.rate);
  std::tie(u.focus_low, u.focus_high) = focus(std::min(0.42 * rate, 12500.0), p[0], p[1]);
  u.prominence = p[3];
  u.floor = p[4];
  u.maximum_cut = p[2];
  u.notch_q = p[5];
  u.mix = p[9];
  u.persistence = p[6];
  // A non-finite difference keeps the previous target instead of falling back to the default.
  if (std::isfinite(parameters[10])) u.difference_target = p[10];
  if (!(parameters[7] == u.cached_parameters[7])) u.attack = resonance_time_coefficient(p[7], rate);
  if (!(parameters[8] == u.cached_parameters[8]))
    u.release = resonance_time_coefficient(p[8], rate);
  std::copy(parameters.begin(), parameters.end(), u.cached_parameters.begin());
}

std::pair<float, float> resonance_tick(ResonanceUnit& u, float left, float right) noexcept MERROW_NONBLOCKING {
  const float l = finite_or_zero(left);
  const float r = finite_or_zero(right);
  Peaks peaks{};
  // The analyser hears the dry input, so a notch at work does not hide the peak it is following.
  if (analyser_step(u, l, r, peaks)) {
    ++u.analyses;
    track(u, peaks);
  }
  const bool refresh = u.refresh_counter == 0;
  u.refresh_counter = (u.refresh_counter + 1) % 8;
  double yl = static_cast<double>(l), yr = static_cast<double>(r);
  for (ResonanceNotch& n : u.notches) {
    if (n.depth == 0.0 && n.target_depth == 0.0) continue;
    // The larger coefficient is the faster one, so eviction never slows a release that is already
    // shorter than 2.5 ms.
    const double release = n.evicting ? std::max(u.release, u.fast_release) : u.release;
    n.depth += (n.target_depth - n.depth) * (n.depth < n.target_depth ? u.attack : release);
    // An exponential fade does not reach 0 by itself in useful time. The snap lets the skip above
    // and the release of the frequency in track test for exactly 0.
    if (n.depth < 1e-7 && n.target_depth == 0.0) {
      n.depth = 0.0;
      n.left.ic1 = n.left.ic2 = n.right.ic1 = n.right.ic2 = 0.0;
      continue;
    }
    n.frequency += u.glide * (n.target_frequency - n.frequency);
    // Coefficients are recalculated every eighth frame to save work, while depth and frequency
    // move on every frame.
    if (refresh) {
      filter_set_frequency_q(n.left, n.frequency, u.notch_q);
      filter_set_frequency_q(n.right, n.frequency, u.notch_q);
    }
    const double bl = svf_step(n.left, yl).band;
    svf_flush_states(n.left);
    yl -= n.depth * n.left.k * bl;
    const double br = svf_step(n.right, yr).band;
    svf_flush_states(n.right);
    yr -= n.depth * n.right.k * br;
  }
  const double c = u.difference_coefficient;
  if (c == 1.0) {
    u.difference = u.difference_target;
  } else {
    const double d = u.difference_target - u.difference;
    u.difference = std::isfinite(d) ? u.difference + c * d : u.difference_target * c + (1.0 - c) * u.difference;
    // Landing exactly on the target makes the exact zero test for the dry path reachable.
    if (std::fabs(u.difference - u.difference_target) < 1e-12) u.difference = u.difference_target;
  }
  if (u.difference == 0.0 && u.mix == 0.0) return {l, r};
  const auto out = [&](double x, double y) {
    // Difference fades from the processed signal to what was taken out. With x = 1, y = 0.6 and
    // mix 0.5, removed is 0.2 and wet 0.8; a difference of 0.25 gives 0.65.
    const double removed = u.mix * (x - y);
    const double wet = x - removed;
    return static_cast<float>(wet + u.difference * (removed - wet));
  };
  return {out(static_cast<double>(l), yl), out(static_cast<double>(r), yr)};
}

// Parameters and their coefficients survive; the difference fade is finished at once.
void resonance_reset(ResonanceUnit& u) noexcept {
  clear_running(u);
  if (std::isfinite(u.difference_target)) u.difference = u.difference_target;
}

}  // namespace fx_core
