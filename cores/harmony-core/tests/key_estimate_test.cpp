/*
 * Checks the path from sung pitches to an estimated key. Weighted MIDI coordinates become evidence
 * through pitch_class_evidence, normalize_evidence turns twelve raw weights into shares of their
 * sum, key_score rates one key, and estimate_key ranks the candidates and names a key only when
 * the leader is far enough ahead. The tests share only constants, so their order does not matter.
 * Failures come back in the returned value, and their texts are part of what is tested.
 */
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <limits>
#include <vector>

#include "harmony-core/key_estimate.hpp"

namespace harmony_core {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal evidence on the given pitch classes, transposed by `shift` semitones.
PitchClassEvidence equal_on(std::initializer_list<int> classes, int shift = 0) {
  PitchClassEvidence e{};
  // The sum must not be negative: % keeps the sign, and the cast would turn -1 into a huge index.
  // Shifts here run from 0 to 11, so at most 11 + 11 = 22 wraps to 10.
  for (int c : classes) e[static_cast<std::size_t>((c + shift) % 12)] = 1.0f;
  return e;
}

const std::initializer_list<int> kCMajorNotes = {0, 2, 4, 5, 7, 9, 11};

TEST(EstimateKeyTest, EqualEvidenceOnCMajorNotes) {
  auto est = estimate_key(equal_on(kCMajorNotes), 0.0f);
  ASSERT_TRUE(est);
  ASSERT_EQ(est->candidates.size(), 24u);
  EXPECT_EQ(est->candidates[0].tonic, PitchClass::C);
  EXPECT_EQ(est->candidates[0].mode, KeyMode::Major);
  EXPECT_NEAR(est->candidates[0].score, 0.637f, 5e-4f);
  EXPECT_EQ(est->candidates[1].tonic, PitchClass::A);
  EXPECT_EQ(est->candidates[1].mode, KeyMode::Minor);
  EXPECT_NEAR(est->candidates[1].score, 0.629f, 5e-4f);
  EXPECT_EQ(est->best_score, est->candidates[0].score);
  // The confidence is the lead relative to the best score: (0.637 - 0.629) / 0.637 is about 0.013.
  // The plain difference, 0.008, would miss the tolerance.
  EXPECT_NEAR(est->confidence, 0.013f, 5e-4f);
  EXPECT_EQ(est->key, (Key{PitchClass::C, KeyMode::Major}));
  for (std::size_t i = 1; i < est->candidates.size(); ++i) {
    EXPECT_GE(est->candidates[i - 1].score, est->candidates[i].score);
  }

  // The render service's threshold finds that lead too small.
  auto strict = estimate_key(equal_on(kCMajorNotes), 0.08f);
  ASSERT_TRUE(strict);
  // 0.013 is below 0.08, so no key is named, yet the ranking and the confidence stay available to
  // the caller.
  EXPECT_FALSE(strict->key);
  EXPECT_EQ(strict->confidence, est->confidence);
  EXPECT_EQ(strict->candidates.size(), 24u);
}

TEST(EstimateKeyTest, TransposedEvidenceMovesTheRanking) {
  for (int shift = 0; shift < 12; ++shift) {
    auto est = estimate_key(equal_on(kCMajorNotes, shift), 0.0f);
    ASSERT_TRUE(est);
    ASSERT_TRUE(est->key) << shift;
    EXPECT_EQ(est->key, (Key{pitch_class_from_index(shift), KeyMode::Major}));
    // The relative minor lies nine semitones above the major tonic. For shift 5 the index is 14,
    // which wraps to 2: D minor follows F major.
    EXPECT_EQ(est->candidates[1].tonic, pitch_class_from_index(shift + 9));
    EXPECT_EQ(est->candidates[1].mode, KeyMode::Minor);
    EXPECT_NEAR(est->confidence, 0.013f, 5e-4f) << shift;
  }
}

TEST(EstimateKeyTest, ConfidenceBelowTheThresholdIsReportedWithoutAKey) {
  // A harmonic minor melody on A: A minor leads D minor by about 5.8 percent.
  const PitchClassEvidence a_harmonic_minor = equal_on({9, 11, 0, 2, 4, 5, 8});
  auto est = estimate_key(a_harmonic_minor, 0.08f);
  ASSERT_TRUE(est);
  EXPECT_EQ(est->candidates[0].tonic, PitchClass::A);
  EXPECT_EQ(est->candidates[0].mode, KeyMode::Minor);
  EXPECT_GT(est->confidence, 0.05f);
  EXPECT_LT(est->confidence, 0.08f);
  EXPECT_FALSE(est->key);

  auto loose = estimate_key(a_harmonic_minor, est->confidence);  // at the threshold: reported
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->key, (Key{PitchClass::A, KeyMode::Minor}));
}

