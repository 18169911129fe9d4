/*
 * Exercises time maps, which are lists of markers pairing a source position with a render
 * position, from building through reading to editing. Table tests pin the edge cases with worked
 * numbers, and seeded random tests compare each operation with a simple model or with another
 * operation. Segments with zero source span (inserted render frames) and zero render span (dropped
 * source frames) appear throughout, as do positions close to 2^64 - 1. Edits work in place, and a
 * refused edit must leave the map exactly as it was. The long run at the end mixes all four edits
 * and checks the map's rules after each call.
 */
#include "resample-core/stretch/time_map.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "resample-core/stretch/stretch_error.hpp"
#include "time_map_fixtures.hpp"

namespace resample_core {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// As an index this catches bounds checks that add one first: kMaxIndex + 1 wraps to 0 and would
// pass a test such as index + 1 < size.
constexpr std::size_t kMaxIndex = std::numeric_limits<std::size_t>::max();
// The error expected from each edit below that names a wrong index or an impossible position.
// Overflow is the exception and gives Capacity.
constexpr StretchError kInvalidMarker = StretchError::of(StretchErrorKind::InvalidMarker);

// Rules 1 and 2 of a map, checked without the library's own code.
::testing::AssertionResult keeps_rules(const TimeMap& map) {
  const auto m = map.markers();
  // The empty test has to come first, since front() on an empty list is undefined.
  if (m.empty() || m.front() != WarpMarker{0, 0}) {
    return ::testing::AssertionFailure()
           << "does not start at (0, 0): " << map_testing::describe(map);
  }
  for (std::size_t k = 1; k < m.size(); ++k) {
    // Neither coordinate may go back and at least one must advance. From (10, 10), the step to
    // (10, 20) passes, (9, 20) fails because the source goes back, and (10, 10) fails as a
    // duplicate.
    const bool ok = m[k].source >= m[k - 1].source && m[k].render >= m[k - 1].render &&
                    m[k] != m[k - 1];
    if (!ok)
      return ::testing::AssertionFailure()
             << "bad step at " << k << ": " << map_testing::describe(map);
  }
  return ::testing::AssertionSuccess();
}

// --- Errors --------------------------------------------------------------------------

TEST(StretchError, DisplaysTheUserTextOfEveryKind) {
  // The unsupported ratio is the one kind here built with values: its text includes the start and
  // end of the source segment. The case with kMax checks that the end is printed unsigned and in
  // full.
  const std::pair<StretchError, const char*> cases[] = {
      {StretchError::of(StretchErrorKind::InvalidMap),
       "a time map must start at (0, 0) and increase in at least one coordinate per segment"},
      {StretchError::of(StretchErrorKind::InvalidMarker),
       "warp marker index or position is outside the editable map"},
      {StretchError::of(StretchErrorKind::SampleRate),
       "WSOLA requires a sample rate between 8000 and 192000 Hz"},
      {StretchError::of(StretchErrorKind::SourceFormat),
       "time map source length, prepared sample rate and finite mono/stereo PCM must agree"},
      {StretchError::of(StretchErrorKind::RenderRange),
       "requested render range lies outside the time map"},
      {StretchError::unsupported_ratio(0, 101),
       "time stretch on source frames 0..101 exceeds the supported 1/4 to 4 times duration"},
      {StretchError::unsupported_ratio(48000, kMax),
       "time stretch on source frames 48000..18446744073709551615 exceeds the supported 1/4 "
       "to 4 times duration"},
      {StretchError::of(StretchErrorKind::Capacity),
       "stretch result exceeds memory or integer position limits"},
      {StretchError::of(StretchErrorKind::Cancelled), "time stretch cancelled"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(StretchError, KindsKeepTheirOrder) {
  // Pins the numeric values at the start, middle and end of the enum. A kind inserted or removed
  // before one of these would shift it, for example UnsupportedRatio from 5 to 6.
  EXPECT_EQ(static_cast<int>(StretchErrorKind::InvalidMap), 0);
  EXPECT_EQ(static_cast<int>(StretchErrorKind::UnsupportedRatio), 5);
  EXPECT_EQ(static_cast<int>(StretchErrorKind::Cancelled), 7);
}

// --- Building ------------------------------------------------------------------------

TEST(TimeMapBuild, IdentityAndLinearMaps) {
  // Length zero must give one marker, not two: a second marker at (0, 0) would repeat the first
  // and break the rule for neighbours.
  EXPECT_THAT(map_testing::markers_of(time_map_identity(0)),
              ::testing::ElementsAre(WarpMarker{0, 0}));
  EXPECT_THAT(map_testing::markers_of(time_map_identity(44100)),
              ::testing::ElementsAre(WarpMarker{0, 0}, WarpMarker{44100, 44100}));
  // With no source the map holds only inserted frames, and with no render, in the next case, only
  // dropped ones. Both are valid because one coordinate still advances.
  EXPECT_THAT(map_testing::markers_of(time_map_linear(0, 100)),
              ::testing::ElementsAre(WarpMarker{0, 0}, WarpMarker{0, 100}));
  EXPECT_THAT(map_testing::markers_of(time_map_linear(100, 0)),
              ::testing::ElementsAre(WarpMarker{0, 0}, WarpMarker{100, 0}));
  EXPECT_TRUE(keeps_rules(time_map_linear(0, 100)));
  EXPECT_TRUE(keeps_rules(time_map_linear(100, 0)));
  EXPECT_EQ(time_map_linear(0, 0), time_map_identity(0));
}

TEST(TimeMapBuild, DefaultAndMovedFromMapsAreTheOrigin) {
  EXPECT_THAT(map_testing::markers_of(TimeMap()), ::testing::ElementsAre(WarpMarker{0, 0}));
  TimeMap a = time_map_identity(10);
  // Moving must not leave the source with an empty marker list, since each map has to start at (0,
  // 0). The checks below read the moved-from map on purpose and expect it to equal a default one.
  TimeMap b = std::move(a);
  EXPECT_THAT(map_testing::markers_of(a),
              ::testing::ElementsAre(WarpMarker{0, 0}));  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(keeps_rules(a));
  EXPECT_EQ(a, TimeMap());
  EXPECT_EQ(time_map_source_end(a), 0u);
  EXPECT_EQ(b, time_map_identity(10));
}

TEST(TimeMapBuild, FromMarkersChecksEveryNeighbourPair) {
  // Covers an empty list, a wrong first marker, duplicates, and a step back in either coordinate.
  // The longest list is correct until its final pair, so a check that stops one pair early would
  // accept it.
  const std::vector<WarpMarker> refused[] = {
      {},
      {{0, 1}},
      {{1, 0}},
      {{0, 0}, {0, 0}},
      {{0, 0}, {10, 10}, {10, 10}},
      {{0, 0}, {10, 10}, {9, 20}},
      {{0, 0}, {10, 10}, {20, 9}},
      {{0, 0}, {10, 10}, {20, 20}, {30, 30}, {29, 40}},  // fault in the last pair
  };
  for (const auto& list : refused) {
    EXPECT_EQ(time_map_from_markers(list).error(), StretchError::of(StretchErrorKind::InvalidMap))
        << list.size() << " markers";
  }
  // Repeated sources and repeated renders are both allowed as long as the other coordinate moves.
  // The last list ends on the largest position in both coordinates.
  const std::vector<WarpMarker> accepted[] = {
      {{0, 0}},
      {{0, 0}, {10, 10}, {10, 20}},
      {{0, 0}, {0, 5}, {7, 5}, {kMax, kMax}},
  };
  for (const auto& list : accepted) {
    const auto map = time_map_from_markers(list);
    ASSERT_TRUE(map.has_value());
    // An accepted list must be kept marker for marker, without merging or dropping those that lie
    // on a straight line.
    EXPECT_EQ(map_testing::markers_of(*map), list);
  }
}

// --- Reading -------------------------------------------------------------------------

TEST(TimeMapRead, EndsAndIdentity) {
  // Source frames 10 to 30 have no render span here, so the two ends differ: 30 on the source side
  // and 20 on the render side.
  const TimeMap m = map_testing::map_of({{0, 0}, {10, 20}, {30, 20}});
  EXPECT_EQ(time_map_source_end(m), 30u);
  EXPECT_EQ(time_map_render_end(m), 20u);
  EXPECT_FALSE(time_map_is_identity(m));
  // Extra markers on the diagonal do not stop a map from being an identity, so the check cannot
  // simply compare with a two-marker map.
  EXPECT_TRUE(time_map_is_identity(map_testing::map_of({{0, 0}, {10, 10}, {25, 25}})));
  EXPECT_TRUE(time_map_is_identity(TimeMap()));
  // Equal ends are not enough: the inner marker is off the diagonal.
  EXPECT_FALSE(time_map_is_identity(map_testing::map_of({{0, 0}, {10, 12}, {25, 25}})));
}

TEST(TimeMapRead, RatioCheckAllowsQuarterToFourTimes) {
  struct Case {
    std::vector<WarpMarker> markers;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> refused;  // source start, end
  };
  // For a source span s, the render span must lie between s / 4 rounded up and 4 * s. So 101
  // frames need at least 26, and 25 frames may become 100 but not 101. Segments with a zero span
  // on either side are exempt. For kMax the lower limit is 2^62, which is kMax / 4 + 1, because
  // the integer division rounds down.
  const Case cases[] = {
      {{{0, 0}, {100, 25}}, std::nullopt},
      {{{0, 0}, {101, 25}}, std::pair{0, 101}},  // ceil(101 / 4) is 26
      {{{0, 0}, {25, 100}}, std::nullopt},
      {{{0, 0}, {25, 101}}, std::pair{0, 25}},
      {{{0, 0}, {1, 4}}, std::nullopt},
      {{{0, 0}, {1, 5}}, std::pair{0, 1}},
      {{{0, 0}, {100, 0}, {100, 1000}, {1000000, 1000000}}, std::nullopt},  // zero spans
      {{{0, 0}, {kMax, 1}}, std::pair{0, kMax}},
      {{{0, 0}, {kMax, kMax / 4 + 1}}, std::nullopt},
      {{{0, 0}, {kMax, kMax / 4}}, std::pair{0, kMax}},
      // The first offending segment in map order is reported.
      {{{0, 0}, {10, 10}, {50, 11}, {60, 12}, {70, 100}}, std::pair{10, 50}},
  };
  for (const auto& c : cases) {
    const auto r = time_map_check_ratio(map_testing::map_of(c.markers));
    // The refused pair holds the source bounds of the segment at fault, not its render bounds or
    // marker index. In the last case three segments break the limit, and 10 to 50 comes first.
    if (c.refused) {
      ASSERT_FALSE(r.has_value()) << map_testing::describe(map_testing::map_of(c.markers));
      EXPECT_EQ(r.error(), StretchError::unsupported_ratio(c.refused->first, c.refused->second));
    } else {
      EXPECT_TRUE(r.has_value()) << map_testing::describe(map_testing::map_of(c.markers));
    }
  }
}

TEST(TimeMapRead, SourceToRenderCases) {
  // The maps are named locals because the table stores pointers to them, so they must outlive the
  // loop. drop loses source frames 100 to 149, while insert adds render frames 10 to 49 that have
  // no source.
  const TimeMap stretch = map_testing::map_of({{0, 0}, {100, 200}});
  const TimeMap drop = map_testing::map_of({{0, 0}, {100, 200}, {150, 200}, {250, 300}});
  const TimeMap insert = map_testing::map_of({{0, 0}, {10, 10}, {10, 50}, {20, 60}});
  const TimeMap thirds = map_testing::map_of({{0, 0}, {3, 1}});
  const TimeMap huge = map_testing::map_of({{0, 0}, {kMax, kMax}});
  // kMax is divisible by 3, so kMax / 3 is exact and the only rounding in this map's case comes
  // from the mapping itself.
  const TimeMap huge_third = map_testing::map_of({{0, 0}, {kMax, kMax / 3}});
  struct Case {
    const TimeMap* map;
    std::uint64_t source;
    std::optional<std::uint64_t> render;
  };
  // A position maps to its segment's start render plus offset * render span / source span, rounded
  // down. In stretch, 99 gives 99 * 200 / 100 = 198; in drop, 200 gives 200 + 50 * 100 / 100 =
  // 250. The source end itself maps to the render end, and positions past it map to nothing.
  const Case cases[] = {
      {&stretch, 0, 0},
      {&stretch, 50, 100},
      {&stretch, 99, 198},
      {&stretch, 100, 200},
      {&stretch, 101, std::nullopt},
      {&stretch, kMax, std::nullopt},
      {&drop, 99, 198},
      {&drop, 100, std::nullopt},  // a dropped segment maps nothing, its start included
      {&drop, 149, std::nullopt},
      {&drop, 150, 200},
      {&drop, 200, 250},
      {&insert, 10, 50},  // the last marker at a source wins
      {&insert, 15, 55},
      {&thirds, 1, 0},  // quotients are floored
      {&thirds, 2, 0},
      {&thirds, 3, 1},
      {&huge, kMax - 1, kMax - 1},  // the product needs 128 bits
      // (2^64 - 2) x ((2^64 - 1) / 3) / (2^64 - 1) is just below (2^64 - 1) / 3.
      {&huge_third, kMax - 1, kMax / 3 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(time_map_source_to_render(*c.map, c.source), c.render)
        << map_testing::describe(*c.map) << " at " << c.source;
  }
  // Walks through the whole dropped segment, so a wrong bound at any place inside it would be
  // noticed and not just at the sampled points.
  for (std::uint64_t p = 100; p < 150; ++p) {
    EXPECT_EQ(time_map_source_to_render(drop, p), std::nullopt) << p;
  }
}

TEST(TimeMapRead, SourceToRenderIsMonotoneOnRandomMaps) {
  std::mt19937_64 rng(0x5eed0001);
  for (int round = 0; round < 300; ++round) {
    const TimeMap map = map_testing::random_map(rng);
    const auto m = map.markers();
    const std::uint64_t end = time_map_source_end(map);
    // Probe every marker, its neighbours and random positions, in ascending order.
    std::vector<std::uint64_t> probes;
    for (const WarpMarker& w : m) {
      probes.push_back(w.source);
      if (w.source > 0) probes.push_back(w.source - 1);
      // For the last marker this probe is one past the source end, which covers the case where no
      // render position may come back.
      probes.push_back(w.source + 1);
    }
    for (int k = 0; k < 200; ++k) {
      probes.push_back(std::uniform_int_distribution<std::uint64_t>(0, end)(rng));
    }
    // Ascending order is needed because each result is compared with the one before it.
    std::sort(probes.begin(), probes.end());
    std::optional<std::uint64_t> last;
    for (const std::uint64_t p : probes) {
      const auto r = time_map_source_to_render(map, p);
      // Defined exactly up to the source end, outside dropped segments.
      const auto next = std::upper_bound(
          m.begin(), m.end(), p,
          [](std::uint64_t s, const WarpMarker& w) { return s < w.source; });
      // next is the first marker whose source is greater than p, so the marker before it is the
      // last one at or below p. That marker exists because the map starts at source 0. Equal
      // renders on both sides mean the segment is dropped.
      const bool dropped = next != m.end() && next->render == std::prev(next)->render;
      // At the source end next is m.end(), so dropped is false and a result is expected even if
      // the last segment is a dropped one.
      ASSERT_EQ(r.has_value(), p <= end && !dropped) << map_testing::describe(map) << " at " << p;
      if (!r) continue;
      ASSERT_LE(*r, time_map_render_end(map));
      if (last) {
        ASSERT_GE(*r, *last) << map_testing::describe(map) << " at " << p;
      }
      // Keeps the last defined result. Probes without one were skipped above, so order is also
      // checked across dropped segments.
      last = r;
      if (next != m.end()) {
        // Inside its segment's render range.
        ASSERT_GE(*r, std::prev(next)->render);
        // The bound is strict: p lies before the segment's end, so its scaled offset is less than
        // the full render span even before rounding down.
        ASSERT_LT(*r, next->render);
      }
    }
  }
}

TEST(TimeMapRead, RenderSpansCases) {
  struct Case {
    const char* what;
    std::vector<WarpMarker> markers;
    std::uint64_t start, end;
    std::vector<FrameRange> spans;
  };
  // In the first case source 50..100 maps to 50..100 and 100..150 to 150..200; the inserted frames
  // 100..150 keep them apart. In the third case 100..200 and 200..225 touch and become one range.
  // With compression to a quarter, 1..7 floors to 0..1, while 1..3 floors to 0..0 and leaves no
  // range at all.
  const Case cases[] = {
      {"inserted render frames split the spans",
       {{0, 0}, {100, 100}, {100, 150}, {200, 250}}, 50, 150, {{50, 100}, {150, 200}}},
      {"a dropped segment joins its neighbours",
       {{0, 0}, {100, 100}, {150, 100}, {250, 200}}, 50, 200, {{50, 150}}},
      {"adjacent stretched segments merge",
       {{0, 0}, {100, 200}, {200, 250}}, 50, 150, {{100, 225}}},
      {"a range inside a dropped segment covers nothing",
       {{0, 0}, {100, 100}, {150, 100}, {250, 200}}, 110, 140, {}},
      {"the range is cut at the source end",
       {{0, 0}, {100, 200}}, 50, 1000, {{100, 200}}},
      {"a range past the source end covers nothing", {{0, 0}, {100, 200}}, 100, 200, {}},
      {"an empty range covers nothing", {{0, 0}, {100, 200}}, 40, 40, {}},
      {"a reversed range covers nothing", {{0, 0}, {100, 200}}, 60, 40, {}},
      {"compression floors both ends", {{0, 0}, {100, 25}}, 1, 7, {{0, 1}}},
      {"frames that round together vanish", {{0, 0}, {100, 25}}, 1, 3, {}},
      {"the start falls on a repeated source",
       {{0, 0}, {10, 10}, {10, 40}, {20, 50}}, 10, 20, {{40, 50}}},
      {"a map of only inserted frames covers nothing", {{0, 0}, {0, 100}}, 0, 10, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(time_map_render_spans(map_testing::map_of(c.markers), c.start, c.end), c.spans)
        << c.what;
  }
}

// Appends b's ranges to a, merging a range that starts where the last one ended.
std::vector<FrameRange> join(std::vector<FrameRange> a, const std::vector<FrameRange>& b) {
  for (const FrameRange& r : b) {
    // Looking at the last range is enough, since both lists are in ascending order. The empty test
    // protects back() when the first part covered nothing.
    if (!a.empty() && a.back().end == r.start) {
      a.back().end = r.end;
    } else {
      a.push_back(r);
    }
  }
  return a;
}

TEST(TimeMapRead, RenderSpansAreOrderedMergedAndSplitFree) {
  std::mt19937_64 rng(0x5eed0002);
  for (int round = 0; round < 500; ++round) {
    const TimeMap map = map_testing::random_map(rng);
    // Two past the source end, so that some cuts fall outside the map and the clipping is tested
    // as well.
    const std::uint64_t end = time_map_source_end(map) + 2;
    std::array<std::uint64_t, 3> cut{};
    for (auto& c : cut) c = std::uniform_int_distribution<std::uint64_t>(0, end)(rng);
    // Sorting makes cut[1] a split point inside the range from cut[0] to cut[2]. Equal cuts are
    // possible and give an empty part.
    std::sort(cut.begin(), cut.end());
    const auto whole = time_map_render_spans(map, cut[0], cut[2]);
    for (std::size_t k = 0; k < whole.size(); ++k) {
      ASSERT_LT(whole[k].start, whole[k].end);
      ASSERT_LE(whole[k].end, time_map_render_end(map));
      if (k > 0) {
        // Strictly less, because two ranges that touch should have been merged into one. The same
        // test also proves ascending order.
        ASSERT_LT(whole[k - 1].end, whole[k].start) << "not merged: " << map_testing::describe(map);
      }
    }
    // Splitting the source range anywhere gives the same render ranges.
    ASSERT_EQ(join(time_map_render_spans(map, cut[0], cut[1]),
                   time_map_render_spans(map, cut[1], cut[2])),
              whole)
        << map_testing::describe(map) << " cut at " << cut[0] << ", " << cut[1] << ", " << cut[2];
    // The whole source covers the whole render timeline except inserted frames.
    std::uint64_t inserted = 0;
    const auto m = map.markers();
    for (std::size_t k = 1; k < m.size(); ++k) {
      // A segment with equal sources has no source frame behind it, so no span can cover its
      // render frames. Dropped segments add nothing to either total.
      if (m[k].source == m[k - 1].source) inserted += m[k].render - m[k - 1].render;
    }
    std::uint64_t covered = 0;
    for (const FrameRange& r : time_map_render_spans(map, 0, time_map_source_end(map))) {
      covered += r.end - r.start;
    }
    // Each render frame is either reached from the source or inserted, so the two totals must add
    // up to the render end, with no gap and no frame counted twice.
    ASSERT_EQ(covered + inserted, time_map_render_end(map)) << map_testing::describe(map);
  }
}

TEST(TimeMapRead, ChangedRangeCases) {
  struct Case {
    const char* what;
    std::vector<WarpMarker> old_markers, new_markers;
    std::optional<ChangedRange> range;
  };
  // The range runs from the render of the last marker in the common prefix to the render where the
  // common suffix begins. Without a common suffix it runs to the larger render end: shortening the
  // end from 100 to 80 gives 50..100. For the inserted marker (50, 80), the shared neighbours (0,
  // 0) and (100, 100) give 0..100.
  const Case cases[] = {
      {"equal maps", {{0, 0}, {100, 100}}, {{0, 0}, {100, 100}}, std::nullopt},
      {"a marker appended", {{0, 0}, {100, 100}}, {{0, 0}, {100, 100}, {150, 300}},
       ChangedRange{100, 300}},
      {"a marker inserted", {{0, 0}, {100, 100}, {200, 200}},
       {{0, 0}, {50, 80}, {100, 100}, {200, 200}}, ChangedRange{0, 100}},
      {"a marker moved", {{0, 0}, {50, 50}, {100, 100}, {200, 200}},
       {{0, 0}, {50, 70}, {100, 100}, {200, 200}}, ChangedRange{0, 100}},
      {"a marker removed", {{0, 0}, {50, 50}, {100, 120}, {200, 220}},
       {{0, 0}, {50, 50}, {200, 220}}, ChangedRange{50, 220}},
      {"the tail retimed: no common suffix", {{0, 0}, {50, 50}, {100, 100}},
       {{0, 0}, {50, 60}, {100, 110}}, ChangedRange{0, 110}},
      {"the end shortened: the larger end counts", {{0, 0}, {50, 50}, {100, 100}},
       {{0, 0}, {50, 50}, {100, 80}}, ChangedRange{50, 100}},
      {"the new map is a prefix of the old", {{0, 0}, {100, 100}, {200, 300}},
       {{0, 0}, {100, 100}}, ChangedRange{100, 300}},
      {"origin maps against a longer map", {{0, 0}}, {{0, 0}, {10, 40}},
       ChangedRange{0, 40}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(time_map_changed_range(map_testing::map_of(c.old_markers),
                                     map_testing::map_of(c.new_markers)),
              c.range)
        << c.what;
  }
}

TEST(TimeMapRead, TransientsToRender) {
  const TimeMap map = map_testing::map_of({{0, 0}, {100, 25}, {200, 25}, {200, 100}, {300, 200}});
  // The fields are the attack positions, the source length in frames and the sample rate. The
  // length has to equal the map's source end, here 300.
  const AttackList attacks{{0, 1, 2, 3, 4, 50, 99, 100, 150, 199, 200, 250, 299, 300, 400},
                           300, 48000};
  const auto out = time_map_transients_to_render(map, attacks);
  ASSERT_TRUE(out.has_value());
  // 0..3 fall together at 0; 100..199 are dropped; 200 lands after the inserted frames;
  // 300 and 400 lie at or past the source end.
  EXPECT_THAT(out->positions, ::testing::ElementsAre(0, 1, 12, 24, 100, 150, 199));
  // The result describes the render timeline, so its length is the render end of 200. The sample
  // rate is carried over unchanged.
  EXPECT_EQ(out->length, 200u);
  EXPECT_EQ(out->sample_rate, 48000u);

  // A list without attacks is still valid input and still gets the new length.
  const AttackList empty{{}, 300, 44100};
  EXPECT_EQ(time_map_transients_to_render(map, empty),
            (AttackList{{}, 200, 44100}));

  // A length of zero gets no special treatment, and being off by one in either direction is
  // refused too.
  for (const std::uint64_t length : {std::uint64_t{0}, std::uint64_t{299}, std::uint64_t{301}}) {
    EXPECT_EQ(time_map_transients_to_render(map, AttackList{{10}, length, 48000}).error(),
              StretchError::of(StretchErrorKind::SourceFormat))
        << length;
  }
}

TEST(TimeMapRead, TransientsAgreeWithSourceToRender) {
  std::mt19937_64 rng(0x5eed0003);
  for (int round = 0; round < 200; ++round) {
    const TimeMap map = map_testing::random_map(rng);
    const std::uint64_t end = time_map_source_end(map);
    AttackList attacks{{}, end, 44100};
    for (int k = 0; k < 50; ++k) {
      attacks.positions.push_back(std::uniform_int_distribution<std::uint64_t>(0, end)(rng));
    }
    // Marker sources are where the rules for dropped and repeated positions take effect, and
    // random draws would seldom hit them. This also adds the source end.
    for (const WarpMarker& w : map.markers()) attacks.positions.push_back(w.source);
    // Restores ascending order after the marker sources were appended; duplicates stay in, so the
    // merging below has work to do.
    std::sort(attacks.positions.begin(), attacks.positions.end());
    std::vector<std::uint64_t> expected;
    for (const std::uint64_t p : attacks.positions) {
      const auto r = time_map_source_to_render(map, p);
      // The source end maps to a render position but is no longer a frame, so p < end leaves it
      // out. Results never decrease, so comparing with the last one is enough to remove
      // duplicates.
      if (p < end && r && (expected.empty() || expected.back() != *r)) expected.push_back(*r);
    }
    const auto out = time_map_transients_to_render(map, attacks);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->positions, expected) << map_testing::describe(map);
  }
}

// --- Editing -------------------------------------------------------------------------

TEST(TimeMapEdit, InsertFindsItsPlaceStrictlyInside) {
  struct Case {
    WarpMarker marker;
    std::optional<std::size_t> index;
  };
  // A new marker must fit between two neighbours without equalling either. (0, 100) and (100, 0)
  // style corners show why both coordinates count: (0, 100) differs from (0, 0) in render and from
  // (100, 100) in source. (50, 150) fails because its source fits but its render does not. An
  // empty index means the insert is refused.
  const Case cases[] = {
      {{0, 5}, 1},      {{50, 50}, 1},    {{100, 50}, 1},   {{0, 100}, 1},
      {{0, 0}, {}},     {{100, 100}, {}}, {{150, 150}, {}}, {{50, 150}, {}},
      {{100, 150}, {}}, {{kMax, 0}, {}},
  };
  for (const auto& c : cases) {
    TimeMap map = map_testing::map_of({{0, 0}, {100, 100}});
    // The copy allows a check that a refused insert changed nothing.
    const TimeMap before = map;
    const auto r = time_map_insert_marker(map, c.marker.source, c.marker.render);
    if (c.index) {
      ASSERT_TRUE(r.has_value()) << c.marker.source << ", " << c.marker.render;
      EXPECT_EQ(*r, *c.index);
      // The returned index must be where the marker now sits, so callers can use it directly for a
      // later move or removal.
      EXPECT_EQ(map.markers()[*r], c.marker);
      EXPECT_EQ(map.size(), 3u);
    } else {
      EXPECT_EQ(r.error(), kInvalidMarker) << c.marker.source << ", " << c.marker.render;
      EXPECT_EQ(map, before);
    }
  }
  // Between markers that share a source, ordering by render finds the place.
  TimeMap map = map_testing::map_of({{0, 0}, {10, 10}, {10, 30}, {20, 40}});
  // By source alone, 20 could go before, between or after the two markers at source 10. Only index
  // 2 keeps the renders ascending.
  EXPECT_EQ(time_map_insert_marker(map, 10, 20), 2u);
  EXPECT_THAT(map_testing::markers_of(map),
              ::testing::ElementsAre(WarpMarker{0, 0}, WarpMarker{10, 10}, WarpMarker{10, 20},
                                     WarpMarker{10, 30}, WarpMarker{20, 40}));
}

TEST(TimeMapEdit, MoveAndRemoveOnlyTouchInnerMarkers) {
  const TimeMap start = map_testing::map_of({{0, 0}, {50, 50}, {100, 100}});
  struct Move {
    std::size_t index;
    WarpMarker to;
    bool ok;
  };
  // The first and last markers cannot be moved, even onto themselves, and an index past the end is
  // refused. The inner marker may go to any point between its neighbours, corners such as (0, 100)
  // included, but not onto either neighbour.
  const Move moves[] = {
      {0, {0, 0}, false},    {0, {1, 1}, false},    {2, {100, 120}, false},
      {3, {60, 60}, false},  {kMaxIndex, {60, 60}, false},
      {1, {0, 0}, false},    {1, {100, 100}, false}, {1, {101, 60}, false},
      {1, {60, 101}, false}, {1, {70, 20}, true},    {1, {0, 100}, true},
      {1, {100, 0}, true},   {1, {50, 50}, true},  // onto itself: allowed, no change
  };
  for (const auto& mv : moves) {
    TimeMap map = start;
    const auto r = time_map_move_marker(map, mv.index, mv.to.source, mv.to.render);
    EXPECT_EQ(r.has_value(), mv.ok) << mv.index << " to " << mv.to.source << ", " << mv.to.render;
    if (r) {
      // Only the chosen marker may change. Unlike a retime, a move does not shift the markers
      // after it.
      EXPECT_THAT(map_testing::markers_of(map),
                  ::testing::ElementsAre(WarpMarker{0, 0}, mv.to, WarpMarker{100, 100}));
    } else {
      EXPECT_EQ(r.error(), kInvalidMarker);
      EXPECT_EQ(map, start);
    }
  }
  // Removing either end would change where the map starts or ends, so both are refused like the
  // indices past the end.
  for (const std::size_t index : {std::size_t{0}, std::size_t{2}, std::size_t{3}, kMaxIndex}) {
    TimeMap map = start;
    EXPECT_EQ(time_map_remove_marker(map, index).error(), kInvalidMarker) << index;
    EXPECT_EQ(map, start);
  }
  TimeMap map = start;
  // The removed marker is returned, which gives the caller what it needs to insert it again.
  EXPECT_EQ(time_map_remove_marker(map, 1), (WarpMarker{50, 50}));
  EXPECT_THAT(map_testing::markers_of(map),
              ::testing::ElementsAre(WarpMarker{0, 0}, WarpMarker{100, 100}));
}

TEST(TimeMapEdit, RetimeShiftsEveryLaterMarker) {
  const TimeMap start = map_testing::map_of({{0, 0}, {50, 50}, {60, 60}, {100, 100}});
  {
    TimeMap map = start;
    // Marker 1 goes from 50 to 80, a shift of 30, so the later renders 60 and 100 become 90 and
    // 130. Sources stay where they are.
    ASSERT_TRUE(time_map_retime_marker(map, 1, 80).has_value());
    EXPECT_THAT(map_testing::markers_of(map),
                ::testing::ElementsAre(WarpMarker{0, 0}, WarpMarker{50, 80}, WarpMarker{60, 90},
                                       WarpMarker{100, 130}));
    // Continues from the result above: marker 2 goes from 90 back to 80, and the end follows by
    // 10, from 130 to 120.
    ASSERT_TRUE(time_map_retime_marker(map, 2, 80).has_value());  // zero render span
    EXPECT_THAT(map_testing::markers_of(map),
                ::testing::ElementsAre(WarpMarker{0, 0}, WarpMarker{50, 80}, WarpMarker{60, 80},
                                       WarpMarker{100, 120}));
  }
  {
    TimeMap map = start;  // the last marker may be retimed: it moves the render end
    ASSERT_TRUE(time_map_retime_marker(map, 3, 70).has_value());
    EXPECT_EQ(time_map_render_end(map), 70u);
    EXPECT_EQ(time_map_source_end(map), 100u);
  }
  struct Bad {
    std::size_t index;
    std::uint64_t render;
  };
  // Index 0 is refused even when its render stays 0, and index 4 is one past the end. {2, 49}
  // would put marker 2 before its neighbour at render 50.
  const Bad refused[] = {{0, 0}, {0, 10}, {4, 200}, {kMaxIndex, 200}, {2, 49}};
  for (const auto& b : refused) {
    TimeMap map = start;
    EXPECT_EQ(time_map_retime_marker(map, b.index, b.render).error(), kInvalidMarker)
        << b.index << " to " << b.render;
    EXPECT_EQ(map, start);
  }
  // Onto the previous marker's point: refused only when the sources are equal too.
  TimeMap shared = map_testing::map_of({{0, 0}, {10, 10}, {10, 20}, {30, 40}});
  // Moving (10, 20) to render 10 would repeat the marker (10, 10). Render 11 is accepted on the
  // next line, which also shows that the refused call left the map usable.
  EXPECT_EQ(time_map_retime_marker(shared, 2, 10).error(), kInvalidMarker);
  EXPECT_TRUE(time_map_retime_marker(shared, 2, 11).has_value());
}

TEST(TimeMapEdit, RetimePastTheLargestPositionFailsWithCapacity) {
  // The last marker sits 5 below the largest position, so a shift of at most 5 fits. Retiming
  // marker 1 from 10 to 15 moves the end to exactly kMax, while 16 would push it one too far.
  const TimeMap start = map_testing::map_of({{0, 0}, {10, 10}, {20, kMax - 5}});
  struct Case {
    std::size_t index;
    std::uint64_t render;
    std::optional<std::uint64_t> render_end;  // none: Capacity
  };
  // The overflow can come from a later marker and not the retimed one: render 16 is itself a fine
  // position. Retiming to 0 shifts everything down by 10, so the end becomes kMax - 15.
  const Case cases[] = {
      {1, 15, kMax},  // reaches 2^64 - 1 exactly
      {1, 16, std::nullopt},
      {1, kMax, std::nullopt},
      {2, kMax, kMax},
      {1, 0, kMax - 15},
  };
  for (const auto& c : cases) {
    TimeMap map = start;
    const auto r = time_map_retime_marker(map, c.index, c.render);
    if (c.render_end) {
      ASSERT_TRUE(r.has_value()) << c.index << " to " << c.render;
      EXPECT_EQ(time_map_render_end(map), *c.render_end);
      EXPECT_EQ(map.markers()[c.index].render, c.render);
    } else {
      EXPECT_EQ(r.error(), StretchError::of(StretchErrorKind::Capacity))
          << c.index << " to " << c.render;
      // The overflow must be found before any marker is written; otherwise part of the map would
      // already be shifted when the call fails.
      EXPECT_EQ(map, start);
    }
  }
}

TEST(TimeMapEdit, EditsOnTheOriginMapAllFail) {
  TimeMap map;
  // The single marker is both first and last, so there is no segment to insert into and no inner
  // marker to edit.
  EXPECT_EQ(time_map_insert_marker(map, 0, 1).error(), kInvalidMarker);
  EXPECT_EQ(time_map_insert_marker(map, 1, 1).error(), kInvalidMarker);
  EXPECT_EQ(time_map_move_marker(map, 0, 1, 1).error(), kInvalidMarker);
  EXPECT_EQ(time_map_remove_marker(map, 0).error(), kInvalidMarker);
  EXPECT_EQ(time_map_retime_marker(map, 0, 5).error(), kInvalidMarker);
  EXPECT_EQ(time_map_retime_marker(map, 1, 5).error(), kInvalidMarker);
  EXPECT_EQ(map, TimeMap());
}

// Checks that `range` covers the render position `r` of a marker the edit touched.
::testing::AssertionResult covers(const std::optional<ChangedRange>& range, std::uint64_t r) {
  // Both ends are inclusive, since a touched marker can lie exactly on the range's end. Extending
  // the render end from 100 to 110 gives a range that ends at 110, the marker's new render.
  if (range && range->start <= r && r <= range->end) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "render " << r << " outside the changed range";
}

// A long seeded run of random edits, many of them invalid. After each call the map keeps
// its rules; a failed call left it exactly as it was; a successful call did exactly its
// edit, and the changed range covers what moved.
TEST(TimeMapEdit, RandomEditSequenceKeepsTheRules) {
  std::mt19937_64 rng(0x5eed0004);
  auto below = [&rng](std::uint64_t n) {  // uniform in [0, n]
    return std::uniform_int_distribution<std::uint64_t>(0, n)(rng);
  };
  // The distribution requires lo <= hi. Neighbouring markers meet this because neither coordinate
  // goes back along a map.
  auto between = [&rng](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  auto plus = [](std::uint64_t a, std::uint64_t b) {  // saturating: renders may reach 2^64 - 1
    // Comparing with kMax - b avoids computing a + b before it is known to fit.
    return a > kMax - b ? kMax : a + b;
  };
  // Wide spans leave room for many inserts. No successful edit changes the last marker's source,
  // so sources stay within 1,000,000 and adding small numbers to them needs no saturation.
  TimeMap map = time_map_linear(1'000'000, 2'000'000);
  std::array<int, 4> successes{};
  std::array<int, 4> failures{};
  int capacity = 0;
  for (int step = 0; step < 20000; ++step) {
    const TimeMap before = map;
    // Taken from the copy, so m still shows the old markers after the map has been edited.
    const auto m = before.markers();
    const std::size_t n = m.size();
    // Indices include one past the end; positions are mostly near the chosen markers
    // (so many edits succeed) and sometimes anywhere.
    const std::size_t index = static_cast<std::size_t>(below(n));
    // True for one step in ten on average, since below(9) draws from ten values.
    const bool wild = below(9) == 0;
    const int op = static_cast<int>(below(3));
    bool ok = false;
    switch (op) {
      case 0: {  // insert into a random segment
        // k may be the last marker, which has no segment after it. hi is then made up 10 beyond
        // it, and a point drawn from there is refused, which adds to the failures.
        const std::size_t k = static_cast<std::size_t>(below(n - 1));
        const WarpMarker lo = m[k];
        const WarpMarker hi =
            k + 1 < n ? m[k + 1] : WarpMarker{lo.source + 10, plus(lo.render, 10)};
        const WarpMarker w = wild ? WarpMarker{below(hi.source + 5), below(plus(hi.render, 5))}
                                  : WarpMarker{between(lo.source, hi.source),
                                               between(lo.render, hi.render)};
        const auto r = time_map_insert_marker(map, w.source, w.render);
        ok = r.has_value();
        if (ok) {
          std::vector<WarpMarker> expected = map_testing::markers_of(before);
          // The model inserts the marker at the returned index and compares the full list, so a
          // wrong index and a wrong neighbour are both caught.
          expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(*r), w);
          ASSERT_EQ(map_testing::markers_of(map), expected);
          ASSERT_TRUE(covers(time_map_changed_range(before, map), w.render));
        }
        break;
      }
      case 1: {  // move
        const WarpMarker lo = index > 0 && index <= n ? m[index - 1] : WarpMarker{};
        // Without a following marker both bounds are lo, so the draw is still valid. The move is
        // then refused because the index is the last marker or past the end.
        const WarpMarker hi = index + 1 < n ? m[index + 1] : lo;
        const WarpMarker w = wild ? WarpMarker{below(hi.source + 5), below(plus(hi.render, 5))}
                                  : WarpMarker{between(lo.source, hi.source),
                                               between(lo.render, hi.render)};
        const auto r = time_map_move_marker(map, index, w.source, w.render);
        ok = r.has_value();
        if (ok) {
          std::vector<WarpMarker> expected = map_testing::markers_of(before);
          expected[index] = w;
          ASSERT_EQ(map_testing::markers_of(map), expected);
          // A move onto itself succeeds but changes nothing, so there is no changed range to
          // check. Otherwise both the new and the old render must be covered.
          if (w != m[index]) {
            ASSERT_TRUE(covers(time_map_changed_range(before, map), w.render));
            ASSERT_TRUE(covers(time_map_changed_range(before, map), m[index].render));
          }
        }
        break;
      }
      case 2: {  // remove
        const auto r = time_map_remove_marker(map, index);
        ok = r.has_value();
        if (ok) {
          std::vector<WarpMarker> expected = map_testing::markers_of(before);
          // Read before the erase below, while expected still holds the marker at that index.
          ASSERT_EQ(*r, expected[index]);
          expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(index));
          ASSERT_EQ(map_testing::markers_of(map), expected);
          ASSERT_TRUE(covers(time_map_changed_range(before, map), r->render));
        }
        break;
      }
      default: {  // retime, now and then toward the end of the position range
        // The previous marker's render is the lowest value a retime can accept, so most draws
        // start from there. Index 0 has no previous marker and uses 0.
        const std::uint64_t base = index > 0 && index <= n ? m[index - 1].render : 0;
        const std::uint64_t render =
            below(49) == 0 ? kMax - below(1000)
                           : (wild ? below(plus(base, 5)) : plus(base, below(3000)));
        const auto r = time_map_retime_marker(map, index, render);
        ok = r.has_value();
        if (!ok && r.error().kind == StretchErrorKind::Capacity) ++capacity;
        if (ok) {
          // Earlier markers stay, the retimed one lands on `render`, later segments keep
          // their spans.
          const auto a = map.markers();
          ASSERT_EQ(a.size(), n);
          for (std::size_t k = 0; k < index; ++k) ASSERT_EQ(a[k], m[k]);
          ASSERT_EQ(a[index], (WarpMarker{m[index].source, render}));
          for (std::size_t k = index + 1; k < n; ++k) {
            ASSERT_EQ(a[k].source, m[k].source);
            // For the first later marker, a[k - 1] is the retimed one, so this also checks that
            // the shift starts right after it. Comparing spans instead of positions avoids working
            // out a signed shift.
            ASSERT_EQ(a[k].render - a[k - 1].render, m[k].render - m[k - 1].render);
          }
          // Retiming to the same render is a success without a change, so no range exists then.
          if (render != m[index].render) {
            ASSERT_TRUE(covers(time_map_changed_range(before, map), render));
            // All later markers shift with the retimed one, so there is no common suffix and the
            // range must reach at least the old render end.
            ASSERT_TRUE(covers(time_map_changed_range(before, map), time_map_render_end(before)));
          }
        }
        break;
      }
    }
    // Runs after failed edits too, and the message names the step and the edit so the fixed seed
    // leads back to it.
    ASSERT_TRUE(keeps_rules(map)) << "step " << step << ", op " << op;
    if (ok) {
      ++successes[static_cast<std::size_t>(op)];
    } else {
      ++failures[static_cast<std::size_t>(op)];
      ASSERT_EQ(map, before) << "a failed edit changed the map at step " << step;
      // An unchanged map must also compare as unchanged, with no range at all rather than an empty
      // one.
      ASSERT_EQ(time_map_changed_range(before, map), std::nullopt);
    }
  }
  // The run must exercise both outcomes of every edit, and the Capacity path.
  for (std::size_t op = 0; op < 4; ++op) {
    // Each edit is chosen about 5000 times in 20000 steps, so these minimums sit well below what
    // is drawn. They guard against a change to the generator that would leave one outcome almost
    // untested.
    EXPECT_GT(successes[op], 500) << "op " << op;
    EXPECT_GT(failures[op], 100) << "op " << op;
  }
  // Overflow needs a rare draw near the top of the range, so it is counted apart from the other
  // retime failures.
  EXPECT_GT(capacity, 10);
}

}  // namespace
}  // namespace resample_core
