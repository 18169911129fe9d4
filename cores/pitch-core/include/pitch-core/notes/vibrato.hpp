// Vibrato analysis: the local vibrato test of note boundary detection, and the phase fit
// of a note's vibrato for the corrected pitch curve.
//
// Both are stateless computations on the caller's thread. Periods and lags count
// analysis frames; pitches are cents (1200 x log2 of Hz) or Hz as stated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pitch-core/notes/note_sequence.hpp"

namespace pitch_core {

// Decimation and lag bounds of the local test, in decimated frames.
struct VibratoLags {
  std::uint64_t step = 1;     // decimation in frames
  std::uint64_t lag_min = 3;  // shortest vibrato period (8.5 Hz)
  std::uint64_t lag_max = 0;  // longest vibrato period (3.5 Hz)

  friend constexpr bool operator==(const VibratoLags&, const VibratoLags&) = default;
};

// The lags for a frame period of `frame_seconds` (32-bit arithmetic):
// step = max(1, ceil(0.008 / X)), T = step x X, lag_min = max(3, round(1 / (8.5 T))),
// lag_max = round(1 / (3.5 T)). For X = 0.016 s: step 1, lag_min 7, lag_max 18.
// A period that is not positive and finite gives lag_max 0, for which nothing is found.
VibratoLags vibrato_lags(float frame_seconds) noexcept;

struct VibratoHit {
  bool found = false;
  std::uint64_t period = 0;  // frames (step x lag); meaningful only when found

  friend constexpr bool operator==(const VibratoHit&, const VibratoHit&) = default;
};

// Is frame `b` of a voiced run (its pitch `cents`, b < cents.size()) inside a periodic
// swing of at least 125 cents that is smooth, keeps its level (a level shift above
// min(0.35 x swing, 0.85 x change_cents) is a note change) and correlates at least 0.76
// with itself one period later and at most -0.58 half a period later? Of several
// qualifying lags the last one reaching the best correlation so far wins.
// All arithmetic in 32-bit floats. Out-of-range `b` or a step of 0 finds nothing.
VibratoHit vibrato_at(const VibratoLags& lags, std::span<const float> cents, std::size_t b,
                      float change_cents) noexcept;

// Least-squares sinusoid at the vibrato's rate: a x sin(2 pi f tau) + b x cos(2 pi f tau)
// fits the note's voiced pitch in cents around its centre and drift line, tau being
// seconds from the note's start. All zero without a fit.
struct VibratoFit {
  double a = 0.0;     // sine coefficient, cents
  double b = 0.0;     // cosine coefficient, cents
  double rate = 0.0;  // Hz

  friend constexpr bool operator==(const VibratoFit&, const VibratoFit&) = default;
};

// The fit for a note that has a vibrato, at the source sample rate `source_rate`.
// All zero when the note has no vibrato, an empty span or a source rate of 0, or when
// the fit is degenerate (a determinant of at most 1e-9, or NaN: no voiced point, or too
// few to fix a phase).
VibratoFit fit_note_vibrato(const Note& note, std::uint32_t source_rate) noexcept;

}  // namespace pitch_core
