// Transient shaper: a fast and a slow envelope follower per channel; where the fast one
// leads (an attack) the attack gain applies, where the slow one leads (the sustain) the
// sustain gain, in proportion to their normalised difference up to a full step.
//
// Parameters (f64, in this order): 0 attack gain dB (-18..18, 4), 1 sustain gain dB
// (-18..18, 0), 2 fast detector time ms (0.15..15, 1.8), 3 slow detector time ms (20..350,
// 45), 4 stereo link (0..1, 1), 5 detector low cut Hz (0..3000, 0 = off), 6 output gain dB
// (-24..12, 0), 7 dry/wet (0..1, 1). Values are clamped to these domains when applied; a
// value that is not finite takes its default; a short list reads the missing values as
// their defaults.
//
// Threads: built at prepare time; update, tick and reset run on the audio thread and
// neither allocate nor wait. Input that is not finite reaches the detectors as silence.
#pragma once

#include <array>
#include <span>
#include <utility>

#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kTransientShaperParameterCount = 8;

std::array<double, kTransientShaperParameterCount> transient_shaper_defaults();

struct TransientShaper {
  std::array<double, kTransientShaperParameterCount> remembered{};
  float low_cut_state[2] = {0.0F, 0.0F};
  float fast[2] = {0.0F, 0.0F};
  float slow[2] = {0.0F, 0.0F};
  float rate = 48000.0F;
  float fast_coefficient = 0.0F;
  float slow_coefficient = 0.0F;
  float low_cut_coefficient = 0.0F;
  float output_gain = 1.0F;  // linear
};

TransientShaper transient_shaper_new(float rate_hz, std::span<const double> params);
void transient_shaper_update(TransientShaper& t, std::span<const double> params);
std::pair<float, float> transient_shaper_tick(TransientShaper& t, float left,
                                              float right) MERROW_NONBLOCKING;
// Zeroes the six channel states; parameters and coefficients stay.
void transient_shaper_reset(TransientShaper& t);

}  // namespace fx_core
