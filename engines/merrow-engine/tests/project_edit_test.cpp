/*
 * Drives project edits through the session API and checks what they leave behind in the document.
 * Most tests start from a session with a stored analysis, send a batch of edits stamped with the
 * current revision, and then read the clip again from the session's current state. A batch that
 * succeeds moves the session on to a new state, and one that fails leaves both state and revision
 * alone. Note edits, formants, curves, matches and the time map must follow the notes they belong
 * to. Results computed outside the session are tied to its id, and saving and reopening must keep
 * the revision.
 */
#include "merrow-engine/domain/project_edit.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "project_files_support.hpp"
#include "session_fixtures.hpp"

namespace merrow_engine {
namespace {

// Builds a session on the fixture project and stores its analysis. The store expects revision 0
// and moves the session to revision 1, which is the starting point that later checks count from. A
// function that returns a value cannot use gtest's ASSERT macros, hence the EXPECT checks.
ProjectSession analysed_session() {
  auto history = new_history_from_project(test_support::fixture_project());
  EXPECT_TRUE(history);
  ProjectSession session = new_session(std::move(*history));
  const AudioAsset asset = session.history.current->project->assets[0];
  auto stored = store_analysis_api(session, test_support::fixture_analysis(asset), true, 0);
  EXPECT_TRUE(stored) << (stored ? "" : stored.error().display());
  return session;
}

// The reference points into the current state, so take it again after an edit; one taken earlier
// does not show the change. The tests keep the clip's id, which stays the same, and look the clip
// up anew.
const Clip& the_clip(const ProjectSession& session) {
  return session.history.current->project->tracks[0].clips[0];
}

std::expected<ChangeSet, ProjectError> apply(ProjectSession& session, std::vector<ProjectEdit> edits) {
  EditRequest request;
  // Taking the revision at the time of the call keeps the request from being refused as stale.
  // Tests of stale requests build an EditRequest themselves.
  request.expected_revision = session.history.revision;
  request.edits = std::move(edits);
  return apply_edit_api(session, std::move(request));
}

// The fixed 25 cents is there to be recognised after an operation. It also makes this a real edit
// when the curve is empty.
pitch_core::NoteEdit curved_edit(pitch_core::NoteId id, std::vector<pitch_core::DrawnPoint> curve) {
  pitch_core::NoteEdit edit;
  edit.id = id;
  edit.manual_cents = 25.0f;
  edit.curve = std::move(curve);
  return edit;
}

// Note 1 covers source frames 24000..28800 with the end left out, so a split at 26400 gives
// 24000..26400 and 26400..28800. The left part keeps id 1 and the right part gets a new one.
TEST(NoteOperations, SplitCarriesEditAndFormantToBothParts) {
  ProjectSession session = analysed_session();
  const ClipId clip = the_clip(session).id;
  fx_core::FormantSettings formant;
  formant.shift_semitones = 2.0f;
  ASSERT_TRUE(apply(
      session, {edit::SetNoteEdit{
                    curved_edit(pitch_core::NoteId{1}, {{24500, 10.0f}, {28000, 50.0f}}), clip},
                edit::SetNoteFormant{pitch_core::NoteId{1}, formant, clip}}));
  auto split = apply(session, {edit::EditNotes{SplitNote{26400, pitch_core::NoteId{1}}, clip}});
  ASSERT_TRUE(split) << split.error().display();

  const Clip& after = the_clip(session);
  ASSERT_EQ(after.notes->notes.size(), 3u);
  const pitch_core::NoteId right = after.notes->notes[1].id;
  EXPECT_EQ(after.notes->notes[1].range, (pitch_core::SourceSpan{26400, 28800}));
  ASSERT_EQ(after.note_edits.size(), 2u);
  // Interpolated in double between (24500, 10) and (28000, 50).
  const float at_split = static_cast<float>(10.0 + (26399.0 - 24500.0) / 3500.0 * 40.0);
  const float at_right = static_cast<float>(10.0 + (26400.0 - 24500.0) / 3500.0 * 40.0);
  // Both curves get points at the first and last frame of their part. Outside the drawn points the
  // nearest value is held: 10 from 24000 up to 24500, and 50 from 28000 up to 28799.
  const std::vector<pitch_core::DrawnPoint> left_curve = {
      {24000, 10.0f}, {24500, 10.0f}, {26399, at_split}};
  const std::vector<pitch_core::DrawnPoint> right_curve = {
      {26400, at_right}, {28000, 50.0f}, {28799, 50.0f}};
  EXPECT_EQ(after.note_edits[0].id, pitch_core::NoteId{1});
  EXPECT_EQ(after.note_edits[0].curve, left_curve);
  EXPECT_EQ(after.note_edits[1].id, right);
  EXPECT_EQ(after.note_edits[1].curve, right_curve);
  EXPECT_EQ(after.note_edits[1].manual_cents, 25.0f);
  ASSERT_EQ(after.note_formants.size(), 2u);
  EXPECT_EQ(after.note_formants[1].note, right);
  EXPECT_EQ(after.note_formants[1].settings, formant);
}

TEST(NoteOperations, SplitWithoutEditsChangesOnlyNotes) {
  ProjectSession session = analysed_session();
  const ClipId clip = the_clip(session).id;
  // Note 2 covers 48000..52800, so 50000 lies inside it. With nothing to carry over, the split
  // must not create empty edits or formants.
  ASSERT_TRUE(apply(session, {edit::EditNotes{SplitNote{50000, pitch_core::NoteId{2}}, clip}}));
  EXPECT_EQ(the_clip(session).notes->notes.size(), 3u);
  EXPECT_TRUE(the_clip(session).note_edits.empty());
  EXPECT_TRUE(the_clip(session).note_formants.empty());
}

TEST(NoteOperations, MergeRemoveAndResizeKeepDependentsInStep) {
  ProjectSession session = analysed_session();
  const ClipId clip = the_clip(session).id;
  fx_core::FormantSettings formant;
  formant.shift_semitones = -3.0f;
  // Both notes get a curve but only note 2 a formant, so the merge has to move that formant to the
  // note that survives.
  ASSERT_TRUE(
      apply(session, {edit::SetNoteEdit{curved_edit(pitch_core::NoteId{1}, {{25000, 5.0f}}), clip},
                      edit::SetNoteEdit{curved_edit(pitch_core::NoteId{2}, {{50000, -5.0f}}), clip},
                      edit::SetNoteFormant{pitch_core::NoteId{2}, formant, clip}}));
  auto merged = apply(
      session, {edit::EditNotes{MergeNotes{pitch_core::NoteId{1}, pitch_core::NoteId{2}}, clip}});
  ASSERT_TRUE(merged) << merged.error().display();
  {
    const Clip& c = the_clip(session);
    ASSERT_EQ(c.notes->notes.size(), 1u);
    ASSERT_EQ(c.note_edits.size(), 1u);
    // The merged note keeps the first note's id. Curve points are absolute source frames, so the
    // two curves are simply joined in order, with no points added at the seam.
    EXPECT_EQ(c.note_edits[0].id, pitch_core::NoteId{1});
    EXPECT_EQ(c.note_edits[0].curve,
              (std::vector<pitch_core::DrawnPoint>{{25000, 5.0f}, {50000, -5.0f}}));
    ASSERT_EQ(c.note_formants.size(), 1u);
    EXPECT_EQ(c.note_formants[0].note, pitch_core::NoteId{1});
  }

  auto resized =
      apply(session, {edit::EditNotes{ResizeNote{30000, 49000, pitch_core::NoteId{1}}, clip}});
  ASSERT_TRUE(resized) << resized.error().display();
  // Both drawn points, at 25000 and 50000, fall outside the new range 30000..49000, so just the
  // two edge values remain. They lie on the line from 5 to -5: 5 - 10 * 5000 / 25000 = 3 at frame
  // 30000, and about -4.6 at 48999, the last frame inside.
  EXPECT_EQ(the_clip(session).note_edits[0].curve,
            (std::vector<pitch_core::DrawnPoint>{{30000, 5.0f + (-10.0f) * 5000.0f / 25000.0f},
                                                 {48999, 5.0f + (-10.0f) * 23999.0f / 25000.0f}}));

  // Removing the note must take its edit and formant with it; otherwise the document would refer
  // to a note that no longer exists.
  ASSERT_TRUE(apply(session, {edit::EditNotes{RemoveNote{pitch_core::NoteId{1}}, clip}}));
  EXPECT_TRUE(the_clip(session).notes->notes.empty());
  EXPECT_TRUE(the_clip(session).note_edits.empty());
  EXPECT_TRUE(the_clip(session).note_formants.empty());
}

TEST(NoteOperations, RemoveDropsManualMatchesOfTheNote) {
  ProjectSession session = analysed_session();
  const ClipId clip = the_clip(session).id;
  // Two manual pairs, 1 with 7 and 2 with 8. The first id of a pair is the clip's own note, so
  // removing note 1 must drop the first pair and keep the second.
  ReferenceTrack guide{VocalReference{the_clip(session).asset},
                       kDocumentAlignmentConfig,
                       {{pitch_core::NoteId{1}, pitch_core::NoteId{7}},
                        {pitch_core::NoteId{2}, pitch_core::NoteId{8}}}};
  ASSERT_TRUE(apply(session, {edit::SetReference{guide, clip}}));
  ASSERT_TRUE(apply(session, {edit::EditNotes{RemoveNote{pitch_core::NoteId{1}}, clip}}));
  ASSERT_EQ(the_clip(session).reference->manual.size(), 1u);
  EXPECT_EQ(the_clip(session).reference->manual[0].source_id, pitch_core::NoteId{2});
}

TEST(NoteOperations, RetimeSnapsSmallOverlapsAndRefusesLargeOnes) {
  struct Case {
    std::uint64_t overlap;
    std::string expected;
  };
  // Note 1 ends at frame 28800. An overlap of 40 puts the new start at 28760, which is moved up to
  // 28800; an overlap of 70 asks for 28730 and is refused. The session is built anew for each
  // case, as the first one changes the map.
  for (const Case& c : {Case{40, "ok"}, Case{70, "invalid project: retimed note overlaps neighboring note"}}) {
    ProjectSession session = analysed_session();
    const ClipId clip = the_clip(session).id;
    auto retimed = apply(
        session, {edit::RetimeNote{pitch_core::NoteId{2}, clip, 28800 - c.overlap, 33600, false}});
    EXPECT_EQ(retimed ? std::string("ok") : retimed.error().display(), c.expected) << c.overlap;
    if (!retimed) continue;
    const auto& map = the_clip(session).time_map;
    EXPECT_EQ(resample_core::time_map_source_to_render(map, 48000), 28800u);  // snapped start
    // The snap shifts the start alone; the end stays at the requested 33600.
    EXPECT_EQ(resample_core::time_map_source_to_render(map, 52800), 33600u);
    EXPECT_EQ(resample_core::time_map_source_end(map), 96000u);
    EXPECT_EQ(resample_core::time_map_render_end(map), 96000u);  // later content keeps its timing
  }
}

TEST(ProjectEdits, FailingEditLeavesTheBatchUnapplied) {
  ProjectSession session = analysed_session();
  const auto before = session.history.current;
  const ClipId clip = the_clip(session).id;
  // The rename and the split are valid by themselves. The third edit fails because note 12 has no
  // edit to remove, and the two before it must be dropped with it.
  auto result = apply(session, {edit::RenameProject{"Renamed"},
                                edit::EditNotes{SplitNote{26400, pitch_core::NoteId{1}}, clip},
                                edit::RemoveNoteEdit{pitch_core::NoteId{12}, clip}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "project object does not exist: note edit NoteId(12)");
  // This compares the state pointer, so it shows that the very same state is still current, not an
  // equal copy.
  EXPECT_EQ(session.history.current, before);
  EXPECT_EQ(session.history.revision, 1u);

  // The session stands at revision 1, so a request that expects 0 is refused although its edit is
  // valid.
  EditRequest stale;
  stale.expected_revision = 0;
  stale.edits.push_back(edit::RenameProject{"Late"});
  EXPECT_EQ(apply_edit_api(session, std::move(stale)).error().display(),
            "project edit expected revision 0, current revision is 1");
}

TEST(ProjectEdits, LookupFailures) {
  ProjectSession session = analysed_session();
  const ClipId unknown_clip = new_clip_id();
  const TrackId unknown_track = new_track_id();
  const AssetId unknown_asset = new_asset_id();
  const ClipId clip = the_clip(session).id;
  struct Case {
    ProjectEdit edit;
    std::string text;
  };
  // Clips, tracks and notes are reported with a kind word and the id's debug text, while an asset
  // is reported by its bare id. In the MoveClip row the clip is known and the track is not, so the
  // track is named.
  const std::vector<Case> cases = {
      {edit::RenameClip{"x", unknown_clip}, "clip " + debug_string(unknown_clip)},
      {edit::RenameTrack{"x", unknown_track}, "track " + debug_string(unknown_track)},
      {edit::MoveClip{clip, unknown_track, 0}, "track " + debug_string(unknown_track)},
      {edit::RemoveAsset{unknown_asset}, uuid_text(unknown_asset.uuid)},
      {edit::RemoveNoteFormant{pitch_core::NoteId{3}, clip}, "note formant NoteId(3)"},
      {edit::RetimeNote{pitch_core::NoteId{9}, clip, 0, 10, false}, "note NoteId(9)"},
  };
  for (const auto& c : cases) {
    // One session serves all rows, because a refused edit leaves it unchanged.
    auto result = apply(session, {c.edit});
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().display(), "project object does not exist: " + c.text);
  }
}

TEST(ProjectEdits, EditNotesNeedsTheAnalysisEvenWithOwnNotes) {
  auto history = new_history_from_project(test_support::fixture_project());
  // No analysis is stored here, unlike in the sessions made by analysed_session.
  ProjectSession session = new_session(std::move(*history));
  const Clip& clip = the_clip(session);
  Clip with_notes = clip;
  with_notes.notes = test_support::fixture_notes();
  const TrackId track = session.history.current->project->tracks[0].id;
  // The clip comes back under its old id with notes of its own. It has to be removed first in the
  // batch, since clip ids must be unique in the project.
  ASSERT_TRUE(apply(session, {edit::RemoveClip{clip.id}, edit::AddClip{with_notes, track}}));
  auto result = apply(session, {edit::EditNotes{RemoveNote{pitch_core::NoteId{1}}, with_notes.id}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "project object does not exist: analysis for " + uuid_text(with_notes.asset.uuid));
}

TEST(ProjectEdits, ClipsTracksReferencesAndFormants) {
  ProjectSession session = analysed_session();
  const Project& start = *session.history.current->project;
  const ClipId first = start.tracks[0].clips[0].id;
  const TrackId lead = start.tracks[0].id;
  const TrackId other = new_track_id();
  const ClipId copy = new_clip_id();
  Track second = new_track("Double");
  second.id = other;
  // The edits of a batch build on each other in order: the copy is made before the original moves,
  // so the copy lands at 96000 and the original goes to 500.
  ASSERT_TRUE(apply(session, {edit::AddTrack{second},
                              edit::DuplicateClip{first, lead, copy, 96000},
                              edit::MoveClip{first, lead, 500}}));
  {
    const auto& clips = session.history.current->project->tracks[0].clips;
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].id, first);  // moved on its own track: keeps its index
    EXPECT_EQ(clips[0].position, 500u);
  }
  ASSERT_TRUE(apply(session, {edit::MoveClip{first, other, 7}}));
  {
    const Project& p = *session.history.current->project;
    ASSERT_EQ(p.tracks[1].clips.size(), 1u);
    // Moving to a different track takes the clip out of the old one and adds it at the end of the
    // new one. The copy then slides to index 0 on the first track.
    EXPECT_EQ(p.tracks[1].clips.back().id, first);
    EXPECT_EQ(p.tracks[0].clips[0].id, copy);
  }
  const TrackId third = new_track_id();
  ASSERT_TRUE(apply(session, {edit::DuplicateTrack{"Triple", other, third}}));
  {
    const Project& p = *session.history.current->project;
    ASSERT_EQ(p.tracks.size(), 3u);
    EXPECT_EQ(p.tracks[2].name, "Triple");
    // A duplicated track gives its clips new ids, as ids may not repeat across tracks, and keeps
    // their positions.
    EXPECT_NE(p.tracks[2].clips[0].id, first);
    EXPECT_EQ(p.tracks[2].clips[0].position, 7u);
  }

