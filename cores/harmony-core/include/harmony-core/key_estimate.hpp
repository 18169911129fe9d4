// Key estimation from pitch-class evidence.
//
// Evidence is twelve non-negative weights, one per pitch class C..B (for a melody: each
// note's confidence times its length, spread over the pitch classes next to its MIDI
// coordinate). Each of the 24 major and minor keys is scored in 32-bit floats: 0.65 x a
// weighted sum over the mode's degrees plus 0.35 x the cosine against the Krumhansl-Kessler
// profile of the mode rotated to the tonic. The best key is reported only when the evidence
// covers at least four pitch classes and it leads the runner-up by the confidence threshold.
//
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harmony-core/scale.hpp"

namespace harmony_core {

enum class KeyEvidenceErrorKind : std::uint8_t {
  BadEvidence = 0,   // "pitch-class evidence must be finite and nonnegative"
  BadThreshold = 1,  // "key confidence threshold must be in 0..=1"
  BadRegions = 2,    // "melody key regions need ordered disjoint pitch spans and a valid
                     //  analysis window" (not produced here; for callers that window melodies)
};

struct KeyEvidenceError {
  KeyEvidenceErrorKind kind = KeyEvidenceErrorKind::BadEvidence;

  std::string display() const;
  friend bool operator==(KeyEvidenceError, KeyEvidenceError) = default;
};

enum class KeyMode : std::uint8_t { Major = 0, Minor = 1 };

struct Key {
  PitchClass tonic = PitchClass::C;
  KeyMode mode = KeyMode::Major;
  friend constexpr bool operator==(Key, Key) = default;
};

struct KeyCandidate {
  PitchClass tonic = PitchClass::C;
  KeyMode mode = KeyMode::Major;
  float score = 0.0f;
};

struct KeyEstimate {
  std::vector<KeyCandidate> candidates;  // all 24 keys, best first; empty for empty evidence
  float best_score = 0.0f;
  std::optional<Key> key;  // the best candidate when confident enough
  float confidence = 0.0f;  // (best - second) / best in 0..=1; 0 when nothing was judged
};

// Twelve shares summing to about 1 (all zero for zero evidence).
using PitchClassEvidence = std::array<float, 12>;

// One observation: a MIDI coordinate and its weight.
struct PitchWeight {
  double midi = 0.0;
  double weight = 0.0;
};

// Spreads each weight over the two pitch classes around its coordinate (60.25: three
// quarters on C, one quarter on C sharp; class 0 follows class 11) and normalises.
// A non-finite coordinate or a non-finite or negative weight is BadEvidence.
std::expected<PitchClassEvidence, KeyEvidenceError> pitch_class_evidence(
    std::span<const PitchWeight> observations);

// Each weight divided by the sum (in doubles), rounded to float; twelve zeros when the sum is
// 0. A non-finite or negative weight, or a non-finite sum, is BadEvidence.
std::expected<PitchClassEvidence, KeyEvidenceError> normalize_evidence(
    const std::array<double, 12>& weights);

// The score of one key for normalised evidence.
float key_score(const PitchClassEvidence& evidence, PitchClass tonic, KeyMode mode) noexcept;

// Ranks the 24 keys (ties keep the order C major, C minor, C sharp major, ...) and reports
// the best when at least four classes hold a share of 0.045 or more, the best score exceeds
// 2^-23 and the confidence is positive and at least `threshold`. Errors: BadThreshold for a
// threshold outside 0..=1 (checked first), BadEvidence as for normalize_evidence.
std::expected<KeyEstimate, KeyEvidenceError> estimate_key(const PitchClassEvidence& evidence,
                                                          float threshold);

}  // namespace harmony_core
