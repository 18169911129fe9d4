/*
 * Splits each channel into three bands at two crossovers, compresses each band in stereo and sums
 * the results. Values arrive as one flat list, which applied_values makes finite and clamps to the
 * domain table; multiband_update then compares it with the cached list and touches only what
 * changed. In multiband_tick a frame passes from the splitters to the band compressors, whose gain
 * is floored, blended by the parallel mix and scaled by a smoothed solo gain. Left and right have
 * their own splitter but share each band's compressor and solo gain.
 */
#include "fx-core/units/multiband.hpp"

#include <algorithm>
#include <cmath>

#include "fx-core/primitives/sample_guard.hpp"
#include "node_value_domains.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

constexpr double kMultibandButterworthQ = 0.70710678118654757;
constexpr double kSixthOctave = 1.122462048309373;  // 2^(1/6)

// Positions in the flat value list. The shared values come first, then one block per band, so
// value i of band b sits at kMultibandFirstBand + b * kMultibandBandValues + i.
enum MultibandValue : std::size_t {
  kMultibandLowCrossover = 0,
  kMultibandHighCrossover,
  kMultibandMix,
  kMultibandLink,
  kMultibandSolo,
  kMultibandFirstBand
};

// The row order is a contract with band_compressor_configure, which reads by index: threshold,
// ratio, attack, release, knee, reduction cap, makeup, RMS blend and RMS time. Only the defaults
// differ between bands.
constexpr std::array<detail::ValueDomain, kMultibandBandValues> band_domains(
    std::array<double, kMultibandBandValues> d) {
  return {{{-80.0, 0.0, d[0]},
           {1.0, 20.0, d[1]},
           {0.1, 250.0, d[2]},
           {5.0, 2500.0, d[3]},
           {0.0, 24.0, d[4]},
           {0.0, 36.0, d[5]},
           {-18.0, 18.0, d[6]},
           {0.0, 1.0, d[7]},
           {0.5, 100.0, d[8]}}};
}

constexpr std::array<detail::ValueDomain, kMultibandParameterCount> all_domains() {
  std::array<detail::ValueDomain, kMultibandParameterCount> d{};
  d[kMultibandLowCrossover] = {30.0, 18000.0, 180.0};
  d[kMultibandHighCrossover] = {80.0, 20000.0, 2800.0};
  d[kMultibandMix] = {0.0, 1.0, 1.0};
  d[kMultibandLink] = {0.0, 1.0, 1.0};
  d[kMultibandSolo] = {0.0, 3.0, 0.0};
  const std::array<std::array<double, kMultibandBandValues>, 3> defaults = {{
      {-24.0, 2.5, 24.0, 160.0, 6.0, 12.0, 0.0, 0.8, 18.0},
      {-22.0, 2.0, 12.0, 110.0, 6.0, 12.0, 0.0, 0.8, 12.0},
      {-26.0, 2.5, 4.0, 75.0, 6.0, 12.0, 0.0, 0.65, 6.0},
  }};
  for (std::size_t b = 0; b < 3; ++b) {
    const auto band = band_domains(defaults[b]);
    for (std::size_t i = 0; i < kMultibandBandValues; ++i) {
      d[kMultibandFirstBand + b * kMultibandBandValues + i] = band[i];
    }
  }
  return d;
}

constexpr auto kMultibandDomains = all_domains();

std::array<float, kMultibandBandValues> band_values(
    const std::array<double, kMultibandParameterCount>& v, std::size_t band) {
  std::array<float, kMultibandBandValues> out{};
  for (std::size_t i = 0; i < kMultibandBandValues; ++i) {
    out[i] = static_cast<float>(v[kMultibandFirstBand + band * kMultibandBandValues + i]);
  }
  return out;
}

// Uses detail::changed, so a NaN on either side counts as a change.
bool band_changed(const std::array<double, kMultibandParameterCount>& a,
                  const std::array<double, kMultibandParameterCount>& b, std::size_t band) {
  const std::size_t first = kMultibandFirstBand + band * kMultibandBandValues;
  for (std::size_t i = first; i < first + kMultibandBandValues; ++i) {
    if (detail::changed(a[i], b[i])) return true;
  }
  return false;
}

// Solo 0 lets all bands through; solo 2 gives targets 0, 1, 0. Only targets are set here, and
// multiband_tick moves the gains toward them so that switching does not click.
void apply_solo(MultibandCompressor& m) {
  for (std::size_t b = 0; b < 3; ++b) {
    m.solo_gain[b].target = m.solo == 0 || m.solo == b + 1 ? 1.0 : 0.0;
  }
}

void multiband_flush_states(SvfFilter& f) {
  f.ic1 = flushed(f.ic1);
  f.ic2 = flushed(f.ic2);
}

}  // namespace