TEST(EstimateKeyTest, FewerThanFourPitchClassesGiveNoKey) {
  // C, E and G only: however clear, no key and confidence 0, but the ranking is kept.
  auto triad = estimate_key(equal_on({0, 4, 7}), 0.0f);
  ASSERT_TRUE(triad);
  EXPECT_FALSE(triad->key);
  EXPECT_EQ(triad->confidence, 0.0f);
  ASSERT_EQ(triad->candidates.size(), 24u);
  EXPECT_EQ(triad->candidates[0].tonic, PitchClass::C);
  EXPECT_GT(triad->best_score, 0.0f);

  // A fourth class below a share of 0.045 does not count; at 0.05 it does.
  PitchClassEvidence weak = equal_on({0, 4, 7});
  weak[2] = 0.13f;  // 0.13 / 3.13 = 0.0415
  EXPECT_FALSE(estimate_key(weak, 0.0f)->key);
  PitchClassEvidence enough = equal_on({0, 4, 7});
  enough[2] = 0.16f;  // 0.16 / 3.16 = 0.0506
  EXPECT_TRUE(estimate_key(enough, 0.0f)->key);
}

TEST(EstimateKeyTest, NoEvidenceGivesAnEmptyEstimate) {
  auto est = estimate_key(PitchClassEvidence{}, 0.5f);
  ASSERT_TRUE(est);
  // Unlike the triad, which keeps its 24 candidates, zero evidence leaves nothing to rank. Code
  // that reads candidates[0] must check for an empty list first.
  EXPECT_TRUE(est->candidates.empty());
  EXPECT_FALSE(est->key);
  EXPECT_EQ(est->confidence, 0.0f);
  EXPECT_EQ(est->best_score, 0.0f);
}

TEST(EstimateKeyTest, ScaleOfTheEvidenceDoesNotMatter) {
  PitchClassEvidence big = equal_on(kCMajorNotes);
  // Seven values of 1e30 still sum to 7e30 within float range, but a square, 1e60, would not fit.
  // The evidence has to be scaled down before any float products are taken.
  for (float& v : big) v *= 1e30f;
  auto a = estimate_key(big, 0.0f);
  auto b = estimate_key(equal_on(kCMajorNotes), 0.0f);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->best_score, b->best_score);
  EXPECT_EQ(a->confidence, b->confidence);
}

TEST(EstimateKeyTest, Errors) {
  const char* evidence = "pitch-class evidence must be finite and nonnegative";
  const char* threshold = "key confidence threshold must be in 0..=1";
  // NaN fails every ordered comparison, so a test for t < 0 or t > 1 alone would let it through.
  for (float t : {1.5f, -0.01f, kNaNf, std::numeric_limits<float>::infinity()}) {
    auto r = estimate_key(equal_on(kCMajorNotes), t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().display(), threshold);
  }
  for (float bad : {kNaNf, -1.0f, std::numeric_limits<float>::infinity()}) {
    PitchClassEvidence e = equal_on(kCMajorNotes);
    e[3] = bad;
    auto r = estimate_key(e, 0.1f);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), evidence);
    // The threshold is checked first.
    EXPECT_EQ(estimate_key(e, 2.0f).error().display(), threshold);
  }
  // The upper bound is inclusive. This asks whether a result came back, not whether it names a
  // key: a confidence near 0.013 is far below 1.
  EXPECT_TRUE(estimate_key(equal_on(kCMajorNotes), 1.0f));
}

TEST(NormalizeEvidenceTest, SharesOfTheSumOrErrors) {
  std::array<double, 12> w{};
  w[0] = 3.0;
  w[7] = 1.0;
  auto n = normalize_evidence(w);
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)[0], 0.75f);
  EXPECT_EQ((*n)[7], 0.25f);
  EXPECT_EQ((*n)[1], 0.0f);

  // A sum of zero must give zeros; dividing by it would fill the array with NaN, which equals
  // nothing.
  EXPECT_EQ(normalize_evidence(std::array<double, 12>{}).value(), PitchClassEvidence{});

  for (double bad : {kNaN, -0.5, kInf}) {
    std::array<double, 12> b{};
    b[5] = bad;
    ASSERT_FALSE(normalize_evidence(b)) << bad;
  }
  std::array<double, 12> overflow{};
  // Each entry is finite, but adding the second already overflows to infinity, so the sum needs
  // its own check.
  overflow.fill(std::numeric_limits<double>::max());
  auto r = normalize_evidence(overflow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, KeyEvidenceErrorKind::BadEvidence);
}

