// The corrected pitch curve: targets, the shaping and pull parameters, edges, limits,
// offsets, selections and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "pitch-core/contour/cents.hpp"
#include "pitch-core/correction/corrected_pitch_curve.hpp"
#include "pitch-core/notes/vibrato.hpp"
#include "pitch_fixtures.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core::correction_curve_test {
namespace {

// 1 frame = 1 ms: times in the examples read directly as positions.
constexpr std::uint32_t kRate = 1000;
// With a point every 10 frames the last grid point is 1990, and its pitch holds through 1999.
constexpr std::uint64_t kFrames = 2000;
// Both the contour's pitch and the note's centre, so a correction in cents reads directly as the
// distance from this value.
constexpr float kCenter = 200.0f;

// A flat 200 Hz contour with a point every 10 frames.
PitchContour flat_contour() {
  PitchContour c;
  c.source_frames = kFrames;
  c.source_rate = kRate;
  // Point i lies at position 10 x i. Later tests rely on this when they change points[50] for
  // position 500 and points[150] for position 1500. Stopping below kFrames keeps the last point
  // inside the source.
  for (std::uint64_t p = 0; p < kFrames; p += 10) c.points.push_back({kCenter, p});
  return c;
}

// One note [0, 1000) centred on the contour's pitch; [1000, 2000) lies outside notes.
NoteSequence one_note() {
  // Frame count and rate must equal the contour's, otherwise the correction fails because the two
  // have different sources.
  return test::sequence_of({test::plain_note(1, 0, 1000, kCenter)}, kFrames, 0, kRate);
}

// All inputs of one correction with neutral defaults, so a test sets only the fields it is about.
// Results are not stored: run() computes the curve anew on each call, and cents_at() calls run(),
// so an input changed between two calls takes effect in the second.
struct Curve {
  PitchContour contour = flat_contour();
  NoteSequence notes = one_note();
  std::vector<AutomaticTarget> targets;
  CorrectionSet set;
  bool flag = false;

