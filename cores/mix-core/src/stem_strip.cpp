#include "mix-core/stem_strip.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

#include "fast_db.hpp"
#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/decibel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mix_core {
namespace {

struct Band {
  fx_core::RateFilterKind kind;
  double frequency_hz;
  double q;
};
constexpr std::array<Band, 3> kBands = {{
    {fx_core::RateFilterKind::LowShelf, 120.0, 0.707},
    {fx_core::RateFilterKind::Peaking, 1000.0, 0.8},
    {fx_core::RateFilterKind::HighShelf, 8000.0, 0.707},
}};

constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 384000.0;
constexpr std::size_t kCompressorFirst = 3;  // index of threshold in StemStrip::parameters

bool in_range(float v, float lo, float hi) noexcept {
  return std::isfinite(v) && v >= lo && v <= hi;
}

std::expected<void, StemStripError> stem_strip_fail(StemStripField field) noexcept {
  return std::unexpected(StemStripError{field});
}

std::expected<void, StemStripError> settings_check(const StemStripSettings& s) noexcept {
  if (s.schema_version != 1) return stem_strip_fail(StemStripField::SchemaVersion);
  if (!in_range(s.low_shelf_gain, -12.0F, 12.0F)) return stem_strip_fail(StemStripField::LowShelfGain);
  if (!in_range(s.middle_gain, -12.0F, 12.0F)) return stem_strip_fail(StemStripField::MiddleGain);
  if (!in_range(s.high_shelf_gain, -12.0F, 12.0F)) return stem_strip_fail(StemStripField::HighShelfGain);
  return compressor_settings_check(s.compressor);
}

std::array<float, 9> parameter_targets(const StemStripSettings& s) noexcept {
  const CompressorSettings& c = s.compressor;
  return {s.low_shelf_gain, s.middle_gain, s.high_shelf_gain, c.threshold, c.ratio,
          c.attack,         c.release,     c.knee,            c.makeup_gain};
}

fx_core::DynamicsSettings dynamics_of(const CompressorSettings& c) noexcept {
  return {c.threshold, c.ratio, c.attack, c.release, c.knee, c.makeup_gain};
}

bool transparent_settings(const StemStripSettings& s) noexcept {
  return s.low_shelf_gain == 0.0F && s.middle_gain == 0.0F && s.high_shelf_gain == 0.0F &&
         s.bypass && !s.compressor_enabled;
}

// The fields the strip acts on; the carried flag bytes are left out on purpose.
bool same_processing(const StemStripSettings& a, const StemStripSettings& b) noexcept {
  return a.schema_version == b.schema_version && parameter_targets(a) == parameter_targets(b) &&
         a.compressor_enabled == b.compressor_enabled && a.bypass == b.bypass;
}

// One-pole coefficient for a time constant; instantaneous when the constant is under a
// sample's worth of float resolution.
double one_pole(double seconds, double rate) noexcept {
  const double samples = seconds * rate;
  if (samples <= 1.1920929e-7) return 1.0;
  return 1.0 - std::exp(-1.0 / samples);
}

void design_bands(StemStrip& strip) noexcept {
  for (std::size_t i = 0; i < kBands.size(); ++i) {
    strip.bands[i] = fx_core::rate_filter_new(kBands[i].kind, kBands[i].frequency_hz,
                                              strip.parameters[i].target, kBands[i].q,
                                              strip.sample_rate);
  }
}

void configure_compressor(StemStrip& strip) noexcept {
  fx_core::DynamicsSettings d = dynamics_of(strip.applied.compressor);
  strip.compressor = fx_core::dynamics_configure(d, static_cast<float>(strip.sample_rate));
}

void update_parameters(StemStrip& strip) noexcept {
  bool compressor_changed = false;
  for (std::size_t i = 0; i < strip.parameters.size(); ++i) {
    Smoothed& p = strip.parameters[i];
    if (p.current == p.target) continue;
    const double before = p.current;
    p.current = p.target + (p.current - p.target) * strip.parameter_step;
    if (std::fabs(p.current - p.target) <= 1e-6 * std::max(std::fabs(p.target), 1.0)) {
      p.current = p.target;
    }
    if (p.current == before) continue;
    if (i < kCompressorFirst) {
      fx_core::shelf_gain_design(strip.bands[i], kBands[i].kind, kBands[i].frequency_hz,
                                 p.current, kBands[i].q);
    } else {
      compressor_changed = true;
    }
  }
  if (compressor_changed) {
    const auto& p = strip.parameters;
    const auto f = [&p](std::size_t i) { return static_cast<float>(p[i].current); };
    fx_core::multiband_band_settings(strip.compressor, f(3), f(4), f(5), f(6), f(7), f(8));
  }
}

// The lowest linear level that can give a gain reduction for a threshold and knee. Below
// it, over = level dB - threshold is under -knee / 2 (hard knee: under 0) by a 0.01 dB
// margin, far more than the rounding of the logarithm and the dB arithmetic (about 1e-4
// dB), so the computed reduction is exactly 0 and the logarithm can be skipped. A nonfinite
// threshold or knee gives a level nothing is below.
float quiet_level(float threshold, float knee) noexcept {
  const double db =
      static_cast<double>(threshold) - std::max(static_cast<double>(knee), 0.0) / 2.0 - 0.01;
  const double level = pcm_core::db_to_gain(db);
  return std::isnan(level) ? 0.0F : static_cast<float>(level);
}

// Left and right side by side: the two channels go through the same section with the
// same coefficients, so one vector operation does both. Each lane is plain IEEE double
// arithmetic in the scalar order (no contraction), so the samples are those of
// `fx_core::rate_filter_process_frame` bit for bit.
using F64x2 = double __attribute__((vector_size(16)));
using F32x2 = float __attribute__((vector_size(8)));
using I64x2 = long long __attribute__((vector_size(16)));

// A section's coefficients in both lanes. Read-only within a run, so it may live in memory.
struct EqCoefficients {
  F64x2 b0, b1, b2, a1, a2;
};

EqCoefficients lanes_of(const fx_core::BiquadCoefficients64& c) noexcept {
  return {F64x2{c.b0, c.b0}, F64x2{c.b1, c.b1}, F64x2{c.b2, c.b2}, F64x2{c.a1, c.a1},
          F64x2{c.a2, c.a2}};
}

// One section, Direct Form I, in the order of `fx_core::rate_filter_process`. The history is
// passed as separate values (left in lane 0, right in lane 1) so that, inlined, each stays
// in a register: a history kept in a struct on the stack puts a store and a reload into
// every frame's recurrence.
[[gnu::always_inline]] inline F64x2 section(const EqCoefficients& c, F64x2 x, F64x2& x1,
                                            F64x2& x2, F64x2& y1, F64x2& y2) noexcept {
  const F64x2 y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

// A lane holding a 32-bit value that is not finite becomes 0.
[[gnu::always_inline]] inline F64x2 finite_lanes(F64x2 v) noexcept {
#if defined(__SSE2__)
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
  return _mm_and_pd(v, _mm_cmple_pd(magnitude, _mm_set1_pd(std::numeric_limits<float>::max())));
#else
  const double most = std::numeric_limits<float>::max();
  const I64x2 finite = (v >= -most) & (v <= most);
  return reinterpret_cast<F64x2>(reinterpret_cast<I64x2>(v) & finite);
#endif
}

// Rounds both lanes to 32-bit and back, a nonfinite lane becoming 0.
[[gnu::always_inline]] inline F64x2 round_finite(F64x2 y) noexcept {
#if defined(__SSE2__)
  // Spelled out: GCC 12 lowers the generic conversions lane by lane.
  return finite_lanes(_mm_cvtps_pd(_mm_cvtpd_ps(y)));
#else
  return finite_lanes(__builtin_convertvector(__builtin_convertvector(y, F32x2), F64x2));
#endif
}

// The frame (left, right) widened to 64-bit, a nonfinite sample becoming 0.
[[gnu::always_inline]] inline F64x2 dry_lanes(float left, float right) noexcept {
#if defined(__SSE2__)
  return finite_lanes(_mm_cvtps_pd(_mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right))));
#else
  return finite_lanes(F64x2{left, right});
#endif
}

