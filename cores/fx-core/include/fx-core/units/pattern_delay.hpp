// The pattern delay unit (graph unit kind 1): a multi-tap echo. Eight taps A..H read two
// 6000 ms lines at multiples of one base time (free in ms, or a note value of the graph
// tempo), each with its own level and pan. One tap is fed back through a filter pair with
// crossfeed and a soft limit. The wet sum passes the wet filter pair with width, is trimmed
// and ducked by the input level, and is mixed with the dry signal. Every tap time change
// and a change of the feedback tap crossfade over 24 ms.
//
// Parameters (38, graph order): "Dry/wet", "Base time" ms 20..1500, "Timing division"
// 0..7 (0 "Free time", 1 "1/4", 2 "1/8D", 3 "1/4T", 4 "1/8", 5 "1/16D", 6 "1/8T",
// 7 "1/16"), "Feedback" 0..0.94, "Feedback tap" 0..7, "Crossfeed", "Feedback low cut",
// "Feedback high cut", "Wet low cut", "Wet high cut" (0 = off), "Ducking depth" dB,
// "Ducking recovery" ms, "Stereo width", "Wet trim" dB, then per tap A..H time factor
// (0.125..4), level (0..1) and pan (-1..1).
//
// Threads: built once (allocates both lines); the graph writes `parameters` between blocks;
// tick and reset belong to the audio thread and neither allocate, lock nor wait.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "fx-core/primitives/unit_storage.hpp"
#include "fx-core/primitives/wet_filter.hpp"
#include "fx-core/units/stereo_delay.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kPatternDelayParameters = 38;

struct PatternDelay {
  std::array<DelayCrossfade, 8> taps{};
  std::uint64_t fade_frames = 1152;
  std::array<double, 8> cache{};  // derived-value inputs, NaN until derived
  HistoryBuffer left;
  HistoryBuffer right;
  DelayCrossfade feedback_tap;  // from and to are tap indices
  std::array<double, kPatternDelayParameters> parameters{};
  double rate = 48000.0;
  WetFilterPair feedback_filters;  // its width is unused
  std::uint64_t countdown = 0;
  WetFilterPair wet;
  float envelope = 0.0F;
  float attack = 0.0F;
  float release = 0.0F;
  float duck_factor = 0.0F;
  float trim = 1.0F;
  bool initialised = false;
  // Read positions of each tap's crossfade ends (cubic per line, linear for the feedback
  // read), worked out again when a delay moves.
  struct TapPlan {
    double delay = std::numeric_limits<double>::quiet_NaN();
    HistoryTap left;
    HistoryTap right;
    HistoryTap linear;
  };
  std::array<TapPlan, 8> plan_to{};
  std::array<TapPlan, 8> plan_from{};
  // The whole-number parameters as last read, with the values they gave.
  double division_read = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t division = 0;
  double feedback_tap_read = std::numeric_limits<double>::quiet_NaN();
  double feedback_tap_index = 0.0;
  // The taps with a level, as read four at a time while every tap rests: each one's whole
  // delay and fraction, level and pan, kept while the tap parameters and delays stay as
  // they were when these were worked out.
  struct TapLanes {
    bool valid = false;
    std::uint32_t count = 0;
    std::array<double, 24> tap_parameters{};
    std::array<double, 8> delays{};
    alignas(16) std::int32_t whole[8] = {};
    alignas(16) float fraction[8] = {};
    alignas(16) float level[8] = {};
    alignas(16) float pan[8] = {};
  };
  TapLanes lanes;
};

// Default values in graph order.
std::array<double, kPatternDelayParameters> pattern_delay_defaults();

PatternDelay pattern_delay_new(const StereoHistoryLayout& layout,
                               std::span<const double, kPatternDelayParameters> parameters);
std::pair<float, float> pattern_delay_tick(PatternDelay& delay, float left, float right,
                                           double tempo_bpm) MERROW_NONBLOCKING;
void pattern_delay_reset(PatternDelay& delay);

}  // namespace fx_core
