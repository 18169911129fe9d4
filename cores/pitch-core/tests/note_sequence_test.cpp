/*
 * Pins down the error texts, validation rules and small helpers around a note sequence. The
 * central table starts from one valid two-note sequence, lets a case alter it, and compares the
 * outcome of validate_note_sequence with an exact error text or with success. Several cases break
 * two rules at once, which fixes the order in which errors are reported. The remaining tests cover
 * byte size, ID allocation, lookup and the guide records, and share little state beyond the
 * two-note builder.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "harmony-core/chord_symbol.hpp"
#include "pitch-core/voices/note_guides.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch_fixtures.hpp"

namespace pitch_core::note_sequence_test {
namespace {

// A comparison such as x < 0 or x > 1 is false for NaN, so a range check written that way would
// let it through. That is why NaN has its own cases next to the plain out-of-range ones.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The expected texts are spelled out as literals, so a changed message fails here even if the code
// stays consistent with itself. Only the spectrum entry carries a variable part, which is appended
// after a fixed prefix.
TEST(NotesErrorTest, DisplaysExactTextsAndDebugNames) {
  const struct {
    NotesError error;
    const char* text;
    const char* name;
  } cases[] = {
      {NotesError::missing(), "note ID or range does not exist", "Missing"},
      {NotesError::overlap(), "vocal notes overlap", "Overlap"},
      {NotesError::exhausted(), "vocal note ID range exhausted", "Exhausted"},
      {NotesError::cancelled(), "note analysis cancelled", "Cancelled"},
      {NotesError::spectrum_failed("FFT size must be even"),
       "note spectrum analysis failed: FFT size must be even", "Spectrum"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.debug_name(), c.name);
  }
  const std::string_view reasons[] = {
      "invalid note, analysis data or identifier",
      "note range must be inside the source",
      "edit uses a different source pitch track",
      "invalid source pitch track",
      "invalid expanded note analysis range",
      "note analysis selection is outside the source",
      "replacement note region does not match existing analysis",
      "merge requires consecutive notes in source order",
      "split point must be inside the note",
      "note range needs voiced analysis or a manually chosen center",
  };
  // Kept in the same order as the reasons above, because the loop pairs the two arrays by index. A
  // new reason needs an entry at the same place in both.
  const std::string_view constants[] = {
      kInvalidNoteReason,          kRangeOutsideSourceReason, kDifferentTrackReason,
      kInvalidSourceTrackReason,   kInvalidExpandedRangeReason, kSelectionOutsideReason,
      kReplacementMismatchReason,  kMergeNotConsecutiveReason, kSplitOutsideReason,
      kNeedsVoicedOrCenterReason,
  };
  for (std::size_t i = 0; i < std::size(reasons); ++i) {
    EXPECT_EQ(constants[i], reasons[i]);
    // Built from the constant but compared with the literal, so both the constant's wording and
    // the prefix added by display() are checked.
    const NotesError e = NotesError::invalid(constants[i]);
    EXPECT_EQ(e.display(), "invalid vocal note input: " + std::string(reasons[i]));
    EXPECT_EQ(e.debug_name(), "Invalid");
  }
}

TEST(NoteIdTest, DebugForm) {
  EXPECT_EQ(debug_string(NoteId{42}), "NoteId(42)");
  // The largest 64-bit value shows that the ID is printed as unsigned; read as signed it would
  // come out as -1.
  EXPECT_EQ(debug_string(NoteId{kU64Max}), "NoteId(18446744073709551615)");
}

// The valid starting point for the table: [0, 100) and [100, 200) touch without overlapping, the
// IDs 1 and 2 lie below next_id 3, and the curve points ascend inside their own note. The point
// without a pitch at 50 shows that a curve may contain gaps.
NoteSequence two_notes() {
  Note a = test::plain_note(1, 0, 100);
  a.source_curve = {{0, 220.0f}, {50, std::nullopt}};
  Note b = test::plain_note(2, 100, 200);
  b.source_curve = {{100, 230.0f}, {150, 231.0f}};
  return test::sequence_of({a, b}, 1000, 3);
}

// IDs must be non-zero, unique and below next_id, spans must be non-empty and end no later than
// source_frames, and curve points must ascend strictly within [start, end). Boundary values appear
// on both sides where it matters: an end of 1000 passes with 1000 source frames, 1001 does not.
TEST(ValidateNoteSequenceTest, Table) {
  constexpr const char* kInvalid = "invalid vocal note input: invalid note, analysis data or identifier";
  constexpr const char* kOverlap = "vocal notes overlap";
  constexpr const char* kExhausted = "vocal note ID range exhausted";
  const struct {
    const char* label;
    std::function<void(NoteSequence&)> change;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"touching notes", [](NoteSequence&) {}, nullptr},
      {"empty with next_id 1",
       [](NoteSequence& s) {
         s.notes.clear();
         s.next_id = 1;
       },
       nullptr},
      {"empty with next_id 0",
       [](NoteSequence& s) {
         s.notes.clear();
         // Without notes there is no ID to blame, so a next_id of 0 is reported as exhaustion.
         // With notes present the same value gives the invalid-note text, since no ID can be below
         // 0.
         s.next_id = 0;
       },
       kExhausted},
      {"non-empty with next_id 0", [](NoteSequence& s) { s.next_id = 0; }, kInvalid},
      {"one frame of overlap", [](NoteSequence& s) { s.notes[0].range.end = 101; }, kOverlap},
      {"a note's invalid id is found before its overlap",
       [](NoteSequence& s) {
         // Note 0 now reaches one frame into note 1, and note 1 also has an ID above next_id 3.
         // The expected text shows that a note's own fields are checked before its overlap with
         // the previous note.
         s.notes[0].range.end = 101;
         s.notes[1].id = NoteId{9};
       },
       kInvalid},
      {"an overlap is found before a later note's invalid id",
       [](NoteSequence& s) {
         // The overlap sits between notes 0 and 1, the bad ID 9 on the note after them. Getting
         // the overlap text means the notes are walked once in order, not checked for IDs first
         // and overlaps afterwards.
         s.notes[0].range.end = 101;
         s.notes.push_back(test::plain_note(9, 300, 400));
       },
       kOverlap},
      {"empty span",
       [](NoteSequence& s) {
         s.notes[1].range = {150, 150};
         // The old points at 100 and 150 would be outside the new span and fail by themselves;
         // clearing them leaves the span as the only defect.
         s.notes[1].source_curve.clear();
       },
       kInvalid},
      {"reversed span",
       [](NoteSequence& s) {
         s.notes[1].range = {300, 250};
         s.notes[1].source_curve.clear();
       },
       kInvalid},
      {"ends at source_frames", [](NoteSequence& s) { s.notes[1].range.end = 1000; }, nullptr},
      {"ends past source_frames", [](NoteSequence& s) { s.notes[1].range.end = 1001; }, kInvalid},
      {"confidence 1", [](NoteSequence& s) { s.notes[0].confidence = 1.0f; }, nullptr},
      {"confidence just above 1",
       [](NoteSequence& s) { s.notes[0].confidence = std::nextafter(1.0f, 2.0f); }, kInvalid},
      {"confidence NaN", [](NoteSequence& s) { s.notes[0].confidence = kNan; }, kInvalid},
      {"infinite drift", [](NoteSequence& s) { s.notes[0].expression.drift_cents = kInf; },
       kInvalid},
      {"NaN modulation", [](NoteSequence& s) { s.notes[0].expression.modulation_rms_cents = kNan; },
       kInvalid},
      // A centre, vibrato or glide value that is not positive and finite would save but
      // never read back.
      {"infinite centre", [](NoteSequence& s) { s.notes[0].center = kInf; }, kInvalid},
      {"zero centre", [](NoteSequence& s) { s.notes[0].center = 0.0f; }, kInvalid},
      {"negative centre", [](NoteSequence& s) { s.notes[0].center = -220.0f; }, kInvalid},
      {"NaN centre", [](NoteSequence& s) { s.notes[0].center = kNan; }, kInvalid},
      {"valid vibrato",
       [](NoteSequence& s) {
         s.notes[0].expression.vibrato = Vibrato{10, 5.5f, 40.0f};
       },
       nullptr},
      {"zero vibrato rate",
       [](NoteSequence& s) {
         s.notes[0].expression.vibrato = Vibrato{10, 0.0f, 40.0f};
       },
       kInvalid},
      {"negative vibrato depth",
       [](NoteSequence& s) {
         s.notes[0].expression.vibrato = Vibrato{10, 5.5f, -40.0f};
       },
       kInvalid},
      {"NaN vibrato depth",
       [](NoteSequence& s) {
         s.notes[0].expression.vibrato = Vibrato{10, 5.5f, kNan};
       },
       kInvalid},
      {"valid glide",
       [](NoteSequence& s) {
         s.notes[1].expression.glide = Glide{200.0f, 250.0f};
       },
       nullptr},
      {"infinite glide end",
       [](NoteSequence& s) {
         s.notes[1].expression.glide = Glide{200.0f, kInf};
       },
       kInvalid},
      {"zero glide start",
       [](NoteSequence& s) {
         s.notes[1].expression.glide = Glide{0.0f, 250.0f};
       },
       kInvalid},
      {"id at next_id", [](NoteSequence& s) { s.notes[1].id = NoteId{3}; }, kInvalid},
      {"id 0", [](NoteSequence& s) { s.notes[0].id = NoteId{0}; }, kInvalid},
      {"duplicate id below next_id", [](NoteSequence& s) { s.notes[1].id = NoteId{1}; }, kInvalid},
      {"ids need not ascend",
       [](NoteSequence& s) {
         // Notes are ordered by position, not by ID, so 2 before 1 is fine as long as both are
         // unique and below next_id.
         s.notes[0].id = NoteId{2};
         s.notes[1].id = NoteId{1};
       },
       nullptr},
      {"curve point before start",
       [](NoteSequence& s) { s.notes[1].source_curve[0].position = 99; }, kInvalid},
      {"curve point at end", [](NoteSequence& s) { s.notes[1].source_curve[1].position = 200; },
       kInvalid},
      {"curve points at the same position",
       [](NoteSequence& s) { s.notes[1].source_curve[1].position = 100; }, kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each case, so one change can't leak into the next.
    NoteSequence s = two_notes();
    c.change(s);
    const auto result = validate_note_sequence(s);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << result.error().display();
    } else {
      // ASSERT rather than EXPECT, because the next line reads error(), which a successful result
      // doesn't have.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), c.error);
    }
  }
}

// The size counts capacity, not used elements: 104 bytes per note slot and 16 per curve point
// slot. One note in four reserved slots with three reserved points therefore comes to at least 416
// + 48 = 464 bytes.
TEST(NoteSequenceByteSizeTest, CountsReservedSlots) {
  NoteSequence s;
  EXPECT_EQ(note_sequence_byte_size(s), 0u);
  s.notes.reserve(4);
  s.notes.push_back(test::plain_note(1, 0, 10));
  // Reserved on the stored note, after push_back, because copying a vector need not keep its spare
  // capacity.
  s.notes[0].source_curve.reserve(3);
  // reserve() may allocate more than asked for, so the expected value uses the real capacities and
  // the last check only sets a lower bound.
  const std::uint64_t expected = 104 * s.notes.capacity() + 16 * s.notes[0].source_curve.capacity();
  EXPECT_EQ(note_sequence_byte_size(s), expected);
  EXPECT_GE(expected, 104u * 4 + 16u * 3);
}

// The ID handed out is the old value of next, which then moves up by one. The last usable ID is
// the maximum minus 1: the maximum itself would need a next_id above it, which 64 bits can't hold.
TEST(AllocateNoteIdTest, HandsOutNextIdUntilTheLastValue) {
  std::uint64_t next = 7;
  EXPECT_EQ(allocate_note_id(next), NoteId{7});
  EXPECT_EQ(next, 8u);

  next = kU64Max - 1;
  EXPECT_EQ(allocate_note_id(next), NoteId{kU64Max - 1});
  EXPECT_EQ(next, kU64Max);
  for (std::uint64_t stuck : {kU64Max, std::uint64_t{0}}) {
    next = stuck;
    const auto r = allocate_note_id(next);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, NotesErrorKind::Exhausted);
    // A refused allocation must leave the counter as it was, so a wrap to 0 followed by reused IDs
    // can't happen.
    EXPECT_EQ(next, stuck);
  }
}

TEST(FindNoteTest, FindsByIdentifier) {
  const NoteSequence s = two_notes();
  // The result is the index in notes, not the ID: note 2 is found at index 1.
  EXPECT_EQ(find_note(s, NoteId{2}), 1u);
  EXPECT_EQ(find_note(s, NoteId{5}), std::nullopt);
}

TEST(NoteGuidesTest, GuideRecordsHoldHarmonyValues) {
  const ChordRegion a{{0, 4800}, harmony_core::make_chord_symbol(harmony_core::PitchClass::A,
                                                                 harmony_core::ChordQuality::Minor7)};
  ChordRegion b = a;
  EXPECT_EQ(a, b);
  // Only the bass differs now, so the inequality shows that comparing regions reaches into the
  // chord and doesn't stop at the span.
  b.chord.bass = harmony_core::PitchClass::G;
  EXPECT_NE(a, b);
  const MidiGuideNote note{{4800, 9600}, *harmony_core::new_midi_note(64)};
  EXPECT_EQ(note.pitch.value(), 64);
}

}  // namespace
}  // namespace pitch_core::note_sequence_test
