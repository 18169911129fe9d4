/*
 * Splits a stereo signal into three bands, distorts each in an oversampled waveshaper, blends it
 * with the delayed dry band and sums the bands under gliding monitor weights. Creation and update
 * turn one sanitized parameter array into gains, weights and crossovers, and the last accepted
 * array is kept so that an update redoes only what changed. Audio runs either a frame at a time or
 * in runs of up to 64 frames; both paths do the same arithmetic on the same state, so a change to
 * one belongs in the other too. Reset drops the signal history and keeps the settings.
 */
#include "fx-core/units/harmonic_drive.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/cpu_dispatch.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {


// Indices 0 to 5 belong to the whole unit: two crossover frequencies, parallel mix, output level
// in dB, drive compensation and monitor choice. Then come five values per band, in the order drive
// in dB, curve, mix, level in dB, protection, so band b starts at 6 + 5 * b: 6, 11 and 16.
constexpr std::array<double, kHarmonicDriveParameters> kDefaults{
    180.0, 2800.0, 1.0, 0.0, 0.55, 0.0,       //
    3.0,   0.0,    0.22, 0.0, 0.3,            //
    8.0,   1.0,    0.45, 0.0, 0.4,            //
    4.0,   2.0,    0.2,  0.0, 0.2};
// The crossover ranges overlap, so clamping alone does not order the two frequencies; the pair
// always goes through crossover_pair together with the rate before it is used.
constexpr std::array<double, kHarmonicDriveParameters> kMin{
    30.0, 80.0, 0.0, -18.0, 0.0, 0.0,  //
    0.0,  0.0,  0.0, -18.0, 0.0,       //
    0.0,  0.0,  0.0, -18.0, 0.0,       //
    0.0,  0.0,  0.0, -18.0, 0.0};
// The monitor limit of 4 and the curve limit of 2 match the five monitor weights and three curve
// weights. Raising either limit needs another weight, and code that uses it.
constexpr std::array<double, kHarmonicDriveParameters> kMax{
    18000.0, 20000.0, 1.0, 18.0, 1.0, 4.0,  //
    36.0,    2.0,     1.0, 18.0, 1.0,       //
    36.0,    2.0,     1.0, 18.0, 1.0,       //
    36.0,    2.0,     1.0, 18.0, 1.0};

std::array<double, kHarmonicDriveParameters> sanitized(
    std::span<const double, kHarmonicDriveParameters> p) {
  std::array<double, kHarmonicDriveParameters> out{};
  for (std::size_t i = 0; i < kHarmonicDriveParameters; ++i) {
    // The finite test has to come first, because std::clamp passes a NaN through. With no NaN left
    // in the result, comparing whole arrays with == in the update is reliable.
    out[i] = std::clamp(std::isfinite(p[i]) ? p[i] : kDefaults[i], kMin[i], kMax[i]);
  }
  return out;
}

// Gives the per-frame step of an exponential glide with a 4 ms time constant. At 48000 Hz the
// product is 192 frames and the result 1 - exp(-1/192), about 0.0052. A result of 1.0 means no
// glide: the smoother goes straight to its target.
double drive_glide_coefficient(float rate) {
  if (!std::isfinite(rate)) return 1.0;
  const double product = 0.004 * std::max(static_cast<double>(rate), 1.0);
  if (!(product > 2.220446049250313e-16)) return 1.0;
  return 1.0 - std::exp(-1.0 / product);
}

std::uint64_t choice(double v) { return pcm_core::saturate_cast<std::uint64_t>(v); }

// Makes the selected weight head for 1 and all others for 0, so a change of choice becomes a
// crossfade. With jump set, the weights arrive at once, as a new unit needs. An index past the end
// leaves every target at 0.
void select(std::span<Smoother> weights, std::uint64_t selected, bool jump) {
  for (std::size_t k = 0; k < weights.size(); ++k) {
    weights[k].target = k == selected ? 1.0 : 0.0;
    if (jump) weights[k].current = weights[k].target;
  }
}

