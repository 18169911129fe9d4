// Multiband compressor: three bands, each with its own studio compressor.
//
// Each channel splits at two crossovers with fourth-order Linkwitz-Riley sections; the low
// band also passes the high crossover's second-order all-pass, so the three bands sum to an
// all-pass response. Each band's compressor computes gains that are never below the band's
// floor (makeup - reduction cap dB); a parallel mix scales the compression and a solo
// selects one band (gliding over 4 ms). The crossover clamp and the splitter are also used
// by the harmonic drive.
//
// Node values (32, f64, in this order): 0 low crossover Hz (30..18000, 180), 1 high
// crossover Hz (80..20000, 2800), 2 parallel mix (0..1, 1), 3 stereo link (0..1, 1), 4 solo
// band (0 none, 1 low, 2 mid, 3 high); then per band (low 5..13, mid 14..22, high 23..31):
// threshold dBFS (-80..0), ratio (1..20), attack ms (0.1..250), release ms (5..2500), knee
// dB (0..24), reduction cap dB (0..36; 0 switches the band's compression off), makeup dB
// (-18..18), RMS blend (0..1), RMS time ms (0.5..100). Values are clamped to these domains
// when applied and a value that is not finite takes its default; a short list reads the
// missing values as their defaults.
//
// Threads: built at prepare time; update, tick and reset run on the audio thread and
// neither allocate nor wait. Input that is not finite enters the filters as silence.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/primitives/svf_filter.hpp"
#include "fx-core/units/studio_compressor.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kMultibandParameterCount = 32;
inline constexpr std::size_t kMultibandBandValues = 9;

std::array<double, kMultibandParameterCount> multiband_defaults();

struct CrossoverPair {
  double low = 180.0;
  double high = 2800.0;
  friend bool operator==(const CrossoverPair&, const CrossoverPair&) = default;
};

// high within 80..min(0.45 x rate, 20000) (2800 when not finite), low within
// 30..min(high / 2^(1/6), 18000) (180 when not finite); the rate is clamped to
// 8000..384000 (a rate that is not finite allows up to 20000 Hz).
CrossoverPair crossover_pair(float rate_hz, double low_hz, double high_hz);

// Sections 0 and 1 at the low crossover, 2, 3 and 4 at the high one, all at Q 1/sqrt(2).
struct ThreeBandSplitter {
  std::array<SvfFilter, 5> section;
};

struct ThreeBands {
  double low = 0.0;
  double mid = 0.0;
  double high = 0.0;
};

ThreeBandSplitter band_splitter_new(float rate_hz, CrossoverPair crossovers);

// Retunes all five sections (states kept).
void band_splitter_set_crossovers(ThreeBandSplitter& s, CrossoverPair crossovers);

// One sample into low, mid and high; low + mid + high is an all-pass of x.
ThreeBands band_splitter_tick(ThreeBandSplitter& s, double x) MERROW_NONBLOCKING;

void band_splitter_clear(ThreeBandSplitter& s);

struct BandCompressor {
  StudioCompressor compressor;
  float gain_floor = 1.0F;  // linear
  float reduction_cap = 0.0F;
  float makeup = 0.0F;
};

// A band from its nine values (threshold, ratio, attack, release, knee, reduction cap,
// makeup, RMS blend, RMS time).
BandCompressor band_compressor_new(std::span<const float, kMultibandBandValues> band,
                                   float rate_hz, float stereo_link);

// Applies the nine values and the link; only what differs is derived again.
void band_compressor_configure(BandCompressor& b, std::span<const float, kMultibandBandValues> band,
                               float stereo_link);

struct MultibandCompressor {
  std::array<BandCompressor, 3> band;  // low, mid, high
  CrossoverPair crossovers;
  std::array<ThreeBandSplitter, 2> splitter;  // left, right
  double parallel_mix = 1.0;
  std::uint64_t solo = 0;
  std::array<SmoothedValue, 3> solo_gain;
  std::array<double, kMultibandParameterCount> cache{};
  float rate = 48000.0F;
};

MultibandCompressor multiband_new(std::span<const double> values, float rate_hz);
void multiband_update(MultibandCompressor& m, std::span<const double> values);
std::pair<float, float> multiband_tick(MultibandCompressor& m, float left,
                                       float right) MERROW_NONBLOCKING;
// Clears the filter and compressor states; solo gains snap to their targets.
void multiband_reset(MultibandCompressor& m);

}  // namespace fx_core
