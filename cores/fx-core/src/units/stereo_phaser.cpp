/*
 * Runs two phasers. The stereo one sends both channels through twelve first-order all-pass
 * sections, mixes the taps after 4, 6, 8 or 12 of them and feeds a damped copy back into the next
 * frame. An oscillator and an input envelope move the corner frequencies, but coefficients are
 * worked out only once per control period and glide linearly in between. Update stores new targets
 * and derived factors, and the tick crossfades stage changes. The mono ModulationPhaser is
 * separate: it recomputes one second-order all-pass per sample and cascades it over its stages.
 */
#include "fx-core/units/stereo_phaser.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "primitives/modulation_lfo.hpp"
#include "pcm-core/cpu_dispatch.hpp"
#include "pcm-core/numeric.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {

constexpr std::array<double, kStereoPhaserParameters> kPhaserDefaults = {
    0.45, 0.65, 0.35, 0.5, 1.0, 870.0, 0.18, 0.0, 0.45, 78.0, 0.0, 6400.0, 0.0, 0.0, 0.0, 165.0};
constexpr double kPhaserLo[kStereoPhaserParameters] = {0.05, 0, -0.88, 0,   0, 80,  0,  0,
                                                       0,    0, -12,   180, 0, -12, -1, 25};
constexpr double kPhaserHi[kStereoPhaserParameters] = {12, 1,   0.88, 1,     3,   6000, 1, 16,
                                                       3,  180, 12,   18000, 800, 12,   1, 900};
// Spread exponents of sections 0..11, in units of the stage spread.
constexpr double kSpread[kPhaserSections] = {-0.5,      0.5,      -1.0 / 6, 1.0 / 6,
                                             -1.0 / 3,  1.0 / 3,  -1.0 / 12, 1.0 / 12,
                                             -5.0 / 12, 5.0 / 12, -0.25,    0.25};
// The section after which each stage count is heard (4, 6, 8, 12 sections).
constexpr int kTap[4] = {3, 5, 7, 11};

// Entries 5, 11 and 12 are frequencies, so their upper limit is also held to 0.45 of the rate: at
// 8000 Hz entry 11 stops at 3600 instead of 18000.
std::array<double, kStereoPhaserParameters> stereo_phaser_sanitized(
    std::span<const double, kStereoPhaserParameters> in, double rate) {
  std::array<double, kStereoPhaserParameters> p{};
  for (std::size_t i = 0; i < p.size(); ++i) {
    double hi = kPhaserHi[i];
    if (i == 5 || i == 11 || i == 12) hi = std::min(hi, 0.45 * rate);
    p[i] = lfo::sane(in[i], kPhaserLo[i], hi, kPhaserDefaults[i]);
  }
  return p;
}

// One-pole step for a time constant in milliseconds. For 4 ms at 48000 Hz that is 192 samples, so
// 1 - exp(-1/192), about 0.0052. The exponential is taken in float and only then widened.
double f32_coefficient(double ms, double rate) {
  return 1.0 - static_cast<double>(std::exp(static_cast<float>(-1000.0 / (ms * rate))));
}

// Solves a one-pole low-pass for its half-power point at hz, with g = 1 - cos(2 pi hz / rate). At
// a quarter of the rate g is 1 and the result sqrt(3) - 1, about 0.732.
double stereo_phaser_damping_coefficient(double hz, double rate) {
  const auto s = static_cast<float>(std::sin(std::numbers::pi * hz / rate));
  const float g = 2.0F * s * s;
  return static_cast<double>(std::sqrt((2.0F + g) * g) - g);
}

float bass_coefficient(double hz, double rate) {
  return static_cast<float>(one_pole::frequency(hz, rate));
}

// The cap at 3 keeps the result a valid index into the four weights and kTap.
std::uint64_t stage_choice(double v) {
  return std::min<std::uint64_t>(pcm_core::saturate_cast<std::uint64_t>(v), 3);
}

// Ends a crossfade at once. The chosen weight becomes exactly 1.0, the value the tick tests to
// skip gliding.
void one_hot(StereoPhaser& ph) {
  for (std::uint64_t i = 0; i < 4; ++i) ph.weights[i] = i == ph.stage_choice ? 1.0 : 0.0;
}