// Both lanes rounded to 32-bit.
[[gnu::always_inline]] inline std::pair<float, float> to_floats(F64x2 y) noexcept {
#if defined(__SSE2__)
  const __m128 f = _mm_cvtpd_ps(y);
  return {_mm_cvtss_f32(f), _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1))};
#else
  const F32x2 f = __builtin_convertvector(y, F32x2);
  return {f[0], f[1]};
#endif
}

// One step of a switch towards its target, exactly when within 1e-6 of a finite target.
// Skipped when the switch rests on its target and the coefficient is finite: the step then
// adds exactly 0, which changes nothing unless the value is -0.
[[gnu::always_inline]] inline void step_switch(double& current, double target,
                                               double coefficient,
                                               bool finite_coefficient) noexcept {
  if (current != target || std::signbit(current) || !finite_coefficient) {
    current += (target - current) * coefficient;
    if (std::isfinite(target) && std::fabs(current - target) <= 1e-6) current = target;
  }
}

// The most frames one run takes: up to the next parameter update, or more while every
// parameter rests on its target.
constexpr std::size_t kMaxRun = 128;

// Steps 3 to 5 of the strip's processing for up to kMaxRun frames: the three sections, into
// `eq_left` and `eq_right`. The history is a local here, so the recurrences run in registers;
// the strip is read before and written after.
void eq_run(StemStrip& strip, const float* __restrict left, const float* __restrict right,
            std::size_t frames, float* __restrict eq_left, float* __restrict eq_right) noexcept {
  const EqCoefficients c0 = lanes_of(strip.bands[0].coefficients);
  const EqCoefficients c1 = lanes_of(strip.bands[1].coefficients);
  const EqCoefficients c2 = lanes_of(strip.bands[2].coefficients);
  const auto history = [&strip](std::size_t band, double fx_core::BiquadHistory::*field) {
    return F64x2{strip.bands[band].history[0].*field, strip.bands[band].history[1].*field};
  };
  using H = fx_core::BiquadHistory;
  F64x2 x1_0 = history(0, &H::x1), x2_0 = history(0, &H::x2);
  F64x2 y1_0 = history(0, &H::y1), y2_0 = history(0, &H::y2);
  F64x2 x1_1 = history(1, &H::x1), x2_1 = history(1, &H::x2);
  F64x2 y1_1 = history(1, &H::y1), y2_1 = history(1, &H::y2);
  F64x2 x1_2 = history(2, &H::x1), x2_2 = history(2, &H::x2);
  F64x2 y1_2 = history(2, &H::y1), y2_2 = history(2, &H::y2);

  for (std::size_t i = 0; i < frames; ++i) {
    const F64x2 dry = dry_lanes(left[i], right[i]);
    // A stage output too large for 32-bit would carry an infinity into the next stage's
    // history, where it turns into NaN and silences the track for good: feed silence.
    const F64x2 low = round_finite(section(c0, dry, x1_0, x2_0, y1_0, y2_0));
    const F64x2 middle = round_finite(section(c1, low, x1_1, x2_1, y1_1, y2_1));
    std::tie(eq_left[i], eq_right[i]) = to_floats(section(c2, middle, x1_2, x2_2, y1_2, y2_2));
  }

  const auto keep = [&strip](std::size_t band, F64x2 x1, F64x2 x2, F64x2 y1, F64x2 y2) {
    strip.bands[band].history[0] = {x1[0], x2[0], y1[0], y2[0]};
    strip.bands[band].history[1] = {x1[1], x2[1], y1[1], y2[1]};
  };
  keep(0, x1_0, x2_0, y1_0, y2_0);
  keep(1, x1_1, x2_1, y1_1, y2_1);
  keep(2, x1_2, x2_2, y1_2, y2_2);
}