  // The same reference keeps the saved alignment; any change clears it.
  const ClipId clip = copy;
  ReferenceTrack guide{VocalReference{start.assets[0].id}, kDocumentAlignmentConfig, {}};
  ASSERT_TRUE(apply(session, {edit::SetReference{guide, clip}}));
  ReferenceAlignmentResult aligned;
  aligned.reference = guide;
  aligned.alignment.source_rate = 48000;
  aligned.alignment.source_frames = 96000;
  aligned.alignment.reference_rate = 48000;
  aligned.alignment.reference_frames = 96000;
  aligned.alignment.config = kDocumentAlignmentConfig;
  aligned.session_id = session.session_id;
  // Read after SetReference was applied, because that edit raised the revision. The result has to
  // carry the session's id, its current revision and the clip it was made for.
  aligned.revision = session.history.revision;
  aligned.clip = clip;
  auto stored = apply_reference_alignment_api(session, aligned);
  ASSERT_TRUE(stored) << stored.error().display();
  // Looks the clip up again on each call, so every check sees the state after the latest edit.
  const auto clip_of = [&]() -> const Clip& { return *find_clip(*session.history.current->project, clip); };
  ASSERT_TRUE(clip_of().reference_alignment);
  ASSERT_TRUE(apply(session, {edit::SetReference{guide, clip}}).has_value());
  EXPECT_TRUE(clip_of().reference_alignment);
  // One added manual pair makes the reference differ from the one the alignment was computed for.
  guide.manual.push_back({pitch_core::NoteId{1}, pitch_core::NoteId{4}});
  ASSERT_TRUE(apply(session, {edit::SetReference{guide, clip}}).has_value());
  EXPECT_FALSE(clip_of().reference_alignment);

