/*
 * Turns one frame of spectral magnitudes into a smooth log envelope, then into bin gains that move
 * this envelope up or down in pitch. envelope_plan_new precomputes the tables for a rate and frame
 * size, and envelope_workspace_new sizes the buffers that estimation rewrites frame by frame.
 * estimate_formant_envelope leaves its result in workspace.envelope, which warp_formant_envelope
 * reads, so an estimate has to succeed before the warp of the same frame. The envelope is in
 * natural-log units relative to the frame's peak.
 */
#include "fx-core/formant/formant_envelope.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pcm-core/numeric.hpp"

namespace fx_core {

namespace {

// Entries 0..K of the raised-cosine lifter of cutoff K (flat to 0.55 K, then falling to 0
// at K) into `lifter`, and entries K down to 1 into `mirror`. Both are resized, never
// beyond the room the plan reserved, so a refill does not allocate.
void fill_lifter(std::size_t cutoff, std::vector<float>& lifter, std::vector<float>& mirror) {
  const float k = static_cast<float>(cutoff);
  lifter.resize(cutoff + 1);
  for (std::size_t i = 0; i <= cutoff; ++i) {
    // For K = 10, entry 5 gives x = 0 and weight 1, and entry 7 gives x = 1/3 and weight 0.75.
    // With K = 0 the ratio is NaN, and std::max returns its first argument, 0, so the argument
    // order matters.
    const float x = std::max(0.0f, (static_cast<float>(i) / k - 0.55f) / 0.45f);
    const float c = std::cos(1.5707964f * x);
    lifter[i] = c * c;
  }
  // The length of `mirror` equals the cutoff; estimate_formant_envelope uses it to tell which
  // cutoff the tables hold.
  mirror.resize(cutoff);
  for (std::size_t j = 0; j < cutoff; ++j) mirror[j] = lifter[cutoff - j];
}

// Half away from zero, negative values to 0.
std::size_t round_to_size(float x) {
  return pcm_core::saturate_cast<std::size_t>(std::round(std::max(x, 0.0f)));
}

// clamp(x, 0, 1) with a NaN ratio counted as 0.
float unit_clamp(float x) {
  if (std::isnan(x)) return 0.0f;
  return std::clamp(x, 0.0f, 1.0f);
}

float smoothstep_part(float u) { return (3.0f - 2.0f * u) * (u * u); }

}  // namespace

FormantLimits formant_limits_default(std::uint32_t rate) noexcept {
  FormantLimits limits;
  // At 8000 Hz this gives 3840 Hz; from about 13334 Hz upwards the 6400 Hz ceiling decides.
  limits.high_hz = std::min(0.48f * static_cast<float>(rate), 6400.0f);
  return limits;
}

std::optional<EnvelopePlan> envelope_plan_new(std::uint32_t rate, std::size_t frame_size,
                                              const FormantLimits& limits) {
  auto transforms = fft_core::real_fft_pair(frame_size);
  if (!transforms) return std::nullopt;

  const float r = static_cast<float>(rate);
  EnvelopePlan plan;
  plan.transforms = std::move(*transforms);
  plan.frame_size = frame_size;

  const std::size_t l = round_to_size(limits.smoothing_ms * r * 0.001f);
  fill_lifter(l, plan.lifter, plan.mirror);

  // peak_at reads one lag past the one it tests, so the weights run to lag_end inclusive. With N =
  // 2048 and l = 48, lag_end is 97.
  plan.lag_end = std::min(frame_size / 4, 2 * l) + 1;
  plan.lag_weights.resize(plan.lag_end + 1);
  const double n = static_cast<double>(frame_size);
  for (std::size_t i = 0; i <= plan.lag_end; ++i) {
    const double x = static_cast<double>(i) / n;
    const double pix = std::numbers::pi * x;
    // d falls from 1 at lag 0 to about 0.804 at a quarter frame, so longer lags are raised, there
    // by about 1.244.
    const double d = (std::sin(pix) * 2.0) / std::numbers::pi + (1.0 - 2.0 * x) * std::cos(pix);
    plan.lag_weights[i] = static_cast<float>(1.0 / d);
  }

  plan.min_period = r / 1200.0f;
  // The lower bound of 2 keeps the k - 1 neighbour in peak_at clear of lag 0. At 44100 Hz
  // min_period is 36.75 and min_lag 37.
  plan.min_lag = std::max<std::size_t>(2, round_to_size(r / 1200.0f));

  const float spacing = r / static_cast<float>(frame_size);
  // The two ramps take at most 90 % of the range together, so they never overlap.
  const float width = std::min((limits.high_hz - limits.low_hz) * 0.45f, 300.0f);
  std::vector<float> weights(frame_size / 2 + 1);
  std::size_t first = weights.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const float f = static_cast<float>(i) * spacing;
    const float u = unit_clamp((limits.high_hz - f) / width);
    const float v = unit_clamp((f - limits.low_hz) / width);
    weights[i] = smoothstep_part(u) * smoothstep_part(v);
    if (weights[i] > 0.0f) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first < weights.size()) {
    plan.first_bin = first;
    plan.band.assign(weights.begin() + static_cast<std::ptrdiff_t>(first),
                     weights.begin() + static_cast<std::ptrdiff_t>(last + 1));
  }