std::array<double, kMultibandParameterCount> multiband_defaults() {
  return detail::domain_defaults(kMultibandDomains);
}

// High is limited first, then low is kept at least a sixth of an octave beneath it: a request for
// 5000 and 1000 Hz gives about 891 and 1000. The upper limit is 0.45 of the rate, at most 20000
// Hz, so 8 kHz allows 3600.
CrossoverPair crossover_pair(float rate_hz, double low_hz, double high_hz) {
  const double top =
      std::isfinite(rate_hz)
          ? std::min(0.45 * static_cast<double>(std::clamp(rate_hz, 8000.0F, 384000.0F)), 20000.0)
          : 20000.0;
  const double high = std::isfinite(high_hz) ? std::clamp(high_hz, 80.0, top) : 2800.0;
  const double low = std::isfinite(low_hz)
                         ? std::clamp(low_hz, 30.0, std::min(high / kSixthOctave, 18000.0))
                         : 180.0;
  return {low, high};
}

ThreeBandSplitter band_splitter_new(float rate_hz, CrossoverPair crossovers) {
  ThreeBandSplitter s;
  for (SvfFilter& f : s.section) f = filter_new_for_rate(rate_hz);
  band_splitter_set_crossovers(s, crossovers);
  return s;
}

// Sections 0 and 1 split at the low crossover, 2 and 3 at the high one, and 4 is the all-pass,
// which has to follow the high crossover too. Filter memory is kept, so this can be called while
// audio runs.
void band_splitter_set_crossovers(ThreeBandSplitter& s, CrossoverPair crossovers) {
  for (std::size_t i = 0; i < s.section.size(); ++i) {
    filter_set_frequency_q(s.section[i], i < 2 ? crossovers.low : crossovers.high,
                           kMultibandButterworthQ);
  }
}

ThreeBands band_splitter_tick(ThreeBandSplitter& s, double x) MERROW_NONBLOCKING {
  const BandSplit first = band_split_tick(s.section[0], s.section[1], x);
  const BandSplit second = band_split_tick(s.section[2], s.section[3], first.high);
  // The low band passes the high crossover's all-pass, so its phase matches the others'.
  SvfFilter& ap = s.section[4];
  const SvfOutput o = svf_step(ap, first.low);
  multiband_flush_states(ap);
  // Subtracting twice the damped band-pass output from the input turns the filter into an
  // all-pass: the level is unchanged and only the phase moves.
  return {first.low - 2.0 * ap.k * o.band, second.low, second.high};
}

void band_splitter_clear(ThreeBandSplitter& s) {
  for (SvfFilter& f : s.section) f.ic1 = f.ic2 = 0.0;
}

BandCompressor band_compressor_new(std::span<const float, kMultibandBandValues> band,
                                   float rate_hz, float stereo_link) {
  BandCompressor b{studio_compressor_new(DynamicsSettings{}, rate_hz)};
  // NaN caches: the first configuration derives the floor.
  b.reduction_cap = b.makeup = std::nanf("");
  band_compressor_configure(b, band, stereo_link);
  return b;
}

void band_compressor_configure(BandCompressor& b, std::span<const float, kMultibandBandValues> band,
                               float stereo_link) {
  const float threshold = band[0], attack = band[2], release = band[3], knee = band[4];
  const float cap = band[5], makeup = band[6], blend = band[7], rms_ms = band[8];
  // A cap of 0 dB means no reduction is allowed, so the ratio becomes 1 and the compressor has
  // nothing to take away.
  const float ratio = cap == 0.0F ? 1.0F : band[1];
  studio_compressor_set_dynamics(b.compressor, threshold, ratio, attack, release, knee, makeup);
  CompressorDetectorOptions o;
  o.key_low_cut_hz = 0.0F;
  o.key_high_cut_hz = 0.0F;
  o.rms_ms = rms_ms;
  o.rms_blend = blend;
  o.range_db = cap;
  o.hold_ms = 0.0F;
  o.program = 0.0F;
  o.stereo_link = stereo_link;
  o.listen = false;
  studio_compressor_set_detector(b.compressor, o);
  if (!(cap == b.reduction_cap) || !(makeup == b.makeup)) {
    // The lowest gain the band may reach, makeup included because the compressor is given the
    // makeup as well: 3 dB of makeup with a 12 dB cap gives -9 dB, about 0.355.
    b.gain_floor = pcm_core::db_to_gain(makeup - cap);
    b.reduction_cap = cap;
    b.makeup = makeup;
  }
}

