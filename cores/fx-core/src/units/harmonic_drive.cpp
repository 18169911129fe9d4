#include "fx-core/units/harmonic_drive.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/cpu_dispatch.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"
#include "primitives/one_pole.hpp"

namespace fx_core {
namespace {


constexpr std::array<double, kHarmonicDriveParameters> kDefaults{
    180.0, 2800.0, 1.0, 0.0, 0.55, 0.0,       //
    3.0,   0.0,    0.22, 0.0, 0.3,            //
    8.0,   1.0,    0.45, 0.0, 0.4,            //
    4.0,   2.0,    0.2,  0.0, 0.2};
constexpr std::array<double, kHarmonicDriveParameters> kMin{
    30.0, 80.0, 0.0, -18.0, 0.0, 0.0,  //
    0.0,  0.0,  0.0, -18.0, 0.0,       //
    0.0,  0.0,  0.0, -18.0, 0.0,       //
    0.0,  0.0,  0.0, -18.0, 0.0};
constexpr std::array<double, kHarmonicDriveParameters> kMax{
    18000.0, 20000.0, 1.0, 18.0, 1.0, 4.0,  //
    36.0,    2.0,     1.0, 18.0, 1.0,       //
    36.0,    2.0,     1.0, 18.0, 1.0,       //
    36.0,    2.0,     1.0, 18.0, 1.0};

std::array<double, kHarmonicDriveParameters> sanitized(
    std::span<const double, kHarmonicDriveParameters> p) {
  std::array<double, kHarmonicDriveParameters> out{};
  for (std::size_t i = 0; i < kHarmonicDriveParameters; ++i) {
    out[i] = std::clamp(std::isfinite(p[i]) ? p[i] : kDefaults[i], kMin[i], kMax[i]);
  }
  return out;
}

double glide_coefficient(float rate) {
  if (!std::isfinite(rate)) return 1.0;
  const double product = 0.004 * std::max(static_cast<double>(rate), 1.0);
  if (!(product > 2.220446049250313e-16)) return 1.0;
  return 1.0 - std::exp(-1.0 / product);
}

std::uint64_t choice(double v) { return pcm_core::saturate_cast<std::uint64_t>(v); }

void select(std::span<Smoother> weights, std::uint64_t selected, bool jump) {
  for (std::size_t k = 0; k < weights.size(); ++k) {
    weights[k].target = k == selected ? 1.0 : 0.0;
    if (jump) weights[k].current = weights[k].target;
  }
}

float db_gain(double db) { return static_cast<float>(pcm_core::db_to_gain(db)); }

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
    s.current = s.target;
    return static_cast<float>(s.target);
  }
  double next;
  if (s.coefficient != 1.0) {
    const double d = s.target - s.current;
    next = std::isfinite(d) ? s.current + s.coefficient * d
                            : s.target * s.coefficient + (1.0 - s.coefficient) * s.current;
  } else {
    next = s.target;
  }
  if (std::isfinite(s.target) && std::fabs(next - s.target) < 1e-7) next = s.target;
  s.current = next;
  return static_cast<float>(next);
}

std::array<double, kHarmonicDriveParameters> harmonic_drive_defaults() { return kDefaults; }

DriveBand drive_band_new(float drive_db, float curve, float mix, float level_db, float protection,
                         float rate_hz, float compensation) {
  DriveBand band;
  for (auto& c : band.channels) c = oversampled_channel_new(2);
  const double rate = static_cast<double>(rate_hz);
  const double glide = glide_coefficient(rate_hz);
  for (Smoother& s : band.curve_weights) s.coefficient = glide;
  band.curve_index = choice(static_cast<double>(curve));
  select(band.curve_weights, band.curve_index, true);
  band.dc_coefficient = static_cast<float>(one_pole::frequency(5.0, rate));
  band.drive_db = drive_db;
  band.drive_gain = db_gain(static_cast<double>(drive_db));
  band.compensation_gain = db_gain(-(static_cast<double>(compensation) * static_cast<double>(drive_db)));
  band.mix = mix;
  band.level_gain = db_gain(static_cast<double>(level_db));
  band.protection = protection;
  band.fast_coefficient = static_cast<float>(one_pole::time(0.6, rate));
  band.slow_coefficient = static_cast<float>(one_pole::time(24.0, rate));
  return band;
}

HarmonicDrive harmonic_drive_new(std::span<const double, kHarmonicDriveParameters> parameters,
                                 float rate_hz) {
  HarmonicDrive unit;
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
  const double glide = glide_coefficient(unit.rate);
  for (Smoother& s : unit.monitor_weights) s.coefficient = glide;
  select(unit.monitor_weights, choice(p[5]), true);
  unit.output_gain = db_gain(p[3]);
  unit.parallel_mix = static_cast<float>(p[2]);
  unit.cached_parameters = p;
  return unit;
}

