// The stereo phaser (graph unit kind 21) and the modulation phaser of the graph's phaser
// node.
//
// Stereo phaser: per channel twelve first-order all-pass sections in normalized lattice
// form, of which 4, 6, 8 or 12 are heard (a change of the count crossfades over 3.5 ms),
// each tuned to the sweep frequency times a spread factor (up to three octaves). The sweep
// is a sine/triangle oscillator (free or tempo-locked, the channels a stereo phase apart)
// blended with an input envelope, +-2.5 octaves at full depth. Regeneration feeds the
// damped wet signal back; bass protection keeps the lows dry. Coefficients are computed
// every quarter millisecond and glide linearly in between.
//
// Parameters (16, node order): "Modulation rate" Hz 0.05..12, "Sweep depth" 0..1,
// "Regeneration" -0.88..0.88, "Dry/wet", "Stages" choice 0..3 (4, 6, 8, 12), "Sweep center"
// Hz 80..6000, "Sine-triangle" 0..1, "Cycle in beats" 0..16, "Stage spread" octaves 0..3,
// "Stereo phase" degrees 0..180, "Stereo offset" semitones -12..12, "Feedback damping" Hz
// 180..18000, "Bass protection" Hz 0..800 (0 = off), "Wet trim" dB -12..12, "Envelope
// blend" -1..1, "Envelope release" ms 25..900. Values outside are clamped (frequencies also
// to 0.45 x rate); values that are not finite take the default. Input that is not finite
// is processed as silence.
//
// Modulation phaser: a mono cascade of 2..12 RBJ all-pass sections (Q 1) swept by a sine
// between 200 and 2000 Hz; one instance per channel.
//
// Threads: plain values; update, tick and reset run on the audio thread and never allocate.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kStereoPhaserParameters = 16;
inline constexpr std::size_t kPhaserSections = 12;

// The sections of both channels side by side: section j's left value at [2j], its right
// value at [2j + 1], so the cascade runs both channels in two lanes without regrouping.
struct PhaserSections {
  alignas(32) double s[2 * kPhaserSections] = {};
  alignas(32) double k[2 * kPhaserSections] = {};
  alignas(32) double increment[2 * kPhaserSections] = {};
};

struct PhaserChannel {
  double memory = 0.0;
  float bass[2] = {0.0F, 0.0F};
};

struct StereoPhaser {
  PhaserSections sections;
  PhaserChannel channel[2];
  double phase = 0.0;
  double envelope = 0.0;
  double attack = 0.0;
  double release = 0.0;
  double weights[4] = {0.0, 0.0, 0.0, 0.0};
  double weight_glide = 0.0;
  std::uint64_t stage_choice = 0;
  std::uint64_t period = 1;
  std::uint64_t countdown = 0;
  double cached_spread = 0.0;
  double factors[kPhaserSections] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  double regeneration = 0.0;
  double damping = 1.0;
  double trim = 1.0;
  float bass = 0.0F;
  float mix = 0.0F;
  std::array<double, kStereoPhaserParameters> parameters{};
  float rate = 48000.0F;
  bool initialised = false;
};

std::array<double, kStereoPhaserParameters> stereo_phaser_defaults();

StereoPhaser stereo_phaser_new(std::span<const double, kStereoPhaserParameters> parameters,
                               float rate_hz);
void stereo_phaser_update(StereoPhaser& phaser,
                          std::span<const double, kStereoPhaserParameters> parameters);
std::pair<float, float> stereo_phaser_tick(StereoPhaser& phaser, float left, float right,
                                           double tempo_bpm) MERROW_NONBLOCKING;
// States, phase and envelope to 0, the next frame computes coefficients afresh, weights
// one-hot at the current choice.
void stereo_phaser_reset(StereoPhaser& phaser) MERROW_NONBLOCKING;

struct ModulationPhaser {
  float x1[kPhaserSections] = {};
  float x2[kPhaserSections] = {};
  float y1[kPhaserSections] = {};
  float y2[kPhaserSections] = {};
  std::uint32_t stages = 2;
  float angle = 0.0F;
  float rate = 0.3F;
  float depth = 0.8F;
  float feedback = 0.5F;
  float mix = 0.6F;
  float sample_rate = 48000.0F;
};

// Stages 2..12; rate Hz 0.01..16, depth and mix 0..1, feedback -0.95..0.95 (not finite:
// the node defaults 0.3, 0.8, 0.5, 0.6).
ModulationPhaser modulation_phaser_new(std::uint32_t stages, float rate_hz, float depth,
                                       float feedback, float mix, float sample_rate);
float modulation_phaser_tick(ModulationPhaser& phaser, float input) MERROW_NONBLOCKING;

}  // namespace fx_core
