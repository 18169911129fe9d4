/*
 * Checks how a request to drag a note's edges, given in seconds, becomes an ordered list of span
 * edits in frames. Most cases build an edit session from notes written as key, start frame and end
 * frame, then compare the planned edits as text, so limits, rounding and batch order show up in
 * one comparison. A few go on to apply the request and check the reported outcome. The last case
 * enters through the canvas record instead of a direct request.
 */
#include "merrow-app/retime.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit_fixtures.hpp"

namespace merrow {
namespace {

namespace me = merrow_engine;
namespace vpk = velt_pitch_kit;
using RetimeLines = std::vector<std::string>;

constexpr double kRetimeRate = 48000.0;
double at(std::uint64_t frame) { return static_cast<double>(frame) / kRetimeRate; }

// Only computes and describes the edits, applying nothing, so one session can be planned against
// repeatedly from the same starting notes.
RetimeLines plan(test_support::EditSession& s, const RetimeRequest& r) {
  return test_support::describe(retime_note_edits(s.project(), s.clip, &s.contour, r));
}

// Leaves the neighbour links and ripple at their defaults; a test that needs them sets them
// afterwards.
RetimeRequest drag(vpk::BlobKey key, double start, double end) {
  RetimeRequest r;
  r.key = key;
  r.new_start = start;
  r.new_end = end;
  return r;
}

TEST(Retime, LimitsAreAQuarterToFourTimesTheSourceLengthAndNeverBelowSixteen) {
  struct Case {
    std::uint64_t length;
    std::uint64_t min_len;
    std::uint64_t max_len;
  };
  // A quarter of 40 is 10, raised to 16. Length 0 is treated as 16, which gives the maximum of 64.
  // 4801 / 4 = 1200.25 rounds up to 1201.
  for (const Case& c : {Case{40, 16, 160}, Case{0, 16, 64}, Case{4800, 1200, 19200}, Case{4801, 1201, 19204}}) {
    me::ContourNote note;
    note.start_frame = 1000;
    note.end_frame = 1000 + c.length;
    const RetimeLimits limits = retime_limits(note);
    EXPECT_EQ(limits.min_len, c.min_len) << c.length;
    EXPECT_EQ(limits.max_len, c.max_len) << c.length;
  }
}

TEST(Retime, TheLastNotesEndStopsAtFourTimesItsLengthWithOrWithoutRipple) {
  test_support::EditSession s({{1, 24000, 28800}, {2, 28800, 33600}, {3, 48000, 48040}});
  // The requested end, 2.0 s, is frame 96000; the note is 40 frames long, so its end stops at
  // 48000 + 160.
  RetimeRequest r = drag(3, at(48000), 2.0);
  EXPECT_EQ(plan(s, r), RetimeLines{"span 3 48000..48160"});
  r.ripple = true;
  EXPECT_EQ(plan(s, r), RetimeLines{"span 3 48000..48160 ripple"});
  EXPECT_EQ(retime_note(s.session, s.clip, &s.contour, r), EditOutcome::changed());
}

TEST(Retime, TheFirstNotesStartStopsAtTheClipStartOrItsStretchLimit) {
  struct Case {
    test_support::FixtureNote first;
    std::string expected;
  };
  const Case cases[] = {
      {{1, 4000, 8000}, "span 1 0..8000"},       // end - 16000 lies before the clip
      {{1, 24000, 28800}, "span 1 9600..28800"},  // end - max_len
  };
  for (const Case& c : cases) {
    test_support::EditSession s({c.first, {2, 48000, 52800}});
    EXPECT_EQ(plan(s, drag(1, -1.0, at(c.first.end))), RetimeLines{c.expected});
  }
}

TEST(Retime, ATinyStartChangeWithAnEndChangeIsEndOnly) {
  test_support::EditSession s({{1, 24000, 28800}, {3, 48000, 48040}, {4, 60000, 64800}});
  // 0.00005 s is 2.4 frames and is dropped, keeping the start at 48000; 0.0002 s is 9.6 frames,
  // which counts and rounds to 48010.
  EXPECT_EQ(plan(s, drag(3, at(48000) + 0.00005, at(48100))), RetimeLines{"span 3 48000..48100"});
  EXPECT_EQ(plan(s, drag(3, at(48000) + 0.0002, at(48100))), RetimeLines{"span 3 48010..48100"});
}

TEST(Retime, AMoveRightStopsWhereTheEndMeetsTheNextNote) {
  test_support::EditSession s({{1, 24000, 28800}, {2, 28800, 33600}, {3, 48000, 52800}});
  // The request is 52800..57600. The end is held at 48000 and the start gives way with it, so the
  // length stays 4800.
  EXPECT_EQ(plan(s, drag(2, at(28800) + 0.5, at(33600) + 0.5)), RetimeLines{"span 2 43200..48000"});
  // Ripple lifts the next-note limit.
  RetimeRequest r = drag(2, at(28800) + 0.5, at(33600) + 0.5);
  r.ripple = true;
  EXPECT_EQ(plan(s, r), RetimeLines{"span 2 52800..57600 ripple"});
}

TEST(Retime, ALinkedBoundaryStopsAtThePreviousNotesMinimum) {
  test_support::EditSession s({{1, 24000, 28800}, {2, 28800, 33600}, {3, 48000, 52800}});
  // Note 1 is 4800 frames long, so it must keep 1200: the shared boundary stops at 25200, not
  // 24100.
  RetimeRequest r = drag(2, at(24100), at(33600));
  r.left = 1;
  EXPECT_EQ(plan(s, r), (RetimeLines{"span 1 24000..25200", "span 2 25200..33600"}));
  // A left key that is not the previous note is no link: the start stops at its end.
  r.left = 3;
  EXPECT_EQ(plan(s, r), RetimeLines{"span 2 28800..33600"});
}

// The order follows the direction of travel: the neighbour giving up room shrinks first, so no
// step overlaps a note not yet moved.
TEST(Retime, LinkedBatchesRunPreviousNoteNextLeftAndReversedRight) {
  test_support::EditSession s({{1, 24000, 28800}, {2, 28800, 33600}, {3, 33600, 38400}});
  RetimeRequest left = drag(2, at(28320), at(33120));
  left.left = 1;
  left.right = 3;
  EXPECT_EQ(plan(s, left), (RetimeLines{"span 1 24000..28320", "span 2 28320..33120", "span 3 33120..38400"}));
  RetimeRequest right = drag(2, at(29280), at(34080));
  right.left = 1;
  right.right = 3;
  EXPECT_EQ(plan(s, right), (RetimeLines{"span 3 34080..38400", "span 2 29280..34080", "span 1 24000..29280"}));
  EXPECT_EQ(retime_note(s.session, s.clip, &s.contour, right), EditOutcome::changed());

  // Nothing moves: nothing is sent. The next note's limit holds the end; a note pushed below
  // its own minimum refuses the whole drag.
  test_support::EditSession still({{1, 24000, 28800}, {2, 28800, 33600}, {3, 33600, 38400}});
  RetimeRequest same = drag(2, at(28800), at(33600));
  same.left = 1;
  same.right = 3;
  EXPECT_EQ(retime_note(still.session, still.clip, &still.contour, same), EditOutcome::unchanged());
  // Note 3 must keep 1200 of its 4800 frames, so the boundary stops at 38400 - 1200 = 37200.
  RetimeRequest squeeze = drag(2, at(28800), at(38300));
  squeeze.right = 3;
  EXPECT_EQ(plan(still, squeeze), (RetimeLines{"span 3 37200..38400", "span 2 28800..37200"}));
  // Leaves note 2 only 100 frames against its minimum of 1200, so the plan is empty.
  RetimeRequest crush = drag(2, at(33500), at(33600));
  crush.left = 1;
  EXPECT_EQ(plan(still, crush), RetimeLines{});
}

TEST(Retime, TheCanvasRecordRetimesOnlyOnceCommitted) {
  test_support::EditSession s({{1, 24000, 28800}, {2, 28800, 33600}, {3, 48000, 48040}});
  vpk::RetimeNote record;
  record.key = 3;
  record.new_start = at(48000);
  record.new_end = 2.0;
  EXPECT_TRUE(canvas_edit_edits(s.project(), s.clip, &s.contour, record).empty());
  record.commit = true;
  EXPECT_EQ(test_support::describe(canvas_edit_edits(s.project(), s.clip, &s.contour, record)),
            RetimeLines{"span 3 48000..48160"});
  // No note has key 77, so even a committed record changes nothing.
  record.key = 77;
  EXPECT_EQ(apply_canvas_edit(s.session, s.clip, &s.contour, record), EditOutcome::unchanged());
}

}  // namespace
}  // namespace merrow
