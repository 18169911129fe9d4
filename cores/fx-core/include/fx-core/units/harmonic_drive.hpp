// Harmonic drive (unit kind 10): a three-band stereo saturator.
//
// Each channel is split at two crossovers (fourth-order Linkwitz-Riley; the low band also
// passes the high crossover's all-pass so the bands stay in phase). Each band runs its own
// four-times oversampled shaper (the saturation chain) with a blend of three curves,
//   algebraic u / sqrt(u^2 + 1), cubic F - F^3 / 3 (F = clamp(u, -1, 1)),
//   asymmetric ((u + 0.42) / sqrt((u + 0.42)^2 + 1) - 0.38723248) x 1.2759466,
// a 5 Hz DC cut, a drive mix that transient protection lowers on attacks (42 frames late,
// aligned with the delayed dry band) and a band level. The bands are summed in parallel
// with their dry signal; "Drive monitor" plays 0 the result, 1 only the added harmonics,
// 2..4 the low, mid or high band alone, gliding over 4 ms.
//
// Parameters (f64, in this order): 0 "Low crossover" Hz 30..18000 (180), 1 "High crossover"
// Hz 80..20000 (2800), 2 "Parallel mix" 0..1 (1), 3 "Output gain" dB -18..18 (0),
// 4 "Drive compensation" 0..1 (0.55), 5 "Drive monitor" 0..4 (0); per band low, mid, high
// from 6, 11, 16: drive dB 0..36 (3, 8, 4), curve 0..2 (0, 1, 2), drive mix 0..1
// (0.22, 0.45, 0.2), band level dB -18..18 (0), transient protection 0..1 (0.3, 0.4, 0.2).
// A value that is not finite takes its default; all are clamped to their ranges.
// Input that is not finite is taken as silence.
//
// Threads: update and tick run on the audio thread and neither allocate nor wait.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/primitives/oversampled_shaper.hpp"
#include "fx-core/primitives/svf_filter.hpp"
#include "fx-core/units/multiband.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kHarmonicDriveParameters = 21;

struct Smoother {
  double current = 0.0;
  double target = 0.0;
  double coefficient = 1.0;
};

// One glide step toward the target (snaps within 1e-7).
float smoother_step(Smoother& s) noexcept;

struct DriveBand {
  std::array<OversampledShaperChannel, 2> channels;
  std::array<std::array<float, 2>, kShaperDryDelay> dry_ring{};
  std::array<float, kShaperDryDelay> transient_ring{};
  std::array<Smoother, 3> curve_weights;
  std::uint64_t curve_index = 0;
  std::array<float, 2> dc_states{};
  float dc_coefficient = 0.0F;
  float drive_db = 0.0F;
  float drive_gain = 1.0F;
  float compensation_gain = 1.0F;
  float mix = 0.0F;
  float level_gain = 1.0F;
  float protection = 0.0F;
  float envelope_fast = 0.0F;
  float envelope_slow = 0.0F;
  float fast_coefficient = 0.0F;
  float slow_coefficient = 0.0F;
};

struct HarmonicDrive {
  std::array<DriveBand, 3> bands;
  double low_crossover = 180.0;
  double high_crossover = 2800.0;
  std::array<ThreeBandSplitter, 2> splitters;  // the multiband unit's crossovers
  std::array<Smoother, 5> monitor_weights;
  std::uint64_t position = 0;
  std::array<double, kHarmonicDriveParameters> cached_parameters{};
  float rate = 48000.0F;
  float parallel_mix = 1.0F;
  float output_gain = 1.0F;
};

std::array<double, kHarmonicDriveParameters> harmonic_drive_defaults();

DriveBand drive_band_new(float drive_db, float curve, float mix, float level_db, float protection,
                         float rate_hz, float compensation);

HarmonicDrive harmonic_drive_new(std::span<const double, kHarmonicDriveParameters> parameters,
                                 float rate_hz);
void harmonic_drive_update(HarmonicDrive& unit,
                           std::span<const double, kHarmonicDriveParameters> parameters) noexcept;
std::pair<float, float> harmonic_drive_tick(HarmonicDrive& unit, float left, float right) noexcept MERROW_NONBLOCKING;
// n frames in place: the same samples and state as n ticks. The oversampling stages run over
// runs of frames one after another, so the steps of neighbouring frames overlap.
void harmonic_drive_process(HarmonicDrive& unit, float* left, float* right, std::size_t n) noexcept MERROW_NONBLOCKING;
// Clears filters, rings, envelopes and DC states; weights jump to their targets.
void harmonic_drive_reset(HarmonicDrive& unit) noexcept;

// One sample through a band channel's chain with the band's drive and the current weights.
float drive_band_channel_tick(OversampledShaperChannel& channel, const DriveBand& band,
                              std::array<float, 3> weights, float sample) noexcept;

}  // namespace fx_core
