/*
 * Checks the note editing functions on small hand-built sequences and then on long random runs.
 * The table tests pin results, identifiers and full error texts, and compare the sequence with a
 * copy after failed edits to show that nothing changed. Edits that need a pitch track are compared
 * with a fresh note_expression call over the resulting span, so an edited note must equal one
 * analysed from scratch. The random part keeps one sequence per seed, applies a random operation
 * at each step and checks the result against a snapshot taken before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>

#include "pitch-core/notes/note_edits.hpp"
#include "pitch-core/notes/note_expression.hpp"
#include "pitch_fixtures.hpp"

namespace pitch_core::note_edits_test {
namespace {

constexpr std::uint64_t kHop = 256;  // fixture tracks: one frame every 256 source frames
// A next_id equal to this value means no identifier is left, so the tests set it to provoke the
// exhausted error.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Tests compare the whole displayed message, so rewording an error breaks them.
std::string text_of(const NotesError& e) { return e.display(); }

// --- range selection and region replacement (no track involved) -------------------------

TEST(SelectNotesInRangeTest, WidensToWholeNotes) {
  const NoteSequence s =
      test::sequence_of({test::plain_note(1, 100, 200), test::plain_note(2, 300, 400)});
  // Spans are half-open, so touching is not overlapping. 200..300 ends where note 2 starts and
  // begins where note 1 ends, and stays as it is. 199..301 takes one source frame from each note
  // and widens to 100..400. A selection that meets no note, such as 0..50, is returned unchanged.
  const struct {
    std::uint64_t start, end;
    SourceSpan expected;
  } cases[] = {
      {150, 160, {100, 200}}, {0, 50, {0, 50}},     {150, 350, {100, 400}},
      {200, 300, {200, 300}}, {199, 301, {100, 400}}, {0, 1000, {0, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    const auto r = select_notes_in_range(s, c.start, c.end);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(r) << text_of(r.error());
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(SelectNotesInRangeTest, RefusesEmptyOrOutsideOrReversedSelections) {
  const NoteSequence s = test::sequence_of({test::plain_note(1, 100, 200)});
  const std::string outside =
      "invalid vocal note input: note analysis selection is outside the source";
  // An empty selection gets the same error as one past the end. The source is 1000 frames long, so
  // an end of 1000 is accepted below and 1001 is refused.
  EXPECT_EQ(text_of(select_notes_in_range(s, 150, 150).error()), outside);
  EXPECT_EQ(text_of(select_notes_in_range(s, 900, 1001).error()), outside);
  EXPECT_TRUE(select_notes_in_range(s, 900, 1000));
  // A reversed selection has its own message, and gets it even when the sequence holds no notes.
  EXPECT_EQ(text_of(select_notes_in_range(test::sequence_of({}), 600, 500).error()),
            "invalid vocal note input: invalid expanded note analysis range");
  NoteSequence broken = s;
  // A confidence of 2.0 makes the note invalid. The selection 0..10 is fine in itself and does not
  // touch the note, so the error shows that the whole sequence is validated.
  broken.notes[0].confidence = 2.0f;
  EXPECT_EQ(select_notes_in_range(broken, 0, 10).error().reason, kInvalidNoteReason);
}

// Takes the notes by value and numbers them 1 to n with next_id n + 1, so the table rows can write
// 0 as every identifier. The source length of 1000 matches the base sequences; a different length
// would be refused as a mismatch.
NoteSequence replacement_of(std::vector<Note> notes) {
  // Replacement identifiers are renumbered by the edit; give them their own.
  std::uint64_t id = 1;
  for (Note& n : notes) n.id = NoteId{id++};
  return test::sequence_of(std::move(notes), 1000, id);
}

// Lists identifiers in stored order, so comparing the result checks the order of the notes as well
// as their identity.
std::vector<std::uint64_t> ids_of(const NoteSequence& s) {
  std::vector<std::uint64_t> ids;
  for (const Note& n : s.notes) ids.push_back(n.id.value);
  return ids;
}

TEST(ReplaceNoteRegionTest, CarriesIdentifiersOverByOverlap) {
  // next_id is 10 although the highest identifier is 3. A fresh identifier therefore shows up as
  // 10 or 11 and cannot be confused with one carried over.
  const NoteSequence base = test::sequence_of(
      {test::plain_note(1, 0, 100), test::plain_note(2, 100, 200), test::plain_note(3, 300, 400)},
      1000, 10);
  // A new note takes over an old identifier when the two overlap by at least half of the shorter
  // span. Old note 2 is [100, 200): against [150, 250) the overlap is 50 of 100 and the identifier
  // stays, against [151, 251) it is 49 and the note becomes 10. next_id grows only by the number
  // of fresh identifiers, so a full carry-over leaves it at 10.
  const struct {
    const char* label;
    std::uint64_t start, end;
    std::vector<Note> replacement;
    std::vector<std::uint64_t> ids;
    std::uint64_t next_id;
  } cases[] = {
      {"overlap 90 of 100 keeps the id", 100, 210, {test::plain_note(0, 110, 210)}, {1, 2, 3}, 10},
      {"overlap 40 of 100 takes a fresh id",
       100,
       260,
       {test::plain_note(0, 160, 260)},
       {1, 10, 3},
       11},
      {"exactly half of the shorter span qualifies",
       100,
       250,
       {test::plain_note(0, 150, 250)},
       {1, 2, 3},
       10},
      {"just under half does not", 100, 251, {test::plain_note(0, 151, 251)}, {1, 10, 3}, 11},
      // The new note of 99 frames overlaps by 49: below 99 - floor(99 / 2) = 50.
      {"half of an odd length rounds up",
       100,
       250,
       {test::plain_note(0, 151, 250)},
       {1, 10, 3},
       11},
      {"the first of two equal claimants wins",
       100,
       200,
       {test::plain_note(0, 100, 150), test::plain_note(0, 150, 200)},
       {1, 2, 10, 3},
       11},
      {"on equal overlap the later old note wins",
       100,
       400,
       {test::plain_note(0, 100, 400)},
       {1, 3},
       10},
      {"notes reaching over the region are removed whole",
       150,
       350,
       {test::plain_note(0, 150, 250)},
       {1, 2},
       10},
      {"an empty replacement clears the region", 50, 150, {}, {3}, 10},
      {"a free region gains fresh notes",
       500,
       700,
       {test::plain_note(0, 500, 550), test::plain_note(0, 600, 700)},
       {1, 2, 3, 10, 11},
       12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case works on its own copy, because a successful edit changes the sequence in place.
    NoteSequence s = base;
    const auto r = replace_note_region(s, c.start, c.end, replacement_of(c.replacement));
    ASSERT_TRUE(r) << text_of(r.error());
    EXPECT_EQ(ids_of(s), c.ids);
    EXPECT_EQ(s.next_id, c.next_id);
    EXPECT_TRUE(validate_note_sequence(s));
  }
}

TEST(ReplaceNoteRegionTest, FailuresLeaveTheSequenceUnchanged) {
  const NoteSequence base =
      test::sequence_of({test::plain_note(1, 0, 100), test::plain_note(2, 100, 200)}, 1000, 3);
  const std::string mismatch =
      "invalid vocal note input: replacement note region does not match existing analysis";
  const std::string outside = "invalid vocal note input: note range must be inside the source";
  NoteSequence other_rate = replacement_of({test::plain_note(0, 100, 200)});
  // Rate and length must both equal those of the base sequence. Each replacement breaks only one
  // of them, so each check is exercised on its own.
  other_rate.rate = 44100;
  NoteSequence other_length = replacement_of({});
  other_length.source_frames = 999;
  NoteSequence broken = replacement_of({test::plain_note(0, 100, 200)});
  // The note lies inside the region and only its centre of 0 is invalid, so the error comes from
  // validating the replacement and not from the region check.
  broken.notes[0].center = 0.0f;
  NoteSequence exhausted_base = base;
  // The base notes end at 200, so the new note at 300..400 overlaps no old note and must draw a
  // fresh identifier, which this value rules out.
  exhausted_base.next_id = kU64Max;
  const struct {
    const char* label;
    NoteSequence sequence;
    std::uint64_t start, end;
    NoteSequence replacement;
    std::string error;
  } cases[] = {
      {"other rate", base, 100, 200, other_rate, mismatch},
      {"other length", base, 100, 200, other_length, mismatch},
      {"note outside the region", base, 100, 200, replacement_of({test::plain_note(0, 100, 201)}),
       mismatch},
      {"invalid replacement", base, 100, 200, broken,
       "invalid vocal note input: invalid note, analysis data or identifier"},
      {"empty region", base, 150, 150, replacement_of({}), outside},
      {"reversed region", base, 150, 120, replacement_of({}), outside},
      {"region past the source", base, 900, 1001, replacement_of({}), outside},
      {"no identifier left", exhausted_base, 300, 500,
       replacement_of({test::plain_note(0, 300, 400)}), "vocal note ID range exhausted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NoteSequence s = c.sequence;
    const auto r = replace_note_region(s, c.start, c.end, c.replacement);
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r.error()), c.error);
    EXPECT_EQ(s, c.sequence);
  }
}

// --- edits that analyse the track ---------------------------------------------------------

// 60 frames: 200 Hz on frames 0-19, 300 Hz on 20-39 (with a gap at 25-29), unvoiced 40-49,
// 250 Hz on 50-59.
PitchTrack edit_track() {
  // Frames 40-49 are not assigned below and stay unvoiced from this initial fill.
  std::vector<std::optional<float>> p(60, std::nullopt);
  for (std::size_t i = 0; i < 20; ++i) p[i] = 200.0f;
  for (std::size_t i = 20; i < 40; ++i) p[i] = i >= 25 && i < 30 ? std::nullopt : std::optional(300.0f);
  for (std::size_t i = 50; i < 60; ++i) p[i] = 250.0f;
  return test::make_track(p);
}

Note analysed(const PitchTrack& track, std::uint64_t id, std::uint64_t start_frame,
              std::uint64_t end_frame) {
  // The result is dereferenced unchecked, so the frame span must be valid and contain voiced
  // frames. Passing no centre makes the analysis derive it from the track.
  return *note_expression(track, NoteId{id}, start_frame * kHop, end_frame * kHop, std::nullopt);
}

// Notes 1 [0, 20) and 2 [20, 40) frames, next_id 3.
NoteSequence edit_sequence(const PitchTrack& track) {
  NoteSequence s;
  s.rate = track.source_rate;
  s.source_frames = track.source_frames;
  // Both notes are real analyses of the track, so tests can compare edited notes with analysed()
  // exactly.
  s.notes = {analysed(track, 1, 0, 20), analysed(track, 2, 20, 40)};
  s.next_id = 3;
  return s;
}

TEST(NoteEditsTest, TrackIsCheckedAfterTheSequence) {
  const PitchTrack track = edit_track();
  const NoteSequence base = edit_sequence(track);
  // The four tracks fall into two groups. The first two are invalid in themselves, by a rate of 0
  // or a confidence above 1. The other two are valid but have another length or rate than the
  // sequence, and get the second message.
  PitchTrack no_rate = track;
  no_rate.analysis_rate = 0;
  PitchTrack bad_frame = track;
  bad_frame.frames[7].confidence = 1.5f;
  PitchTrack other_length = edit_track();
  other_length.source_frames += 1;
  PitchTrack other_rate = test::make_track(std::vector<std::optional<float>>(60, 200.0f), 44100);
  const std::string invalid_track = "invalid vocal note input: invalid source pitch track";
  const std::string different = "invalid vocal note input: edit uses a different source pitch track";
  const struct {
    const PitchTrack* track;
    std::string error;
  } tracks[] = {{&no_rate, invalid_track},
                {&bad_frame, invalid_track},
                {&other_length, different},
                {&other_rate, different}};
  for (const auto& t : tracks) {
    SCOPED_TRACE(t.error);
    NoteSequence s = base;
    // The arguments of these calls would suit the intact track, so the track alone causes the
    // error. One sequence copy serves all the calls, and the comparison after them shows that none
    // changed it.
    EXPECT_EQ(text_of(merge_notes(s, *t.track, NoteId{1}, NoteId{2}).error()), t.error);
    EXPECT_EQ(text_of(split_note(s, *t.track, NoteId{1}, 5 * kHop).error()), t.error);
    EXPECT_EQ(text_of(insert_note(s, *t.track, 50 * kHop, 55 * kHop, std::nullopt).error()), t.error);
    EXPECT_EQ(text_of(resize_note(s, *t.track, NoteId{1}, 0, 10 * kHop).error()), t.error);
    // The identifier is looked at only after the track.
    EXPECT_EQ(text_of(split_note(s, *t.track, NoteId{99}, 5 * kHop).error()), t.error);
    EXPECT_EQ(s, base);
  }
  NoteSequence broken = base;
  // Note 2 now starts inside note 1, which ends at frame 20. The call also passes an invalid
  // track, and getting the overlap error shows that the sequence is checked first.
  broken.notes[1].range.start = 10 * kHop;
  EXPECT_EQ(merge_notes(broken, no_rate, NoteId{1}, NoteId{2}).error().kind, NotesErrorKind::Overlap);
}

TEST(NoteEditsTest, MergeCoversTheGapAndKeepsTheFirstIdentifier) {
  const PitchTrack track = edit_track();
  NoteSequence s = edit_sequence(track);
  s.notes[1] = analysed(track, 2, 22, 40);  // a gap of two frames
  ASSERT_TRUE(merge_notes(s, track, NoteId{1}, NoteId{2}));
  ASSERT_EQ(s.notes.size(), 1u);
  // The merged note must equal an analysis of the whole span 0 to 40, including the two frames
  // that belonged to neither note. It is not assembled from the two old notes.
  EXPECT_EQ(s.notes[0], analysed(track, 1, 0, 40));
  // Merging uses up no identifier, and the dropped identifier 2 is not handed back.
  EXPECT_EQ(s.next_id, 3u);
}

TEST(NoteEditsTest, MergeRefusesUnknownOrNonConsecutiveNotes) {
  const PitchTrack track = edit_track();
  NoteSequence s = edit_sequence(track);
  s.notes.push_back(analysed(track, 3, 50, 60));
  s.next_id = 4;
  const NoteSequence before = s;
  const std::string consecutive =
      "invalid vocal note input: merge requires consecutive notes in source order";
  // The refused pairs skip a note, are reversed, or name a second note that does not exist. An
  // unknown second identifier counts as not consecutive, while an unknown first identifier gets
  // the error for a missing note.
  EXPECT_EQ(text_of(merge_notes(s, track, NoteId{1}, NoteId{3}).error()), consecutive);
  EXPECT_EQ(text_of(merge_notes(s, track, NoteId{2}, NoteId{1}).error()), consecutive);
  EXPECT_EQ(text_of(merge_notes(s, track, NoteId{3}, NoteId{4}).error()), consecutive);
  EXPECT_EQ(text_of(merge_notes(s, track, NoteId{9}, NoteId{1}).error()),
            "note ID or range does not exist");
  EXPECT_EQ(s, before);
}

TEST(NoteEditsTest, SplitGivesTheRightPartAFreshIdentifier) {
  const PitchTrack track = edit_track();
  NoteSequence s = edit_sequence(track);
  const auto right = split_note(s, track, NoteId{1}, 8 * kHop);
  ASSERT_TRUE(right);
  EXPECT_EQ(*right, NoteId{3});
  // The right part sits directly after the left one, so identifiers follow source order and need
  // not ascend.
  EXPECT_EQ(ids_of(s), (std::vector<std::uint64_t>{1, 3, 2}));
  EXPECT_EQ(s.notes[0], analysed(track, 1, 0, 8));
  EXPECT_EQ(s.notes[1], analysed(track, 3, 8, 20));
  EXPECT_EQ(s.next_id, 4u);
}

TEST(NoteEditsTest, SplitFailuresLeaveTheSequenceUnchanged) {
  const PitchTrack track = edit_track();
  const NoteSequence base = edit_sequence(track);
  NoteSequence last_id = base;
  // Splitting always needs one fresh identifier for the right part, so it fails here even though
  // position and note are fine.
  last_id.next_id = kU64Max;
  const std::string inside = "invalid vocal note input: split point must be inside the note";
  // A split point equal to either end would leave an empty part, so both ends are refused like a
  // point outside the note.
  const struct {
    const char* label;
    NoteSequence sequence;
    NoteId id;
    std::uint64_t position;
    std::string error;
  } cases[] = {
      {"at the start", base, NoteId{2}, 20 * kHop, inside},
      {"at the end", base, NoteId{2}, 40 * kHop, inside},
      {"outside", base, NoteId{2}, 50 * kHop, inside},
      {"unknown note", base, NoteId{7}, 30 * kHop, "note ID or range does not exist"},
      {"no identifier left", last_id, NoteId{1}, 10 * kHop, "vocal note ID range exhausted"},
      // Frames 25-29 are unvoiced: the right part [26, 30) frames has nothing to analyse.
      {"unvoiced part", [&] {
         NoteSequence s = base;
         // Note 2 must end at frame 30 here. With its usual end of 40 the right part would reach
         // the voiced frames 30-39 and the split would succeed.
         s.notes[1] = analysed(track, 2, 20, 30);
         return s;
       }(), NoteId{2}, 26 * kHop,
       "invalid vocal note input: note range needs voiced analysis or a manually chosen center"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NoteSequence s = c.sequence;
    const auto r = split_note(s, track, c.id, c.position);
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r.error()), c.error);
    EXPECT_EQ(s, c.sequence);
  }
}

TEST(NoteEditsTest, InsertTable) {
  const PitchTrack track = edit_track();
  const NoteSequence base = edit_sequence(track);
  const std::string outside = "invalid vocal note input: note range must be inside the source";
  const std::string invalid = "invalid vocal note input: invalid note, analysis data or identifier";
  // Without a centre the span must contain voiced frames; 42 to 48 has none and succeeds only with
  // a centre given. A given centre must be positive and finite, even over voiced frames. Note 2
  // ends at 40 * kHop, so starting there is allowed and starting one source frame earlier
  // overlaps.
  const struct {
    const char* label;
    std::uint64_t start, end;
    std::optional<float> center;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"touching the previous note", 40 * kHop, 55 * kHop, std::nullopt, ""},
      {"touching the next note", 0, 20 * kHop, 210.0f, "vocal notes overlap"},
      {"one frame over the previous note", 40 * kHop - 1, 55 * kHop, std::nullopt,
       "vocal notes overlap"},
      {"unvoiced without a centre", 42 * kHop, 48 * kHop, std::nullopt,
       "invalid vocal note input: note range needs voiced analysis or a manually chosen center"},
      {"unvoiced with a centre", 42 * kHop, 48 * kHop, 260.0f, ""},
      {"zero centre", 42 * kHop, 48 * kHop, 0.0f, invalid},
      {"negative centre", 50 * kHop, 55 * kHop, -260.0f, invalid},
      {"infinite centre", 50 * kHop, 55 * kHop, std::numeric_limits<float>::infinity(), invalid},
      {"NaN centre", 50 * kHop, 55 * kHop, std::numeric_limits<float>::quiet_NaN(), invalid},
      {"empty span", 45 * kHop, 45 * kHop, std::nullopt, outside},
      {"reversed span", 48 * kHop, 45 * kHop, 260.0f, outside},
      {"up to the source's end", 50 * kHop, 60 * kHop, std::nullopt, ""},
      {"past the source's end", 50 * kHop, 60 * kHop + 1, std::nullopt, outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NoteSequence s = base;
    const auto r = insert_note(s, track, c.start, c.end, c.center);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << text_of(r.error());
      EXPECT_EQ(*r, NoteId{3});
      EXPECT_EQ(s.next_id, 4u);
      ASSERT_EQ(s.notes.size(), 3u);
      // The successful rows all start at or after the end of note 2, so the new note is the third
      // one.
      EXPECT_EQ(s.notes[2].range, (SourceSpan{c.start, c.end}));
      // The centre is compared only when it was given; otherwise it comes from the analysis and
      // the table holds no expected value.
      if (c.center) {
        EXPECT_EQ(s.notes[2].center, *c.center);
      }
      EXPECT_TRUE(validate_note_sequence(s));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(text_of(r.error()), c.error);
      EXPECT_EQ(s, base);
    }
  }
}

TEST(NoteEditsTest, InsertKeepsSourceOrder) {
  const PitchTrack track = edit_track();
  NoteSequence s = edit_sequence(track);
  // Only note 2 is left, but next_id stays 3. The later stretch is inserted first and gets 3, the
  // earlier one gets 4 and must move to the front, giving 4, 2, 3.
  s.notes = {analysed(track, 2, 20, 40)};
  ASSERT_TRUE(insert_note(s, track, 50 * kHop, 60 * kHop, std::nullopt));
  ASSERT_TRUE(insert_note(s, track, 0, 10 * kHop, std::nullopt));
  EXPECT_EQ(ids_of(s), (std::vector<std::uint64_t>{4, 2, 3}));
}

TEST(NoteEditsTest, RemoveNeedsAKnownNoteOnly) {
  const PitchTrack track = edit_track();
  NoteSequence s = edit_sequence(track);
  const NoteSequence before = s;
  EXPECT_EQ(text_of(remove_note(s, NoteId{5}).error()), "note ID or range does not exist");
  EXPECT_EQ(s, before);
  ASSERT_TRUE(remove_note(s, NoteId{1}));
  EXPECT_EQ(ids_of(s), (std::vector<std::uint64_t>{2}));
  // Removing a note does not lower next_id, so identifier 1 is not issued again.
  EXPECT_EQ(s.next_id, 3u);
  // Not validated: a sequence with a broken note still loses the note asked for.
  NoteSequence broken = before;
  broken.notes[1].confidence = 7.0f;
  ASSERT_TRUE(remove_note(broken, NoteId{2}));
  EXPECT_EQ(ids_of(broken), (std::vector<std::uint64_t>{1}));
}

TEST(NoteEditsTest, ResizeTable) {
  const PitchTrack track = edit_track();
  NoteSequence base = edit_sequence(track);
  // Adds note 3 on [50, 60) frames, which leaves a free gap from 40 to 50. Note 2 can grow up to
  // 50 * kHop and touch note 3, but one source frame more overlaps it.
  base.notes.push_back(analysed(track, 3, 50, 60));
  base.next_id = 4;
  const struct {
    const char* label;
    NoteId id;
    std::uint64_t start, end;
    std::string error;
  } cases[] = {
      {"shrink", NoteId{2}, 22 * kHop, 35 * kHop, ""},
      {"up to both neighbours", NoteId{2}, 20 * kHop, 50 * kHop, ""},
      {"into the previous note", NoteId{2}, 20 * kHop - 1, 40 * kHop, "vocal notes overlap"},
      {"into the next note", NoteId{2}, 20 * kHop, 50 * kHop + 1, "vocal notes overlap"},
      {"first note past the source start", NoteId{1}, 0, 10 * kHop, ""},
      {"past the source's end", NoteId{3}, 50 * kHop, 60 * kHop + 1,
       "invalid vocal note input: note range must be inside the source"},
      {"empty", NoteId{3}, 55 * kHop, 55 * kHop,
       "invalid vocal note input: note range must be inside the source"},
      {"onto unvoiced frames", NoteId{3}, 42 * kHop, 48 * kHop,
       "invalid vocal note input: note range needs voiced analysis or a manually chosen center"},
      {"unknown note", NoteId{8}, 0, 10 * kHop, "note ID or range does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NoteSequence s = base;
    const auto r = resize_note(s, track, c.id, c.start, c.end);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << text_of(r.error());
      // find_note yields an index into the notes, looked up after the edit. The resized note must
      // equal a fresh analysis under its old identifier, and the order of the notes must not
      // change.
      const std::size_t i = *find_note(s, c.id);
      EXPECT_EQ(s.notes[i], *note_expression(track, c.id, c.start, c.end, std::nullopt));
      EXPECT_EQ(ids_of(s), ids_of(base));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(text_of(r.error()), c.error);
      EXPECT_EQ(s, base);
    }
  }
}

TEST(NoteEditsTest, ResizeDropsAManualCentre) {
  const PitchTrack track = edit_track();
  NoteSequence s = edit_sequence(track);
  ASSERT_TRUE(insert_note(s, track, 50 * kHop, 60 * kHop, 400.0f));
  ASSERT_TRUE(resize_note(s, track, NoteId{3}, 52 * kHop, 60 * kHop));
  // The note was inserted with a centre of 400, but resizing analyses the span again, and frames
  // 52-59 are all at 250 Hz.
  EXPECT_EQ(s.notes[2].center, 250.0f);
}

// --- seeded random mixes of edits ----------------------------------------------------------

enum class Op { Merge, Split, Insert, Resize, Remove, Replace, Select };
// The enumerator values serve as indexes into the ok and failed counters, and failure messages
// print them as "op k", so Replace shows as op 5. A new operation must be added to this list too,
// or it is not drawn and its counters fall outside the arrays.
constexpr Op kOps[] = {Op::Merge,  Op::Split,   Op::Insert, Op::Resize,
                       Op::Remove, Op::Replace, Op::Select};
constexpr std::size_t kOpCount = std::size(kOps);

// 240 frames of voiced stretches at varying pitch (some with vibrato or a glide) and
// unvoiced gaps.
PitchTrack random_track(std::mt19937_64& rng) {
  std::vector<std::optional<float>> p;
  while (p.size() < 240) {
    // Shape 1 swings by 60 cents with a period of 10 frames. Shape 2 rises by almost 300 cents:
    // with 40 voiced frames the last one is at 300 * 39 / 40 = 292.5. Any other shape stays flat.
    const std::size_t voiced = std::uniform_int_distribution<std::size_t>(3, 40)(rng);
    const float base = std::uniform_real_distribution<float>(90.0f, 900.0f)(rng);
    const int shape = std::uniform_int_distribution<int>(0, 2)(rng);
    for (std::size_t k = 0; k < voiced; ++k) {
      const double t = static_cast<double>(k);
      const double cents = shape == 1   ? 60.0 * std::sin(test::kTwoPi * t / 10.0)
                           : shape == 2 ? 300.0 * t / static_cast<double>(voiced)
                                        : 0.0;
      p.push_back(test::hz_at(base, cents));
    }
    // A gap of 0 puts two stretches of different pitch side by side with no unvoiced frame between
    // them.
    const std::size_t gap = std::uniform_int_distribution<std::size_t>(0, 6)(rng);
    for (std::size_t k = 0; k < gap; ++k) p.push_back(std::nullopt);
  }
  // The loop adds whole stretches and can overshoot, so the surplus is cut off.
  p.resize(240);
  return test::make_track(p);
}

// State of one random run: the generator, the track, the sequence being edited and the outcome
// counts per operation. step() calls run(), which draws its arguments from the helpers below, so
// the position in the random stream depends on every earlier call.
struct Mix {
  // Must stay declared before track. Members are initialised in declaration order, and the
  // constructor builds the track from this generator.
  std::mt19937_64 rng;
  PitchTrack track;
  PitchTrack wrong_track;
  NoteSequence seq;
  std::size_t ok[kOpCount] = {};
  std::size_t failed[kOpCount] = {};

  explicit Mix(std::uint64_t seed) : rng(seed), track(random_track(rng)) {
    // One source frame shorter than the sequence expects, so track edits given this copy are
    // refused as using a different track.
    wrong_track = track;
    wrong_track.source_frames -= 1;
    seq.rate = track.source_rate;
    seq.source_frames = track.source_frames;
    seq.next_id = 1;
  }

  // Draws from 0 to n - 1. An n of 0 wraps to the largest value and draws from the full 64-bit
  // range, so callers that use the result as an index must pass at least 1.
  std::uint64_t below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

  // A position on the frame grid mostly, sometimes anywhere up to a little past the end.
  std::uint64_t position() {
    // The + 1 lets the source's end itself be drawn when it lies on the grid.
    if (chance(0.7)) return below(seq.source_frames / kHop + 1) * kHop;
    return below(seq.source_frames + 40);
  }
  std::pair<std::uint64_t, std::uint64_t> span() {
    std::uint64_t a = position();
    // Half of the spans are 0 to 29 frames long, and a length of 0 gives an empty span. The other
    // half join two independent positions, and about one in ten of the reversed ones stays
    // reversed, so refusals occur as well.
    std::uint64_t b = chance(0.5) ? a + below(30) * kHop : position();
    if (a > b && chance(0.9)) std::swap(a, b);
    return {a, b};
  }
  NoteId some_id() {
    if (!seq.notes.empty() && chance(0.85)) return seq.notes[below(seq.notes.size())].id;
    // Draws from 0 to next_id + 2, which covers identifiers in use, removed ones and some not yet
    // issued.
    return NoteId{below(seq.next_id + 3)};
  }
  const PitchTrack& some_track() { return chance(0.03) ? wrong_track : track; }

  // A region's notes segmented anew: up to three pieces between random cuts.
  NoteSequence resegment(SourceSpan region) {
    NoteSequence r;
    r.rate = seq.rate;
    r.source_frames = seq.source_frames;
    std::vector<std::uint64_t> cuts = {region.start, region.end};
    // Adds zero to three cuts inside the region, so it falls into one to four pieces. The region
    // must not be empty, since its length is the bound of the draw.
    for (std::uint64_t k = below(4); k > 0; --k) cuts.push_back(region.start + below(region.length()));
    std::sort(cuts.begin(), cuts.end());
    std::uint64_t id = 1;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      // Equal cuts would give an empty piece. The random skip leaves holes, so replacements can
      // also drop notes.
      if (cuts[i] == cuts[i + 1] || chance(0.2)) continue;
      auto n = note_expression(track, NoteId{id}, cuts[i], cuts[i + 1], std::nullopt);
      // A piece without voiced frames cannot be analysed and is left out. The identifier advances
      // only after a note is stored, so identifiers run from 1 without gaps and next_id is one
      // past the last.
      if (!n) continue;
      r.notes.push_back(std::move(*n));
      ++id;
    }
    r.next_id = id;
    if (chance(0.05)) r.rate += 1;  // another source
    return r;
  }

  // Performs one operation with random arguments and checks what is particular to its success;
  // step() checks what holds for all operations. ASSERT macros need a function returning void, so
  // only EXPECT is used here.
  std::expected<void, NotesError> run(Op op) {
    switch (op) {
      case Op::Merge: {
        // There is no note to pick an index from, but the call is still made so that merging in an
        // empty sequence is covered.
        if (seq.notes.empty()) return merge_notes(seq, some_track(), some_id(), some_id());
        const std::size_t i = below(seq.notes.size());
        const NoteId first = seq.notes[i].id;
        const NoteId second =
            i + 1 < seq.notes.size() && chance(0.8) ? seq.notes[i + 1].id : some_id();
        const NoteSequence before = seq;
        auto r = merge_notes(seq, some_track(), first, second);
        if (r) {
          EXPECT_EQ(seq.notes.size() + 1, before.notes.size());
          // Success means the second note was the direct successor, so before.notes[i + 1] exists.
          // The old ranges must come from the copy, because the edit has already changed seq.
          EXPECT_EQ(seq.notes[i], *note_expression(track, first, before.notes[i].range.start,
                                                   before.notes[i + 1].range.end, std::nullopt));
        }
        return r;
      }
      case Op::Split: {
        const NoteId id = some_id();
        const std::uint64_t next = seq.next_id;
        const auto at = find_note(seq, id);
        // The + 1 includes the note's end, and the draw can also give its start. Both are refused,
        // so the edges are tried along with the inside.
        const std::uint64_t pos = at && chance(0.8)
                                      ? seq.notes[*at].range.start + below(seq.notes[*at].range.length() + 1)
                                      : position();
        auto r = split_note(seq, some_track(), id, pos);
        if (!r) return std::unexpected(r.error());
        EXPECT_EQ(*r, NoteId{next});
        const std::size_t i = *find_note(seq, id);
        EXPECT_EQ(seq.notes[i].range.end, pos);
        EXPECT_EQ(seq.notes[i + 1].id, NoteId{next});
        EXPECT_EQ(seq.notes[i + 1].range.start, pos);
        return {};
      }
      case Op::Insert: {
        const auto [a, b] = span();
        const std::uint64_t next = seq.next_id;
        std::optional<float> center;
        // A centre of 330 lets an insert succeed over unvoiced frames, while -1 must be refused.
        if (chance(0.3)) center = chance(0.8) ? 330.0f : -1.0f;
        auto r = insert_note(seq, some_track(), a, b, center);
        if (!r) return std::unexpected(r.error());
        EXPECT_EQ(*r, NoteId{next});
        return {};
      }
      case Op::Resize: {
        const NoteId id = some_id();
        const auto [a, b] = span();
        auto r = resize_note(seq, some_track(), id, a, b);
        if (r) {
          EXPECT_EQ(seq.notes[*find_note(seq, id)],
                    *note_expression(track, id, a, b, std::nullopt));
        }
        return r;
      }
      case Op::Remove: {
        const NoteId id = some_id();
        auto r = remove_note(seq, id);
        if (r) {
          EXPECT_FALSE(find_note(seq, id));
        }
        return r;
      }
      case Op::Replace: {
        const auto [a, b] = span();
        auto region = select_notes_in_range(seq, a, b);
        // When the selection is refused, the raw span goes on with an empty replacement, so the
        // replace call meets the bad span itself.
        SourceSpan target = region ? *region : SourceSpan{a, b};
        // The replacement was cut for the full region, so its notes may now reach past the halved
        // end, which is refused. If they still fit, the edit can succeed on the smaller region.
        if (chance(0.1)) target.end = target.start + target.length() / 2;  // too small a region
        const NoteSequence replacement =
            region ? resegment(*region) : NoteSequence{seq.rate, seq.source_frames, {}, 1};
        const NoteSequence before = seq;
        auto r = replace_note_region(seq, target.start, target.end, replacement);
        if (r) check_carry_over(before, target);
        return r;
      }
      case Op::Select: {
        const auto [a, b] = span();
        auto r = select_notes_in_range(seq, a, b);
        if (!r) return std::unexpected(r.error());
        // Widening to whole notes may move the ends outwards but never inwards.
        EXPECT_LE(r->start, std::min(a, b));
        EXPECT_GE(r->end, b);
        return {};
      }
    }
    return {};
  }

  // Notes outside the region keep their identifiers; a note inside either carries the
  // identifier of an old region note it overlaps by at least half the shorter span, or
  // has a fresh one.
  void check_carry_over(const NoteSequence& before, SourceSpan region) {
    // Maps each identifier to its range before the edit, so every note afterwards can be classed
    // as untouched, carried over or fresh.
    std::map<std::uint64_t, SourceSpan> old_ranges;
    for (const Note& n : before.notes) old_ranges[n.id.value] = n.range;
    for (const Note& n : seq.notes) {
      const bool in_region = n.range.start >= region.start && n.range.end <= region.end;
      const auto old = old_ranges.find(n.id.value);
      if (!in_region) {
        ASSERT_NE(old, old_ranges.end());
        EXPECT_EQ(old->second, n.range);
        continue;
      }
      if (old == old_ranges.end()) {
        // A fresh identifier must not lie below the old next_id, or it could repeat that of a note
        // removed earlier.
        EXPECT_GE(n.id.value, before.next_id);
        continue;
      }
      const SourceSpan o = old->second;
      const std::uint64_t lo = std::max(o.start, n.range.start);
      const std::uint64_t hi = std::min(o.end, n.range.end);
      // The test avoids unsigned wrap-around when the two ranges do not meet.
      const std::uint64_t overlap = hi > lo ? hi - lo : 0;
      const std::uint64_t shorter = std::min(o.length(), n.range.length());
      // Doubling the overlap avoids rounding. For a shorter span of 99, an overlap of 49 gives 98
      // and fails, while 50 gives 100 and passes.
      EXPECT_GE(2 * overlap, shorter);
    }
  }

  // Runs one operation and holds it to the common contract: success leaves a valid sequence whose
  // next_id has not dropped, failure leaves the sequence and its byte size as they were.
  void step(Op op) {
    const NoteSequence before = seq;
    const std::uint64_t bytes = note_sequence_byte_size(seq);
    const auto r = run(op);
    const std::size_t k = static_cast<std::size_t>(op);
    if (r) {
      ++ok[k];
      const auto valid = validate_note_sequence(seq);
      EXPECT_TRUE(valid) << "op " << k << ": " << valid.error().display();
      EXPECT_GE(seq.next_id, before.next_id);
    } else {
      ++failed[k];
      EXPECT_EQ(seq, before) << "op " << k << " failed with " << r.error().display();
      EXPECT_EQ(note_sequence_byte_size(seq), bytes);
    }
  }
};

TEST(NoteEditsRandomTest, EveryCallKeepsTheInvariantsOrChangesNothing) {
  std::size_t ok[kOpCount] = {};
  std::size_t failed[kOpCount] = {};
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    // Each seed starts from an empty sequence and its own track. The standard distributions may
    // differ between library implementations, so a seed repeats a run only with the same library.
    Mix mix(seed * 7919);
    for (int i = 0; i < 600; ++i) {
      // Late in the run identifiers run out, so creating edits meet Exhausted.
      if (i == 550) mix.seq.next_id = kU64Max - 2;
      mix.step(kOps[mix.below(kOpCount)]);
      // Later steps would build on a sequence already found wrong and bury the first failure. A
      // failed ASSERT in a helper leaves only that helper, so the loop has to ask for itself.
      if (testing::Test::HasFailure()) return;
    }
    for (std::size_t k = 0; k < kOpCount; ++k) {
      ok[k] += mix.ok[k];
      failed[k] += mix.failed[k];
    }
  }
  // The mix must reach both outcomes of every edit.
  for (std::size_t k = 0; k < kOpCount; ++k) {
    // The 6 runs of 600 steps spread over 7 operations give each about 514 calls. Changing the
    // probabilities in Mix can push an outcome below this bound, even when the edits themselves
    // are right.
    EXPECT_GT(ok[k], 10u) << "op " << k;
    EXPECT_GT(failed[k], 10u) << "op " << k;
  }
}

}  // namespace
}  // namespace pitch_core::note_edits_test
