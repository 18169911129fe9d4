#include "pitch-core/notes/note_expression.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "note_checks.hpp"
#include "pcm-core/numeric.hpp"
#include "pitch-core/contour/cents.hpp"

namespace pitch_core {

namespace {

// Shortest vibrato searched for needs this much voiced audio (two cycles at 6 Hz or so).
constexpr double kVibratoMinSeconds = 0.34;
constexpr double kVibratoMinRmsCents = 8.0;
constexpr double kVibratoMinCorrelation = 0.58;
constexpr double kVibratoFastestHz = 8.5;
constexpr double kVibratoSlowestHz = 3.5;
constexpr double kOnsetRmsShare = 0.6;
constexpr double kGlideMinCents = 120.0;
constexpr double kGlideMaxRmsShare = 0.24;

// The held part runs between two crossings of the note's level in the same direction, so
// that a vibrato counts by whole swings. Shorter than this share of the voiced frames (or
// than 3 frames) it is no held part: the note is all glide, and its plain median stands.
constexpr std::size_t kHeldMinFrames = 3;
constexpr std::size_t kHeldMinShareDivisor = 4;
constexpr int kHeldPasses = 2;
constexpr int kSplitSteps = 48;  // halvings of the held part's range: far below a cent

double median_of(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The level the curve through `part` (straight between frames) spends as long above as
// below. Over whole vibrato swings that is the swings' centre even while their depth grows
// or shrinks, where a mean leans by several cents towards the deeper half swings; and it
// falls between frames, where a plain median of frames sits on one of them (a wide vibrato
// moves 20 cents or more from frame to frame). A few glide frames at an edge barely move it.
double time_split_level(std::span<const double> part) {
  double lo = *std::min_element(part.begin(), part.end());
  double hi = *std::max_element(part.begin(), part.end());
  // Time the curve spends above `level`, in frame steps.
  const auto above = [&](double level) {
    double t = 0.0;
    for (std::size_t k = 1; k < part.size(); ++k) {
      const double a = part[k - 1] - level;
      const double b = part[k] - level;
      if (a >= 0.0 && b >= 0.0) {
        t += 1.0;
      } else if (a > 0.0 || b > 0.0) {
        t += std::max(a, b) / std::fabs(a - b);
      }
    }
    return t;
  };
  const double half = 0.5 * static_cast<double>(part.size() - 1);
  for (int step = 0; step < kSplitSteps && hi - lo > 1e-9; ++step) {
    const double mid = 0.5 * (lo + hi);
    if (above(mid) > half) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return 0.5 * (lo + hi);
}

// The pitch the note holds, in cents: the level that halves the time of its held part, so
// that a scoop into the note, a slide out of it and a vibrato's extremes weigh no more than
// their share. The held part is the longer of first-to-last upward and first-to-last
// downward crossing of the level, starting from the plain median and found twice over.
double held_cents(const std::vector<double>& cents) {
  double level = median_of(cents);
  const std::size_t n = cents.size();
  for (int pass = 0; pass < kHeldPasses; ++pass) {
    std::size_t up_first = n;
    std::size_t up_last = 0;
    std::size_t down_first = n;
    std::size_t down_last = 0;
    for (std::size_t k = 1; k < n; ++k) {
      if (cents[k - 1] < level && cents[k] >= level) {
        up_first = std::min(up_first, k);
        up_last = k;
      } else if (cents[k - 1] >= level && cents[k] < level) {
        down_first = std::min(down_first, k);
        down_last = k;
      }
    }
    const std::size_t up = up_first < up_last ? up_last - up_first : 0;
    const std::size_t down = down_first < down_last ? down_last - down_first : 0;
    const std::size_t first = up >= down ? up_first : down_first;
    const std::size_t length = std::max(up, down);
    if (length < std::max(kHeldMinFrames, n / kHeldMinShareDivisor)) break;
    // From the frame before the first crossing to the frame after the last: the crossings
    // lie between those frames, one of the two part segments beyond them below the level
    // and the other above.
    level = time_split_level(std::span<const double>(cents).subspan(first - 1, length + 2));
  }
  return level;
}

struct Fit {
  double slope = 0.0;
  double rms = 0.0;
  std::vector<double> residuals;
};

// Least-squares line through (x, c); residuals around it and their RMS.
Fit fit_line(const std::vector<double>& x, const std::vector<double>& c) {
  const std::size_t n = x.size();
  const double count = static_cast<double>(n);
  double sum_x = 0.0;
  double sum_c = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    sum_x += x[k];
    sum_c += c[k];
  }
  const double mx = sum_x / count;
  const double mc = sum_c / count;
  double sxx = 0.0;
  double sxc = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    sxx += (x[k] - mx) * (x[k] - mx);
    sxc += (x[k] - mx) * (c[k] - mc);
  }
  Fit fit;
  fit.slope = sxx > 1e-9 ? sxc / sxx : 0.0;
  fit.residuals.resize(n);
  double sum_r2 = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double r = c[k] - mc - (x[k] - mx) * fit.slope;
    fit.residuals[k] = r;
    sum_r2 += r * r;
  }
  fit.rms = std::sqrt(sum_r2 / count);
  return fit;
}

double autocorrelation(const std::vector<double>& r, std::size_t lag) {
  double cross = 0.0;
  double head = 0.0;
  double tail = 0.0;
  for (std::size_t k = 0; k + lag < r.size(); ++k) {
    cross += r[k] * r[k + lag];
    head += r[k] * r[k];
    tail += r[k + lag] * r[k + lag];
  }
  return cross / std::max(std::sqrt(head * tail), 1e-10);
}

// First window start whose RMS over `lag` residuals reaches the share of the note's RMS;
// 0 when no window does.
std::size_t vibrato_onset_index(const std::vector<double>& r, std::size_t lag, double rms) {
  const double target = kOnsetRmsShare * rms;
  for (std::size_t m = 0; m + lag <= r.size(); ++m) {
    double sum = 0.0;
    for (std::size_t j = m; j < m + lag; ++j) sum += r[j] * r[j];
    if (std::sqrt(sum / static_cast<double>(lag)) >= target) return m;
  }
  return 0;
}

struct VibratoLag {
  std::size_t lag = 0;
  bool found = false;
};

VibratoLag best_vibrato_lag(const std::vector<double>& r, double frame_seconds) {
  const std::size_t n = r.size();
  const std::uint64_t lag_min = std::max<std::uint64_t>(
      2, pcm_core::saturate_cast<std::uint64_t>(
             std::ceil(1.0 / (kVibratoFastestHz * frame_seconds))));
  const std::uint64_t lag_max = std::min<std::uint64_t>(
      n / 2, pcm_core::saturate_cast<std::uint64_t>(
                 std::floor(1.0 / (kVibratoSlowestHz * frame_seconds))));
  VibratoLag best;
  double best_corr = -std::numeric_limits<double>::infinity();
  for (std::uint64_t lag = lag_min; lag <= lag_max; ++lag) {
    const double corr = autocorrelation(r, static_cast<std::size_t>(lag));
    if (corr >= best_corr) {  // on equal values the longer lag wins
      best_corr = corr;
      best.lag = static_cast<std::size_t>(lag);
    }
  }
  best.found = best.lag != 0 && best_corr >= kVibratoMinCorrelation;
  return best;
}

}  // namespace

