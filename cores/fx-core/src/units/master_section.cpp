/*
 * Runs the output stage as two separate passes: master_gain_process glides a gain toward its
 * target, and master_dynamics_process holds peaks at the ceiling. In Live mode the dynamics pass
 * uses peak_detector_tick, which adds no delay; otherwise TruePeakChain runs a limiter beside an
 * equally delayed dry copy and measures the output between samples. master_guard_configure
 * sanitizes settings, rederives coefficients only on a change and clears running state when the
 * mode switches. Both passes work in place on the shared MasterSection, which master_section_new
 * must build first because the coefficients depend on the guard's rate.
 */
#include "fx-core/units/master_section.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "fx-core/primitives/sample_guard.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

// Keeps the rate finite and positive, since the release coefficients divide by a product that
// contains it.
float guard_rate(float rate) {
  return std::isfinite(rate) ? std::clamp(rate, 1000.0F, 768000.0F) : 48000.0F;
}

void clear_gain_state(PeakGuardState& g) {
  g.gain = 1.0F;
  g.depth = 0.0F;
  g.hold_counter = 0;
}

// Drops signal history but leaves the meter tables, which are fixed at construction.
// master_section_reset repeats these steps, so new running state in TruePeakChain has to be
// cleared in both places.
void clear_chain(TruePeakChain& chain) {
  limiter_reset(chain.limiter);
  chain.meter_left.ring.fill(0.0F);
  chain.meter_left.index = 0;
  chain.meter_right.ring.fill(0.0F);
  chain.meter_right.index = 0;
  chain.delay.fill({});
  chain.index = 0;
}

LimiterSettings chain_limiter_settings(const PeakGuardSettings& s) {
  return {0.0F, s.ceiling_db, s.release_ms, s.hold_ms, s.adaptive_percent / 100.0F,
          1.0F, 1.0F,         0.65F};
}

}  // namespace

void peak_guard_coefficients(PeakGuardState& g, const PeakGuardSettings& settings) {
  PeakGuardSettings s = settings;
  sanitize_peak_guard_settings(s);
  float ceiling = 0.95F;
  // The default setting gives exactly 0.95 instead of a converted decibel value.
  if (s.ceiling_db != kDefaultGuardCeilingDb) {
    ceiling = pcm_core::db_to_gain(s.ceiling_db);
    if (!std::isfinite(ceiling)) ceiling = 0.95F;
  }
  g.ceiling = std::clamp(ceiling, 0.01F, 1.0F);
  const float release = std::clamp(s.release_ms, 1.0F, 5000.0F);
  // One-pole coefficients per sample: at 48 kHz a 60 ms release spans 2880 samples, so the fast
  // one is about 0.000347 and the slow one about a sixth of that.
  g.fast_release = 1.0F - std::exp(-1.0F / (release * g.rate / 1000.0F));
  g.slow_release = 1.0F - std::exp(-1.0F / (6.0F * release * g.rate / 1000.0F));
  g.hold_length = pcm_core::saturate_cast<std::uint32_t>(std::round(s.hold_ms * g.rate / 1000.0F));
  // A shortened hold applies at once instead of letting the old, longer count run out.
  g.hold_counter = std::min(g.hold_counter, g.hold_length);
  g.auto_release = s.adaptive_percent * 0.01F;
  if (g.auto_release == 0.0F) g.depth = 0.0F;
}