TEST(PitchClassEvidenceTest, SpreadsWeightBetweenNeighbouringClasses) {
  struct Case {
    double midi;
    std::array<std::pair<int, float>, 2> shares;
  };
  // Coordinates fold into one octave, and the fraction goes to the next class up: 60.25 gives
  // class 0 a share of 0.75 and class 1 the other 0.25. Negative input needs a floored remainder,
  // since -13 = -24 + 11 belongs to class 11, not -1.
  const Case cases[] = {
      {60.25, {{{0, 0.75f}, {1, 0.25f}}}},   // C and C sharp
      {-0.5, {{{11, 0.5f}, {0, 0.5f}}}},     // B and C
      {71.5, {{{11, 0.5f}, {0, 0.5f}}}},     // wraps from B to C
      {69.0, {{{9, 1.0f}, {10, 0.0f}}}},
      {-13.0, {{{11, 1.0f}, {0, 0.0f}}}},
      {-1e-20, {{{0, 1.0f}, {1, 0.0f}}}},    // the remainder rounds up to 12: class 0
  };
  for (const Case& c : cases) {
    const std::vector<PitchWeight> obs = {{c.midi, 2.0}};
    auto e = pitch_class_evidence(obs);
    ASSERT_TRUE(e) << c.midi;
    // The weight of 2 has to cancel out in the shares. With the total at 1, the two listed shares
    // leave nothing beyond rounding for the other ten classes.
    float total = 0.0f;
    for (float v : *e) total += v;
    EXPECT_FLOAT_EQ(total, 1.0f) << c.midi;
    for (auto [cls, share] : c.shares) {
      EXPECT_FLOAT_EQ((*e)[static_cast<std::size_t>(cls)], share) << c.midi << " class " << cls;
    }
  }

  const std::vector<PitchWeight> mixed = {{60.0, 3.0}, {64.0, 1.0}, {67.0, 0.0}};
  auto e = pitch_class_evidence(mixed);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)[0], 0.75f);
  EXPECT_EQ((*e)[4], 0.25f);
  EXPECT_EQ((*e)[7], 0.0f);

  EXPECT_EQ(pitch_class_evidence({}).value(), PitchClassEvidence{});
}

TEST(PitchClassEvidenceTest, RefusesNonFiniteCoordinatesAndBadWeights) {
  const std::vector<std::vector<PitchWeight>> bad = {
      {{kNaN, 1.0}}, {{kInf, 1.0}}, {{60.0, -1.0}}, {{60.0, kNaN}}, {{60.0, kInf}},
      {{60.0, 1e308}, {62.0, 1e308}},  // each finite, their sum is not
  };
  for (const auto& obs : bad) {
    auto r = pitch_class_evidence(obs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "pitch-class evidence must be finite and nonnegative");
  }
}

TEST(KeyScoreTest, DegreeAndProfilePartsOfSingleClassEvidence) {
  PitchClassEvidence c_only{};
  c_only[0] = 1.0f;
  // The degree part alone is 0.65 x the tonic weight; the profile part adds a positive cosine.
  const float c_major = key_score(c_only, PitchClass::C, KeyMode::Major);
  EXPECT_GT(c_major, 0.65f);
  EXPECT_LT(c_major, 1.0f);
  // C is the dominant of F major (weight 0.95) and not in D major at all.
  EXPECT_LT(key_score(c_only, PitchClass::F, KeyMode::Major), c_major);
  // C is ten semitones above D, between the sixth and seventh degrees of D major, so the order
  // must be C, F, D.
  EXPECT_LT(key_score(c_only, PitchClass::D, KeyMode::Major),
            key_score(c_only, PitchClass::F, KeyMode::Major));
  // No evidence: both parts vanish.
  EXPECT_EQ(key_score(PitchClassEvidence{}, PitchClass::C, KeyMode::Minor), 0.0f);
}

}  // namespace
}  // namespace harmony_core
