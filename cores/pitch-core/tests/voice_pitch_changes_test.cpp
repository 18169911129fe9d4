// The change list of a harmony voice between two of its plans.
#include "pitch-core/voices/voice_pitch_changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voice_fixtures.hpp"

namespace pitch_core::voice_pitch_changes_test {
namespace {

// Checks which source ranges are reported as changed when a harmony voice moves from one plan to
// another. The tests build contours that differ in one span, wrap them in plans holding only a
// curve, a formant shift and guides, and compare the returned spans. The source's contour supplies
// the clock that both plans must share. Pitch edits stay local, or widen to formant blocks under a
// kept shift, while a changed shift marks the whole length.
constexpr std::uint64_t kFrames = 100000;
constexpr std::uint32_t kRate = 48000;  // formant grid: blocks of 16384, context 2048

using Spans = std::vector<SourceSpan>;

// 200 Hz every 100 frames; inside `span` the pitch is `hz`, with points at the span's
// edges so the change starts and ends exactly there.
PitchContour curve_with(std::optional<SourceSpan> span, float hz = 220.0f,
                        std::uint32_t rate = kRate) {
  std::vector<ContourPoint> points;
  for (std::uint64_t p = 0; p < kFrames; p += 100) {
    // Drops the grid points from start - 1 to end, since the edge points added below would
    // otherwise share positions with them. For 20000..20100 the grid points 20000 and 20100 go.
    if (span && p + 1 >= span->start && p <= span->end) continue;
    points.push_back({200.0f, p});
  }
  if (span) {
    // The span must start above 0, because start - 1 is unsigned, and hold at least two frames, or
    // the two `hz` points would coincide.
    points.push_back({200.0f, span->start - 1});
    points.push_back({hz, span->start});
    points.push_back({hz, span->end - 1});
    points.push_back({200.0f, span->end});
  }
  // The edge points were appended after the grid, so positions are out of order until this sort.
  std::sort(points.begin(), points.end(), [](const ContourPoint& a, const ContourPoint& b) {
    return a.source_position < b.source_position;
  });
  return *pitch_contour_from_points(std::move(points), kFrames, rate);
}

// A source known only by its contour and not prepared over its whole length, so changes
// are looked for everywhere.
SynthesisSource source_of(const PitchContour& contour) {
  SynthesisSource s;
  s.contour = std::make_shared<const PitchContour>(contour);
  return s;
}

VoicePlan plan_of(PitchContour curve, float formant = 0.0f,
                  std::optional<std::vector<GuideSpan>> guides = std::nullopt) {
  VoicePlan plan;
  plan.curve = std::move(curve);
  plan.formant_semitones = formant;
  plan.guides = std::move(guides);
  return plan;
}

TEST(PlanVoicePitchChangesTest, Table) {
  const SynthesisSource source = source_of(curve_with(std::nullopt));
  const PitchContour flat = curve_with(std::nullopt);
  const PitchContour edited = curve_with(SourceSpan{20000, 20100});
  // The two lists share 0..1000 and differ in their second span. Both the old 5000..6000 and the
  // new 7000..7500 must be reported, the shared one not. A formant shift widens only the pitch
  // edit, not these spans.
  const std::vector<GuideSpan> g1 = {{0, 1000}, {5000, 6000}};
  const std::vector<GuideSpan> g2 = {{0, 1000}, {7000, 7500}};
  struct Case {
    const char* name;
    VoicePlan old_plan;
    VoicePlan new_plan;
    Spans expected;
  };
  const std::vector<Case> cases = {
      {"same plan", plan_of(edited), plan_of(edited), {}},
      {"pitch edit", plan_of(flat), plan_of(edited), {{20000, 20100}}},
      // 20000 - 2048 rounds down to 16384; 20100 + 2048 rounds up to 32768.
      {"pitch edit under a kept formant shift",
       plan_of(flat, 2.0f),
       plan_of(edited, 2.0f),
       {{16384, 32768}}},
      {"same formant shift, no pitch change", plan_of(flat, -4.0f), plan_of(flat, -4.0f), {}},
      {"formant shift changed", plan_of(flat, 0.0f), plan_of(flat, 2.0f), {{0, kFrames}}},
      {"guides appeared", plan_of(flat), plan_of(flat, 0.0f, g1), {{0, kFrames}}},
      {"guides gone", plan_of(flat, 0.0f, g1), plan_of(flat), {{0, kFrames}}},
      {"same guides", plan_of(flat, 0.0f, g1), plan_of(edited, 0.0f, g1), {{20000, 20100}}},
      {"changed guides",
       plan_of(flat, 0.0f, g1),
       plan_of(edited, 0.0f, g2),
       {{5000, 6000}, {7000, 7500}, {20000, 20100}}},
      {"changed guides under a formant shift",
       plan_of(flat, 1.0f, g1),
       plan_of(edited, 1.0f, g2),
       {{5000, 6000}, {7000, 7500}, {16384, 32768}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = plan_voice_pitch_changes(source, c.old_plan, c.new_plan);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(PlanVoicePitchChangesTest, Failures) {
  const PitchContour flat = curve_with(std::nullopt);
  const SynthesisSource source = source_of(flat);

  // A source without a contour has no clock to compare, so it fails with the same text as a rate
  // mismatch.
  const auto no_contour = plan_voice_pitch_changes(SynthesisSource{}, plan_of(flat), plan_of(flat));
  ASSERT_FALSE(no_contour.has_value());
  EXPECT_EQ(no_contour.error().kind, HarmonyErrorKind::Synthesis);
  EXPECT_EQ(no_contour.error().display(),
            "invalid synthesis input: mismatched pitch change clocks");

  const PitchContour other_rate = curve_with(std::nullopt, 220.0f, 44100);
  EXPECT_EQ(test::outcome(plan_voice_pitch_changes(source, plan_of(flat), plan_of(other_rate))),
            "invalid synthesis input: mismatched pitch change clocks");

  // A formant grid needs a supported rate.
  const PitchContour slow = curve_with(std::nullopt, 220.0f, 4000);
  // All contours share 4000 Hz, so the clock check passes. The kept shift of 3 and the pitch edit
  // then need the formant grid, whose lowest rate is 8000 Hz.
  const auto bad_grid =
      plan_voice_pitch_changes(source_of(slow), plan_of(slow, 3.0f),
                               plan_of(curve_with(SourceSpan{500, 600}, 220.0f, 4000), 3.0f));
  ASSERT_FALSE(bad_grid.has_value());
  EXPECT_EQ(bad_grid.error().kind, HarmonyErrorKind::Formant);
}

}  // namespace
}  // namespace pitch_core::voice_pitch_changes_test
