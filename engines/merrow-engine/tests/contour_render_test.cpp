/*
 * Tests how a clip is turned into a drawable contour: thinned pitch curves, note shapes, voices
 * and a time axis in seconds. The first tests feed the point, envelope and conversion helpers
 * hand-made input whose results can be worked out on paper. The ClipContour tests render a real
 * take instead: the suite analyses it once, and each test gets its own project and track to alter
 * before it renders. Rendering reads the stored analysis and never repeats it, so note edits,
 * voices, time maps and levelling can be varied cheaply.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "analysis_fixture.hpp"
#include "merrow-engine/api/demo_take.hpp"
#include "merrow-engine/service/render/contour.hpp"

namespace merrow_engine {
namespace {

// Points sit at frames 0, hop, 2 * hop and so on, all at one pitch. The extra source frame keeps
// the source end beyond the last point: 2800 points at hop 10 end at frame 27990 of 28001.
pitch_core::PitchContour flat_curve(std::size_t points, std::uint64_t hop, float hz = 220.0f) {
  pitch_core::PitchContour c;
  c.source_rate = 44100;
  c.source_frames = points * hop + 1;
  for (std::size_t i = 0; i < points; ++i) c.points.push_back({hz, i * hop});
  return c;
}

TEST(ContourPoints, ThinsLongCurvesToEverySecondPointPlusTheLast) {
  const auto curve = flat_curve(2800, 10);
  const auto map = resample_core::time_map_identity(curve.source_frames);
  // The second value is the clip's start in seconds and the third the rate that turns rendered
  // frames into seconds, so frame 20 is drawn at 20 / 44100 + 0.5.
  const ClipTimeline timeline{&map, 0.5, 44100};
  const auto points = contour_points(curve, {}, timeline, 440.0);
  // A step of two keeps indices 0, 2, ... 2798, which is 1400 points. Index 2799 falls between
  // steps and is added so that the drawn curve still reaches its real end.
  ASSERT_EQ(points.size(), 1401u);
  EXPECT_DOUBLE_EQ(points[1].time, 20.0 / 44100.0 + 0.5);
  EXPECT_DOUBLE_EQ(points.back().time, 27990.0 / 44100.0 + 0.5);
  EXPECT_EQ(points[0].voiced, 1u);
  // Pitch is given in MIDI semitones relative to the tuning reference: 69 + 12 * log2(220 / 440) =
  // 57.
  EXPECT_FLOAT_EQ(points[0].pitch, 57.0f);  // A3
  EXPECT_EQ(points[0].weight, 1.0f);
}

TEST(ContourPoints, HardCutsAndMutedRangesShowAsGaps) {
  const auto curve = flat_curve(20, 100);
  // Source 1000 appears twice, with render positions 1000 and 1500: that is a hard cut leaving 500
  // silent frames. The last marker is the curve's source end, 20 * 100 + 1 = 2001.
  auto map = resample_core::time_map_from_markers(
      {{0, 0}, {1000, 1000}, {1000, 1500}, {2001, 2501}});
  ASSERT_TRUE(map.has_value());
  const ClipTimeline timeline{&*map, 0.0, 1000};
  // The range is in source frames. Read as render frames it would begin at source 1000 and silence
  // point 11, which is expected to be voiced.
  const MutedRange muted[] = {{1500, 1700}};
  const auto points = contour_points(curve, muted, timeline, 440.0);
  // 20 curve points and one gap point where the curve crosses the cut at source 1000.
  ASSERT_EQ(points.size(), 21u);
  EXPECT_EQ(points[10].voiced, 0u);
  EXPECT_EQ(points[10].weight, 0.0f);
  // The gap point sits 0.1 ms after the last point before the cut, so the line stops there instead
  // of slanting across the silence.
  EXPECT_DOUBLE_EQ(points[10].time, points[9].time + 0.0001);
  EXPECT_EQ(points[11].voiced, 1u);  // source 1000 lands at render 1500
  EXPECT_DOUBLE_EQ(points[11].time, 1.5);
  // Source 1500 and 1600 fall in the muted range: unvoiced although the curve has pitch.
  EXPECT_EQ(points[16].voiced, 0u);
  EXPECT_EQ(points[17].voiced, 0u);
  // Index 18 is source 1700, one place later than usual because of the gap point. It is voiced
  // again, so the end of a muted range is exclusive.
  EXPECT_EQ(points[18].voiced, 1u);
}

// Without an overview the envelope is a fixed four-point shape scaled by the note's confidence.
// Full confidence comes out as 0.95, while the 0.5 used further down stays 0.5. With bins, the
// shape is read from the overview and divided by the reference peak.
TEST(NoteEnvelope, BinsGiveTheShapeAndNoBinsTheConfidenceFallback) {
  pitch_core::Note note;
  note.range = {100, 300};
  note.confidence = 1.0f;
  const auto [plain, plain_intensity] = note_envelope(note, nullptr, 1.0f);
  EXPECT_EQ(plain, (std::vector<float>{0.6f * 0.95f, 0.95f, 0.85f * 0.95f, 0.6f * 0.95f}));
  EXPECT_FLOAT_EQ(plain_intensity, 0.95f);

  Waveform overview;
  overview.frames = 1000;
  overview.levels.emplace_back();
  // Ten bins of 100 frames rise in peak from 0.1 to 1.0, so each bin can be told apart by its
  // value. The note [100, 300) covers bins 1 and 2, with peaks 0.2 and 0.3.
  for (std::uint64_t i = 0; i < 10; ++i) {
    overview.levels[0].push_back({i * 100, (i + 1) * 100, 0.1f * static_cast<float>(i + 1), 0.05f});
  }
  const float x = overview_reference_peak(&overview);
  EXPECT_FLOAT_EQ(x, 1.0f);
  const auto [shape, intensity] = note_envelope(note, &overview, x);
  // Two bins are spread over the full number of envelope points, so the size does not depend on
  // the note's length.
  ASSERT_EQ(shape.size(), kEnvelopePoints);
  EXPECT_FLOAT_EQ(shape.front(), 0.2f);  // bins 1..=2
  EXPECT_FLOAT_EQ(shape.back(), 0.3f);
  EXPECT_GT(intensity, 0.1f);
  EXPECT_LE(intensity, 1.0f);

  // An empty note on a bin boundary covers no bin: the fallback, not a read past the bins.
  for (std::uint64_t at : {300u, 1000u}) {
    pitch_core::Note empty;
    // 300 is where bin 2 meets bin 3, and 1000 is the end of the last bin, where no following bin
    // exists.
    empty.range = {at, at};
    empty.confidence = 0.5f;
    const auto [fallback, level] = note_envelope(empty, &overview, x);
    EXPECT_EQ(fallback.size(), 4u) << at;
    EXPECT_FLOAT_EQ(level, 0.5f) << at;
  }
  // At frame 0 the empty note still reads bin 0 (its last bin is taken as b / c there).
  pitch_core::Note origin;
  EXPECT_EQ(note_envelope(origin, &overview, x).first.size(), kEnvelopePoints);
}

// An even count yields the upper of the two middle values, not their mean, and an empty list
// yields 0. Conversion gives no value for a zero or NaN frequency or a zero reference, since the
// logarithm has no usable result there; 880 Hz is an octave above 69, hence 81.
TEST(ContourHelpers, MedianAndMidiConversion) {
  EXPECT_EQ(median_of({}), 0.0f);
  EXPECT_EQ(median_of({3.0f, 1.0f}), 3.0f);
  EXPECT_EQ(median_of({5.0f, 1.0f, 2.0f}), 2.0f);
  EXPECT_FLOAT_EQ(*midi_of_frequency(440.0, 880.0f), 81.0f);
  EXPECT_FALSE(midi_of_frequency(440.0, 0.0f).has_value());
  EXPECT_FALSE(midi_of_frequency(440.0, NAN).has_value());
  EXPECT_FALSE(midi_of_frequency(0.0, 440.0f).has_value());
}

// A sung take analysed with YIN, placed as one clip of a one-track project.
class ClipContour : public ::testing::Test {
 protected:
  // Runs once for the whole suite because analysis is the slow step. The result stays in the
  // session, where SetUp looks it up, so only success is checked here.
  static void SetUpTestSuite() {
    fixture = new test_support::AnalysisFixture();
    auto analysed = analyse_imported_asset(*fixture->engine, *fixture->session, fixture->asset.id, {});
    ASSERT_TRUE(analysed.has_value()) << analysed.error().display();
  }
  static void TearDownTestSuite() {
    delete fixture;
    fixture = nullptr;
  }

  // Project and track are rebuilt for every test, so a test may change them without affecting the
  // next. The track is handed to the renderer directly and is not added to the project.
  void SetUp() override {
    analysis = find_analysis(*fixture->session, fixture->asset.id);
    ASSERT_NE(analysis, nullptr);
    // Tests index the first two notes directly, so a take with too few notes must stop here.
    ASSERT_GE(analysis->notes.notes.size(), 3u);
    project = *session_view(*fixture->session).status.project;
    track = new_track("Lead");
    track.clips.push_back(new_clip(fixture->asset, "Take", 0));
  }

  std::expected<ContourRender, EngineError> render() {
    return render_contour(project, track, track.clips[0], *analysis, nullptr, {});
  }

  static inline test_support::AnalysisFixture* fixture = nullptr;
  std::shared_ptr<const AnalysisResult> analysis;
  Project project;
  Track track;
};

TEST_F(ClipContour, DrawsNotesCurvesAndKeyOfTheClip) {
  auto contour = render();
  ASSERT_TRUE(contour.has_value()) << contour.error().display();
  EXPECT_EQ(contour->notes.size(), analysis->notes.notes.size());
  EXPECT_FALSE(contour->source_curve.empty());
  // Thinning keeps the last point on top of its regular steps, so the count may slightly exceed
  // the nominal maximum.
  EXPECT_LE(contour->source_curve.size(), kContourMaxPoints + 2);
  EXPECT_EQ(contour->project_rate, 44100u);
  EXPECT_EQ(contour->asset_rate, 44100u);
  EXPECT_NEAR(contour->duration, static_cast<double>(fixture->asset.source_frames) / 44100.0, 1e-9);
  ASSERT_FALSE(contour->key.candidates.empty());
  EXPECT_EQ(contour->key.candidates.size(), 24u);
  for (const ContourNote& n : contour->notes) {
    EXPECT_EQ(n.envelope.size(), 4u);  // no overview given
    EXPECT_NEAR(n.corrected_pitch, n.pitch, 0.5f);  // neutral correction
    EXPECT_FALSE(n.edited);
    EXPECT_GT(n.end, n.start);
  }
  // The source and corrected curves match under neutral correction.
  ASSERT_EQ(contour->source_curve.size(), contour->corrected_curve.size());
}

TEST_F(ClipContour, ATunedNoteShowsItsCorrectionAndTarget) {
  const pitch_core::Note& first = analysis->notes.notes[0];
  pitch_core::NoteEdit edit;
  edit.id = first.id;
  // One equal-tempered semitone above the sung centre, which is 100 cents.
  const float up = first.center * std::pow(2.0f, 1.0f / 12.0f);
  edit.target = pitch_core::NoteTarget::tune(up);
  edit.manual_cents = 20.0f;
  edit.parameters.center = 1.0f;
  edit.parameters.flex_cents = 30.0f;
  track.clips[0].note_edits.push_back(edit);
  auto contour = render();
  ASSERT_TRUE(contour.has_value()) << contour.error().display();
  const ContourNote& n = contour->notes[0];
  // Of the 100 cents to the target, the 30 flex cents are left uncorrected, giving 70. The 20
  // manual cents are not part of this figure; they are reported separately and raise the target
  // pitch by 0.2 semitones.
  EXPECT_NEAR(n.correction_cents, 70.0f, 0.01f);
  EXPECT_NEAR(n.target_pitch, n.pitch + 1.0f + 0.2f, 1e-3f);
  EXPECT_EQ(n.manual_cents, 20.0f);
  EXPECT_TRUE(n.edited);
  EXPECT_FALSE(contour->notes[1].edited);
}

TEST_F(ClipContour, VoicesAreAudibleBySoloAndShortClipsLastAQuarterSecond) {
  pitch_core::VoiceSpec first;
  first.id = 1;
  first.asset.bytes = fixture->asset.id.uuid.bytes;
  pitch_core::VoiceSpec second = first;
  second.id = 2;
  second.settings.mix.solo = true;
  // 4410 frames at 44100 Hz are the 0.1 s by which the second voice's intervals must start later.
  second.settings.offset_frames = 4410;
  track.clips[0].voices = {first, second};
  auto contour = render();
  ASSERT_TRUE(contour.has_value()) << contour.error().display();
  ASSERT_EQ(contour->voices.size(), 2u);
  EXPECT_EQ(contour->voices[0].label, "Voice 1");
  EXPECT_EQ(contour->voices[1].label, "Voice 2");
  // A solo on one voice makes the other inaudible, yet its intervals are still produced so it can
  // be drawn.
  EXPECT_FALSE(contour->voices[0].audible);
  EXPECT_TRUE(contour->voices[1].audible);
  ASSERT_FALSE(contour->voices[0].intervals.empty());
  ASSERT_EQ(contour->voices[0].intervals.size(), contour->voices[1].intervals.size());
  EXPECT_NEAR(contour->voices[1].intervals[0].start - contour->voices[0].intervals[0].start, 0.1, 1e-9);

  // Shrinking the clip to 1 ms of render time: the duration is held at 0.25 s and notes
  // shorter than 2 ms on the time axis are left out.
  track.clips[0].voices.clear();
  // 44 frames at 44100 Hz are just under 1 ms, so even a note as long as the take falls below the
  // 2 ms limit.
  auto squeezed = resample_core::time_map_from_markers(
      {{0, 0}, {fixture->asset.source_frames, 44}});
  ASSERT_TRUE(squeezed.has_value());
  track.clips[0].time_map = *squeezed;
  auto tiny = render();
  ASSERT_TRUE(tiny.has_value()) << tiny.error().display();
  EXPECT_EQ(tiny->duration, 0.25);
  EXPECT_TRUE(tiny->notes.empty());
}

// A voice is drawn where it sounds: a fifth above the lead as corrected, so moving a note
// moves the voice's note with it.
TEST_F(ClipContour, VoiceNotesFollowTheCorrectedLead) {
  pitch_core::VoiceSpec fifth;
  fifth.id = 1;
  fifth.asset.bytes = fixture->asset.id.uuid.bytes;
  fifth.mode = pitch_core::FixedHarmony{7};
  track.clips[0].voices = {fifth};
  for (const float moved_cents : {0.0f, 300.0f, -450.0f}) {
    // The track outlives each pass, so the previous edit must go first or the same note would
    // carry two.
    track.clips[0].note_edits.clear();
    if (moved_cents != 0.0f) {
      pitch_core::NoteEdit edit;
      edit.id = analysis->notes.notes.front().id;
      edit.manual_cents = moved_cents;
      track.clips[0].note_edits.push_back(edit);
    }
    auto contour = render();
    ASSERT_TRUE(contour.has_value()) << contour.error().display();
    ASSERT_EQ(contour->voices.size(), 1u);
    ASSERT_FALSE(contour->voices[0].intervals.empty());
    ASSERT_FALSE(contour->notes.empty());
    const ContourInterval& voice = contour->voices[0].intervals[0];
    const ContourNote& lead = contour->notes[0];
    EXPECT_NEAR(voice.start, lead.start, 1e-6) << moved_cents;
    // Moved up 300 cents, the voice must lie 10 semitones above the uncorrected lead. A voice
    // placed from the uncorrected pitch would miss by 3, far outside the tolerance.
    EXPECT_NEAR(voice.pitch, lead.corrected_pitch + 7.0f, 0.1f) << moved_cents;
  }
}

TEST_F(ClipContour, LevellingFollowsTheOverviewIntensities) {
  auto overview = compute_waveform(*fixture->engine, test_support::sung_take(), 420);
  ASSERT_TRUE(overview.has_value()) << overview.error().display();
  for (float leveling : {0.005f, 1.0f}) {
    project.correction.leveling = leveling;
    // Calls the renderer directly because render() passes no overview, and without one the
    // intensities would come from confidence.
    auto contour = render_contour(project, track, track.clips[0], *analysis, &*overview, {});
    ASSERT_TRUE(contour.has_value()) << contour.error().display();
    bool any_offset = false;
    for (const ContourNote& n : contour->notes) {
      EXPECT_EQ(n.envelope.size(), kEnvelopePoints);
      EXPECT_GE(n.intensity, 0.1f);
      EXPECT_LE(n.intensity, 1.0f);
      EXPECT_LE(std::fabs(n.level_offset_db), 8.5f);
      if (leveling < 0.01f) {
        EXPECT_EQ(n.level_offset_db, 0.0f);
      }
      any_offset = any_offset || n.level_offset_db != 0.0f;
    }
    // At full levelling at least one note must really be offset; the limits above alone would also
    // accept all zeros.
    EXPECT_EQ(any_offset, leveling >= 0.01f) << leveling;
  }
}

TEST_F(ClipContour, RefusesWhatItCannotDraw) {
  // Only this test's copy loses its assets. The session's project keeps them, so the cancelled
  // render below cannot fail for a missing asset instead.
  project.assets.clear();
  auto missing = render();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "invalid input: clip references missing audio asset");

  const auto view = session_view(*fixture->session);
  auto unknown = render_clip_contour(view, ClipId{new_uuid()}, nullptr, {});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(), "invalid input: clip not found in project");

  auto cancelled_token = sync_core::cancel_token_new();
  sync_core::cancel(cancelled_token);
  auto cancelled = render_contour(*view.status.project, track, track.clips[0], *analysis, nullptr,
                                  cancelled_token);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, EngineErrorKind::Cancelled);
}

}  // namespace
}  // namespace merrow_engine