// fast_db::exp10(envelope / 20) x makeup for every frame, kLanes frames per vector
// operation: each lane is the same IEEE double arithmetic in the same order, so the gains
// are those of the scalar form bit for bit (the memo in dynamics_run only skips
// recomputing equal values). No helper takes or returns a vector: the body is compiled
// only inlined into the functions that choose the registers.
template <int kLanes>
struct ExpLanes;
template <>
struct ExpLanes<2> {
  using D = double __attribute__((vector_size(16)));
  using U = unsigned long long __attribute__((vector_size(16)));
};
template <>
struct ExpLanes<4> {
  using D = double __attribute__((vector_size(32)));
  using U = unsigned long long __attribute__((vector_size(32)));
};

template <int kLanes>
[[gnu::always_inline]] inline void exp10_gains_wide(const float* __restrict envelopes,
                                                    std::size_t frames, float makeup,
                                                    float* __restrict gains) noexcept {
  using D = typename ExpLanes<kLanes>::D;
  using U = typename ExpLanes<kLanes>::U;
  constexpr double kScale = 32.0 * 3.32192809488736234787;
  constexpr double kShift = 6755399441055744.0;
  constexpr double kLn2 = 0.69314718055994530942;
  constexpr double c1 = kLn2 / 32.0;
  constexpr double c2 = c1 * c1 / 2.0;
  constexpr double c3 = c2 * c1 / 3.0;
  constexpr double c4 = c3 * c1 / 4.0;
  constexpr std::uint64_t kShiftBits = std::bit_cast<std::uint64_t>(kShift);
  std::size_t i = 0;
  for (; i + kLanes <= frames; i += kLanes) {
    D v;
    bool nan = false;
    for (int k = 0; k < kLanes; ++k) {
      const float x = envelopes[i + static_cast<std::size_t>(k)] / 20.0F;
      nan = nan || x != x;
      v[k] = static_cast<double>(x);
    }
    if (nan) break;  // the scalar form hands a NaN back as it is
    v = v > 39.0 ? 39.0 : v;
    v = v < -46.0 ? -46.0 : v;
    const D u = v * kScale;
    const D shifted = u + kShift;
    const D r = u - (shifted - kShift);
    const U n = reinterpret_cast<U>(shifted) - kShiftBits;
    // Only bits 5..16 of n reach the exponent field, so a logical shift serves as well as
    // the arithmetic one of the scalar form.
    const U whole = (n >> 5) << 52;
    U table;
    for (int k = 0; k < kLanes; ++k) table[k] = fast_db::detail::kExp2Table[n[k] & 31];
    const D scale = reinterpret_cast<D>(table + whole);
    const D r2 = r * r;
    const D p = (1.0 + r * c1) + r2 * (c2 + r * c3) + (r2 * r2) * c4;
    const D g = scale * p;
    for (int k = 0; k < kLanes; ++k) {
      gains[i + static_cast<std::size_t>(k)] = static_cast<float>(g[k]) * makeup;
    }
  }
  for (; i < frames; ++i) gains[i] = fast_db::exp10(envelopes[i] / 20.0F) * makeup;
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void exp10_gains_avx2(const float* envelopes, std::size_t frames,
                                              float makeup, float* gains) noexcept {
  exp10_gains_wide<4>(envelopes, frames, makeup, gains);
}
#endif

void exp10_gains(const float* envelopes, std::size_t frames, float makeup, float* gains) noexcept {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) {
    exp10_gains_avx2(envelopes, frames, makeup, gains);
    return;
  }
#endif
  exp10_gains_wide<2>(envelopes, frames, makeup, gains);
}

// The gain computer's settings for one run.
struct GainComputer {
  float threshold, knee, half_knee, twice_knee, slope, quiet;
};

