// Stereo motion (graph unit kind 6): an oscillator-driven gain modulation, either a stereo
// tremolo (mode flag 0: both gains swing, the right oscillator a phase ahead) or an
// auto-pan (mode flag 1: a constant-power pan swings around a balance point). The
// oscillator is a cosine that can be warped (asymmetric halves) and squared off, at a free
// rate or a number of beats of the graph tempo. Its phase is the only running state.
//
// Parameters (7, node order): "Modulation rate" Hz 0.02..30, "Depth" 0..1, "Waveform
// shape" 0..1, "Waveform symmetry" 0.1..0.9, "Right modulation phase" degrees 0..180
// (tremolo) or "Stereo balance" -1..1 (auto-pan), "Dry/wet" 0..1, "Cycle in beats (0 = Hz)"
// 0..8. Values outside are clamped; values that are not finite take the default.
//
// Threads: plain values; update and tick run on the audio thread and never allocate.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kStereoMotionParameters = 7;

struct StereoMotion {
  double phase = 0.0;
  std::array<double, kStereoMotionParameters> parameters{};
  float rate = 48000.0F;
  std::uint8_t mode = 0;  // 1 auto-pan, anything else tremolo
};

// Node defaults for the tremolo (mode 0) or the auto-pan (mode 1).
std::array<double, kStereoMotionParameters> stereo_motion_defaults(std::uint8_t mode);

StereoMotion stereo_motion_new(std::span<const double, kStereoMotionParameters> parameters,
                               float rate_hz, std::uint8_t mode);
void stereo_motion_update(StereoMotion& motion,
                          std::span<const double, kStereoMotionParameters> parameters);
std::pair<float, float> stereo_motion_tick(StereoMotion& motion, float left, float right,
                                           double tempo_bpm) MERROW_NONBLOCKING;
void stereo_motion_reset(StereoMotion& motion) MERROW_NONBLOCKING;

// The warped, shaped oscillator: shape(cos(2 pi w(y))) for a phase y in cycles.
double stereo_motion_wave(double phase, double symmetry, double shape) MERROW_NONBLOCKING;

}  // namespace fx_core
