// Tuning targets: which MIDI note each note of a melody should be tuned to.
//
// A melody arrives as target requests, one per note: a source span with the note's pitch as
// a MIDI coordinate and its own pitch motion in semitones. The caller builds them from its
// notes (the pitch core's note model adapts a note as: span = note range, pitch = MIDI
// coordinate of its centre, motion = its drift in semitones), so this component needs no
// note type. Target rules (a scale, a pitch range, a rule per pitch class and a largest
// shift), globally and per source region, decide which pitches are eligible; `note_targets`
// then picks one per request for the whole melody at once, trading closeness to the sung
// pitch against natural melodic motion. All arithmetic is in double precision.
//
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "harmony-core/scale.hpp"
#include "harmony-core/theory_error.hpp"

namespace harmony_core {

// The rule for one pitch class: follow the scale, always allow, never allow, or leave notes
// of this class untuned.
enum class NoteRule : std::uint8_t { Inherit = 0, Allow = 1, Forbid = 2, Bypass = 3 };

// "inherit", "allow", "forbid", "bypass".
std::string_view note_rule_name(NoteRule rule);

// Eligible target notes [low, high]. Made by checked_pitch_range (stored rules) or
// new_pitch_range (narrowed by voice planning, values up to 255 possible).
struct PitchRange {
  std::uint8_t low = 0;
  std::uint8_t high = 127;
  friend constexpr bool operator==(PitchRange, PitchRange) = default;
};

struct TargetRules {
  Scale scale;
  PitchRange range;
  std::array<NoteRule, 12> notes{};  // per absolute pitch class C..B, not relative to tonic
  double max_shift_semitones = 3.0;  // largest distance between sung pitch and target
  friend bool operator==(const TargetRules&, const TargetRules&) = default;
};

// Rules that apply to requests whose midpoint lies in [start, end).
struct TargetRegion {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  TargetRules rules;
  friend bool operator==(const TargetRegion&, const TargetRegion&) = default;
};

// One note of the melody: source span [start, end), MIDI coordinate and pitch motion.
struct TargetRequest {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double pitch = 0.0;   // MIDI coordinate, e.g. of a note's centre
  double motion = 0.0;  // semitones, e.g. a note's drift
};

enum class TargetKind : std::uint8_t { None = 0, Tune = 1, Bypass = 2 };

// Tune to `note`, leave the note untuned (Bypass), or no eligible pitch (None).
struct Target {
  TargetKind kind = TargetKind::None;
  std::uint8_t note = 0;  // Tune only

  static constexpr Target none() noexcept { return {TargetKind::None, 0}; }
  static constexpr Target bypass() noexcept { return {TargetKind::Bypass, 0}; }
  static constexpr Target tune(std::uint8_t n) noexcept { return {TargetKind::Tune, n}; }
  friend constexpr bool operator==(Target, Target) = default;
};

// Chromatic scale on C, range 0..=127, every rule Inherit, largest shift 3 semitones.
TargetRules default_target_rules() noexcept;
// The default rules with `scale`.
TargetRules target_rules_for_scale(const Scale& scale) noexcept;

// The range of stored rules: InvalidPitch "MIDI note must be in 0..=127" when either value is
// above 127 (checked first), InvalidTargets "pitch range must be ordered" when high < low.
std::expected<PitchRange, MusicTheoryError> checked_pitch_range(std::uint8_t low,
                                                                std::uint8_t high);
// The same without the MIDI check.
std::expected<PitchRange, MusicTheoryError> new_pitch_range(std::uint8_t low, std::uint8_t high);

// Whether pitch p is eligible under the rules' pitch-class rules and scale (range not applied).
bool pitch_allowed(const TargetRules& rules, std::uint8_t p) noexcept;

// Candidates for a sung MIDI coordinate, best first: [Bypass] when the sung pitch class is
// bypassed; else up to five Tune targets within the range and the largest shift, nearest
// first (equal distances: lower pitch first); else [None]. Never empty.
std::vector<Target> target_candidates(const TargetRules& rules, double pitch);

// The first candidate, after checking the largest shift (InvalidTargets
// "maximum shift must be in 0..=127 semitones") and the pitch (InvalidPitch
// "melody pitch must be in MIDI range").
std::expected<Target, MusicTheoryError> nearest_target(const TargetRules& rules, double pitch);

// One target per request, in request order, chosen jointly over the melody; `regions` give
// local rules by request midpoint. Requests and regions must each be nonempty, ordered and
// disjoint. Errors in check order: InvalidTargets (largest shift), InvalidPitch (a pitch
// outside 0..=127), InvalidTargets (request span or motion, region shift or span, order).
std::expected<std::vector<Target>, MusicTheoryError> note_targets(
    std::span<const TargetRequest> requests, const TargetRules& rules,
    std::span<const TargetRegion> regions);

}  // namespace harmony_core
