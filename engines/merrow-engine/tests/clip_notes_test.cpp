/*
 * Checks how segment_clip_notes re-segments part of a clip's source. A fixture stores an analysis
 * and adds a clip over the same asset; each test then passes the engine, a session view and a
 * frame range to the call. A good result carries the widened range and a note sequence stamped
 * with the view's session and revision, ready to be applied to the session. An unknown clip, an
 * unanalysed asset, a cancelled token and a range past the source come back as errors.
 */
#include <gtest/gtest.h>

#include "analysis_fixture.hpp"
#include "merrow-engine/api/clip_notes.hpp"
#include "merrow-engine/api/session_api.hpp"

namespace merrow_engine {
namespace {

// The fixture's take on a track, as one clip, analysed with YIN.
struct ClipFixture : test_support::AnalysisFixture {
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow. The track comes before the clip in the request because the clip's edit names it by
  // id.
  ClipFixture() {
    Track track = new_track("Lead");
    Clip clip = new_clip(asset, "Take", 0);
    clip_id = clip.id;
    EditRequest add;
    add.edits.push_back(edit::AddTrack{track});
    add.edits.push_back(edit::AddClip{clip, track.id});
    EXPECT_TRUE(apply_edit_api(*session, add).has_value());
    EXPECT_TRUE(analyse_and_store(*engine, *session, asset.id,
                                  {headless_detection_settings(), DetectorKind::Yin}, {}, {}));
  }
  ClipId clip_id;
};

TEST(ClipNotes, ARangeCuttingThroughNotesIsWidenedToWholeNotes) {
  ClipFixture f;
  const SessionView view = session_view(*f.session);
  const auto& notes = find_analysis(*f.session, f.asset.id)->notes.notes;
  ASSERT_GE(notes.size(), 4u);
  const auto& a = notes[1];
  const auto& b = notes[2];
  // Each end lies 10 frames after a note's start, so the expected range runs from the start of
  // notes[1] to the end of notes[2]. With at least four notes, there is one on either side that
  // has to stay out.
  NoteRegionRequest request{f.clip_id, a.range.start + 10, b.range.start + 10,
                            analysis_segmentation_settings()};
  auto result = segment_clip_notes(*f.engine, view, request, {});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->start, a.range.start);
  EXPECT_EQ(result->end, b.range.end);
  EXPECT_EQ(result->result.revision, view.status.revision);
  EXPECT_EQ(result->result.session_id, view.session_id);
  // Re-segmenting with the settings of the analysis gives back the same notes.
  EXPECT_EQ(result->result.notes.notes.size(), notes.size());
  EXPECT_TRUE(apply_note_reanalysis_api(*f.session, result->result).has_value());
  // The region analysis is cached: asking again computes nothing new.
  const auto entries = f.engine->analysis.note_sequences.entry_count();
  // The view still dates from before the apply, so this repeats the first request exactly.
  ASSERT_TRUE(segment_clip_notes(*f.engine, view, request, {}).has_value());
  EXPECT_EQ(f.engine->analysis.note_sequences.entry_count(), entries);
}

TEST(ClipNotes, MissingClipOrAnalysis) {
  ClipFixture f;
  const ClipId unknown = new_clip_id();
  auto no_clip = segment_clip_notes(*f.engine, session_view(*f.session),
                                    {unknown, 0, 100, analysis_segmentation_settings()}, {});
  ASSERT_FALSE(no_clip.has_value());
  EXPECT_EQ(no_clip.error().display(),
            "project object does not exist: clip " + uuid_text(unknown.uuid));

  test_support::AnalysisFixture bare;  // a clip on an asset never analysed
  Track track = new_track("Lead");
  Clip clip = new_clip(bare.asset, "Take", 0);
  EditRequest add;
  add.edits.push_back(edit::AddTrack{track});
  add.edits.push_back(edit::AddClip{clip, track.id});
  ASSERT_TRUE(apply_edit_api(*bare.session, add).has_value());
  // The clip itself is found here, so the lookup gets as far as the analysis and the error names
  // the asset id, not the clip id.
  auto no_analysis = segment_clip_notes(*bare.engine, session_view(*bare.session),
                                        {clip.id, 0, 100, analysis_segmentation_settings()}, {});
  ASSERT_FALSE(no_analysis.has_value());
  EXPECT_EQ(no_analysis.error().display(),
            "project object does not exist: analysis for " + uuid_text(bare.asset.id.uuid));

  sync_core::CancelToken token;
  // Cancelled before the call, on a fixture that has both clip and analysis, so neither lookup can
  // be what fails.
  cancel(token);
  auto cancelled = segment_clip_notes(*f.engine, session_view(*f.session),
                                      {f.clip_id, 0, 100, analysis_segmentation_settings()}, token);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, EngineErrorKind::Cancelled);
}

TEST(ClipNotes, ARangeOutsideTheSourceIsANotesError) {
  ClipFixture f;
  // The end is one frame past the source. Clip and analysis exist, so it is the range itself that
  // is refused.
  auto outside = segment_clip_notes(
      *f.engine, session_view(*f.session),
      {f.clip_id, 0, f.asset.source_frames + 1, analysis_segmentation_settings()}, {});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().kind, EngineErrorKind::Notes);
}

}  // namespace
}  // namespace merrow_engine
