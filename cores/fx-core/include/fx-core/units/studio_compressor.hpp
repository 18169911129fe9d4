// Studio compressor: a stereo compressor on three dynamics records (linked, left, right).
//
// The key (sidechain) signal passes a gliding low cut and high cut; the detector blends
// peak and RMS; the stereo link glides continuously between the linked record and the two
// per-channel ones; the input can be summed to mono; listen lets the caller hear the key.
// The compressor does not apply its gains: each frame returns the processed input, the two
// linear gains (makeup included), the key pair and the listen amount, and the caller mixes.
//
// Until the first tick (and again after reset) option changes take effect at once; after
// it they glide (RMS and blend 12 ms, link 16 ms, listen 8 ms, channels 12 ms).
//
// Threads: built at prepare time; setters, tick and reset run between frames on the thread
// that owns the compressor and neither allocate nor wait.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/primitives/wet_filter.hpp"
#include "fx-core/units/dynamics.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

// A one-pole smoothed parameter.
struct SmoothedValue {
  double current = 0.0;
  double target = 0.0;
  double coefficient = 1.0;  // per sample; 1 jumps
};

// 1 - e^(-1 / (seconds x max(rate, 1))), exactly 1 for a product at most 2^-52 or infinite.
double smoothing_coefficient(double seconds, double rate_hz);
inline void smoothed_step(SmoothedValue& v) {
  if (v.coefficient == 1.0) {
    v.current = v.target;
    return;
  }
  // Settled: the step would give the same value (a negative zero would turn positive).
  if (v.current == v.target && !std::signbit(v.current)) return;
  const double diff = v.target - v.current;
  v.current = std::isfinite(diff) ? v.current + v.coefficient * diff
                                  : v.coefficient * v.target + (1.0 - v.coefficient) * v.current;
}
void smoothed_snap(SmoothedValue& value);

struct CompressorDetectorOptions {
  float key_low_cut_hz = 0.0F;   // 0: off
  float key_high_cut_hz = 0.0F;  // 0: off
  float rms_ms = 12.0F;          // 1..80
  float rms_blend = 0.0F;        // 0 peak .. 1 RMS
  float range_db = 0.0F;         // 0..72, 0 = no limit
  float hold_ms = 0.0F;          // 0..500
  float program = 0.0F;          // 0..1
  float stereo_link = 1.0F;      // 0..1
  bool listen = false;
};

struct StudioCompressor {
  double mean_square[2] = {0.0, 0.0};
  WetFilterPair key;
  double rate = 48000.0;
  SmoothedValue rms;
  SmoothedValue blend;
  DynamicsRecord linked;
  DynamicsRecord left;
  DynamicsRecord right;
  SmoothedValue link;
  SmoothedValue listen;
  SmoothedValue channels;
  CompressorDetectorOptions options;
  bool options_applied = false;
  float meter_db = 0.0F;  // gain reduction, 0 or negative
  bool started = false;
};

struct CompressorFrame {
  float input[2] = {0.0F, 0.0F};  // processed input (mono-summed when asked)
  float gain[2] = {1.0F, 1.0F};   // linear, makeup included
  float key[2] = {0.0F, 0.0F};    // filtered sidechain
  float listen = 0.0F;            // 0..1
};

// Rate clamped to 8000..384000 (48000 when not finite). Starts linked, stereo,
// peak-detecting, without key filters, hold, range or program release.
StudioCompressor studio_compressor_new(DynamicsSettings settings, float rate_hz);

// Replaces the six dynamics values of all three records (no-op when they equal the linked
// record's); envelopes, hold counters and program states stay.
void studio_compressor_set_dynamics(StudioCompressor& c, float threshold_db, float ratio,
                                    float attack_ms, float release_ms, float knee_db,
                                    float makeup_db);

// Applies detector options (no-op when equal to the last applied ones).
void studio_compressor_set_detector(StudioCompressor& c, const CompressorDetectorOptions& o);

// Stereo (true) or mono-summed (false) processing.
void studio_compressor_set_channels(StudioCompressor& c, bool stereo);

CompressorFrame studio_compressor_tick(StudioCompressor& c, float left,
                                       float right) MERROW_NONBLOCKING;

// Clears running state and snaps smoothed values to their targets; options, settings and
// coefficients stay.
void studio_compressor_reset(StudioCompressor& c);

// The effect graph's compressor node. Its 16 values (f64, graph order): 0 threshold dB,
// 1 ratio, 2 attack ms, 3 release ms, 4 knee dB, 5 makeup dB, 6 parallel dry/wet, 7 key low
// cut Hz, 8 key high cut Hz, 9 RMS ms, 10 peak/RMS blend, 11 range dB, 12 hold ms,
// 13 program release, 14 stereo link, 15 listen (on at 0.5 or more). A list shorter than 16
// is a programming error, counted as "compressor node values: index out of range"
// (sync-core/checked.hpp): the node gets default dynamics and mix 0, which passes its input
// (reported once on standard error), and an update ignores such a list.
inline constexpr std::size_t kCompressorNodeValueCount = 16;

struct CompressorNode {
  std::array<float, kCompressorNodeValueCount> cache{};
  StudioCompressor compressor;
  float mix = 1.0F;
};

CompressorNode compressor_node_new(std::span<const double> values, float rate_hz);

// Applies only the groups whose values changed bit for bit since the last call.
void compressor_node_update(CompressorNode& node, std::span<const double> values);

// One frame: input, wet (input x gains) or their parallel mix, then crossfaded toward the
// key pair by the listen amount.
std::pair<float, float> compressor_node_tick(CompressorNode& node, float left,
                                             float right) MERROW_NONBLOCKING;

// Frames [0, n) of the two channels in place: the very samples `compressor_node_tick` gives
// frame by frame. While every glide rests (linked, stereo, listen off, key filters off) the
// gain computer and the gains run over the whole block, so their logarithms and powers do
// not wait on each other; other frames go through `compressor_node_tick`.
void compressor_node_process(CompressorNode& node, float* left, float* right,
                             std::size_t n) MERROW_NONBLOCKING;

}  // namespace fx_core
