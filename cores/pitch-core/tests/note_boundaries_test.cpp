#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "pitch-core/notes/note_boundaries.hpp"
#include "pitch-core/notes/note_cycles.hpp"
#include "pitch-core/notes/note_partition.hpp"
#include "pitch_fixtures.hpp"

namespace pitch_core {
namespace {

using Bounds = std::vector<std::uint64_t>;

constexpr float kX = 0.016f;  // 256 samples at 16 kHz

// A voiced run whose pitch is `cents` above 220 Hz, at -20 dBFS.
std::vector<PitchFrame> run_of(const std::vector<double>& cents) {
  std::vector<PitchFrame> run(cents.size());
  for (std::size_t i = 0; i < cents.size(); ++i) {
    run[i].pitch = test::hz_at(220.0f, cents[i]);
    run[i].confidence = 0.9f;
    run[i].level_dbfs = -20.0f;
  }
  return run;
}

std::vector<double> step_cents(std::size_t n, std::size_t at, double size) {
  std::vector<double> c(n, 0.0);
  for (std::size_t i = at; i < n; ++i) c[i] = size;
  return c;
}

std::vector<double> vibrato_cents(std::size_t n, double rate_hz, double depth) {
  std::vector<double> c(n);
  for (std::size_t i = 0; i < n; ++i) {
    c[i] =
        depth * std::sin(test::kTwoPi * rate_hz * static_cast<double>(kX) * static_cast<double>(i));
  }
  return c;
}

NoteSegmentationSettings settings(std::uint32_t m, float change = 100.0f, float reattack = 7.0f) {
  return {m, change, reattack};
}

Bounds detect(const std::vector<PitchFrame>& run, const std::vector<float>& onset,
              const NoteSegmentationSettings& s) {
  auto b = detect_note_boundaries(run, onset, s, kX, sync_core::cancel_token_new());
  EXPECT_TRUE(b) << b.error().display();
  return b ? *b : Bounds{};
}

Bounds detect(const std::vector<PitchFrame>& run, const NoteSegmentationSettings& s) {
  return detect(run, std::vector<float>(run.size(), 0.0f), s);
}

TEST(TurningPointsTest, AlternateAndMoveToTheLaterFrameOnTies) {
  const auto cancel = sync_core::cancel_token_new();
  struct Case {
    std::vector<float> cents;
    std::vector<std::uint64_t> expected;
  };
  const Case cases[] = {
      {{0, 60, 0, 60}, {0, 1, 2}},
      {{0, 60, 60, 0}, {0, 2}},          // the maximum is the later of two equal frames
      {{0, 49, 0, 49}, {}},              // below the 49.5-cent hysteresis
      {{100, 50, 50, 100}, {0, 2}},      // falling first: a maximum, then a minimum
      {{0, 30, 60, 90, 40}, {0, 3}},     // a rise is recorded at its minimum, the fall at its top
  };
  for (const Case& c : cases) {
    auto t = find_turning_points(c.cents, cancel);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, c.expected);
  }
}

TEST(VibratoCyclesTest, SteadyVibratoMarksItsInteriorWithTheCycleLength) {
  // 6 Hz, +-80 cents at 16 ms: swings of 160 cents, cycles of about 10.4 frames.
  const std::vector<PitchFrame> run = run_of(vibrato_cents(120, 6.0, 80.0));
  const std::vector<float> c = run_cents(run);
  const auto cancel = sync_core::cancel_token_new();
  auto turning = find_turning_points(c, cancel);
  ASSERT_TRUE(turning);
  auto marks = mark_vibrato_cycles(c, *turning, kX, 100.0f, cancel);
  ASSERT_TRUE(marks);
  for (std::size_t j = 15; j < 105; ++j) {
    SCOPED_TRACE(j);
    EXPECT_TRUE((*marks)[j] == 10 || (*marks)[j] == 11);
  }
  // Never within one cycle of either end.
  for (std::size_t j = 0; j < 10; ++j) EXPECT_EQ((*marks)[j], 0u);
  for (std::size_t j = 110; j < 120; ++j) EXPECT_EQ((*marks)[j], 0u);
}

TEST(VibratoCyclesTest, SwingsThatAreNotAVibratoLeaveNoMarks) {
  const auto cancel = sync_core::cancel_token_new();
  struct Case {
    const char* what;
    std::vector<double> cents;
  };
  std::vector<double> drifting = vibrato_cents(120, 6.0, 80.0);
  for (std::size_t i = 0; i < drifting.size(); ++i) drifting[i] += 12.0 * static_cast<double>(i);
  const Case cases[] = {
      {"too shallow (+-50 cents)", vibrato_cents(120, 6.0, 50.0)},
      {"too fast (10 Hz)", vibrato_cents(120, 10.0, 80.0)},
      {"too slow (2.5 Hz)", vibrato_cents(200, 2.5, 80.0)},
      {"centre drifts away", drifting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> cents = run_cents(run_of(c.cents));
    auto turning = find_turning_points(cents, cancel);
    ASSERT_TRUE(turning);
    auto marks = mark_vibrato_cycles(cents, *turning, kX, 100.0f, cancel);
    ASSERT_TRUE(marks);
    for (std::uint64_t v : *marks) EXPECT_EQ(v, 0u);
  }
}

TEST(NoteBoundariesTest, ShortRunIsOneNoteWhateverThePitchDoes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> wild(-1200.0, 1200.0);
  std::vector<double> c(15);
  for (double& v : c) v = wild(rng);
  EXPECT_EQ(detect(run_of(c), settings(8)), (Bounds{0, 15}));
}

TEST(NoteBoundariesTest, SteadyPitchHasNoCandidate) {
  const std::vector<PitchFrame> run = run_of(std::vector<double>(50, 0.0));
  auto scores = note_boundary_scores(run, std::vector<float>(50, 0.0f), settings(4), kX,
                                     sync_core::cancel_token_new());
  ASSERT_TRUE(scores);
  ASSERT_EQ(scores->size(), 43u);  // b = 4 ..= 46
  for (const BoundaryScore& s : *scores) EXPECT_EQ(s, BoundaryScore{});
  EXPECT_EQ(detect(run, settings(4)), (Bounds{0, 50}));
}

TEST(NoteBoundariesTest, PitchStepScoresOnlyAtTheStep) {
  const std::vector<PitchFrame> run = run_of(step_cents(40, 20, 200.0));
  auto scores = note_boundary_scores(run, std::vector<float>(40, 0.0f), settings(4), kX,
                                     sync_core::cancel_token_new());
  ASSERT_TRUE(scores);
  for (std::size_t k = 0; k < scores->size(); ++k) {
    const std::size_t b = k + 4;
    SCOPED_TRACE(b);
    // A = 200/100 + 0.85 x 200/100 - 0 - 1; the glide score stays 0 for a clean step.
    EXPECT_NEAR((*scores)[k].pitch, b == 20 ? 2.7f : 0.0f, 1e-3f);
    EXPECT_EQ((*scores)[k].attack, 0.0f);
  }
  EXPECT_EQ(detect(run, settings(4)), (Bounds{0, 20, 40}));
  // The same step is no note change when 300 cents are needed.
  EXPECT_EQ(detect(run, settings(4, 300.0f)), (Bounds{0, 40}));
}

TEST(NoteBoundariesTest, GlideBetweenPlateausIsCutWhereItCrossesTheMiddle) {
  // 0 cents, a 4-frame glide up 300 cents from frame 20 on, then 300 cents.
  std::vector<double> c(48, 300.0);
  for (std::size_t i = 0; i < 20; ++i) c[i] = 0.0;
  for (std::size_t i = 20; i < 24; ++i) c[i] = 300.0 * static_cast<double>(i - 19) / 5.0;
  const Bounds b = detect(run_of(c), settings(3, 75.0f));
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b.front(), 0u);
  EXPECT_EQ(b.back(), 48u);
  EXPECT_GE(b[1], 21u);
  EXPECT_LE(b[1], 23u);
}

TEST(NoteBoundariesTest, LevelDipWithOnsetMarksAReattack) {
  // One pitch throughout; frame 24 starts a new syllable.
  const auto reattack = [](float dip_db, float onset_at_24) {
    std::vector<PitchFrame> run = run_of(std::vector<double>(48, 0.0));
    run[23].level_dbfs -= dip_db;
    std::vector<float> onset(48, 0.05f);
    onset[24] = onset_at_24;
    return detect(run, onset, settings(4, 100.0f, 7.0f));
  };
  EXPECT_EQ(reattack(0.0f, 0.05f), (Bounds{0, 48}));
  EXPECT_EQ(reattack(7.0f, 0.05f), (Bounds{0, 23, 48}));  // a dip of R is enough alone
  EXPECT_EQ(reattack(4.0f, 0.05f), (Bounds{0, 48}));      // 0.57 R without an onset is not
  EXPECT_EQ(reattack(4.0f, 0.5f), (Bounds{0, 23, 48}));   // ... but is with an onset of 0.5
  EXPECT_EQ(reattack(1.0f, 0.9f), (Bounds{0, 48}));       // an onset without a dip is not
}

TEST(NoteBoundariesTest, VibratoHidesPitchSwingsAndWeakReattacks) {
  // 6 Hz, +-80 cents: every swing is larger than C = 75 cents. Only the interior is known
  // to be vibrato; within a cycle of either end a swing may still look like a step.
  constexpr std::size_t kN = 96;
  constexpr std::size_t kAt = 48;
  const std::vector<double> cents = vibrato_cents(kN, 6.0, 80.0);
  const auto cancel = sync_core::cancel_token_new();
  auto scores =
      note_boundary_scores(run_of(cents), std::vector<float>(kN, 0.0f), settings(4, 75.0f), kX, cancel);
  ASSERT_TRUE(scores);
  for (std::size_t b = 12; b < kN - 12; ++b) EXPECT_EQ((*scores)[b - 4], BoundaryScore{}) << b;

  struct Case {
    const char* what;
    float dip_db;
    float onset_here;
    float onset_period_away;
    bool cut;
  };
  const Case cases[] = {
      {"dip of 1.5 R alone", 10.5f, 0.0f, 0.0f, false},
      {"dip of 2.25 R", 15.75f, 0.0f, 0.0f, true},
      {"dip of 1.5 R with an onset standing out", 10.5f, 0.5f, 0.0f, true},
      {"dip of 1.5 R with onsets every period", 10.5f, 0.5f, 0.45f, false},
      {"dip of 0.8 R with an onset standing out", 5.6f, 0.5f, 0.0f, false},
  };
  const auto cut_at = [](const Bounds& b, std::uint64_t at) {
    return std::find(b.begin(), b.end(), at) != b.end();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PitchFrame> run = run_of(cents);
    run[kAt - 1].level_dbfs -= c.dip_db;
    std::vector<float> onset(kN, 0.0f);
    onset[kAt] = c.onset_here;
    for (std::size_t j : {kAt - 11, kAt - 10, kAt + 10, kAt + 11}) onset[j] = c.onset_period_away;
    const Bounds b = detect(run, onset, settings(4, 75.0f));
    EXPECT_EQ(cut_at(b, kAt - 1), c.cut);
    for (std::uint64_t at : b) EXPECT_TRUE(at == kAt - 1 || at < 12 || at > kN - 12) << at;

    // Without the vibrato a dip of R or more always cuts.
    std::vector<PitchFrame> flat = run_of(std::vector<double>(kN, 0.0));
    flat[kAt - 1].level_dbfs -= c.dip_db;
    if (c.dip_db >= 7.0f) {
      EXPECT_EQ(detect(flat, onset, settings(4, 75.0f)), (Bounds{0, kAt - 1, kN}));
    }
  }
}

TEST(NoteBoundariesTest, EveryNoteHasTheMinimumLength) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> level_step(0, 9);
  std::uniform_real_distribution<double> jump(-500.0, 500.0);
  std::uniform_real_distribution<float> flux(0.0f, 1.0f);
  for (std::uint32_t m : {2u, 3u, 4u, 8u, 13u}) {
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(testing::Message() << "m " << m << " trial " << trial);
      const std::size_t n = 2 * m + static_cast<std::size_t>(rng() % 120);
      std::vector<double> c(n);
      double level = 0.0;
      for (double& v : c) {
        if (level_step(rng) == 0) level += jump(rng);
        v = level;
      }
      std::vector<PitchFrame> run = run_of(c);
      std::vector<float> onset(n);
      for (std::size_t i = 0; i < n; ++i) {
        onset[i] = flux(rng);
        run[i].level_dbfs = -20.0f - 15.0f * flux(rng);
      }
      const Bounds b = detect(run, onset, settings(m, 50.0f, 3.0f));
      ASSERT_GE(b.size(), 2u);
      EXPECT_EQ(b.front(), 0u);
      EXPECT_EQ(b.back(), n);
      for (std::size_t k = 0; k + 1 < b.size(); ++k) EXPECT_GE(b[k + 1] - b[k], m);
    }
  }
}