// gain_targets' loop four frames per vector operation, for the whole groups of four in
// `frames`; returns how many frames it did. Each lane is the same float and double
// arithmetic in the same order as fast_db::log10 and the scalar loop, on the same
// arguments (x = max(level, 1e-6) is a normal float, so log10's special cases never
// apply), and the lanes the scalar loop would not compute are given its result (0, or a
// NaN or the -120 dB of an infinite level carried through the same steps).
[[gnu::always_inline]] inline std::size_t gain_targets_body(const GainComputer& g,
                                                            std::size_t frames,
                                                            const float* __restrict eq_left,
                                                            const float* __restrict eq_right,
                                                            float* __restrict targets) noexcept {
  using F = float __attribute__((vector_size(16)));
  using I = int __attribute__((vector_size(16)));
  using U = unsigned __attribute__((vector_size(16)));
  using D = double __attribute__((vector_size(32)));
  constexpr double kLog10Of2 = 0.30102999566398119521;
  constexpr double kLog10OfE = 0.43429448190325182765;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::size_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    F l;
    F r;
    for (int k = 0; k < 4; ++k) {
      l[k] = eq_left[i + static_cast<std::size_t>(k)];
      r[k] = eq_right[i + static_cast<std::size_t>(k)];
    }
    const F al = reinterpret_cast<F>(reinterpret_cast<U>(l) & 0x7FFFFFFFU);
    const F ar = reinterpret_cast<F>(reinterpret_cast<U>(r) & 0x7FFFFFFFU);
    const F level = al < ar ? ar : al;  // std::max(al, ar)
    const I quiet = level < g.quiet;
    if ((quiet[0] & quiet[1] & quiet[2] & quiet[3]) != 0) {
      for (int k = 0; k < 4; ++k) targets[i + static_cast<std::size_t>(k)] = 0.0F;
      continue;
    }
    const F x = level < 1e-6F ? 1e-6F : level;
    // fast_db::log10 for a normal positive x.
    const U bits = reinterpret_cast<U>(x);
    const U tmp = bits - 0x3F330000U;
    const U index = (tmp >> 19) & 15U;
    const I exponent = reinterpret_cast<I>(tmp) >> 23;
    const F mantissa = reinterpret_cast<F>(bits - (tmp & 0xFF800000U));
    const D z = __builtin_convertvector(mantissa, D);
    D inverse;
    D table_log;
    for (int k = 0; k < 4; ++k) {
      const fast_db::detail::LogEntry& e = fast_db::detail::kLogTable[index[k]];
      inverse[k] = e.inverse;
      table_log[k] = e.log10;
    }
    const D t = z * inverse - 1.0;
    const D t2 = t * t;
    const D ln1p = (t + t2 * (-0.5 + t * (1.0 / 3.0))) + (t2 * t2) * (-0.25 + t * 0.2);
    const D log10 =
        (__builtin_convertvector(exponent, D) * kLog10Of2 + table_log) + ln1p * kLog10OfE;
    F level_db = 20.0F * __builtin_convertvector(log10, F);
    level_db = level == kInf ? -120.0F : level_db;
    level_db = x != x ? x : level_db;  // log10(NaN) is the NaN
    const F over = level_db - g.threshold;
    const F abs_over = reinterpret_cast<F>(reinterpret_cast<U>(over) & 0x7FFFFFFFU);
    const F o = over + g.half_knee;
    const F in_knee = g.slope * o * o / g.twice_knee;
    const F above = over > 0.0F ? g.slope * over : 0.0F;
    F target = above;
    if (g.knee > 0.0F) target = abs_over < g.half_knee ? in_knee : above;
    target = quiet ? 0.0F : target;
    for (int k = 0; k < 4; ++k) targets[i + static_cast<std::size_t>(k)] = target[k];
  }
  return i;
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] std::size_t gain_targets_avx2(const GainComputer& g, std::size_t frames,
                                                      const float* eq_left, const float* eq_right,
                                                      float* targets) noexcept {
  return gain_targets_body(g, frames, eq_left, eq_right, targets);
}
#endif

std::size_t gain_targets_wide(const GainComputer& g, std::size_t frames, const float* eq_left,
                              const float* eq_right, float* targets) noexcept {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2"))
    return gain_targets_avx2(g, frames, eq_left, eq_right, targets);
#endif
  return gain_targets_body(g, frames, eq_left, eq_right, targets);
}

// Step 6 for the same frames: the gain computer's target reduction per frame.
void gain_targets(StemStrip& strip, std::size_t frames, const float* __restrict eq_left,
                  const float* __restrict eq_right, float* __restrict targets) noexcept {
  // The gain computer reads the strip's current (gliding) values, fixed between updates.
  const auto& p = strip.parameters;
  const auto threshold = static_cast<float>(p[3].current);
  const auto ratio = static_cast<float>(p[4].current);
  const auto knee = static_cast<float>(p[7].current);
  const float half_knee = knee / 2.0F;
  const float twice_knee = 2.0F * knee;
  const float slope = 1.0F / ratio - 1.0F;
  StemStripMemo& m = strip.memo;
  if (!(m.quiet_threshold == threshold && m.quiet_knee == knee)) {
    m.quiet_level = quiet_level(threshold, knee);
    m.quiet_threshold = threshold;
    m.quiet_knee = knee;
  }
  const float quiet = m.quiet_level;
  const GainComputer computer{threshold, knee, half_knee, twice_knee, slope, quiet};
  const std::size_t done = gain_targets_wide(computer, frames, eq_left, eq_right, targets);
  for (std::size_t i = done; i < frames; ++i) {
    // Gain computer on the louder channel. A NaN level fails the quiet test and takes the
    // full path, which reads it as the plain steps do.
    const float level = std::max(std::fabs(eq_left[i]), std::fabs(eq_right[i]));
    float target = 0.0F;
    if (!(level < quiet)) {
      const float level_db =
          std::isinf(level) ? -120.0F : 20.0F * fast_db::log10(std::max(level, 1e-6F));
      const float over = level_db - threshold;
      if (knee > 0.0F && std::fabs(over) < half_knee) {
        const float o = over + half_knee;
        target = slope * o * o / twice_knee;
      } else if (over > 0.0F) {
        target = slope * over;
      }
    }
    targets[i] = target;
  }
}

