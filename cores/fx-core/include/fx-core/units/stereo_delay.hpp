// The stereo delay unit (graph unit kind 0): two lines with independent times in ms or in
// beats of the graph tempo, filtered feedback that can cross between the channels, a sine
// modulation of the read positions with an adjustable right-channel phase, ducking of the
// wet signal by the input level, stereo width and dry/wet. A time change crossfades the old
// and new reads over 24 ms (smoothstep), so it never clicks; a change arriving during a
// crossfade waits for its end.
//
// Parameters (15, graph order): "Left delay" ms 1..2000, "Right delay", "Feedback" 0..0.97,
// "Feedback crossfeed" 0..1, "Feedback low cut" Hz (0 = off), "Feedback high cut" Hz,
// "Modulation rate" Hz, "Modulation depth" ms 0..6, "Right modulation phase" degrees,
// "Ducking depth" dB 0..30, "Ducking recovery" ms, "Wet stereo width" 0..2, "Dry/wet",
// "Left time in beats (0 = ms)" 0..4, "Right time in beats (0 = ms)".
//
// Threads: built once (allocates both lines from the layout); update, tick and reset belong
// to the audio thread and neither allocate, lock nor wait.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/primitives/sine_rotor.hpp"
#include "fx-core/primitives/unit_storage.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kStereoDelayParameters = 15;

// A read position that crossfades to a new target over N frames.
struct DelayCrossfade {
  double from = 0.0;
  double to = 0.0;
  std::uint64_t counter = 0;
};

struct StereoDelay {
  HistoryBuffer left;
  HistoryBuffer right;
  double rate = 48000.0;
  std::uint64_t fade_frames = 1152;
  DelayCrossfade fade[2];
  float low_cut_state[2] = {0.0F, 0.0F};
  float high_cut_state[2] = {0.0F, 0.0F};
  double phase = 0.0;
  double phase_sin = 0.0;
  double phase_cos = 1.0;
  SineRotor rotor;  // sin and cos of the phase
  std::array<double, kStereoDelayParameters> parameters{};
  float envelope = 0.0F;
  float attack = 0.0F;
  float release = 0.0F;
  float duck_factor = 0.0F;
  float low_cut = 0.0F;
  float high_cut = 0.0F;
  bool initialised = false;
};

StereoDelay stereo_delay_new(const StereoHistoryLayout& layout,
                             std::span<const double, kStereoDelayParameters> parameters);
void stereo_delay_update(StereoDelay& delay,
                         std::span<const double, kStereoDelayParameters> parameters);
std::pair<float, float> stereo_delay_tick(StereoDelay& delay, float left, float right,
                                          double tempo_bpm) MERROW_NONBLOCKING;
void stereo_delay_reset(StereoDelay& delay);

// The cubic and the linear read at base + offset, the offset clamped to [2 - base, base - 2]
// so a modulated read never comes closer than 2 samples to the write position.
std::pair<float, float> history_read_modulated(const HistoryBuffer& buffer, double offset,
                                               double base) MERROW_NONBLOCKING;

// Smoothstep weight of a crossfade step: (3 - 2x) x^2 with x = counter / frames.
float crossfade_weight(std::uint64_t counter, std::uint64_t frames);

// Starts a crossfade toward a new target, or steps one in progress; returns the weight
// (1 once the fade is complete and the target unchanged).
inline float crossfade_step(DelayCrossfade& fade, double target, std::uint64_t frames) {
  if (fade.counter == frames) {
    if (target == fade.to) return 1.0F;
    fade.from = fade.to;
    fade.to = target;
    fade.counter = 0;
  }
  const float w = crossfade_weight(fade.counter, frames);
  ++fade.counter;
  return w;
}

// round(24 ms x rate), halves away from zero.
std::uint64_t crossfade_frames(double rate);

}  // namespace fx_core
