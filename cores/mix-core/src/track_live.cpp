/*
 * Prepares per-track live controls: a pan position becomes two channel gains, and a cutoff becomes
 * a high-pass design. track_live_apply clamps the settings, redesigns the filter only for a
 * noticeable move, and records what it applied.
 */
#include "mix-core/track_live.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fx-core/primitives/sample_guard.hpp"

namespace mix_core {
namespace {

constexpr float kPanCeiling = 1.18f;
constexpr double kLiveHighPassQ = 0.707;
// A move smaller than this keeps the current design.
constexpr float kRedesignHz = 0.25f;

}  // namespace

TrackLiveSettings track_live_clamp(const TrackLiveSettings& in) noexcept {
  TrackLiveSettings out;
  out.pan = std::clamp(fx_core::finite_or_zero(in.pan), -1.0f, 1.0f);
  const float hp = fx_core::finite_or_zero(in.high_pass);
  // Non-finite input was already turned into 0, so it ends up as "off" too.
  out.high_pass = hp < 20.0f ? 0.0f : std::min(hp, 260.0f);
  out.level = std::clamp(fx_core::finite_or_zero(in.level), 0.0f, 1.0f);
  return out;
}

TrackLive track_live_new(double rate_hz) noexcept {
  TrackLive track;
  track.sample_rate = std::isfinite(rate_hz) ? std::clamp(rate_hz, 8000.0, 384000.0) : 48000.0;
  return track;
}

void track_live_apply(TrackLive& track,
                      const TrackLiveSettings& settings) noexcept MERROW_NONBLOCKING {
  const TrackLiveSettings s = track_live_clamp(settings);
  // Switching off keeps the last design and designed_hz, so returning to the same cutoff costs no
  // redesign.
  if (s.high_pass >= 20.0f) {
    const float hz = std::min(s.high_pass, static_cast<float>(0.44 * track.sample_rate));
    if (std::fabs(hz - track.designed_hz) > kRedesignHz) {
      track.high_pass = fx_core::biquad_highpass(hz, track.sample_rate, kLiveHighPassQ);
      track.designed_hz = hz;
    }
  }
  // Maps pan -1..1 to an angle of 0 to a quarter turn. Centre gives sqrt2 * cos(45 degrees) = 1 on
  // both sides; hard left would give 1.414 and is capped at 1.18.
  const double a = (static_cast<double>(s.pan) + 1.0) * std::numbers::pi / 4.0;
  track.pan_left = std::min(static_cast<float>(std::numbers::sqrt2 * std::cos(a)), kPanCeiling);
  track.pan_right = std::min(static_cast<float>(std::numbers::sqrt2 * std::sin(a)), kPanCeiling);
  track.applied = s;
}

void strip_meter_clear(TrackLive& track) noexcept MERROW_NONBLOCKING { track.meter_peak = {}; }

}  // namespace mix_core