std::pair<float, float> peak_detector_tick(PeakGuardState& g, float left,
                                           float right) MERROW_NONBLOCKING {
  if (!std::isfinite(left)) left = 0.0F;
  if (!std::isfinite(right)) right = 0.0F;
  const float peak = std::max(std::fabs(left), std::fabs(right));
  // The gain that brings the louder channel down to the ceiling: ceiling 0.95 with peak 1.9 gives
  // 0.5, and a peak at or below the ceiling gives exactly 1.
  const float t = g.ceiling / std::max(g.ceiling, peak);
  if (g.auto_release > 0.0F) {
    g.depth = flushed(g.depth + g.depth_coefficient * (std::min(2.0F * (1.0F - t), 1.0F) - g.depth));
  }
  // Attack is instant. The >= also rearms the hold when a steady peak asks for the gain already in
  // force, so release waits until the hold has run out.
  if (t < 1.0F && g.gain >= t) {
    g.hold_counter = g.hold_length;
    g.gain = t;
  } else if (g.hold_counter != 0) {
    --g.hold_counter;
  } else {
    // Depth follows recent reduction and moves the release from fast toward slow. The result is
    // capped at t below, so recovery cannot overshoot what the current frame allows.
    const float c = g.fast_release + (g.slow_release - g.fast_release) * (g.auto_release * g.depth);
    const float next = g.gain + (1.0F - g.gain) * c;
    // In single precision a slow release stalls short of the snap threshold (at 48 kHz and
    // 60 ms about 0.99991): a step that no longer moves the gain finishes the release.
    const bool stalled = next == g.gain && t == 1.0F;
    g.gain = std::isnan(next) ? t : (stalled ? 1.0F : std::min(t, next));
  }
  if (t == 1.0F && g.gain > 0.999998987F) g.gain = 1.0F;
  return {std::clamp(left * g.gain, -g.ceiling, g.ceiling),
          std::clamp(right * g.gain, -g.ceiling, g.ceiling)};
}

// Builds four 25-tap interpolation phases, a quarter sample apart, from a Hann-windowed sinc. Each
// phase is scaled to sum to 1, so a constant input reads the same in all four.
TruePeakMeter true_peak_filter_new() {
  TruePeakMeter m;
  for (std::size_t k = 0; k < 4; ++k) {
    const double f = static_cast<double>(k) / 4.0;
    double c[25];
    double sum = 0.0;
    for (std::size_t n = 0; n < 25; ++n) {
      const double t = (static_cast<double>(n) - 12.0) + f;
      // Phase 0 is the sample itself: exact zeros, not sin(pi n) rounding residue.
      double s = std::fabs(t) < 1e-8 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      if (k == 0 && n != 12) s = 0.0;
      const double h = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / 24.0);
      c[n] = s * h;
      sum += c[n];
    }
    for (std::size_t n = 0; n < 25; ++n) {
      m.table[n][k] = static_cast<float>(std::fabs(sum) > 1e-9 ? c[n] / sum : c[n]);
    }
  }
  return m;
}

float true_peak_meter_tick(TruePeakMeter& m, float sample) MERROW_NONBLOCKING {
  const auto i = static_cast<std::size_t>(m.index);
  m.ring[i] = sample;
  // Storing each sample twice, 25 slots apart, keeps the latest 25 contiguous: after slot 3 is
  // written the window is slots 4 to 28, oldest first, and the loop needs no wrap.
  m.ring[i + 25] = sample;
  m.index = i + 1 == 25 ? 0 : i + 1;
  float y[4] = {0.0F, 0.0F, 0.0F, 0.0F};
  const float* window = m.ring.data() + m.index;
  for (std::size_t n = 0; n < 25; ++n) {
    for (std::size_t k = 0; k < 4; ++k) y[k] += window[n] * m.table[n][k];
  }
  float peak = 0.0F;
  for (const float v : y) {
    const float a = std::fabs(v);
    if (a > peak) peak = a;  // NaN never wins
  }
  return peak;
}

MasterSection master_section_new(float rate_hz) {
  MasterSection m;
  m.guard.rate = guard_rate(rate_hz);
  m.guard.depth_coefficient = 1.0F - std::exp(-1.0F / (0.12F * m.guard.rate));
  peak_guard_coefficients(m.guard, PeakGuardSettings{});
  const float ramp_time = 0.015F * std::max(rate_hz, 1.0F);
  // The negated comparison also catches NaN. At 48 kHz the ramp is 720 samples and the coefficient
  // about 0.00139; an unusable ramp gives 1, which jumps straight to the target.
  m.level_coefficient =
      (!(ramp_time > 0x1p-23F) || !std::isfinite(ramp_time)) ? 1.0F : 1.0F - std::exp(-1.0F / ramp_time);
  m.chain = std::make_unique<TruePeakChain>();
  m.chain->limiter =
      limiter_new({0.0F, kDefaultGuardCeilingDb, 60.0F, 0.0F, 0.0F, 1.0F, 1.0F, 0.65F}, rate_hz);
  m.chain->meter_left = true_peak_filter_new();
  m.chain->meter_right = true_peak_filter_new();
  return m;
}