void harmonic_drive_update(HarmonicDrive& unit,
                           std::span<const double, kHarmonicDriveParameters> parameters) noexcept {
  const auto p = sanitized(parameters);
  const auto& c = unit.cached_parameters;
  if (p == c) return;
  if (p[0] != c[0] || p[1] != c[1]) {
    const CrossoverPair pair = crossover_pair(unit.rate, p[0], p[1]);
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
    bool same = static_cast<float>(p[4]) == static_cast<float>(c[4]);
    for (std::size_t i = at; i < at + 5; ++i) same = same && static_cast<float>(p[i]) == static_cast<float>(c[i]);
    if (!same) apply_band(unit.bands[b], p.data() + at, p[4]);
  }
  unit.cached_parameters = p;
}

namespace {

struct DriveShape {
  F32x4 gain, w0, w1, w2;
  [[gnu::always_inline]] F32x4 operator()(F32x4 b) const noexcept {
    const F32x4 one = F32x4{} + 1.0F;
    const F32x4 u = b * gain;
    const F32x4 f = clamp_unit_f32x4(u);
    const F32x4 v = u + 0.42F;
    const F32x4 algebraic = u / sqrt_f32x4(u * u + one);
    const F32x4 cubic = f - f * f * f / (F32x4{} + 3.0F);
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

float drive_band_channel_tick(OversampledShaperChannel& channel, const DriveBand& band,
                              std::array<float, 3> weights, float sample) noexcept {
  return oversampled_step(channel, chain_input(sample), shape_of(band, weights));
}

// The filters' dot products take eight lanes at a time in the AVX2 copy, with the same sums.
MERROW_TARGET_CLONES("avx2", "default")
std::pair<float, float> harmonic_drive_tick(HarmonicDrive& unit, float left, float right) noexcept MERROW_NONBLOCKING {
  const std::array<float, 2> in{finite_or_zero(left), finite_or_zero(right)};
  std::array<std::array<float, 2>, 3> split{};  // [band][channel]
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const ThreeBands bands = band_splitter_tick(unit.splitters[ch], static_cast<double>(in[ch]));
    split[0][ch] = static_cast<float>(bands.low);
    split[1][ch] = static_cast<float>(bands.mid);
    split[2][ch] = static_cast<float>(bands.high);
  }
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
    const float al = std::fabs(xl);
    const float peak = std::isnan(al) ? std::fabs(xr) : std::max(al, std::fabs(xr));
    band.envelope_fast = flushed_finite(band.envelope_fast + (peak - band.envelope_fast) * band.fast_coefficient);
    band.envelope_slow = flushed_finite(band.envelope_slow + (peak - band.envelope_slow) * band.slow_coefficient);
    const float amount = std::max(band.envelope_fast - band.envelope_slow, 0.0F) / (band.envelope_fast + 0.01F);
    const float old_amount = band.transient_ring[pos];
    band.transient_ring[pos] = amount;
    const float mix = (1.0F - old_amount * band.protection) * band.mix;
    const std::array<float, 2> dry = band.dry_ring[pos];
    band.dry_ring[pos] = {xl, xr};
    const std::array<float, 3> weights{smoother_step(band.curve_weights[0]), smoother_step(band.curve_weights[1]),
                                       smoother_step(band.curve_weights[2])};
    const auto [yl, yr] = oversampled_step_stereo(band.channels[0], band.channels[1], chain_input(xl),
                                                  chain_input(xr), shape_of(band, weights));
    const std::array<float, 2> driven{yl, yr};
    for (std::size_t ch = 0; ch < 2; ++ch) {
      float y = driven[ch];
      if (band.dc_coefficient != 0.0F) {
        band.dc_states[ch] = flushed_finite(band.dc_states[ch] + (y - band.dc_states[ch]) * band.dc_coefficient);
        y -= band.dc_states[ch];
      } else {
        band.dc_states[ch] = 0.0F;
      }
      const float d = dry[ch];
      const float o = ((y * band.compensation_gain - d) * mix + d) * band.level_gain;
      const float parallel = d + pm * (o - d);
      sum[ch] += (w_all + w_solo[b]) * parallel + w_added * pm * (o - d);
    }
  }
  unit.position = unit.position + 1 == kShaperDryDelay ? 0 : unit.position + 1;
  return {sum[0] * unit.output_gain, sum[1] * unit.output_gain};
}

void harmonic_drive_reset(HarmonicDrive& unit) noexcept {
  for (ThreeBandSplitter& s : unit.splitters) band_splitter_clear(s);
  for (DriveBand& band : unit.bands) {
    band.envelope_fast = band.envelope_slow = 0.0F;
    band.dc_states = {};
    for (auto& c : band.channels) oversampled_channel_clear(c);
    band.dry_ring = {};
    band.transient_ring = {};
    for (Smoother& s : band.curve_weights) {
      if (std::isfinite(s.target)) s.current = s.target;
    }
  }
  for (Smoother& s : unit.monitor_weights) {
    if (std::isfinite(s.target)) s.current = s.target;
  }
  unit.position = 0;
}

}  // namespace fx_core
