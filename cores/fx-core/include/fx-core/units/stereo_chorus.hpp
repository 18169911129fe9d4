// The stereo chorus (graph unit kind 8) and the rack's chorus engine.
//
// Up to four voices read a left and a right history line (78 ms each) at delays swept by a
// sine/triangle oscillator: per voice a phase offset and a fixed tap, a slow quadrature
// drift, and a 24 ms smoothstep crossfade whenever the base delay or the tap spread
// changes. The wet sum passes the wet filter pair (low cut, high cut, width), a wet gain and
// the dry/wet mix. The oscillator runs free in Hz or at a number of beats of the tempo.
//
// Until the first tick (and after a reset) settings take effect at once; after it they glide
// (18 ms) toward their new values. The chorus engine wraps a chorus built for a rate in an
// on/off mix glide (12 ms) and always feeds it the dry signal so its lines stay current.
//
// Settings in ms, Hz, degrees, dB and linear amounts as the fields say. Input that is not
// finite is stored in the lines as silence.
//
// Threads: built at prepare time (allocates the two lines); update, tempo, tick and reset
// run on the audio thread and neither allocate nor wait.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "fx-core/primitives/unit_storage.hpp"
#include "fx-core/primitives/wet_filter.hpp"
#include "fx-core/units/studio_compressor.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kStereoChorusParameters = 15;

struct StereoChorusSettings {
  double rate = 0.65;          // Hz, 0.02..12
  double cycle_beats = 0.0;    // 0..16, 0 = free rate
  double base_delay = 9.0;     // ms, 2..48
  double excursion = 3.2;      // ms, 0..12
  double tap_spread = 7.0;     // ms, 0..18
  double phase_spread = 0.9;   // 0..1
  double right_phase = 110.0;  // degrees, 0..180
  double blend = 0.0;          // sine 0 .. triangle 1
  double drift = 0.18;         // 0..1
  double wet_low_cut = 120.0;  // Hz, 0..2400, 0 = off
  double wet_high_cut = 9600.0;  // Hz, 0..20000, 0 = off
  double wet_width = 1.0;      // 0..2
  double wet_gain_db = 0.0;    // -18..12
  double dry_wet = 0.36;       // 0..1
  std::uint8_t voices = 3;     // 1..4
  friend bool operator==(const StereoChorusSettings&, const StereoChorusSettings&) = default;
};

// Clamps each field to its range; a field that is not finite takes its default; voices 0
// count as 1 and above 4 as 4.
StereoChorusSettings stereo_chorus_settings_sanitize(const StereoChorusSettings& settings);

// The graph's fifteen node values (node order: voices, rate, excursion, base delay, tap
// spread, phase spread, right phase, blend, drift, low cut, high cut, width, wet gain,
// dry/wet, cycle in beats) as settings; voices clamped to 0..255 and truncated.
StereoChorusSettings stereo_chorus_settings_from_node(
    std::span<const double, kStereoChorusParameters> values);

struct ChorusDelayPair {
  double base = 0.0;  // samples
  double tap = 0.0;   // samples
  friend bool operator==(const ChorusDelayPair&, const ChorusDelayPair&) = default;
};


// What the voices' read delays depend on in a frame.
struct ChorusVoiceKey {
  double phase = std::numeric_limits<double>::quiet_NaN();
  double drift_phase = 0.0;
  double phase_spread = 0.0;
  double right_phase = 0.0;
  double blend = 0.0;
  double drift = 0.0;
  double excursion = 0.0;
  ChorusDelayPair pair;
};

