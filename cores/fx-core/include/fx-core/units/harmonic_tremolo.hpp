// The harmonic tremolo (graph unit kind 14): each channel is split at a crossover into a
// low and a high band whose gains follow their own oscillators (by default half a cycle
// apart, so the bands swell alternately). The oscillators run free or at a tempo division,
// with symmetry and shape controls, an optical response (the gain rises faster than it
// falls) and a stereo phase offset. A pick detector lowers the depth on sharp attacks.
//
// Parameters (17, node order; parameter 4 as beats per cycle, see
// `harmonic_tremolo_division_beats`): "Rate" Hz 0.05..24, "Low depth", "High depth", "Mix",
// "Timing division", "Wave shape" 0..1, "Symmetry" 0.15..0.85, "Optical response" ms 0..45,
// "Band phase" degrees 0..360, "Stereo phase" -180..180, "Crossover" Hz 180..3200, "Low
// trim" dB -12..6, "High trim" dB -12..6, "Wet trim" dB -12..9, "Pick protection" 0..1,
// "Pick floor" dBFS -60..-8, "Pick recovery" ms 12..320. Values outside are clamped; values
// that are not finite take the default. Input that is not finite is processed as silence.
//
// Threads: plain values; update, tick and reset run on the audio thread and never allocate.
#pragma once

#include <array>
#include <span>
#include <utility>

#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kHarmonicTremoloParameters = 17;

struct HarmonicTremolo {
  double phase = 0.0;
  double lfo_values[4] = {0.0, 0.0, 0.0, 0.0};  // low-left, high-left, low-right, high-right
  bool has_run = false;
  std::array<double, kHarmonicTremoloParameters> cached_parameters{};
  double split_state[2] = {0.0, 0.0};
  double split_coefficient = 0.0;
  double low_gain = 1.0;
  double high_gain = 1.0;
  double smoothed_gains[4] = {0.0, 0.0, 0.0, 0.0};
  double rise = 1.0;
  double fall = 1.0;
  double pick_peak = 0.0;
  double pick_slow = 0.0;
  double pick_amount = 0.0;
  double peak_decay = 0.0;
  double slow_coefficient = 0.0;
  double pick_floor = 0.0;
  double pick_recovery = 0.0;
  float rate = 48000.0F;
  double warp_first = 1.0;   // 0.5 / symmetry
  double warp_second = 1.0;  // 0.5 / (1 - symmetry)
  // Derived in the update so the tick does no division for them.
  double lfo_offsets[4] = {0.0, 0.0, 0.0, 0.0};  // cycles: 0, band, stereo, band + stereo
  double free_increment = 0.0;                   // "Rate" / rate
};

// Node defaults, "Timing division" as beats (0: free rate).
std::array<double, kHarmonicTremoloParameters> harmonic_tremolo_defaults();

// Beats per cycle of a "Timing division" index: 0 free, 1/4, 1/8D, 1/4T, 1/8, 1/16D, 1/8T,
// 1/16. The index is rounded and kept within 0..7.
double harmonic_tremolo_division_beats(double index);

HarmonicTremolo harmonic_tremolo_new(std::span<const double, kHarmonicTremoloParameters> parameters,
                                     float rate_hz);
void harmonic_tremolo_update(HarmonicTremolo& unit,
                             std::span<const double, kHarmonicTremoloParameters> parameters);
std::pair<float, float> harmonic_tremolo_tick(HarmonicTremolo& unit, float left, float right,
                                              double tempo_bpm) MERROW_NONBLOCKING;
void harmonic_tremolo_reset(HarmonicTremolo& unit) MERROW_NONBLOCKING;

// The four oscillator values (-1..1) at phase + each offset.
std::array<double, 4> harmonic_tremolo_lfo(double phase, const std::array<double, 4>& offsets,
                                           double symmetry, double shape) MERROW_NONBLOCKING;

}  // namespace fx_core
