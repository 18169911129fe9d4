// Stretch window plans and the render ranges that change between two plans.
#include <gtest/gtest.h>

#include <vector>

#include "resample-core/stretch/stretch_window.hpp"
#include "stretch_fixtures.hpp"

namespace resample_core {
namespace stretch_window_test {

// At 48 kHz: J0 240, so an attack protects pre = 48 frames before and post = 480 after.
constexpr std::uint32_t kRate = 48000;
// The expected piece borders below are written as attack minus kPre and attack plus kPost, so both
// numbers hold only at kRate and must change together with it.
constexpr std::uint64_t kPre = 48;
constexpr std::uint64_t kPost = 480;

// Built on the first call and then shared by reference. The result is dereferenced unchecked, so
// kRate has to stay a rate that stretch_fade_curve accepts.
const WsolaSettings& settings() {
  static const WsolaSettings s = *stretch_fade_curve(kRate);
  return s;
}

// The length is that of the source in frames and has to equal the source position of the map's
// last marker, or planning fails with SourceFormat.
AttackList attacks(std::vector<std::uint64_t> at, std::uint64_t length) {
  return AttackList{std::move(at), length, kRate};
}

StretchWindow plan(const AttackList& a, const TimeMap& map, std::uint64_t start,
                   std::uint64_t end) {
  // A failed plan is recorded with its error text and replaced by an empty window, so the calling
  // test goes on to its own checks instead of reading a missing value.
  auto w = render_stretch_window(a, map, start, end, settings(), never_cancel);
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().display());
  return w.value_or(StretchWindow{});
}

// Arguments are the source range, then the render range, both with exclusive ends. The fades
// default to off because only pieces next to a drop or an insert have them.
StretchPiece piece(std::uint64_t s0, std::uint64_t s1, std::uint64_t r0, std::uint64_t r1,
                   bool in = false, bool out = false) {
  return {s0, s1, r0, r1, in, out};
}

// ---- Planning ---------------------------------------------------------------------

TEST(StretchWindowPlan, IdentityMapGivesDirectPiecesOverTheWindow) {
  const TimeMap map = stretch_testing::make_map({{0, 0}, {1000, 1000}, {5000, 5000}});
  // The window 800..3000 cuts both segments, yet the pieces keep their full segment bounds; only
  // the support range is narrowed to the frames that are read. The attacks at 2000 and 3000 split
  // nothing, because the segments are already copied unchanged.
  const StretchWindow w = plan(attacks({500, 2000, 3000}, 5000), map, 800, 3000);
  EXPECT_EQ(w.pieces, (std::vector<StretchPiece>{piece(0, 1000, 0, 1000),
                                                  piece(1000, 5000, 1000, 5000)}));
  EXPECT_EQ(w.support_start, 800u);
  EXPECT_EQ(w.support_end, 3000u);
  EXPECT_EQ(w.attack_extent, 0u) << "direct segments consult no attacks";
  EXPECT_EQ(w.source_length, 5000u);
  EXPECT_EQ(w.sample_rate, kRate);
  EXPECT_EQ(stored_output_selection(w), (FrameRange{800, 3000}));
}

TEST(StretchWindowPlan, AnAttackInALongStretchStaysUnstretched) {
  // 1.25 times; the attack at 24000 lands on render 30000.
  const TimeMap map = stretch_testing::make_map({{0, 0}, {48000, 60000}});
  // The protected piece is 528 frames long in source and in render, so it is copied 1:1. Its
  // neighbours take up the difference: 23952 -> 29952 before it and 23520 -> 29520 after it, both
  // slightly steeper than 1.25.
  const StretchWindow w = plan(attacks({24000}, 48000), map, 0, 60000);
  ASSERT_EQ(w.pieces.size(), 3u);
  EXPECT_EQ(w.pieces[0], piece(0, 24000 - kPre, 0, 30000 - kPre));
  EXPECT_EQ(w.pieces[1], piece(24000 - kPre, 24000 + kPost, 30000 - kPre, 30000 + kPost));
  EXPECT_TRUE(piece_is_direct(w.pieces[1]));
  EXPECT_EQ(piece_render_span(w.pieces[1]), kPre + kPost);
  EXPECT_EQ(w.pieces[2], piece(24000 + kPost, 48000, 30000 + kPost, 60000));
  EXPECT_EQ(w.support_start, 0u);
  EXPECT_EQ(w.support_end, 48000u);
  // The window covers the whole stretched segment, so attacks up to the segment's source end can
  // influence the plan.
  EXPECT_EQ(w.attack_extent, 48000u);
}

TEST(StretchWindowPlan, AttacksThatCannotBeProtectedAreSkipped) {
  struct Case {
    const char* name;
    std::vector<WarpMarker> map;
    std::uint64_t attack;
  };
  // Protection needs a non-empty piece on each side. An attack at 48 would leave 0..0 before it,
  // and one at 47520 would end its protected part exactly at 48000 and leave nothing after it. In
  // the last case 3952 / 952 is about 4.15.
  const std::vector<Case> cases = {
      {"before pre frames", {{0, 0}, {48000, 60000}}, 30},
      {"exactly pre frames after the start", {{0, 0}, {48000, 60000}}, kPre},
      {"post reaches the segment end", {{0, 0}, {48000, 60000}}, 48000 - kPost},
      // At 4 times the piece before it would be 952 -> 3952 frames: more than 4 times.
      {"neighbour outside 1/4..4", {{0, 0}, {4000, 16000}}, 1000},
  };
  for (const Case& c : cases) {
    const TimeMap map = stretch_testing::make_map(c.map);
    // Taken from the last marker so that the attack list and the map agree on the source length
    // for each case.
    const std::uint64_t length = c.map.back().source;
    const StretchWindow w = plan(attacks({c.attack}, length), map, 0, c.map.back().render);
    // A skipped attack leaves no trace: the segment stays one stretched piece without extra
    // borders.
    EXPECT_EQ(w.pieces, (std::vector<StretchPiece>{
                            piece(0, length, 0, c.map.back().render)}))
        << c.name;
  }
}

TEST(StretchWindowPlan, SegmentsAroundDropsAndInsertsFade) {
  // stretch | insert 1000 | stretch | drop 1000 | direct
  const TimeMap map = stretch_testing::make_map(
      {{0, 0}, {2000, 2500}, {2000, 3500}, {4000, 6000}, {5000, 6000}, {7000, 8000}});
  // The insert and the drop yield no piece of their own; they show only as a gap in render or
  // source positions between neighbours. The sides that touch such a gap fade, while the outer
  // ends at render 0 and 8000 do not.
  const StretchWindow w = plan(attacks({}, 7000), map, 0, 8000);
  EXPECT_EQ(w.pieces, (std::vector<StretchPiece>{piece(0, 2000, 0, 2500, false, true),
                                                  piece(2000, 4000, 3500, 6000, true, true),
                                                  piece(5000, 7000, 6000, 8000, true, false)}));

  // A marker repeating the previous render position (a drop) gives the fade in too.
  const TimeMap drop =
      stretch_testing::make_map({{0, 0}, {1000, 1000}, {1500, 1000}, {3000, 3000}});
  // Source 1000..1500 has no render span, so the two pieces meet at render 1000 while their source
  // frames do not join up. The fades hide that jump.
  const StretchWindow d = plan(attacks({}, 3000), drop, 0, 3000);
  ASSERT_EQ(d.pieces.size(), 2u);
  EXPECT_TRUE(d.pieces[0].fade_out);
  EXPECT_TRUE(d.pieces[1].fade_in);
}

TEST(StretchWindowPlan, OnlyPiecesInTheWindowAreKeptAndAttacksConsultedUpToIt) {
  const TimeMap map = stretch_testing::make_map({{0, 0}, {48000, 60000}});
  // The first protected piece reaches past the window end: stop consulting there.
  const StretchWindow w = plan(attacks({12000, 24000, 36000}, 48000), map, 0, 15000);
  ASSERT_EQ(w.pieces.size(), 2u);
  EXPECT_EQ(w.pieces[1].render_start, 15000 - kPre);
  // One millisecond is 48 frames: 12001 / 48 is just over 250, so the extent becomes 251 * 48 =
  // 12048.
  EXPECT_EQ(w.attack_extent, 12048u) << "12001 rounded up to whole milliseconds";

  // A window inside the tail piece keeps only that piece.
  const StretchWindow tail = plan(attacks({12000}, 48000), map, 40000, 41000);
  ASSERT_EQ(tail.pieces.size(), 1u);
  // The kept piece has its full bounds although the window needs only 1000 frames of it. The
  // attack at 12000 still has to be consulted, since it decides where this piece starts.
  EXPECT_EQ(tail.pieces[0], piece(12000 + kPost, 48000, 15000 + kPost, 60000));
  EXPECT_LT(tail.support_start, tail.support_end);
  EXPECT_GT(tail.support_start, 12000 + kPost) << "reads only near the window";
}

TEST(StretchWindowPlan, BadInputsFailWithTheirKinds) {
  const TimeMap map = stretch_testing::make_map({{0, 0}, {1000, 1000}});
  // 25 / 101 is about 0.2475, just under the lower limit of 1/4.
  const TimeMap steep = stretch_testing::make_map({{0, 0}, {101, 25}});
  struct Case {
    const char* name;
    const TimeMap* map;
    AttackList list;
    std::uint64_t start, end;
    StretchError error;
  };
  // Each row breaks one rule only, so the error can be traced to that rule. The ratio error also
  // carries the source range of the offending segment, here 0..101, which is why whole errors are
  // compared and not just kinds.
  const std::vector<Case> cases = {
      {"length differs", &map, attacks({}, 999), 0, 1000,
       StretchError::of(StretchErrorKind::SourceFormat)},
      {"window past the render end", &map, attacks({}, 1000), 0, 1001,
       StretchError::of(StretchErrorKind::RenderRange)},
      {"reversed window", &map, attacks({}, 1000), 10, 5,
       StretchError::of(StretchErrorKind::RenderRange)},
      {"ratio", &steep, attacks({}, 101), 0, 25, StretchError::unsupported_ratio(0, 101)},
  };
  for (const Case& c : cases) {
    const auto w = render_stretch_window(c.list, *c.map, c.start, c.end, settings(), never_cancel);
    // Must stop the test here, because error() may only be read when there is no value.
    ASSERT_FALSE(w.has_value()) << c.name;
    EXPECT_EQ(w.error(), c.error) << c.name;
  }
  // The inputs are valid, so Cancelled can come only from the callback, which asks to stop at its
  // first call.
  EXPECT_EQ(render_stretch_window(attacks({}, 1000), map, 0, 1000, settings(),
                                  [] { return true; })
                .error()
                .kind,
            StretchErrorKind::Cancelled);
  StretchWindow reversed;
  reversed.render_start = 10;
  EXPECT_EQ(stored_output_selection(reversed).error().kind, StretchErrorKind::RenderRange);
}

// ---- Changes between plans ----------------------------------------------------------

std::vector<FrameRange> changes(const StretchWindow& a, const StretchWindow& b,
                                std::vector<FrameRange> changed) {
  // The changed ranges are in source frames, while the ranges returned are in render frames.
  auto r = stretch_window_changes(a, b, changed, never_cancel);
  EXPECT_TRUE(r.has_value());
  return r.value_or(std::vector<FrameRange>{});
}

TEST(StretchWindowChanges, ReportOnlyWhatRendersDifferently) {
  // direct 0..10000 | stretched 10000..20000 -> 10000..25000 | direct 20000..30000
  const TimeMap map =
      stretch_testing::make_map({{0, 0}, {10000, 10000}, {20000, 25000}, {30000, 35000}});
  const AttackList none = attacks({}, 30000);
  // The window starts and ends inside the two direct pieces, so the cases below can test clipping
  // at both ends.
  const StretchWindow w = plan(none, map, 2000, 33000);

  EXPECT_TRUE(changes(w, plan(none, map, 2000, 33000), {}).empty()) << "same plan";
  // The first two ranges touch at 5100 and become one, and the empty range 7000..7000 adds
  // nothing.
  EXPECT_EQ(changes(w, w, {{5000, 5100}, {5100, 5200}, {7000, 7000}}),
            (std::vector<FrameRange>{{5000, 5200}}))
      << "a direct piece: just the changed frames, merged";
  // The last direct piece maps source 20000 to render 25000, so its frames move by 5000.
  EXPECT_EQ(changes(w, w, {{25000, 26000}}), (std::vector<FrameRange>{{30000, 31000}}))
      << "shifted into render time";
  EXPECT_EQ(changes(w, w, {{27990, 28100}}), (std::vector<FrameRange>{{32990, 33000}}))
      << "cut to the window";
  // A single changed source frame is enough to report all 15000 render frames of the piece.
  EXPECT_EQ(changes(w, w, {{15000, 15001}}), (std::vector<FrameRange>{{10000, 25000}}))
      << "a stretched piece: the whole piece";
  // These frames render at 1000..1500, which ends before the window starts at 2000.
  EXPECT_EQ(changes(w, w, {{1000, 1500}}), (std::vector<FrameRange>{}))
      << "outside the window";

  // Retiming the middle marker changes both neighbouring segments' pieces.
  const TimeMap moved =
      stretch_testing::make_map({{0, 0}, {10000, 10000}, {20000, 24000}, {30000, 35000}});
  // The middle piece now ends at render 24000, and the last one turns from a direct copy into
  // 10000 -> 11000 frames. Together they reach 35000, cut to the window end at 33000; the first
  // piece is the same in both plans and is not reported.
  EXPECT_EQ(changes(w, plan(none, moved, 2000, 33000), {}),
            (std::vector<FrameRange>{{10000, 33000}}));
}

TEST(StretchWindowChanges, PlansMustDescribeTheSameWindowOfTheSameSource) {
  const TimeMap map = stretch_testing::make_map({{0, 0}, {1000, 1000}});
  const StretchWindow w = plan(attacks({}, 1000), map, 0, 1000);
  // Each copy differs from w in one field, so every one of the three checks has to work by itself.
  StretchWindow other_rate = w;
  other_rate.sample_rate = 44100;
  StretchWindow other_length = w;
  other_length.source_length = 2000;
  StretchWindow other_window = w;
  other_window.render_end = 900;
  for (const StretchWindow* b : {&other_rate, &other_length, &other_window}) {
    const auto r = stretch_window_changes(w, *b, {}, never_cancel);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, StretchErrorKind::SourceFormat);
  }
  // The range starts inside the 1000 source frames and ends one frame past them, so it is the end
  // that must be checked.
  const std::vector<FrameRange> past{{900, 1001}};
  EXPECT_EQ(stretch_window_changes(w, w, past, never_cancel).error().kind,
            StretchErrorKind::SourceFormat);
  // Cancellation is reported even when the plans are equal and there is nothing to compare.
  EXPECT_EQ(stretch_window_changes(w, w, {}, [] { return true; }).error().kind,
            StretchErrorKind::Cancelled);
}

}  // namespace stretch_window_test
}  // namespace resample_core
