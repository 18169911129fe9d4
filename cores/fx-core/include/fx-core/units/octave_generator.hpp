// Octave generator (unit kind 12): a monophonic pitch-tracking octave synthesizer.
//
// A normalized cross-correlation detector runs on a copy of the stereo input decimated to
// about 3 kHz. Once two consecutive detections agree within 4.5 % a note is held; three
// sines with optional odd harmonics (an octave down, two octaves down, an octave up)
// follow its glided frequency with an envelope driven by the input level. The sum is
// filtered (subsonic cut, voice low-pass) and added to both channels of the dry input.
//
// Parameters (f64, in this order): 0 "Dry level" 0..1.5 (1), 1 "One octave down" 0..1.5
// (0.55), 2 "Two octaves down" (0.2), 3 "One octave up" (0), 4 "Sub color" 0..1 (0.28),
// 5 "Upper color" (0.38), 6 "Subsonic cut" Hz 0..60 (18; 0 off), 7 "Voice cutoff" Hz
// 80..8000 (2400), 8 "Tracking low" Hz 24..210 (27), 9 "Tracking high" Hz 65..440 (350),
// 10 "Lock confidence" 0.6..0.98 (0.88), 11 "Note floor" dBFS -75..-12 (-48),
// 12 "Attack time" ms 1..120 (8), 13 "Release time" ms 10..750 (100), 14 "Pitch glide" ms
// 0..140 (14). A value that is not finite takes its default (a "Voice cutoff" that is not a
// number opens to 0.45 x rate); all are clamped to their ranges.
//
// Threads: update and tick run on the audio thread and neither allocate nor wait.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "fx-core/primitives/svf_filter.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kOctaveParameters = 15;
inline constexpr std::size_t kOctaveRing = 512;
inline constexpr std::size_t kOctaveLags = 276;

struct OctaveLagSums {
  double cross = 0.0;
  double current = 0.0;
  double lagged = 0.0;
};

struct OctaveDetectorChannel {
  SvfFilter highpass;
  std::array<SvfFilter, 4> lowpass;
};

struct OctaveDetector {
  std::array<std::array<double, 2>, kOctaveRing> ring{};
  std::uint64_t write_index = 0;
  std::uint64_t filled = 0;
  std::array<OctaveDetectorChannel, 2> channels;
  std::array<OctaveLagSums, kOctaveLags> accumulators{};
  std::uint64_t decimation = 1;
  std::uint64_t decimation_countdown = 1;
  std::uint64_t hop = 1;
  std::uint64_t analysis_countdown = 1;
  std::uint64_t window = 1;
  double decimated_rate = 3000.0;
  std::uint64_t lag_limit = 2;
};

enum class DetectorOutcome : std::uint8_t { NoAnalysis, NoPitch, Pitch };

struct DetectorResult {
  DetectorOutcome outcome = DetectorOutcome::NoAnalysis;
  double frequency = 0.0;
  double confidence = 0.0;
};

struct OctaveCandidate {
  double frequency = 0.0;
  double peak = 0.0;
  bool recorded = false;
};

struct OctaveGenerator {
  bool locked = false;
  double previous_frequency = 0.0;
  double previous_confidence = 0.0;
  OctaveDetector detector;
  float held_frequency = 0.0F;
  std::array<double, kOctaveParameters> cached_parameters{};
  double phase = 0.0;
  std::array<float, 2> subsonic_states{};
  float subsonic_coefficient = 0.0F;
  double attack_coefficient = 0.0;
  double release_coefficient = 0.0;
  double glide_coefficient = 1.0;
  float power_coefficient = 0.0F;
  double note_floor = 0.0;
  double power = 0.0;
  double glided_frequency = 0.0;
  double envelope = 0.0;
  float rate = 48000.0F;
  float voice_lowpass_state = 0.0F;
  float voice_lowpass_coefficient = 0.0F;
};

std::array<double, kOctaveParameters> octave_defaults();

std::array<SvfFilter, 4> detector_lowpass_new(float rate_hz, double cutoff_hz);
OctaveDetector octave_detector_new(float rate_hz);
DetectorResult octave_detector_step(OctaveDetector& detector, std::pair<double, double> frame,
                                    double tracking_high) noexcept;
// The octave check: a recorded candidate above the tracking high an integer multiple
// (at least 2) of the chosen frequency, nearly as strong, replaces the chosen one.
std::optional<std::size_t> octave_error_check(std::span<const OctaveCandidate> candidates,
                                              double tracking_high, std::size_t chosen) noexcept;

OctaveGenerator octave_new(std::span<const double, kOctaveParameters> parameters, float rate_hz);
void octave_update(OctaveGenerator& unit, std::span<const double, kOctaveParameters> parameters) noexcept;
std::pair<float, float> octave_tick(OctaveGenerator& unit, float left, float right) noexcept MERROW_NONBLOCKING;
// Unlocked, no note, detector and audio states cleared; coefficients stay.
void octave_reset(OctaveGenerator& unit) noexcept;
// The detector alone: filter states, ring and lag sums zeroed, countdowns at their start.
void clear_octave_detector(OctaveGenerator& unit) noexcept;

}  // namespace fx_core
