#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "harmony-core/targets.hpp"

namespace harmony_core::targets_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Notes = std::vector<int>;

// Candidates as a list of notes, with -1 for Bypass and -2 for None.
Notes notes_of(const std::vector<Target>& targets) {
  Notes out;
  for (const Target& t : targets) {
    switch (t.kind) {
      case TargetKind::Tune: out.push_back(t.note); break;
      case TargetKind::Bypass: out.push_back(-1); break;
      case TargetKind::None: out.push_back(-2); break;
    }
  }
  return out;
}

TargetRules rules_in(PitchClass tonic, ScaleKind kind) {
  return target_rules_for_scale(Scale::of(tonic, kind));
}

TEST(TargetRulesTest, DefaultsAreChromaticWithAFullRangeAndThreeSemitones) {
  const TargetRules d = default_target_rules();
  EXPECT_EQ(d.scale, Scale::of(PitchClass::C, ScaleKind::Chromatic));
  EXPECT_EQ(d.range, (PitchRange{0, 127}));
  for (NoteRule r : d.notes) EXPECT_EQ(r, NoteRule::Inherit);
  EXPECT_EQ(d.max_shift_semitones, 3.0);

  const Scale g_dorian = Scale::of(PitchClass::G, ScaleKind::Dorian);
  TargetRules expected = d;
  expected.scale = g_dorian;
  EXPECT_EQ(target_rules_for_scale(g_dorian), expected);

  EXPECT_EQ(note_rule_name(NoteRule::Inherit), "inherit");
  EXPECT_EQ(note_rule_name(NoteRule::Allow), "allow");
  EXPECT_EQ(note_rule_name(NoteRule::Forbid), "forbid");
  EXPECT_EQ(note_rule_name(NoteRule::Bypass), "bypass");
}

TEST(PitchRangeTest, CheckedAndUncheckedConstruction) {
  struct Case {
    int low;
    int high;
    const char* checked_error;    // nullptr: accepted
    const char* unchecked_error;  // nullptr: accepted
  };
  const char* order = "invalid melody targets: pitch range must be ordered";
  const char* midi = "invalid pitch: MIDI note must be in 0..=127";
  const Case cases[] = {
      {0, 127, nullptr, nullptr},   {60, 60, nullptr, nullptr}, {61, 60, order, order},
      {0, 128, midi, nullptr},      {128, 200, midi, nullptr},  {200, 100, midi, order},
      {127, 0, order, order},
  };
  for (const Case& c : cases) {
    const auto low = static_cast<std::uint8_t>(c.low);
    const auto high = static_cast<std::uint8_t>(c.high);
    auto checked = checked_pitch_range(low, high);
    auto unchecked = new_pitch_range(low, high);
    if (c.checked_error) {
      ASSERT_FALSE(checked) << c.low << ".." << c.high;
      EXPECT_EQ(checked.error().display(), c.checked_error);
    } else {
      ASSERT_TRUE(checked) << c.low << ".." << c.high;
      EXPECT_EQ(*checked, (PitchRange{low, high}));
    }
    if (c.unchecked_error) {
      ASSERT_FALSE(unchecked) << c.low << ".." << c.high;
      EXPECT_EQ(unchecked.error().display(), c.unchecked_error);
    } else {
      ASSERT_TRUE(unchecked) << c.low << ".." << c.high;
    }
  }
}