  fx_core::FormantSettings a;
  a.shift_semitones = 1.0f;
  fx_core::FormantSettings b;
  b.shift_semitones = 4.0f;
  // Two formants for the same note in one batch: the later one replaces the earlier, and no second
  // entry appears.
  ASSERT_TRUE(apply(session, {edit::SetNoteFormant{pitch_core::NoteId{2}, a, clip},
                              edit::SetNoteFormant{pitch_core::NoteId{2}, b, clip}}));
  ASSERT_EQ(clip_of().note_formants.size(), 1u);
  EXPECT_EQ(clip_of().note_formants[0].settings, b);
}

TEST(SessionOperations, ResultsFromElsewhereAreRefused) {
  ProjectSession session = analysed_session();
  const ClipId clip = the_clip(session).id;
  NoteReanalysisResult foreign;
  foreign.session_id = new_uuid();
  // This revision is wrong too, yet the error speaks of the session, so the session id is checked
  // first.
  foreign.revision = 99;
  foreign.clip = clip;
  EXPECT_EQ(apply_note_reanalysis_api(session, foreign).error().display(),
            "invalid project: note analysis belongs to another editing session");
  ReferenceAlignmentResult alignment;
  alignment.session_id = new_uuid();
  EXPECT_EQ(apply_reference_alignment_api(session, alignment).error().display(),
            "invalid project: reference match belongs to another editing session");

  // A reanalysis that drops an edited note names it; one that drops an unedited note passes.
  ASSERT_TRUE(apply(session, {edit::SetNoteEdit{curved_edit(pitch_core::NoteId{2}, {}), clip}}));
  NoteReanalysisResult reanalysis;
  reanalysis.session_id = session.session_id;
  reanalysis.revision = session.history.revision;
  reanalysis.clip = clip;
  reanalysis.notes = test_support::fixture_notes();
  // Drops note 2, the last one, which carries the edit.
  reanalysis.notes.notes.pop_back();
  EXPECT_EQ(apply_note_reanalysis_api(session, reanalysis).error().display(),
            "invalid project: reanalysis would remove edited note NoteId(2)");
  reanalysis.notes = test_support::fixture_notes();
  // Starts again from both notes and drops note 1 instead. The refused attempt did not change the
  // session, so the revision stored in the result is still current.
  reanalysis.notes.notes.erase(reanalysis.notes.notes.begin());
  auto passed = apply_note_reanalysis_api(session, reanalysis);
  ASSERT_TRUE(passed) << passed.error().display();
  EXPECT_EQ(the_clip(session).notes->notes.size(), 1u);
}

TEST(SessionOperations, AnalysesAndSaving) {
  ProjectSession session = analysed_session();
  const AudioAsset asset = session.history.current->project->assets[0];
  auto same = store_analysis_api(session, test_support::fixture_analysis(asset), true, 1);
  ASSERT_TRUE(same);
  // Storing an equal analysis again is not a change and does not raise the revision.
  EXPECT_EQ(same->new_revision, same->old_revision);
  EXPECT_EQ(store_analysis_api(session, test_support::fixture_analysis(asset), true, 0).error().display(),
            "project edit expected revision 0, current revision is 1");
  AnalysisResult stranger = test_support::fixture_analysis(asset);
  stranger.asset = new_asset_id();
  // An analysis for an asset outside the project is refused as missing, although the revision of 0
  // is out of date as well.
  EXPECT_EQ(store_analysis_api(session, stranger, false, 0).error().kind, ProjectErrorKind::Missing);

  // The session was never saved, so without a destination there is no earlier path to fall back
  // on.
  EXPECT_EQ(save_project_bundle(session, std::nullopt, false).error().display(), "project needs a save destination");
  auto fresh = new_project_session("Fresh", 44100);
  ASSERT_TRUE(fresh);
  // A new project counts as unsaved from the start, before any edit.
  EXPECT_TRUE(session_status_api(*fresh).dirty);
  EXPECT_EQ(new_project_session("", 44100).error().display(),
            "invalid project: name must contain 1 to 255 UTF-8 bytes");
}

TEST(CarriedCurve, PlacedOnTheTargetSpan) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<CarriedPoint> curve = {
      {nan, 10.0f}, {0.25f, -3000.0f}, {0.25f, 5.0f}, {0.5f, 3000.0f}, {2.0f, 7.0f}};
  // A 1000-frame note at 2000: NaN counts as 0, the repeated fraction is dropped, 2.0 is
  // clamped to 0.999.
  const std::vector<pitch_core::DrawnPoint> expected = {
      {2000, 10.0f}, {2250, -2400.0f}, {2500, 2400.0f}, {2999, 7.0f}};
  EXPECT_EQ(place_carried_curve(curve, 2000, 3000), expected);
  // Rounded half away from zero: 0.5 x 3 = 1.5 -> 2.
  EXPECT_EQ(place_carried_curve(std::vector<CarriedPoint>{{0.5f, 1.0f}}, 10, 13),
            (std::vector<pitch_core::DrawnPoint>{{12, 1.0f}}));
  // A span without frames has no place for a point, so the result is empty, not an error.
  EXPECT_TRUE(place_carried_curve(curve, 50, 50).empty());
}

}  // namespace
}  // namespace merrow_engine

