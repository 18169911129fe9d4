/*
 * Checks how a clip's notes turn into a key estimate. Each note's centre frequency, measured
 * against the concert pitch, is placed among the twelve pitch classes and weighted by confidence
 * times length. The resulting shares are then scored against the keys. The tests follow that path:
 * first the shares alone, then the chosen key and its confidence, then the notes and concert
 * pitches that are refused. The small builders at the top make notes and expected shares, so each
 * case states only the numbers that matter to it.
 */
#include "merrow-engine/document/key_evidence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace merrow_engine {
namespace {

// The id is start + 1, so notes that start on the same frame share an id. The length is end minus
// start, so equal ends make a note of no weight.
pitch_core::Note key_evidence_note(float hz, std::uint64_t start, std::uint64_t end, float confidence = 1.0f) {
  pitch_core::Note n;
  n.id = pitch_core::NoteId{start + 1};
  n.range = {start, end};
  n.center = hz;
  n.confidence = confidence;
  return n;
}

// The frequency of a MIDI coordinate at A4 = 440 Hz, as a key_evidence_note stores it.
float hz_of(double midi) { return static_cast<float>(440.0 * std::exp2((midi - 69.0) / 12.0)); }

// Builds the twelve shares from the few that are not zero. Classes are numbered 0 to 11 with C as
// 0 and A as 9. A class listed twice keeps its last share; the shares are not added.
harmony_core::PitchClassEvidence shares(std::initializer_list<std::pair<int, float>> set) {
  harmony_core::PitchClassEvidence out{};
  for (auto [pc, share] : set) out[static_cast<std::size_t>(pc)] = share;
  return out;
}

// A pitch between two semitones is split linearly by its distance to each, and the weights are
// then divided by their total so that the shares add up to 1.
TEST(KeyEvidence, NotesBecomePitchClassShares) {
  struct Case {
    const char* what;
    std::vector<pitch_core::Note> notes;
    double concert;
    harmony_core::PitchClassEvidence expected;
    float tolerance;
  };
  // Under A4 = 432, 440 Hz lies 12 * log2(440 / 432) = 0.3177 semitones above A, so A sharp gets
  // that part and A the rest. In the weight case 1000 frames at 0.5 give 500 against 250, hence
  // 2/3 and 1/3. For 60.0 and 60.5 the equal weights give C (1 + 0.5) / 2 = 0.75. The last two
  // cases need the class to wrap: 71.5 passes from 11 to 0, and -2.5 rounds down to -3, which is
  // class 9.
  const Case cases[] = {
      {"no notes", {}, 440.0, {}, 0.0f},
      {"notes without weight", {key_evidence_note(440, 0, 0), key_evidence_note(440, 10, 20, 0.0f)}, 440.0, {}, 0.0f},
      {"A4 at 440 is all A", {key_evidence_note(440, 0, 100)}, 440.0, shares({{9, 1.0f}}), 0.0f},
      {"440 Hz under A4 = 432",
       {key_evidence_note(440, 0, 100)},
       432.0,
       shares({{9, 1.0f - 0.3176665f}, {10, 0.3176665f}}),
       1e-5f},
      {"450 Hz", {key_evidence_note(450, 0, 100)}, 440.0, shares({{9, 0.6109f}, {10, 0.3891f}}), 1e-4f},
      {"weight is confidence x frames",
       {key_evidence_note(440, 0, 1000, 0.5f), key_evidence_note(hz_of(60), 2000, 2250)},
       440.0,
       shares({{9, 2.0f / 3.0f}, {0, 1.0f / 3.0f}}),
       1e-6f},
      {"60.0 and 60.5", {key_evidence_note(hz_of(60), 0, 10), key_evidence_note(hz_of(60.5), 10, 20)}, 440.0,
       shares({{0, 0.75f}, {1, 0.25f}}), 1e-5f},
      {"71.5 splits between B and C", {key_evidence_note(hz_of(71.5), 0, 10)}, 440.0,
       shares({{11, 0.5f}, {0, 0.5f}}), 1e-5f},
      {"-2.5 lies between A and A sharp", {key_evidence_note(hz_of(-2.5), 0, 10)}, 440.0,
       shares({{9, 0.5f}, {10, 0.5f}}), 1e-5f},
  };
  for (const Case& c : cases) {
    auto got = notes_pitch_class_evidence(c.notes, c.concert);
    ASSERT_TRUE(got) << c.what << ": " << got.error().display();
    for (std::size_t i = 0; i < 12; ++i) {
      // A tolerance of 0 asks for equal values, used where the expected shares are exactly 0 or 1.
      // The other cases allow for hz_of rounding to float or for shortened expected digits.
      EXPECT_NEAR((*got)[i], c.expected[i], c.tolerance) << c.what << ", class " << i;
    }
  }
}

TEST(KeyEvidence, EstimateFollowsTheEvidence) {
  // Nothing to judge: no candidates, no key, confidence 0.
  for (const auto& notes : {std::vector<pitch_core::Note>{},
                            std::vector<pitch_core::Note>{key_evidence_note(440, 5, 5, 1.0f)}}) {
    // The second list holds a note from frame 5 to frame 5: its weight is 0, so it has to count
    // the same as no notes at all.
    auto none = key_evidence_from_notes(notes, 440.0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->candidates.empty());
    EXPECT_FALSE(none->key);
    EXPECT_EQ(none->confidence, 0.0f);
  }
  // One class only: every key is scored but none is chosen.
  auto single = key_evidence_from_notes(std::vector{key_evidence_note(440, 0, 100)}, 440.0);
  ASSERT_TRUE(single);
  // Twelve tonics in two modes make 24 candidates. A lone class gives scores, but no key may be
  // named from it.
  EXPECT_EQ(single->candidates.size(), 24U);
  EXPECT_FALSE(single->key);
  EXPECT_EQ(single->confidence, 0.0f);

  // A C major melody leaning on its tonic triad, in no particular order.
  std::vector<pitch_core::Note> melody;
  // Pairs of MIDI number and length in frames. C gets 400 + 200 of the 1600 frames, a share of
  // 0.375, E and G get 300 each, and D, F, A and B get 100 each.
  const std::pair<int, std::uint64_t> degrees[] = {{67, 300}, {60, 400}, {62, 100}, {64, 300},
                                                   {65, 100}, {69, 100}, {71, 100}, {72, 200}};
  std::uint64_t at = 0;
  // The notes are laid end to end. They share the confidence 0.9, which cancels out when the
  // weights become shares.
  for (auto [midi, frames] : degrees) {
    melody.push_back(key_evidence_note(hz_of(midi), at, at + frames, 0.9f));
    at += frames;
  }
  auto estimate = key_evidence_from_notes(melody, 440.0);
  ASSERT_TRUE(estimate);
  ASSERT_TRUE(estimate->key);
  EXPECT_EQ(estimate->key->tonic, harmony_core::PitchClass::C);
  EXPECT_EQ(estimate->key->mode, harmony_core::KeyMode::Major);
  EXPECT_GE(estimate->confidence, kClipKeyMinConfidence);
  // Exactly harmony-core's estimate of the same evidence at the fixed minimum.
  auto direct = harmony_core::estimate_key(*notes_pitch_class_evidence(melody, 440.0), 0.08f);
  ASSERT_TRUE(direct);
  // The two results are compared for exact equality, because both should come from the same call
  // on the same evidence. The literal 0.08 above fixes the minimum, so changing it on the engine's
  // side can show up here.
  EXPECT_EQ(estimate->confidence, direct->confidence);
  EXPECT_EQ(estimate->best_score, direct->best_score);

  // The same melody a quarter tone sharp under a concert pitch a quarter tone sharp.
  std::vector<pitch_core::Note> sharp = melody;
  // A quarter tone is half a semitone, a factor of about 1.0293. Applied to both the notes and the
  // concert pitch it cancels out, leaving the distances from A4 unchanged except for rounding.
  const double quarter = std::exp2(0.5 / 12.0);
  for (auto& n : sharp) n.center = static_cast<float>(n.center * quarter);
  auto moved = key_evidence_from_notes(sharp, 440.0 * quarter);
  // Only the key is compared here: the moved centres were rounded to float again, so the scores
  // may differ in their last digits.
  ASSERT_TRUE(moved && moved->key);
  EXPECT_EQ(*moved->key, *estimate->key);
}

// Two kinds of failure are told apart: a centre that is no frequency is a MusicTheory error, while
// a bad confidence or concert pitch is reported as bad evidence. When both are present, the centre
// is reported.
TEST(KeyEvidence, RefusesNotesThatAreNotPitches) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::string pitch_text = "invalid pitch: frequency must be positive and finite";
  const std::string evidence_text = "pitch-class evidence must be finite and nonnegative";
  struct Case {
    const char* what;
    std::vector<pitch_core::Note> notes;
    double concert;
    KeyEvidenceFailureKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"centre 0", {key_evidence_note(440, 0, 10), key_evidence_note(0, 10, 20)}, 440.0,
       KeyEvidenceFailureKind::MusicTheory, pitch_text},
      {"negative centre", {key_evidence_note(-440, 0, 10)}, 440.0, KeyEvidenceFailureKind::MusicTheory,
       pitch_text},
      {"infinite centre", {key_evidence_note(inf, 0, 10)}, 440.0, KeyEvidenceFailureKind::MusicTheory,
       pitch_text},
      {"NaN centre", {key_evidence_note(nan, 0, 10)}, 440.0, KeyEvidenceFailureKind::MusicTheory, pitch_text},
      // A bad centre is found before the weights are judged, wherever it stands.
      {"bad weight before a bad centre", {key_evidence_note(440, 0, 10, nan), key_evidence_note(0, 10, 20)}, 440.0,
       KeyEvidenceFailureKind::MusicTheory, pitch_text},
      {"NaN confidence", {key_evidence_note(440, 0, 10, nan)}, 440.0, KeyEvidenceFailureKind::KeyEvidence,
       evidence_text},
      {"negative confidence", {key_evidence_note(440, 0, 10, -0.5f)}, 440.0,
       KeyEvidenceFailureKind::KeyEvidence, evidence_text},
      {"infinite confidence", {key_evidence_note(440, 0, 10, inf)}, 440.0,
       KeyEvidenceFailureKind::KeyEvidence, evidence_text},
      {"concert pitch 0", {key_evidence_note(440, 0, 10)}, 0.0, KeyEvidenceFailureKind::KeyEvidence,
       evidence_text},
      {"NaN concert pitch", {key_evidence_note(440, 0, 10)}, std::nan(""),
       KeyEvidenceFailureKind::KeyEvidence, evidence_text},
      {"NaN concert pitch, bad centre", {key_evidence_note(0, 0, 10)}, std::nan(""),
       KeyEvidenceFailureKind::MusicTheory, pitch_text},
  };
  for (const Case& c : cases) {
    auto got = key_evidence_from_notes(c.notes, c.concert);
    // Stops before error() is called, which is only valid on a result that holds no value.
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, c.kind) << c.what;
    EXPECT_EQ(got.error().display(), c.text) << c.what;
  }
  // A negative confidence on an empty key_evidence_note weighs -0, which counts as 0.
  auto zero = key_evidence_from_notes(std::vector{key_evidence_note(440, 10, 10, -1.0f)}, 440.0);
  // The sign matters only once there is length: -0.5 over ten frames weighs -5 and is refused
  // above, while -1 over no frames gives -0, which is not below zero.
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->candidates.empty());
}

}  // namespace
}  // namespace merrow_engine