TEST(TargetCandidatesTest, NearestFirstLowerPitchOnTiesAtMostFive) {
  const TargetRules chromatic = default_target_rules();
  const TargetRules c_major = rules_in(PitchClass::C, ScaleKind::Major);
  TargetRules wide = chromatic;
  wide.max_shift_semitones = 12.0;
  TargetRules narrow_major = c_major;
  narrow_major.max_shift_semitones = 0.4;
  TargetRules ranged = chromatic;
  ranged.range = PitchRange{60, 62};

  struct Case {
    const char* what;
    const TargetRules* rules;
    double pitch;
    Notes expected;
  };
  const Case cases[] = {
      {"chromatic 60.4", &chromatic, 60.4, {60, 61, 59, 62, 58}},
      {"chromatic 60.5: equal distances, lower first", &chromatic, 60.5, {60, 61, 59, 62, 58}},
      {"chromatic 59.5", &chromatic, 59.5, {59, 60, 58, 61, 57}},
      {"C major 61", &c_major, 61.0, {60, 62, 59, 64}},
      {"C major 61 within 0.4", &narrow_major, 61.0, {-2}},
      {"wide shift keeps five", &wide, 64.0, {64, 63, 65, 62, 66}},
      {"range cuts above", &ranged, 63.0, {62, 61, 60}},
      {"range cuts everything", &ranged, 70.0, {-2}},
      {"bottom of MIDI", &chromatic, 0.2, {0, 1, 2, 3}},
      {"top of MIDI", &chromatic, 127.0, {127, 126, 125, 124}},
      {"below MIDI 0 the floor clamps to 0", &chromatic, -2.5, {0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notes_of(target_candidates(*c.rules, c.pitch)), c.expected) << c.what;
  }
}

TEST(TargetCandidatesTest, BypassFollowsTheRoundedSungPitchClass) {
  TargetRules rules = default_target_rules();
  rules.notes[pitch_class_index(PitchClass::Cs)] = NoteRule::Bypass;
  // 60.5 rounds half away from zero to 61, a C sharp.
  EXPECT_EQ(notes_of(target_candidates(rules, 60.5)), Notes{-1});
  EXPECT_EQ(notes_of(target_candidates(rules, 61.49)), Notes{-1});
  EXPECT_EQ(notes_of(target_candidates(rules, 60.49)), (Notes{60, 59, 62, 58, 63}));
  EXPECT_EQ(notes_of(target_candidates(rules, 73.2)), Notes{-1});  // any octave
  // Whatever the range: the bypass is decided before it.
  rules.range = PitchRange{0, 10};
  EXPECT_EQ(notes_of(target_candidates(rules, 61.0)), Notes{-1});
  // Negative coordinates round away from zero too: -0.5 is -1, a B.
  TargetRules b_bypass = default_target_rules();
  b_bypass.notes[pitch_class_index(PitchClass::B)] = NoteRule::Bypass;
  EXPECT_EQ(notes_of(target_candidates(b_bypass, -0.5)), Notes{-1});
  EXPECT_EQ(notes_of(target_candidates(b_bypass, -0.49)), (Notes{0, 1, 2}));
}

TEST(TargetCandidatesTest, RulesOverrideTheScale) {
  TargetRules rules = rules_in(PitchClass::C, ScaleKind::Major);
  rules.notes[pitch_class_index(PitchClass::E)] = NoteRule::Forbid;
  rules.notes[pitch_class_index(PitchClass::Fs)] = NoteRule::Allow;
  EXPECT_EQ(notes_of(target_candidates(rules, 64.0)), (Notes{65, 62, 66, 67}));
  EXPECT_EQ(notes_of(target_candidates(rules, 66.0)), (Notes{66, 65, 67, 69}));
  // The scale's tonic counts: in A minor, G sharp is out and G is in.
  EXPECT_EQ(notes_of(target_candidates(rules_in(PitchClass::A, ScaleKind::Minor), 68.0)),
            (Notes{67, 69, 65, 71}));
}

TEST(NearestTargetTest, ChecksShiftThenPitch) {
  auto t = nearest_target(rules_in(PitchClass::C, ScaleKind::Major), 61.2);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, Target::tune(62));

  const char* shift = "invalid melody targets: maximum shift must be in 0..=127 semitones";
  const char* pitch = "invalid pitch: melody pitch must be in MIDI range";
  struct Case {
    double max_shift;
    double pitch;
    const char* error;
  };
  const Case cases[] = {
      {127.5, 60.0, shift}, {-0.1, 60.0, shift}, {kNaN, 60.0, shift}, {kInf, 60.0, shift},
      {3.0, 127.01, pitch}, {3.0, -0.01, pitch}, {3.0, kNaN, pitch},  {kNaN, kNaN, shift},
  };
  for (const Case& c : cases) {
    TargetRules rules = default_target_rules();
    rules.max_shift_semitones = c.max_shift;
    auto r = nearest_target(rules, c.pitch);
    ASSERT_FALSE(r) << c.max_shift << " " << c.pitch;
    EXPECT_EQ(r.error().display(), c.error);
  }
  TargetRules zero_shift = default_target_rules();
  zero_shift.max_shift_semitones = 0.0;
  EXPECT_EQ(nearest_target(zero_shift, 127.0).value(), Target::tune(127));
  EXPECT_EQ(nearest_target(zero_shift, 60.5).value(), Target::none());
}

