/*
 * Turns a set of mastering-style settings into the working state of a chain of four filters, a
 * reverb and a compressor. Settings go through studio_chain_clamp first, are stored in
 * chain.applied, and configure then derives filter coefficients and effect parameters from that
 * stored copy. Creation and later changes share this path, so the order of store, then configure,
 * matters. Resetting clears the running signal state and the meters but keeps the settings and the
 * designs.
 */
#include "mix-core/studio_chain.hpp"

#include <algorithm>
#include <cmath>

namespace mix_core {
namespace {

constexpr double kLowShelfHz = 85.0;
constexpr double kPresenceHz = 320.0;
constexpr double kAirHz = 9500.0;
constexpr double kShelfQ = 0.707;
constexpr double kPresenceQ = 0.95;
constexpr double kHighPassQ = 0.707;

// The finite test comes first because std::clamp hands a NaN straight back. An infinity also takes
// the fallback, not the nearer bound.
float clamp_or(float v, float lo, float hi, float fallback) noexcept {
  if (!std::isfinite(v)) return fallback;
  return std::clamp(v, lo, hi);
}

double chain_rate(double rate_hz) noexcept {
  if (!std::isfinite(rate_hz)) return 48000.0;
  return std::clamp(rate_hz, 8000.0, 384000.0);
}

// The upper limit stays under half the sample rate, where a filter design stops making sense. At
// 8000 Hz it is 3520 Hz, so the 9500 Hz air shelf moves down to 3520.
double design_frequency(double hz, double rate) noexcept { return std::clamp(hz, 20.0, 0.44 * rate); }

void clear_history(ChainFilter& f) noexcept {
  f.x1 = {};
  f.x2 = {};
  f.y1 = {};
  f.y2 = {};
}

// Reads chain.applied, so the clamped settings must be stored before the call. Only coefficients
// are assigned to the filters; their sample history carries on through a settings change.
void configure(StudioChain& chain) noexcept {
  const StudioChainSettings& s = chain.applied;
  const double rate = chain.sample_rate;
  chain.low_shelf.coefficients =
      fx_core::biquad_low_shelf(design_frequency(kLowShelfHz, rate), s.low_gain, rate, kShelfQ);
  chain.presence.coefficients = fx_core::biquad_peaking(design_frequency(kPresenceHz, rate),
                                                        s.presence_gain, rate, kPresenceQ);
  chain.air.coefficients =
      fx_core::biquad_high_shelf(design_frequency(kAirHz, rate), s.air_gain, rate, kShelfQ);
  // The clamp yields either 0 or 60 to 220, so this test means "switched on". When off, the old
  // coefficients stay, and only applied.high_pass tells the two states apart.
  if (s.high_pass >= 60.0f) {
    chain.high_pass.coefficients =
        fx_core::biquad_highpass(design_frequency(s.high_pass, rate), rate, kHighPassQ);
  }
  fx_core::dattorro_set_decay(chain.reverb, s.reverb_decay);
  fx_core::dattorro_set_damping(chain.reverb, s.reverb_damping);
  fx_core::studio_compressor_set_dynamics(chain.compressor, s.compressor_threshold,
                                          s.compressor_ratio, kChainAttackMs, kChainReleaseMs,
                                          kChainKneeDb, s.compressor_makeup);
}

}  // namespace

StudioChainSettings studio_chain_clamp(const StudioChainSettings& in) noexcept MERROW_NONBLOCKING {
  StudioChainSettings out = in;
  out.reverb_send = clamp_or(in.reverb_send, 0.0f, 0.6f, 0.16f);
  out.reverb_decay = clamp_or(in.reverb_decay, 0.15f, 0.92f, 0.54f);
  out.reverb_damping = clamp_or(in.reverb_damping, 0.1f, 0.95f, 0.48f);
  out.low_gain = clamp_or(in.low_gain, -6.0f, 6.0f, 0.0f);
  out.presence_gain = clamp_or(in.presence_gain, -6.0f, 4.0f, 0.0f);
  out.air_gain = clamp_or(in.air_gain, -6.0f, 6.0f, 0.0f);
  out.saturation = clamp_or(in.saturation, 0.0f, 1.0f, 0.0f);
  out.stereo_width = clamp_or(in.stereo_width, 0.5f, 1.6f, 1.0f);
  // Up to 20 Hz counts as off and becomes 0; a request of 30 is raised to 60 and one of 300
  // lowered to 220.
  out.high_pass = (!std::isfinite(in.high_pass) || in.high_pass <= 20.0f)
                      ? 0.0f
                      : std::clamp(in.high_pass, 60.0f, 220.0f);
  out.compressor_threshold = clamp_or(in.compressor_threshold, -30.0f, -4.0f, -15.5f);
  out.compressor_ratio = clamp_or(in.compressor_ratio, 1.2f, 6.0f, 2.2f);
  out.compressor_makeup = clamp_or(in.compressor_makeup, -3.0f, 6.0f, 1.2f);
  out.output_ceiling = clamp_or(in.output_ceiling, 0.5f, 0.99f, 0.94f);
  return out;
}

StudioChain studio_chain_new(double rate_hz) {
  const double rate = chain_rate(rate_hz);
  // Defaults take the same clamp as user settings, so applied is within range from the start.
  const StudioChainSettings defaults = studio_chain_clamp(StudioChainSettings{});
  fx_core::DynamicsSettings dynamics{defaults.compressor_threshold, defaults.compressor_ratio,
                                     kChainAttackMs, kChainReleaseMs, kChainKneeDb,
                                     defaults.compressor_makeup};
  StudioChain chain{
      .sample_rate = rate,
      .low_shelf = {},
      .presence = {},
      .air = {},
      .high_pass = {},
      .reverb = fx_core::dattorro_reverb_new(static_cast<float>(rate)),
      .compressor = fx_core::studio_compressor_new(dynamics, static_cast<float>(rate)),
      .applied = defaults,
      .meter_peak = {},
      .meter_reduction_db = 0.0f,
      .output_gain = 1.0f,
  };
  // The filters above start out empty; without this call they would have no design until the first
  // apply.
  configure(chain);
  return chain;
}

void studio_chain_apply(StudioChain& chain,
                        const StudioChainSettings& settings) noexcept MERROW_NONBLOCKING {
  chain.applied = studio_chain_clamp(settings);
  configure(chain);
}

// Leaves applied and the coefficients alone, so the chain needs no new configure afterwards.
void studio_chain_reset(StudioChain& chain) noexcept MERROW_NONBLOCKING {
  clear_history(chain.low_shelf);
  clear_history(chain.presence);
  clear_history(chain.air);
  clear_history(chain.high_pass);
  fx_core::dattorro_reset(chain.reverb);
  fx_core::studio_compressor_reset(chain.compressor);
  chain.meter_peak = {};
  chain.meter_reduction_db = 0.0f;
  chain.output_gain = 1.0f;
}

}  // namespace mix_core
