/*
 * Tests the alignment of a recorded melody with a reference, from note features, pair cost and
 * transposition estimate to the banded lattice, its cell budget and the confidence adjustment.
 * Most cases are tables with hand-worked results, while one random test repeats the steps by hand
 * around a full-matrix oracle and compares the outcome with align_segment. Cancelled tokens show
 * which paths poll for cancellation and which answer before they do.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "alignment-oracle/alignment_oracle.hpp"
#include "alignment_fixtures.hpp"
#include "pitch-core/alignment/alignment_lattice.hpp"
#include "pitch-core/contour/cents.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {
namespace {

// A call that succeeds with this token did not act on it, which is how the tests below recognise
// an early answer.
sync_core::CancelToken cancelled_token() {
  sync_core::CancelToken token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  return token;
}

// The tune is taken by value, so the shared kTune is left unchanged.
std::vector<double> shifted(std::vector<double> tune, double semitones) {
  for (double& m : tune) m += semitones;
  return tune;
}

TEST(AlignmentNoteFeaturesTest, NormalisesToTheSegmentSpan) {
  // The segment runs from frame 100 to 1100, so a position is (frame - 100) / 1000: the second
  // note starts at 0.2 and the last one ends at 1.0. The silence between 400 and 600 counts
  // towards the span.
  const std::vector<MelodyObservation> notes = {
      {NoteId{1}, {100, 300}, 220.0f, 0.9f},
      {NoteId{2}, {300, 400}, 440.0f, 0.8f},
      {NoteId{3}, {600, 1100}, 330.0f, 0.7f},
  };
  const auto f = alignment_note_features(notes);
  ASSERT_EQ(f.size(), 3u);
  // Absolute cents are measured from 1 Hz, as 1200 * log2(Hz).
  const double c220 = 1200.0 * std::log2(220.0);
  EXPECT_FALSE(f[0].has_previous);
  EXPECT_TRUE(f[1].has_previous && f[2].has_previous);
  EXPECT_DOUBLE_EQ(f[0].cents, c220);
  // The interval of a first note reads zero, and has_previous tells it apart from a repeated
  // pitch.
  EXPECT_DOUBLE_EQ(f[0].interval, 0.0);
  // From 220 to 440 Hz is an octave up, 1200 cents. The next note falls to 330 Hz, so its interval
  // is negative, about -498 cents.
  EXPECT_NEAR(f[1].interval, 1200.0, 1e-9);
  EXPECT_NEAR(f[2].interval, cents_between(330.0, 440.0), 1e-9);
  EXPECT_DOUBLE_EQ(f[0].start, 0.0);
  EXPECT_DOUBLE_EQ(f[1].start, 0.2);
  EXPECT_DOUBLE_EQ(f[1].end, 0.3);
  EXPECT_DOUBLE_EQ(f[2].end, 1.0);
  // The logarithm is taken of the note's share of the segment, here 200 of 1000 frames.
  EXPECT_DOUBLE_EQ(f[0].log_duration, std::log(0.2));
  EXPECT_DOUBLE_EQ(f[2].log_duration, std::log(0.5));
  EXPECT_EQ(f[2].confidence, 0.7f);
  EXPECT_TRUE(alignment_note_features({}).empty());
}

TEST(AlignmentPairCostTest, SumsTheWeightedTerms) {
  auto note = [](double cents, double start = 0.0, double log_duration = 0.0,
                 bool has_previous = false, double interval = 0.0) {
    // The defaults leave position, duration and interval equal on both sides, so a row brings in
    // only the terms it sets.
    NoteFeatures f;
    f.cents = cents;
    f.start = start;
    f.log_duration = log_duration;
    f.has_previous = has_previous;
    f.interval = interval;
    return f;
  };
  // The pitch term is the distance to the nearest octave over 190, plus 0.04 for each octave. A
  // difference of 1250 cents is one octave and 50 cents, hence 50 / 190 + 0.04. A difference of
  // 5000 is four octaves and 200 cents, but the octave count stops at 3, hence 200 / 190 + 0.12.
  const struct {
    const char* name;
    NoteFeatures recording;
    NoteFeatures reference;
    // Cents by which the recording lies above the reference, taken out before the pitches are
    // compared: 6500 against 6000 costs nothing at x = 500.
    double x;
    // Expected costs are left as products so that the weights stay visible: 0.85 for position,
    // 0.18 for log duration and 0.22 for interval. An interval difference of 200 cents counts as
    // 0.5, and one of 900 is held at 1.
    double cost;
  } cases[] = {
      {"identical", note(6000), note(6000), 0, 0.0},
      {"a semitone apart", note(6100), note(6000), 0, 100.0 / 190.0},
      {"an octave and 50 cents", note(7250), note(6000), 0, 50.0 / 190.0 + 0.04},
      {"octave term capped at 3", note(11000), note(6000), 0, 200.0 / 190.0 + 0.12},
      {"transposed by x", note(6500), note(6000), 500, 0.0},
      {"transposition and an octave", note(7700), note(6000), 500, 0.04},
      {"position", note(6000, 0.1), note(6000, 0.3), 0, 0.2 * 0.85},
      {"duration", note(6000, 0, 0.5), note(6000, 0, 0.0), 0, 0.5 * 0.18},
      {"duration capped at 2", note(6000, 0, -3.0), note(6000, 0, 0.0), 0, 2.0 * 0.18},
      {"interval", note(6000, 0, 0, true, 100), note(6000, 0, 0, true, 300), 0, 0.5 * 0.22},
      {"interval capped", note(6000, 0, 0, true, 0), note(6000, 0, 0, true, 900), 0, 0.22},
      {"interval needs both previous", note(6000, 0, 0, true, 0), note(6000, 0, 0, false, 900),
       0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(alignment_pair_cost(c.recording, c.reference, c.x), c.cost, 1e-12) << c.name;
  }
}

TEST(AlignmentTranspositionTest, AgreesOnAKeyFromConfidentOverlappingNotes) {
  // Zero is also the answer when the evidence is not accepted: confidence of 0.7, only two pitch
  // classes, five reference notes, or reference notes of 400 frames against 800. A shift of a
  // single semitone is answered with zero too.
  const struct {
    const char* name;
    std::vector<MelodyObservation> recording;
    std::vector<MelodyObservation> reference;
    // The recording's key above the reference in cents, folded into one octave. A reference 17
    // semitones lower gives 1700 - 1200 = 500, one 7 higher gives -700 + 1200 = 500, and one 3
    // higher gives -300 + 1200 = 900.
    double x;
  } cases[] = {
      {"reference 5 semitones lower", test::melody(test::kTune),
       test::melody(shifted(test::kTune, -5)), 500.0},
      {"reference an octave and 5 lower", test::melody(test::kTune),
       test::melody(shifted(test::kTune, -17)), 500.0},
      {"reference 7 higher is the same bin", test::melody(test::kTune),
       test::melody(shifted(test::kTune, 7)), 500.0},
      {"reference 3 higher", test::melody(test::kTune), test::melody(shifted(test::kTune, 3)),
       900.0},
      {"same key", test::melody(test::kTune), test::melody(test::kTune), 0.0},
      {"a semitone is a tuning slip", test::melody(test::kTune),
       test::melody(shifted(test::kTune, -1)), 0.0},
      {"unconfident notes", test::melody(test::kTune, 0.7f), test::melody(shifted(test::kTune, -5)),
       0.0},
      {"two pitch classes only", test::melody({60, 62, 60, 62, 60, 62}),
       test::melody({55, 57, 55, 57, 55, 57}), 0.0},
      {"too few notes on one side", test::melody(test::kTune),
       test::melody({55, 57, 59, 60, 62}, 0.9f, 1600, 1300), 0.0},
      {"reference notes half as long", test::melody(test::kTune),
       test::melody(shifted(test::kTune, -5), 0.9f, 1000, 400), 0.0},
  };
  for (const auto& c : cases) {
    const auto x = alignment_transposition(alignment_note_features(c.recording),
                                           alignment_note_features(c.reference),
                                           sync_core::CancelToken{});
    ASSERT_TRUE(x.has_value()) << c.name;
    // The comparison is exact, so the estimate has to be a whole bin value and not an average of
    // measured differences.
    EXPECT_EQ(*x, c.x) << c.name;
  }
}

TEST(AlignmentTranspositionTest, ReadsTheTokenOnlyForVisitedPairs) {
  const auto token = cancelled_token();
  const auto tune = alignment_note_features(test::melody(test::kTune));
  const auto pair = alignment_note_features(test::melody({60, 62}));
  // With eight notes on each side there are pairs to visit, so the cancelled token is noticed.
  const auto many = alignment_transposition(tune, tune, token);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().kind, AlignmentErrorKind::Cancelled);
  // Too few notes to agree on anything: answered without a pair visited.
  EXPECT_EQ(alignment_transposition(pair, pair, token), 0.0);
  // One short side is enough for the early answer, even against eight notes.
  EXPECT_EQ(alignment_transposition(tune, pair, token), 0.0);
}

TEST(AlignmentBandTest, HalfWidthCoversTheSlope) {
  // The expected widths fit the larger of the band setting and m / (2n) rounded up: 9 / 4 gives 3
  // and 100 / 6 gives 17. Row centres lie m / n apart, so a narrower band could leave columns
  // between two rows that neither of them covers.
  EXPECT_EQ(alignment_band_half_width(2, 9, 1), 3u);
  EXPECT_EQ(alignment_band_half_width(9, 2, 1), 1u);
  EXPECT_EQ(alignment_band_half_width(4, 4, 8), 8u);
  EXPECT_EQ(alignment_band_half_width(1, 100, 4), 50u);
  EXPECT_EQ(alignment_band_half_width(3, 100, 4), 17u);
}

TEST(AlignSegmentTest, UsesTheCellsOfItsBandOnly) {
  // n = 2, m = 9, w = 3: rows [0, 3], [2, 8], [6, 9].
  const auto recording = test::melody({60, 67}, 0.9f, 4000, 3000);
  const auto reference = test::melody({60, 62, 64, 65, 67, 69, 71, 72, 74});
  std::uint64_t used = 0;
  const auto pairs = align_segment(recording, reference, test::config(1), used, {});
  ASSERT_TRUE(pairs.has_value()) << pairs.error().display();
  // The rows hold 4, 7 and 4 cells, 15 in all, where the full matrix would have 3 * 10 = 30.
  EXPECT_EQ(used, 15u);
  EXPECT_TRUE(std::is_sorted(pairs->begin(), pairs->end(), [](const auto& a, const auto& b) {
    return a.recording < b.recording;
  }));
}

TEST(AlignSegmentTest, SharesOneBudgetAcrossSegments) {
  const auto a = test::melody(test::kTune);
  const auto b = test::melody({60, 64, 67, 72, 67});
  // The first two calls start from zero under an ample budget to measure what each segment costs
  // alone, so the test needs no cell counts of its own.
  std::uint64_t first = 0;
  ASSERT_TRUE(align_segment(a, a, test::config(2), first, {}).has_value());
  std::uint64_t second = 0;
  ASSERT_TRUE(align_segment(b, b, test::config(2), second, {}).has_value());

  // The same counter goes through both calls and adds up. A total equal to the budget is still
  // accepted.
  std::uint64_t used = 0;
  ASSERT_TRUE(align_segment(a, a, test::config(2, first + second), used, {}).has_value());
  ASSERT_TRUE(align_segment(b, b, test::config(2, first + second), used, {}).has_value());
  EXPECT_EQ(used, first + second);

  // With one cell less the first segment still fits, and only the second one is refused.
  used = 0;
  ASSERT_TRUE(align_segment(a, a, test::config(2, first + second - 1), used, {}).has_value());
  const auto over = align_segment(b, b, test::config(2, first + second - 1), used, {});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, AlignmentErrorKind::CellBudget);
  // The message quotes the configured budget, not the cells that were left for the segment.
  EXPECT_EQ(over.error().display(), "reference alignment exceeds the " +
                                        std::to_string(first + second - 1) +
                                        "-cell DTW budget");
}

TEST(AlignSegmentTest, RefusesSegmentsLongerThanTheRemainingBudget) {
  const auto five = test::melody({60, 62, 64, 65, 67});
  const auto one = test::melody({60});
  const struct {
    const char* name;
    std::uint64_t max_cells;
    // Cells spent before the call. The overdrawn row starts at 11 of 10, where a plain unsigned
    // subtraction would wrap to a huge remainder and let the segment through.
    std::uint64_t used;
    const std::vector<MelodyObservation>* recording;
    const std::vector<MelodyObservation>* reference;
  } cases[] = {
      {"n equals the budget", 5, 0, &five, &one},
      {"m equals what remains", 10, 5, &one, &five},
      {"budget already overdrawn", 10, 11, &one, &one},
      {"band larger than the budget", 35, 0, &five, &five},  // 6 rows of 6 cells
  };
  for (const auto& c : cases) {
    std::uint64_t used = c.used;
    // A band of 32 is wider than any of these segments, so each row of the lattice is full. Five
    // notes against five then need 6 * 6 = 36 cells, one more than the budget of 35.
    const AlignmentConfig cfg = test::config(32, c.max_cells);
    const auto r = align_segment(*c.recording, *c.reference, cfg, used, {});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, AlignmentErrorKind::CellBudget) << c.name;
    // A refused segment must leave the counter as it was.
    EXPECT_EQ(used, c.used) << c.name;
  }
}

TEST(AlignSegmentTest, EmptySegmentsNeedNoCellsAndNoToken) {
  const auto notes = test::melody(test::kTune);
  const auto token = cancelled_token();
  // The counter already equals the budget of 7 passed below, so a single cell would fail the call,
  // and so would a look at the cancelled token.
  std::uint64_t used = 7;
  for (const auto& [rec, ref] : {std::pair{notes, std::vector<MelodyObservation>{}},
                                 std::pair{std::vector<MelodyObservation>{}, notes}}) {
    const auto pairs = align_segment(rec, ref, test::config(4, 7), used, token);
    ASSERT_TRUE(pairs.has_value());
    EXPECT_TRUE(pairs->empty());
    EXPECT_EQ(used, 7u);
  }
}

TEST(AlignSegmentTest, ACancelledTokenStopsTheLattice) {
  // One note per side: the transposition estimate reads no token, the first lattice row
  // does.
  const auto one = test::melody({60});
  std::uint64_t used = 0;
  const auto r = align_segment(one, one, test::config(), used, cancelled_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, AlignmentErrorKind::Cancelled);
}

TEST(AlignSegmentTest, MatchesTheFullMatrixLatticeOnRandomMelodies) {
  // The fixed seed repeats the same melodies on every run with one standard library. The
  // distributions are implementation-defined, so another library may draw different ones.
  std::mt19937_64 rng(20240817);
  std::uniform_int_distribution<int> count(1, 14), band(1, 5), midi(55, 76), gap(0, 400),
      length(100, 1500);
  std::uniform_real_distribution<float> confidence(0.4f, 1.0f);
  auto random_melody = [&](int notes, std::uint64_t first_id) {
    std::vector<MelodyObservation> out;
    std::uint64_t t = static_cast<std::uint64_t>(gap(rng));
    for (int k = 0; k < notes; ++k) {
      const auto len = static_cast<std::uint64_t>(length(rng));
      // Braced initialisers are evaluated from left to right, so the pitch is always drawn before
      // the confidence and the sequence stays reproducible.
      out.push_back({NoteId{first_id + static_cast<std::uint64_t>(k)},
                     {t, t + len},
                     test::melody_hz(midi(rng)),
                     confidence(rng)});
      // The gap may be zero, so notes can touch, but they never overlap.
      t += len + static_cast<std::uint64_t>(gap(rng));
    }
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    const auto recording = random_melody(count(rng), 1);
    auto reference = random_melody(count(rng), 100);
    if (round % 3 == 0) {  // a transposed copy with moved timing exercises the estimate
      reference = recording;
      // The factor is 2^(-5/12), about 0.74915. Ids, spans and confidences of the copy stay those
      // of the recording.
      for (auto& n : reference) n.pitch *= 0.7491535f;  // 5 semitones down
    }
    const AlignmentConfig cfg = test::config(static_cast<std::uint32_t>(band(rng)), 100000, 0.3f);
    std::uint64_t used = 0;
    const auto pairs = align_segment(recording, reference, cfg, used, {});
    ASSERT_TRUE(pairs.has_value()) << pairs.error().display();

    const auto rec = alignment_note_features(recording);
    const auto ref = alignment_note_features(reference);
    const double x = *alignment_transposition(rec, ref, {});
    // The oracle gets the same features, transposition and band setting as the lattice. Its pairs
    // still need the confidence adjustment, which the next step applies, before they can be
    // compared with the result of align_segment.
    auto expected = alignment_oracle::full_matrix_pairs(rec, ref, x, cfg.band_notes);
    ASSERT_TRUE(alignment_adjust_confidence(expected, rec, ref, cfg.minimum_confidence, {}));
    ASSERT_EQ(pairs->size(), expected.size()) << round;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ((*pairs)[k], expected[k]) << "round " << round << " pair " << k;
      EXPECT_GE((*pairs)[k].confidence, 0.0f);
      EXPECT_LE((*pairs)[k].confidence, 1.0f);
    }
  }
}

TEST(AlignmentAdjustConfidenceTest, ScalesThinlyCoveredPairsUnlessAPatternProtectsThem) {
  // Notes of one tenth of the segment each; the reference is late by half a note.
  auto features = [](const std::vector<double>& cents, double offset,
                     const std::vector<double>& starts = {}) {
    std::vector<NoteFeatures> out;
    for (std::size_t k = 0; k < cents.size(); ++k) {
      // has_previous and interval keep their defaults, so the intervals that matter in these cases
      // can only come from the cents.
      NoteFeatures f;
      f.cents = cents[k];
      // Without a list of starts, note k begins at 0.1 * k, and the offset moves all notes alike.
      // With notes 0.1 long, an offset of 0.05 leaves half of each one overlapping its partner.
      f.start = (starts.empty() ? 0.1 * static_cast<double>(k) : starts[k]) + offset;
      f.end = f.start + 0.1;
      f.confidence = 0.9f;
      out.push_back(f);
    }
    return out;
  };
  const std::vector<double> steps = {6000, 6200, 6400, 6500, 6700, 6900, 7100, 7200, 7400,
                                     7600};
  // Each move here is an octave or a repeat, so the pitch class never changes.
  const std::vector<double> octaves = {6000, 7200, 7200, 6000, 7200, 7200, 6000, 7200, 7200,
                                       6000};
  const auto rec_steps = features(steps, 0.0);
  const auto ref_steps = features(steps, 0.05);
  const std::vector<SegmentPair> three = {{0, 0, 0.8f}, {1, 1, 0.8f}, {2, 2, 0.8f}};
  // coverage 9 / 20 = 0.45; each pair overlaps by 0.05 / 0.1 = 0.5
  const float scaled = static_cast<float>(0.8 * 0.5);
  // An unprotected pair is scaled by the larger of the coverage and its own overlap. Three pairs
  // give max(0.45, 0.5) = 0.5. A lone pair shifted by half a segment has no overlap and falls back
  // on its coverage, 3 * 1 / 20 = 0.15.
  const struct {
    const char* name;
    std::vector<NoteFeatures> rec;
    std::vector<NoteFeatures> ref;
    std::vector<SegmentPair> pairs;
    float minimum;
    // One value per pair. In the row with disagreeing intervals the reference moves by 500 and
    // -100 cents where the recording moves by 200 twice. In the rhythm row the second reference
    // note starts at 0.05 + 0.05 = 0.1, the same place as its partner.
    std::vector<float> expected;
  } cases[] = {
      {"a moving pattern is protected", rec_steps, ref_steps, three, 0.5f, {0.8f, 0.8f, 0.8f}},
      {"only octave leaps do not count", features(octaves, 0.0), features(octaves, 0.05), three,
       0.5f, {scaled, scaled, scaled}},
      {"intervals that disagree", rec_steps,
       features({6000, 6500, 6400, 6500, 6700, 6900, 7100, 7200, 7400, 7600}, 0.05), three, 0.5f,
       {scaled, scaled, scaled}},
      {"rhythm that disagrees", rec_steps,
       features(steps, 0.05, {0.0, 0.05, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}), three, 0.5f,
       {scaled, 0.8f, scaled}},  // the middle pair overlaps fully
      {"an unconfident pair breaks the pattern", rec_steps, ref_steps,
       {{0, 0, 0.8f}, {1, 1, 0.4f}, {2, 2, 0.8f}}, 0.5f,
       {scaled, static_cast<float>(0.4 * 0.5), scaled}},
      {"pairs not consecutive", rec_steps, ref_steps, {{0, 0, 0.8f}, {1, 1, 0.8f}, {3, 3, 0.8f}},
       0.5f, {scaled, scaled, scaled}},
      {"coverage beats a missing overlap", rec_steps, features(steps, 0.5), {{0, 0, 0.8f}}, 0.5f,
       {static_cast<float>(0.8 * (3.0 / 20.0))}},
  };
  for (const auto& c : cases) {
    // The adjustment works in place and the table is const, so each case runs on a copy.
    auto pairs = c.pairs;
    ASSERT_TRUE(alignment_adjust_confidence(pairs, c.rec, c.ref, c.minimum, {})) << c.name;
    ASSERT_EQ(pairs.size(), c.expected.size()) << c.name;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      EXPECT_FLOAT_EQ(pairs[k].confidence, c.expected[k]) << c.name << " pair " << k;
    }
  }

  // Full coverage (3p >= n + m) and no pairs leave everything alone, without a token read.
  const auto token = cancelled_token();
  const auto small = features({6000, 6200}, 0.0);
  // Two pairs over two and two notes give 3 * 2 = 6 >= 4, which counts as full coverage.
  std::vector<SegmentPair> full = {{0, 0, 0.8f}, {1, 1, 0.7f}};
  ASSERT_TRUE(alignment_adjust_confidence(full, small, small, 0.5f, token));
  EXPECT_EQ(full, (std::vector<SegmentPair>{{0, 0, 0.8f}, {1, 1, 0.7f}}));
  std::vector<SegmentPair> none;
  EXPECT_TRUE(alignment_adjust_confidence(none, small, small, 0.5f, token));
  // Three pairs over ten and ten notes give 9 < 20, so this call gets past the early exits and has
  // to read the token.
  auto thin = three;
  const auto stopped = alignment_adjust_confidence(thin, rec_steps, ref_steps, 0.5f, token);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, AlignmentErrorKind::Cancelled);
}

}  // namespace
}  // namespace pitch_core
