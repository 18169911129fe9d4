/*
 * Checks how a pitch track is cut into notes: where boundaries fall, which short runs survive, how
 * ids are numbered, and which inputs are refused with which message. Most tests build a track from
 * blocks of constant pitch and pass it through a helper that calls segment_notes with default
 * settings, no selection and no spectrum. Expected boundaries are read back from the track's own
 * frame positions. Tests of cancellation and of PCM input call the library directly, since the
 * helper supplies its own token and takes no audio. Inputs with two faults at once pin the order
 * in which the checks run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "pitch-core/notes/note_segmentation.hpp"
#include "pitch-core/notes/note_spectrum.hpp"
#include "pitch_fixtures.hpp"

namespace pitch_core::note_segmentation_test {
namespace {

using Pitches = std::vector<std::optional<float>>;

// Comparisons with NaN are false, so a check written as "below the minimum or above the maximum"
// would let it through; the tests feed it in for that reason.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// `count` frames at `hz` (absent: unvoiced), appended to `p`.
void add(Pitches& p, std::size_t count, std::optional<float> hz) { p.insert(p.end(), count, hz); }

// In order: minimum note length in frames, pitch change in cents, re-attack threshold in dB.
NoteSegmentationSettings app_settings() { return {3, 75.0f, 7.0f}; }

// A new token is made for each call and nobody cancels it, so an error seen through this helper
// comes from the track, settings, selection or spectrum.
std::expected<NoteSequence, NotesError> segment(const PitchTrack& track,
                                                std::optional<SourceSpan> selection = {},
                                                const NoteSegmentationSettings& s = app_settings(),
                                                const NoteSpectrum* spectrum = nullptr) {
  return segment_notes(track, spectrum, selection, s, sync_core::cancel_token_new());
}

// Reduces a sequence to its ranges, so a whole set of boundaries is compared in one expectation,
// without ids or centres.
std::vector<SourceSpan> spans_of(const NoteSequence& seq) {
  std::vector<SourceSpan> spans;
  for (const Note& n : seq.notes) spans.push_back(n.range);
  return spans;
}

// Unvoiced 0..2, 220 Hz 3..22, 330 Hz 23..42, unvoiced 43..45, 262 Hz 46..59, on a
// 44.1 kHz source clock.
PitchTrack three_note_track() {
  Pitches p;
  add(p, 3, std::nullopt);
  add(p, 20, 220.0f);
  add(p, 20, 330.0f);
  add(p, 3, std::nullopt);
  add(p, 14, 262.0f);
  return test::make_track(p, 44100);
}

// At 44.1 kHz one hop is 256 x 44100 / 16000 = 705.6 source frames, not a whole number, so tests
// look positions up instead of multiplying.
std::uint64_t pos(const PitchTrack& t, std::size_t frame) { return t.frames[frame].source_position; }

TEST(NoteSegmentationSettingsTest, RangesAreInclusive) {
  struct Case {
    NoteSegmentationSettings settings;
    bool ok;
  };
  // The first two rows sit on the lower and upper limits of all three settings at once; the
  // refused rows put one setting just outside its range, or make it NaN or 0.
  const Case cases[] = {
      {{2, 30.0f, 2.0f}, true},       {{32, 400.0f, 30.0f}, true},   {{3, 75.0f, 7.0f}, true},
      {{1, 75.0f, 7.0f}, false},      {{33, 75.0f, 7.0f}, false},    {{3, 29.9f, 7.0f}, false},
      {{3, 400.1f, 7.0f}, false},     {{3, 75.0f, 1.99f}, false},    {{3, 75.0f, 30.01f}, false},
      {{3, kNaN, 7.0f}, false},       {{3, 75.0f, kNaN}, false},     {{0, 75.0f, 7.0f}, false},
  };
  const PitchTrack track = three_note_track();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.settings.min_note_frames << " " << c.settings.change_cents
                                    << " " << c.settings.reattack_db);
    // Checked both through the validator and through a segmentation, which has to refuse the same
    // settings itself.
    EXPECT_EQ(validate_note_segmentation_settings(c.settings).has_value(), c.ok);
    auto seq = segment(track, {}, c.settings);
    EXPECT_EQ(seq.has_value(), c.ok);
    // EXPECT does not stop the test, so `!seq` keeps error() from being read on a result that
    // holds a value.
    if (!c.ok && !seq) {
      EXPECT_EQ(seq.error().display(),
                "invalid vocal note input: invalid minimum length, pitch-change or attack threshold");
    }
  }
}

// The checks run in the order settings, track, cancellation, selection. Rows with two faults prove
// each step: a broken track with a cancelled token reports the track, and a cancelled token with a
// bad selection reports the cancellation.
TEST(NoteSegmentationTest, RefusesBadInputInOrder) {
  const PitchTrack good = three_note_track();
  PitchTrack broken = good;
  broken.frames[10].confidence = kNaN;
  PitchTrack no_rate = good;
  no_rate.analysis_rate = 0;  // would divide by zero in the frame period
  const auto set = sync_core::cancel_token_new();
  sync_core::cancel(set);
  const auto fresh = sync_core::cancel_token_new();
  const NoteSegmentationSettings bad_settings{1, 75.0f, 7.0f};
  const std::uint64_t end = good.source_frames;

  // Tracks and tokens are held by pointer, so the locals above must outlive the table.
  struct Case {
    const char* what;
    const PitchTrack* track;
    std::optional<SourceSpan> selection;
    NoteSegmentationSettings settings;
    const sync_core::CancelToken* cancel;
    const char* text;  // nullptr: accepted
  };
  const char* kTrack = "invalid vocal note input: invalid source pitch track";
  const char* kSelection = "invalid vocal note input: note analysis selection is outside the source";
  // Selections are half-open: an end equal to source_frames is accepted and one more is refused,
  // as are start = end and start > end.
  const Case cases[] = {
      {"broken frame", &broken, {}, app_settings(), &fresh, kTrack},
      {"analysis rate 0", &no_rate, {}, app_settings(), &fresh, kTrack},
      {"settings before track", &broken, {}, bad_settings, &fresh,
       "invalid vocal note input: invalid minimum length, pitch-change or attack threshold"},
      {"track before cancellation", &broken, {}, app_settings(), &set, kTrack},
      {"cancelled", &good, {}, app_settings(), &set, "note analysis cancelled"},
      {"cancellation before selection", &good, SourceSpan{0, end + 1}, app_settings(), &set,
       "note analysis cancelled"},
      {"selection to the end", &good, SourceSpan{0, end}, app_settings(), &fresh, nullptr},
      {"one frame beyond", &good, SourceSpan{0, end + 1}, app_settings(), &fresh, kSelection},
      {"empty selection", &good, SourceSpan{500, 500}, app_settings(), &fresh, kSelection},
      {"reversed selection", &good, SourceSpan{600, 500}, app_settings(), &fresh, kSelection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto seq = segment_notes(*c.track, nullptr, c.selection, c.settings, *c.cancel);
    if (c.text == nullptr) {
      EXPECT_TRUE(seq) << seq.error().display();
    } else {
      ASSERT_FALSE(seq);
      EXPECT_EQ(seq.error().display(), c.text);
    }
  }
}

// From 220 to 330 Hz is about 702 cents, far over the 75-cent threshold, so the first run splits
// at frame 23 without any unvoiced frame between the notes.
TEST(NoteSegmentationTest, NotesOfRunsShareBoundariesAndEndAtTheGap) {
  const PitchTrack track = three_note_track();
  auto seq = segment(track);
  ASSERT_TRUE(seq) << seq.error().display();
  EXPECT_EQ(seq->rate, 44100u);
  EXPECT_EQ(seq->source_frames, track.source_frames);
  // The first note ends where the second starts; the second at the first unvoiced frame;
  // the last run reaches the track's end and so the source's end.
  EXPECT_EQ(spans_of(*seq), (std::vector<SourceSpan>{{pos(track, 3), pos(track, 23)},
                                                     {pos(track, 23), pos(track, 43)},
                                                     {pos(track, 46), track.source_frames}}));
  ASSERT_EQ(seq->notes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seq->notes[i].id, NoteId{i + 1});
  // Ids count up from 1, so next_id is the number of notes plus one.
  EXPECT_EQ(seq->next_id, 4u);
  EXPECT_FLOAT_EQ(seq->notes[0].center, 220.0f);
  EXPECT_FLOAT_EQ(seq->notes[1].center, 330.0f);
  EXPECT_FLOAT_EQ(seq->notes[2].center, 262.0f);
  EXPECT_TRUE(validate_note_sequence(*seq));
}

TEST(NoteSegmentationTest, SelectionCutsRunsAtItsEnds) {
  const PitchTrack track = three_note_track();
  // From just after frame 10 to just after frame 30: frames 11 ..= 30 are selected.
  const SourceSpan selection{pos(track, 10) + 1, pos(track, 30) + 5};
  auto seq = segment(track, selection);
  ASSERT_TRUE(seq) << seq.error().display();
  // The two ends behave differently: the first note starts at the first selected frame, not at
  // selection.start, while the last is cut exactly at selection.end because its run goes on beyond
  // it.
  EXPECT_EQ(spans_of(*seq), (std::vector<SourceSpan>{{pos(track, 11), pos(track, 23)},
                                                     {pos(track, 23), selection.end}}));
  EXPECT_EQ(seq->next_id, 3u);
  // A selection holding only unvoiced frames finds nothing.
  auto gap = segment(track, SourceSpan{pos(track, 43), pos(track, 46)});
  ASSERT_TRUE(gap);
  EXPECT_TRUE(gap->notes.empty());
  EXPECT_EQ(gap->next_id, 1u);
}

// Finding no notes is a success, not an error, and the sequence still carries the track's rate and
// length. The parentheses in Pitches(40) make 40 empty optionals.
TEST(NoteSegmentationTest, TrackWithoutVoicedFramesGivesAnEmptySequence) {
  const PitchTrack track = test::make_track(Pitches(40), 48000);
  auto seq = segment(track);
  ASSERT_TRUE(seq);
  EXPECT_TRUE(seq->notes.empty());
  EXPECT_EQ(seq->next_id, 1u);
  EXPECT_EQ(seq->rate, 48000u);
  EXPECT_EQ(seq->source_frames, track.source_frames);
}

TEST(NoteSegmentationTest, ShortRunsNeedHighConfidence) {
  // With m = 6, a run of `length` frames between unvoiced frames; one of its frames has
  // confidence `weakest`, the others 0.9.
  struct Case {
    std::size_t length;
    float weakest;
    std::size_t notes;
  };
  // With four frames the limit lies between 0.87 and 0.88. Two confident frames are enough, but
  // one is not, even at confidence 1. At six frames the run reaches the minimum length, and a
  // frame at 0.1 no longer matters.
  const Case cases[] = {
      {4, 0.9f, 1}, {4, 0.88f, 1}, {4, 0.87f, 0}, {2, 0.9f, 1}, {1, 1.0f, 0}, {6, 0.1f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " frames, weakest " << c.weakest);
    Pitches p;
    add(p, 2, std::nullopt);
    add(p, c.length, 300.0f);
    add(p, 2, std::nullopt);
    PitchTrack track = test::make_track(p, 16000, 0.9f);
    // The run starts at index 2, so this picks a frame inside it: frame 4 for a length of 4, and
    // frame 2, the only one, for a length of 1.
    track.frames[2 + c.length / 2].confidence = c.weakest;
    auto seq = segment(track, {}, {6, 75.0f, 7.0f});
    ASSERT_TRUE(seq) << seq.error().display();
    ASSERT_EQ(seq->notes.size(), c.notes);
    if (c.notes == 1) {
      EXPECT_EQ(seq->notes[0].range, (SourceSpan{pos(track, 2), pos(track, 2 + c.length)}));
    }
  }
}

TEST(NoteSegmentationTest, SpectrumOnsetsFindReattacks) {
  // One pitch throughout, a dip of 0.6 R before frame 20: a re-attack only together with
  // a spectral onset there.
  Pitches p;
  add(p, 40, 250.0f);
  PitchTrack track = test::make_track(p);
  // 0.6 x 7 dB = 4.2 dB, short of the 7 dB threshold, so the dip alone must not split the note.
  track.frames[19].level_dbfs -= 4.2f;

  // The voiced flags, flux length, rates, hop and source length must all match the track, or the
  // spectrum is refused before its onset is used.
  NoteSpectrum spectrum;
  spectrum.voiced.assign(40, true);
  spectrum.flux.assign(40, 0.02f);
  spectrum.flux[20] = 0.6f;
  spectrum.source_frames = track.source_frames;
  spectrum.source_rate = track.source_rate;
  spectrum.analysis_rate = track.analysis_rate;
  spectrum.analysis_hop = track.analysis_hop;

  auto without = segment(track);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->notes.size(), 1u);
  auto with = segment(track, {}, app_settings(), &spectrum);
  ASSERT_TRUE(with) << with.error().display();
  // The second note begins at the dip in frame 19, one frame before the flux peak at 20.
  EXPECT_EQ(spans_of(*with), (std::vector<SourceSpan>{{0, pos(track, 19)},
                                                      {pos(track, 19), track.source_frames}}));
  // The onsets are taken from one frame before the selection on: a selection starting at
  // frame 10 still sees the onset at frame 20.
  auto selected = segment(track, SourceSpan{pos(track, 10), track.source_frames}, app_settings(),
                          &spectrum);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->notes.size(), 2u);
}

TEST(NoteSegmentationTest, RefusesTheSpectrumOfAnotherTrack) {
  const PitchTrack track = three_note_track();
  NoteSpectrum spectrum;
  for (const PitchFrame& f : track.frames) spectrum.voiced.push_back(f.pitch.has_value());
  spectrum.flux.assign(track.frames.size(), 0.0f);
  spectrum.source_frames = track.source_frames;
  spectrum.source_rate = track.source_rate;
  spectrum.analysis_rate = track.analysis_rate;
  spectrum.analysis_hop = track.analysis_hop;
  // The unchanged spectrum has to pass first; otherwise the refusals below would not show that the
  // single change caused them.
  ASSERT_TRUE(segment(track, {}, app_settings(), &spectrum));

  struct Case {
    const char* what;
    void (*change)(NoteSpectrum&);
  };
  // Frames 0 and 45 are unvoiced in the track, so setting their flags creates a real mismatch;
  // frame 0 also shows that the comparison includes the first frame.
  const Case cases[] = {
      {"source one frame longer", [](NoteSpectrum& s) { ++s.source_frames; }},
      {"another source rate", [](NoteSpectrum& s) { s.source_rate = 48000; }},
      {"another analysis rate", [](NoteSpectrum& s) { s.analysis_rate = 8000; }},
      {"another hop", [](NoteSpectrum& s) { s.analysis_hop = 128; }},
      {"one flux value short", [](NoteSpectrum& s) { s.flux.pop_back(); }},
      {"a voiced flag differs", [](NoteSpectrum& s) { s.voiced[45] = true; }},
      {"the first voiced flag differs", [](NoteSpectrum& s) { s.voiced[0] = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case alters its own copy, so changes do not add up from row to row.
    NoteSpectrum other = spectrum;
    c.change(other);
    auto seq = segment(track, {}, app_settings(), &other);
    ASSERT_FALSE(seq);
    EXPECT_EQ(seq.error().display(),
              "invalid vocal note input: note spectrum differs from the pitch track's voiced grid");
  }
}

TEST(NoteSegmentationTest, FromPcmChecksTheSourceAfterTheTrack) {
  const PitchTrack track = three_note_track();
  pcm_core::AudioBuffer source;
  source.layout = pcm_core::ChannelLayout::mono();
  source.sample_rate = 44100;
  // One sample short of the track's source length, the smallest mismatch there can be.
  source.samples.assign(track.source_frames - 1, 0.0f);
  const auto cancel = sync_core::cancel_token_new();
  auto seq = segment_notes_from_pcm(track, source, {}, app_settings(), cancel);
  ASSERT_FALSE(seq);
  EXPECT_EQ(seq.error().display(),
            "invalid vocal note input: note spectrum source differs from pitch analysis");

  // The source is still too short here, so the track message proves that the track is checked
  // first. A track with no frames is invalid, unlike one whose frames are all unvoiced.
  PitchTrack broken = track;
  broken.frames.clear();
  auto first = segment_notes_from_pcm(broken, source, {}, app_settings(), cancel);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "invalid vocal note input: invalid source pitch track");

  // Silent PCM of the right length: onsets all 0, the same notes as without any.
  source.samples.push_back(0.0f);
  auto silent = segment_notes_from_pcm(track, source, {}, app_settings(), cancel);
  ASSERT_TRUE(silent) << silent.error().display();
  EXPECT_EQ(*silent, *segment(track));
}

}  // namespace
}  // namespace pitch_core::note_segmentation_test