// Steps 7 to 9 for the same frames: envelope, gain and the switches, from the filtered
// frames into `left` and `right` in place. The envelope follows `targets`, unless the
// caller stepped it already (`stepped`, as this function would).
void dynamics_run(StemStrip& strip, float* __restrict left, float* __restrict right,
                  std::size_t frames, const float* __restrict eq_left,
                  const float* __restrict eq_right, const float* __restrict targets,
                  const float* __restrict stepped) noexcept {
  StemStripMemo& m = strip.memo;
  const float attack = strip.compressor.attack_coefficient;
  const float release = strip.compressor.release_coefficient;
  const float makeup = strip.compressor.makeup_gain;
  const double mix_target = strip.compressor_mix.target;
  const double wet_target = strip.wet.target;
  const double switch_coefficient = strip.switch_coefficient;
  const bool finite_switch = std::isfinite(switch_coefficient);
  float envelope = strip.compressor.envelope_db;
  double mix = strip.compressor_mix.current;
  double wet = strip.wet.current;
  float memo_reduction = m.gain_reduction;
  float memo_makeup = m.gain_makeup;
  float memo_gain = m.gain;

  // Passes over the run: the envelope, the gains, then the output. Apart, each loop
  // carries only its own recurrence, so the powers of independent frames overlap instead
  // of queueing behind one another.
  // The envelope alone, so its short recurrence is all this loop carries. Stepped on every
  // frame: at its target with finite coefficients the step adds exactly 0, and the one
  // value that changes then (a -0 envelope becoming +0) is what the step does anyway.
  float own[kMaxRun];
  const float* envelopes = stepped;
  if (stepped == nullptr) {
    for (std::size_t i = 0; i < frames; ++i) {
      const float target = targets[i];
      const float coefficient = (target < 0.0F && target <= envelope) ? attack : release;
      envelope += (target - envelope) * coefficient;
      own[i] = envelope;
    }
    envelopes = own;
  } else if (frames > 0) {
    envelope = stepped[frames - 1];
  }

  // The gains: the powers of independent frames overlap. A steady reduction (none at all,
  // or a settled one) needs no new power; a moving one (nearly every frame while the
  // compressor works) takes them in pairs of lanes.
  float gains[kMaxRun];
  if (frames > 0 && envelopes[0] != envelopes[frames - 1]) {
    exp10_gains(envelopes, frames, makeup, gains);
    memo_gain = gains[frames - 1];
    memo_reduction = envelopes[frames - 1];
    memo_makeup = makeup;
  } else {
    for (std::size_t i = 0; i < frames; ++i) {
      if (!(envelopes[i] == memo_reduction && makeup == memo_makeup)) {
        memo_gain = fast_db::exp10(envelopes[i] / 20.0F) * makeup;
        memo_reduction = envelopes[i];
        memo_makeup = makeup;
      }
      gains[i] = memo_gain;
    }
  }

  // Both switches resting on their targets (the common case) step by exactly 0.
  const bool switches_rest = finite_switch && mix == mix_target && wet == wet_target &&
                             !std::signbit(mix) && !std::signbit(wet);
  if (switches_rest && wet == 1.0) {
    for (std::size_t i = 0; i < frames; ++i) {
      const auto applied_gain = static_cast<float>((gains[i] - 1.0F) * mix + 1.0);
      left[i] = fx_core::finite_or_zero(eq_left[i] * applied_gain);
      right[i] = fx_core::finite_or_zero(eq_right[i] * applied_gain);
    }
  } else if (!(switches_rest && wet == 0.0)) {
    for (std::size_t i = 0; i < frames; ++i) {
      step_switch(mix, mix_target, switch_coefficient, finite_switch);
      const auto applied_gain = static_cast<float>((gains[i] - 1.0F) * mix + 1.0);

      const float out_l = fx_core::finite_or_zero(eq_left[i] * applied_gain);
      const float out_r = fx_core::finite_or_zero(eq_right[i] * applied_gain);

      step_switch(wet, wet_target, switch_coefficient, finite_switch);
      if (wet == 0.0) continue;  // the input as received
      if (wet == 1.0) {
        left[i] = out_l;
        right[i] = out_r;
        continue;
      }
      // The dry frame as the filters took it: the input with nonfinite samples made 0.
      const float dry_l = fx_core::finite_or_zero(left[i]);
      const float dry_r = fx_core::finite_or_zero(right[i]);
      left[i] = static_cast<float>(dry_l + (out_l - dry_l) * wet);
      right[i] = static_cast<float>(dry_r + (out_r - dry_r) * wet);
    }
  }

  strip.compressor.envelope_db = envelope;
  strip.compressor_mix.current = mix;
  strip.wet.current = wet;
  m.gain_reduction = memo_reduction;
  m.gain_makeup = memo_makeup;
  m.gain = memo_gain;
}

