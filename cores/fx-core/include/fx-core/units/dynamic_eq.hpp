// Dynamic EQ: one bell band whose gain follows the level inside the band.
//
// Per channel a band-pass detector at the band's frequency and Q feeds a threshold /
// ratio / soft-knee gain computer with attack and release; the resulting change, limited
// by the signed range (negative cuts, positive boosts), is added to the static gain and
// applied by a state-variable bell. Channels link by the stereo link amount; listening
// plays the detector band-pass.
//
// Parameters, in this order (f64, already clamped by the effect graph): 0 frequency Hz,
// 1 Q, 2 static gain dB, 3 dynamic range dB, 4 threshold dBFS, 5 ratio, 6 knee dB,
// 7 attack ms, 8 release ms, 9 peak/RMS blend, 10 RMS detector time ms, 11 stereo link,
// 12 listen (0 or 1).
//
// Threads: created at prepare time; update (once per block), tick (once per frame) and
// reset run on the audio thread and neither allocate nor wait.
#pragma once

#include <array>
#include <span>
#include <utility>

#include "fx-core/primitives/svf_filter.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kDynamicEqParameterCount = 13;

struct DynamicEqChannel {
  SvfFilter detector;
  SvfFilter bell;
  double mean_square = 0.0;
  float envelope_db = 0.0F;  // gain change, 0 or positive
};

struct DynamicEq {
  std::array<DynamicEqChannel, 2> channel;
  std::array<double, kDynamicEqParameterCount> remembered{};  // NaN until the first update
  double rms_coefficient = 0.0;                               // f32 precision
  float rate = 48000.0F;
  float attack = 0.0F;
  float release = 0.0F;
  float slope = 0.0F;  // 1 - 1 / ratio
};

// Builds both channels' filters for the rate and applies `params` (13 values; fewer is a
// programming error and the missing ones read as NaN).
DynamicEq dynamic_eq_new(float rate_hz, std::span<const double> params);

// Derives the coefficients of the parameters that changed since the last update.
void dynamic_eq_update(DynamicEq& eq, std::span<const double> params);

// One stereo frame.
std::pair<float, float> dynamic_eq_tick(DynamicEq& eq, float left, float right) MERROW_NONBLOCKING;

// Clears filter states, mean squares and envelopes; parameters and coefficients stay.
void dynamic_eq_reset(DynamicEq& eq);

struct EqBand {
  float frequency_hz = 1000.0F;
  float q = 1.0F;
  float static_gain_db = 0.0F;
  float range_db = 0.0F;
};

struct EqBandMagnitude {
  float static_db = 0.0F;   // the band at rest
  float dynamic_db = 0.0F;  // the band at full range
};

// The two curves the rack draws for a band at `at_hz` (rate 8000..384000, 48000 when not
// finite).
EqBandMagnitude eq_band_magnitude_db(const EqBand& band, float rate_hz, double at_hz);

}  // namespace fx_core