// Both channels' twelve sections in six four-lane groups laid out as the sections are
// stored (left and right of two sections); each lane runs the scalar steps (clamp,
// half-cycle, sine and cosine, their quotient, the glide increment) in their order. The
// groups are independent, so they are worked stage by stage side by side.
MERROW_TARGET_CLONES("avx2", "default")
void compute_coefficients(StereoPhaser& ph, double p) noexcept {
  using lfo::F64x2;
  using lfo::F64x4;
  constexpr std::size_t kGroups = kPhaserSections / 2;
  const auto& q = ph.parameters;
  const double rate = ph.rate;
  // The powers depend only on the spread, so they are redone just when it changes. With 0.45,
  // sections 0 and 1 get 2^-0.225 and 2^0.225, about 0.856 and 1.169.
  if (q[8] != ph.cached_spread) {
    for (std::size_t j = 0; j < kPhaserSections; ++j) ph.factors[j] = std::exp2(kSpread[j] * q[8]);
    ph.cached_spread = q[8];
  }
  const double blend = q[14];
  const double depth = q[1];
  // Recentres the envelope from 0..1 to -1..1, so silence pulls the sweep down and loud input
  // pushes it up; a negative blend swaps the two.
  const double env = 2.0 * ph.envelope - 1.0;
  const double top = 0.45 * rate;
  const double n = static_cast<double>(ph.period);
  // The sweep of both channels in two lanes (left, right).
  const F64x2 x = F64x2{p, p} + F64x2{-q[9] / 720.0, q[9] / 720.0};
  F64x2 s;
  lfo::sin_cycles_lanes(x, s);
  F64x2 r;
  lfo::fraction_lanes(x + 0.25, r);
  F64x2 distance;
  lfo::abs_lanes(r - 0.5, distance);
  // The quarter-cycle shift puts the triangle in phase with the sine: x = 0 gives r = 0.25 and a
  // value of 0, x = 0.25 gives r = 0.5 and a value of 1.
  const F64x2 tri = 1.0 - 4.0 * distance;
  const F64x2 wave = s + (tri - s) * q[6];
  // The sweep is in octaves, so full depth swings 2.5 either way.
  F64x2 m = (wave * (1.0 - std::fabs(blend)) + env * blend) * 2.5 * depth;
  // q[10] is in semitones and split between the channels: 12 lowers the left and raises the right
  // by half an octave.
  m += F64x2{-q[10] / 24.0, q[10] / 24.0};
  const double fc_left = q[5] * std::exp2(m[0]);
  const double fc_right = q[5] * std::exp2(m[1]);
  const F64x4 fc = {fc_left, fc_right, fc_left, fc_right};
  PhaserSections& sec = ph.sections;
  F64x4 cycles[kGroups];
  for (std::size_t g = 0; g < kGroups; ++g) {
    const F64x4 factors = {ph.factors[2 * g], ph.factors[2 * g], ph.factors[2 * g + 1],
                           ph.factors[2 * g + 1]};
    F64x4 f = factors * fc;
    f = f < 25.0 ? F64x4{} + 25.0 : f;  // std::clamp's order
    f = top < f ? F64x4{} + top : f;
    cycles[g] = 0.5 * f / rate;
  }
  // (t - 1) / (t + 1) with t = tan(pi f / rate), as (sin - cos) / (sin + cos); f / (2 rate)
  // lies in (0, 0.225].
#pragma GCC unroll 6
  for (std::size_t g = 0; g < kGroups; ++g) {
    F64x4 sn;
    F64x4 cs;
    lfo::sin_cos_quarter_lanes(cycles[g], sn, cs);
    const F64x4 target = (sn - cs) / (sn + cs);
    // Later calls aim to reach the target after n additions, which is when the next call is due.
    // The first call has no earlier coefficient to glide from, so it lands on the target with a
    // zero increment.
    if (ph.initialised) {
      F64x4 k;
      std::memcpy(&k, sec.k + 4 * g, sizeof k);
      const F64x4 increment = (target - k) / n;
      std::memcpy(sec.increment + 4 * g, &increment, sizeof increment);
    } else {
      std::memcpy(sec.k + 4 * g, &target, sizeof target);
      std::fill_n(sec.increment + 4 * g, 4, 0.0);
    }
  }
}

}  // namespace