// Up to kMaxRun frames with the parameters as they are, in place (steps 3 to 9 of the
// strip's processing).
void process_run(StemStrip& strip, float* left, float* right, std::size_t frames) noexcept {
  float eq_left[kMaxRun];
  float eq_right[kMaxRun];
  float targets[kMaxRun];
  eq_run(strip, left, right, frames, eq_left, eq_right);
  gain_targets(strip, frames, eq_left, eq_right, targets);
  dynamics_run(strip, left, right, frames, eq_left, eq_right, targets, nullptr);
}

// Several strips' sections side by side: strip s takes lanes 2s (left) and 2s + 1 (right),
// each with its own coefficients. One strip's recurrence is bound by its latency, not by
// the arithmetic, so strips sharing wider registers cost little more than one. Each lane
// is the same IEEE double arithmetic in the same order as eq_run, so the samples are equal
// bit for bit.
template <int kStrips>
struct WideLanes;
template <>
struct WideLanes<2> {
  using D = double __attribute__((vector_size(32)));
  using F = float __attribute__((vector_size(16)));
  using I = int __attribute__((vector_size(16)));
};
template <>
struct WideLanes<4> {
  using D = double __attribute__((vector_size(64)));
  using F = float __attribute__((vector_size(32)));
  using I = int __attribute__((vector_size(32)));
};

template <int kStrips>
[[gnu::always_inline]] inline void eq_run_wide(StemStrip* const* strips, const float* const* left,
                                               const float* const* right, std::size_t frames,
                                               float (*eq_left)[kMaxRun],
                                               float (*eq_right)[kMaxRun]) noexcept {
  using D = typename WideLanes<kStrips>::D;
  using F = typename WideLanes<kStrips>::F;
  using I = typename WideLanes<kStrips>::I;
  // No helper takes or returns a vector: this body is only ever compiled inlined into the
  // functions that enable the wide registers.
  D b0[3], b1[3], b2[3], a1[3], a2[3];
  D x1[3], x2[3], y1[3], y2[3];
  for (std::size_t band = 0; band < 3; ++band) {
    for (int k = 0; k < kStrips; ++k) {
      const fx_core::RateFilter& f = strips[k]->bands[band];
      for (int ch = 0; ch < 2; ++ch) {
        const int lane = 2 * k + ch;
        b0[band][lane] = f.coefficients.b0;
        b1[band][lane] = f.coefficients.b1;
        b2[band][lane] = f.coefficients.b2;
        a1[band][lane] = f.coefficients.a1;
        a2[band][lane] = f.coefficients.a2;
        x1[band][lane] = f.history[static_cast<std::size_t>(ch)].x1;
        x2[band][lane] = f.history[static_cast<std::size_t>(ch)].x2;
        y1[band][lane] = f.history[static_cast<std::size_t>(ch)].y1;
        y2[band][lane] = f.history[static_cast<std::size_t>(ch)].y2;
      }
    }
  }
  // The frames interleaved by lane before and after the recurrence, so the loop that
  // carries it loads and stores whole vectors.
  F lanes[kMaxRun];
  for (std::size_t i = 0; i < frames; ++i) {
    for (int k = 0; k < kStrips; ++k) {
      lanes[i][2 * k] = left[k][i];
      lanes[i][2 * k + 1] = right[k][i];
    }
  }
  // The 32-bit values are tested, which is the same as testing them widened: a lane that
  // is not finite becomes 0.
  constexpr float kMost = std::numeric_limits<float>::max();
  for (std::size_t i = 0; i < frames; ++i) {
    F out = lanes[i];
#pragma GCC unroll 3
    for (std::size_t band = 0; band < 3; ++band) {
      // The input, then between sections the output rounded to 32-bit, fed on with a
      // nonfinite lane as silence.
      out = reinterpret_cast<F>(reinterpret_cast<I>(out) & ((out >= -kMost) & (out <= kMost)));
      const D x = __builtin_convertvector(out, D);
      const D y = b0[band] * x + b1[band] * x1[band] + b2[band] * x2[band] - a1[band] * y1[band] -
                  a2[band] * y2[band];
      x2[band] = x1[band];
      x1[band] = x;
      y2[band] = y1[band];
      y1[band] = y;
      out = __builtin_convertvector(y, F);
    }
    lanes[i] = out;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    for (int k = 0; k < kStrips; ++k) {
      eq_left[k][i] = lanes[i][2 * k];
      eq_right[k][i] = lanes[i][2 * k + 1];
    }
  }
  for (std::size_t band = 0; band < 3; ++band) {
    for (int k = 0; k < kStrips; ++k) {
      for (int ch = 0; ch < 2; ++ch) {
        const int lane = 2 * k + ch;
        strips[k]->bands[band].history[static_cast<std::size_t>(ch)] = {
            x1[band][lane], x2[band][lane], y1[band][lane], y2[band][lane]};
      }
    }
  }
}