float db_gain(double db) { return static_cast<float>(pcm_core::db_to_gain(db)); }

// Takes the five values of one band, starting at p, plus the compensation shared by all bands.
// Only the curve change glides; drive, mix, level and protection apply from the next frame. A
// drive of 8 dB with compensation 0.55 gives a compensation gain of -4.4 dB.
void apply_band(DriveBand& band, const double* p, double compensation) {
  const std::uint64_t curve = choice(p[1]);
  if (curve != band.curve_index) {
    band.curve_index = curve;
    select(band.curve_weights, curve, false);
  }
  const auto drive = static_cast<float>(p[0]);
  if (drive != band.drive_db) {
    band.drive_db = drive;
    band.drive_gain = db_gain(static_cast<double>(drive));
  }
  // The band takes its values as f32, as at construction, so an update lands on the same gains.
  band.compensation_gain = db_gain(-(static_cast<double>(drive) * static_cast<double>(static_cast<float>(compensation))));
  band.mix = static_cast<float>(p[2]);
  band.level_gain = db_gain(static_cast<double>(static_cast<float>(p[3])));
  band.protection = static_cast<float>(p[4]);
}

}  // namespace

float smoother_step(Smoother& s) noexcept {
  // At a finite target the step lands on the target exactly (a zero move, then the snap).
  if (s.current == s.target && std::isfinite(s.target)) {
    // Equal values can still differ in the sign of zero, so the target is stored even here.
    s.current = s.target;
    return static_cast<float>(s.target);
  }
  double next;
  if (s.coefficient != 1.0) {
    const double d = s.target - s.current;
    // The difference of two huge finite values can overflow to infinity. The weighted sum reaches
    // the same point without forming that difference.
    next = std::isfinite(d) ? s.current + s.coefficient * d
                            : s.target * s.coefficient + (1.0 - s.coefficient) * s.current;
  } else {
    next = s.target;
  }
  // An exponential approach only creeps towards its target, so the last 1e-7 is skipped. From 1 to
  // 0 at 48000 Hz this takes about 3095 frames, or 64 ms, after which the equality shortcut above
  // and the one in smoother_run take over.
  if (std::isfinite(s.target) && std::fabs(next - s.target) < 1e-7) next = s.target;
  s.current = next;
  return static_cast<float>(next);
}

std::array<double, kHarmonicDriveParameters> harmonic_drive_defaults() { return kDefaults; }

// Builds a band from values the caller has already brought into range; nothing is clamped here.
// The curve weights start on their targets, so a new band does not fade in its curve.
DriveBand drive_band_new(float drive_db, float curve, float mix, float level_db, float protection,
                         float rate_hz, float compensation) {
  DriveBand band;
  for (auto& c : band.channels) c = oversampled_channel_new(2);
  const double rate = static_cast<double>(rate_hz);
  const double glide = drive_glide_coefficient(rate_hz);
  for (Smoother& s : band.curve_weights) s.coefficient = glide;
  band.curve_index = choice(static_cast<double>(curve));
  select(band.curve_weights, band.curve_index, true);
  // The 5 Hz one-pole follows the slow offset of the shaped signal, which band_output subtracts.
  band.dc_coefficient = static_cast<float>(one_pole::frequency(5.0, rate));
  band.drive_db = drive_db;
  band.drive_gain = db_gain(static_cast<double>(drive_db));
  band.compensation_gain = db_gain(-(static_cast<double>(compensation) * static_cast<double>(drive_db)));
  band.mix = mix;
  band.level_gain = db_gain(static_cast<double>(level_db));
  band.protection = protection;
  // Both envelopes follow the same peak, one with a time of 0.6 and the other with 24. The gap
  // that opens between them at an onset is what the transient measure uses.
  band.fast_coefficient = static_cast<float>(one_pole::time(0.6, rate));
  band.slow_coefficient = static_cast<float>(one_pole::time(24.0, rate));
  return band;
}

