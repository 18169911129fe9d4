// Engines behind built-in graph nodes: the modulation chorus of `Chorus` nodes, the
// sample-peak limiter with its optional compressor stage inside `StereoBus` nodes, and the
// `StereoImager` (bass mono, side shelf, trims, width and an image monitor).
//
// Threads: plain values owned by one thread. Construction allocates (the chorus line);
// configure, update, tick, process and reset neither allocate nor wait.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "fx-core/primitives/unit_storage.hpp"
#include "fx-core/units/dynamics.hpp"
#include "fx-core/units/master_section.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

// The last step of a compressor that can listen to its key: the pair unchanged at amount
// exactly 0, the listen pair at exactly 1, else pair + (listen - pair) x amount.
inline std::pair<float, float> compressor_listen_blend(float amount, std::pair<float, float> listen,
                                                       std::pair<float, float> pair) noexcept {
  if (amount == 0.0F) return pair;
  if (amount == 1.0F) return listen;
  return {pair.first + (listen.first - pair.first) * amount, pair.second + (listen.second - pair.second) * amount};
}

struct ChorusSettings {
  std::uint64_t voices = 3;  // 1..4
  float rate_hz = 0.8F;      // 0.01..16
  float depth = 0.5F;        // 0..1
  float spread = 0.7F;       // 0..1, voice phase spread
  float mix = 0.35F;         // 0..1
  float base_delay_ms = 14.0F;  // 1..30
  float excursion_ms = 6.0F;    // 0..12
};

struct GraphChorusEngine {
  HistoryBuffer line;  // 60 ms plus 8 samples
  std::uint64_t nonzero = 0;
  ChorusSettings settings;
  float phase = 0.0F;  // radians
  float rate = 48000.0F;
  float depth = 0.5F;
  float depth_target = 0.5F;
  float depth_coefficient = 1.0F;  // 25 ms
  float mix = 0.35F;
  float mix_target = 0.35F;
  float mix_coefficient = 1.0F;  // 15 ms
};

ChorusSettings chorus_default_settings();
// Voices 0 -> 1, above 4 -> 4; non-finite values take the defaults, then clamps.
ChorusSettings chorus_sanitize(ChorusSettings settings);
GraphChorusEngine chorus_engine_create(const ChorusSettings& settings, float rate_hz);
// Depth and mix glide to the new values.
void chorus_engine_configure(GraphChorusEngine& engine, const ChorusSettings& settings) MERROW_NONBLOCKING;
// Depth and mix jump.
void chorus_engine_apply_now(GraphChorusEngine& engine, const ChorusSettings& settings) MERROW_NONBLOCKING;
// A mono block in place.
void chorus_engine_process(GraphChorusEngine& engine, std::span<float> samples) MERROW_NONBLOCKING;
void chorus_engine_reset(GraphChorusEngine& engine) MERROW_NONBLOCKING;

struct PeakLimiterSettings {
  std::uint32_t compressor = 0;  // on when non-zero
  float threshold_db = -20.0F;
  float ratio = 4.0F;
  float attack_ms = 10.0F;
  float release_ms = 120.0F;
  float knee_db = 6.0F;
  float makeup_db = 0.0F;
  float ceiling = 0.95F;  // linear
  float guard_release_ms = 60.0F;
};

struct PeakLimiter {
  bool compressor_enabled = false;
  DynamicsRecord compressor;
  PeakGuardState guard;
  float rate = 48000.0F;
};

PeakLimiter peak_limiter_new(const PeakLimiterSettings& settings, float rate_hz);
void peak_limiter_update(PeakLimiter& limiter, const PeakLimiterSettings& settings) MERROW_NONBLOCKING;
std::pair<float, float> peak_limiter_tick(PeakLimiter& limiter, float left, float right) MERROW_NONBLOCKING;
void peak_limiter_reset(PeakLimiter& limiter) MERROW_NONBLOCKING;

struct StereoImagerSettings {
  double monitor_left = 1.0;  // monitor pair: (1, 0) stereo, (0, 0) mid, (0, 1) side
  double monitor_mid = 0.0;
  double width = 1.0;
  double cutoff_hz = 0.0;  // bass mono, 0 off
  double slope = 0.0;      // 0: 12 dB/oct, 1: 24 dB/oct
  double mid_trim_db = 0.0;
  double shelf_hz = 3500.0;
  double shelf_db = 0.0;
  double output_trim_db = 0.0;
};

struct ImagerSection {
  double ic1 = 0.0, ic2 = 0.0;
  double a1 = 0.0, a2 = 0.0, a3 = 0.0;
  double k = 1.0;
};

struct CountedRamp {
  double current = 0.0;
  double target = 0.0;
  std::uint32_t count = 0;
};

struct StereoImager {
  StereoImagerSettings applied;
  ImagerSection section[4];  // A, B, C (bass mono), D (side shelf)
  CountedRamp engage;
  CountedRamp slope;
  CountedRamp monitor_left;
  CountedRamp monitor_mid;
  double mid_gain = 1.0;
  double output_gain = 1.0;
  double shelf_amplitude = 1.0;
  double rate = 48000.0;
  std::uint32_t ramp_length = 384;
  float width = 1.0F;
};

StereoImagerSettings stereo_imager_settings(std::span<const double> values, double rate);
StereoImager stereo_imager_new(std::span<const double> values, float rate_hz);
void stereo_imager_update(StereoImager& imager, std::span<const double> values) MERROW_NONBLOCKING;
std::pair<float, float> stereo_imager_tick(StereoImager& imager, float left, float right) MERROW_NONBLOCKING;
void stereo_imager_reset(StereoImager& imager) MERROW_NONBLOCKING;

}  // namespace fx_core