std::array<double, kStereoPhaserParameters> stereo_phaser_defaults() { return kPhaserDefaults; }

StereoPhaser stereo_phaser_new(std::span<const double, kStereoPhaserParameters> parameters,
                               float rate_hz) {
  StereoPhaser ph;
  ph.rate = lfo::unit_rate(rate_hz);
  const double rate = ph.rate;
  ph.parameters = stereo_phaser_sanitized(parameters, rate);
  const auto& p = ph.parameters;
  ph.attack = f32_coefficient(4.0, rate);
  ph.release = f32_coefficient(p[15], rate);
  ph.weight_glide = f32_coefficient(3.5, rate);
  ph.stage_choice = stage_choice(p[4]);
  one_hot(ph);
  // Samples between coefficient updates, for about 4000 updates a second: 12 at 48000 Hz, 11 at
  // 44100 Hz. The floor of 1 keeps the division by n and the countdown's period - 1 valid.
  ph.period = std::max<std::uint64_t>(pcm_core::saturate_cast<std::uint64_t>(std::round(rate / 4000.0)), 1);
  ph.regeneration = p[2];
  ph.damping = stereo_phaser_damping_coefficient(p[11], rate);
  ph.trim = std::pow(10.0, p[13] * 0.05);
  ph.bass = bass_coefficient(p[12], rate);
  ph.mix = static_cast<float>(p[3]);
  return ph;
}

// Recomputes only the costly factors whose parameter changed. Phase, envelope and section state
// carry on, and a new stage choice just moves the target of the tick's crossfade. Sweep parameters
// are picked up at the next coefficient update.
void stereo_phaser_update(StereoPhaser& ph,
                          std::span<const double, kStereoPhaserParameters> parameters) {
  const double rate = ph.rate;
  const auto p = stereo_phaser_sanitized(parameters, rate);
  const auto& old = ph.parameters;
  ph.stage_choice = stage_choice(p[4]);
  ph.regeneration = p[2];
  ph.mix = static_cast<float>(p[3]);
  if (p[11] != old[11]) ph.damping = stereo_phaser_damping_coefficient(p[11], rate);
  if (p[12] != old[12]) ph.bass = bass_coefficient(p[12], rate);
  if (p[12] == 0.0) {
    for (PhaserChannel& c : ph.channel) c.bass[0] = c.bass[1] = 0.0F;
  }
  if (p[13] != old[13]) ph.trim = std::pow(10.0, p[13] * 0.05);
  if (p[15] != old[15]) ph.release = f32_coefficient(p[15], rate);
  // Must come last, since old refers to ph.parameters and the comparisons above would otherwise
  // see the new values.
  ph.parameters = p;
}