HarmonicDrive harmonic_drive_new(std::span<const double, kHarmonicDriveParameters> parameters,
                                 float rate_hz) {
  HarmonicDrive unit;
  // The rate is settled before anything is derived from it, since the crossovers, filters and
  // glides below all read unit.rate and not the argument.
  unit.rate = std::isfinite(rate_hz) ? std::clamp(rate_hz, 8000.0F, 384000.0F) : 48000.0F;
  const auto p = sanitized(parameters);
  const CrossoverPair pair = crossover_pair(unit.rate, p[0], p[1]);
  unit.low_crossover = pair.low;
  unit.high_crossover = pair.high;
  for (ThreeBandSplitter& s : unit.splitters) s = band_splitter_new(unit.rate, pair);
  for (std::size_t b = 0; b < 3; ++b) {
    const double* q = p.data() + 6 + 5 * b;
    unit.bands[b] = drive_band_new(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                                   static_cast<float>(q[3]), static_cast<float>(q[4]), unit.rate,
                                   static_cast<float>(p[4]));
  }
  const double glide = drive_glide_coefficient(unit.rate);
  for (Smoother& s : unit.monitor_weights) s.coefficient = glide;
  select(unit.monitor_weights, choice(p[5]), true);
  unit.output_gain = db_gain(p[3]);
  unit.parallel_mix = static_cast<float>(p[2]);
  // Storing the sanitized values rather than the raw ones lets a later update with the same input
  // return early.
  unit.cached_parameters = p;
  return unit;
}

// Applies new parameters to a running unit without clearing filters, rings or envelopes. The curve
// and monitor choices glide; the other gains and mixes switch at once.
void harmonic_drive_update(HarmonicDrive& unit,
                           std::span<const double, kHarmonicDriveParameters> parameters) noexcept {
  const auto p = sanitized(parameters);
  const auto& c = unit.cached_parameters;
  if (p == c) return;
  if (p[0] != c[0] || p[1] != c[1]) {
    const CrossoverPair pair = crossover_pair(unit.rate, p[0], p[1]);
    // Different requests can resolve to the same pair, for instance after narrowing or limiting,
    // and the splitters are then left alone.
    if (pair.low != unit.low_crossover || pair.high != unit.high_crossover) {
      for (ThreeBandSplitter& s : unit.splitters) band_splitter_set_crossovers(s, pair);
      unit.low_crossover = pair.low;
      unit.high_crossover = pair.high;
    }
  }
  unit.parallel_mix = static_cast<float>(p[2]);
  if (p[3] != c[3]) unit.output_gain = db_gain(p[3]);
  if (p[5] != c[5]) select(unit.monitor_weights, choice(p[5]), false);
  for (std::size_t b = 0; b < 3; ++b) {
    const std::size_t at = 6 + 5 * b;
    // The band works in f32, so a change too small to survive the narrowing is no change.
    // Compensation takes part in the test of every band, so altering it refreshes all three.
    bool same = static_cast<float>(p[4]) == static_cast<float>(c[4]);
    for (std::size_t i = at; i < at + 5; ++i) same = same && static_cast<float>(p[i]) == static_cast<float>(c[i]);
    if (!same) apply_band(unit.bands[b], p.data() + at, p[4]);
  }
  // This has to stay last: c refers to this very array, and an earlier assignment would make every
  // comparison above find no change.
  unit.cached_parameters = p;
}

