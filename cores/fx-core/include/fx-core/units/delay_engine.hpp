// The delay engine: the echo of the rack's vocal delay module and of the graph's echo node.
// Two lines with one shared write position, a delay time that glides toward its target by
// at most half a sample per frame, an extra delay for one side (the L/R offset, gliding by
// at most a quarter sample per frame), feedback through a one-pole low-pass with optional
// ping-pong crossing, the wet filter pair with stereo width, and a gliding dry/wet mix.
//
// Settings: delay ms (not finite 350, negative 0; at least 1 sample, at most the line
// length - 2), feedback 0..0.98 (0.35), mix 0..1 (0.25, 1 = all wet), feedback low-pass
// 200..0.45 x rate Hz (4500), delay time constant ms (80; 0 or less jumps, above 5000 acts
// as 5000), ping-pong.
//
// Threads: built once (allocates both lines); setters, process and reset belong to the
// thread that owns the engine and neither allocate, lock nor wait.
#pragma once

#include <cstdint>
#include <span>

#include "fx-core/primitives/unit_storage.hpp"
#include "fx-core/primitives/wet_filter.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

struct DelayEngineSettings {
  double delay_ms = 350.0;
  double feedback = static_cast<double>(0.35F);
  double mix = 0.25;
  double feedback_lowpass_hz = 4500.0;
  double time_constant_ms = 80.0;
  bool ping_pong = false;
};

// The rack module's single-precision twin.
struct DelayEngineSettingsF32 {
  float delay_ms = 350.0F;
  float feedback = 0.35F;
  float mix = 0.25F;
  float feedback_lowpass_hz = 4500.0F;
  float time_constant_ms = 80.0F;
  bool ping_pong = false;
};

// n = ceil(capacity ms x rate / 1000) (single precision), at least 12; lines of n + 4.
struct EchoLayout {
  std::uint64_t line_samples = 16;
  StorageSize total;
  float rate = 48000.0F;
};

// Fails with CapacityOverflow when the line cannot be addressed.
std::expected<EchoLayout, LayoutError> echo_layout(float capacity_ms, float rate_hz);

struct DelayEngine {
  double rate = 48000.0;
  double delay = 1.0;  // samples
  double delay_target = 1.0;
  double delay_coefficient = 1.0;
  double feedback = 0.35;
  double feedback_target = 0.35;
  double mix = 0.25;
  double mix_target = 0.25;
  double glide_coefficient = 1.0;  // feedback and mix, 15 ms
  double lowpass_coefficient = 0.0;
  double lowpass_state[2] = {0.0, 0.0};
  HistoryBuffer left;  // equal capacities; their positions move together
  HistoryBuffer right;
  double samples_per_ms = 48.0;
  double offset_coefficient = 1.0;
  double offset = 0.0;  // samples; positive delays the right side
  double offset_target = 0.0;
  bool offset_started = false;
  WetFilterPair wet;  // low cut, high cut and width
  bool ping_pong = false;
  bool processed = false;
};

DelayEngine delay_engine_build(const EchoLayout& layout, const DelayEngineSettings& settings);
// Capacity at least 1 ms, rate at least 1000 Hz (not a number: 1 ms, 1000 Hz).
DelayEngine delay_engine_new(float capacity_ms, float rate_hz);

// Applies settings as targets; before the first processed block (since building or a
// reset) the delay, feedback and mix land at once.
void delay_engine_smoothing(DelayEngine& engine, const DelayEngineSettings& settings);
void delay_engine_set_params(DelayEngine& engine, const DelayEngineSettingsF32& settings);
// As set_params, then delay, feedback and mix jump to their targets.
void delay_engine_set_params_alt(DelayEngine& engine, const DelayEngineSettingsF32& settings);
void delay_engine_set_filters(DelayEngine& engine, double low_cut_hz, double high_cut_hz,
                              double width);
// Left/right offset, clamped to -100..100 ms.
void delay_engine_set_offset(DelayEngine& engine, double offset_ms);
void delay_engine_reset(DelayEngine& engine);

// min(left, right) frames in place. Input that is not finite never enters the lines.
void delay_engine_process(DelayEngine& engine, std::span<float> left,
                          std::span<float> right) MERROW_NONBLOCKING;

}  // namespace fx_core
