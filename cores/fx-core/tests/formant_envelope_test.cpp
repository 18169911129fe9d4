/*
 * Checks how the magnitudes of one frame become a smooth log envelope, and how shifting that
 * envelope along frequency yields a gain for each bin. The plan holds the prepared tables and an
 * EnvelopeWorkspace holds the results, so estimate_formant_envelope has to run before
 * warp_formant_envelope, which works from the envelope left in the workspace. Gains are stored as
 * the factor minus one, so 0 leaves a bin unchanged. Some comparisons are bit for bit, to show
 * that a result does not depend on what the workspace processed earlier.
 */
#include "fx-core/formant/formant_envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "formant_fixtures.hpp"
#include "fx-core/formant/formant_plan.hpp"

namespace fx_core {
namespace {

// The rate must lie in 8000 to 192000 Hz, because the plan is unwrapped on return.
FormantPlan plan_at(std::uint32_t rate) {
  auto plan = formant_plan_with_limits(rate);
  EXPECT_TRUE(plan.has_value());
  return std::move(*plan);
}

// Magnitudes of the frame of `signal` centred at `centre`, as the block processing takes them.
std::vector<float> frame_magnitudes(const FormantPlan& plan, std::span<const float> signal,
                                    std::size_t centre) {
  auto ws = fft_core::stft_forward_workspace(plan.stft);
  auto bins = fft_core::stft_analyse_frame(ws, signal, centre);
  EXPECT_TRUE(bins.has_value());
  std::vector<float> m;
  for (const auto& b : *bins) {
    // Squaring in double keeps large floats from overflowing and tiny ones from vanishing before
    // the root is taken.
    m.push_back(static_cast<float>(std::sqrt(double(b.real()) * b.real() + double(b.imag()) * b.imag())));
  }
  return m;
}

TEST(EnvelopePlan, LifterShapeAndLagWeights) {
  const FormantPlan plan = plan_at(48000);
  const EnvelopePlan& env = plan.envelope;
  // The default smoothing of 3.5 ms gives 3.5 x 48 = 168 samples at this rate. The lifter has one
  // entry more, so index l is valid in it.
  const std::size_t l = env.mirror.size();
  ASSERT_EQ(l, 168u);
  for (std::size_t i = 0; i <= l; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(l);
    // 0.55 x 168 = 92.4, so entries 0 to 92 must be exactly one and the taper can only begin after
    // them.
    if (x <= 0.55f) {
      EXPECT_EQ(env.lifter[i], 1.0f) << i;
    }
    if (i > 0) {
      EXPECT_LE(env.lifter[i], env.lifter[i - 1]) << i;
    }
  }
  EXPECT_LT(env.lifter[l], 1e-12f);
  // Entry 0 of the lifter has no mirrored partner: mirror[0] is lifter[168] and mirror[167] is
  // lifter[1].
  for (std::size_t j = 0; j < l; ++j) EXPECT_EQ(env.mirror[j], env.lifter[l - j]);
  EXPECT_EQ(env.lag_weights[0], 1.0f);
  // 1 / ((2/pi) sin(pi x) + (1 - 2x) cos(pi x)) at lag 337 of 2048.
  const double x = 337.0 / 2048.0;
  // With x near 0.1646 this is about 0.315 + 0.583 = 0.898, so the weight is about 1.114. It is
  // computed in double and rounded once, because the next check is for exact equality.
  const double d = std::sin(std::numbers::pi * x) * 2.0 / std::numbers::pi +
                   (1.0 - 2.0 * x) * std::cos(std::numbers::pi * x);
  EXPECT_EQ(env.lag_weights[337], static_cast<float>(1.0 / d));
  EXPECT_GT(env.lag_weights[337], 1.1f);
}

// Bins are 8000 / 512 = 15.625 Hz apart, so bin 6 lies at 93.75 Hz and bin 7 at 109.375 Hz, with
// none between 100 and 101 Hz.
TEST(EnvelopePlan, EmptyBandWhenNoBinIsStrictlyInside) {
  auto plan = formant_plan_new(8000, FormantLimits{100.0f, 101.0f, 3.5f, 15.0f});
  ASSERT_TRUE(plan.has_value());
  EXPECT_TRUE(plan->envelope.band.empty());
  EXPECT_EQ(plan->envelope.first_bin, 0u);
  EnvelopeWorkspace ws = envelope_workspace_new(plan->envelope);
  const auto signal = fx_core_test::noise(4096, 3);
  std::vector<float> m = frame_magnitudes(*plan, signal, 2048);
  ASSERT_TRUE(estimate_formant_envelope(plan->envelope, m, ws));
  // The magnitudes can be overwritten with gains here, since the envelope already sits in the
  // workspace.
  warp_formant_envelope(plan->envelope, ws, m, 7.0f);
  for (const float g : m) EXPECT_EQ(g, 0.0f);
}

TEST(EstimateFormantEnvelope, RefusesBadMagnitudes) {
  const FormantPlan plan = plan_at(8000);
  EnvelopeWorkspace ws = envelope_workspace_new(plan.envelope);
  const std::size_t f = plan.envelope.bins();
  EXPECT_EQ(
      estimate_formant_envelope(plan.envelope, std::vector<float>(f - 1, 1.0f), ws).error().kind,
      fft_core::StftErrorKind::InvalidGeometry);
  // The tiny negative value shows that the sign itself is refused, with no tolerance around zero.
  for (const float bad : {-1.0f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(), -1e-30f}) {
    std::vector<float> m(f, 1.0f);
    m[17] = bad;
    EXPECT_EQ(estimate_formant_envelope(plan.envelope, m, ws).error().kind,
              fft_core::StftErrorKind::NonFiniteInput)
        << bad;
  }
  std::vector<float> m(f, 1.0f);
  // Negative zero compares equal to zero, so it has to pass where -1e-30 does not.
  m[17] = -0.0f;
  EXPECT_TRUE(estimate_formant_envelope(plan.envelope, m, ws).has_value());
}

TEST(EstimateFormantEnvelope, SilenceIsFlatAndNeutral) {
  const FormantPlan plan = plan_at(48000);
  EnvelopeWorkspace ws = envelope_workspace_new(plan.envelope);
  std::vector<float> m(plan.envelope.bins(), 0.0f);
  ASSERT_TRUE(estimate_formant_envelope(plan.envelope, m, ws));
  // Log magnitudes are floored at 1e-4 of the peak, about -9.21, which also keeps log(0) out of an
  // all-zero frame.
  const float floor = std::log(1e-4f);
  for (const float e : ws.envelope) EXPECT_NEAR(e, floor, 1e-4f);
  EXPECT_TRUE(ws.adaptive_mirror.empty());  // no period search on silence
  for (const float shift : {-12.0f, 3.0f, 12.0f}) {
    // The filler 5 shows that each gain is overwritten. A flat envelope looks the same after a
    // shift, so the gains come out near zero.
    std::vector<float> g(m.size(), 5.0f);
    warp_formant_envelope(plan.envelope, ws, g, shift);
    for (const float v : g) EXPECT_NEAR(v, 0.0f, 1e-5f);
  }
}

// A log spectrum that already lies on a smooth curve comes back after one smoothing.
TEST(EstimateFormantEnvelope, SmoothSpectrumStopsAfterOneSmoothing) {
  const FormantPlan plan = plan_at(48000);
  const EnvelopePlan& env = plan.envelope;
  const std::size_t f = env.bins();
  std::vector<float> m(f);
  for (std::size_t k = 0; k < f; ++k) {
    const double x = static_cast<double>(k) / static_cast<double>(f - 1);
    // The log of this is a constant plus half a cosine period over the bins, which is cepstral lag
    // 1 alone. The lifter is one there, so smoothing leaves the curve as it is.
    m[k] = static_cast<float>(std::exp(-1.5 + std::cos(std::numbers::pi * x)));
  }
  EnvelopeWorkspace ws = envelope_workspace_new(env);
  ASSERT_TRUE(estimate_formant_envelope(env, m, ws));

  // The same smoothing done once by hand, with the default lifter.
  float peak = 0.0f;
  for (const float v : m) peak = std::max(peak, v);
  std::vector<float> once(f);
  // Multiplying by the reciprocal can round differently from dividing by the peak, and the result
  // is compared bit for bit below.
  for (std::size_t k = 0; k < f; ++k) once[k] = std::log(std::max(m[k] * (1.0f / peak), 1e-4f));
  // Copied first, because cepstral_envelope smooths its input in place.
  const std::vector<float> log_spectrum = once;
  auto cep = fft_core::cepstrum_workspace(env.transforms);
  ASSERT_TRUE(fft_core::cepstral_envelope(env.transforms, once, env.lifter, env.mirror, cep));
  EXPECT_TRUE(fx_core_test::same_bits(ws.envelope, once));
  EXPECT_TRUE(fx_core_test::same_bits(ws.log_spectrum, log_spectrum));
  // Only the excess of the spectrum above the envelope is bounded; the envelope may lie higher.
  for (std::size_t k = 0; k < f; ++k) EXPECT_LT(log_spectrum[k] - once[k], 0.01f) << k;
}

TEST(EstimateFormantEnvelope, AdaptiveLifterFollowsShortPeriods) {
  const FormantPlan plan = plan_at(48000);
  const EnvelopePlan& env = plan.envelope;
  const fx_core_test::Formant formants[] = {{700, 90}, {1200, 110}, {2600, 160}};
  // Equal start and end pitches turn the glide off, so the period stays constant. The 2048-sample
  // frame centred at 4096 lies well inside the signal.
  const auto high = fx_core_test::vowel(8192, 48000, 400.0, 400.0, formants);
  const auto low = fx_core_test::vowel(8192, 48000, 240.0, 240.0, formants);

  // A 400 Hz voice has a period near 120 < L = 168: its own lifter.
  EnvelopeWorkspace ws = envelope_workspace_new(env);
  std::vector<float> m = frame_magnitudes(plan, high, 4096);
  ASSERT_TRUE(estimate_formant_envelope(env, m, ws));
  ASSERT_FALSE(ws.adaptive_mirror.empty());
  // The mirror's length is the lifter's cutoff, here the detected period of 48000 / 400 = 120
  // samples.
  EXPECT_NEAR(static_cast<double>(ws.adaptive_mirror.size()), 120.0, 2.0);
  EXPECT_EQ(ws.adaptive_lifter.size(), ws.adaptive_mirror.size() + 1);
  // A period-based lifter is shorter than the default one, so its storage need not exceed the
  // default 169 entries.
  EXPECT_LE(ws.adaptive_lifter.capacity(), env.lifter.size());

  // A 240 Hz voice (period near 200) uses the default lifter and keeps the adaptive one.
  const std::size_t kept = ws.adaptive_mirror.size();
  std::vector<float> m2 = frame_magnitudes(plan, low, 4096);
  ASSERT_TRUE(estimate_formant_envelope(env, m2, ws));
  EXPECT_EQ(ws.adaptive_mirror.size(), kept);
  // This workspace has never held an adaptive lifter, so equal bits prove that the one kept in ws
  // was not applied to the low voice.
  EnvelopeWorkspace fresh = envelope_workspace_new(env);
  ASSERT_TRUE(estimate_formant_envelope(env, m2, fresh));
  EXPECT_TRUE(fresh.adaptive_mirror.empty());
  EXPECT_TRUE(fx_core_test::same_bits(ws.envelope, fresh.envelope));

  // Carrying the adaptive lifter over from earlier frames does not change a result.
  EnvelopeWorkspace again = envelope_workspace_new(env);
  ASSERT_TRUE(estimate_formant_envelope(env, m, again));
  // The right side runs the low voice first and then the high one in a single workspace.
  EXPECT_TRUE(fx_core_test::same_bits(again.envelope, [&] {
    EnvelopeWorkspace w = envelope_workspace_new(env);
    EXPECT_TRUE(estimate_formant_envelope(env, m2, w));
    EXPECT_TRUE(estimate_formant_envelope(env, m, w));
    return w.envelope;
  }()));
}

TEST(WarpFormantEnvelope, ZeroShiftBandEdgesAndGainLimit) {
  const FormantPlan plan = plan_at(48000);
  const EnvelopePlan& env = plan.envelope;
  const std::size_t f = env.bins();
  EnvelopeWorkspace ws = envelope_workspace_new(env);
  // A steep envelope: a 60 dB step at 2 kHz.
  std::vector<float> m(f);
  // Bins are 23.4375 Hz apart, so bin 85 (1992 Hz) is the last at full level and bin 86 the first
  // at 1e-3. That is -6.9 in log terms, still above the floor of -9.21.
  for (std::size_t k = 0; k < f; ++k) m[k] = static_cast<double>(k) * 23.4375 < 2000.0 ? 1.0f : 1e-3f;
  ASSERT_TRUE(estimate_formant_envelope(env, m, ws));

  std::vector<float> g(f, 9.0f);
  warp_formant_envelope(env, ws, g, 0.0f);
  // A zero shift must give exactly zero, not merely a small rounding residue.
  for (const float v : g) EXPECT_EQ(v, 0.0f);

  for (const float shift : {-12.0f, -5.0f, 4.0f, 12.0f}) {
    SCOPED_TRACE(shift);
    std::fill(g.begin(), g.end(), 9.0f);
    warp_formant_envelope(env, ws, g, shift);
    bool raised = false;
    for (std::size_t k = 0; k < f; ++k) {
      // Bins outside the formant band have to stay untouched, so the gain there is exactly zero
      // for any shift.
      if (k < env.first_bin || k >= env.first_bin + env.band.size()) {
        ASSERT_EQ(g[k], 0.0f) << k;
        continue;
      }
      const float w = env.band[k - env.first_bin];
      const float factor = 1.0f + g[k];
      // The band weight scales the limit in the log domain: at w = 0.5 the largest factor is
      // exp(1.727 x 0.5), about 2.37. The small margins allow for float rounding.
      ASSERT_LE(factor, std::exp(env.gain_limit * w) * 1.0001f) << k;
      ASSERT_GE(factor, std::exp(-env.gain_limit * w) * 0.9999f) << k;
      // Whatever the weight, no factor may pass the full 15 dB: 10^(15/20) = 5.623 upwards and its
      // reciprocal 0.1778 downwards.
      ASSERT_LE(factor, 5.624f);
      ASSERT_GE(factor, 0.1778f);
      // Reaching either end counts, since a shift may boost or cut at the step depending on its
      // direction.
      raised = raised || factor > 5.6f || factor < 0.18f;
    }
    EXPECT_TRUE(raised);  // the step is steep enough to reach the limit somewhere
  }
}

}  // namespace
}  // namespace fx_core