// The envelopes of up to four strips side by side, one strip per lane, as the loop in
// dynamics_run steps each (the same float operations per lane). Its recurrence is bound by
// latency, so four strips cost about what one does.
void envelopes_wide(StemStrip* const* strips, int count, const float (*targets)[kMaxRun],
                    std::size_t frames, float (*envelopes)[kMaxRun]) noexcept {
  using F32x4 = float __attribute__((vector_size(16)));
  using I32x4 = int __attribute__((vector_size(16)));
  // Unused lanes rest at 0 with coefficients 0.
  F32x4 envelope{};
  F32x4 attack{};
  F32x4 release{};
  for (int k = 0; k < count; ++k) {
    envelope[k] = strips[k]->compressor.envelope_db;
    attack[k] = strips[k]->compressor.attack_coefficient;
    release[k] = strips[k]->compressor.release_coefficient;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    F32x4 target{};
    for (int k = 0; k < count; ++k) target[k] = targets[k][i];
    const I32x4 attacking = (target < 0.0F) & (target <= envelope);
    const F32x4 coefficient =
        reinterpret_cast<F32x4>((reinterpret_cast<I32x4>(attack) & attacking) |
                                (reinterpret_cast<I32x4>(release) & ~attacking));
    envelope += (target - envelope) * coefficient;
    for (int k = 0; k < count; ++k) envelopes[k][i] = envelope[k];
  }
}

#if defined(__x86_64__)
[[gnu::target("avx512f")]] void eq_run_4(StemStrip* const* strips, const float* const* left,
                                         const float* const* right, std::size_t frames,
                                         float (*eq_left)[kMaxRun],
                                         float (*eq_right)[kMaxRun]) noexcept {
  eq_run_wide<4>(strips, left, right, frames, eq_left, eq_right);
}

[[gnu::target("avx2")]] void eq_run_2(StemStrip* const* strips, const float* const* left,
                                      const float* const* right, std::size_t frames,
                                      float (*eq_left)[kMaxRun],
                                      float (*eq_right)[kMaxRun]) noexcept {
  eq_run_wide<2>(strips, left, right, frames, eq_left, eq_right);
}

// Strips per shared run on this processor; 1 runs each strip alone.
int shared_strips() noexcept {
  if (__builtin_cpu_supports("avx512f")) return 4;
  if (__builtin_cpu_supports("avx2")) return 2;
  return 1;
}
#else
int shared_strips() noexcept { return 1; }
#endif

bool settled(const StemStrip& strip) noexcept {
  return std::all_of(strip.parameters.begin(), strip.parameters.end(),
                     [](const Smoothed& p) { return p.current == p.target; });
}

// The countdown after `frames` frames from `countdown` (1..16), an update resetting it to 16
// each time it reaches 0 before a frame.
std::uint32_t countdown_after(std::uint32_t countdown, std::size_t frames) noexcept {
  if (frames <= countdown) return countdown - static_cast<std::uint32_t>(frames);
  const std::size_t past = (frames - countdown) % kStemStripUpdateFrames;
  return past == 0 ? 0 : kStemStripUpdateFrames - static_cast<std::uint32_t>(past);
}

}  // namespace

std::string_view StemStripError::display() const noexcept {
  switch (field) {
    case StemStripField::SchemaVersion: return "schema version";
    case StemStripField::LowShelfGain: return "low shelf gain";
    case StemStripField::MiddleGain: return "middle gain";
    case StemStripField::HighShelfGain: return "high shelf gain";
    case StemStripField::CompressorThreshold: return "compressor threshold";
    case StemStripField::CompressorRatio: return "compressor ratio";
    case StemStripField::CompressorAttack: return "compressor attack";
    case StemStripField::CompressorRelease: return "compressor release";
    case StemStripField::CompressorKnee: return "compressor knee";
    case StemStripField::CompressorMakeupGain: return "compressor makeup gain";
    case StemStripField::SampleRate: return "sample rate";
  }
  return "sample rate";
}

std::expected<void, StemStripError> compressor_settings_check(
    const CompressorSettings& s) noexcept {
  if (!in_range(s.threshold, -60.0F, 0.0F)) return stem_strip_fail(StemStripField::CompressorThreshold);
  if (!in_range(s.ratio, 1.0F, 20.0F)) return stem_strip_fail(StemStripField::CompressorRatio);
  if (!in_range(s.attack, 0.1F, 200.0F)) return stem_strip_fail(StemStripField::CompressorAttack);
  if (!in_range(s.release, 1.0F, 2000.0F)) return stem_strip_fail(StemStripField::CompressorRelease);
  if (!in_range(s.knee, 0.0F, 24.0F)) return stem_strip_fail(StemStripField::CompressorKnee);
  if (!in_range(s.makeup_gain, -12.0F, 12.0F)) return stem_strip_fail(StemStripField::CompressorMakeupGain);
  return {};
}

std::expected<StemStrip, StemStripError> stem_strip_prepare(const StemStripSettings& settings,
                                                            double sample_rate_hz) noexcept {
  if (auto ok = settings_check(settings); !ok) return std::unexpected(ok.error());
  if (!std::isfinite(sample_rate_hz) || sample_rate_hz < kMinRate || sample_rate_hz > kMaxRate) {
    return std::unexpected(StemStripError{StemStripField::SampleRate});
  }
  StemStrip strip;
  strip.sample_rate = sample_rate_hz;
  strip.applied = settings;
  const auto targets = parameter_targets(settings);
  for (std::size_t i = 0; i < targets.size(); ++i) strip.parameters[i] = {targets[i], targets[i]};
  design_bands(strip);
  configure_compressor(strip);
  strip.parameter_coefficient = one_pole(0.012, sample_rate_hz);
  strip.parameter_step =
      std::pow(1.0 - strip.parameter_coefficient, static_cast<double>(kStemStripUpdateFrames));
  strip.switch_coefficient = one_pole(0.008, sample_rate_hz);
  const double mix = settings.compressor_enabled ? 1.0 : 0.0;
  const double wet = settings.bypass ? 0.0 : 1.0;
  strip.compressor_mix = {mix, mix};
  strip.wet = {wet, wet};
  strip.countdown = 0;
  strip.transparent = transparent_settings(settings);
  return strip;
}

