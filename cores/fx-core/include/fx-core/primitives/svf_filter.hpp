// The state-variable filter shared by the effect units (trapezoidal integration), its
// retuning as a band filter or a bell, and the bell's analytic response.
//
// One step with input x gives a low-pass, a band-pass (k x band is unity at the centre)
// and a high-pass (x - k x band - low). Frequencies in Hz, gains in dB.
//
// Threads: plain values owned by one thread; retuning and stepping neither allocate nor
// wait. `filter_response_db` is pure.
#pragma once

#include "fx-core/primitives/sample_guard.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

struct SvfFilter {
  double rate = 48000.0;
  double frequency = 1000.0;
  double k = 1.0;  // damping, 1 / Q
  double g = 0.0;  // tan(pi x frequency / rate)
  double a1 = 0.0, a2 = 0.0, a3 = 0.0;
  double ic1 = 0.0, ic2 = 0.0;
};

// Subnormal integrator states set to 0.
inline void svf_flush_states(SvfFilter& filter) noexcept {
  filter.ic1 = flushed(filter.ic1);
  filter.ic2 = flushed(filter.ic2);
}

struct SvfOutput {
  double band = 0.0;
  double low = 0.0;
};

// A filter at max(rate, 8000) Hz (48000 when not finite), 1000 Hz, Q 1, states cleared.
SvfFilter filter_new_for_rate(float rate_hz);

// Retunes as a band filter: nonfinite frequency -> 1000 Hz, nonfinite Q -> 1; frequency
// clamped to 20..0.45 x rate, Q to 0.25..32. Integrator states stay.
void filter_set_frequency_q(SvfFilter& filter, double frequency_hz, double q);

// Retunes as a bell and returns m = A^2 - 1 (bell output x + m k band, centre gain
// 10^(gain / 20)). Frequency as above; Q nonfinite -> 1, 0.25..32; gain nonfinite -> 0,
// at least -48 dB, and A = 10^1.2 above 48 dB. k = 1 / (Q A). tan runs only when the
// frequency changes.
double svf_set_bell(SvfFilter& filter, double frequency_hz, double q, double gain_db);

// One step; updates the integrator states. Inline: the crossovers step it several times a
// frame.
inline SvfOutput svf_step(SvfFilter& f, double x) noexcept MERROW_NONBLOCKING {
  const double s = x - f.ic2;
  const double band = f.a1 * f.ic1 + f.a2 * s;
  const double low = f.ic2 + f.a2 * f.ic1 + f.a3 * s;
  f.ic1 = 2.0 * band - f.ic1;
  f.ic2 = 2.0 * low - f.ic2;
  return {band, low};
}

struct BandSplit {
  double low = 0.0;
  double high = 0.0;
};

// One step of a two-filter crossover (both tuned to the crossover at Q 0.7071067811865476):
// low is the second filter's low-pass of the first's, high = x - 2 k band1 - low2, so that
// low + high is the first filter's all-pass response of x (a fourth-order Linkwitz-Riley
// low band). Subnormal states are stored as 0.
inline BandSplit band_split_tick(SvfFilter& first, SvfFilter& second, double x) noexcept MERROW_NONBLOCKING {
  const SvfOutput a = svf_step(first, x);
  const SvfOutput b = svf_step(second, a.low);
  svf_flush_states(first);
  svf_flush_states(second);
  return {b.low, x - 2.0 * first.k * a.band - b.low};
}

// Magnitude in dB of the `svf_set_bell` bell at `at_hz` (0 at or above half the rate, or
// for an `at_hz` that is not a positive normal number).
double filter_response_db(float rate_hz, double frequency_hz, double q, double gain_db,
                          double at_hz);

}  // namespace fx_core
