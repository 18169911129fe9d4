// The flanger (graph unit kind 7): a short stereo delay (at most 20 ms) swept by a sine,
// the right oscillator shifted by a phase, feedback through a one-pole low-pass, optional
// polarity inversion of the wet signal and dry/wet.
//
// Parameters (8, node order): "Modulation rate" Hz 0.02..8, "Base delay" ms 0.4..12,
// "Modulation depth" ms 0..8, "Feedback" -0.95..0.95, "Feedback lowpass" Hz 200..172800
// (at most 0.45 x rate), "Right modulation phase" degrees 0..180, "Invert wet signal" 0..1,
// "Dry/wet" 0..1. Values outside are clamped; values that are not finite take the default.
// The modulation depth is limited to base - 2 samples, so the shortest read stays 2 samples
// behind the write position. Input that is not finite enters the lines as silence.
//
// Threads: built once (allocates both lines); update, tick and reset run on the audio
// thread and neither allocate nor wait.
#pragma once

#include <array>
#include <limits>
#include <span>
#include <utility>

#include "fx-core/primitives/unit_storage.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kFlangerParameters = 8;

struct Flanger {
  HistoryBuffer left;
  HistoryBuffer right;
  double rate = 48000.0;
  float lowpass_state[2] = {0.0F, 0.0F};
  double phase = 0.0;
  double right_sin = 1.0;
  double right_cos = 0.0;
  std::array<double, kFlangerParameters> parameters{};
  float lowpass = 1.0F;
  double max_delay = 2.0;  // longest read the lines allow, samples
  // Derived from the parameters whenever they are stored, so the tick does no division.
  double increment = 0.0;      // cycles per frame
  double base_samples = 0.0;   // base delay
  double depth_samples = 0.0;  // modulation depth, at most base - 2
  float feedback = 0.0F;       // the parameters the tick uses in f32, set with them
  float polarity = 1.0F;       // 1 - 2 x invert
  float mix = 0.0F;
  // Both lines hold 5 samples or more and int32 addresses every read: the tick reads both
  // channels in lanes. Fixed at construction.
  bool reads_in_lanes = false;
  // Both channels' read delays at `ahead_phase`, worked out one frame early so the
  // oscillator is off the frame's critical path; used only while `phase` equals
  // `ahead_phase` (an update of the sweep clears it).
  double ahead_phase = std::numeric_limits<double>::quiet_NaN();
  double ahead_delay[2] = {0.0, 0.0};
};

std::array<double, kFlangerParameters> flanger_defaults();

Flanger flanger_new(const StereoHistoryLayout& layout,
                    std::span<const double, kFlangerParameters> parameters);
void flanger_update(Flanger& flanger, std::span<const double, kFlangerParameters> parameters);
std::pair<float, float> flanger_tick(Flanger& flanger, float left,
                                     float right) MERROW_NONBLOCKING;
// Lines, low-pass states and phase cleared; parameters and coefficients stay.
void flanger_reset(Flanger& flanger) MERROW_NONBLOCKING;

}  // namespace fx_core