std::expected<void, StemStripError> stem_strip_apply(
    StemStrip& strip, const StemStripSettings& settings) noexcept MERROW_NONBLOCKING {
  if (auto ok = settings_check(settings); !ok) return ok;
  if (same_processing(settings, strip.applied)) return {};
  strip.transparent = strip.transparent && transparent_settings(settings);
  const auto targets = parameter_targets(settings);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (std::isfinite(targets[i])) strip.parameters[i].target = targets[i];
  }
  strip.compressor_mix.target = settings.compressor_enabled ? 1.0 : 0.0;
  strip.wet.target = settings.bypass ? 0.0 : 1.0;
  strip.applied = settings;
  return {};
}

std::pair<float, float> stem_strip_process_frame(StemStrip& strip, float left,
                                                 float right) noexcept MERROW_NONBLOCKING {
  stem_strip_process_block(strip, {&left, 1}, {&right, 1});
  return {left, right};
}

void stem_strip_process_block(StemStrip& strip, std::span<float> left,
                              std::span<float> right) noexcept MERROW_NONBLOCKING {
  if (strip.transparent) return;
  const std::size_t n = std::min(left.size(), right.size());
  std::size_t done = 0;
  while (done < n) {
    if (strip.countdown == 0) {
      update_parameters(strip);
      strip.countdown = kStemStripUpdateFrames;
    }
    std::size_t run = std::min<std::size_t>(strip.countdown, n - done);
    if (settled(strip)) {
      // The updates ahead change nothing while every parameter rests on its target, so the
      // run may cross them; only the countdown has to come out as frame by frame.
      run = std::min(kMaxRun, n - done);
      strip.countdown = countdown_after(strip.countdown, run);
    } else {
      strip.countdown -= static_cast<std::uint32_t>(run);
    }
    process_run(strip, left.data() + done, right.data() + done, run);
    done += run;
  }
}

void stem_strip_process_blocks(std::span<StemStrip* const> strips, std::span<float* const> left,
                               std::span<float* const> right,
                               std::size_t frames) noexcept MERROW_NONBLOCKING {
  const std::size_t count = std::min({strips.size(), left.size(), right.size()});
  const int width = frames <= kMaxRun ? shared_strips() : 1;
  // A strip resting on its parameters takes the whole call as one run: the update it may
  // meet changes nothing, only the countdown moves on.
  StemStrip* group[4];
  float* group_left[4];
  float* group_right[4];
  int grouped = 0;
  const auto run_group = [&]() noexcept {
    float eq_left[4][kMaxRun];
    float eq_right[4][kMaxRun];
#if defined(__x86_64__)
    if (grouped == 4) {
      eq_run_4(group, group_left, group_right, frames, eq_left, eq_right);
    } else {
      eq_run_2(group, group_left, group_right, frames, eq_left, eq_right);
    }
#endif
    float targets[4][kMaxRun];
    float envelopes[4][kMaxRun];
    for (int k = 0; k < grouped; ++k) {
      gain_targets(*group[k], frames, eq_left[k], eq_right[k], targets[k]);
    }
    envelopes_wide(group, grouped, targets, frames, envelopes);
    for (int k = 0; k < grouped; ++k) {
      StemStrip& strip = *group[k];
      if (strip.countdown == 0) strip.countdown = kStemStripUpdateFrames;
      strip.countdown = countdown_after(strip.countdown, frames);
      dynamics_run(strip, group_left[k], group_right[k], frames, eq_left[k], eq_right[k],
                   targets[k], envelopes[k]);
    }
    grouped = 0;
  };
  for (std::size_t t = 0; t < count; ++t) {
    StemStrip* strip = strips[t];
    if (strip == nullptr) continue;
    if (width == 1 || frames == 0 || strip->transparent || !settled(*strip)) {
      stem_strip_process_block(*strip, {left[t], frames}, {right[t], frames});
      continue;
    }
    group[grouped] = strip;
    group_left[grouped] = left[t];
    group_right[grouped] = right[t];
    if (++grouped == width) run_group();
  }
  // The rest, fewer than a full group: pairs where the processor has them, then alone.
  if (grouped >= 2 && width == 4) {
    const int rest = grouped;
    grouped = 2;
    run_group();
    for (int k = 2; k < rest; ++k) {
      group[k - 2] = group[k];
      group_left[k - 2] = group_left[k];
      group_right[k - 2] = group_right[k];
    }
    grouped = rest - 2;
  }
  for (int k = 0; k < grouped; ++k) {
    stem_strip_process_block(*group[k], {group_left[k], frames}, {group_right[k], frames});
  }
}

void stem_strip_snap(StemStrip& strip) noexcept MERROW_NONBLOCKING {
  for (auto& p : strip.parameters) p.current = p.target;
  design_bands(strip);
  configure_compressor(strip);
  strip.compressor_mix.current = strip.compressor_mix.target;
  strip.wet.current = strip.wet.target;
  strip.countdown = 0;
}

}  // namespace mix_core
