/*
 * Checks that the errors of harmony-core show exactly the expected words, so a change to a message
 * or a debug name fails here. One test runs a table of kinds through MusicTheoryError, the next
 * compares the shared fixed texts with literals, and the last covers KeyEvidenceError, whose
 * messages depend on the kind alone. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include "harmony-core/key_estimate.hpp"
#include "harmony-core/theory_error.hpp"

namespace harmony_core {
namespace {

// The display text is a prefix chosen by kind followed by the caller's text unchanged. Quotation
// marks therefore belong to the text: "H" arrives already quoted, while IX arrives and is shown
// bare. The prefix need not echo the debug name: InvalidTargets shows "invalid melody targets: ".
// A new kind needs its own row, as the table is written by hand.
TEST(MusicTheoryErrorTest, EveryKindShowsItsPrefixAndDebugName) {
  struct Case {
    MusicTheoryErrorKind kind;
    const char* text;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {MusicTheoryErrorKind::InvalidRoot, "\"H\"", "invalid root: \"H\"", "InvalidRoot"},
      {MusicTheoryErrorKind::InvalidChordName, "\"C/\"", "invalid chord name: \"C/\"",
       "InvalidChordName"},
      {MusicTheoryErrorKind::UnsupportedChordQuality, "\"7#11\"",
       "unsupported chord quality: \"7#11\"", "UnsupportedChordQuality"},
      {MusicTheoryErrorKind::InvalidDegree, "IX", "invalid degree: IX", "InvalidDegree"},
      {MusicTheoryErrorKind::InvalidScale, "custom intervals must be in 0..=11",
       "invalid scale: custom intervals must be in 0..=11", "InvalidScale"},
      {MusicTheoryErrorKind::InvalidPitch, "frequency must be positive and finite",
       "invalid pitch: frequency must be positive and finite", "InvalidPitch"},
      {MusicTheoryErrorKind::InvalidTargets, "pitch range must be ordered",
       "invalid melody targets: pitch range must be ordered", "InvalidTargets"},
  };
  // EXPECT_EQ lets the loop go on, so one run reports every mismatching row.
  for (const Case& c : cases) {
    const MusicTheoryError e{c.kind, c.text};
    EXPECT_EQ(e.display(), c.display);
    EXPECT_EQ(e.debug_name(), c.debug);
  }
}

TEST(MusicTheoryErrorTest, FixedTextsAreExact) {
  EXPECT_EQ(kFrequencyNotPositiveText, "frequency must be positive and finite");
  EXPECT_EQ(kMidiNoFrequencyText, "MIDI coordinate has no finite positive frequency");
  EXPECT_EQ(kConcertPitchText, "A4 needs a positive finite frequency");
  EXPECT_EQ(kMidiNoteRangeText, "MIDI note must be in 0..=127");
  EXPECT_EQ(kMelodyPitchRangeText, "melody pitch must be in MIDI range");
  EXPECT_EQ(kPitchRangeOrderText, "pitch range must be ordered");
  EXPECT_EQ(kMaxShiftText, "maximum shift must be in 0..=127 semitones");
  EXPECT_EQ(kRequestSpanText, "notes need a nonempty span and a valid pitch motion");
  EXPECT_EQ(kRegionSpanText, "local rules need a nonempty span");
  EXPECT_EQ(kDisjointSpansText, "notes and local rules need ordered disjoint spans");
}

TEST(KeyEvidenceErrorTest, DisplayTexts) {
  EXPECT_EQ(KeyEvidenceError{KeyEvidenceErrorKind::BadEvidence}.display(),
            "pitch-class evidence must be finite and nonnegative");
  EXPECT_EQ(KeyEvidenceError{KeyEvidenceErrorKind::BadThreshold}.display(),
            "key confidence threshold must be in 0..=1");
  EXPECT_EQ(KeyEvidenceError{KeyEvidenceErrorKind::BadRegions}.display(),
            "melody key regions need ordered disjoint pitch spans and a valid analysis window");
}

}  // namespace
}  // namespace harmony_core
