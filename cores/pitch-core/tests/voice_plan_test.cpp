// The voice plan: deterministic variation, targets, the voice's curve and timing map.
#include "pitch-core/voices/voice_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pitch-core/contour/cents.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "voice_fixtures.hpp"

namespace pitch_core::voice_plan_test {
namespace {

// Checks how a voice spec, the lead notes and the lead contour become a voice plan with targets, a
// curve, a timing map and optional guide spans. The seeded draws of voice_variation are pinned
// first, because the jitter tests derive their expected pitches and markers from them. Most plans
// start from a flat 200 Hz lead, so cents measured from 200 show directly what the voice added.
// The later tests cover the order of checks, the distance limit for guides and the size estimate.
constexpr std::uint32_t kRate = 16000;
constexpr std::uint64_t kFrames = 20000;

// Shared by the tests that must run to the end, so it must stay uncancelled; the test of the check
// order cancels a token of its own.
const sync_core::CancelToken kLive;

// Three notes at 200 Hz on a flat 200 Hz contour; the first starts at frame 0.
struct Lead {
  // The frame count and rate must match those of the contour, or plan_voice refuses the pair. The
  // start positions 0, 400 and 10000 are the basis of the marker numbers in the timing tests.
  NoteSequence notes = test::sequence_of(
      {test::plain_note(1, 0, 300, 200.0f), test::plain_note(2, 400, 9000, 200.0f),
       test::plain_note(3, 10000, 15000, 200.0f)},
      kFrames, 0, kRate);
  PitchContour contour = test::flat_contour(kFrames, kRate, 200.0f);
};

TEST(VoiceVariationTest, GoldenValues) {
  // Computed by a separate script from the same mixing steps.
  struct Case {
    std::uint64_t voice;
    std::uint64_t seed;
    std::uint64_t note;
    std::uint64_t tag;
    double expected;
  };
  // Compared with exact equality, so even a reordered floating-point step in the mixing shows up.
  // The last row puts voice, seed and note at the top of the 64-bit range.
  const std::vector<Case> cases = {
      {1, 0, 1, kVariationPitchTag, -0.5082554610844504},
      {1, 0, 1, kVariationTimingTag, -0.16946059151182324},
      {1, 0, 2, kVariationPitchTag, -0.12226023279115339},
      {1, 0, 2, kVariationTimingTag, -0.5419537576044384},
      {1, 0, 3, kVariationPitchTag, 0.09852097185765407},
      {1, 0, 3, kVariationTimingTag, 0.20083408921500734},
      {7, 123456789, 1, kVariationPitchTag, 0.619660646240215},
      {7, 123456789, 2, kVariationTimingTag, -0.7312694416245924},
      {7, 123456789, 3, kVariationTimingTag, 0.04849323177337328},
      {UINT64_MAX, UINT64_MAX, UINT64_MAX, kVariationPitchTag, 0.5849937602905109},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(voice_variation(c.voice, c.seed, NoteId{c.note}, c.tag), c.expected)
        << "voice " << c.voice << " seed " << c.seed << " note " << c.note;
  }
  // The tags are inputs to the draw, so changing one changes the golden values that use it.
  EXPECT_EQ(kVariationPitchTag, 0x5049544348u);     // "PITCH"
  EXPECT_EQ(kVariationTimingTag, 0x54494D494E47u);  // "TIMING"
}

TEST(VoiceVariationTest, StaysInsideTheOpenInterval) {
  // Each extreme starts at the opposite end, so the first draw replaces both.
  double lowest = 1.0;
  double highest = -1.0;
  for (std::uint64_t n = 1; n <= 20000; ++n) {
    // Voice and seed are fixed, so the same 20000 values come on each run and the reach checks
    // below cannot fail by chance. With a triangular shape about 0.2 * 0.2 / 2 = 2 percent fall
    // below -0.8, some 400 draws.
    const double r = voice_variation(3, 11, NoteId{n}, kVariationPitchTag);
    lowest = std::min(lowest, r);
    highest = std::max(highest, r);
  }
  EXPECT_GT(lowest, -1.0);
  EXPECT_LT(highest, 1.0);
  EXPECT_LT(lowest, -0.8);  // triangular, but it does reach far out
  EXPECT_GT(highest, 0.8);
}

// A lead of many notes and a voice using every kind of variation.
struct BusyVoice {
  NoteSequence notes;
  PitchContour contour;
  VoiceSpec voice;

