#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "analysis_fixtures.hpp"
#include "pitch-core/contour/cents.hpp"
#include "pitch-core/contour/yin_estimator.hpp"
#include "sung-voice/sung_voice.hpp"

namespace pitch_core {
namespace {


// d(tau) straight from its definition in 64-bit: the first half against the samples tau
// later plus the second half against the samples tau earlier.
std::vector<double> reference_difference(const std::vector<float>& x) {
  const std::size_t w = x.size();
  const std::size_t l = w / 2;
  std::vector<double> d(l, 0.0);
  for (std::size_t tau = 0; tau < l; ++tau) {
    for (std::size_t j = 0; j < l; ++j) {
      const double f = static_cast<double>(x[j]) - x[j + tau];
      const double b = static_cast<double>(x[w - l + j]) - x[w - l + j - tau];
      d[tau] += f * f + b * b;
    }
  }
  return d;
}

std::vector<float> window_of(const std::vector<float>& signal, std::size_t start, std::size_t w) {
  return {signal.begin() + static_cast<std::ptrdiff_t>(start),
          signal.begin() + static_cast<std::ptrdiff_t>(start + w)};
}

// Windows that make both methods work: tones, a voice with formants and vibrato, noise.
std::vector<std::vector<float>> probe_windows(std::size_t w) {
  std::vector<std::vector<float>> out;
  for (const double hz : {62.0, 110.0, 200.0, 333.3, 871.0}) {
    out.push_back(window_of(test::harmonic(hz, 16000, w + 100, 8), 37, w));
  }
  sung_voice::SungPhrase phrase;
  phrase.notes_hz = {140.0, 190.0, 240.0};
  phrase.note_s = 0.3;
  const sung_voice::SungVoice voice = sung_voice::sing({phrase});
  for (std::size_t start = 2000; start + w < voice.samples.size(); start += 1531) {
    out.push_back(window_of(voice.samples, start, w));
  }
  out.push_back(std::vector<float>(w, 0.0f));
  std::vector<float> noise(w);
  sung_voice::Random random{5};
  for (float& v : noise) v = static_cast<float>(0.2 * random.gaussian());
  out.push_back(noise);
  return out;
}

TEST(YinDifferenceTest, FftAndDirectSumAgreeWithTheDefinition) {
  for (const std::size_t w : {512u, 1024u, 4096u}) {
    YinEstimator fft(w, YinDifferenceMethod::Fft);
    YinEstimator direct(w, YinDifferenceMethod::Direct);
    ASSERT_EQ(fft.method(), YinDifferenceMethod::Fft);
    ASSERT_EQ(direct.method(), YinDifferenceMethod::Direct);
    const auto windows = probe_windows(w);
    for (std::size_t n = 0; n < windows.size(); ++n) {
      const auto& x = windows[n];
      const std::vector<double> ref = reference_difference(x);
      double energy = 0.0;
      for (const float v : x) energy += static_cast<double>(v) * v;
      const auto df = fft.difference(x);
      const auto dd = direct.difference(x);
      ASSERT_EQ(df.size(), w / 2);
      ASSERT_EQ(dd.size(), w / 2);
      EXPECT_EQ(df[0], 0.0f);
      // d is at most about twice the energy: a tolerance of 1e-5 of the energy is tight
      // against the 32-bit transforms, and the direct sum is exact to rounding.
      for (std::size_t tau = 0; tau < w / 2; ++tau) {
        ASSERT_NEAR(df[tau], ref[tau], 1e-5 * energy + 1e-12) << "W " << w << " window " << n
                                                              << " lag " << tau;
        ASSERT_NEAR(dd[tau], ref[tau], 1e-6 * ref[tau] + 1e-12)
            << "W " << w << " window " << n << " lag " << tau;
      }
    }
  }
}

TEST(YinDifferenceTest, FftAndDirectSumMakeTheSamePitchDecisions) {
  for (const std::size_t w : {512u, 1024u, 2048u}) {
    YinEstimator fft(w, YinDifferenceMethod::Fft);
    YinEstimator direct(w, YinDifferenceMethod::Direct);
    for (const float clarity : {0.6f, 0.8f, 0.95f}) {
      for (const auto& x : probe_windows(w)) {
        const auto a = fft.estimate(x, 16000, 0.01f, clarity);
        const auto b = direct.estimate(x, 16000, 0.01f, clarity);
        ASSERT_EQ(a.has_value(), b.has_value()) << "W " << w << " clarity " << clarity;
        if (a) {
          EXPECT_NEAR(cents_between(a->frequency_hz, b->frequency_hz), 0.0, 0.01);
        }
      }
    }
  }
}

TEST(YinDifferenceTest, SizesWithoutATransformUseTheDirectSum) {
  EXPECT_EQ(YinEstimator(1023).method(), YinDifferenceMethod::Direct);  // odd
  EXPECT_EQ(YinEstimator(2).method(), YinDifferenceMethod::Direct);     // below 4
  EXPECT_EQ(YinEstimator(1024).method(), YinDifferenceMethod::Fft);
  // An odd window still gets a pitch.
  YinEstimator odd(1023);
  const auto e = odd.estimate(test::sine(200.0, 16000, 1023), 16000, 0.01f, 0.9f);
  ASSERT_TRUE(e.has_value());
  EXPECT_NEAR(cents_between(e->frequency_hz, 200.0), 0.0, 0.5);
}

TEST(YinEstimatorTest, FindsThePitchOfTonesAcrossTheRange) {
  // Parabolic refinement is exact for a pure tone at whole periods and loses accuracy as
  // the period gets short (9 samples at 1760 Hz) and the harmonics many.
  const struct {
    double hz;
    double tolerance_cents;
  } cases[] = {{60.0, 0.05}, {82.41, 0.05}, {200.0, 0.05}, {261.6, 0.1},
               {440.0, 0.5}, {997.0, 1.5},  {1760.0, 6.0}};
  YinEstimator estimator(1024);
  for (const auto& c : cases) {
    for (const int harmonics : {1, 6}) {
      const auto x = window_of(test::harmonic(c.hz, 16000, 1200, harmonics), 50, 1024);
      const auto e = estimator.estimate(x, 16000, 0.01f, 0.9f);
      ASSERT_TRUE(e.has_value()) << c.hz << " Hz, " << harmonics << " harmonics";
      EXPECT_NEAR(cents_between(e->frequency_hz, c.hz), 0.0, c.tolerance_cents)
          << c.hz << " Hz, " << harmonics << " harmonics";
      EXPECT_GT(e->clarity, 0.9f);
    }
  }
}

TEST(YinEstimatorTest, NoPitchCases) {
  YinEstimator estimator(512);
  const auto tone = test::sine(200.0, 16000, 512);
  // Power: 512 samples of amplitude 0.006 sum to about 0.0092 < 0.01.
  EXPECT_FALSE(estimator.estimate(test::sine(200.0, 16000, 512, 0.006), 16000, 0.01f, 0.9f));
  EXPECT_TRUE(estimator.estimate(test::sine(200.0, 16000, 512, 0.0065), 16000, 0.01f, 0.9f));
  // White noise never repeats itself.
  std::vector<float> noise(512);
  sung_voice::Random random{9};
  for (float& v : noise) v = static_cast<float>(0.3 * random.gaussian());
  EXPECT_FALSE(estimator.estimate(noise, 16000, 0.01f, 0.9f));
  // The only dip of a period just below the last lag (255) reaches the last lag.
  EXPECT_FALSE(estimator.estimate(test::sine(16000.0 / 254.0, 16000, 512), 16000, 0.01f, 0.8f));
  EXPECT_TRUE(estimator.estimate(test::sine(16000.0 / 200.0, 16000, 512), 16000, 0.01f, 0.8f));
  // A window of another length, or a rate of 0.
  EXPECT_FALSE(estimator.estimate(test::sine(200.0, 16000, 1024), 16000, 0.01f, 0.9f));
  EXPECT_FALSE(estimator.estimate(tone, 0, 0.01f, 0.9f));
}

TEST(YinEstimatorTest, WindowsOfOneSignalGiveTheSameAnswersAsSingleWindows) {
  // Every window of a run shares a half with one W/2 earlier: the reused transforms must
  // change nothing, bit for bit.
  sung_voice::SungPhrase phrase;
  phrase.notes_hz = {120.0, 180.0, 150.0, 300.0};
  phrase.note_s = 0.4;
  const sung_voice::SungVoice voice = sung_voice::sing({phrase});
  for (const std::size_t w : {512u, 1024u, 4096u}) {
    YinEstimator single(w);
    YinEstimator sliding(w);
    std::vector<float> padded(w / 2, 0.0f);  // the signal starts half a window in
    padded.insert(padded.end(), voice.samples.begin(), voice.samples.end());
    std::size_t answered = 0;
    for (std::size_t start = 0; start + w <= padded.size(); start += 256) {
      const auto x = window_of(padded, start, w);
      const auto a = single.estimate(x, 16000, 0.01f, 0.8f);
      const auto b = sliding.estimate_in_signal(x, static_cast<std::int64_t>(start) - 7, 16000,
                                                0.01f, 0.8f);
      ASSERT_EQ(a.has_value(), b.has_value()) << "W " << w << " start " << start;
      if (a) {
        ++answered;
        EXPECT_EQ(a->frequency_hz, b->frequency_hz);
        EXPECT_EQ(a->clarity, b->clarity);
      }
    }
    EXPECT_GT(answered, 20u);
  }
}

TEST(YinEstimatorTest, ForgetSignalDropsTheSharedHalves) {
  // Two signals at the same positions: without forget_signal the second would reuse the
  // first's halves.
  YinEstimator sliding(512);
  YinEstimator single(512);
  const auto low = test::harmonic(150.0, 16000, 2048, 4);
  const auto high = test::harmonic(370.0, 16000, 2048, 4);
  for (std::size_t start = 0; start + 512 <= low.size(); start += 256) {
    (void)sliding.estimate_in_signal(window_of(low, start, 512), static_cast<std::int64_t>(start),
                                     16000, 0.01f, 0.8f);
  }
  sliding.forget_signal();
  for (std::size_t start = 256; start + 512 <= high.size(); start += 256) {
    const auto x = window_of(high, start, 512);
    const auto b = sliding.estimate_in_signal(x, static_cast<std::int64_t>(start), 16000, 0.01f, 0.8f);
    const auto a = single.estimate(x, 16000, 0.01f, 0.8f);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->frequency_hz, b->frequency_hz);
  }
}

TEST(EstimateWindowPitchTest, KeepsPitchesInsideTheRangeAndRemakesTheEstimator) {
  std::optional<YinEstimator> state;
  const YinEstimatorSettings settings{100.0f, 400.0f, 0.01f, 0.8f};
  const auto at = [&](double hz, std::size_t w) {
    return estimate_window_pitch(state, test::sine(hz, 16000, w), 16000, settings);
  };
  const auto in_range = at(200.0, 512);
  ASSERT_TRUE(in_range.has_value());
  EXPECT_NEAR(cents_between(*in_range, 200.0), 0.0, 0.5);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->window_length(), 512u);

  EXPECT_FALSE(at(800.0, 512).has_value());  // found, but above max_hz
  EXPECT_FALSE(at(90.0, 1024).has_value());  // found, but below min_hz
  EXPECT_EQ(state->window_length(), 1024u);  // remade for the new length

  EXPECT_FALSE(estimate_window_pitch(state, std::vector<float>{0.5f}, 16000, settings));
  EXPECT_FALSE(estimate_window_pitch(state, test::sine(200.0, 16000, 512), 0, settings));
}

}  // namespace
}  // namespace pitch_core
