/*
 * Estimates a musical key from how much weight falls on each of the twelve pitch classes. Weighted
 * pitches are first gathered into classes and scaled to shares that sum to one. The estimator
 * scales its input again, scores all 24 major and minor keys, ranks them, and takes its confidence
 * from the lead of the first over the second. A key is named only when enough classes are present
 * and that confidence reaches the caller's threshold; otherwise the ranking is still returned
 * without one.
 */
#include "harmony-core/key_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "pcm-core/numeric.hpp"

namespace harmony_core {

namespace {

// A scale member, given in semitones above the tonic, and how strongly evidence on it speaks for
// the key.
struct WeightedDegree {
  int degree;
  float weight;
};

// Tonic, third and fifth carry most of the weight. The minor table differs in having its third at
// 3 and its sixth and seventh at 8 and 10.
constexpr std::array<WeightedDegree, 7> kMajorDegrees = {
    {{0, 1.0f}, {2, 0.2f}, {4, 0.9f}, {5, 0.18f}, {7, 0.95f}, {9, 0.16f}, {11, 0.14f}}};
constexpr std::array<WeightedDegree, 7> kMinorDegrees = {
    {{0, 1.0f}, {2, 0.18f}, {3, 0.9f}, {5, 0.18f}, {7, 0.95f}, {8, 0.14f}, {10, 0.16f}}};

// Krumhansl-Kessler probe-tone profiles, index 0 = tonic.
constexpr std::array<float, 12> kMajorProfile = {6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f,
                                                 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f};
constexpr std::array<float, 12> kMinorProfile = {6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f,
                                                 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f};

constexpr float kTiny = 1.0f / 8388608.0f;  // 2^-23
// The smallest share with which a pitch class counts as present when coverage is checked; an even
// spread would give each class about 0.083.
constexpr float kShareFloor = 0.045f;
constexpr int kMinClasses = 4;

std::unexpected<KeyEvidenceError> bad_evidence() {
  return std::unexpected(KeyEvidenceError{KeyEvidenceErrorKind::BadEvidence});
}

// NaN fails the first comparison and infinity the second, so both are refused along with negative
// values.
bool finite_nonnegative(double v) noexcept {
  return v >= 0.0 && v <= std::numeric_limits<double>::max();
}

}  // namespace

std::string KeyEvidenceError::display() const {
  switch (kind) {
    case KeyEvidenceErrorKind::BadEvidence:
      return "pitch-class evidence must be finite and nonnegative";
    case KeyEvidenceErrorKind::BadThreshold: return "key confidence threshold must be in 0..=1";
    case KeyEvidenceErrorKind::BadRegions:
      return "melody key regions need ordered disjoint pitch spans and a valid analysis window";
  }
  return "";
}

std::expected<PitchClassEvidence, KeyEvidenceError> pitch_class_evidence(
    std::span<const PitchWeight> observations) {
  // All observations are checked before any is added, because fmod and the index below need finite
  // pitches.
  for (const PitchWeight& o : observations) {
    if (!std::isfinite(o.midi) || !finite_nonnegative(o.weight)) return bad_evidence();
  }
  std::array<double, 12> classes{};
  for (const PitchWeight& o : observations) {
    double r = std::fmod(o.midi, 12.0);
    // fmod keeps the sign of its first argument, so a pitch of -1.0 gives -1.0 here and is moved
    // to 11.0.
    if (r < 0.0) r += 12.0;
    const double whole = std::floor(r);
    const double f = r - whole;
    // r can round up to exactly 12.0 for tiny negative coordinates; index modulo 12.
    const auto k = pcm_core::saturate_cast<std::size_t>(whole) % 12;
    // Shares the weight between the two neighbouring classes by distance. A pitch of 60.25 with
    // weight 1 puts 0.75 on class 0 and 0.25 on class 1; above 11 the upper neighbour wraps to
    // class 0.
    classes[k] += o.weight * (1.0 - f);
    classes[(k + 1) % 12] += o.weight * f;
  }
  return normalize_evidence(classes);
}

std::expected<PitchClassEvidence, KeyEvidenceError> normalize_evidence(
    const std::array<double, 12>& weights) {
  double sum = 0.0;
  for (double w : weights) {
    if (!finite_nonnegative(w)) return bad_evidence();
    sum += w;
  }
  // Finite weights can still add up to infinity, which would turn the shares into zeros or NaN.
  if (!std::isfinite(sum)) return bad_evidence();
  PitchClassEvidence out{};
  // No weight at all is a valid result and stays all zero, which also avoids dividing by zero.
  if (sum == 0.0) return out;
  for (std::size_t i = 0; i < 12; ++i) out[i] = static_cast<float>(weights[i] / sum);
  return out;
}

// Adds 0.65 times a weighted sum over the key's scale members to 0.35 times the cosine similarity
// with the mode's profile. The first part ignores notes outside the scale, while the second
// compares all twelve classes.
float key_score(const PitchClassEvidence& evidence, PitchClass tonic, KeyMode mode) noexcept {
  const std::size_t a = pitch_class_index(tonic);
  const auto& degrees = mode == KeyMode::Major ? kMajorDegrees : kMinorDegrees;
  const auto& profile = mode == KeyMode::Major ? kMajorProfile : kMinorProfile;

  float degree_sum = 0.0f;
  for (const WeightedDegree& d : degrees) {
    degree_sum += d.weight * evidence[(a + static_cast<std::size_t>(d.degree)) % 12];
  }
  const float degree_part = 0.65f * degree_sum;

  // Cosine in class order against the profile rotated so that offset d lands on class a + d.
  float dot = 0.0f;
  float evidence_sq = 0.0f;
  float profile_sq = 0.0f;
  for (std::size_t c = 0; c < 12; ++c) {
    // Adding 12 before subtracting keeps the unsigned index from wrapping below zero. For tonic G
    // (7) and class D (2) this is 17 - 7 = 10, not yet past the octave, so D reads profile offset
    // 7 only when written as (2 + 12 - 7).
    const float p = profile[(c + 12 - a) % 12];
    dot += evidence[c] * p;
    evidence_sq += evidence[c] * evidence[c];
    profile_sq += p * p;
  }
  float profile_part = 0.0f;
  // Guards the division: all-zero evidence has no length, and its profile part stays 0.
  if (evidence_sq > kTiny && profile_sq > kTiny) {
    profile_part = 0.35f * (dot / (std::sqrt(evidence_sq) * std::sqrt(profile_sq)));
  }
  return degree_part + profile_part;
}

std::expected<KeyEstimate, KeyEvidenceError> estimate_key(const PitchClassEvidence& evidence,
                                                          float threshold) {
  // Written as a negated range test so that a NaN threshold is refused too.
  if (!(threshold >= 0.0f && threshold <= 1.0f)) {
    return std::unexpected(KeyEvidenceError{KeyEvidenceErrorKind::BadThreshold});
  }
  std::array<double, 12> widened{};
  for (std::size_t i = 0; i < 12; ++i) widened[i] = static_cast<double>(evidence[i]);
  // Scaling again lets callers pass evidence that does not sum to one, and applies the same checks
  // for bad values.
  auto shares = normalize_evidence(widened);
  if (!shares) return std::unexpected(shares.error());

  KeyEstimate est;
  // With no evidence there is nothing to rank, so the candidate list stays empty.
  if (std::all_of(shares->begin(), shares->end(), [](float s) { return s == 0.0f; })) return est;

  est.candidates.reserve(24);
  for (std::uint8_t t = 0; t < 12; ++t) {
    for (KeyMode mode : {KeyMode::Major, KeyMode::Minor}) {
      const auto tonic = static_cast<PitchClass>(t);
      est.candidates.push_back({tonic, mode, key_score(*shares, tonic, mode)});
    }
  }
  // Highest first by the total order of floats; the stable sort keeps ties in build order.
  std::stable_sort(est.candidates.begin(), est.candidates.end(),
                   [](const KeyCandidate& x, const KeyCandidate& y) {
                     return std::strong_order(x.score, y.score) > 0;
                   });
  // The list holds 24 entries here, so reading the first two is valid.
  const float best = est.candidates[0].score;
  const float second = est.candidates[1].score;
  est.best_score = best;

  const auto covered = std::count_if(shares->begin(), shares->end(),
                                     [](float s) { return s >= kShareFloor; });
  // With fewer than four classes present, many keys fit equally well. The ranking and best score
  // are returned, but confidence and key are not worked out.
  if (covered < kMinClasses || best <= kTiny) return est;

  // The lead relative to the best score: 0.90 against 0.81 gives 0.1. The test above keeps the
  // divisor positive.
  est.confidence = std::clamp((best - second) / best, 0.0f, 1.0f);
  // A tie for first place has zero confidence and names no key, even when the threshold is 0.
  if (est.confidence > 0.0f && est.confidence >= threshold) {
    est.key = Key{est.candidates[0].tonic, est.candidates[0].mode};
  }
  return est;
}

}  // namespace harmony_core