  BusyVoice() {
    std::vector<Note> list;
    // Notes of 800 frames with gaps of 200. The last one ends at 60800, inside the 64000 frames,
    // and ids start at 1.
    for (std::uint64_t i = 0; i < 60; ++i) {
      list.push_back(test::plain_note(i + 1, 1000 + i * 1000, 1800 + i * 1000,
                                      180.0f + static_cast<float>(i)));
    }
    notes = test::sequence_of(std::move(list), 64000, 0, kRate);
    contour = test::flat_contour(64000, kRate, 200.0f, 160);
    VoiceSettings s;
    s.pitch_jitter_cents = 35.0f;
    s.fine_cents = -7.0f;
    // Starts are 1000 frames apart, so the quarter-gap limit of 250 frames binds before this 300
    // does.
    s.timing_jitter_frames = 300;
    s.seed = 0xfeedbeef;
    voice = test::voice_of(FixedHarmony{4}, s, 77);
  }
};

TEST(VoicePlanTest, SamePlanFromEightThreads) {
  const BusyVoice busy;
  const auto reference = plan_voice(busy.voice, busy.notes, busy.contour, kLive, 440.0);
  ASSERT_TRUE(reference.has_value()) << reference.error().display();
  // Makes sure the timing jitter took effect; with an identity map the comparison between threads
  // would say nothing about it.
  ASSERT_FALSE(resample_core::time_map_is_identity(reference->timing));

  // Sized before the threads start, so each thread writes only its own slot and no vector of slots
  // reallocates. That is why no lock is needed.
  std::vector<std::optional<VoicePlan>> plans(8);
  std::vector<std::vector<double>> draws(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. A failed plan
    // leaves its slot empty, and the check after the join catches that.
    threads.emplace_back([&, t] {
      auto plan = plan_voice(busy.voice, busy.notes, busy.contour, kLive, 440.0);
      if (plan) plans[t] = std::move(*plan);
      for (std::uint64_t n = 1; n <= 2000; ++n) {
        draws[t].push_back(voice_variation(77, 0xfeedbeef, NoteId{n}, kVariationTimingTag));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (std::size_t t = 0; t < 8; ++t) {
    ASSERT_TRUE(plans[t].has_value());
    EXPECT_EQ(*plans[t], *reference) << "thread " << t;
    EXPECT_EQ(draws[t], draws[0]);
  }
}

TEST(VoicePlanTest, DoubleTrackWithDefaultsFollowsTheLead) {
  const Lead lead;
  VoiceSettings s;
  // Offset and pan are carried into the plan as they are. They must not show up in the curve or
  // the timing map, which stays the identity below.
  s.offset_frames = -480;
  s.mix.pan = -0.5f;
  const auto plan =
      plan_voice(test::voice_of(DoubleTrack{}, s, 9), lead.notes, lead.contour, kLive, 440.0);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  ASSERT_EQ(plan->targets.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Note& n = lead.notes.notes[i];
    EXPECT_EQ(plan->targets[i], (HarmonyTarget{n.id, n.range.start, n.range.end, n.center}));
  }
  // Exact equality: without detune, jitter or shift the contour points pass through untouched
  // instead of being recomputed.
  EXPECT_EQ(plan->curve, lead.contour);
  EXPECT_TRUE(resample_core::time_map_is_identity(plan->timing));
  // The map covers the whole source, not just the notes, the last of which ends at 15000.
  EXPECT_EQ(resample_core::time_map_source_end(plan->timing), kFrames);
  // Absent, not empty: the change list treats a plan gaining or losing its guides as a change of
  // the whole length.
  EXPECT_FALSE(plan->guides.has_value());
  EXPECT_EQ(plan->voice, 9u);
  EXPECT_EQ(plan->offset_frames, -480);
  EXPECT_EQ(plan->mix.pan, -0.5f);
}

TEST(VoicePlanTest, TimingJitterExample) {
  // Notes start at 0, 400 and 10000 of 20000 frames; up to 1000 frames of jitter.
  const Lead lead;
  VoiceSettings s;
  s.timing_jitter_frames = 1000;
  const auto plan =
      plan_voice(test::voice_of(DoubleTrack{}, s, 1), lead.notes, lead.contour, kLive, 440.0);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  // Note 1 at frame 0 gets no marker. Note 2 may move min(9600, 400) / 4 = 100 frames:
  // r = -0.54195... gives -54. Note 3 may move min(10000, 9600) / 4 = 2400, capped at 1000:
  // r = 0.20083... gives +201.
  const std::vector<resample_core::WarpMarker> expected = {
      {0, 0}, {400, 346}, {10000, 10201}, {20000, 20000}};
  const auto markers = plan->timing.markers();
  EXPECT_EQ(std::vector<resample_core::WarpMarker>(markers.begin(), markers.end()), expected);
}

TEST(VoicePlanTest, TimingJitterStaysWithinAQuarterOfEachGap) {
  const Lead lead;
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    VoiceSettings s;
    s.timing_jitter_frames = 1000;
    s.seed = seed;
    const auto plan =
        plan_voice(test::voice_of(DoubleTrack{}, s, 5), lead.notes, lead.contour, kLive, 440.0);
    ASSERT_TRUE(plan.has_value());
    const auto m = plan->timing.markers();
    // Both ends plus notes 2 and 3. Note 1 coincides with the start marker and adds none.
    ASSERT_EQ(m.size(), 4u);
    // Render positions are unsigned, so the difference is taken as signed; an onset moved earlier
    // would otherwise wrap.
    EXPECT_LE(std::abs(static_cast<std::int64_t>(m[1].render) - 400), 100);
    EXPECT_LE(std::abs(static_cast<std::int64_t>(m[2].render) - 10000), 1000);
    // The quarter limit is what keeps the stretch moderate: the first 400 frames render to between
    // 300 and 500, a ratio of 0.75 to 1.25.
    EXPECT_TRUE(resample_core::time_map_check_ratio(plan->timing).has_value());
  }
}

TEST(VoicePlanTest, FixedShiftGoesThroughTheBaseParameters) {
  const Lead lead;
  // An octave: no note needs an edit, the whole curve moves by exactly 2.
  const auto octave =
      plan_voice(test::voice_of(FixedHarmony{12}), lead.notes, lead.contour, kLive, 440.0);
  ASSERT_TRUE(octave.has_value()) << octave.error().display();
  EXPECT_EQ(octave->targets[1].hz, 400.0f);
  ASSERT_EQ(octave->curve.points.size(), lead.contour.points.size());
  for (const ContourPoint& p : octave->curve.points) EXPECT_EQ(p.pitch, 400.0f);

  // A fifth with detune: targets and curve agree within a hundredth of a cent.
  VoiceSettings s;
  s.fine_cents = 10.0f;
  const auto fifth =
      plan_voice(test::voice_of(FixedHarmony{7}, s), lead.notes, lead.contour, kLive, 440.0);
  ASSERT_TRUE(fifth.has_value()) << fifth.error().display();
  for (const HarmonyTarget& t : fifth->targets) {
    EXPECT_NEAR(cents_between(t.hz, 200.0), 710.0, 1e-3);
  }
  // Samples notes, the gap at 9500 and the last frame after note 3, so the shift must hold between
  // and after the notes too, not only inside them.
  for (std::uint64_t pos : {0u, 500u, 5000u, 9500u, 12000u, 19999u}) {
    EXPECT_NEAR(cents_between(*pitch_at(fifth->curve, pos), 200.0), 710.0, 0.01) << pos;
  }
}

TEST(VoicePlanTest, PitchJitterVariesEachNoteWithinItsAmplitude) {
  const Lead lead;
  VoiceSettings s;
  s.pitch_jitter_cents = 50.0f;
  s.seed = 5;
  const auto plan =
      plan_voice(test::voice_of(DoubleTrack{}, s, 2), lead.notes, lead.contour, kLive, 440.0);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  for (const HarmonyTarget& t : plan->targets) {
    // Repeats the plan's draw with the same voice id, seed, note id and tag. The amplitude of 50
    // cents times r is the expected distance from 200 Hz.
    const double r = voice_variation(2, 5, t.note, kVariationPitchTag);
    EXPECT_NEAR(cents_between(t.hz, 200.0), 50.0 * r, 1e-3);
    const Note& n = lead.notes.notes[*find_note(lead.notes, t.note)];
    // The middle keeps the reading away from the note's edges.
    const std::uint64_t middle = (n.range.start + n.range.end) / 2;
    EXPECT_NEAR(cents_between(*pitch_at(plan->curve, middle), 200.0), 50.0 * r, 0.01);
  }
  // Guards against one offset shared by the whole voice, since the draw depends on the note id.
  EXPECT_NE(plan->targets[0].hz, plan->targets[1].hz);
}

TEST(VoicePlanTest, MidiVoiceSingsTheGuideAndKeepsItsSpans) {
  const NoteSequence notes =
      test::sequence_of({test::plain_note(1, 0, 4000, 220.0f)}, 8000, 0, kRate);
  const PitchContour contour = test::flat_contour(8000, kRate, 220.0f);
  // The last two guide notes touch at 3000 with different pitches: they stay separate targets but
  // form one span, 2000..3500. The gap from 1000 to 2000 keeps the first span apart.
  const MidiHarmony mode{{test::guide_note(0, 1000, 69), test::guide_note(2000, 3000, 72),
                          test::guide_note(3000, 3500, 74)}};
  const auto plan = plan_voice(test::voice_of(mode), notes, contour, kLive, 440.0);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  EXPECT_EQ(plan->targets.size(), 3u);
  ASSERT_TRUE(plan->guides.has_value());
  EXPECT_EQ(*plan->guides, (std::vector<GuideSpan>{{0, 1000}, {2000, 3500}}));
  EXPECT_NEAR(*pitch_at(plan->curve, 500), 440.0, 0.01);
  EXPECT_NEAR(*pitch_at(plan->curve, 2500), test::midi_hz(72), 0.01);
  EXPECT_NEAR(*pitch_at(plan->curve, 3200), test::midi_hz(74), 0.01);
}

TEST(VoicePlanTest, GuideAtMostFourOctavesFromItsNote) {
  // Lead A2 (110 Hz); A6 is exactly 4800 cents above it, B flat 6 is more.
  const NoteSequence notes =
      test::sequence_of({test::plain_note(1, 0, 4000, 110.0f)}, 8000, 0, kRate);
  const PitchContour contour = test::flat_contour(8000, kRate, 110.0f);
  struct Case {
    const char* name;
    MidiGuideNote guide;
    std::string expected;
  };
  // The lead is MIDI 45, so 93 is 48 semitones or 4800 cents up and 94 is 4900. Each distance is
  // tried with a guide over part of the note and over all of it, so the limit must hold either
  // way.
  const std::vector<Case> cases = {
      {"exactly 4800, partial", test::guide_note(1000, 2000, 93), "ok"},
      {"exactly 4800, whole note", test::guide_note(0, 4000, 93), "ok"},
      {"4900, partial", test::guide_note(1000, 2000, 94), test::no_target_text(1)},
      {"4900, whole note", test::guide_note(0, 4000, 94), test::no_target_text(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome(
                  plan_voice(test::voice_of(MidiHarmony{{c.guide}}), notes, contour, kLive, 440.0)),
              c.expected);
  }
}

TEST(VoicePlanTest, ChecksInOrder) {
  const Lead lead;
  PitchContour other_rate = lead.contour;
  other_rate.source_rate = 44100;
  NoteSequence overlapping = lead.notes;
  // Note 1 runs to 300, so a start at 200 makes the two overlap.
  overlapping.notes[1].range.start = 200;

  sync_core::CancelToken cancelled;
  sync_core::cancel(cancelled);
  const std::string mismatch =
      "invalid harmony voice: the lead notes and pitch contour must describe the same source";
  const std::string fixed = "invalid harmony voice: fixed harmony needs -24 to 24 semitones";

  // Each call carries several faults and the next drops the one just reported. This pins the
  // order: cancellation, the voice check, the note check, then the match of notes and contour.
  EXPECT_EQ(test::outcome(plan_voice(test::voice_of(FixedHarmony{99}), lead.notes, other_rate,
                                     cancelled, 440.0)),
            "harmony cancelled");
  EXPECT_EQ(test::outcome(plan_voice(test::voice_of(FixedHarmony{99}), overlapping, other_rate,
                                     kLive, 440.0)),
            fixed);
  EXPECT_EQ(test::outcome(
                plan_voice(test::voice_of(DoubleTrack{}), overlapping, other_rate, kLive, 440.0)),
            "vocal notes overlap");
  EXPECT_EQ(test::outcome(
                plan_voice(test::voice_of(DoubleTrack{}), lead.notes, other_rate, kLive, 440.0)),
            mismatch);
  PitchContour other_length = lead.contour;
  // One frame is enough: the lengths must be equal, not merely close.
  other_length.source_frames += 1;
  EXPECT_EQ(test::outcome(
                plan_voice(test::voice_of(DoubleTrack{}), lead.notes, other_length, kLive, 440.0)),
            mismatch);
  // A bad concert pitch fails where the first conversion needs it.
  const auto theory = plan_voice(test::voice_of(DiatonicHarmony{harmony_core::Scale{}, 2}),
                                 lead.notes, lead.contour, kLive, 0.0);
  ASSERT_FALSE(theory.has_value());
  EXPECT_EQ(theory.error().kind, HarmonyErrorKind::Theory);
}

TEST(VoicePlanTest, NotesAndContourAtDifferentRates) {
  const NoteSequence notes =
      test::sequence_of({test::plain_note(1, 0, 300, 200.0f)}, 1000, 0, 48000);
  // The frame count equals that of the notes, so only the rates, 48000 and 44100, can cause the
  // mismatch.
  const PitchContour contour = test::flat_contour(1000, 44100, 200.0f);
  EXPECT_EQ(
      test::outcome(plan_voice(test::voice_of(DoubleTrack{}), notes, contour, kLive, 440.0)),
      "invalid harmony voice: the lead notes and pitch contour must describe the same source");
}

TEST(VoicePlanTest, SizeEstimate) {
  VoicePlan plan;
  plan.targets.reserve(3);
  plan.curve.points.reserve(10);
  plan.timing = resample_core::time_map_identity(100);  // two markers
  // The estimate counts reserved capacity, not size, and reserve may give more than asked, hence
  // capacity() here. With exact capacities this is 168 + 96 + 160 + 32 = 456 bytes.
  EXPECT_EQ(voice_plan_size(plan),
            168u + 32u * plan.targets.capacity() + 16u * plan.curve.points.capacity() + 16u * 2u);
  plan.guides = std::vector<GuideSpan>{{0, 1}, {2, 3}};
  // Present guides add 32 bytes of their own besides 16 per reserved span; absent guides add
  // nothing.
  EXPECT_EQ(voice_plan_size(plan), 168u + 32u * plan.targets.capacity() +
                                       16u * plan.curve.points.capacity() + 32u +
                                       16u * plan.guides->capacity());
}

}  // namespace
}  // namespace pitch_core::voice_plan_test
