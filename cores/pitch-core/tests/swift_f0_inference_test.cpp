// SwiftF0 inference with stand-in models whose outputs show what the detector fed them:
// chunk geometry, the narrowed range, output checks, cancellation and the session lock.
#include "pitch-core/contour/swift_f0_inference.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "pitch-core/contour/analysis_preparation.hpp"
#include "swift_f0_support.hpp"

namespace pitch_core::swift_f0_inference_test {
namespace {

// Audio whose sample at every frame start k x 256 is (k + 1) / 4096, so frame_probe reports
// pitch k + 1 for the frame that starts there (its model frames, forwards and backwards,
// are centred on that sample), and w / 2^20 as confidence for a model input of w samples.
// Other samples are loud enough for every frame to be measured.
std::vector<float> frame_index_audio(std::size_t n) {
  std::vector<float> s(n, 0.5f);
  for (std::size_t k = 0; k * 256 < n; ++k) s[k * 256] = static_cast<float>(k + 1) / 4096.0f;
  return s;
}

PitchDetectionSettings open_settings() {
  PitchDetectionSettings s;
  s.confidence_threshold = 0.0f;
  s.min_level_dbfs = -140.0f;
  s.repair_isolated_errors = false;
  return s;
}

struct Progress {
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  PitchProgress fn() {
    return [this](std::size_t done, std::size_t total) { calls.emplace_back(done, total); };
  }
};

TEST(SwiftF0Chunk, GeometryOfChunksAndContext) {
  struct Case {
    std::size_t n, s;
    SwiftF0Chunk expected;
  };
  const Case cases[] = {
      // The first chunk starts with 128 zeros, so its model frame k is centred on sample
      // k x 256; the backward run has 256 x M + 1 samples covering the whole input.
      {100, 0, {0, 1, 0, 128, 0, 100, 1, 1}},
      {128000, 0, {0, 500, 0, 128, 0, 128000, 500, 501}},
      {1000000, 0, {0, 500, 0, 128, 0, 130560, 510, 511}},
      // Later ones start 128 samples before their context.
      {1000000, 500, {500, 1000, 11, 0, 125056, 258560, 521, 522}},
      {1000000, 3500, {3500, 3906, 11, 0, 893056, 1000000, 417, 418}},
      // Exactly two chunks of frames: the second is the last and runs to the end.
      {1000 * 256 + 100, 500, {500, 1000, 11, 0, 125056, 1000 * 256 + 100, 511, 512}},
      // An input of 256 m + 1 samples is read backwards as it is.
      {256 * 40 - 127, 0, {0, 39, 0, 128, 0, 256 * 40 - 127, 40, 40}},
  };
  for (const Case& c : cases) {
    const SwiftF0Chunk got = swift_f0_chunk(c.s, c.n);
    const SwiftF0Chunk& e = c.expected;
    EXPECT_EQ(got.first_frame, e.first_frame) << c.n << "/" << c.s;
    EXPECT_EQ(got.end_frame, e.end_frame) << c.n << "/" << c.s;
    EXPECT_EQ(got.context_frames, e.context_frames) << c.n << "/" << c.s;
    EXPECT_EQ(got.leading_zeros, e.leading_zeros) << c.n << "/" << c.s;
    EXPECT_EQ(got.window_start, e.window_start) << c.n << "/" << c.s;
    EXPECT_EQ(got.window_end, e.window_end) << c.n << "/" << c.s;
    EXPECT_EQ(got.model_frames, e.model_frames) << c.n << "/" << c.s;
    EXPECT_EQ(got.backward_frames, e.backward_frames) << c.n << "/" << c.s;
  }
}

TEST(SwiftF0Merge, TwoReadingsOfAFrameBecomeOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  const double semitone = std::exp2(1.0 / 12.0);
  struct Case {
    SwiftF0Reading a, b, merged;
  };
  const Case cases[] = {
      {{220.0, 0.9f}, {220.0, 0.9f}, {220.0, 0.9f}},  // agreeing readings pass unchanged
      // A step seen at slightly different moments: the geometric mean, the mean confidence.
      {{200.0, 0.75f}, {200.0 * semitone * semitone, 0.25f}, {200.0 * semitone, 0.5f}},
      {{100.0, 1.0f},
       {100.0 * std::exp2(5.0 / 12.0), 0.5f},
       {100.0 * std::exp2(2.5 / 12.0), 0.75f}},
      // Further apart than half an octave: the more confident pitch, the lower on a tie.
      {{220.0, 0.25f}, {330.0, 0.75f}, {330.0, 0.5f}},
      {{220.0, 0.5f}, {440.0, 0.5f}, {220.0, 0.5f}},
      // What the frame assembly refuses reaches it.
      {{nan, 0.5f}, {220.0, 0.5f}, {nan, 0.5f}},
      {{0.0, 0.5f}, {220.0, 0.5f}, {0.0, 0.5f}},
      {{-220.0, 0.5f}, {220.0, 0.5f}, {-220.0, 0.5f}},
      {{220.0, 1.5f}, {220.0, 0.5f}, {220.0, 1.5f}},
      {{220.0, -0.5f}, {220.0, 0.5f}, {220.0, -0.5f}},
      {{220.0, nanf}, {220.0, 0.5f}, {220.0, nanf}},
  };
  const auto same = [](const SwiftF0Reading& got, const SwiftF0Reading& want) {
    const bool pitch = std::isnan(want.pitch_hz) ? std::isnan(got.pitch_hz)
                                                 : std::fabs(got.pitch_hz - want.pitch_hz) <=
                                                       1e-12 * std::fabs(want.pitch_hz);
    const bool confidence = std::isnan(want.confidence) ? std::isnan(got.confidence)
                                                        : got.confidence == want.confidence;
    return pitch && confidence;
  };
  for (const Case& c : cases) {
    const SwiftF0Reading ab = merge_swift_f0_directions(c.a, c.b);
    const SwiftF0Reading ba = merge_swift_f0_directions(c.b, c.a);
    EXPECT_TRUE(same(ab, c.merged))
        << c.a.pitch_hz << "/" << c.a.confidence << " + " << c.b.pitch_hz << "/" << c.b.confidence
        << " gave " << ab.pitch_hz << "/" << ab.confidence;
    EXPECT_TRUE(same(ba, c.merged)) << "swapped: " << c.a.pitch_hz << " + " << c.b.pitch_hz;
  }
}

TEST(SwiftF0Inference, ChunksFeedEveryFrameItsOwnModelOutput) {
  SWIFT_F0_SESSION_OR_SKIP(session, "frame_probe.onnx");
  struct Case {
    std::size_t n;
    // Model input lengths of each chunk, forwards (leading zeros included, at least 256)
    // and backwards.
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    std::vector<std::pair<std::size_t, std::size_t>> progress;
  };
  const Case cases[] = {
      {100, {{256, 257}}, {{0, 1}, {1, 1}}},
      {128000, {{128128, 128257}}, {{0, 500}, {500, 500}}},
      {300000,
       {{130688, 130817}, {133504, 133633}, {46944, 47105}},
       {{0, 1171}, {500, 1171}, {1000, 1171}, {1171, 1171}}},
  };
  for (const Case& c : cases) {
    const auto source = swift_test::mono16k(frame_index_audio(c.n));
    Progress progress;
    auto track = run_swift_f0(session, source, open_settings(), sync_core::cancel_token_new(),
                              progress.fn());
    ASSERT_TRUE(track.has_value()) << track.error().display();
    EXPECT_EQ(progress.calls, c.progress) << c.n;
    EXPECT_EQ(track->detector, DetectorId::SwiftF0);
    EXPECT_EQ(track->source_frames, c.n);
    const std::size_t frames = std::max<std::size_t>(1, c.n / 256);
    ASSERT_EQ(track->frames.size(), frames) << c.n;
    for (std::size_t j = 0; j < frames; ++j) {
      const PitchFrame& f = track->frames[j];
      const auto [forward, backward] = c.windows[j / kSwiftF0ChunkFrames];
      // Both runs' confidences (w / 2^20), merged as their mean.
      const float window = static_cast<float>(forward + backward) / 2.0f;
      ASSERT_TRUE(f.raw_pitch_hz.has_value());
      // The model's output k for this chunk, and the backward run's M - 1 - k, described
      // analysis frame j: same samples.
      ASSERT_EQ(*f.raw_pitch_hz, static_cast<double>(j + 1)) << "n " << c.n << " frame " << j;
      ASSERT_EQ(f.raw_confidence, window / 1048576.0f) << "n " << c.n << " frame " << j;
      ASSERT_EQ(f.analysis_position, j * 256);
    }
  }
}

TEST(SwiftF0Inference, ReadsSideBySideGiveEveryFrameItsOwnOutputInOrder) {
  // Two sounding spans of several chunks around a gap below the silence level: however many
  // reads run at once, each read frame gets the probe's value of its own centre sample,
  // the gap's unread frames get none, and progress climbs chunk by chunk.
  std::vector<float> samples = frame_index_audio(1300 * 256);
  std::fill(samples.begin() + 700 * 256, samples.begin() + 800 * 256, 0.0009f);
  const auto source = swift_test::mono16k(samples);
  const auto spans = swift_f0_sounding_spans(samples);
  ASSERT_EQ(spans.size(), 2u);
  const auto read = [&](std::size_t j) {
    for (const auto& [first, end] : spans) {
      if (j >= first && j < end) return true;
    }
    return false;
  };
  std::optional<PitchTrack> first;
  for (const std::size_t threads : {1u, 2u, 3u, 4u, 7u}) {
    if (auto why = swift_test::stand_in_missing("frame_probe.onnx"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    auto opened = swift_test::open_stand_in("frame_probe.onnx", threads);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    Progress progress;
    auto track = run_swift_f0(**opened, source, open_settings(), sync_core::cancel_token_new(),
                              progress.fn());
    ASSERT_TRUE(track.has_value()) << threads << ": " << track.error().display();
    ASSERT_EQ(track->frames.size(), 1300u);
    for (std::size_t j = 0; j < 1300; ++j) {
      const PitchFrame& f = track->frames[j];
      if (read(j)) {
        ASSERT_EQ(f.raw_pitch_hz, 4096.0 * static_cast<double>(samples[j * 256]))
            << threads << " threads, frame " << j;
      } else {
        ASSERT_FALSE(f.raw_pitch_hz.has_value()) << threads << " threads, frame " << j;
      }
    }
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.front(), (std::pair<std::size_t, std::size_t>{0, 1300}));
    EXPECT_EQ(progress.calls.back(), (std::pair<std::size_t, std::size_t>{1300, 1300}));
    // One report per chunk (two per span here) besides the first and, when the last
    // chunk ends before the last frame, the closing one.
    EXPECT_GE(progress.calls.size(), 5u) << threads;
    for (std::size_t i = 1; i < progress.calls.size(); ++i) {
      EXPECT_GT(progress.calls[i].first, progress.calls[i - 1].first) << threads;
    }
    if (!first) {
      first = std::move(*track);
    } else {
      EXPECT_EQ(*track, *first) << threads << " threads";
    }
  }
}

TEST(SwiftF0Chunk, SoundingSpansLeaveSilenceOut) {
  // A burst of one loud sample at `at` in `n` samples of silence, per case.
  struct Case {
    std::size_t n;
    std::vector<std::size_t> loud;  // sample positions of magnitude 0.001
    std::vector<std::pair<std::size_t, std::size_t>> spans;
  };
  const Case cases[] = {
      {25600, {}, {}},
      // Frame j hears samples 256 j - 512 .. 256 j + 511: sample 2560 is heard by 9..12.
      {25600, {2560}, {{9, 13}}},
      {25600, {0}, {{0, 3}}},
      {25600, {25599}, {{98, 100}}},
      // Gaps of up to 32 frames are read through; longer ones split the spans.
      {51200, {2560, 2560 + 36 * 256}, {{9, 49}}},
      {51200, {2560, 2560 + 37 * 256}, {{9, 13}, {46, 50}}},
  };
  for (const Case& c : cases) {
    std::vector<float> samples(c.n, 0.0f);
    for (const std::size_t at : c.loud) samples[at] = kSilentFramePeak;
    EXPECT_EQ(swift_f0_sounding_spans(samples), c.spans) << c.n << " " << c.loud.size();
  }
  // Just below the silence level nothing is read.
  std::vector<float> quiet(25600, 0.0009f);
  EXPECT_TRUE(swift_f0_sounding_spans(quiet).empty());

}

TEST(SwiftF0Inference, TheRangeIsNarrowedToTheModelForInputsAndVoicing) {
  SWIFT_F0_SESSION_OR_SKIP(echo, "range_echo.onnx");
  PitchDetectionSettings settings = open_settings();
  settings.min_hz = 20.0f;
  settings.max_hz = 4000.0f;
  const auto source = swift_test::mono16k(std::vector<float>(4096, 0.5f));
  auto track = run_swift_f0(echo, source, settings, sync_core::cancel_token_new(), {});
  ASSERT_TRUE(track.has_value()) << track.error().display();
  for (const PitchFrame& f : track->frames) {
    EXPECT_EQ(f.raw_pitch_hz, 46.875);                // fmin as the model saw it
    EXPECT_EQ(f.raw_confidence, 2093.75f / 4096.0f);  // fmax as the model saw it
    EXPECT_EQ(f.pitch, 46.875f);                      // voiced at the narrowed minimum
  }

  // Voicing uses the narrowed maximum: 2000 Hz is voiced, 3000 Hz is not (below 4000).
  SWIFT_F0_SESSION_OR_SKIP(probe, "frame_probe.onnx");
  std::vector<float> samples(16 * 256, 0.5f);
  for (std::size_t k = 0; k < 16; ++k) {
    samples[k * 256] = (k % 2 == 0 ? 2000.0f : 3000.0f) / 4096.0f;
  }
  auto alternating = run_swift_f0(probe, swift_test::mono16k(samples), settings,
                                  sync_core::cancel_token_new(), {});
  ASSERT_TRUE(alternating.has_value()) << alternating.error().display();
  for (std::size_t k = 0; k < 16; ++k) {
    const PitchFrame& f = alternating->frames[k];
    EXPECT_EQ(f.raw_pitch_hz, k % 2 == 0 ? 2000.0 : 3000.0);
    EXPECT_EQ(f.pitch.has_value(), k % 2 == 0) << k;
  }
}

TEST(SwiftF0Inference, SettingsAndRangeAreCheckedFirst) {
  SWIFT_F0_SESSION_OR_SKIP(session, "frame_probe.onnx");
  const float lowest = 46.875f;
  const float lowest_top = lowest * kSwiftF0MinRangeRatio;
  struct Case {
    float min_hz, max_hz;
    const char* text;  // nullptr: accepted
  };
  const Case cases[] = {
      {2050.0f, 2100.0f,
       "invalid pitch analysis input: SwiftF0 range must cover at least one model bin"},
      {20.0f, lowest_top, nullptr},  // equality passes
      {20.0f, std::nextafter(lowest_top, 0.0f),
       "invalid pitch analysis input: SwiftF0 range must cover at least one model bin"},
      {15.0f, 1000.0f,
       "invalid pitch analysis input: invalid pitch range, confidence or level threshold"},
      {100.0f, 100.0f,
       "invalid pitch analysis input: invalid pitch range, confidence or level threshold"},
  };
  const auto source = swift_test::mono16k(std::vector<float>(1024, 0.5f));
  for (const Case& c : cases) {
    PitchDetectionSettings s = open_settings();
    s.min_hz = c.min_hz;
    s.max_hz = c.max_hz;
    Progress progress;
    auto r = run_swift_f0(session, source, s, sync_core::cancel_token_new(), progress.fn());
    if (c.text == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.min_hz << " " << c.max_hz;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.min_hz << " " << c.max_hz;
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_TRUE(progress.calls.empty());
  }
}

TEST(SwiftF0Inference, ModelOutputsThatBreakTheContractFailTheRun) {
  struct Case {
    const char* model;
    std::string text;
  };
  const Case cases[] = {
      {"wrong_shape.onnx",
       "pitch inference failed: SwiftF0 returned shapes [1, 1] and [1, 2] for 1 frames"},
      {"float_pitch.onnx",
       "pitch inference failed: SwiftF0 output pitch has element type 1, expected 11"},
  };
  for (const Case& c : cases) {
    SWIFT_F0_SESSION_OR_SKIP(session, c.model);
    auto r = run_swift_f0(session, swift_test::mono16k(frame_index_audio(100)), open_settings(),
                          sync_core::cancel_token_new(), {});
    ASSERT_FALSE(r.has_value()) << c.model;
    EXPECT_EQ(r.error().display(), c.text);
  }
}

TEST(SwiftF0Inference, ConfidencesRoundedPastTheirRangeMeanItsEnds) {
  SWIFT_F0_SESSION_OR_SKIP(session, "confidence_echo.onnx");
  struct Case {
    float model;
    float frame;  // raw_confidence of the frame, or NaN when the run must fail
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {1.0f, 1.0f},   {std::nextafter(1.0f, 2.0f), 1.0f},  // the real model's softmax gives this
      {-1e-7f, 0.0f}, {0.25f, 0.25f},
      {1.01f, nan},   {-0.01f, nan},
  };
  for (const Case& c : cases) {
    std::vector<float> samples(4 * 256, 0.5f);
    for (std::size_t k = 0; k < 4; ++k) samples[k * 256] = c.model;
    auto r = run_swift_f0(session, swift_test::mono16k(samples), open_settings(),
                          sync_core::cancel_token_new(), {});
    if (std::isnan(c.frame)) {
      ASSERT_FALSE(r.has_value()) << c.model;
      EXPECT_EQ(r.error().display(), "pitch inference failed: nonfinite or invalid confidence");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.model << ": " << r.error().display();
    for (const PitchFrame& f : r->frames) EXPECT_EQ(f.raw_confidence, c.frame) << c.model;
  }
}

TEST(SwiftF0Inference, APoisonedSessionRefusesEveryLaterRun) {
  SWIFT_F0_SESSION_OR_SKIP(session, "frame_probe.onnx");
  const auto source = swift_test::mono16k(frame_index_audio(4096));
  ASSERT_TRUE(run_swift_f0(session, source, open_settings(), sync_core::cancel_token_new(), {})
                  .has_value());
  // A holder of the session's lock that ends abnormally poisons it.
  EXPECT_THROW(session.with_session(
                   [](OrtSession*) -> int { throw std::runtime_error("died holding the lock"); }),
               std::runtime_error);
  EXPECT_TRUE(session.poisoned());
  for (int i = 0; i < 2; ++i) {
    auto r = run_swift_f0(session, source, open_settings(), sync_core::cancel_token_new(), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "pitch inference failed: SwiftF0 session is poisoned");
  }
}

TEST(SwiftF0Inference, ACancelledTokenStopsBeforeAnyWork) {
  SWIFT_F0_SESSION_OR_SKIP(session, "frame_probe.onnx");
  const auto token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  Progress progress;
  auto r = run_swift_f0(session, swift_test::mono16k(frame_index_audio(4096)), open_settings(),
                        token, progress.fn());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "pitch analysis cancelled");
  EXPECT_TRUE(progress.calls.empty());
}

// Runs `body` on a worker and waits for it; a run that never ends fails the test and the
// process (its thread cannot be recovered).
template <class F>
auto finishes(F body) {
  auto future = std::async(std::launch::async, std::move(body));
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not end: the cancel did not terminate it";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return future.get();
}

TEST(SwiftF0Inference, ACancelTerminatesTheRunningModel) {
  SWIFT_F0_SESSION_OR_SKIP(session, "endless.onnx");
  const auto source = swift_test::mono16k(frame_index_audio(3 * kSwiftF0ChunkFrames * 256));
  for (const int delay_ms : {0, 5, 50}) {
    const auto token = sync_core::cancel_token_new();
    std::promise<void> started;
    auto started_future = started.get_future();
    std::atomic<bool> told{false};
    auto progress = [&](std::size_t, std::size_t) {
      if (!told.exchange(true)) started.set_value();
    };
    auto result = finishes([&] {
      std::thread canceller([&] {
        started_future.wait();  // the first chunk is about to run
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        sync_core::cancel(token);
      });
      auto r = run_swift_f0(session, source, open_settings(), token, progress);
      canceller.join();
      return r;
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "pitch analysis cancelled") << delay_ms << " ms";
  }
  EXPECT_FALSE(session.poisoned());
}

TEST(SwiftF0Inference, CancelsRacingChunkEndsNeverTouchReleasedRunOptions) {
  SWIFT_F0_SESSION_OR_SKIP(session, "frame_probe.onnx");
  const auto source = swift_test::mono16k(frame_index_audio(5 * kSwiftF0ChunkFrames * 256));
  std::mt19937 random(12345);
  // The faster of two solo runs sets the scale of the cancel delays: the first pays the
  // model's warm-up, and on a loaded machine a scale taken from it let every later run end
  // before its cancel.
  auto solo = run_swift_f0(session, source, open_settings(), sync_core::cancel_token_new(), {});
  ASSERT_TRUE(solo.has_value()) << solo.error().display();
  long span_us = std::numeric_limits<long>::max();
  for (int i = 0; i < 2; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto again = run_swift_f0(session, source, open_settings(), sync_core::cancel_token_new(), {});
    ASSERT_TRUE(again.has_value()) << again.error().display();
    span_us = std::min<long>(span_us, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - t0)
                                          .count());
  }
  span_us = std::max<long>(2, span_us / 2);
  int cancelled = 0;
  for (int i = 0; i < 40; ++i) {
    const auto token = sync_core::cancel_token_new();
    std::uniform_int_distribution<long> delay(0, span_us);
    std::thread canceller([&, wait = delay(random)] {
      std::this_thread::sleep_for(std::chrono::microseconds(wait));
      sync_core::cancel(token);
    });
    auto r = run_swift_f0(session, source, open_settings(), token, {});
    canceller.join();
    if (r) {
      EXPECT_EQ(*r, *solo);
    } else {
      EXPECT_EQ(r.error().display(), "pitch analysis cancelled");
      ++cancelled;
    }
  }
  EXPECT_GT(cancelled, 0);
  EXPECT_FALSE(session.poisoned());
}

TEST(SwiftF0Inference, ConcurrentRunsShareOneSession) {
  SWIFT_F0_SESSION_OR_SKIP(session, "frame_probe.onnx");
  const auto source = swift_test::mono16k(frame_index_audio(3 * kSwiftF0ChunkFrames * 256 + 1000));
  auto solo = run_swift_f0(session, source, open_settings(), sync_core::cancel_token_new(), {});
  ASSERT_TRUE(solo.has_value()) << solo.error().display();
  std::vector<std::future<std::expected<PitchTrack, PitchAnalysisError>>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(std::async(std::launch::async, [&] {
      return run_swift_f0(session, source, open_settings(), sync_core::cancel_token_new(), {});
    }));
  }
  for (auto& run : runs) {
    auto r = run.get();
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, *solo);
  }
}

}  // namespace
}  // namespace pitch_core::swift_f0_inference_test
