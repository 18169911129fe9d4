// Biquad sections from the audio-EQ cookbook.
//
// Two users with different needs:
// - `RateFilter` is a 64-bit section run in Direct Form I with its own two-sample input
//   and output history per channel (left, right). The stem strip builds three of them and
//   redesigns them in place while an EQ gain glides, so the history is kept across
//   `shelf_gain_design`.
// - `BiquadCoefficients` is a plain 32-bit coefficient set, designed in 64-bit and rounded
//   once. The studio chain runs it in its own filters.
//
// All coefficients are normalised by a0: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
// Frequencies are in Hz, gains in dB, rates in Hz.
//
// Threads: designs are pure and may run on any thread. A `RateFilter` belongs to one
// thread; `rate_filter_process` and `shelf_gain_design` neither allocate nor wait, so they
// may run on the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "sync-core/nonblocking.hpp"

namespace fx_core {

// Filter shape of a rate filter; the numbers are those the stem strip stores.
enum class RateFilterKind : std::uint8_t { Peaking = 0, LowShelf = 1, HighShelf = 2 };

struct BiquadCoefficients64 {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// The cookbook designs themselves, in 64-bit, normalised by a0: the one set every filter of
// this component is designed with. They take their inputs as given (callers clamp them as
// their contract says); a nonfinite input gives nonfinite coefficients.
BiquadCoefficients64 cookbook_lowpass(double frequency_hz, double rate_hz, double q);
BiquadCoefficients64 cookbook_highpass(double frequency_hz, double rate_hz, double q);
BiquadCoefficients64 cookbook_peaking(double frequency_hz, double gain_db, double rate_hz, double q);
BiquadCoefficients64 cookbook_low_shelf(double frequency_hz, double gain_db, double rate_hz, double q);
BiquadCoefficients64 cookbook_high_shelf(double frequency_hz, double gain_db, double rate_hz, double q);

// One Direct Form I history: the last two inputs and outputs of a channel.
struct BiquadHistory {
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

struct RateFilter {
  BiquadCoefficients64 coefficients;
  BiquadHistory history[2];  // left, right
  double rate = 48000.0;     // the clamped rate the section was designed for
};

// Designs a section of `kind` and clears both histories. Clamps: rate to 8000..384000
// (48000 when not finite), frequency to 20..0.45 x rate, gain to -24..24 dB, Q to 0.1..24
// (0.707 when not finite). A nonfinite frequency or gain clamps as its sign says; a NaN
// frequency becomes 20 Hz and a NaN gain 0 dB, so the section stays finite.
RateFilter rate_filter_new(RateFilterKind kind, double frequency_hz, double gain_db, double q,
                           double rate_hz);

// Designs `filter` again with the same clamps at its stored rate; the histories stay, so a
// gliding gain does not click.
void shelf_gain_design(RateFilter& filter, RateFilterKind kind, double frequency_hz, double gain_db,
                       double q);

// One sample of channel `channel` (0 left, 1 right; others are a programming error and
// are taken as right) through the section, Direct Form I. Inline: the stem strip runs
// three of these per channel per frame, and the call would cost more than the arithmetic.
inline double rate_filter_process(RateFilter& filter, std::size_t channel,
                                  double x) MERROW_NONBLOCKING {
  BiquadHistory& h = filter.history[channel == 0 ? 0 : 1];
  const BiquadCoefficients64& c = filter.coefficients;
  const double y = c.b0 * x + c.b1 * h.x1 + c.b2 * h.x2 - c.a1 * h.y1 - c.a2 * h.y2;
  h.x2 = h.x1;
  h.x1 = x;
  h.y2 = h.y1;
  h.y1 = y;
  return y;
}

// One stereo frame through the section; each output rounded to 32-bit.
inline std::pair<float, float> rate_filter_process_frame(RateFilter& filter, float left,
                                                         float right) MERROW_NONBLOCKING {
  return {static_cast<float>(rate_filter_process(filter, 0, left)),
          static_cast<float>(rate_filter_process(filter, 1, right))};
}

// Clears both histories; the coefficients stay.
void rate_filter_reset(RateFilter& filter);

// 32-bit coefficients, normalised by a0.
struct BiquadCoefficients {
  float b0 = 1.0F, b1 = 0.0F, b2 = 0.0F, a1 = 0.0F, a2 = 0.0F;
};

// Cookbook designs in 64-bit rounded to 32-bit. These take their inputs as given (the
// studio chain clamps its parameters before it calls them); nonfinite inputs give
// nonfinite coefficients.
BiquadCoefficients biquad_low_shelf(double frequency_hz, double gain_db, double rate_hz, double q);
BiquadCoefficients biquad_peaking(double frequency_hz, double gain_db, double rate_hz, double q);
BiquadCoefficients biquad_high_shelf(double frequency_hz, double gain_db, double rate_hz, double q);

// Cookbook high-pass. The rate is taken as at least 1, the frequency clamped to
// max(1e-6 x rate, 1e-4) .. 0.499 x rate and Q to 1e-4..1e4. Any nonfinite input gives the
// identity filter (b0 = 1, all others 0).
BiquadCoefficients biquad_highpass(double frequency_hz, double rate_hz, double q);

}  // namespace fx_core