  // Decibels to natural log, the unit of the envelope: 6 dB becomes about 0.691.
  plan.gain_limit = limits.gain_limit_db * 2.3025851f / 20.0f;
  return plan;
}

EnvelopeWorkspace envelope_workspace_new(const EnvelopePlan& plan) {
  EnvelopeWorkspace ws{std::vector<float>(plan.bins(), 0.0f), std::vector<float>(plan.bins(), 0.0f),
                       fft_core::cepstrum_workspace(plan.transforms), {}, {}};
  // Adaptive cutoffs stay below the plan's own, so these reserves cover later refills.
  ws.adaptive_lifter.reserve(plan.lifter.size());
  ws.adaptive_mirror.reserve(plan.mirror.size());
  return ws;
}

std::expected<void, fft_core::StftError> estimate_formant_envelope(
    const EnvelopePlan& plan, std::span<const float> magnitudes, EnvelopeWorkspace& workspace) {
  const std::size_t f = plan.bins();
  if (magnitudes.size() != f || workspace.envelope.size() != f ||
      workspace.log_spectrum.size() != f) {
    return std::unexpected(fft_core::StftError(fft_core::StftErrorKind::InvalidGeometry));
  }
  float peak = 0.0f;
  for (const float m : magnitudes) {
    // -0.0 < 0 is false, so a negative zero passes.
    if (!std::isfinite(m) || m < 0.0f)
      return std::unexpected(fft_core::StftError(fft_core::StftErrorKind::NonFiniteInput));
    peak = std::max(peak, m);
  }

  std::span<const float> lifter = plan.lifter;
  std::span<const float> mirror = plan.mirror;
  std::vector<float>& env = workspace.envelope;

  // A silent frame has no peak to divide by, and a short smoothing time can leave no lags to
  // search: 0.25 ms at 8000 Hz gives lag_end 5 against min_lag 7.
  if (peak != 0.0f && plan.min_lag < plan.lag_end) {
    // Period search on the lag function of the peak-normalised magnitudes (bin 0 left out).
    const float inv = 1.0f / peak;
    env[0] = 0.0f;
    for (std::size_t k = 1; k < f; ++k) env[k] = magnitudes[k] * inv;
    auto lag = fft_core::spectrum_to_lag(plan.transforms, env, workspace.cepstrum);
    if (!lag) return std::unexpected(std::move(lag.error()));
    const std::span<const float> r = *lag;
    const float threshold = r[0] * 0.7f;
    const auto y = [&](std::size_t j) { return r[j] * plan.lag_weights[j]; };
    // The refined value of a counted peak at lag k, or nothing.
    const auto peak_at = [&](std::size_t k) -> std::optional<float> {
      const float ym = y(k - 1);
      const float y0 = y(k);
      const float yp = y(k + 1);
      // The rise must be strict and the fall need not be, so a plateau counts once, at its first
      // lag. It also makes c negative, so the division below is defined.
      if (!(ym < y0 && yp <= y0)) return std::nullopt;
      const float a = (yp - ym) * 0.5f;
      const float c = (yp - y0) + (ym - y0);
      const float offset = -a / c;
      const float floor_offset = plan.min_period - static_cast<float>(k);
      const float d = std::isnan(offset) ? floor_offset : std::max(floor_offset, offset);
      // Height of the parabola through the three points: 0.8, 1.0, 0.9 give a = 0.05, c = -0.3, d
      // = 0.167 and a value of about 1.004.
      const float value = y0 + (a + c * d * 0.5f) * d;
      if (!(threshold <= value)) return std::nullopt;
      return value;
    };
    float best = 0.0f;
    for (std::size_t k = plan.min_lag; k < plan.lag_end; ++k) {
      if (const auto v = peak_at(k)) best = std::max(best, *v);
    }
    std::optional<std::size_t> period;
    // Takes the shortest lag within 90 % of the best, since multiples of the period peak as well:
    // 0.93 at lag 100 wins over 1.00 at lag 200.
    for (std::size_t k = plan.min_lag; k < plan.lag_end; ++k) {
      const auto v = peak_at(k);
      if (v && *v >= best * 0.9f) {
        period = k;
        break;
      }
    }
    // A cutoff at the period brings the lifter to 0 there, which removes the harmonic ripple from
    // the envelope.
    if (period && *period < plan.mirror.size()) {
      if (workspace.adaptive_mirror.size() != *period) {
        fill_lifter(*period, workspace.adaptive_lifter, workspace.adaptive_mirror);
      }
      lifter = workspace.adaptive_lifter;
      mirror = workspace.adaptive_mirror;
    }
  }

  std::vector<float>& log_spectrum = workspace.log_spectrum;
  const float scale = 1.0f / std::max(peak, 1e-20f);
  for (std::size_t k = 0; k < f; ++k) {
    // The floor of 1e-4 is 80 dB below the peak and keeps the logarithm finite for empty bins.
    log_spectrum[k] = std::log(std::max(magnitudes[k] * scale, 1e-4f));
  }
  std::copy(log_spectrum.begin(), log_spectrum.end(), env.begin());
  auto smoothed = fft_core::cepstral_envelope(plan.transforms, env, lifter, mirror, workspace.cepstrum);
  if (!smoothed) return smoothed;

  // Smoothing runs below the harmonic peaks, so the envelope is lifted to the spectrum wherever it
  // lies under it and smoothed again, at most twice.
  for (int refinement = 0; refinement < 2; ++refinement) {
    float excess = 0.0f;
    for (std::size_t k = 0; k < f; ++k) excess = std::max(excess, log_spectrum[k] - env[k]);
    if (excess < 0.01f) break;
    for (std::size_t k = 0; k < f; ++k) env[k] = std::max(env[k], log_spectrum[k]);
    smoothed = fft_core::cepstral_envelope(plan.transforms, env, lifter, mirror, workspace.cepstrum);
    if (!smoothed) return smoothed;
  }
  return {};
}