namespace {

// Evaluates all three curves on four samples at once and blends them by weight, which is what
// makes a curve change a crossfade without branches.
struct DriveShape {
  F32x4 gain, w0, w1, w2;
  [[gnu::always_inline]] F32x4 operator()(F32x4 b) const noexcept {
    const F32x4 one = F32x4{} + 1.0F;
    const F32x4 u = b * gain;
    const F32x4 f = clamp_unit_f32x4(u);
    const F32x4 v = u + 0.42F;
    // Approaches +-1 smoothly for large input and has a slope of 1 at zero.
    const F32x4 algebraic = u / sqrt_f32x4(u * u + one);
    // At the clamp limit f = 1 this gives 1 - 1/3 = 2/3, and the slope there is 0, so the curve
    // meets its flat part without a corner.
    const F32x4 cubic = f - f * f * f / (F32x4{} + 3.0F);
    // Shifting the input by 0.42 makes the two halves saturate differently. At u = 0 the root term
    // is 0.42 / sqrt(1.1764) = 0.38723, so the subtraction puts silence back at 0, and the factor
    // restores a slope of 1. Large input tends to about 0.78 on one side and -1.77 on the other.
    // Changing the offset means recomputing both other constants.
    const F32x4 asymmetric = (v / sqrt_f32x4(v * v + one) - 0.38723248F) * 1.2759466F;
    return w0 * algebraic + w1 * cubic + w2 * asymmetric;
  }
};

DriveShape shape_of(const DriveBand& band, std::array<float, 3> weights) noexcept {
  return {F32x4{} + band.drive_gain, F32x4{} + weights[0], F32x4{} + weights[1], F32x4{} + weights[2]};
}

// The chain hears at most +-1e4 (80 dB over full scale), so u^2 stays finite.
float chain_input(float x) noexcept { return std::clamp(x, -1e4F, 1e4F); }

}  // namespace

// Runs one channel through the shaper alone. The weights come from the caller, and neither
// smoothers, envelopes, DC cut nor dry mix are touched, so these remain the caller's work.
float drive_band_channel_tick(OversampledShaperChannel& channel, const DriveBand& band,
                              std::array<float, 3> weights, float sample) noexcept {
  return oversampled_step(channel, chain_input(sample), shape_of(band, weights));
}

namespace {

// The band's envelopes after this frame's band samples of both channels.
[[gnu::always_inline]] inline void envelope_step(DriveBand& band, float xl, float xr) noexcept {
  const float al = std::fabs(xl);
  // std::max returns its first argument when a comparison with NaN fails. A NaN on the right is
  // therefore dropped already, while one on the left needs this test.
  const float peak = std::isnan(al) ? std::fabs(xr) : std::max(al, std::fabs(xr));
  band.envelope_fast = flushed_finite(band.envelope_fast + (peak - band.envelope_fast) * band.fast_coefficient);
  band.envelope_slow = flushed_finite(band.envelope_slow + (peak - band.envelope_slow) * band.slow_coefficient);
}

// The band's transient amount of this frame.
[[gnu::always_inline]] inline float transient_step(DriveBand& band, float xl, float xr) noexcept {
  envelope_step(band, xl, xr);
  // The ratio depends on the shape of the onset more than on its level and stays below 1. With
  // fast 0.5 and slow 0.1 it is 0.4 / 0.51, about 0.78. The 0.01 keeps silence from dividing zero
  // by zero, and a falling level gives 0.
  return std::max(band.envelope_fast - band.envelope_slow, 0.0F) / (band.envelope_fast + 0.01F);
}

[[gnu::always_inline]] inline std::array<float, 3> curve_step(DriveBand& band) noexcept {
  // Call this once per frame, not once per channel; a second call would double the glide speed.
  return {smoother_step(band.curve_weights[0]), smoother_step(band.curve_weights[1]),
          smoother_step(band.curve_weights[2])};
}

// DC cut, drive mix and band level of one channel's chain output; returns the band output.
[[gnu::always_inline]] inline float band_output(DriveBand& band, std::size_t ch, float y, float d,
                                                float mix) noexcept {
  if (band.dc_coefficient != 0.0F) {
    band.dc_states[ch] = flushed_finite(band.dc_states[ch] + (y - band.dc_states[ch]) * band.dc_coefficient);
    y -= band.dc_states[ch];
  } else {
    band.dc_states[ch] = 0.0F;
  }
  // A mix of 0 gives the dry band and a mix of 1 the compensated shaped signal. The level applies
  // to the blend, so it also scales the dry part.
  return ((y * band.compensation_gain - d) * mix + d) * band.level_gain;
}

}  // namespace

