// De-esser: reduces sibilance detected by a band-pass at the sibilance frequency.
//
// Per channel the normalised band-pass (unity at the centre) feeds an RMS detector; the
// stereo link blends in the louder channel. A threshold / ratio / soft-knee gain computer
// with attack and release works in dB, and its gain, never below the maximum reduction, is
// applied to the band only ("Split-band blend" 1), to the whole signal (0) or a blend.
// "Listen to sidechain" plays the band-pass.
//
// Parameters (f64, in this order): 0 sibilance frequency Hz (650..172800, 7000; the filter
// keeps it below 0.45 x rate), 1 sibilance Q (0.25..10, 1.8), 2 threshold dBFS (-90..0,
// -25), 3 ratio (1..40, 5), 4 maximum reduction dB (0..36, 10), 5 attack ms (0.1..100,
// 1.5), 6 release ms (5..1000, 60), 7 knee dB (0..24, 6), 8 RMS detector time ms (0.3..40,
// 3), 9 stereo link (0..1, 1), 10 split-band blend (0..1, 1), 11 dry/wet (0..1, 1),
// 12 listen (0..1, 0). Values are clamped to these domains when applied; a value that is not
// finite takes its fallback (threshold -20, ratio 4, attack 10, release 120, knee 6, the
// others their defaults); a short list reads the missing values as fallbacks.
//
// Threads: built at prepare time; update, tick and reset run on the audio thread and
// neither allocate nor wait. Input that is not finite reaches the filters as silence.
#pragma once

#include <array>
#include <span>
#include <utility>

#include "fx-core/primitives/svf_filter.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kDeEsserParameterCount = 13;

std::array<double, kDeEsserParameterCount> de_esser_defaults();

struct SibilanceDetector {
  float threshold = -20.0F;  // dB
  float ratio = 4.0F;
  float knee = 6.0F;  // dB
  float rate = 48000.0F;
  float attack = 0.0F;
  float release = 0.0F;
  float output_gain = 1.0F;
  float gain_change = 0.0F;  // smoothed, dB, 0 or negative
};

struct DeEsser {
  std::array<SvfFilter, 2> filter;
  std::array<SibilanceDetector, 2> detector;
  float mean_square[2] = {0.0F, 0.0F};
  float rms_coefficient = 0.0F;
  float minimum_gain = 1.0F;
  std::array<double, kDeEsserParameterCount> remembered{};  // NaN until the first update
  float rate = 48000.0F;
};

DeEsser de_esser_new(float rate_hz, std::span<const double> params);
void de_esser_update(DeEsser& d, std::span<const double> params);
std::pair<float, float> de_esser_tick(DeEsser& d, float left, float right) MERROW_NONBLOCKING;
// Clears filter states, gain changes and mean squares; settings and coefficients stay.
void de_esser_reset(DeEsser& d);

}  // namespace fx_core
