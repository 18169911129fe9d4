// The master section: the rack's output level and output protection.
//
// In live mode the protection is the peak guard, a sample-peak limiter without latency
// (instant attack, hold, program-dependent release and a hard clip at the ceiling). In
// true-peak mode it is the true-peak limiter behind a 384-frame compensation delay, so
// switching the limiter off (disabled, or bypass) keeps the same latency; each processed
// block is then also metered by two 4-phase true-peak meters.
//
// Threads: the section belongs to the audio thread (or to the thread that applies a rack
// state while audio is stopped). `master_section_new` allocates the true-peak chain once;
// configure, process and the guard step neither allocate, lock nor wait.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "fx-core/units/peak_guard.hpp"
#include "fx-core/units/true_peak_limiter.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

struct PeakGuardState {
  float rate = 48000.0F;
  float ceiling = 0.95F;  // linear, 0.01..1
  float fast_release = 0.0F;
  float slow_release = 0.0F;
  std::uint32_t hold_length = 0;  // samples
  float auto_release = 0.0F;      // 0..1
  float depth_coefficient = 0.0F;
  float depth = 0.0F;
  std::uint32_t hold_counter = 0;
  float gain = 1.0F;
};

// Ceiling 0.95 for the default -0.445528 dB exactly, else 10^(dB / 20), clamped to 0.01..1;
// release (clamped 1..5000 ms) gives the fast and six-times-slower coefficients; hold in
// samples (the counter is cut to it); auto release percent / 100 (0 clears the depth).
void peak_guard_coefficients(PeakGuardState& guard, const PeakGuardSettings& settings);

// One frame of the sample-peak guard: the pair times the guard gain, clamped to the ceiling.
std::pair<float, float> peak_detector_tick(PeakGuardState& guard, float left,
                                           float right) MERROW_NONBLOCKING;

// 25 taps x 4 phases of Hann-windowed sinc over a ring of the last 25 samples: it sees the
// sample 12 before the newest and the points a quarter, half and three quarters before it.
struct TruePeakMeter {
  std::array<std::array<float, 4>, 25> table{};
  std::array<float, 50> ring{};
  std::uint64_t index = 0;
};

TruePeakMeter true_peak_filter_new();
// Feeds one sample and returns the largest |interpolated value| of the four phases.
float true_peak_meter_tick(TruePeakMeter& meter, float sample) MERROW_NONBLOCKING;

struct CompensationEntry {
  float left = 0.0F;
  float right = 0.0F;
  bool active = false;
};

struct TruePeakChain {
  std::array<CompensationEntry, kLimiterLatency> delay{};
  TruePeakLimiter limiter;
  TruePeakMeter meter_left;
  TruePeakMeter meter_right;
  std::uint64_t index = 0;
};

struct MasterSection {
  PeakGuardState guard;
  std::unique_ptr<TruePeakChain> chain;
  float level = 1.0F;
  float level_target = 1.0F;
  float level_coefficient = 1.0F;
  PeakGuardSettings settings;  // last applied, sanitised; its mode is the section's mode
  bool enabled = true;
};

struct MasterDynamicsReading {
  std::uint32_t true_peak_present = 0;
  float true_peak = 0.0F;  // linear, set only when present
  float smallest_gain = 1.0F;
};

MasterSection master_section_new(float rate_hz);

// Sanitises `settings` in place; a finite level becomes the output level target; a mode
// change clears the true-peak chain and the guard's gain state; changed settings derive the
// coefficients again; a changed enabled flag returns the guard gain to unity.
void master_guard_configure(MasterSection& master, bool enabled, PeakGuardSettings& settings,
                            float output_level);

// The output level ramp over min(left, right) frames, in place.
void master_gain_process(MasterSection& master, std::span<float> left,
                         std::span<float> right) MERROW_NONBLOCKING;

// The guard or the true-peak chain over min(left, right) frames, in place.
MasterDynamicsReading master_dynamics_process(MasterSection& master, std::span<float> left,
                                              std::span<float> right,
                                              bool bypass) MERROW_NONBLOCKING;

// Frames of latency the section adds in its current mode (384 in true-peak mode, else 0).
std::uint64_t master_latency(const MasterSection& master);

// Restart with the chain: the guard gain returns to 1 (depth and hold cleared), the
// true-peak chain's rings, meters and limiter state clear, and the output level takes its
// target when that is finite. Settings and mode stay.
void master_section_reset(MasterSection& master) MERROW_NONBLOCKING;

}  // namespace fx_core