TEST(NoteBoundariesTest, DegenerateFramePeriodFindsNoVibratoButStillPartitions) {
  // A frame period of 0 or NaN (an analysis rate of 0 upstream) must not divide its way
  // into a crash: no cycle or lag qualifies, and the step is still found.
  const std::vector<PitchFrame> run = run_of(step_cents(40, 20, 200.0));
  const std::vector<float> onset(40, 0.0f);
  for (float x : {0.0f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(x);
    auto b = detect_note_boundaries(run, onset, settings(4), x, sync_core::cancel_token_new());
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (Bounds{0, 20, 40}));
  }
}

TEST(NotePartitionTest, ShortUnstableNoteCostsItsPenalty) {
  // m = 4 admits a 5-frame note; with C = 100 a robust range above 70 cents is unstable.
  const auto cancel = sync_core::cancel_token_new();
  const std::vector<float> steady(12, 6000.0f);
  std::vector<float> unstable = steady;
  const float wobble[5] = {6000.0f, 6080.0f, 6160.0f, 6040.0f, 6120.0f};
  for (std::size_t i = 0; i < 5; ++i) unstable[i] = wobble[i];
  std::vector<float> one_outlier = steady;  // ignored: the range drops the extreme value
  one_outlier[2] = 6300.0f;

  struct Case {
    const char* what;
    const std::vector<float>* cents;
    float strength;
    Bounds expected;
  };
  const Case cases[] = {
      {"stable short note", &steady, 1.0f, {0, 5, 12}},
      {"unstable short note, weight 1", &unstable, 1.0f, {0, 12}},
      {"unstable short note, weight 2", &unstable, 2.0f, {0, 5, 12}},
      {"one outlier in five", &one_outlier, 1.0f, {0, 5, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BoundaryNode nodes[] = {{0, 0.0f}, {5, c.strength}, {12, 0.0f}};
    auto b = partition_note_boundaries(nodes, *c.cents, 4, 100.0f, cancel);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, c.expected);
  }
}

TEST(NotePartitionTest, PicksTheHeaviestAdmissibleSubset) {
  const auto cancel = sync_core::cancel_token_new();
  const std::vector<float> cents(30, 6000.0f);
  // With m = 8 the strongest candidate (13) excludes both of its neighbours; the two
  // weaker ones together weigh more.
  const BoundaryNode nodes[] = {{0, 0.0f}, {10, 1.0f}, {13, 1.5f}, {20, 1.0f}, {30, 0.0f}};
  auto b = partition_note_boundaries(nodes, cents, 8, 100.0f, cancel);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (Bounds{0, 10, 20, 30}));
}

TEST(NoteBoundariesTest, CancelledBeforeTheCall) {
  const auto cancel = sync_core::cancel_token_new();
  sync_core::cancel(cancel);
  const std::vector<PitchFrame> run = run_of(step_cents(40, 20, 200.0));
  const std::vector<float> onset(40, 0.0f);
  auto b = detect_note_boundaries(run, onset, settings(4), kX, cancel);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "note analysis cancelled");
  // A run too short to split is answered without polling.
  auto short_run = detect_note_boundaries(run, onset, settings(21), kX, cancel);
  ASSERT_TRUE(short_run);
  EXPECT_EQ(*short_run, (Bounds{0, 40}));

  const BoundaryNode nodes[] = {{0, 0.0f}, {40, 0.0f}};
  std::vector<float> c(40, 0.0f);
  EXPECT_FALSE(partition_note_boundaries(nodes, c, 4, 100.0f, cancel));
  EXPECT_FALSE(find_turning_points(c, cancel));
}

}  // namespace
}  // namespace pitch_core
