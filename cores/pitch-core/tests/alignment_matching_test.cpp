/*
 * Checks melody alignment from the outside: error texts, validation of configs and observations,
 * the matching of a recording to a reference, and the pitch target drawn from a finished match.
 * Most tests walk a table of named cases, so a failure prints the case it came from. The alignment
 * tests build melodies with the shared fixtures, wrap them through one request helper, run the
 * aligner with a cancel token, and then inspect the matches, which line up index for index with
 * the recording. Several results are passed back through the consistency check, so the aligner and
 * that check must agree on which status, confidence and octave shift belong together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "alignment_fixtures.hpp"
#include "pitch-core/alignment/alignment_matching.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core::alignment_matching_test {
namespace {

// NaN compares false with everything, so a range check written as "below 0 or above 1" would let
// it through. The cases using this value pin that it is refused.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
// Length given to both melodies in each request. A note may end exactly here but not one frame
// later, which the "reference past its length" case uses by ending at this value plus one.
constexpr std::uint64_t kFrames = 1'000'000;

// Adds the same offset to each note number and returns a new tune, leaving the input alone. With
// -5, a note at 60 becomes 55, so the intervals between notes stay the same while the whole melody
// moves down.
std::vector<double> transposed(const std::vector<double>& tune, double semitones) {
  std::vector<double> out;
  for (double m : tune) out.push_back(m + semitones);
  return out;
}

// Both melodies get the same frame length and manual matches default to none, so a test only
// spells out what it varies.
AlignmentRequest request_of(const std::vector<MelodyObservation>& recording,
                            const std::vector<MelodyObservation>& reference,
                            const AlignmentConfig& cfg,
                            const std::vector<ManualMatch>& manual = {}) {
  AlignmentRequest r;
  r.recording = recording;
  r.recording_frames = kFrames;
  r.reference = reference;
  r.reference_frames = kFrames;
  r.config = cfg;
  r.manual_matches = manual;
  return r;
}

// Compares whole strings, so any change of wording, prefix or number format fails here. The budget
// texts carry the configured limit, shown with 100 and 16000000, and stretch errors keep their own
// wording without the alignment prefix.
TEST(AlignmentErrorTest, DisplaysExactTexts) {
  using resample_core::StretchError;
  using resample_core::StretchErrorKind;
  const struct {
    AlignmentError error;
    const char* text;
  } cases[] = {
      {AlignmentError::invalid(kAlignmentConfigReason),
       "invalid reference alignment: strength or confidence outside 0..=1, or invalid DTW "
       "limits"},
      {AlignmentError::invalid(kAlignmentNotesReason),
       "invalid reference alignment: notes require unique IDs, confidence in 0..=1 and "
       "disjoint ordered spans"},
      {AlignmentError::invalid(kManualOutsideRegionReason),
       "invalid reference alignment: manual match names a recording note outside the "
       "requested region"},
      {AlignmentError::invalid(kManualDuplicateReason),
       "invalid reference alignment: duplicate manual match for one recording note"},
      {AlignmentError::invalid(kManualUnavailableReferenceReason),
       "invalid reference alignment: manual match names an unavailable reference note"},
      {AlignmentError::invalid(kManualAnchorOrderReason),
       "invalid reference alignment: manual anchors must be unique and follow the melody "
       "order"},
      {AlignmentError::invalid(kTimingRangeExceedsReason),
       "invalid reference alignment: timing range exceeds the recording"},
      {AlignmentError::invalid(kTimingRangeCutsReason),
       "invalid reference alignment: timing range cuts through a matched note"},
      {AlignmentError::cell_budget(100), "reference alignment exceeds the 100-cell DTW budget"},
      {AlignmentError::cell_budget(16'000'000),
       "reference alignment exceeds the 16000000-cell DTW budget"},
      {AlignmentError::lattice_allocation(),
       "cannot allocate the bounded reference alignment lattice"},
      {AlignmentError::band_too_narrow(),
       "DTW band is too narrow for this note sequence and anchors"},
      {AlignmentError::outside_region(),
       "alignment no longer describes the observations outside the requested region"},
      {AlignmentError::cancelled(), "reference alignment cancelled"},
      {AlignmentError::from_stretch(StretchError::unsupported_ratio(0, 101)),
       "time stretch on source frames 0..101 exceeds the supported 1/4 to 4 times duration"},
      {AlignmentError::from_stretch(StretchError::of(StretchErrorKind::Capacity)),
       "stretch result exceeds memory or integer position limits"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
  // Evaluation errors are a separate type with their own prefix, so they are checked outside the
  // table.
  EXPECT_EQ(EvaluationError{"no reference notes"}.display(),
            "invalid evaluation observations: no reference notes");
}

// Each case starts from a valid fixture config and changes it, with the baseline case proving that
// the starting point passes. Limits are probed on both sides: a band of 1 and 512 passes while 0
// and 513 fail, and a budget of 1 and 16000000 passes while 0 and 16000001 fail.
TEST(AlignmentConfigTest, RefusesStrengthsConfidenceAndLimitsOutsideTheirRanges) {
  const struct {
    const char* name;
    std::function<void(AlignmentConfig&)> change;
    bool valid;
  } cases[] = {
      {"baseline", [](AlignmentConfig&) {}, true},
      {"all zero strengths", [](AlignmentConfig& c) {
         c.pitch_strength = c.timing_strength = c.minimum_confidence = 0.0f;
       }, true},
      {"widest band and budget", [](AlignmentConfig& c) {
         c.band_notes = 512;
         c.max_cells = 16'000'000;
       }, true},
      {"smallest band and budget", [](AlignmentConfig& c) {
         c.band_notes = 1;
         c.max_cells = 1;
       }, true},
      {"pitch strength above 1", [](AlignmentConfig& c) { c.pitch_strength = 1.0000001f; }, false},
      {"timing strength below 0", [](AlignmentConfig& c) { c.timing_strength = -0.001f; }, false},
      {"minimum confidence NaN", [](AlignmentConfig& c) { c.minimum_confidence = kNan; }, false},
      {"pitch strength NaN", [](AlignmentConfig& c) { c.pitch_strength = kNan; }, false},
      {"band 0", [](AlignmentConfig& c) { c.band_notes = 0; }, false},
      {"band 513", [](AlignmentConfig& c) { c.band_notes = 513; }, false},
      {"budget 0", [](AlignmentConfig& c) { c.max_cells = 0; }, false},
      {"budget 16000001", [](AlignmentConfig& c) { c.max_cells = 16'000'001; }, false},
      {"default-made", [](AlignmentConfig& c) { c = AlignmentConfig{}; }, false},
  };
  for (const auto& c : cases) {
    AlignmentConfig cfg = test::config();
    c.change(cfg);
    const auto result = validate_alignment_config(cfg);
    EXPECT_EQ(result.has_value(), c.valid) << c.name;
    // The error can only be read when validation failed. All refusals share one text, whichever
    // field is at fault.
    if (!result) {
      EXPECT_EQ(result.error().display(),
                "invalid reference alignment: strength or confidence outside 0..=1, or invalid "
                "DTW limits")
          << c.name;
    }
  }
}

// The function under test carries state between calls: the end of the previous note and the set of
// ids seen so far. Each case starts with the end at 100 and id 7 already taken, so a span may
// begin at 100 but not at 99, and may end at 1000 but not at 1001.
TEST(ObservationIsValidTest, ChecksEachObservationAndAlwaysAdvancesTheRunningEnd) {
  auto obs = [](std::uint64_t id, std::uint64_t start, std::uint64_t end, float conf = 0.5f) {
    return MelodyObservation{NoteId{id}, SourceSpan{start, end}, 220.0f, conf};
  };
  const struct {
    const char* name;
    MelodyObservation observation;
    bool valid;
  } cases[] = {
      {"touching the previous end", obs(9, 100, 150), true},
      {"ending at the melody length", obs(9, 100, 1000), true},
      {"confidence 1", obs(9, 100, 150, 1.0f), true},
      {"id 0", obs(0, 100, 150), false},
      {"empty span", obs(9, 120, 120), false},
      {"reversed span", obs(9, 150, 120), false},
      {"past the melody", obs(9, 100, 1001), false},
      {"overlapping the previous", obs(9, 99, 150), false},
      {"confidence above 1", obs(9, 100, 150, 1.0000001f), false},
      {"confidence NaN", obs(9, 100, 150, kNan), false},
      {"repeated id", obs(7, 100, 150), false},
  };
  for (const auto& c : cases) {
    // Both are rebuilt for each case, because the call changes them and one case would otherwise
    // affect the next.
    std::uint64_t previous_end = 100;
    ObservationIdSet seen{7};
    EXPECT_EQ(observation_is_valid(previous_end, seen, c.observation, 1000), c.valid) << c.name;
    // The running end moves even when the observation is refused. The reversed span 150..120, for
    // example, fails and still leaves the end at 120.
    EXPECT_EQ(previous_end, c.observation.span.end) << c.name;
    // An accepted id must be recorded so that a later repeat is caught. What happens to a refused
    // id is not pinned here.
    if (c.valid) {
      EXPECT_TRUE(seen.contains(c.observation.id.value)) << c.name;
    }
  }
}

// Spells out which fields may appear together. Unmatched and skipped notes carry no reference,
// confidence or shift; manual ones need a reference and the right shift but no confidence;
// automatic ones need all three, with the confidence on the correct side of the minimum.
TEST(ReferenceMatchConsistencyTest, AcceptsOnlyEvidenceThatFitsTogether) {
  const MelodyObservation recording{NoteId{1}, {0, 100}, 440.0f, 0.9f};
  const MelodyObservation reference{NoteId{2}, {0, 100}, 220.0f, 0.9f};  // an octave below
  // Builds a match from the fixed pair at 440 and 220 Hz, for which the only correct shift is 1.
  // Cases passing 0 or nothing therefore test the shift rule, and the last flag drops the
  // reference.
  auto with = [&](MatchStatus status, std::optional<float> conf, std::optional<std::int16_t> shift,
                  bool has_reference = true) {
    ReferenceMatch m;
    m.recording = recording;
    if (has_reference) m.reference = reference;
    m.status = status;
    m.confidence = conf;
    m.octave_shift = shift;
    return m;
  };
  using S = MatchStatus;
  const struct {
    const char* name;
    ReferenceMatch match;
    bool consistent;
  } cases[] = {
      {"unmatched bare", with(S::Unmatched, {}, {}, false), true},
      {"manual-skip bare", with(S::ManualSkip, {}, {}, false), true},
      {"unmatched with confidence", with(S::Unmatched, 0.5f, {}, false), false},
      {"unmatched with shift", with(S::Unmatched, {}, 0, false), false},
      {"matched without reference", with(S::Matched, 0.5f, 1, false), false},
      {"manual", with(S::Manual, {}, 1), true},
      {"manual with confidence", with(S::Manual, 0.5f, 1), false},
      {"manual with wrong shift", with(S::Manual, {}, 0), false},
      {"manual without shift", with(S::Manual, {}, {}), false},
      {"matched at the minimum", with(S::Matched, 0.6f, 1), true},
      {"matched below the minimum", with(S::Matched, 0.59f, 1), false},
      {"matched at 0", with(S::Matched, 0.0f, 1), false},
      {"matched above 1", with(S::Matched, 1.5f, 1), false},
      {"matched without confidence", with(S::Matched, {}, 1), false},
      {"low-confidence below the minimum", with(S::LowConfidence, 0.59f, 1), true},
      {"low-confidence at 0", with(S::LowConfidence, 0.0f, 1), true},
      {"low-confidence at the minimum", with(S::LowConfidence, 0.6f, 1), false},
      {"low-confidence NaN", with(S::LowConfidence, kNan, 1), false},
      {"unmatched with reference", with(S::Unmatched, {}, 1), false},
  };
  for (const auto& c : cases) {
    // The minimum is 0.6 for the whole table: exactly 0.6 counts as matched, and 0.59 as low
    // confidence.
    EXPECT_EQ(reference_match_is_consistent(c.match, 0.6f), c.consistent) << c.name;
  }
  // With a minimum of 0, a confidence of 0 still counts as low.
  EXPECT_TRUE(reference_match_is_consistent(with(S::LowConfidence, 0.0f, 1), 0.0f));
  // A confidence of 0 is not a match even when the minimum is 0 as well, so comparing against the
  // minimum is not enough by itself.
  EXPECT_FALSE(reference_match_is_consistent(with(S::Matched, 0.0f, 1), 0.0f));
}

// The shift is the base-2 logarithm of recording over reference, rounded to a whole number of
// octaves. 440 over 220 gives 1, and 440 over 600 is about -0.45, which rounds to 0.
TEST(AlignmentOctaveShiftTest, RoundsHalvesAwayFromZeroAndClamps) {
  EXPECT_EQ(alignment_octave_shift(440.0f, 220.0f), 1);
  EXPECT_EQ(alignment_octave_shift(220.0f, 440.0f), -1);
  EXPECT_EQ(alignment_octave_shift(440.0f, 167.0f), 1);   // 1.397 octaves
  EXPECT_EQ(alignment_octave_shift(220.0f, 667.0f), -2);  // -1.600 octaves
  EXPECT_EQ(alignment_octave_shift(440.0f, 600.0f), 0);
  // A zero frequency on either side makes the logarithm infinite, so the result is clamped to the
  // ends of the 16-bit range. A NaN pitch gives 0. Converting such values to an integer without
  // these steps would be undefined behaviour.
  EXPECT_EQ(alignment_octave_shift(440.0f, 0.0f), 32767);
  EXPECT_EQ(alignment_octave_shift(0.0f, 440.0f), -32768);
  EXPECT_EQ(alignment_octave_shift(kNan, 440.0f), 0);
}

// The simplest alignment: same tune, no transposition, no manual matches. Reference ids start at
// 101, so a recording id returned in place of a reference id would show up.
TEST(AlignReferenceMelodyTest, IdenticalMelodiesPairNoteINoteI) {
  const auto recording = test::melody(test::kTune, 0.9f);
  const auto reference = test::melody(test::kTune, 0.8f, 1000, 800, 101);
  const auto result = align_reference_melody(request_of(recording, reference, test::config()),
                                             sync_core::CancelToken{});
  // Stops the test before the result is dereferenced, and prints the error text when alignment was
  // refused.
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_EQ(result->matches.size(), recording.size());
  for (std::size_t i = 0; i < recording.size(); ++i) {
    const ReferenceMatch& m = result->matches[i];
    EXPECT_EQ(m.recording, recording[i]);
    ASSERT_TRUE(m.reference.has_value()) << i;
    EXPECT_EQ(*m.reference, reference[i]);
    EXPECT_EQ(m.status, MatchStatus::Matched);
    // Zero cost and a wide margin: the smaller note confidence.
    EXPECT_EQ(m.confidence, 0.8f);
    EXPECT_EQ(m.octave_shift, 0);
    EXPECT_TRUE(reference_match_is_consistent(m, 0.5f));
  }
  // Each reference note was used, so none may be reported as left over.
  EXPECT_TRUE(result->unmatched_reference_ids.empty());
}

// The aligner has to work out the common offset between the melodies itself, since nothing in the
// request states it. Ids alone would not prove this, so the confidence is checked too.
TEST(AlignReferenceMelodyTest, FindsAReferenceFiveSemitonesLower) {
  const auto recording = test::melody(test::kTune, 0.9f);
  const auto reference = test::melody(transposed(test::kTune, -5), 0.8f, 1000, 800, 101);
  const auto result = align_reference_melody(request_of(recording, reference, test::config()),
                                             sync_core::CancelToken{});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  for (std::size_t i = 0; i < recording.size(); ++i) {
    const ReferenceMatch& m = result->matches[i];
    ASSERT_TRUE(m.reference.has_value()) << i;
    EXPECT_EQ(m.reference->id, reference[i].id);
    EXPECT_EQ(m.status, MatchStatus::Matched);
    // Once the transposition is known the pair costs (next to) nothing; unknown, each
    // pair would cost 500 / 190 and keep barely an eighth of its confidence.
    ASSERT_TRUE(m.confidence.has_value());
    // A tolerance is used here, unlike in the identical-melody test, because the transposed
    // pitches may leave a tiny rounding cost.
    EXPECT_NEAR(*m.confidence, 0.8f, 1e-5f) << i;
  }
}

// Both melodies hold the same tune, so pitch costs nothing and the confidence is the smaller of
// the two notes' values, for example 0.8 from 0.9 and 0.8. Only the comparison with the minimum
// then decides the status.
TEST(AlignReferenceMelodyTest, StatusFollowsTheMinimumConfidence) {
  const struct {
    float minimum;
    float reference_confidence;
    MatchStatus status;
    float confidence;
  } cases[] = {
      {0.8f, 0.8f, MatchStatus::Matched, 0.8f},         // equal to the minimum
      {0.9f, 0.8f, MatchStatus::LowConfidence, 0.8f},   // below it
      {0.0f, 0.0f, MatchStatus::LowConfidence, 0.0f},   // 0 is never matched
  };
  for (const auto& c : cases) {
    const auto recording = test::melody(test::kTune, 0.9f);
    const auto reference = test::melody(test::kTune, c.reference_confidence, 1000, 800, 101);
    const auto result =
        align_reference_melody(request_of(recording, reference, test::config(4, 100000, c.minimum)),
                               sync_core::CancelToken{});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    for (const ReferenceMatch& m : result->matches) {
      EXPECT_EQ(m.status, c.status) << c.minimum;
      EXPECT_EQ(m.confidence, c.confidence) << c.minimum;
      EXPECT_TRUE(reference_match_is_consistent(m, c.minimum));
    }
  }
}

// Combines an anchor and a skip in one request. Recording ids run from 1 and reference ids from
// 101, so id 6 is index 5 and id 106 is reference index 5.
TEST(AlignReferenceMelodyTest, ManualAnchorsAndSkipsShapeTheResult) {
  auto recording = test::melody(test::kTune, 0.9f);
  recording[5].pitch *= 2.0f;  // the anchored note is sung an octave up
  const auto reference = test::melody(test::kTune, 0.8f, 1000, 800, 101);
  const std::vector<ManualMatch> manual = {
      {NoteId{6}, NoteId{106}},  // anchor recording 5 to reference 5
      {NoteId{3}, std::nullopt},  // recording 2 has no partner
  };
  const auto result = align_reference_melody(
      request_of(recording, reference, test::config(), manual), sync_core::CancelToken{});
  ASSERT_TRUE(result.has_value()) << result.error().display();

  const ReferenceMatch& skipped = result->matches[2];
  EXPECT_EQ(skipped.status, MatchStatus::ManualSkip);
  // A skipped note carries no evidence at all; one field left set would make it inconsistent.
  EXPECT_FALSE(skipped.reference || skipped.confidence || skipped.octave_shift);

  const ReferenceMatch& anchored = result->matches[5];
  EXPECT_EQ(anchored.status, MatchStatus::Manual);
  ASSERT_TRUE(anchored.reference.has_value());
  EXPECT_EQ(anchored.reference->id, NoteId{106});
  // The user chose this pair, so it has no confidence score. The octave shift is still computed,
  // and is 1 because the recording pitch was doubled.
  EXPECT_FALSE(anchored.confidence.has_value());
  EXPECT_EQ(anchored.octave_shift, 1);

  // The notes around the anchor and the skip must keep their own partners. A skip that shifted
  // later notes by one would fail from index 3 on.
  for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) {
    ASSERT_TRUE(result->matches[i].reference.has_value()) << i;
    EXPECT_EQ(result->matches[i].reference->id, reference[i].id) << i;
  }
  // The skipped note's counterpart is left over.
  EXPECT_EQ(result->unmatched_reference_ids, std::vector<NoteId>{NoteId{103}});
  for (const ReferenceMatch& m : result->matches) {
    EXPECT_TRUE(reference_match_is_consistent(m, 0.5f));
  }
}

TEST(AlignReferenceMelodyTest, RefusesBadRequestsWithExactTexts) {
  const std::string invalid = "invalid reference alignment: ";
  const std::string notes = invalid + std::string(kAlignmentNotesReason);
  // The defaults form a valid request, so each case breaks one thing and its expected error can
  // only come from that change.
  struct Case {
    const char* name;
    std::vector<MelodyObservation> recording = test::melody(test::kTune);
    std::vector<MelodyObservation> reference = test::melody(test::kTune, 0.9f, 1000, 800, 101);
    std::vector<ManualMatch> manual;
    AlignmentConfig cfg = test::config();
    std::string text;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, std::string text, const std::function<void(Case&)>& change) {
    Case c;
    c.name = name;
    c.text = std::move(text);
    change(c);
    cases.push_back(std::move(c));
  };
  add("config", invalid + std::string(kAlignmentConfigReason),
      [](Case& c) { c.cfg.band_notes = 0; });
  add("repeated recording id", notes, [](Case& c) { c.recording[4].id = NoteId{2}; });
  add("recording id 0", notes, [](Case& c) { c.recording[0].id = NoteId{0}; });
  add("recording confidence NaN", notes, [](Case& c) { c.recording[3].confidence = kNan; });
  // 2700 lies before the end of the preceding note, which makes the two spans overlap.
  add("overlapping recording notes", notes, [](Case& c) { c.recording[3].span.start = 2700; });
  add("reference past its length", notes, [](Case& c) { c.reference[7].span.end = kFrames + 1; });
  add("manual names an unknown recording note",
      invalid + "manual match names a recording note outside the requested region",
      [](Case& c) { c.manual = {{NoteId{99}, NoteId{101}}}; });
  add("manual with no recording notes",
      invalid + "manual match names a recording note outside the requested region",
      [](Case& c) {
        c.recording.clear();
        c.manual = {{NoteId{1}, std::nullopt}};
      });
  add("recording note named twice", invalid + "duplicate manual match for one recording note",
      [](Case& c) { c.manual = {{NoteId{2}, std::nullopt}, {NoteId{2}, NoteId{102}}}; });
  add("unknown reference note", invalid + "manual match names an unavailable reference note",
      [](Case& c) { c.manual = {{NoteId{2}, NoteId{2}}}; });
  add("reversed anchors", invalid + "manual anchors must be unique and follow the melody order",
      [](Case& c) { c.manual = {{NoteId{2}, NoteId{106}}, {NoteId{6}, NoteId{102}}}; });
  add("one reference note anchored twice",
      invalid + "manual anchors must be unique and follow the melody order",
      [](Case& c) { c.manual = {{NoteId{6}, NoteId{104}}, {NoteId{2}, NoteId{104}}}; });
  add("cell budget", "reference alignment exceeds the 100-cell DTW budget", [](Case& c) {
    c.recording = test::melody(std::vector<double>(20, 60.0));
    c.reference = test::melody(std::vector<double>(20, 60.0), 0.9f, 1000, 800, 101);
    c.cfg.max_cells = 100;
  });
  for (const Case& c : cases) {
    const auto result = align_reference_melody(
        request_of(c.recording, c.reference, c.cfg, c.manual), sync_core::CancelToken{});
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().display(), c.text) << c.name;
  }
}

// The second config has a band of 0 and would normally give the config error. Getting the
// cancelled error for both configs shows that the token is looked at before validation.
TEST(AlignReferenceMelodyTest, ACancelledTokenStopsBeforeAnyCheck) {
  const auto recording = test::melody(test::kTune);
  const auto reference = test::melody(test::kTune, 0.9f, 1000, 800, 101);
  AlignmentConfig bad = test::config();
  bad.band_notes = 0;
  const sync_core::CancelToken token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  for (const AlignmentConfig& cfg : {test::config(), bad}) {
    const auto result = align_reference_melody(request_of(recording, reference, cfg), token);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AlignmentErrorKind::Cancelled);
    EXPECT_EQ(result.error().display(), "reference alignment cancelled");
  }
}

// The target moves from the recording pitch toward the reference by the pitch strength, measured
// in cents. Under the preserve policy the reference is first moved by the octave shift; under the
// exact policy it is used as it stands.
TEST(ReferenceMatchTargetTest, PullsTowardTheReferenceUnderTheOctavePolicy) {
  auto match = [](float recording_hz, float reference_hz, MatchStatus status,
                  std::optional<std::int16_t> shift) {
    ReferenceMatch m;
    m.recording = {NoteId{1}, {0, 100}, recording_hz, 0.9f};
    m.reference = MelodyObservation{NoteId{2}, {0, 100}, reference_hz, 0.9f};
    m.status = status;
    m.octave_shift = shift;
    // Only automatic matches get a confidence here; a manual match stays without one, as the
    // consistency rules require.
    if (status == MatchStatus::Matched) m.confidence = 0.9f;
    return m;
  };
  auto cfg = [](OctavePolicy octaves, float strength) {
    AlignmentConfig c = test::config();
    c.octaves = octaves;
    c.pitch_strength = strength;
    return c;
  };
  using O = OctavePolicy;
  using S = MatchStatus;
  // One semitone above 220 Hz, about 233.08 Hz. Raised by an octave it sits 100 cents above 440,
  // so half strength must land 50 cents above 440.
  const float semitone_up = 220.0f * std::exp2(1.0f / 12.0f);
  const struct {
    const char* name;
    AlignmentConfig config;
    ReferenceMatch match;
    std::optional<float> target;
  } cases[] = {
      {"exact reference takes the reference octave", cfg(O::ExactReference, 1.0f),
       match(440.0f, 220.0f, S::Matched, 1), 220.0f},
      {"preserve recording keeps its octave", cfg(O::PreserveRecording, 1.0f),
       match(440.0f, 220.0f, S::Matched, 1), 440.0f},
      {"half strength moves half the cents", cfg(O::PreserveRecording, 0.5f),
       match(440.0f, semitone_up, S::Manual, 1),
       static_cast<float>(440.0 * std::exp2(50.0 / 1200.0))},
      {"strength 0 keeps the recording pitch", cfg(O::ExactReference, 0.0f),
       match(440.0f, 300.0f, S::Matched, 1), 440.0f},
      {"preserve recording needs an octave shift", cfg(O::PreserveRecording, 0.0f),
       match(440.0f, 220.0f, S::Matched, std::nullopt), std::nullopt},
      {"low confidence does not pull", cfg(O::ExactReference, 1.0f),
       match(440.0f, 220.0f, S::LowConfidence, 1), std::nullopt},
      {"a target below every f32", cfg(O::PreserveRecording, 1.0f),
       match(440.0f, 440.0f, S::Matched, -200), std::nullopt},
      {"a target beyond every f32", cfg(O::PreserveRecording, 1.0f),
       match(440.0f, 440.0f, S::Matched, 200), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto target = reference_match_target(c.config, c.match);
    // Presence must agree before the values are compared, as both optionals are dereferenced
    // below.
    ASSERT_EQ(target.has_value(), c.target.has_value()) << c.name;
    if (target) {
      EXPECT_FLOAT_EQ(*target, *c.target) << c.name;
    }
  }
  // The same match and config give 220 in the first table row, so removing the reference is the
  // only possible cause of the empty result.
  ReferenceMatch without_reference = match(440.0f, 220.0f, S::Matched, 1);
  without_reference.reference.reset();
  EXPECT_FALSE(reference_match_target(cfg(O::ExactReference, 1.0f), without_reference));
}

}  // namespace
}  // namespace pitch_core::alignment_matching_test
