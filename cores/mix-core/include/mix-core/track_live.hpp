// Live track settings: the pan, high-pass filter and level of a track the engine can
// change while the player runs.
//
// `track_live_apply` clamps every value (never rejects): pan -1..1, high-pass 0 (off) or
// 20..260 Hz, level 0..1; a value that is not finite becomes 0. The high-pass is designed
// again only when its frequency moves by more than 0.25 Hz, so a slowly moving control
// does not redesign it every block. Pan gains follow the constant-power law with a 1.18
// ceiling: left = min(sqrt 2 x cos a, 1.18), right = min(sqrt 2 x sin a, 1.18) with
// a = (pan + 1) x pi / 4, so both are 1 at the centre.
//
// Thread rules: `track_live_new` may run anywhere; `track_live_apply` and
// `strip_meter_clear` never allocate, lock or wait and run on the audio thread.
#pragma once

#include <array>

#include "fx-core/primitives/biquad.hpp"
#include "sync-core/nonblocking.hpp"

namespace mix_core {

struct TrackLiveSettings {
  float pan = 0.0f;        // -1 (left) .. 1 (right)
  float high_pass = 0.0f;  // Hz: 0 off, else 20..260; below 20 means off
  float level = 1.0f;      // 0..1, handed to the mixer

  friend bool operator==(const TrackLiveSettings&, const TrackLiveSettings&) = default;
};

struct TrackLive {
  double sample_rate = 48000.0;
  fx_core::BiquadCoefficients high_pass;  // identity until first designed
  std::array<float, 2> x1{}, x2{}, y1{}, y2{};
  float designed_hz = 0.0f;  // frequency of the current design; 0: never designed
  float pan_left = 1.0f;
  float pan_right = 1.0f;
  TrackLiveSettings applied;          // the clamped settings
  std::array<float, 2> meter_peak{};  // left and right peaks
};

// Clamped settings: not finite becomes 0; pan -1..1; high_pass below 20 becomes 0, above
// 260 becomes 260; level 0..1.
TrackLiveSettings track_live_clamp(const TrackLiveSettings& settings) noexcept;

// A live track at `rate_hz` (8000..384000, 48000 when not finite), centred, filter off.
TrackLive track_live_new(double rate_hz) noexcept;

// Clamps `settings`; with the high-pass on, limits it to 0.44 x rate and designs it (Q
// 0.707) when it differs by more than 0.25 Hz from the last design; sets the pan gains;
// stores the clamped settings.
void track_live_apply(TrackLive& track,
                      const TrackLiveSettings& settings) noexcept MERROW_NONBLOCKING;

// Clears the track's meter values.
void strip_meter_clear(TrackLive& track) noexcept MERROW_NONBLOCKING;

}  // namespace mix_core