// The filters' dot products take eight lanes at a time in the AVX2 copy, with the same sums.
MERROW_TARGET_CLONES("avx2", "default")
std::pair<float, float> harmonic_drive_tick(HarmonicDrive& unit, float left, float right) noexcept MERROW_NONBLOCKING {
  // A non-finite sample becomes zero here, before it can enter the recursive filters and stay
  // there.
  const std::array<float, 2> in{finite_or_zero(left), finite_or_zero(right)};
  std::array<std::array<float, 2>, 3> split{};  // [band][channel]
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const ThreeBands bands = band_splitter_tick(unit.splitters[ch], static_cast<double>(in[ch]));
    split[0][ch] = static_cast<float>(bands.low);
    split[1][ch] = static_cast<float>(bands.mid);
    split[2][ch] = static_cast<float>(bands.high);
  }
  // Weight 0 passes all bands, weight 1 only the difference the drive makes, and weights 2 to 4 a
  // single band each. All five advance every frame, heard or not, so that glides keep their
  // timing.
  const float w_all = smoother_step(unit.monitor_weights[0]);
  const float w_added = smoother_step(unit.monitor_weights[1]);
  const std::array<float, 3> w_solo{smoother_step(unit.monitor_weights[2]), smoother_step(unit.monitor_weights[3]),
                                    smoother_step(unit.monitor_weights[4])};
  const auto pos = static_cast<std::size_t>(unit.position);
  const float pm = unit.parallel_mix;
  std::array<float, 2> sum{};
  for (std::size_t b = 0; b < 3; ++b) {
    DriveBand& band = unit.bands[b];
    const float xl = split[b][0];
    const float xr = split[b][1];
    const float amount = transient_step(band, xl, xr);
    // The slot is read before it is overwritten, which makes the value kShaperDryDelay frames old.
    // The dry sample below is delayed in the same way, so both line up with the shaper's output.
    const float old_amount = band.transient_ring[pos];
    band.transient_ring[pos] = amount;
    // Protection lowers the mix while a transient passes. With amount 0.78, protection 0.4 and mix
    // 0.45 the mix falls to about 0.31.
    const float mix = (1.0F - old_amount * band.protection) * band.mix;
    const std::array<float, 2> dry = band.dry_ring[pos];
    band.dry_ring[pos] = {xl, xr};
    const std::array<float, 3> weights = curve_step(band);
    const auto [yl, yr] = oversampled_step_stereo(band.channels[0], band.channels[1], chain_input(xl),
                                                  chain_input(xr), shape_of(band, weights));
    const std::array<float, 2> driven{yl, yr};
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const float d = dry[ch];
      const float o = band_output(band, ch, driven[ch], d, mix);
      const float parallel = d + pm * (o - d);
      // For monitor choice 1 only the last term remains: what the drive adds to the dry band,
      // scaled by the parallel mix.
      sum[ch] += (w_all + w_solo[b]) * parallel + w_added * pm * (o - d);
    }
  }
  // All bands share this position, so it moves once, after the last band has used it.
  unit.position = unit.position + 1 == kShaperDryDelay ? 0 : unit.position + 1;
  return {sum[0] * unit.output_gain, sum[1] * unit.output_gain};
}