MERROW_TARGET_CLONES("avx2", "default")
std::pair<float, float> stereo_phaser_tick(StereoPhaser& ph, float left, float right,
                                           double tempo) MERROW_NONBLOCKING {
  const auto& q = ph.parameters;
  double hz = q[0];
  if (q[7] > 0.0) {
    const double locked = tempo / (std::max(q[7], 0.125) * 60.0);
    hz = locked > 0.0 ? std::min(locked, 40.0) : 0.0;  // NaN and non-positive tempi hold
  }
  const double p = ph.phase;
  ph.phase = lfo::advance(p, hz / static_cast<double>(ph.rate));

  const float in[2] = {finite_or_zero(left), finite_or_zero(right)};
  double e = std::max(std::fabs(in[0]), std::fabs(in[1]));
  // Compresses the peak into 0..1: 0.125 gives 0.5 and 1 gives about 0.89.
  e = e / (0.125 + e);
  ph.envelope += (e - ph.envelope) * (e <= ph.envelope ? ph.release : ph.attack);
  ph.envelope = flushed(ph.envelope);

  if (ph.countdown == 0) {
    compute_coefficients(ph, p);
    ph.initialised = true;
    // This frame already adds the new increment once, so period - 1 more frames complete the
    // glide.
    ph.countdown = ph.period - 1;
  } else {
    --ph.countdown;
  }

  const std::uint64_t choice = ph.stage_choice;
  if (ph.weights[choice] != 1.0) {
    for (std::uint64_t i = 0; i < 4; ++i) {
      const double target = i == choice ? 1.0 : 0.0;
      ph.weights[i] += (target - ph.weights[i]) * ph.weight_glide;
    }
    // The exponential glide would take long to reach 1 exactly, so it is finished here; until then
    // this branch runs on every frame.
    if (ph.weights[choice] > 0.99999) one_hot(ph);
  }

  const float raw[2] = {left, right};
  // Both channels' cascades run side by side in two lanes (left, right); each lane takes
  // the scalar steps in their order. Per section: k += increment; r = sqrt((1 + k)(1 - k));
  // y = k h + r s; s = r h - k s (subnormal to 0); h = y. The coefficient glides and the
  // square roots do not depend on the signal, so they run two sections at a time.
  using lfo::F64x2;
  using lfo::F64x4;
  PhaserChannel& cl = ph.channel[0];
  PhaserChannel& cr = ph.channel[1];
  PhaserSections& sec = ph.sections;
  const auto flushed2 = [](F64x2 v) noexcept { return lfo::abs(v) < DBL_MIN ? F64x2{} : v; };
  F64x2 h = F64x2{static_cast<double>(in[0]), static_cast<double>(in[1])} +
            ph.regeneration * F64x2{cl.memory, cr.memory};
  F64x2 taps[kPhaserSections];
#pragma GCC unroll 6
  // Four lanes hold left and right of sections j and j + 1, hence the offset 2 * j. The signal
  // itself runs in sequence: y0 of section j is the input of section j + 1.
  for (std::size_t j = 0; j < kPhaserSections; j += 2) {
    F64x4 k;
    F64x4 increment;
    std::memcpy(&k, sec.k + 2 * j, sizeof k);
    std::memcpy(&increment, sec.increment + 2 * j, sizeof increment);
    k += increment;
    std::memcpy(sec.k + 2 * j, &k, sizeof k);
    const F64x4 square = (1.0 + k) * (1.0 - k);
    const F64x2 r0 = lfo::sqrt(__builtin_shufflevector(square, square, 0, 1));
    const F64x2 r1 = lfo::sqrt(__builtin_shufflevector(square, square, 2, 3));
    const F64x2 k0 = __builtin_shufflevector(k, k, 0, 1);
    const F64x2 k1 = __builtin_shufflevector(k, k, 2, 3);
    F64x2 s0;
    F64x2 s1;
    std::memcpy(&s0, sec.s + 2 * j, sizeof s0);
    std::memcpy(&s1, sec.s + 2 * j + 2, sizeof s1);
    const F64x2 y0 = k0 * h + r0 * s0;
    s0 = flushed2(r0 * h - k0 * s0);
    h = y0;
    const F64x2 y1 = k1 * h + r1 * s1;
    s1 = flushed2(r1 * h - k1 * s1);
    h = y1;
    taps[j] = y0;
    taps[j + 1] = y1;
    std::memcpy(sec.s + 2 * j, &s0, sizeof s0);
    std::memcpy(sec.s + 2 * j + 2, &s1, sizeof s1);
  }
  F64x2 wet = {0.0, 0.0};
  // A weight of 0 adds a zero (the taps are finite), which leaves a sum started at +0
  // unchanged: skipping it keeps the later sections off the feedback path's chain.
  if (ph.weights[0] != 0.0) wet += ph.weights[0] * taps[kTap[0]];
  if (ph.weights[1] != 0.0) wet += ph.weights[1] * taps[kTap[1]];
  if (ph.weights[2] != 0.0) wet += ph.weights[2] * taps[kTap[2]];
  if (ph.weights[3] != 0.0) wet += ph.weights[3] * taps[kTap[3]];
  const F64x2 memory = {cl.memory, cr.memory};
  // Stored before the dry return below, so the feedback state keeps following the signal while mix
  // is 0.
  const F64x2 remembered = flushed2(memory + (wet - memory) * ph.damping);
  cl.memory = remembered[0];
  cr.memory = remembered[1];
  if (ph.mix == 0.0F) return {raw[0], raw[1]};
  using Wet32x2 = float __attribute__((vector_size(8)));
  const F64x2 trimmed = wet * ph.trim;
  const Wet32x2 v = __builtin_convertvector(trimmed, Wet32x2);
  const Wet32x2 x = {in[0], in[1]};
  if (ph.bass == 0.0F) {
    const Wet32x2 out = x * (1.0F - ph.mix) + v * ph.mix;
    return {out[0], out[1]};
  }
  float out[2];
  for (int ch = 0; ch < 2; ++ch) {
    PhaserChannel& c = ph.channel[ch];
    // d is what the effect adds to the dry signal. Two one-pole low-passes are subtracted from it
    // in turn, so low frequencies stay dry at any mix.
    float d = v[ch] - x[ch];
    c.bass[0] = flushed(c.bass[0] + (d - c.bass[0]) * ph.bass);
    d -= c.bass[0];
    c.bass[1] = flushed(c.bass[1] + (d - c.bass[1]) * ph.bass);
    d -= c.bass[1];
    out[ch] = x[ch] + ph.mix * d;
  }
  return {out[0], out[1]};
}