namespace merrow_engine {
namespace {

TEST(SessionOperations, SaveThenOpenKeepsTheRevision) {
  test_support::Scratch dir;
  ProjectSession session = analysed_session();
  ASSERT_TRUE(apply(session, {edit::RenameProject{"Saved"}}));
  // Storing the analysis made revision 1 and the rename made revision 2.
  ASSERT_EQ(session.history.revision, 2u);
  const auto destination = dir / "song.merrow";
  auto saved = save_project_bundle(session, destination, false);
  ASSERT_TRUE(saved) << saved.error().display();
  auto status = session_status_api(session);
  EXPECT_FALSE(status.dirty);
  ASSERT_TRUE(status.save_path);
  // The path is compared with the one the save returned, not with the one passed in. Saving clears
  // the dirty flag but does not raise the revision.
  EXPECT_EQ(*status.save_path, *saved);
  EXPECT_EQ(session.history.revision, 2u);

  // Saving again to the same file passes the change check.
  ASSERT_TRUE(save_project_bundle(session, std::nullopt, false)) << save_project_bundle(session, std::nullopt, false).error().display();

  auto opened = open_project_session(*saved);
  ASSERT_TRUE(opened) << opened.error().display();
  auto reopened = session_status_api(*opened);
  EXPECT_FALSE(reopened.dirty);
  EXPECT_EQ(reopened.revision, 2u);
  EXPECT_EQ(reopened.project->name, "Saved");
  EXPECT_EQ(reopened.analysis_assets.size(), 1u);
  // Counting goes on from the revision in the file: it reopens at 2 and the next edit gives 3.
  auto edited = apply(*opened, {edit::RenameProject{"Again"}});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->new_revision, 3u);
}

TEST(NoteOperations, RetimeWithRippleMovesLaterMarkers) {
  ProjectSession session = analysed_session();
  const ClipId clip = the_clip(session).id;
  // Note 1 ends 480 frames later; with ripple the rest of the clip follows.
  auto retimed =
      apply(session, {edit::RetimeNote{pitch_core::NoteId{1}, clip, 24000, 29280, true}});
  ASSERT_TRUE(retimed) << retimed.error().display();
  const auto& map = the_clip(session).time_map;
  // The end of note 1 moves from 28800 to 29280 in render time, and the clip's end moves by the
  // same 480 frames, from 96000 to 96480. The source side of the map still ends at 96000.
  EXPECT_EQ(resample_core::time_map_source_to_render(map, 28800), 29280u);
  EXPECT_EQ(resample_core::time_map_render_end(map), 96480u);
  EXPECT_EQ(resample_core::time_map_source_end(map), 96000u);
}

// Every committed state must save: a tune target the document cannot store is refused at
// the commit and the session keeps its state.
TEST(NoteOperations, UnstorableTuneTargetIsRefused) {
  // Zero, negative, infinite and NaN frequencies must all be refused. Each value gets a session of
  // its own.
  for (const float hz : {0.0f, -220.0f, std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()}) {
    ProjectSession session = analysed_session();
    const auto before = session.history.current;
    const std::uint64_t revision = session.history.revision;
    pitch_core::NoteEdit tuned;
    tuned.id = pitch_core::NoteId{1};
    tuned.target = pitch_core::NoteTarget::tune(hz);
    auto applied = apply(session, {edit::SetNoteEdit{tuned, the_clip(session).id}});
    ASSERT_FALSE(applied) << hz;
    EXPECT_EQ(applied.error().display(),
              "invalid project: invalid correction setting or edit: invalid, duplicate or "
              "unordered note edit");
    EXPECT_EQ(session.history.current, before);
    EXPECT_EQ(session.history.revision, revision);
  }
  ProjectSession session = analysed_session();
  pitch_core::NoteEdit tuned;
  tuned.id = pitch_core::NoteId{1};
  tuned.target = pitch_core::NoteTarget::tune(233.0f);
  ASSERT_TRUE(apply(session, {edit::SetNoteEdit{tuned, the_clip(session).id}}));
  // The counterpart with an ordinary frequency: the edit is accepted, and the state it produces
  // can be written as a document.
  EXPECT_TRUE(document_state_to_json(*session.history.current, session.history.revision));
}

}  // namespace
}  // namespace merrow_engine
