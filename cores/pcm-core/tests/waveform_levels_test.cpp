/*
 * Feeds samples to a waveform summary and checks the spans, peaks and RMS values it returns. The
 * calls run in a fixed order: waveform_levels_new sets the bins from a declared frame count,
 * waveform_levels_push adds interleaved samples in one or more calls, and waveform_levels_finish
 * takes the state and returns the levels, finest first. Inputs are chosen so that the expected
 * values can be worked out by hand. Broken shapes behave differently with and without NDEBUG, so
 * one test covers each build and the other skips itself.
 */
#include "pcm-core/waveform_levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace pcm_core::waveform_levels_test {
namespace {

using Levels = std::vector<std::vector<LevelSpan>>;
using Edges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Mono ramp: frame k holds k + 1, so a span's peak names its last frame.
std::vector<float> ramp(std::size_t frames) {
  std::vector<float> s(frames);
  // Whole numbers this small are exact in float, so peaks can be compared with plain equality.
  for (std::size_t k = 0; k < frames; ++k) s[k] = static_cast<float>(k + 1);
  return s;
}

Levels levels_of(std::size_t declared, std::size_t bins, std::size_t channels,
                 const std::vector<float>& samples, std::size_t chunk_frames = 0) {
  WaveformLevels w = waveform_levels_new(declared, bins, channels);
  const std::span<const float> all(samples);
  // 0 means a single push of everything. Other sizes are in frames and are multiplied by the
  // channel count, so that a chunk does not split a frame. With no samples the chunk is 0, but the
  // loop below then never runs.
  const std::size_t chunk = chunk_frames == 0 ? samples.size() : chunk_frames * channels;
  for (std::size_t i = 0; i < samples.size(); i += chunk)
    waveform_levels_push(w, all.subspan(i, std::min(chunk, samples.size() - i)));
  return waveform_levels_finish(std::move(w));
}

// Keeps only the half-open frame ranges, so a whole level can be compared at once.
Edges edges(const std::vector<LevelSpan>& level) {
  Edges e;
  for (const LevelSpan& s : level) e.emplace_back(s.start_frame, s.end_frame);
  return e;
}

TEST(WaveformLevels, BinEdgesAndFrameCounts) {
  struct Case {
    const char* name;
    std::size_t declared, bins, pushed;
    Edges level0;
  };
  // Bin i ends at ceil((i + 1) x total / bins): 10 frames in 4 bins end at 3 (from 2.5), 5, 8
  // (from 7.5) and 10. The declared total only places the edges; the last span ends at the frames
  // really pushed, 150 or 35 where 100 were declared.
  const Case cases[] = {
      {"10 frames into 4 bins", 10, 4, 10, {{0, 3}, {3, 5}, {5, 8}, {8, 10}}},
      {"more bins than frames", 3, 8, 3, {{0, 1}, {1, 2}, {2, 3}}},
      {"pushed beyond the total land in the last bin", 100, 10, 150,
       {{0, 10}, {10, 20}, {20, 30}, {30, 40}, {40, 50}, {50, 60}, {60, 70}, {70, 80},
        {80, 90}, {90, 150}}},
      {"bins never reached are dropped", 100, 10, 35, {{0, 10}, {10, 20}, {20, 30}, {30, 35}}},
      {"a total of 0 is taken as 1", 0, 4, 3, {{0, 3}}},
      {"one bin", 7, 1, 7, {{0, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Levels whole = levels_of(c.declared, c.bins, 1, ramp(c.pushed));
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(edges(whole[0]), c.level0);
    // The ramp's peak is the last frame of each span: frames went into the right bin.
    for (const LevelSpan& s : whole[0]) EXPECT_EQ(s.peak, static_cast<float>(s.end_frame));
    // Feeding frame by frame, or in odd chunks, gives the same levels.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}}) {
      // Chunks of 3 cross bin edges: in the first case the second push holds frames 3, 4 and 5,
      // with the edge at 5 inside it. A push must therefore be able to fill one bin and start the
      // next.
      const Levels split = levels_of(c.declared, c.bins, 1, ramp(c.pushed), chunk);
      ASSERT_EQ(split.size(), whole.size());
      for (std::size_t l = 0; l < whole.size(); ++l) {
        EXPECT_EQ(edges(split[l]), edges(whole[l]));
        for (std::size_t i = 0; i < whole[l].size(); ++i) {
          EXPECT_EQ(split[l][i].peak, whole[l][i].peak);
          EXPECT_EQ(split[l][i].rms, whole[l][i].rms);
        }
      }
    }
  }
}

TEST(WaveformLevels, NothingPushedFinishesEmpty) {
  EXPECT_TRUE(waveform_levels_finish(waveform_levels_new(0, 4, 1)).empty());
  EXPECT_TRUE(waveform_levels_finish(waveform_levels_new(1000, 16, 2)).empty());
  WaveformLevels w = waveform_levels_new(10, 2, 2);
  // An empty push counts as nothing pushed and does not open a span.
  waveform_levels_push(w, {});
  EXPECT_TRUE(waveform_levels_finish(std::move(w)).empty());
}

TEST(WaveformLevels, PushAfterFinishIsIgnored) {
  WaveformLevels w = waveform_levels_new(4, 2, 1);
  const float two[] = {0.5f, -2.0f};
  waveform_levels_push(w, two);
  const Levels levels = waveform_levels_finish(std::move(w));
  ASSERT_FALSE(levels.empty());
  // The last level is the coarsest and has a single span here. Its peak is a magnitude, so -2
  // gives 2.
  EXPECT_EQ(levels.back()[0].peak, 2.0f);
  // w is used after the move on purpose: a finished state must ignore further pushes and finish
  // empty.
  waveform_levels_push(w, two);
  EXPECT_TRUE(waveform_levels_finish(std::move(w)).empty());
}

TEST(WaveformLevels, BrokenShapesAreRecoveredWithoutAssertions) {
#ifndef NDEBUG
  GTEST_SKIP() << "assertions are on: broken shapes stop (see the death test)";
#else
  const float three[] = {1, 2, 3};
  // First 2 bins with 0 channels, then 0 bins with 1 channel.
  for (const auto& [bins, channels] : {std::pair<std::size_t, std::size_t>{2, 0}, {0, 1}}) {
    WaveformLevels w = waveform_levels_new(10, bins, channels);
    waveform_levels_push(w, three);
    EXPECT_TRUE(waveform_levels_finish(std::move(w)).empty()) << bins << " " << channels;
  }
  // A broken run keeps its whole frames: (1, 2) counts, the lone 3 does not.
  const Levels levels = levels_of(10, 1, 2, {1, 2, 3});
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(edges(levels[0]), (Edges{{0, 1}}));
  // A peak of 3 would mean that the lone sample had been counted.
  EXPECT_EQ(levels[0][0].peak, 2.0f);
#endif
}

TEST(WaveformLevels, BinEdgesUse128BitProducts) {
  // total x 2 overflows 64 bits: the second bin must still end at ceil(2 x total / 3).
  const std::size_t total = std::numeric_limits<std::size_t>::max();
  WaveformLevels w = waveform_levels_new(total, 3, 1);
  EXPECT_EQ(w.current_bin_end, total / 3);  // total is a multiple of 3
  // Setting the counter directly stands for feeding about 6e18 frames. The one frame pushed next
  // makes the state step to bin 1 and work out its end.
  w.consumed_frames = w.current_bin_end;    // as if the first bin had been fed
  const float one = 1.0f;
  waveform_levels_push(w, std::span<const float>(&one, 1));
  EXPECT_EQ(w.current_bin, 1u);
  // With a 64-bit size_t, a product that wrapped would be total - 1, and a third of that rounded
  // up is total / 3 again, the edge bin 0 already had.
  EXPECT_EQ(w.current_bin_end, total / 3 * 2);
}

TEST(WaveformLevels, PyramidMergesPairs) {
  // 5 bins of 2 frames, bin k holding (k + 1) and -(k + 1).
  std::vector<float> s;
  for (int k = 0; k < 5; ++k) {
    s.push_back(static_cast<float>(k + 1));
    s.push_back(static_cast<float>(-(k + 1)));
  }
  const Levels levels = levels_of(10, 5, 1, s);
  // The spans go 5, 3, 2, 1. A span without a partner moves up unchanged, which is why {8, 10}
  // appears in three levels.
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_EQ(edges(levels[0]), (Edges{{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}));
  EXPECT_EQ(edges(levels[1]), (Edges{{0, 4}, {4, 8}, {8, 10}}));
  EXPECT_EQ(edges(levels[2]), (Edges{{0, 8}, {8, 10}}));
  EXPECT_EQ(edges(levels[3]), (Edges{{0, 10}}));

  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(levels[0][k].peak, static_cast<float>(k + 1));
    EXPECT_EQ(levels[0][k].rms, static_cast<float>(k + 1));
  }
  // Merged spans: peaks take the larger, rms from the summed squares and counts.
  EXPECT_EQ(levels[1][0].peak, 2.0f);
  // The squares sum to 2 + 8 = 10 over 4 samples, about 1.58. Averaging the two RMS values would
  // give 1.5, so a merge needs the sums and counts, not the finished values.
  EXPECT_EQ(levels[1][0].rms, static_cast<float>(std::sqrt((2.0 * 1 + 2.0 * 4) / 4)));
  EXPECT_EQ(levels[1][2].peak, 5.0f);
  EXPECT_EQ(levels[1][2].rms, 5.0f);
  EXPECT_EQ(levels[3][0].peak, 5.0f);
  EXPECT_EQ(levels[3][0].rms, static_cast<float>(std::sqrt(2.0 * (1 + 4 + 9 + 16 + 25) / 10)));
}

TEST(WaveformLevels, LevelCountIsOnePlusCeilLog2) {
  for (const auto& [bins, expected] : std::vector<std::pair<std::size_t, std::size_t>>{
           {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 4}, {8, 4}, {9, 5}, {100, 8}}) {
    // One frame per bin, so no bin is dropped. 9 bins shrink as 9, 5, 3, 2, 1, which makes five
    // levels.
    const Levels levels = levels_of(bins, bins, 1, ramp(bins));
    EXPECT_EQ(levels.size(), expected) << bins << " bins";
    EXPECT_EQ(edges(levels.back()), (Edges{{0, bins}}));
  }
}

TEST(WaveformLevels, NonFiniteSamplesCountAsFramesOnly) {
  // Bin 0: only NaN and infinities; bin 1: 3, NaN, -4.
  const float inf = std::numeric_limits<float>::infinity();
  const Levels levels = levels_of(6, 2, 1, {kNaN, inf, -inf, 3, kNaN, -4});
  ASSERT_EQ(levels[0].size(), 2u);
  EXPECT_EQ(edges(levels[0]), (Edges{{0, 3}, {3, 6}}));
  EXPECT_EQ(levels[0][0].peak, 0.0f);
  // Without finite samples the mean would be 0 / 0, so such a span must report 0 and not NaN.
  EXPECT_EQ(levels[0][0].rms, 0.0f);
  EXPECT_EQ(levels[0][1].peak, 4.0f);
  // 9 + 16 = 25 is divided by the 2 finite samples, not by the 3 frames of the span.
  EXPECT_EQ(levels[0][1].rms, static_cast<float>(std::sqrt(25.0 / 2)));
  // The NaN-only bin adds frames but no samples to the merged span.
  EXPECT_EQ(levels[1][0].rms, static_cast<float>(std::sqrt(25.0 / 2)));
}

TEST(WaveformLevels, StereoLevelsCoverBothChannels) {
  // Two stereo frames in one bin: (1, -3), (2, 0).
  const Levels levels = levels_of(2, 1, 2, {1, -3, 2, 0});
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(edges(levels[0]), (Edges{{0, 2}}));
  EXPECT_EQ(levels[0][0].peak, 3.0f);
  // The edges count frames, but the mean runs over samples of both channels: 1 + 9 + 4 + 0 = 14
  // over 4.
  EXPECT_EQ(levels[0][0].rms, static_cast<float>(std::sqrt(14.0 / 4)));
}

TEST(WaveformLevels, SquaresAreSummedInDouble) {
  // 3e38 squared overflows float; the level must still be 3e38.
  const Levels levels = levels_of(2, 1, 1, {3.0e38f, -3.0e38f});
  // Exact equality holds because the square of a float fits in a double without rounding.
  EXPECT_EQ(levels[0][0].rms, 3.0e38f);
  EXPECT_EQ(levels[0][0].peak, 3.0e38f);
}

using WaveformLevelsDeathTest = testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others, so keep that ending.
TEST_F(WaveformLevelsDeathTest, BrokenPreconditionsAbort) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out: broken shapes are recovered (tested above)";
#endif
  // This style starts the test program afresh for each death check instead of continuing from a
  // plain fork, which matters if threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Kept outside the macro because the preprocessor would split its arguments at the commas inside
  // the braces.
  const auto push_half_frame = [] {
    WaveformLevels w = waveform_levels_new(10, 2, 2);
    const float three[] = {1, 2, 3};
    waveform_levels_push(w, three);
  };
  // The text is matched against what the dying process writes to stderr, so rewording the
  // assertion message breaks this check.
  EXPECT_DEATH(push_half_frame(), "incomplete channel frame");
  EXPECT_DEATH(waveform_levels_new(10, 2, 0), "at least one channel");
  EXPECT_DEATH(waveform_levels_new(10, 0, 1), "at least one bin");
}

}  // namespace
}  // namespace pcm_core::waveform_levels_test