// Keeps parameters and derived factors but clears signal state. With countdown 0 and initialised
// false, the next tick computes the coefficients and takes them without a glide.
void stereo_phaser_reset(StereoPhaser& ph) MERROW_NONBLOCKING {
  ph.sections = PhaserSections{};
  for (PhaserChannel& c : ph.channel) c = PhaserChannel{};
  ph.phase = 0.0;
  ph.envelope = 0.0;
  ph.countdown = 0;
  ph.initialised = false;
  one_hot(ph);
}

ModulationPhaser modulation_phaser_new(std::uint32_t stages, float rate_hz, float depth,
                                       float feedback, float mix, float sample_rate) {
  ModulationPhaser m;
  m.stages = std::clamp<std::uint32_t>(stages, 2, static_cast<std::uint32_t>(kPhaserSections));
  m.rate = static_cast<float>(lfo::sane(rate_hz, 0.01, 16.0, 0.3));
  m.depth = static_cast<float>(lfo::sane(depth, 0.0, 1.0, 0.8));
  m.feedback = static_cast<float>(lfo::sane(feedback, -0.95, 0.95, 0.5));
  m.mix = static_cast<float>(lfo::sane(mix, 0.0, 1.0, 0.6));
  m.sample_rate = lfo::unit_rate(sample_rate);
  return m;
}

float modulation_phaser_tick(ModulationPhaser& m, float input) MERROW_NONBLOCKING {
  constexpr float kTwoPi = 6.283185307179586F;
  const float x = flushed(finite_or_zero(input));
  // Sweeps 200 to 2000 Hz at depth 1 and narrows around 1100 Hz as depth falls: 0.5 gives 650 to
  // 1550.
  const float f = ((0.5F + 0.5F * std::sin(m.angle)) * m.depth + (1.0F - m.depth) * 0.5F) * 1800.0F + 200.0F;
  const float w = kTwoPi * f / m.sample_rate;
  const float a = 0.5F * std::sin(w);
  const float b0 = (1.0F - a) / (1.0F + a);
  const float b1 = 2.0F * std::cos(w) / (1.0F + a);
  float h = x;
  for (std::uint32_t i = 0; i < m.stages; ++i) {
    // Second-order all-pass: the numerator is the denominator reversed, so only the phase changes.
    // The same b0 and b1 serve every stage, each with its own history.
    const float y = flushed(b0 * (h - m.y2[i]) - b1 * (m.x1[i] - m.y1[i]) + m.x2[i]);
    m.x2[i] = m.x1[i];
    m.x1[i] = h;
    m.y2[i] = m.y1[i];
    m.y1[i] = y;
    h = y;
  }
  m.angle += m.rate * kTwoPi / m.sample_rate;
  if (m.angle > kTwoPi) m.angle -= kTwoPi;
  // Here feedback scales an added share of the dry input, 0.15 of it at 0.5; no output returns to
  // the stages.
  return (m.feedback * x * 0.3F + h) * m.mix + (1.0F - m.mix) * x;
}

}  // namespace fx_core