void warp_formant_envelope(const EnvelopePlan& plan, const EnvelopeWorkspace& workspace,
                           std::span<float> gains, float shift_semitones) noexcept {
  const std::span<const float> env = workspace.envelope;
  const std::size_t f = std::min(plan.bins(), env.size());
  const float ratio = std::exp2(shift_semitones / 12.0f);
  const std::size_t band_end = plan.first_bin + plan.band.size();
  for (std::size_t e = 0; e < gains.size(); ++e) {
    if (e < plan.first_bin || e >= band_end) gains[e] = 0.0f;
  }
  if (f == 0) return;
  const float top = static_cast<float>(f - 1);
  for (std::size_t j = 0; j < plan.band.size(); ++j) {
    const std::size_t e = plan.first_bin + j;
    if (e >= gains.size() || e >= f) break;
    // Reading at e / ratio moves the envelope upwards for a positive shift: at +12 semitones bin
    // 100 takes the value of bin 50.
    float p = static_cast<float>(e) / ratio;
    if (p > top || std::isnan(p)) p = top;
    const std::size_t q = pcm_core::saturate_cast<std::size_t>(std::floor(p));
    const std::size_t q1 = std::min(q + 1, f - 1);
    const float fraction = p - static_cast<float>(q);
    float diff = env[q] + (env[q1] - env[q]) * fraction - env[e];
    diff = std::clamp(diff, -plan.gain_limit, plan.gain_limit);
    // Gains are stored as factor minus one, so 0 leaves a bin unchanged.
    gains[e] = std::expm1(diff * plan.band[j]);
  }
}

}  // namespace fx_core