MultibandCompressor multiband_new(std::span<const double> values, float rate_hz) {
  MultibandCompressor m;
  m.rate = rate_hz;
  m.cache = detail::applied_values(values, kMultibandDomains);
  const auto& v = m.cache;
  m.crossovers = crossover_pair(rate_hz, v[kMultibandLowCrossover], v[kMultibandHighCrossover]);
  m.solo = pcm_core::saturate_cast<std::uint64_t>(v[kMultibandSolo]);
  for (auto& s : m.splitter) s = band_splitter_new(rate_hz, m.crossovers);
  for (std::size_t b = 0; b < 3; ++b) {
    const auto band = band_values(v, b);
    m.band[b] = band_compressor_new(band, rate_hz, static_cast<float>(v[kMultibandLink]));
  }
  m.parallel_mix = v[kMultibandMix];
  // A rate that is not finite gives a coefficient of 1, so solo changes are immediate.
  const double c = std::isfinite(rate_hz) ? smoothing_coefficient(0.004, rate_hz) : 1.0;
  apply_solo(m);
  for (auto& g : m.solo_gain) {
    g.coefficient = c;
    // Start on the target, so a new unit does not fade its bands in.
    g.current = g.target;
  }
  return m;
}

void multiband_update(MultibandCompressor& m, std::span<const double> values) {
  const auto v = detail::applied_values(values, kMultibandDomains);
  if (v == m.cache) return;
  // Copied before the cache is replaced, because the comparisons below need the previous values.
  const auto old = m.cache;
  m.cache = v;
  if (detail::changed(v[kMultibandLowCrossover], old[kMultibandLowCrossover]) ||
      detail::changed(v[kMultibandHighCrossover], old[kMultibandHighCrossover])) {
    const CrossoverPair pair =
        crossover_pair(m.rate, v[kMultibandLowCrossover], v[kMultibandHighCrossover]);
    // Different requests can clamp to the same pair. With high at 1000 Hz, moving low from 5000 to
    // 6000 still gives 891, and the filters need no update.
    if (!(pair == m.crossovers)) {
      m.crossovers = pair;
      for (auto& s : m.splitter) band_splitter_set_crossovers(s, pair);
    }
  }
  const auto solo = pcm_core::saturate_cast<std::uint64_t>(v[kMultibandSolo]);
  if (solo != m.solo) {
    m.solo = solo;
    apply_solo(m);
  }
  m.parallel_mix = v[kMultibandMix];
  const bool link_changed = detail::changed(v[kMultibandLink], old[kMultibandLink]);
  for (std::size_t b = 0; b < 3; ++b) {
    // Each band compressor holds its own copy of the link amount, so a link change reconfigures
    // all three.
    if (link_changed || band_changed(v, old, b)) {
      const auto band = band_values(v, b);
      band_compressor_configure(m.band[b], band, static_cast<float>(v[kMultibandLink]));
    }
  }
}

std::pair<float, float> multiband_tick(MultibandCompressor& m, float left,
                                       float right) MERROW_NONBLOCKING {
  // Every path runs through filters with memory: what is not finite is heard as silence.
  const ThreeBands l = band_splitter_tick(m.splitter[0], finite_or_zero(left));
  const ThreeBands r = band_splitter_tick(m.splitter[1], finite_or_zero(right));
  const double bands[3][2] = {{l.low, r.low}, {l.mid, r.mid}, {l.high, r.high}};
  double out[2] = {0.0, 0.0};
  for (std::size_t b = 0; b < 3; ++b) {
    BandCompressor& band = m.band[b];
    // A band silenced by solo is still compressed, so its detector is up to date when it returns.
    const CompressorFrame f = studio_compressor_tick(
        band.compressor, static_cast<float>(bands[b][0]), static_cast<float>(bands[b][1]));
    SmoothedValue& solo = m.solo_gain[b];
    // Stepped once per frame, outside the channel loop, so both channels get the same gain and the
    // fade keeps its speed.
    smoothed_step(solo);
    solo.current = flushed(solo.current);
    for (std::size_t c = 0; c < 2; ++c) {
      // A NaN gain falls back to the floor, which keeps it out of the output sum.
      const float g = std::isnan(f.gain[c]) ? band.gain_floor : std::max(band.gain_floor, f.gain[c]);
      // The mix interpolates between unity and the compressor's gain: a gain of 0.5 at mix 0.5
      // gives 0.75, and mix 0 leaves the band uncompressed.
      out[c] += bands[b][c] * (1.0 + m.parallel_mix * (static_cast<double>(g) - 1.0)) * solo.current;
    }
  }
  return {static_cast<float>(out[0]), static_cast<float>(out[1])};
}

// Clears signal history and ends solo fades in progress; crossovers, band settings and the value
// cache stay as configured.
void multiband_reset(MultibandCompressor& m) {
  for (auto& s : m.splitter) band_splitter_clear(s);
  for (auto& b : m.band) studio_compressor_reset(b.compressor);
  for (auto& g : m.solo_gain) smoothed_snap(g);
}

}  // namespace fx_core
