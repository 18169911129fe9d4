/*
 * Checks what compute_change_set reports between two document states: the frame ranges touched,
 * the flags for name, settings and rate, and the sets of changed tracks, clips, assets and
 * analyses. The main test drives a table in which an edit is applied to a copy of a starting
 * project, and both are wrapped by new_document_state before the comparison. Separate tests cover
 * analyses, assets and the lower-level add_note_span and union_ranges. Expected ranges rest on the
 * positions in the shared fixture project and notes, so moving those fixtures means recomputing
 * the numbers here.
 */
#include "merrow-engine/domain/change_set.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/formant/formant_plan.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "session_fixtures.hpp"

namespace merrow_engine {
namespace {

using Ranges = std::vector<FrameExtent>;

// The expected ranges below place note 1 at frames 24000 to 28800 and note 2 at 48000 to 52800.
// The automatic flag matters because the same split of a note is expected to touch the whole clip
// when it is set, and only the note's surroundings when it is not.
Project with_notes(bool automatic) {
  Project project = test_support::fixture_project();
  project.tuning.automatic = automatic;
  project.tracks[0].clips[0].notes = test_support::fixture_notes();
  return project;
}

resample_core::TimeMap markers(std::vector<WarpMarker> list) {
  auto map = resample_core::time_map_from_markers(std::move(list));
  EXPECT_TRUE(map.has_value());
  return *map;
}

// Natural engine at 48 kHz: 20 ms = 960 frames, pad = max(384, 1707) + 2 x 1707 = 5121.
constexpr std::uint64_t kNoteMargin = 960 + 5121;

// One row of the edit table. The members after ranges are filled by position and default to
// "unchanged", so a row lists them only as far as the last one it needs: "false, true, true" means
// name unchanged, settings and rate changed. The last two are the expected sizes of the changed
// track and clip sets, not indices.
struct EditCase {
  std::string what;
  std::function<Project()> before;
  std::function<void(Project&)> change;
  Ranges ranges;
  bool name = false;
  bool settings = false;
  bool rate = false;
  std::size_t tracks = 0;
  std::size_t clips = 0;
};

TEST(ChangeSet, RangesAndFlagsOfTypicalEdits) {
  const auto plain = [] { return test_support::fixture_project(); };
  const auto manual = [] { return with_notes(false); };
  const auto automatic = [] { return with_notes(true); };
  const auto warped = [] {
    Project p = with_notes(false);
    p.tracks[0].clips[0].time_map = markers(
        {{0, 0}, {24000, 24000}, {48000, 48000}, {72000, 72000}, {96000, 96000}});
    return p;
  };
  // The id and cents are captured by value because the returned function runs later, from the
  // table loop, when the parameters of this call are gone.
  const auto edit_note = [](pitch_core::NoteId id, float cents) {
    return [id, cents](Project& p) {
      pitch_core::NoteEdit edit;
      edit.id = id;
      edit.manual_cents = cents;
      p.tracks[0].clips[0].note_edits.push_back(edit);
    };
  };
  // Ranges cover both the old and the new place of an edit. A clip moved from 0 to 48000 covers 0
  // to 96000 and 48000 to 144000, which overlap and become one range; moved to 200000, the two
  // stay apart. After a rate change, the range is counted in frames of the new rate: 96000 x 44100
  // / 48000 = 88200.
  const std::vector<EditCase> cases = {
      {"rename the project", plain, [](Project& p) { p.name = "Other"; }, {}, true},
      {"render rate", plain, [](Project& p) { p.render.sample_rate = 44100; },
       {{0, 88200}}, false, true, true},
      {"export settings", plain,
       [](Project& p) { p.export_settings.sample_rate = 44100; }, {}, false,
       true},
      {"add a track", plain, [](Project& p) { p.tracks.push_back(new_track("Harmony")); },
       {{0, 96000}}, false, false, false, 1},
      {"solo", plain, [](Project& p) { p.tracks[0].solo = true; }, {}, false, false, false, 1},
      {"mute", plain, [](Project& p) { p.tracks[0].mute = true; }, {{0, 96000}}, false, false,
       false, 1},
      {"move a clip", plain, [](Project& p) { p.tracks[0].clips[0].position = 48000; },
       {{0, 144000}}, false, false, false, 1, 1},
      {"move a clip far", plain, [](Project& p) { p.tracks[0].clips[0].position = 200000; },
       {{0, 96000}, {200000, 296000}}, false, false, false, 1, 1},
      {"rename a clip", plain, [](Project& p) { p.tracks[0].clips[0].name = "Take 2"; }, {},
       false, false, false, 1, 1},
      {"one note edit", manual, edit_note(pitch_core::NoteId{1}, 30.0f),
       {{24000 - kNoteMargin, 28800 + kNoteMargin}}, false, false, false, 1, 1},
      {"one note edit under automatic tuning", automatic, edit_note(pitch_core::NoteId{2}, 30.0f),
       {{48000 - kNoteMargin, 52800 + kNoteMargin}}, false, false, false, 1, 1},
      {"two edited notes whose spans touch",
       [] {
         Project p = with_notes(false);
         // Places note 2 so that the two widened spans meet exactly. With a margin of 6081, note 1
         // reaches up to 28800 + 6081 = 34881, and note 2 starts at 40962 and reaches down to
         // 40962 - 6081 = 34881. Touching ranges join, so one range is expected.
         p.tracks[0].clips[0].notes->notes[1].range = {28800 + 2 * kNoteMargin,
                                                      33600 + 2 * kNoteMargin};
         return p;
       },
       [&](Project& p) {
         edit_note(pitch_core::NoteId{1}, 10.0f)(p);
         edit_note(pitch_core::NoteId{2}, 10.0f)(p);
       },
       {{24000 - kNoteMargin, 33600 + 3 * kNoteMargin}}, false, false, false, 1, 1},
      {"split under automatic tuning", automatic,
       [](Project& p) {
         auto& notes = *p.tracks[0].clips[0].notes;
         // The tail is copied before the first half is cut, so it keeps the old end of 28800. It
         // goes in right after the first half to keep the notes in time order, and next_id moves
         // past the id it takes.
         pitch_core::Note tail = notes.notes[0];
         notes.notes[0].range.end = 26400;
         tail.id = pitch_core::NoteId{3};
         tail.range.start = 26400;
         notes.notes.insert(notes.notes.begin() + 1, tail);
         notes.next_id = 4;
       },
       {{0, 96000}}, false, false, false, 1, 1},
      {"split under manual tuning", manual,
       [](Project& p) {
         auto& notes = *p.tracks[0].clips[0].notes;
         // The same split as above, but without automatic tuning only the old note's span and its
         // margin are expected.
         pitch_core::Note tail = notes.notes[0];
         notes.notes[0].range.end = 26400;
         tail.id = pitch_core::NoteId{3};
         tail.range.start = 26400;
         notes.notes.insert(notes.notes.begin() + 1, tail);
         notes.next_id = 4;
       },
       {{24000 - kNoteMargin, 28800 + kNoteMargin}}, false, false, false, 1, 1},
      {"move one warp marker", warped,
       [](Project& p) {
         // Only the middle marker moves, from 48000 to 48480. That alters the two segments beside
         // it, so the range runs between the neighbouring markers, 24000 and 72000, plus 240
         // frames on each side.
         p.tracks[0].clips[0].time_map = markers(
             {{0, 0}, {24000, 24000}, {48000, 48480}, {72000, 72000}, {96000, 96000}});
       },
       {{24000 - 240, 72000 + 240}}, false, false, false, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Project before = c.before();
    Project after = before;
    c.change(after);
    // An edit that leaves the project invalid stops the test here, so a mistake in a table row
    // isn't mistaken for a wrong change set.
    ASSERT_TRUE(validate_project(after)) << validate_project(after).error().display();
    auto changes = compute_change_set(new_document_state(before), new_document_state(after));
    ASSERT_TRUE(changes) << changes.error().display();
    EXPECT_EQ(changes->ranges, c.ranges);
    EXPECT_EQ(changes->name_changed, c.name);
    EXPECT_EQ(changes->settings_changed, c.settings);
    EXPECT_EQ(changes->sample_rate_changed, c.rate);
    EXPECT_EQ(changes->changed_tracks.size(), c.tracks);
    EXPECT_EQ(changes->changed_clips.size(), c.clips);
    EXPECT_TRUE(changes->changed_assets.empty());
  }
}

TEST(ChangeSet, AnalysesCountByIdentity) {
  Project project = test_support::fixture_project();
  const AssetId asset = project.assets[0].id;
  DocumentState before = new_document_state(project);
  DocumentState after = before;
  auto analysis = std::make_shared<AnalysisResult>();
  analysis->asset = asset;
  after.analyses[asset] = analysis;
  auto stored = compute_change_set(before, after);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->changed_analyses, std::set<AssetId>{asset});
  EXPECT_EQ(stored->ranges, (Ranges{{0, 96000}}));

  // The same shared result is no change; an equal copy is.
  EXPECT_TRUE(compute_change_set(after, after)->changed_analyses.empty());
  // Copying the state shares the analysis pointer, so only the replacement on the next line makes
  // the two differ, although the contents are equal.
  DocumentState copy = after;
  copy.analyses[asset] = std::make_shared<AnalysisResult>(*analysis);
  EXPECT_EQ(compute_change_set(after, copy)->changed_analyses.size(), 1u);
}

TEST(ChangeSet, AssetsAndMissingAssets) {
  Project project = test_support::fixture_project();
  Project added = project;
  added.assets.push_back(test_support::fixture_asset());
  auto changes = compute_change_set(new_document_state(project), new_document_state(added));
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->changed_assets, std::set<AssetId>{added.assets[1].id});
  EXPECT_TRUE(changes->ranges.empty());