void master_guard_configure(MasterSection& m, bool enabled, PeakGuardSettings& settings,
                            float output_level) {
  // Sanitizes the caller's own object, so the caller sees the values that were applied.
  sanitize_peak_guard_settings(settings);
  if (std::isfinite(output_level)) m.level_target = output_level;
  // This has to run before m.settings is overwritten below, or the mode change would go unseen.
  if (settings.mode != m.settings.mode) {
    if (m.chain) clear_chain(*m.chain);
    clear_gain_state(m.guard);
  }
  if (settings != m.settings) {
    peak_guard_coefficients(m.guard, settings);
    if (m.chain) limiter_apply_settings(m.chain->limiter, chain_limiter_settings(settings));
    m.settings = settings;
  }
  // The chain is left alone here: it keeps running while disabled, and its delay entries record
  // which frames were active.
  if (enabled != m.enabled) {
    clear_gain_state(m.guard);
    m.enabled = enabled;
  }
}

void master_gain_process(MasterSection& m, std::span<float> left,
                         std::span<float> right) MERROW_NONBLOCKING {
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    // A stalled single-precision step lands on the target, so unity is exactly 1.
    const float next = m.level + m.level_coefficient * (m.level_target - m.level);
    m.level = next == m.level ? m.level_target : next;
    left[i] *= m.level;
    right[i] *= m.level;
  }
}

MasterDynamicsReading master_dynamics_process(MasterSection& m, std::span<float> left,
                                              std::span<float> right,
                                              bool bypass) MERROW_NONBLOCKING {
  const std::size_t frames = std::min(left.size(), right.size());
  MasterDynamicsReading reading;
  if (m.settings.mode == GuardMode::Live || !m.chain) {
    if (!m.enabled || bypass) return reading;
    for (std::size_t i = 0; i < frames; ++i) {
      std::tie(left[i], right[i]) = peak_detector_tick(m.guard, left[i], right[i]);
      reading.smallest_gain = std::min(reading.smallest_gain, m.guard.gain);
    }
    return reading;
  }

  TruePeakChain& chain = *m.chain;
  const bool active = m.enabled && !bypass;
  float true_peak = 0.0F;
  for (std::size_t i = 0; i < frames; ++i) {
    // Read before the slot is overwritten, so the entry is kLimiterLatency frames old. The
    // limiter's output must lag by the same amount for the two to line up.
    const CompensationEntry delayed = chain.delay[chain.index];
    chain.delay[chain.index] = {left[i], right[i], active};
    chain.index = chain.index + 1 == kLimiterLatency ? 0 : chain.index + 1;
    const auto limited = limiter_tick(chain.limiter, left[i], right[i]);
    float out_l = delayed.left;
    float out_r = delayed.right;
    // The flag stored with the frame decides, not the current one, so a toggle is heard
    // kLimiterLatency frames later and the delay stays constant across it.
    if (delayed.active) {
      out_l = limited.first;
      out_r = limited.second;
      float gain = 1.0F;
      // Recovers the applied gain as output over input, so 0.4 from 0.8 reads as 0.5. Inputs near
      // zero are skipped because their ratio means nothing.
      const auto ratio = [&](float y, float x) {
        if (std::fabs(x) > 1e-12F) {
          const float r = std::fabs(y / x);
          if (r < gain) gain = r;  // NaN never wins
        }
      };
      ratio(out_l, delayed.left);
      ratio(out_r, delayed.right);
      if (gain < reading.smallest_gain) reading.smallest_gain = gain;
    }
    left[i] = out_l;
    right[i] = out_r;
    const float ml = true_peak_meter_tick(chain.meter_left, out_l);
    const float mr = true_peak_meter_tick(chain.meter_right, out_r);
    true_peak = std::max({true_peak, ml, mr});
  }
  reading.true_peak_present = 1;
  reading.true_peak = true_peak;
  return reading;
}

// Depends on the mode alone: the delay remains in TruePeak mode even when the guard is disabled or
// bypassed.
std::uint64_t master_latency(const MasterSection& m) {
  return m.settings.mode == GuardMode::TruePeak ? kLimiterLatency : 0;
}

}  // namespace fx_core
