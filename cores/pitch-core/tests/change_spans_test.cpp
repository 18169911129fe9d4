// Pitch change spans: which source frames must be rendered again after a pitch edit, and
// the change list of a harmony voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "pitch-core/synthesis/pitch_change_spans.hpp"
#include "pitch-core/synthesis/synthesis_render.hpp"

namespace pitch_core::change_spans_test {
namespace {

constexpr std::uint64_t kFrames = 10000;
constexpr std::uint32_t kRate = 1000;

struct Shift {
  SourceSpan span;
  float hz;
};

// 200 Hz with a point every 100 frames; inside each shifted span the pitch is `hz`, with
// points at the span's edges so the change starts and ends exactly there.
PitchContour contour_with(const std::vector<Shift>& shifts) {
  std::vector<std::pair<std::uint64_t, float>> raw;
  for (std::uint64_t p = 0; p < kFrames; p += 100) raw.emplace_back(p, 200.0f);
  for (const Shift& s : shifts) {
    std::erase_if(raw, [&](const auto& e) {
      return e.first + 1 >= s.span.start && e.first <= s.span.end;
    });
    raw.emplace_back(s.span.start - 1, 200.0f);
    raw.emplace_back(s.span.start, s.hz);
    raw.emplace_back(s.span.end - 1, s.hz);
    if (s.span.end < kFrames) raw.emplace_back(s.span.end, 200.0f);
  }
  std::sort(raw.begin(), raw.end());
  PitchContour c;
  c.source_frames = kFrames;
  c.source_rate = kRate;
  for (const auto& [pos, hz] : raw) c.points.push_back({hz, pos});
  return c;
}

using Spans = std::vector<SourceSpan>;

TEST(PitchChangesTest, Table) {
  const PitchContour source = contour_with({});
  struct Case {
    const char* name;
    PitchContour old_target;
    PitchContour new_target;
    Spans expected;
  };
  const std::vector<Case> cases = {
      {"equal targets, both off the source", contour_with({{{1000, 2000}, 220.0f}}),
       contour_with({{{1000, 2000}, 220.0f}}), {}},
      {"new target differs", source, contour_with({{{1000, 2000}, 220.0f}}), {{1000, 2000}}},
      {"old target differed", contour_with({{{1000, 2000}, 220.0f}}), source, {{1000, 2000}}},
      {"both differ identically there",
       contour_with({{{1000, 2000}, 220.0f}}),
       contour_with({{{1000, 2000}, 220.0f}, {{5000, 6000}, 180.0f}}),
       {{5000, 6000}}},
      {"both differ differently", contour_with({{{1000, 2000}, 220.0f}}),
       contour_with({{{1000, 2000}, 230.0f}}), {{1000, 2000}}},
      {"touching spans from the two lists merge", contour_with({{{100, 200}, 220.0f}}),
       contour_with({{{200, 300}, 220.0f}}), {{100, 300}}},
      {"overlapping spans merge", contour_with({{{1000, 2000}, 220.0f}}),
       contour_with({{{1500, 2500}, 220.0f}, {{4000, 4100}, 220.0f}}),
       {{1000, 2500}, {4000, 4100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = pitch_changes(source, c.old_target, c.new_target);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(PitchChangesTest, MismatchedClocksFail) {
  const PitchContour source = contour_with({});
  PitchContour other_rate = source;
  other_rate.source_rate = 48000;
  PitchContour longer = source;
  longer.source_frames = kFrames + 1;
  for (const auto& [o, n] : {std::pair{other_rate, source}, std::pair{source, longer}}) {
    auto got = pitch_changes(source, o, n);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), "invalid synthesis input: mismatched pitch change clocks");
    EXPECT_FALSE(pitch_changes_in_regions(source, o, n, {}).has_value());
  }
}

// A region with epochs at first, their middle and last, found in the voiced run [run_start,
// run_end) (by default the epochs' own span).
EpochRegion region(std::uint64_t first, std::uint64_t last, std::uint64_t run_start = 0,
                   std::uint64_t run_end = 0) {
  EpochRegion r;
  r.epochs = {first, (first + last) / 2, last};
  r.first_epoch = first;
  r.last_epoch = last;
  r.run_start = run_end > 0 ? run_start : first;
  r.run_end = run_end > 0 ? run_end : last;
  r.max_spacing = (last - first + 1) / 2;
  return r;
}

TEST(PitchChangesTest, RegionsClipAndMergeAcrossWindows) {
  const PitchContour source = contour_with({});
  const std::vector<EpochRegion> regions = {region(500, 1500), region(1500, 1800),
                                            region(3000, 4000), region(7000, 8000)};
  const PitchContour changed =
      contour_with({{{1000, 2000}, 220.0f}, {{3500, 4500}, 220.0f}, {{5000, 6000}, 220.0f}});
  auto got = pitch_changes_in_regions(source, source, changed, regions);
  ASSERT_TRUE(got.has_value());
  // [1000, 2000) is clipped to two touching windows and merged; [5000, 6000) lies outside
  // every region.
  EXPECT_EQ(*got, (Spans{{1000, 1800}, {3500, 4000}}));
  EXPECT_TRUE(pitch_changes_in_regions(source, changed, changed, regions)->empty());
}

TEST(PitchChangesTest, ARegionReachesTheEndsOfItsRunAndAcrossAGapToTheNext) {
  // Renders move every voiced frame: a region's window runs from its run's start to its
  // end, and a region followed by another in its run reaches past that one's first epoch
  // by both fades (here the regions' longest periods, 250 and 450 frames).
  const PitchContour source = contour_with({});
  const std::vector<EpochRegion> regions = {region(1200, 1700, 1000, 6000), region(2500, 3400, 1000, 6000),
                                            region(7200, 7800, 7000, 8000)};
  EXPECT_EQ(epoch_region_reach(regions, 0, kRate), (SourceSpan{1000, 2500 + 250 + 450 + 1}));
  EXPECT_EQ(epoch_region_reach(regions, 1, kRate), (SourceSpan{2500, 6000}));
  EXPECT_EQ(epoch_region_reach(regions, 2, kRate), (SourceSpan{7000, 8000}));
  const PitchContour changed = contour_with(
      {{{1000, 1100}, 220.0f}, {{2000, 2200}, 220.0f}, {{5500, 6500}, 220.0f}, {{7850, 7950}, 220.0f}});
  EXPECT_EQ(pitch_changes_in_regions(source, source, changed, regions),
            (Spans{{1000, 1100}, {2000, 2200}, {5500, 6000}, {7850, 7950}}));
}

TEST(BuildPitchChangesTest, UsesEpochRegionsOnlyForAFullyPreparedSource) {
  SynthesisSource prepared;
  prepared.contour = std::make_shared<const PitchContour>(contour_with({}));
  prepared.regions = {region(3000, 4000)};
  prepared.region_start = 0;
  prepared.region_end = kFrames;
  const PitchContour changed = contour_with({{{1000, 2000}, 220.0f}, {{3500, 4500}, 220.0f}});

  EXPECT_EQ(build_pitch_changes(prepared, *prepared.contour, changed), (Spans{{3500, 4000}}));

  SynthesisSource partial = prepared;
  partial.region_start = 100;
  EXPECT_EQ(build_pitch_changes(partial, *prepared.contour, changed),
            (Spans{{1000, 2000}, {3500, 4500}}));
  partial.region_start = 0;
  partial.region_end = kFrames - 1;
  EXPECT_EQ(build_pitch_changes(partial, *prepared.contour, changed),
            (Spans{{1000, 2000}, {3500, 4500}}));

  SynthesisSource without_contour;
  EXPECT_EQ(build_pitch_changes(without_contour, changed, changed).error().display(),
            "invalid synthesis input: mismatched pitch change clocks");
}

TEST(MergeChangeSpansTest, SortsAndMerges) {
  EXPECT_EQ(merge_change_spans({{500, 600}, {100, 200}, {200, 300}, {550, 700}, {50, 60},
                                {900, 900}, {800, 850}, {810, 820}}),
            (Spans{{50, 60}, {100, 300}, {500, 700}, {800, 850}}));
  EXPECT_TRUE(merge_change_spans({}).empty());
}

TEST(VoiceChangeSpansTest, Table) {
  const Spans changes = {{16384, 32768}, {49152, 65536}};
  const Spans guides_a = {{0, 1000}, {20000, 21000}, {70000, 71000}};
  const Spans guides_b = {{0, 1000}, {5000, 6000}, {70000, 71000}};
  constexpr std::uint64_t frames = 100000;
  struct Case {
    const char* name;
    VoiceChangeSide old_plan;
    VoiceChangeSide new_plan;
    Spans expected;
  };
  const std::vector<Case> cases = {
      {"nothing else changed", {0.0f, std::nullopt}, {0.0f, std::nullopt}, changes},
      {"formant shift changed", {0.0f, std::nullopt}, {2.0f, std::nullopt}, {{0, frames}}},
      {"guides appeared", {0.0f, std::nullopt}, {0.0f, guides_a}, {{0, frames}}},
      {"guides disappeared", {3.0f, guides_a}, {3.0f, std::nullopt}, {{0, frames}}},
      {"same guides", {0.0f, guides_a}, {0.0f, guides_a}, changes},
      // Guide spans found on one side only join the list, which stays sorted and merged.
      {"guides differ",
       {0.0f, guides_a},
       {0.0f, guides_b},
       {{5000, 6000}, {16384, 32768}, {49152, 65536}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(voice_change_spans(changes, c.old_plan, c.new_plan, frames), c.expected);
  }
}

TEST(VoiceChangeSpansTest, WidenedOverlappingSpansComeBackMerged) {
  // Two pitch changes inside one formant block widen to the same range; a third touches it.
  const Spans widened = {{16384, 32768}, {16384, 32768}, {32768, 49152}};
  const Spans guides_old = {{40000, 41000}};
  const Spans guides_new = {{90000, 91000}};
  EXPECT_EQ(voice_change_spans(widened, {2.0f, guides_old}, {2.0f, guides_new}, 100000),
            (Spans{{16384, 49152}, {90000, 91000}}));
}

}  // namespace
}  // namespace pitch_core::change_spans_test