std::expected<Note, NotesError> note_expression(const PitchTrack& track, NoteId id,
                                                std::uint64_t start, std::uint64_t end,
                                                std::optional<float> manual_center) {
  if (manual_center && !detail::positive_finite(*manual_center)) {
    return std::unexpected(NotesError::invalid(kInvalidNoteReason));
  }
  const auto by_position = [](const PitchFrame& f, std::uint64_t v) {
    return f.source_position < v;
  };
  const auto first = std::lower_bound(track.frames.begin(), track.frames.end(), start, by_position);
  const auto last = std::max(
      first, std::lower_bound(track.frames.begin(), track.frames.end(), end, by_position));
  const std::size_t frame_count = static_cast<std::size_t>(last - first);

  Note note;
  note.id = id;
  note.range = SourceSpan{start, end};
  note.source_curve.reserve(frame_count);

  std::vector<float> pitches;
  std::vector<std::uint64_t> positions;
  float confidence_sum = 0.0f;
  for (auto it = first; it != last; ++it) {
    note.source_curve.push_back(PitchPoint{it->source_position, it->pitch});
    if (!it->pitch) continue;
    // Track validation leaves the voiced value unchecked; a note built on a pitch that is
    // not positive and finite would carry NaN analysis.
    if (!detail::positive_finite(*it->pitch)) {
      return std::unexpected(NotesError::invalid(kInvalidNoteReason));
    }
    pitches.push_back(*it->pitch);
    positions.push_back(it->source_position);
    confidence_sum += it->confidence;
  }

  if (manual_center) {
    note.center = *manual_center;
  } else if (pitches.empty()) {
    return std::unexpected(NotesError::invalid(kNeedsVoicedOrCenterReason));
  } else {
    std::vector<float> sorted = pitches;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    note.center = *middle;
    // The held part's level, in cents from the plain median (which the part starts from).
    std::vector<double> from_median(pitches.size());
    for (std::size_t k = 0; k < pitches.size(); ++k) {
      from_median[k] = cents_between(static_cast<double>(pitches[k]), static_cast<double>(*middle));
    }
    const double held = held_cents(from_median);
    if (held != 0.0) {
      note.center = static_cast<float>(static_cast<double>(*middle) * std::exp2(held / 1200.0));
    }
  }
  note.confidence = confidence_sum / static_cast<float>(std::max<std::size_t>(frame_count, 1));

  const std::size_t n = pitches.size();
  if (n == 0) return note;  // expression stays zero, without vibrato or glide

  const std::uint64_t p0 = positions.front();
  const std::uint64_t voiced_span = positions.back() - p0 == 0 ? 1 : positions.back() - p0;
  std::vector<double> x(n);
  std::vector<double> cents(n);
  for (std::size_t k = 0; k < n; ++k) {
    x[k] = static_cast<double>(positions[k] - p0) / static_cast<double>(voiced_span);
    cents[k] = cents_between(static_cast<double>(pitches[k]), static_cast<double>(note.center));
  }
  const Fit fit = fit_line(x, cents);

  NoteExpression& expression = note.expression;
  // A track with a zero rate or hop has no frame period; validation refuses it, and the
  // vibrato search stays off rather than divide by it.
  if (n == frame_count && fit.rms >= kVibratoMinRmsCents && track.analysis_rate != 0 &&
      track.analysis_hop != 0) {
    const double frame_seconds =
        static_cast<double>(track.analysis_hop) / static_cast<double>(track.analysis_rate);
    if (static_cast<double>(n) * frame_seconds >= kVibratoMinSeconds) {
      const VibratoLag lag = best_vibrato_lag(fit.residuals, frame_seconds);
      if (lag.found) {
        const std::size_t m = vibrato_onset_index(fit.residuals, lag.lag, fit.rms);
        Vibrato vibrato;
        vibrato.onset = (first + static_cast<std::ptrdiff_t>(m))->source_position;
        vibrato.rate_hz =
            static_cast<float>(1.0 / (frame_seconds * static_cast<double>(lag.lag)));
        vibrato.depth_cents = static_cast<float>(fit.rms * std::sqrt(2.0));
        expression.vibrato = vibrato;
      }
    }
  }
  const double abs_slope = std::fabs(fit.slope);
  if (!expression.vibrato && abs_slope > kGlideMinCents &&
      fit.rms < kGlideMaxRmsShare * abs_slope) {
    expression.glide = Glide{pitches.front(), pitches.back()};
  }
  expression.drift_cents = static_cast<float>(fit.slope);
  expression.modulation_rms_cents = static_cast<float>(fit.rms);

  if (!detail::note_values_valid(note)) {
    return std::unexpected(NotesError::invalid(kInvalidNoteReason));
  }
  return note;
}

}  // namespace pitch_core