  // The default argument creates a fresh, uncancelled token for each call; only the cancellation
  // test passes its own.
  std::expected<PitchContour, CorrectionError> run(
      const sync_core::CancelToken& cancel = sync_core::cancel_token_new()) const {
    return corrected_pitch_curve(contour, notes, targets, set, flag, cancel);
  }
  // The correction in cents at output position u.
  double cents_at(std::uint64_t u) const {
    // Looks up the corrected and the source contour at the same position and returns the distance
    // between them, positive when the correction raises the pitch. Positions between points are
    // interpolated on both sides. On a failure it returns NaN, which is not near any number, so
    // the caller's EXPECT_NEAR fails too.
    auto out = run();
    EXPECT_TRUE(out.has_value()) << out.error().display();
    if (!out) return std::nan("");
    const std::optional<float> corrected = pitch_at(*out, u);
    const std::optional<float> source = pitch_at(contour, u);
    EXPECT_TRUE(corrected && source);
    if (!corrected || !source) return std::nan("");
    return cents_between(static_cast<double>(*corrected), static_cast<double>(*source));
  }
};

std::vector<std::uint64_t> positions_of(const PitchContour& c) {
  std::vector<std::uint64_t> out;
  for (const ContourPoint& p : c.points) out.push_back(p.source_position);
  return out;
}

// On the flat contour, whose points lie on multiples of 10, finding any other position proves that
// the correction inserted a point there.
bool has_position(const PitchContour& c, std::uint64_t pos) {
  const auto all = positions_of(c);
  return std::find(all.begin(), all.end(), pos) != all.end();
}

constexpr double kTol = 1e-3;  // cents; float pitches resolve about 1e-4 cents at 200 Hz

TEST(CorrectedCurveTest, NeutralParametersGiveTheInputPointForPoint) {
  // A vibrato note with drift and an unvoiced gap, so every shaping term is non-zero.
  Curve c;
  c.contour.points.clear();
  Note note = test::plain_note(1, 100, 900, kCenter);
  for (std::uint64_t p = 0; p < kFrames; p += 7) {
    const double t = static_cast<double>(p) / kRate;
    // A sine of 40 cents at 5.5 Hz on top of a rise of 0.05 cents per frame. Over the note's 800
    // frames that rise is 40 cents, the same as the drift set on the note below.
    std::optional<float> hz = test::hz_at(
        kCenter, 40.0 * std::sin(test::kTwoPi * 5.5 * t) + 0.05 * static_cast<double>(p));
    // Points lie on multiples of 7, so this leaves 504 to 539 unvoiced, six points in all.
    if (p > 500 && p < 540) hz.reset();
    c.contour.points.push_back({hz, p});
    // The note's curve takes the position first and the pitch second, the reverse of ContourPoint.
    if (p >= 100 && p < 900) note.source_curve.push_back({p, hz});
  }
  note.expression.drift_cents = 40.0f;
  note.expression.vibrato = Vibrato{100, 5.5f, 40.0f};
  c.notes = test::sequence_of({note}, kFrames, 0, kRate);
  const VibratoFit fit = fit_note_vibrato(c.notes.notes[0], kRate);
  // Guards the test itself: with a zero fit there would be no vibrato to take apart and put back,
  // and the comparison would prove less.
  ASSERT_NE(fit.a, 0.0);

  c.targets = {{NoteId{1}, NoteTarget::keep()}};
  for (bool flag : {false, true}) {
    c.flag = flag;
    auto out = c.run();
    ASSERT_TRUE(out.has_value()) << out.error().display();
    // Compares the complete contour, so one added point or one pitch rounded differently is a
    // failure, with the boundary flag off or on.
    EXPECT_EQ(*out, c.contour);
  }
  // An edit that changes nothing keeps the input too.
  NoteEdit noop;
  noop.id = NoteId{1};
  // The drawn offset is zero and sits at 200, which is not a multiple of 7. The flag is still true
  // from the loop, so a point added for this edit or for the note's edges would break the
  // equality.
  noop.curve = {{200, 0.0f}};
  c.set.note_edits = {noop};
  EXPECT_EQ(*c.run(), c.contour);
}

TEST(CorrectedCurveTest, BypassedNoteKeepsItsPitchAlthoughAShiftIsSet) {
  Curve c;
  // The static offsets add up to 200 + 10 + 5 = 215 cents, which is what the positions outside the
  // note show below.
  c.set.base.shift_semitones = 2.0f;
  c.set.base.fine_cents = 10.0f;
  c.set.base.offset_cents = 5.0f;
  c.targets = {{NoteId{1}, NoteTarget::bypass()}};
  auto out = c.run();
  ASSERT_TRUE(out.has_value());
  for (std::uint64_t u : {0u, 500u, 990u}) EXPECT_EQ(pitch_at(*out, u), kCenter) << u;
  // Outside every note the static offsets still apply.
  EXPECT_NEAR(c.cents_at(1000), 215.0, kTol);
  EXPECT_NEAR(c.cents_at(1990), 215.0, kTol);

  // A note edit's bypass wins over an automatic tune target.
  c.targets = {{NoteId{1}, NoteTarget::tune(400.0f)}};
  NoteEdit edit;
  edit.id = NoteId{1};
  edit.target = NoteTarget::bypass();
  // The bypass has to drop the manual cents as well as the shift: the expected correction is 0,
  // not 30 or 245.
  edit.manual_cents = 30.0f;
  c.set.note_edits = {edit};
  EXPECT_NEAR(c.cents_at(500), 0.0, kTol);
}

TEST(CorrectedCurveTest, PullTowardTheTarget) {
  struct Case {
    const char* name;
    double target_cents;  // above the note's centre
    float center, flex, retune_ms, humanize, transition_ms;
    std::uint64_t u;
    double expected;
  };
  // The share of the pull reached after one retune time constant, about 0.632.
  const double e1 = 1.0 - std::exp(-1.0);
  // Flex is taken off the distance to the target and the sign stays: 30 - 10 = 20, and -30 becomes
  // -20. Retune approaches the target as 1 - e^(-t / retune_ms), so t = 300 with 100 ms gives
  // 95.02. The transition follows x^2 (3 - 2x): at 25 of 50 ms x is 0.5 and the factor is 0.5; at
  // 999, one frame before the note's end, x is 0.02 and the factor 0.0004 x 2.96, or 0.118 cents.
  // A linear fade would give 2 cents there.
  const std::vector<Case> cases = {
      {"inside flex", 30, 1, 40, 0, 0, 0, 500, 0},
      {"neutral center gives no pull", 30, 0, 10, 0, 0, 0, 500, 0},
      {"past flex", 30, 1, 10, 0, 0, 0, 500, 20},
      {"past flex below", -30, 1, 10, 0, 0, 0, 500, -20},
      {"half strength", 100, 0.5f, 0, 0, 0, 0, 500, 50},
      {"retune at the start", 100, 1, 0, 100, 0, 0, 0, 0},
      {"retune after its time constant", 100, 1, 0, 100, 0, 0, 100, 100 * e1},
      {"retune later", 100, 1, 0, 100, 0, 0, 300, 100 * (1 - std::exp(-3.0))},
      {"humanize relaxes toward the end", 100, 1, 0, 0, 1, 0, 500, 50},
      {"transition at the first frame", 100, 1, 0, 0, 0, 50, 0, 0},
      {"transition halfway in", 100, 1, 0, 0, 0, 50, 25, 50},
      {"transition full after 50 ms", 100, 1, 0, 0, 0, 50, 50, 100},
      {"transition near the last frame", 100, 1, 0, 0, 0, 50, 999, 100 * 0.02 * 0.02 * 2.96},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Curve c;
    // 999 lies between grid points; it becomes an output point through a drawn point.
    NoteEdit edit;
    edit.id = NoteId{1};
    edit.curve = {{999, 0.0f}};
    c.set.note_edits = {edit};
    // The target is given as a frequency, so the wanted distance in cents is converted from the
    // note's centre.
    c.targets = {{NoteId{1}, NoteTarget::tune(test::hz_at(kCenter, k.target_cents))}};
    c.set.base.center = k.center;
    c.set.base.flex_cents = k.flex;
    c.set.base.retune_ms = k.retune_ms;
    c.set.base.humanize = k.humanize;
    c.set.base.transition_ms = k.transition_ms;
    EXPECT_NEAR(c.cents_at(k.u), k.expected, 0.01);
  }
}

TEST(CorrectedCurveTest, TransitionsDoNotFadeStaticOffsetsOrManualAndDrawnCents) {
  Curve c;
  c.targets = {{NoteId{1}, NoteTarget::tune(test::hz_at(kCenter, 100))}};
  c.set.base.center = 1.0f;
  c.set.base.transition_ms = 50.0f;
  c.set.base.offset_cents = 10.0f;
  NoteEdit edit;
  edit.id = NoteId{1};
  edit.manual_cents = 5.0f;
  // A single drawn point holds over the whole note, so its 3 cents count at each position checked.
  edit.curve = {{0, 3.0f}};
  c.set.note_edits = {edit};
  // Only the pull of 100 cents fades. At 0 it is 0 and leaves 10 + 5 + 3 = 18; at 25, half of the
  // 50 ms, it is 50, giving 68; at 500 it is complete, giving 118.
  EXPECT_NEAR(c.cents_at(0), 18.0, kTol);
  EXPECT_NEAR(c.cents_at(25), 68.0, kTol);
  EXPECT_NEAR(c.cents_at(500), 118.0, kTol);
}

TEST(CorrectedCurveTest, TotalCorrectionIsLimited) {
  Curve c;
  // Within the allowed range of the shift, but above the neutral limit of 2400 cents, so the limit
  // is what shows both inside and outside the note.
  c.set.base.shift_semitones = 30.0f;  // 3000 cents
  EXPECT_NEAR(c.cents_at(500), 2400.0, kTol);
  EXPECT_NEAR(c.cents_at(1500), 2400.0, kTol);

  NoteEdit edit;
  edit.id = NoteId{1};
  // Inside the note the sum is 3000 - 4000 = -1000 cents. The limit of 100 applies to both
  // directions and to the sum, not to the single terms, so -100 remains.
  edit.manual_cents = -4000.0f;
  edit.parameters.limit_cents = 100.0f;
  c.set.note_edits = {edit};
  EXPECT_NEAR(c.cents_at(500), -100.0, kTol);
  EXPECT_NEAR(c.cents_at(1500), 2400.0, kTol);  // the note's patch ends with the note
}

TEST(CorrectedCurveTest, AddedVibratoIsASineOfTheGivenDepth) {
  Curve c;
  c.set.base.vibrato_depth_cents = 50.0f;
  // The rate is left at its neutral 0, and the sine still runs at 5.5 Hz. The note starts at frame
  // 0, so time in the note and time in the source are the same here.
  for (std::uint64_t u : {0u, 40u, 130u, 500u, 770u}) {
    const double t = static_cast<double>(u) / kRate;
    EXPECT_NEAR(c.cents_at(u), 50.0 * std::sin(test::kTwoPi * 5.5 * t), kTol) << u;
  }
  EXPECT_NEAR(c.cents_at(1500), 0.0, kTol);  // outside notes no vibrato is added

  // With an onset the vibrato starts there, faded in over 40 ms, with its phase at 0.
  c.set.base.vibrato_onset_ms = 200.0f;
  c.set.base.vibrato_rate_hz = 4.0f;
  EXPECT_NEAR(c.cents_at(150), 0.0, kTol);
  // 220 is 20 ms after the onset, halfway through the fade, so half the depth applies: 0.5 x 50 x
  // sin(2 pi x 0.08), about 12 cents. At 300 the fade is over and the phase is 4 x 0.1 = 0.4 of a
  // turn, about 29.4 cents.
  EXPECT_NEAR(c.cents_at(220), 0.5 * 50.0 * std::sin(test::kTwoPi * 4.0 * 0.02), kTol);
  EXPECT_NEAR(c.cents_at(300), 50.0 * std::sin(test::kTwoPi * 4.0 * 0.1), kTol);
}

TEST(CorrectedCurveTest, TiltAndScaleShapeTheNote) {
  Curve c;
  // Tilt is spread around the middle of the note: 100 x (u / 1000 - 0.5), which gives -50 at the
  // start, 0 at 500 and 25 at 750.
  c.set.base.tilt_cents = 100.0f;
  EXPECT_NEAR(c.cents_at(0), -50.0, kTol);
  EXPECT_NEAR(c.cents_at(500), 0.0, kTol);
  EXPECT_NEAR(c.cents_at(750), 25.0, kTol);

  // Scale multiplies the deviation from the centre: a note 60 cents sharp at scale 0.5
  // comes out 30 cents sharp.
  Curve s;
  // Only the contour moves; the note's centre stays at 200 Hz, which is what makes the deviation
  // 60 cents. The result is measured against the raised source, hence -30.
  for (ContourPoint& p : s.contour.points) p.pitch = test::hz_at(kCenter, 60);
  s.set.base.scale = 0.5f;
  EXPECT_NEAR(s.cents_at(500), -30.0, kTol);
}

TEST(CorrectedCurveTest, DrawnOffsetsInterpolateAndAddOutputPoints) {
  Curve c;
  NoteEdit edit;
  edit.id = NoteId{1};
  // Neither position is on the 10-frame grid, so finding them in the output proves they were
  // inserted. Between them the offset is linear in cents: at 300 it is 10 + 20 x 95 / 200 = 19.5.
  edit.curve = {{205, 10.0f}, {405, 30.0f}};
  c.set.note_edits = {edit};
  auto out = c.run();
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(has_position(*out, 205));
  EXPECT_TRUE(has_position(*out, 405));
  EXPECT_NEAR(c.cents_at(100), 10.0, kTol);  // held before the first point
  EXPECT_NEAR(c.cents_at(205), 10.0, kTol);
  EXPECT_NEAR(c.cents_at(300), 19.5, kTol);
  EXPECT_NEAR(c.cents_at(600), 30.0, kTol);  // held after the last point
  EXPECT_NEAR(c.cents_at(1500), 0.0, kTol);  // not outside the note
}

TEST(CorrectedCurveTest, SelectionsPatchTheirRangeInListOrder) {
  Curve c;
  // Ranges are half open and their ends lie off the grid, so each edge has to come from an
  // inserted point.
  SelectionEdit up{{305, 605}, {}};
  up.parameters.shift_semitones = 1.0f;
  up.parameters.fine_cents = 20.0f;
  SelectionEdit more{{505, 1705}, {}};
  more.parameters.shift_semitones = 2.0f;
  c.set.selection_edits = {up, more};
  auto out = c.run();
  ASSERT_TRUE(out.has_value());
  // Each boundary needs a point on its last frame before and on its first frame after. With grid
  // points alone the change at 305 would be smeared over the frames from 300 to 310.
  for (std::uint64_t edge : {304u, 305u, 604u, 605u, 504u, 505u, 1704u, 1705u}) {
    EXPECT_TRUE(has_position(*out, edge)) << edge;
  }
  EXPECT_NEAR(c.cents_at(304), 0.0, kTol);
  EXPECT_NEAR(c.cents_at(305), 120.0, kTol);
  EXPECT_NEAR(c.cents_at(504), 120.0, kTol);
  // Both apply where they overlap, the later one's shift over the earlier one's.
  EXPECT_NEAR(c.cents_at(505), 220.0, kTol);
  EXPECT_NEAR(c.cents_at(604), 220.0, kTol);
  EXPECT_NEAR(c.cents_at(605), 200.0, kTol);
  EXPECT_NEAR(c.cents_at(1200), 200.0, kTol);
  EXPECT_NEAR(c.cents_at(1705), 0.0, kTol);
}

TEST(CorrectedCurveTest, NoteEdgesOnlyWhereAnEditChangesSomething) {
  struct Case {
    const char* name;
    std::optional<NoteEdit> edit;
    std::optional<NoteTarget> automatic;
    bool flag;
    bool edges;
  };
  NoteEdit repeat;
  repeat.id = NoteId{1};
  repeat.parameters.shift_semitones = 1.0f;  // the clip's own value
  repeat.parameters.center = 0.0f;
  NoteEdit manual = repeat;
  manual.manual_cents = 5.0f;
  NoteEdit retarget;
  retarget.id = NoteId{1};
  retarget.target = NoteTarget::tune(300.0f);
  NoteEdit same_target = retarget;
  same_target.target = NoteTarget::tune(250.0f);
  NoteEdit patch;
  patch.id = NoteId{1};
  patch.parameters.fine_cents = 1.0f;
  NoteEdit drawn;
  drawn.id = NoteId{1};
  drawn.curve = {{500, 1.0f}};

  // An edit counts only if it departs from what the note would get without it: a patch equal to
  // the clip's value or a tune equal to the automatic one adds no edges. An automatic bypass adds
  // them without any edit, since it takes the clip's shift away inside the note. With the flag off
  // even a real change adds none.
  const std::vector<Case> cases = {
      {"no edit", std::nullopt, std::nullopt, true, false},
      {"patch repeating the clip", repeat, std::nullopt, true, false},
      {"manual cents", manual, std::nullopt, true, true},
      {"manual cents without the flag", manual, std::nullopt, false, false},
      {"target against no automatic target", retarget, std::nullopt, true, true},
      {"tune frequency differs", retarget, NoteTarget::tune(250.0f), true, true},
      {"same tune frequency", same_target, NoteTarget::tune(250.0f), true, false},
      {"patch changes a field", patch, std::nullopt, true, true},
      {"drawn offset", drawn, std::nullopt, true, true},
      {"automatic bypass", std::nullopt, NoteTarget::bypass(), true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Curve c;
    c.set.base.shift_semitones = 1.0f;  // so that the result is never a copy
    c.flag = k.flag;
    if (k.edit) c.set.note_edits = {*k.edit};
    if (k.automatic) c.targets = {{NoteId{1}, *k.automatic}};
    auto out = c.run();
    ASSERT_TRUE(out.has_value()) << out.error().display();
    // The note [0, 1000) has edges 0, 999 and 1000 (no start - 1 at frame 0); 999 is the
    // only one off the grid.
    EXPECT_EQ(has_position(*out, 999), k.edges);
  }
}

TEST(CorrectedCurveTest, EditTargetOverridesTheAutomaticOne) {
  Curve c;
  c.set.base.center = 1.0f;
  // With center 1 and the other pull parameters neutral, the correction equals the distance to the
  // target, so each result below shows which target was used.
  c.targets = {{NoteId{1}, NoteTarget::tune(test::hz_at(kCenter, 100))}};
  EXPECT_NEAR(c.cents_at(500), 100.0, kTol);
  NoteEdit edit;
  edit.id = NoteId{1};
  c.set.note_edits = {edit};  // no target of its own: the automatic one applies
  EXPECT_NEAR(c.cents_at(500), 100.0, kTol);
  // Keep is a target in its own right: it suppresses the automatic tune, unlike an edit that
  // leaves the target unset.
  c.set.note_edits[0].target = NoteTarget::keep();
  EXPECT_NEAR(c.cents_at(500), 0.0, kTol);
  c.set.note_edits[0].target = NoteTarget::tune(test::hz_at(kCenter, -50));
  EXPECT_NEAR(c.cents_at(500), -50.0, kTol);
}

TEST(CorrectedCurveTest, UnvoicedPointsStayUnvoiced) {
  Curve c;
  c.contour.points[50].pitch.reset();  // position 500
  c.set.base.shift_semitones = 1.0f;
  auto out = c.run();
  ASSERT_TRUE(out.has_value());
  // The shift applies to all other points, yet the unvoiced one is neither dropped nor filled in,
  // and no point is added.
  EXPECT_EQ(out->points.size(), c.contour.points.size());
  EXPECT_FALSE(out->points[50].pitch.has_value());
  // 505 lies between the unvoiced point at 500 and the voiced one at 510; the gap lasts until the
  // next voiced point.
  EXPECT_FALSE(pitch_at(*out, 505).has_value());
}

TEST(CorrectedCurveTest, Failures) {
  const std::string prefix = "invalid correction setting or edit: ";
  {
    Curve c;
    // The same known note twice, then a single target for a note that does not exist; both share
    // one text.
    c.targets = {{NoteId{1}, NoteTarget::keep()}, {NoteId{1}, NoteTarget::bypass()}};
    EXPECT_EQ(c.run().error().display(), prefix + "duplicate or unknown automatic target note");
    c.targets = {{NoteId{2}, NoteTarget::keep()}};
    EXPECT_EQ(c.run().error().display(), prefix + "duplicate or unknown automatic target note");
  }
  {
    Curve c;
    c.contour.source_rate = 2000;
    EXPECT_EQ(c.run().error().display(), prefix + "note sequence and contour have different sources");
    // Restores the rate, so that the next failure comes from the frame count alone.
    c.contour.source_rate = kRate;
    c.notes.source_frames = kFrames + 1;
    EXPECT_EQ(c.run().error().display(), prefix + "note sequence and contour have different sources");
    // The edits are checked first.
    c.set.base.retune_ms = 3000.0f;
    EXPECT_EQ(c.run().error().display(), prefix + "retune_ms");
  }
  {
    Curve c;
    const sync_core::CancelToken cancel = sync_core::cancel_token_new();
    // The token is cancelled before the call, so the run must end with the cancellation error and
    // not with a curve.
    sync_core::cancel(cancel);
    auto out = c.run(cancel);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, CorrectionErrorKind::Cancelled);
    EXPECT_EQ(out.error().display(), "correction cancelled");
  }
  {
    Curve c;
    // The shift is capped at the neutral limit of 2400 cents, a factor of 4. 4 x 3.0e38 is above
    // the largest float, about 3.4e38, so the result cannot be stored.
    c.contour.points[150].pitch = 3.0e38f;  // outside notes, at 1500
    c.set.base.shift_semitones = 36.0f;
    EXPECT_EQ(c.run().error().display(), prefix + "target pitch is outside numeric range");
  }
  {
    Curve c;
    // The smallest positive float. Two octaves down is a quarter of it, which rounds to 0 and is
    // no longer a pitch.
    c.contour.points[150].pitch = 1e-45f;
    c.set.base.shift_semitones = -36.0f;
    EXPECT_EQ(c.run().error().display(), prefix + "target pitch is outside numeric range");
  }
}

TEST(CorrectedCurveTest, RenderFormSetsTheBoundaryFlag) {
  Curve c;
  c.set.base.shift_semitones = 1.0f;
  // The bypass inside a shifted clip is what gives the note edges; without such a change the flag
  // would leave no trace at 999 and both forms could agree by accident.
  c.targets = {{NoteId{1}, NoteTarget::bypass()}};
  auto render = corrected_pitch_curve_for_render(c.contour, c.notes, c.targets, c.set,
                                                 sync_core::cancel_token_new());
  c.flag = true;
  EXPECT_EQ(render, c.run());
  EXPECT_TRUE(has_position(*render, 999));
}

}  // namespace
}  // namespace pitch_core::correction_curve_test
