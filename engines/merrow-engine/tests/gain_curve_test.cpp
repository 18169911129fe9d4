/*
 * Tests how a lead render turns loudness decisions into gain segments and those segments into
 * changed samples. Note gain edits, levelling offsets and mutes for removed notes are checked
 * through the functions that compute them, and edits and mutes also through a whole render plan
 * built from a small request. Further tests apply finished curves to audio blocks, compare two
 * curves or formant lanes for spans that changed, and build formant regions for single notes.
 * Frame ranges are half-open: a range covers its start frame but not its end frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "merrow-engine/service/render/gain.hpp"

namespace merrow_engine {
namespace {

pitch_core::Note gain_curve_note(std::uint64_t id, std::uint64_t start, std::uint64_t end) {
  pitch_core::Note n;
  n.id = pitch_core::NoteId{id};
  n.range = {start, end};
  n.center = 261.63f;
  n.confidence = 0.9f;
  return n;
}

pitch_core::NoteSequence sequence(std::vector<pitch_core::Note> notes, std::uint64_t frames = 48000) {
  pitch_core::NoteSequence s;
  s.rate = 48000;
  s.source_frames = frames;
  // Hand-made note ids must stay below this value, so that the next free id does not collide with
  // a note already in the sequence.
  s.next_id = 100;
  s.notes = std::move(notes);
  return s;
}

std::shared_ptr<const pcm_core::AudioBuffer> constant_source(std::uint32_t rate, std::size_t frames,
                                                             float value = 0.25f) {
  auto pcm = std::make_shared<pcm_core::AudioBuffer>();
  pcm->sample_rate = rate;
  pcm->samples.assign(frames, value);
  return pcm;
}

// A request whose clip owns `own` notes over an analysis with `detected` notes; a gain edit
// on gain_curve_note 1 when `gain_db` is given.
LeadRenderRequest request_with(std::optional<float> gain_db,
                               std::optional<pitch_core::NoteSequence> own = std::nullopt,
                               pitch_core::NoteSequence detected = sequence({gain_curve_note(1, 1000, 5000)})) {
  LeadRenderRequest r;
  // Source audio, note sequence and pitch data all describe one second at 48 kHz. Keep the three
  // in step when changing a rate or length here.
  r.source = constant_source(48000, 48000);
  r.clip.notes = std::move(own);
  auto analysis = std::make_shared<AnalysisResult>();
  analysis->notes = std::move(detected);
  analysis->pitch.source_rate = 48000;
  analysis->pitch.source_frames = 48000;  // unvoiced throughout: no frames
  r.analysis = analysis;
  if (gain_db) {
    pitch_core::NoteEdit edit;
    edit.id = pitch_core::NoteId{1};
    edit.gain_db = *gain_db;
    // The same edit goes into the clip and into the correction, so both lists agree whichever one
    // a planning step reads.
    r.clip.note_edits.push_back(edit);
    r.correction.note_edits.push_back(edit);
  }
  return r;
}

// The cancel token is new for each call and is not cancelled here, so a failed plan comes from the
// request itself.
std::expected<LeadRenderPlan, EngineError> gain_plan(const LeadRenderRequest& r) {
  return build_lead_render_plan(r, sync_core::cancel_token_new());
}

TEST(GainCurve, NoteGainEditsMakeSegmentsAboveTheThresholdWithinTheLimits) {
  struct Row {
    float edit_db;
    float leveling_db;
    std::optional<float> gain;  // none: no segment
  };
  // Edit and levelling offset add up in dB, and the sum is held between -24 and +12 dB before it
  // becomes a linear factor: 12 + 8.5 = 20.5 gives 12 dB, and -24 - 8.5 = -32.5 gives -24 dB. A
  // sum of 0.01 dB in either direction makes no segment, while 0.02 dB does. A NaN edit counts as
  // 0 dB, so 3 dB of levelling still comes through.
  const Row rows[] = {
      {0.01f, 0.0f, std::nullopt},
      {-0.01f, 0.0f, std::nullopt},
      {0.02f, 0.0f, std::pow(10.0f, 0.02f / 20.0f)},
      {30.0f, 0.0f, std::pow(10.0f, 12.0f / 20.0f)},
      {-40.0f, 0.0f, std::pow(10.0f, -24.0f / 20.0f)},
      {12.0f, 8.5f, std::pow(10.0f, 12.0f / 20.0f)},
      {-24.0f, -8.5f, std::pow(10.0f, -24.0f / 20.0f)},
      {NAN, 0.0f, std::nullopt},
      {NAN, 3.0f, std::pow(10.0f, 3.0f / 20.0f)},
  };
  const auto notes = sequence({gain_curve_note(1, 1000, 5000)});
  for (const Row& row : rows) {
    pitch_core::NoteEdit edit;
    edit.id = pitch_core::NoteId{1};
    edit.gain_db = row.edit_db;
    // Offsets run parallel to the notes, one entry per note, so a single note needs a single
    // offset.
    const float offsets[] = {row.leveling_db};
    const auto segments = note_gain_segments(notes.notes, std::span(&edit, 1), offsets);
    if (!row.gain) {
      EXPECT_TRUE(segments.empty()) << row.edit_db;
      continue;
    }
    ASSERT_EQ(segments.size(), 1u) << row.edit_db;
    EXPECT_EQ(segments[0].start, 1000u);
    EXPECT_EQ(segments[0].end, 5000u);
    EXPECT_FLOAT_EQ(segments[0].gain, *row.gain) << row.edit_db << " " << row.leveling_db;
  }

  // Through the whole plan: +0.01 dB leaves the curve empty, +0.02 dB makes the segment.
  for (float edit_db : {0.01f, 0.02f}) {
    auto plan = gain_plan(request_with(edit_db));
    ASSERT_TRUE(plan.has_value()) << edit_db << ": " << plan.error().display();
    EXPECT_EQ(plan->gain.segments.size(), edit_db > 0.015f ? 1u : 0u) << edit_db;
  }
}

TEST(GainCurve, RemovedNotesAreMutedFrom440Frames) {
  // The clip's own notes drop the detected gain_curve_note entirely; 439 frames stay audible.
  for (std::uint64_t length : {439u, 440u}) {
    // An empty own sequence differs from an absent one: the clip has its own notes and none of the
    // detected ones are left, so the detected range counts as removed.
    auto plan = gain_plan(request_with(std::nullopt, sequence({}), sequence({gain_curve_note(1, 1000, 1000 + length)})));
    ASSERT_TRUE(plan.has_value()) << plan.error().display();
    if (length == 439) {
      EXPECT_TRUE(plan->gain.segments.empty());
    } else {
      ASSERT_EQ(plan->gain.segments.size(), 1u);
      EXPECT_EQ(plan->gain.segments[0], (GainSegment{1000, 1440, 0.0f}));
    }
  }
  // A detected gain_curve_note split by a kept gain_curve_note leaves only the long uncovered pieces.
  const auto original = sequence({gain_curve_note(1, 0, 3000)});
  const auto current = sequence({gain_curve_note(2, 300, 1000), gain_curve_note(3, 1500, 2700)});
  // The kept notes leave three gaps in 0 to 3000: 0 to 300, 1000 to 1500 and 2700 to 3000. The
  // middle gap has 500 frames and passes the 440-frame minimum; the outer two have 300 each and
  // stay audible.
  EXPECT_EQ(removed_note_ranges(&current, &original), (std::vector<FrameSpan>{{1000, 1500}}));
  // With either sequence missing there is nothing to compare, so no range counts as removed.
  EXPECT_TRUE(removed_note_ranges(nullptr, &original).empty());
  EXPECT_TRUE(removed_note_ranges(&current, nullptr).empty());
}

TEST(GainCurve, OriginalSourceGivesTheEmptyPlanWithoutAnAnalysis) {
  LeadRenderRequest r = request_with(6.0f);
  r.analysis = nullptr;
  r.correction.base.center = 1.0f;  // pitch work that would need an analysis
  // Original audio bypasses the corrections, so the 6 dB edit and the pitch centre are ignored and
  // the missing analysis does no harm.
  r.render_source = RenderSource::Original;
  auto plan = gain_plan(r);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  EXPECT_TRUE(plan->gain.segments.empty());
  EXPECT_FALSE(plan->pitch.has_value());
  EXPECT_EQ(plan->formant, nullptr);
  EXPECT_EQ(plan->rate, 48000u);

  // The same request becomes an error once the corrected sound is asked for, because its pitch
  // work cannot be planned without an analysis.
  r.render_source = RenderSource::Corrected;
  auto refused = gain_plan(r);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "invalid input: analyze the clip asset before applying pitch edits");

  // The analysis is still missing here, so this also fixes the order of the checks: the zero rate
  // is reported first.
  r.source = constant_source(0, 10);
  auto no_rate = gain_plan(r);
  ASSERT_FALSE(no_rate.has_value());
  EXPECT_EQ(no_rate.error().display(), "invalid input: zero source rate");
}

TEST(GainCurve, LevellingPullsNotesTowardTheMedianWithinItsLimit) {
  auto pcm = std::make_shared<pcm_core::AudioBuffer>();
  pcm->sample_rate = 48000;
  pcm->samples.assign(30000, 0.0f);
  const float levels[] = {0.01f, 0.2f, 0.4f};
  for (std::size_t n = 0; n < 3; ++n) {
    for (std::size_t k = n * 10000; k < (n + 1) * 10000; ++k) pcm->samples[k] = levels[n];
  }
  const auto notes = sequence({gain_curve_note(1, 0, 10000), gain_curve_note(2, 10000, 20000), gain_curve_note(3, 20000, 30000)});
  // The levels lie far apart, so the zeros show that an amount as small as 0.005 counts as no
  // levelling at all.
  EXPECT_EQ(note_leveling_offsets(*pcm, notes.notes, 0.005f), (std::vector<float>{0, 0, 0}));
  const auto full = note_leveling_offsets(*pcm, notes.notes, 1.0f);
  ASSERT_EQ(full.size(), 3u);
  // The median of the three levels is 0.2. The first note is 20 * log10(0.2 / 0.01), about 26 dB,
  // below it; 85% of that is about 22 dB, which the 8.5 dB limit cuts off. The third note is about
  // 6 dB above the median and comes down by about 5.1 dB, inside the limit.
  EXPECT_FLOAT_EQ(full[0], 8.5f);  // far below the median: raised to the limit
  EXPECT_FLOAT_EQ(full[1], 0.0f);  // the median itself
  EXPECT_NEAR(full[2], 20.0f * std::log10(0.2f / 0.4f) * 0.85f, 1e-5f);
}

// The levelling law the gain curve and the contour's gain_curve_note offsets share.
TEST(GainCurve, LevellingOffsetScalesWithTheAmountWithinItsLimit) {
  // NaN and negative amounts switch levelling off, and amounts above 1 count as 1.
  EXPECT_EQ(leveling_amount(std::nanf("")), 0.0f);
  EXPECT_EQ(leveling_amount(-1.0f), 0.0f);
  EXPECT_EQ(leveling_amount(2.0f), 1.0f);
  struct Case {
    float reference, level, amount, offset;
  };
  // The limit is 8.5 dB times the amount, with a floor of 0.5 dB: amount 0.5 gives 4.25 dB, while
  // amount 0.05 would give 0.425 dB and is lifted to 0.5 dB.
  for (const Case c : {
           Case{0.4f, 0.2f, 1.0f, 20.0f * std::log10(2.0f) * 0.85f},  // inside the limit
           Case{0.4f, 0.001f, 1.0f, 8.5f},                            // raised to the limit
           Case{0.001f, 0.4f, 0.5f, -4.25f},                          // lowered to it
           Case{0.4f, 0.001f, 0.05f, 0.5f},                           // the limit is at least 0.5 dB
           Case{0.3f, 0.3f, 1.0f, 0.0f},
       }) {
    EXPECT_NEAR(leveling_offset_db(c.reference, c.level, c.amount), c.offset, 1e-5f)
        << c.reference << " " << c.level << " " << c.amount;
  }
}

TEST(GainCurve, ApplyingACurveUsesRaisedCosineEdgesAndClamps) {
  // At 48 kHz the edge is 288 frames.
  GainCurve mute{{{1000, 3000, 0.0f}}};
  pcm_core::AudioBuffer block;
  block.sample_rate = 48000;
  block.samples.assign(4000, 0.5f);
  apply_gain_curve(mute, block, 0, 48000);
  EXPECT_EQ(block.samples[999], 0.5f);
  EXPECT_EQ(block.samples[1000], 0.5f);                // distance 0: factor 1
  EXPECT_NEAR(block.samples[1144], 0.25f, 1e-6f);      // half way through the edge
  EXPECT_EQ(block.samples[1288], 0.0f);
  EXPECT_EQ(block.samples[2711], 0.0f);
  // Distance at the end is counted back from the last frame, 2999, not from 3000: 2999 - 2855 =
  // 144, half of the 288-frame edge, so the factor is 0.5 as at frame 1144.
  EXPECT_NEAR(block.samples[2855], 0.25f, 1e-6f);      // mirrored at the end
  EXPECT_EQ(block.samples[3000], 0.5f);                // the end frame takes gain 1

  // A 100-frame segment lies wholly inside its edges (H = 50); the block's first frame
  // counts from its position in the source.
  GainCurve short_boost{{{500, 600, 2.0f}}};
  pcm_core::AudioBuffer stereo;
  stereo.layout = pcm_core::ChannelLayout::stereo();
  stereo.sample_rate = 48000;
  stereo.samples.assign(2 * 200, 0.7f);
  apply_gain_curve(short_boost, stereo, 450, 48000);
  EXPECT_EQ(stereo.samples[2 * 50], 0.7f);  // frame 500, distance 0
  // Block frame 99 is source frame 549, 49 frames into the segment. The raised cosine has reached
  // about 0.999 there, so the factor is about 1.999 and 0.7 becomes about 1.4, which is clamped to
  // 1.0.
  const float mid = 0.7f * static_cast<float>(1.0 + (0.5 - 0.5 * std::cos(M_PI * 49.0 / 50.0)));
  EXPECT_EQ(stereo.samples[2 * 99], std::min(mid, 1.0f));
  EXPECT_EQ(stereo.samples[2 * 99 + 1], stereo.samples[2 * 99]);

  GainCurve doubled{{{0, 10000, 2.0f}}};
  pcm_core::AudioBuffer loud;
  loud.sample_rate = 48000;
  loud.samples.assign(1000, 0.7f);
  // The block starts at source frame 1000, well past the opening edge, so the full factor of 2
  // applies and 1.4 is clamped to 1.0.
  apply_gain_curve(doubled, loud, 1000, 48000);
  EXPECT_EQ(loud.samples[500], 1.0f);

  // gain_at returns the segment's flat gain without the edges: frame 2999 reads 0 here, although
  // applying the curve leaves that frame almost untouched.
  EXPECT_EQ(gain_at(mute, 2999), 0.0f);
  EXPECT_EQ(gain_at(mute, 3000), 1.0f);
  EXPECT_EQ(gain_at(mute, 999), 1.0f);
}

TEST(GainCurve, ChangesReportTheSegmentsWhoseGainDiffers) {
  const GainCurve a{{{0, 100, 0.5f}, {200, 300, 2.0f}, {400, 500, 0.0f}}};
  GainCurve b = a;
  EXPECT_TRUE(gain_curve_changes(a, b).empty());
  b.segments[1].gain = 1.5f;
  EXPECT_EQ(gain_curve_changes(a, b), (std::vector<FrameSpan>{{200, 300}}));
  // A segment present in just one of the curves counts as changed over its whole range.
  b.segments.pop_back();
  EXPECT_EQ(gain_curve_changes(a, b), (std::vector<FrameSpan>{{200, 300}, {400, 500}}));

  const NoteRegion regions_a[] = {{10, 20, {3.0f, 1.0f, 0.0f}}};
  const NoteRegion regions_b[] = {{10, 20, {3.0f, 1.0f, 0.0f}}, {30, 40, {-2.0f, 0.5f, 0.0f}}};
  const FormantLane lane_a{regions_a, {0.0f, 1.0f, 0.0f}};
  const FormantLane lane_b{regions_b, {0.0f, 1.0f, 0.0f}};
  EXPECT_EQ(lane_changes(lane_a, lane_b), (std::vector<FrameSpan>{{30, 40}}));
  // Frame 35 lies in the region and takes its value; frame 40 is the region's end and falls back
  // to the lane's base value.
  EXPECT_EQ(lane_value_at(lane_b, 35).shift_semitones, -2.0f);
  EXPECT_EQ(lane_value_at(lane_b, 40).shift_semitones, 0.0f);
}

TEST(GainCurve, FormantWorkBuildsNoteRegionsOverTheProjectValues) {
  LeadRenderRequest r = request_with(std::nullopt, std::nullopt,
                                     sequence({gain_curve_note(1, 1000, 5000), gain_curve_note(2, 6000, 9000)}));
  NoteFormant entry;
  entry.note = pitch_core::NoteId{2};
  entry.settings = {10.0f, 0.5f, 1.0f};
  r.clip.note_formants.push_back(entry);
  r.formant = {4.0f, 1.0f, 0.0f};
  auto plan = gain_plan(r);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  ASSERT_NE(plan->formant, nullptr);
  EXPECT_EQ(plan->formant_settings, (LaneValue{4.0f, 1.0f, 0.0f}));
  ASSERT_EQ(plan->note_regions.size(), 1u);
  // The note's shift of 10 semitones adds to the project's 4, and the sum of 14 is limited to 12.
  // Note 1 has no entry of its own, so it gets no region and follows the project values.
  EXPECT_EQ(plan->note_regions[0], (NoteRegion{6000, 9000, {12.0f, 0.5f, 1.0f}}));

  // A project shift beyond 12 semitones is refused, not limited as the combined note value is.
  r.formant = {13.0f, 1.0f, 0.0f};
  auto refused = gain_plan(r);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EngineErrorKind::Formant);
}

}  // namespace
}  // namespace merrow_engine
