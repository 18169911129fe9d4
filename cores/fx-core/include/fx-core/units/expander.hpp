// Lookahead expander: a downward expander that also serves as a noise gate.
//
// A filtered key signal feeds a blend of a decaying peak detector and an RMS detector per
// channel. Three detector channels (left, right, and a linked one on the louder side) open
// with hysteresis and a hold time and compute an attenuation in dB from a soft-knee
// expansion curve, limited by the maximum attenuation; the stereo link blends the linked
// envelope into each side. The audio may be delayed by a fixed lookahead (0, 96, 240 or 480
// frames at any rate, the node's reported latency) so the gain opens before a transient
// arrives; the hold includes the lookahead.
//
// Node values (f64, in this order): 0 threshold dBFS (-96..0), 1 expansion ratio (1..20),
// 2 knee dB (0..24), 3 max attenuation dB (0..96), 4 hysteresis dB (0..24), 5 attack ms
// (0..120), 6 hold ms (0..1000), 7 release ms (5..2000), 8 peak decay ms (0.5..180),
// 9 peak/RMS blend (0..1), 10 RMS time ms (0.5..150), 11 key low cut Hz (0..18000, 0 off),
// 12 key high cut Hz (0..20000, 0 off), 13 stereo link (0..1), 14 listen (0..1), 15 dry/wet
// (0..1). Each value is clamped to its domain when applied; a value that is not finite takes
// its default. A short list reads the missing values as their defaults.
//
// "Attack time" is how fast the gain opens, "Release time" how fast it closes.
//
// Threads: built at prepare time (it allocates the lookahead line); update, tick, reset and
// the meter run on the audio thread and neither allocate nor wait. Input that is not finite
// reaches the key filters and detectors as silence; the delayed audio passes as it came.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "fx-core/primitives/wet_filter.hpp"
#include "fx-core/units/studio_compressor.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kExpanderParameterCount = 16;

// Defaults of the 16 node values, in node order.
std::array<double, kExpanderParameterCount> expander_defaults();

// Lookahead in frames of a lookahead choice (the low two bits select 0, 96, 240 or 480).
std::uint64_t expander_lookahead_frames(std::uint8_t mode);

struct ExpanderChannel {
  std::uint64_t hold_counter = 0;
  double target = 0.0;    // dB of attenuation, 0 or positive
  double envelope = 0.0;  // dB of attenuation
  bool open = false;
};

// Four values a frame: input left, input right, key left, key right.
struct LookaheadLine {
  std::vector<float> samples;
  std::uint64_t length = 0;  // frames
  std::uint64_t position = 0;
};

struct LookaheadExpander {
  std::array<ExpanderChannel, 3> channel;  // left, right, linked
  LookaheadLine line;
  double rate = 48000.0;
  WetFilterPair key;
  double peak[2] = {0.0, 0.0};
  double mean_square[2] = {0.0, 0.0};
  double threshold = -40.0;
  double hysteresis = 4.0;
  double ratio = 3.0;
  double knee = 6.0;
  double max_attenuation = 30.0;
  double attack = 1.0;
  double release = 1.0;
  std::uint64_t hold_length = 0;
  double peak_decay = 0.0;
  double rms = 1.0;
  SmoothedValue listen;
  std::array<double, kExpanderParameterCount> cache{};
  // The last gain per channel and the envelope it was computed from.
  double gain_envelope[2] = {0.0, 0.0};
  double gain[2] = {1.0, 1.0};
};

LookaheadExpander expander_new(std::uint8_t lookahead_mode, std::span<const double> values,
                               float rate_hz);

// Derives only what changed since the last applied values; cutoffs and listen glide.
void expander_update(LookaheadExpander& e, std::span<const double> values);

// One stereo frame, delayed by the lookahead.
std::pair<float, float> expander_tick(LookaheadExpander& e, float left,
                                      float right) MERROW_NONBLOCKING;

// Clears detectors, key filter states and the line; parameters and coefficients stay.
void expander_reset(LookaheadExpander& e);

// Gain reduction in dB of attenuation (0 or positive): the larger of the two link-blended
// channel envelopes.
float expander_meter(const LookaheadExpander& e);

// Exchanges the frame with the one stored a lookahead ago (unchanged when the length is 0).
std::array<float, 4> lookahead_line_swap(LookaheadLine& line,
                                         const std::array<float, 4>& frame) MERROW_NONBLOCKING;

}  // namespace fx_core