namespace {

// Sets the size of the stack buffers below, so no run may hold more frames than this.
constexpr std::size_t kDriveRun = 64;

// The newest `count` samples of a ring, oldest first.
template <std::size_t N>
[[gnu::always_inline]] inline void ring_history(const MirroredRing<N>& ring, float* out, std::size_t count) noexcept {
  // The copy is one straight block ending at the newest sample, which relies on the mirrored ring
  // keeping its history contiguous.
  std::memcpy(out, ring.newest() + 1 - count, count * sizeof(float));
}

// One band channel's chain over a run, stage after stage. Each stage reads straight copies of
// its ring (history, then this run's samples, which the previous stage wrote) with the taps,
// sums and order of `oversampled_step`, so every sample is the same; the rings take the run's
// samples afterwards. A stage's frames then wait neither on the later stages of the frame
// before nor on a sample stored just before it is read.
[[gnu::always_inline]] inline void chain_run(OversampledShaperChannel& c, const DriveBand& band,
                                             const std::array<float, 3>* weights, const float* x, float* y,
                                             std::size_t m) noexcept {
  // First interpolation: window s - 24 .. s - 1 before the newest input s.
  alignas(32) float in[24 + kDriveRun];
  // The history must be copied before the rings take this run's samples at the end; it is what
  // joins one run seamlessly to the last.
  ring_history(c.stage_a, in, 24);
  for (std::size_t f = 0; f < m; ++f) in[24 + f] = chain_input(x[f]);
  alignas(32) float twice[25 + 2 * kDriveRun];
  ring_history(c.stage_b, twice, 25);
  for (std::size_t f = 0; f < m; ++f) {
    const float* s = in + 24 + f;
    // Interpolation by two doubles the filter's gain to make up for the samples in between. For
    // the other output only the centre tap of 0.5 counts, and twice that is 1, so it is a plain
    // copy from 11 samples back.
    twice[25 + 2 * f] = 2.0F * (c.halfband_first * s[0] + dot_f32<kHalfbandTaps>(c.halfband_reversed.data(), s - 24));
    twice[25 + 2 * f + 1] = s[-11];
  }
  // Second interpolation of both, then the curves.
  alignas(32) float even[25 + 2 * kDriveRun];
  alignas(32) float odd[12 + 2 * kDriveRun];
  ring_history(c.decimation_even, even, 25);
  ring_history(c.decimation_odd, odd, 12);
  for (std::size_t f = 0; f < m; ++f) {
    const float* s = twice + 25 + 2 * f;
    const float b0 = 2.0F * (c.halfband_first * s[0] + dot_f32<kHalfbandTaps>(c.halfband_reversed.data(), s - 24));
    const float b1 = s[-11];
    ++s;
    // After the increment, s - 25 is the same address as s - 24 was for b0. Both sums read one
    // window, and the tap that no longer fits is added by hand through s[-1].
    const float b2 = 2.0F * (c.halfband_first * s[0] + c.halfband_second * s[-1] +
                             dot_f32<kHalfbandTaps>(c.halfband_reversed_skip2.data(), s - 25));
    const float b3 = s[-11];
    // The four lanes are consecutive samples of one frame at four times the rate, so one weight
    // set serves them all. Lanes 0 and 2 go to the even store, 1 and 3 to the odd one.
    const F32x4 shaped = shape_of(band, weights[f])(F32x4{b0, b1, b2, b3});
    even[25 + 2 * f] = shaped[0];
    odd[12 + 2 * f] = shaped[1];
    even[25 + 2 * f + 1] = shaped[2];
    odd[12 + 2 * f + 1] = shaped[3];
  }
  // Decimation by two: the odd sample 23 back is odd[] 11 back from the newest odd one.
  alignas(32) float half[80 + 2 * kDriveRun];
  ring_history(c.half_rate_ring, half, 80);
  for (std::size_t f = 0; f < m; ++f) {
    const float* e = even + 25 + 2 * f;
    // The factor 0.5 is the half-band centre tap, the only tap that falls on odd samples, which is
    // why these have a short buffer of their own.
    half[80 + 2 * f] = 0.5F * odd[2 * f] + c.halfband_first * e[0] +
                       dot_f32<kHalfbandTaps>(c.halfband_reversed.data(), e - 24);
    ++e;
    half[80 + 2 * f + 1] = 0.5F * odd[2 * f + 1] + c.halfband_first * e[0] + c.halfband_second * e[-1] +
                           dot_f32<kHalfbandTaps>(c.halfband_reversed_skip2.data(), e - 25);
  }
  // The low-pass at twice the rate, then the rings take the run.
  for (std::size_t f = 0; f < m; ++f) {
    // Points at the newer of the frame's two half-rate samples. Using one output for each pair is
    // the second decimation, back to the original rate.
    const float* s = half + 80 + 2 * f + 1;
    y[f] = c.lowpass_first * s[0] + c.lowpass_second * s[-1] +
           dot_f32<kDecimationTapsPadded>(c.lowpass_reversed.data(), s - 81);
  }
  // Only the new samples are pushed, behind the copied history: one per frame for the first ring
  // and two per frame for the others.
  c.stage_a.push_run(in + 24, m);
  c.stage_b.push_run(twice + 25, 2 * m);
  c.decimation_even.push_run(even + 25, 2 * m);
  c.decimation_odd.push_run(odd + 12, 2 * m);
  c.half_rate_ring.push_run(half + 80, 2 * m);
}

// m steps of a smoother; one step's value m times when it rests on a finite target, as
// every step then gives.
[[gnu::always_inline]] inline void smoother_run(Smoother& s, float* out, std::size_t m) noexcept {
  if (s.current == s.target && std::isfinite(s.target)) {
    const float v = smoother_step(s);
    for (std::size_t f = 0; f < m; ++f) out[f] = v;
    return;
  }
  // A glide may land partway through the run; the remaining steps then return the target.
  for (std::size_t f = 0; f < m; ++f) out[f] = smoother_step(s);
}

// Frames [0, m) of `harmonic_drive_process`, m at most kDriveRun. The per-frame steps of the
// tick that feed the chains (split, weights, envelopes, rings) run first, frame by frame;
// each state they touch is its own, so only their order within one state matters.
[[gnu::always_inline]] inline void drive_run(HarmonicDrive& unit, float* left, float* right,
                                             std::size_t m) noexcept {
  alignas(32) float split[3][2][kDriveRun];  // [band][channel][frame]
  // The whole input is read into split before any output is written, so the buffers can be
  // processed in place.
  for (std::size_t f = 0; f < m; ++f) {
    const float in[2] = {finite_or_zero(left[f]), finite_or_zero(right[f])};
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const ThreeBands bands = band_splitter_tick(unit.splitters[ch], static_cast<double>(in[ch]));
      split[0][ch][f] = static_cast<float>(bands.low);
      split[1][ch][f] = static_cast<float>(bands.mid);
      split[2][ch][f] = static_cast<float>(bands.high);
    }
  }
  alignas(32) float w_all[kDriveRun];
  alignas(32) float w_added[kDriveRun];
  alignas(32) float w_solo[3][kDriveRun];
  smoother_run(unit.monitor_weights[0], w_all, m);
  smoother_run(unit.monitor_weights[1], w_added, m);
  for (std::size_t b = 0; b < 3; ++b) smoother_run(unit.monitor_weights[2 + b], w_solo[b], m);
  const float pm = unit.parallel_mix;
  alignas(32) float sum[2][kDriveRun] = {};
  for (std::size_t b = 0; b < 3; ++b) {
    DriveBand& band = unit.bands[b];
    alignas(32) float mix[kDriveRun];
    alignas(32) float dry[2][kDriveRun];
    std::array<float, 3> weights[kDriveRun];
    // Each band walks its rings from the same starting slot, so it uses a copy and leaves the
    // shared position alone until all three are done.
    auto pos = static_cast<std::size_t>(unit.position);
    // The envelopes are a recurrence; the amounts from them are not, and take their
    // divisions side by side.
    alignas(32) float fast[kDriveRun];
    alignas(32) float slow[kDriveRun];
    for (std::size_t f = 0; f < m; ++f) {
      envelope_step(band, split[b][0][f], split[b][1][f]);
      fast[f] = band.envelope_fast;
      slow[f] = band.envelope_slow;
    }
    alignas(32) float amount[kDriveRun];
    // The same formula as in transient_step, and the two must stay alike.
    for (std::size_t f = 0; f < m; ++f) amount[f] = std::max(fast[f] - slow[f], 0.0F) / (fast[f] + 0.01F);
    for (std::size_t f = 0; f < m; ++f) {
      // Reading and writing stay together per frame: if the delay is shorter than the run, a later
      // frame meets a slot written earlier in this same loop.
      const float old_amount = band.transient_ring[pos];
      band.transient_ring[pos] = amount[f];
      mix[f] = (1.0F - old_amount * band.protection) * band.mix;
      dry[0][f] = band.dry_ring[pos][0];
      dry[1][f] = band.dry_ring[pos][1];
      band.dry_ring[pos] = {split[b][0][f], split[b][1][f]};
      pos = pos + 1 == kShaperDryDelay ? 0 : pos + 1;
    }
    alignas(32) float curve[3][kDriveRun];
    for (std::size_t k = 0; k < 3; ++k) smoother_run(band.curve_weights[k], curve[k], m);
    for (std::size_t f = 0; f < m; ++f) weights[f] = {curve[0][f], curve[1][f], curve[2][f]};
    for (std::size_t ch = 0; ch < 2; ++ch) {
      alignas(32) float y[kDriveRun];
      chain_run(band.channels[ch], band, weights, split[b][ch], y, m);
      // The DC cut is a recurrence; the mixing after it runs side by side.
      if (band.dc_coefficient != 0.0F) {
        float s = band.dc_states[ch];
        for (std::size_t f = 0; f < m; ++f) {
          s = flushed_finite(s + (y[f] - s) * band.dc_coefficient);
          y[f] -= s;
        }
        band.dc_states[ch] = s;
      } else {
        band.dc_states[ch] = 0.0F;
      }
      const float compensation = band.compensation_gain;
      const float level = band.level_gain;
      for (std::size_t f = 0; f < m; ++f) {
        const float d = dry[ch][f];
        // Repeats band_output and the tick's summing term by term. Reordering the operations here
        // would change the rounding and let the two paths drift apart.
        const float o = ((y[f] * compensation - d) * mix[f] + d) * level;
        const float parallel = d + pm * (o - d);
        sum[ch][f] += (w_all[f] + w_solo[b][f]) * parallel + w_added[f] * pm * (o - d);
      }
    }
  }
  unit.position = (unit.position + m) % kShaperDryDelay;
  for (std::size_t f = 0; f < m; ++f) {
    left[f] = sum[0][f] * unit.output_gain;
    right[f] = sum[1][f] * unit.output_gain;
  }
}

}  // namespace

