// Stereo detune (unit kind 13): a doubler of two pitch-shifted voices.
//
// Voice A reads the left line and voice B the right one at a delay that drifts by
// 1 - 2^(cents / 1200) samples per frame (plus a slow drift oscillator of "Drift depth"
// cents), so each voice plays at its detune. When the drift leaves a window around the
// voice's delay, a waveform-matching search picks a new read position and the voice
// crossfades to it over 6 ms. A transient detector ducks the voices on attacks; each voice
// has a level and a pan; the signal entering the lines passes a low cut and a high cut.
//
// Parameters (f64, in this order): 0 "Dry level" 0..1.5 (1), 1 "Wet level" 0..1.5 (1),
// 2 "Voice A detune" cent -50..50 (-9), 3 "Voice B detune" (12), 4 "Voice A delay" ms
// 6..120 (17), 5 "Voice A level" 0..1 (0.28), 6 "Voice A pan" -1..1 (-0.84), 7 "Voice B
// delay" (28), 8 "Voice B level" (0.28), 9 "Voice B pan" (0.84), 10 "Wet low cut" Hz 0..900
// (130; 0 off), 11 "Wet high cut" Hz 1200..18000 (8800), 12 "Drift depth" cent 0..12 (1.5),
// 13 "Drift rate" Hz 0.05..2.5 (0.31), 14 "Transient protection" 0..1 (0.45),
// 15 "Transient recovery" ms 12..240 (68), 16 "Voice input" 0 stereo / 1 mono (0).
// A value that is not finite takes its default; all are clamped to their ranges (the high
// cut also to 0.45 x rate). Input that is not finite is taken as silence.
//
// Threads: update and tick run on the audio thread and neither allocate nor wait.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/primitives/svf_filter.hpp"
#include "fx-core/primitives/unit_storage.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kStereoDetuneParameters = 17;
inline constexpr double kStereoDetuneLineMs = 147.0;

struct DetuneVoice {
  bool splicing = false;
  double splice_source = 0.0;  // samples of delay
  std::uint64_t splice_length = 0;
  std::uint64_t splice_position = 0;
  double base_delay = 0.0;  // samples
  double offset = 0.0;      // samples; the read position is base + offset
  float pan_left = 0.0F;
  float pan_right = 0.0F;
  double pitch_ratio = 1.0;
  double drift_phase = 0.0;  // cycles
  float transient_peak = 0.0F;
  float transient_slow = 0.0F;
  float transient_hold = 0.0F;
};

struct DetuneInputFilters {
  double low_cut = 0.0;
  SvfFilter highpass;
  SvfFilter lowpass;
};

struct StereoDetune {
  std::array<DetuneVoice, 2> voices;
  HistoryBuffer left_line;
  HistoryBuffer right_line;
  std::array<DetuneInputFilters, 2> filters;
  std::array<double, kStereoDetuneParameters> cached_parameters{};
  float rate = 48000.0F;
  float voice_input = 0.0F;
  float input_glide = 0.0F;  // 5 ms
  float peak_decay = 0.0F;   // 7 ms
  float slow_coefficient = 0.0F;  // 36 ms
  float recovery_coefficient = 0.0F;
};

std::array<double, kStereoDetuneParameters> stereo_detune_defaults();

// The layout is `stereo_history_layout(kStereoDetuneLineMs, rate)`.
StereoDetune stereo_detune_new(const StereoHistoryLayout& layout,
                               std::span<const double, kStereoDetuneParameters> parameters);
void stereo_detune_update(StereoDetune& detune,
                          std::span<const double, kStereoDetuneParameters> parameters) noexcept;
std::pair<float, float> stereo_detune_tick(StereoDetune& detune, float left, float right) noexcept MERROW_NONBLOCKING;
// Voices back to their built state, lines and filter states zeroed; parameters stay.
void stereo_detune_reset(StereoDetune& detune) noexcept;

// The best-matching read position for voice 0 (A) or 1 (B) near `guess` within [lo, hi],
// for a splice away from `position` (delays in samples).
double detune_find_splice(const StereoDetune& detune, std::size_t voice, double position,
                          double guess, double rate, double window_low, double window_high) noexcept;

}  // namespace fx_core
