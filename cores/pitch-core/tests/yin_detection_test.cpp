/*
 * Checks `run_yin_detection` from settings and audio to the finished track, together with the
 * window length and clarity threshold it works with. Synthetic signals at known rates pass through
 * `run`, which supplies a token that is never cancelled and can record progress as (done, total)
 * pairs. Expected values come from arithmetic on the 256-sample hop, from the tone's known
 * frequency, or from windows rebuilt by hand and given to the estimator directly. The cancellation
 * test calls the detector itself, because it needs to hold the token that the progress callback
 * cancels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis_fixtures.hpp"
#include "pitch-core/contour/analysis_preparation.hpp"
#include "pitch-core/contour/cents.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "pitch-core/contour/yin_estimator.hpp"

namespace pitch_core {
namespace {

using Calls = std::vector<std::pair<std::size_t, std::size_t>>;

// The defaults suit a plain tone: a confidence of 0.8 lies inside the 0.6 to 0.95 clamp and so
// reaches the estimator unchanged. The level floor of -60 dBFS is an amplitude of 0.001.
PitchDetectionSettings settings_from(float min_hz, float max_hz = 1000.0f,
                                     float confidence = 0.8f) {
  PitchDetectionSettings s;
  s.min_hz = min_hz;
  s.max_hz = max_hz;
  s.confidence_threshold = confidence;
  s.min_level_dbfs = -60.0f;
  return s;
}

// With `calls` null the progress reports are dropped. Otherwise pairs are appended, so the caller
// passes an empty list if it wants to compare the whole sequence.
std::expected<PitchTrack, PitchAnalysisError> run(const pcm_core::AudioBuffer& source,
                                                  const PitchDetectionSettings& settings,
                                                  Calls* calls = nullptr) {
  const auto token = sync_core::cancel_token_new();
  return run_yin_detection(source, settings, token, [calls](std::size_t done, std::size_t total) {
    if (calls) calls->emplace_back(done, total);
  });
}

TEST(YinWindowLengthTest, Table) {
  const struct {
    float min_hz;
    std::size_t window;
  } cases[] = {
      {93.75f, 512},  {93.74f, 1024},  {46.875f, 1024}, {46.87f, 2048},
      {16.0f, 4096},  {8000.0f, 512},  {1000.0f, 512},
      {std::numeric_limits<float>::quiet_NaN(), 512},  // count 0
      {-5.0f, 512},                                    // negative count
      {0.0f, std::size_t{1} << 63},                    // 48000 / 0 saturates
  };
  for (const auto& c : cases) EXPECT_EQ(yin_window_length(c.min_hz), c.window) << c.min_hz;
}

// Exact comparison works because a clamp returns either a bound or its input, with no arithmetic
// to round.
TEST(YinClarityThresholdTest, ClampsTheConfidenceThreshold) {
  EXPECT_EQ(yin_clarity_threshold(0.3f), 0.6f);
  EXPECT_EQ(yin_clarity_threshold(0.99f), 0.95f);
  EXPECT_EQ(yin_clarity_threshold(0.8f), 0.8f);
  EXPECT_EQ(yin_clarity_threshold(0.0f), 0.6f);
  EXPECT_EQ(yin_clarity_threshold(1.0f), 0.95f);
}

TEST(YinDetectionTest, RefusesBadSettingsAndPassesPreparationErrorsOn) {
  const auto tone = test::mono(16000, test::sine(200.0, 16000, 4000));
  const std::string bad = "invalid pitch analysis input: invalid pitch range, confidence or level threshold";
  // One fault per entry: a minimum just under 16 Hz, an empty range, a maximum just over 8000 Hz,
  // a confidence above 1, and a NaN minimum, which a check written as "reject if less than" would
  // let through.
  for (const auto& s : {settings_from(15.99f), settings_from(300.0f, 300.0f),
                        settings_from(100.0f, 8000.01f), settings_from(100.0f, 1000.0f, 1.5f),
                        settings_from(std::numeric_limits<float>::quiet_NaN())}) {
    const auto r = run(tone, s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), bad);
  }
  // The settings are valid here, so the error can only stem from the source, whose rate is 1 Hz
  // under the accepted minimum.
  const auto r = run(test::mono(7999, test::sine(200.0, 7999, 4000)), settings_from(100.0f));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "invalid pitch analysis input: expected nonempty audio at 8000 to 192000 Hz");
}

TEST(YinDetectionTest, FrameCountIsWholeHopsButAtLeastOne) {
  const struct {
    std::size_t samples;
    std::size_t frames;
  } cases[] = {{1, 1}, {100, 1}, {255, 1}, {256, 1}, {511, 1}, {512, 2}, {1000, 3}};
  // The count is max(1, samples / 256) in whole division: 511 samples still give 1 frame, 512 give
  // 2, and 1000 give 3 because the last 232 samples don't fill a hop.
  for (const auto& c : cases) {
    const auto r = run(test::mono(16000, test::sine(440.0, 16000, c.samples)), settings_from(100.0f));
    ASSERT_TRUE(r.has_value()) << c.samples;
    EXPECT_EQ(r->frames.size(), c.frames) << c.samples;
  }
}

TEST(YinDetectionTest, WindowsAreCentredOnTheFrameAndZeroBeyondTheAudio) {
  // Each frame's estimate and confidence equal those of a window built by hand: zeros,
  // then the samples from k x 256 - W/2 on as far as the audio goes.
  const PitchDetectionSettings settings = settings_from(100.0f, 1000.0f, 0.6f);  // W = 512
  const std::size_t w = yin_window_length(settings.min_hz);
  for (const std::size_t count : {100u, 1000u, 3000u}) {
    const std::vector<float> samples = test::harmonic(330.0, 16000, count, 3);
    const auto track = run(test::mono(16000, samples), settings);
    ASSERT_TRUE(track.has_value());
    std::optional<YinEstimator> state;
    const YinEstimatorSettings estimator{settings.min_hz, settings.max_hz, kYinPowerThreshold,
                                         yin_clarity_threshold(settings.confidence_threshold)};
    // Frame 0 starts at -256, so its first half is zeros. With 100 samples only window indices 256
    // to 355 are filled, which covers both edges at once; frame 2 of the 1000-sample case spans
    // 256 to 767 and needs no zeros.
    for (std::size_t k = 0; k < track->frames.size(); ++k) {
      std::vector<float> window(w, 0.0f);
      for (std::size_t j = 0; j < w; ++j) {
        // Signed arithmetic is needed: in `std::size_t` the start of frame 0 would wrap to a huge
        // index instead of going negative.
        const auto at = static_cast<std::ptrdiff_t>(k * 256 + j) - static_cast<std::ptrdiff_t>(w / 2);
        if (at >= 0 && static_cast<std::size_t>(at) < count) {
          window[j] = samples[static_cast<std::size_t>(at)];
        }
      }
      const auto pitch = estimate_window_pitch(state, window, 16000, estimator);
      const PitchFrame& f = track->frames[k];
      ASSERT_EQ(f.raw_pitch_hz.has_value(), pitch.has_value()) << count << " frame " << k;
      if (pitch) {
        EXPECT_EQ(*f.raw_pitch_hz, static_cast<double>(*pitch)) << count << " frame " << k;
        EXPECT_EQ(f.raw_confidence, yin_period_confidence(window, *pitch));
      } else {
        EXPECT_EQ(f.raw_confidence, 0.0f);
      }
    }
  }
}

TEST(YinDetectionTest, SteadyToneIsVoicedWithFullConfidence) {
  // 200 Hz is exactly 80 samples per period.
  const auto r = run(test::mono(16000, test::sine(200.0, 16000, 8000)), settings_from(100.0f));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->frames.size(), 31u);
  // 8000 / 256 gives 31 frames, and frames 2 to 28 are checked, whose windows lie wholly inside
  // the tone. Writing `k + 2 < size` avoids an unsigned subtraction that would wrap on a short
  // track.
  for (std::size_t k = 2; k + 2 < r->frames.size(); ++k) {
    const PitchFrame& f = r->frames[k];
    ASSERT_TRUE(f.pitch.has_value()) << k;
    EXPECT_NEAR(*f.pitch, 200.0f, 0.01f);
    EXPECT_NEAR(f.raw_confidence, 1.0f, 1e-6f);
  }
  EXPECT_NEAR(yin_period_confidence(test::sine(200.0, 16000, 512), 200.0f), 1.0f, 1e-6f);
}

TEST(YinDetectionTest, QuietWindowsAndPitchesOutsideTheRangeGiveNoEstimate) {
  // Amplitude 0.006 over 512 samples sums to about 0.0092 < 0.01, yet peaks above 0.001.
  const auto quiet = run(test::mono(16000, test::sine(200.0, 16000, 4096, 0.006)),
                         settings_from(100.0f, 1000.0f, 0.5f));
  // A 200 Hz tone analysed for 300 to 1000 Hz.
  const auto low = run(test::mono(16000, test::sine(200.0, 16000, 4096)), settings_from(300.0f));
  ASSERT_TRUE(quiet && low);
  for (const PitchTrack* t : {&*quiet, &*low}) {
    for (const PitchFrame& f : t->frames) {
      EXPECT_FALSE(f.raw_pitch_hz.has_value());
      EXPECT_EQ(f.raw_confidence, 0.0f);
      EXPECT_FALSE(f.pitch.has_value());
    }
  }
}

TEST(YinDetectionTest, TrackOfAStereoSourceIsValidAndOnItsClock) {
  std::vector<float> interleaved;
  for (const float v : test::sine(220.0, 44100, 44100)) {
    interleaved.push_back(v);
    // The right channel is the left at half level and in phase, so both carry the same 220 Hz.
    interleaved.push_back(0.5f * v);
  }
  const auto r = run(test::stereo(44100, interleaved), settings_from(60.0f));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->detector, DetectorId::Yin);
  EXPECT_EQ(r->source_rate, 44100u);
  EXPECT_EQ(r->source_frames, 44100u);
  EXPECT_EQ(r->frames.size(), 62u);  // 16000 analysis samples / 256
  EXPECT_TRUE(validate_pitch_track(*r).has_value());
  // Frame 3 is analysis sample 768, and 768 x 44100 / 16000 = 2116.8, rounded to 2117 source
  // frames.
  EXPECT_EQ(r->frames[3].source_position, 2117u);
  ASSERT_TRUE(r->frames[30].pitch.has_value());
  EXPECT_NEAR(cents_between(*r->frames[30].pitch, 220.0), 0.0, 1.0);
}

TEST(YinDetectionTest, ProgressEvery64FramesAndAtTheEnd) {
  const struct {
    std::size_t frames;
    Calls calls;
  } cases[] = {
      {130, {{0, 130}, {64, 130}, {128, 130}, {130, 130}}},
      {128, {{0, 128}, {64, 128}, {128, 128}}},
      {1, {{0, 1}, {1, 1}}},
  };
  // Silence is enough, since reports depend on the frame count alone. The 128 row shows that a
  // total divisible by 64 gets its final report once, not twice.
  for (const auto& c : cases) {
    Calls calls;
    const auto r =
        run(test::mono(16000, std::vector<float>(c.frames * 256, 0.0f)), settings_from(100.0f), &calls);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(calls, c.calls) << c.frames;
  }
}

TEST(YinDetectionTest, CancellationStopsTheRunWhereverItIsSeen) {
  const auto source = test::mono(16000, test::sine(200.0, 16000, 130 * 256));
  const PitchDetectionSettings settings = settings_from(100.0f);
  const std::string cancelled = "pitch analysis cancelled";

  // Already cancelled: nothing is prepared, no progress is reported.
  {
    const auto token = sync_core::cancel_token_new();
    sync_core::cancel(token);
    Calls calls;
    const auto r = run_yin_detection(source, settings, token, [&](std::size_t d, std::size_t t) {
      calls.emplace_back(d, t);
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), cancelled);
    EXPECT_TRUE(calls.empty());
  }
  // Cancelled at a progress report: no further frame is computed. At the last report the
  // run still ends cancelled, without a track.
  for (const std::size_t at : {0u, 64u, 130u}) {
    const auto token = sync_core::cancel_token_new();
    Calls calls;
    const auto r = run_yin_detection(source, settings, token, [&](std::size_t d, std::size_t t) {
      calls.emplace_back(d, t);
      if (d == at) sync_core::cancel(token);
    });
    ASSERT_FALSE(r.has_value()) << at;
    EXPECT_EQ(r.error().kind, PitchAnalysisErrorKind::Cancelled);
    EXPECT_EQ(calls.back().first, at);
  }
  // Cancelled from another thread while the run waits in its first progress report.
  {
    const auto token = sync_core::cancel_token_new();
    std::size_t frames_done = 0;
    const auto r = run_yin_detection(source, settings, token, [&](std::size_t d, std::size_t) {
      frames_done = d;
      // Joining inside the callback guarantees that the cancel has happened before the detector
      // resumes, so the outcome doesn't depend on thread timing.
      if (d == 0) std::thread([&token] { sync_core::cancel(token); }).join();
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), cancelled);
    EXPECT_EQ(frames_done, 0u);
  }
}

}  // namespace
}  // namespace pitch_core