MERROW_TARGET_CLONES("avx2", "default")
void harmonic_drive_process(HarmonicDrive& unit, float* left, float* right, std::size_t n) noexcept MERROW_NONBLOCKING {
  for (std::size_t done = 0; done < n;) {
    // 150 frames become runs of 64, 64 and 22, and zero frames leave the unit untouched. All state
    // is carried in the unit, so the split points do not affect the result.
    const std::size_t m = std::min(n - done, kDriveRun);
    drive_run(unit, left + done, right + done, m);
    done += m;
  }
}

// Returns the unit to silence at its current settings. Crossovers, gains and cached parameters
// stay, so no update is needed afterwards.
void harmonic_drive_reset(HarmonicDrive& unit) noexcept {
  for (ThreeBandSplitter& s : unit.splitters) band_splitter_clear(s);
  for (DriveBand& band : unit.bands) {
    band.envelope_fast = band.envelope_slow = 0.0F;
    band.dc_states = {};
    for (auto& c : band.channels) oversampled_channel_clear(c);
    band.dry_ring = {};
    band.transient_ring = {};
    for (Smoother& s : band.curve_weights) {
      // An unfinished glide is completed at once, so the next sound starts with the chosen curve
      // instead of the tail of a crossfade.
      if (std::isfinite(s.target)) s.current = s.target;
    }
  }
  for (Smoother& s : unit.monitor_weights) {
    if (std::isfinite(s.target)) s.current = s.target;
  }
  unit.position = 0;
}

}  // namespace fx_core