TEST(NoteTargetsTest, RefusesBadInputInCheckOrder) {
  const TargetRules rules = default_target_rules();
  TargetRules bad_shift = rules;
  bad_shift.max_shift_semitones = 128.0;

  const char* shift = "invalid melody targets: maximum shift must be in 0..=127 semitones";
  const char* pitch = "invalid pitch: melody pitch must be in MIDI range";
  const char* note_span =
      "invalid melody targets: notes need a nonempty span and a valid pitch motion";
  const char* region_span = "invalid melody targets: local rules need a nonempty span";
  const char* order = "invalid melody targets: notes and local rules need ordered disjoint spans";

  struct Case {
    const char* what;
    const TargetRules* rules;
    std::vector<TargetRequest> requests;
    std::vector<TargetRegion> regions;
    const char* error;
  };
  const Case cases[] = {
      {"global shift first", &bad_shift, {{0, 0, 200.0, 0.0}}, {}, shift},
      {"pitch above MIDI", &rules, {{0, 10, 127.5, 0.0}}, {}, pitch},
      {"NaN pitch", &rules, {{0, 10, kNaN, 0.0}}, {}, pitch},
      {"pitch before span", &rules, {{10, 10, -1.0, 0.0}}, {}, pitch},
      {"empty span", &rules, {{10, 10, 60.0, 0.0}}, {}, note_span},
      {"reversed span", &rules, {{10, 5, 60.0, 0.0}}, {}, note_span},
      {"motion too large", &rules, {{0, 10, 60.0, -127.5}}, {}, note_span},
      {"NaN motion", &rules, {{0, 10, 60.0, kNaN}}, {}, note_span},
      {"region shift", &rules, {{0, 10, 60.0, 0.0}}, {{0, 10, bad_shift}}, shift},
      {"empty region", &rules, {{0, 10, 60.0, 0.0}}, {{5, 5, rules}}, region_span},
      {"regions checked before request order", &rules,
       {{0, 100, 60.0, 0.0}, {50, 150, 60.0, 0.0}}, {{5, 5, rules}}, region_span},
      {"overlapping requests", &rules, {{0, 100, 60.0, 0.0}, {50, 150, 60.0, 0.0}}, {}, order},
      {"unordered requests", &rules, {{100, 200, 60.0, 0.0}, {0, 50, 60.0, 0.0}}, {}, order},
      {"overlapping regions", &rules, {{0, 10, 60.0, 0.0}}, {{0, 100, rules}, {99, 200, rules}},
       order},
  };
  for (const Case& c : cases) {
    auto r = note_targets(c.requests, *c.rules, c.regions);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.error) << c.what;
  }

  // Limits that pass: motion of exactly 127, touching spans, pitches 0 and 127.
  const std::vector<TargetRequest> edge = {{0, 10, 0.0, 127.0}, {10, 20, 127.0, -127.0}};
  const std::vector<TargetRegion> touching = {{0, 10, rules}, {10, 20, rules}};
  auto ok = note_targets(edge, rules, touching);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(*ok, (std::vector<Target>{Target::tune(0), Target::tune(127)}));
}

TEST(NoteTargetsTest, NoRequestsGiveNoTargets) {
  const TargetRules rules = default_target_rules();
  const std::vector<TargetRegion> regions = {{0, 10, rules}};
  auto r = note_targets({}, rules, regions);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(NoteTargetsTest, OneTargetPerRequestIncludingBypassAndNone) {
  TargetRules rules = rules_in(PitchClass::C, ScaleKind::Major);
  rules.notes[pitch_class_index(PitchClass::Gs)] = NoteRule::Bypass;
  rules.range = PitchRange{48, 72};
  const std::vector<TargetRequest> melody = {
      {0, 100, 61.2, 0.0},    // nearest in C major: D
      {100, 200, 68.0, 0.0},  // G sharp: left as sung
      {250, 350, 79.0, 0.0},  // nothing in range within 3 semitones
      {350, 450, 64.3, 0.0},
  };
  auto r = note_targets(melody, rules, {});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, (std::vector<Target>{Target::tune(62), Target::bypass(), Target::none(),
                                     Target::tune(64)}));
}

