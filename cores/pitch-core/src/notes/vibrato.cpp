#include "pitch-core/notes/vibrato.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pcm-core/numeric.hpp"
#include "pitch-core/contour/cents.hpp"

namespace pitch_core {

namespace {

constexpr float kVibratoMinSwingCents = 125.0f;
constexpr float kSmoothShare = 0.48f;
constexpr float kSmoothSlackCents = 8.0f;
constexpr float kLevelShiftShare = 0.35f;
constexpr float kLevelShiftChangeShare = 0.85f;
constexpr float kMinCorrelation = 0.76f;
constexpr float kMaxHalfLagCorrelation = -0.58f;
constexpr float kCorrelationFloor = 1e-9f;
constexpr double kFitDeterminantFloor = 1e-9;
constexpr double kTwoPi = 6.283185307179586;

std::uint64_t round_count(float v) noexcept {
  return pcm_core::saturate_cast<std::uint64_t>(std::round(v));  // halves away from zero
}

float vibrato_range_of(std::span<const float> v) noexcept {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return *hi - *lo;
}

// Normalised autocorrelation of the detrended window at `lag`; 0 when the window is no
// longer than the lag.
float correlation(const std::vector<float>& r, std::size_t lag) noexcept {
  if (r.size() <= lag) return 0.0f;
  float cross = 0.0f;
  float head = 0.0f;
  float tail = 0.0f;
  for (std::size_t j = 0; j + lag < r.size(); ++j) {
    cross += r[j] * r[j + lag];
    head += r[j] * r[j];
    tail += r[j + lag] * r[j + lag];
  }
  return cross / std::max(std::sqrt(head * tail), kCorrelationFloor);
}

// The window minus its mean and least-squares slope around its centre index.
std::vector<float> detrend(std::span<const float> w) {
  const std::size_t len = w.size();
  const float centre = static_cast<float>(len - 1) * 0.5f;
  float sum = 0.0f;
  for (float v : w) sum += v;
  const float mean = sum / static_cast<float>(len);
  float num = 0.0f;
  float den = 0.0f;
  for (std::size_t j = 0; j < len; ++j) {
    const float t = static_cast<float>(j) - centre;
    num += (w[j] - mean) * t;
    den += t * t;
  }
  // A single-value window has no slope.
  const float slope = den > 0.0f ? num / den : 0.0f;
  std::vector<float> r(len);
  for (std::size_t j = 0; j < len; ++j) {
    r[j] = w[j] - mean - (static_cast<float>(j) - centre) * slope;
  }
  return r;
}

float vibrato_mean_of(std::span<const float> v) noexcept {
  float sum = 0.0f;
  for (float x : v) sum += x;
  return sum / static_cast<float>(v.size());
}

}  // namespace

VibratoLags vibrato_lags(float frame_seconds) noexcept {
  VibratoLags lags;
  if (!(std::isfinite(frame_seconds) && frame_seconds > 0.0f)) {
    lags.lag_max = 0;
    return lags;
  }
  lags.step =
      std::max<std::uint64_t>(1, pcm_core::saturate_cast<std::uint64_t>(std::ceil(0.008f / frame_seconds)));
  const float t = static_cast<float>(lags.step) * frame_seconds;
  lags.lag_min = std::max<std::uint64_t>(3, round_count(1.0f / (8.5f * t)));
  lags.lag_max = round_count(1.0f / (3.5f * t));
  return lags;
}

VibratoHit vibrato_at(const VibratoLags& lags, std::span<const float> c, std::size_t b,
                      float change_cents) noexcept {
  const std::size_t n = c.size();
  const std::uint64_t step = lags.step;
  if (step == 0 || b >= n) return {};

  // Step 1: decimated frames available on each side of b.
  const std::uint64_t before = b / step;
  const std::uint64_t after = (n - b) / step + ((n - b) % step != 0 ? 1 : 0);
  const std::uint64_t o = std::min({after, before, lags.lag_max});
  if (o < lags.lag_min) return {};

  // Step 2: the decimated excerpt around b, with x[kb] = c[b].
  const std::uint64_t reach = o + o / 4;
  const std::size_t kb = static_cast<std::size_t>(std::min(reach, before));
  const std::size_t ka = static_cast<std::size_t>(std::min(reach, after));
  std::vector<float> x(kb + ka);
  if (x.empty()) return {};  // only for a lag_min of 0
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = c[b - step * kb + step * k];
  const std::span<const float> xs(x);

  // Step 3: too small a swing anywhere near b.
  if (vibrato_range_of(xs) < kVibratoMinSwingCents) return {};

  VibratoHit hit;
  float best = kMinCorrelation;
  for (std::uint64_t lag = lags.lag_min; lag <= o; ++lag) {
    const std::size_t l = static_cast<std::size_t>(lag);
    const std::size_t h = l + l / 4;
    const std::size_t w_begin = kb > h ? kb - h : 0;
    const std::size_t w_end = std::min(kb + ka, kb + h);
    if (w_end <= w_begin) continue;
    const std::span<const float> w = xs.subspan(w_begin, w_end - w_begin);

    const float swing = vibrato_range_of(w);
    if (swing < kVibratoMinSwingCents) continue;

    float largest_step = 0.0f;
    for (std::size_t j = 0; j + 1 < w.size(); ++j) {
      largest_step = std::max(largest_step, std::fabs(w[j + 1] - w[j]));
    }
    if (largest_step > kSmoothShare * swing + kSmoothSlackCents) continue;  // a jump

    // A lag of 0 has no level to compare (kb and ka are at least the lag otherwise).
    if (l == 0) continue;
    const float left = vibrato_mean_of(xs.subspan(kb - l, l));
    const float right = vibrato_mean_of(xs.subspan(kb, l));
    if (std::fabs(right - left) >
        std::min(kLevelShiftShare * swing, kLevelShiftChangeShare * change_cents)) {
      continue;  // the level moves: a note change, not a swing
    }

    const std::vector<float> r = detrend(w);
    const float corr = correlation(r, l);
    if (corr >= best && correlation(r, l / 2) <= kMaxHalfLagCorrelation) {
      hit.found = true;
      hit.period = step * lag;
      best = corr;
    }
  }
  return hit;
}

VibratoFit fit_note_vibrato(const Note& note, std::uint32_t source_rate) noexcept {
  if (!note.expression.vibrato) return {};
  const std::uint64_t start = note.range.start;
  const std::uint64_t span = note.range.length();
  // Without a rate or a span there is no time axis to fit on.
  if (source_rate == 0 || span == 0) return {};
  const double f = static_cast<double>(note.expression.vibrato->rate_hz);
  const double drift = static_cast<double>(note.expression.drift_cents);
  const double center = static_cast<double>(note.center);
  const double rate = static_cast<double>(source_rate);
  const double length = static_cast<double>(span);

  double sss = 0.0;
  double skk = 0.0;
  double ssk = 0.0;
  double sys = 0.0;
  double syk = 0.0;
  for (const PitchPoint& point : note.source_curve) {
    if (!point.pitch) continue;
    // Points before the start would wrap in unsigned arithmetic; a valid note has none.
    const double offset = point.position >= start
                              ? static_cast<double>(point.position - start)
                              : -static_cast<double>(start - point.position);
    const double tau = offset / rate;
    const double u = offset / length;
    const double y = cents_between(static_cast<double>(*point.pitch), center) - (u - 0.5) * drift;
    const double s = std::sin(kTwoPi * f * tau);
    const double k = std::cos(kTwoPi * f * tau);
    sss += s * s;
    skk += k * k;
    ssk += s * k;
    sys += y * s;
    syk += y * k;
  }
  const double det = sss * skk - ssk * ssk;
  // Written so that a NaN determinant counts as degenerate too.
  if (!(det > kFitDeterminantFloor)) return {};
  return VibratoFit{(skk * sys - ssk * syk) / det, (sss * syk - ssk * sys) / det, f};
}

}  // namespace pitch_core