  // A changed note on a clip whose asset is gone cannot be placed.
  Project notes = with_notes(false);
  Project broken = notes;
  broken.tracks[0].clips[0].notes->notes[0].center = 230.0f;
  broken.assets.clear();
  std::vector<FrameExtent> ranges;
  // The context points into broken, which must therefore outlive the call. The assets are cleared
  // beforehand, so the clip still names an asset that the project no longer holds.
  NoteSpanContext context{&broken, &broken.tracks[0].clips[0], {}, false};
  auto result = add_note_span(ranges, context, 0, 10);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProjectErrorKind::Missing);
}

TEST(ChangeSet, UnionRanges) {
  struct UnionCase {
    Ranges in;
    Ranges out;
  };
  // Empty ranges vanish, input order doesn't matter, and ranges that touch are joined, as ends are
  // exclusive: 0 to 10 and 10 to 20 give 0 to 20, while a start at 11 leaves frame 10 uncovered
  // and keeps two ranges.
  const std::vector<UnionCase> cases = {
      {{}, {}},
      {{{5, 5}}, {}},
      {{{10, 20}, {0, 5}}, {{0, 5}, {10, 20}}},
      {{{0, 10}, {10, 20}}, {{0, 20}}},
      {{{0, 10}, {11, 20}}, {{0, 10}, {11, 20}}},
      {{{0, 30}, {5, 10}, {29, 40}}, {{0, 40}}},
      {{{3, 3}, {0, 2}, {2, 2}, {2, 4}}, {{0, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(union_ranges(c.in), c.out);
}

}  // namespace
}  // namespace merrow_engine

namespace merrow_engine {
namespace {

TEST(ChangeSet, NoteSpanWidensToTheVoicedRegionsItTouches) {
  Project project = with_notes(false);
  auto analysis = std::make_shared<AnalysisResult>(test_support::fixture_analysis(project.assets[0]));
  for (auto& frame : analysis->pitch.frames) {
    // Leaves pitch only from 20160 up to, but not including, 32160, one voiced region that reaches
    // beyond note 1 on both sides. The expected range then starts from the region's bounds, not
    // the note's: 20160 - 5121 = 15039 to 32160 + 5121 = 37281.
    if (frame.source_position < 20160 || frame.source_position >= 32160) frame.pitch.reset();
  }
  DocumentState before = new_document_state(project);
  before.analyses[project.assets[0].id] = analysis;
  // Both states hold the same analysis pointer, so the analysis counts as unchanged and the range
  // comes from the note edit alone.
  DocumentState after = before;
  Project edited = project;
  pitch_core::NoteEdit edit;
  edit.id = pitch_core::NoteId{1};
  edit.gain_db = -3.0f;
  edited.tracks[0].clips[0].note_edits.push_back(edit);
  after.project = std::make_shared<const Project>(edited);

  auto changes = compute_change_set(before, after);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->ranges, (Ranges{{20160 - 5121, 32160 + 5121}}));

  // With a formant edit in the project the formant window joins the pad.
  Project shifted = edited;
  shifted.formant.shift_semitones = 1.0f;
  Project shifted_before = project;
  // The shift is set on both sides, so it is not itself a change; the gain edit remains the only
  // difference, and just its padding grows by the window.
  shifted_before.formant.shift_semitones = 1.0f;
  DocumentState formant_before = before;
  formant_before.project = std::make_shared<const Project>(shifted_before);
  DocumentState formant_after = after;
  formant_after.project = std::make_shared<const Project>(shifted);
  auto with_formant = compute_change_set(formant_before, formant_after);
  ASSERT_TRUE(with_formant);
  const std::uint64_t window = fx_core::formant_plan_for_rate(48000)->window;
  EXPECT_EQ(with_formant->ranges, (Ranges{{20160 - 5121 - window, 32160 + 5121 + window}}));
}

}  // namespace
}  // namespace merrow_engine