struct StereoChorus {
  HistoryBuffer left;
  HistoryBuffer right;
  SmoothedValue voice_gain[4];  // snapping
  ChorusDelayPair target_pair;
  ChorusDelayPair current_pair;
  ChorusDelayPair previous_pair;
  std::uint64_t fade_position = 0;
  std::uint64_t fade_length = 0;
  double rate = 48000.0;
  double tempo = 120.0;
  StereoChorusSettings settings;
  double phase = 0.0;
  double drift_phase = 0.0;
  SmoothedValue increment;    // cycles per sample
  SmoothedValue excursion;    // samples
  SmoothedValue phase_spread;
  SmoothedValue right_phase;  // cycles
  SmoothedValue blend;
  SmoothedValue drift;        // cycles
  SmoothedValue dry_wet;      // snapping
  SmoothedValue wet_gain;     // linear
  WetFilterPair wet;
  double max_delay = 0.0;     // longest read the lines allow, samples
  // Both lines hold 5 samples or more and int32 addresses them and every read: the voices
  // are read in lanes. Fixed at construction.
  bool reads_in_lanes = false;
  bool started = false;
  // Every glide above sat on its target at the last tick, so stepping them changes nothing;
  // cleared whenever a target is set (apply, tempo).
  bool glides_resting = false;
  // gain / sum of gains, set with the glides. 0 exactly where the gain is 0: a gain that is
  // not 0 is at least 1e-9 (below, it snaps to 0) or one 18 ms glide step up from 0 at an
  // audio rate, and the sum is at most 4, so its share stays far above float's smallest.
  float voice_share[4] = {0.0F, 0.0F, 0.0F, 0.0F};
  // The voices' read delays (samples, left 0..3 and right 4..7) for the frames ahead,
  // worked out together while the glides rest and no crossfade runs. A tick takes the next
  // entry only when it finds the glides still resting (apply, tempo and reset all clear
  // `glides_resting`) and reads at the current pair without a crossfade; any other tick
  // drops them, so the entries always follow the frames they were worked out for.
  static constexpr std::size_t kAheadFrames = 8;
  std::uint32_t ahead_count = 0;
  std::uint32_t ahead_next = 0;
  alignas(32) double ahead[kAheadFrames][8] = {};
};

// Lines from the layout (its rate is the chorus rate), settings applied at once.
StereoChorus stereo_chorus_new(const StereoHistoryLayout& layout,
                               const StereoChorusSettings& settings);
void stereo_chorus_update(StereoChorus& chorus, const StereoChorusSettings& settings);
void stereo_chorus_apply(StereoChorus& chorus);
// Only a positive finite tempo that differs from the stored one changes anything.
void stereo_chorus_tempo_changed(StereoChorus& chorus, double tempo_bpm) MERROW_NONBLOCKING;
// The graph passes the tempo before every frame: the usual unchanged tempo costs a compare.
inline void stereo_chorus_set_tempo(StereoChorus& chorus, double tempo_bpm) MERROW_NONBLOCKING {
  if (tempo_bpm == chorus.tempo) return;
  stereo_chorus_tempo_changed(chorus, tempo_bpm);
}
std::pair<float, float> stereo_chorus_tick(StereoChorus& chorus, bool enabled, float left,
                                           float right) MERROW_NONBLOCKING;
// Lines and phases cleared, glides at their targets, fades ended; settings stay.
void stereo_chorus_reset(StereoChorus& chorus) MERROW_NONBLOCKING;

struct ChorusEngine {
  SmoothedValue mix;  // snapping, 12 ms
  StereoChorus chorus;
  bool running = false;
};

// A chorus with the default settings at the rate clamped to 8000..384000 (48000 when not
// finite), switched off.
ChorusEngine chorus_engine_new(float rate_hz);
void chorus_update_enabled(ChorusEngine& engine, bool enabled,
                           const StereoChorusSettings& settings);
// The chorus hears the dry pair; the result mixes it into the (in left, in right) pair.
std::pair<float, float> chorus_engine_tick(ChorusEngine& engine, float dry_left, float dry_right,
                                           float in_left, float in_right) MERROW_NONBLOCKING;
// Running cleared, chorus reset, the mix at its target: a reset keeps on/off but drops a
// switch in progress.
void chorus_engine_clear(ChorusEngine& engine) MERROW_NONBLOCKING;

// Stores the value clamped to 0..2.
void chorus_clamp_width(float& width, float value);

}  // namespace fx_core