TEST(NoteTargetsTest, AGapOfOneMedianLengthWeakensTheMelodicLink) {
  const TargetRules rules = default_target_rules();
  // Touching: the small upward step stays on one note rather than jumping a semitone.
  const std::vector<TargetRequest> touching = {{0, 100, 60.25, 0.0}, {100, 200, 60.5625, 0.0}};
  EXPECT_EQ(notes_of(note_targets(touching, rules, {}).value()), (Notes{60, 60}));
  // One median length apart, the transition counts half and each note takes its nearest.
  const std::vector<TargetRequest> apart = {{0, 100, 60.25, 0.0}, {200, 300, 60.5625, 0.0}};
  EXPECT_EQ(notes_of(note_targets(apart, rules, {}).value()), (Notes{60, 61}));
}

TEST(NoteTargetsTest, ShortNotesFollowLongOnes) {
  const TargetRules rules = default_target_rules();
  const auto choose = [&](std::uint64_t first_len, std::uint64_t second_len) {
    const std::vector<TargetRequest> melody = {
        {0, first_len, 60.375, 0.0}, {first_len, first_len + second_len, 60.625, 0.0}};
    return notes_of(note_targets(melody, rules, {}).value());
  };
  EXPECT_EQ(choose(100, 100), (Notes{60, 61}));   // equal weight: each its nearest
  EXPECT_EQ(choose(1000, 10), (Notes{60, 60}));   // the short second note joins the first
  EXPECT_EQ(choose(10, 1000), (Notes{61, 61}));   // the short first note joins the second
}

TEST(NoteTargetsTest, RegionRulesApplyByRequestMidpoint) {
  const TargetRules chromatic = default_target_rules();
  const TargetRules pentatonic = rules_in(PitchClass::C, ScaleKind::MajorPentatonic);
  const std::vector<TargetRegion> regions = {{0, 100, pentatonic}, {200, 300, pentatonic}};
  // F (65) is not in C major pentatonic: under the region it goes to E (64).
  const auto target_for = [&](std::uint64_t start, std::uint64_t end) {
    const std::vector<TargetRequest> one = {{start, end, 65.0, 0.0}};
    return notes_of(note_targets(one, chromatic, regions).value());
  };
  EXPECT_EQ(target_for(60, 130), Notes{64});   // midpoint 95: inside, though it sticks out
  EXPECT_EQ(target_for(90, 130), Notes{65});   // midpoint 110: in the gap
  EXPECT_EQ(target_for(0, 200), Notes{65});    // midpoint 100: the region's end is exclusive
  EXPECT_EQ(target_for(150, 251), Notes{64});  // midpoint 200: the second region's start
  EXPECT_EQ(target_for(299, 300), Notes{64});  // midpoint 299 (integer halving)
  EXPECT_EQ(target_for(300, 400), Notes{65});  // after every region
}

// Notes sung 25 to 40 cents flat keep their own semitone when it is in the scale, whatever
// the steps around them. When it is not, the nearest allowed pitch (a semitone below the
// note meant) may be passed over for the one a semitone above it: a melody step of 0.6 or
// more that the targets do not follow costs 0.85, which outweighs the farther node.
TEST(NoteTargetsTest, FlatNotesAndTheStepPenalty) {
  const auto choose = [](const TargetRules& rules, std::vector<double> sung) {
    std::vector<TargetRequest> melody;
    for (std::size_t i = 0; i < sung.size(); ++i) melody.push_back({i * 100, i * 100 + 100, sung[i], 0.0});
    return notes_of(note_targets(melody, rules, {}).value());
  };
  const TargetRules chromatic = default_target_rules();
  const TargetRules c_major = rules_in(PitchClass::C, ScaleKind::Major);
  // G2, A2 -30 c, B2, C3 -35 c, D3, C3 -40 c, B2 -25 c, A2.
  const std::vector<double> low_line = {43.0, 44.7, 47.0, 47.65, 50.0, 47.6, 46.75, 45.0};
  const Notes meant = {43, 45, 47, 48, 50, 48, 47, 45};
  EXPECT_EQ(choose(chromatic, low_line), meant);
  EXPECT_EQ(choose(c_major, low_line), meant);
  // In D major F (53) is not allowed: sung 31 cents flat between E (51.73, 52.0), the
  // nearest allowed E (52) would repeat its neighbours across steps of 0.96 and -0.69.
  const TargetRules d_major = rules_in(PitchClass::D, ScaleKind::Major);
  EXPECT_EQ(choose(d_major, {51.73, 52.69, 52.0}), (Notes{52, 54, 52}));
}

}  // namespace
}  // namespace harmony_core::targets_test
