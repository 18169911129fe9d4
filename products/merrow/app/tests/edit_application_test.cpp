/*
 * Checks how edits to one clip's notes, lanes, scale and voices are planned and then committed.
 * The planning functions read the project and a contour and return a batch without changing
 * anything; the tests compare that batch as short text lines. The applying functions commit such a
 * batch to the session and report changed, unchanged or failed. A test starts from an EditSession
 * built on a few fixture notes, and what it commits stays in force for its later steps, so the
 * order of the steps matters.
 */
#include "merrow-app/edit_application.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit_fixtures.hpp"
#include "harmony-core/targets.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-engine/api/demo_take.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow {
namespace {

namespace me = merrow_engine;
namespace vpk = velt_pitch_kit;
using Lines = std::vector<std::string>;

// Notes 1 and 2 touch; 3 stands alone; 4 and 5 follow.
std::vector<test_support::FixtureNote> five_notes() {
  // The values are id, first frame, end frame and MIDI pitch. At 48000 frames a second, note 1
  // runs from 0.5 to 0.6 s. Each note is 4800 frames long, which the percentages and fractions
  // below rely on, and 14400 frames lie between notes 2 and 3.
  return {{1, 24000, 28800, 60.0f}, {2, 28800, 33600, 62.0f}, {3, 48000, 52800, 64.0f},
          {4, 60000, 64800, 65.0f}, {5, 64800, 69600, 67.0f}};
}

// Null when the note has no stored edit. The pointer leads into the clip's own list, so look it up
// again after a commit rather than keeping it.
const pitch_core::NoteEdit* stored_edit(const test_support::EditSession& s, std::uint64_t note) {
  for (const auto& e : s.the_clip().note_edits) {
    if (e.id.value == note) return &e;
  }
  return nullptr;
}

// Note 1 is at 60, so 60.0004 is 0.04 cents away, under the limit of 0.05, while 60.5 gives 50
// manual cents. Targets that are not finite must give no edit, or they would end up in the stored
// cents.
TEST(EditPitches, TargetsBelowATwentiethOfACentOrNotFiniteGiveNoEdit) {
  test_support::EditSession s(five_notes());
  const me::ContourNote& note = s.note(1);
  struct Case {
    float target;
    std::string expected;
  };
  const Case cases[] = {
      {60.0004f, ""},
      {std::numeric_limits<float>::quiet_NaN(), ""},
      {std::numeric_limits<float>::infinity(), ""},
      {60.5f, "edit 1 manual 50 gain 0 vib - drift - fine - curve[]"},
  };
  for (const Case& c : cases) {
    auto edit = pitch_target_edit(s.the_clip(), s.clip, note, c.target);
    EXPECT_EQ(edit ? test_support::describe(*edit) : "", c.expected) << c.target;
  }
}

// From 60, a target of 100 asks for 4000 cents and is held at 3600. The second drag stores the
// same 3600 and still reports a change. A target of -20 asks for 8000 cents down, which even from
// +3600 gives -4400, held at -3600.
TEST(EditPitches, RepeatedTargetsSaturateManualCents) {
  test_support::EditSession s(five_notes());
  const auto drag = [&](float target) {
    return apply_canvas_edit(s.session, s.clip, &s.contour, vpk::SetPitches{{{1, target}}, true});
  };
  EXPECT_EQ(drag(100.0f), EditOutcome::changed());
  EXPECT_EQ(stored_edit(s, 1)->manual_cents, 3600.0f);
  EXPECT_EQ(drag(100.0f), EditOutcome::changed());
  EXPECT_EQ(stored_edit(s, 1)->manual_cents, 3600.0f);
  EXPECT_EQ(drag(-20.0f), EditOutcome::changed());
  EXPECT_EQ(stored_edit(s, 1)->manual_cents, -3600.0f);
  // A record still being dragged commits nothing.
  EXPECT_TRUE(canvas_edit_edits(s.project(), s.clip, &s.contour, vpk::SetPitches{{{1, 61.0f}}, false}).empty());
}

// The note as the engine draws it now.
me::ContourNote rendered_note(const test_support::EditSession& s, std::uint64_t id) {
  // Renders from the session's current project, so committed edits and correction settings show in
  // the result, unlike in a contour made earlier.
  auto contour = me::render_clip_contour(me::session_view(s.session), s.clip, nullptr, sync_core::cancel_token_new());
  EXPECT_TRUE(contour.has_value()) << (contour ? "" : contour.error().display());
  if (contour) {
    for (const me::ContourNote& n : contour->notes) {
      if (n.id == id) return n;
    }
  }
  // ASSERT macros need a function returning void, so this one records the failure and returns an
  // empty note, which then fails the pitch checks too.
  ADD_FAILURE() << "no note " << id;
  return {};
}

// Only a failed commit counts against the test. An unchanged one is accepted, because the loops
// below can set a preset that is already in force.
void commit_or_fail(me::ProjectSession& session, EditBatch batch) {
  const EditOutcome outcome = commit_session_change(session, std::move(batch), std::nullopt);
  EXPECT_NE(outcome.kind, EditOutcome::Kind::Failed) << outcome.text;
}

// Sung 45 cents above D♯4 in C major, a snap takes the note to E4; whatever preset comes
// next, the note shows and sounds E4.
TEST(EditPitches, ASnappedNoteStaysOnItsScaleNoteUnderEveryPreset) {
  // In C major the neighbours of 63.45 are D at 62 and E at 64, so the snap has to go up 55 cents.
  const float sung = 63.45f;
  test_support::EditSession s({{1, 4800, 91200, sung}}, test_support::kFixtureFrames, sung);
  me::TuningSettings tuning = s.project().tuning;
  tuning.rules = harmony_core::target_rules_for_scale(
      harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Major));
  // With automatic tuning on, the preset's correction acts on the same note as the snap, and the
  // result has to hold for both together.
  tuning.automatic = true;
  commit_or_fail(s.session, {me::edit::SetTuning{tuning}});

  // The pairs include a preset followed by itself, and both orders of any two.
  for (std::size_t before = 0; before < kFactoryPresetCount; ++before) {
    for (std::size_t after = 0; after < kFactoryPresetCount; ++after) {
      SCOPED_TRACE(::testing::Message() << "snapped under preset " << before << ", then preset " << after);
      // The pass before left its snap stored. Without removing it, this snap would start from E4
      // instead of the sung pitch and prove nothing. On the first pass there is no edit to remove.
      if (!s.the_clip().note_edits.empty()) {
        commit_or_fail(s.session, {me::edit::RemoveNoteEdit{pitch_core::NoteId{1}, s.clip}});
      }
      commit_or_fail(s.session, {me::edit::SetProjectCorrection{
                                    clamp_correction_params(kFactoryPresets[before], s.project().correction)}});
      ClipContour contour;
      // The snap works from the note as drawn under the first preset, so the contour is rendered
      // after that preset is committed and before the next one is.
      contour.notes.push_back(rendered_note(s, 1));
      ASSERT_EQ(apply_canvas_edit(s.session, s.clip, &contour, vpk::SnapToScale{{1}}).kind,
                EditOutcome::Kind::Changed);
      commit_or_fail(s.session, {me::edit::SetProjectCorrection{
                                    clamp_correction_params(kFactoryPresets[after], s.project().correction)}});
      const me::ContourNote note = rendered_note(s, 1);
      // The shown target has to be within half a cent of E4. The sounding pitch is allowed 3
      // cents.
      EXPECT_NEAR(note.target_pitch, 64.0f, 0.005f) << "shown";
      EXPECT_NEAR(note.corrected_pitch, 64.0f, 0.03f) << "sounding";
    }
  }
}

// The split point is held inside the note: 15 % of 4800 is 720, giving frame 48720, and 85 % is
// 4080, giving 52080. Times before or after the note end up on those limits, but a time that is
// not a number gives no split.
TEST(EditNotes, SplitLandsBetweenFifteenAndEightyFivePercentAndNeverSplitsOneFrame) {
  test_support::EditSession s(five_notes());
  const me::ContourNote& n3 = s.note(3);
  struct Case {
    double time;
    Lines expected;
  };
  const Case cases[] = {
      {n3.start, {"split 3 at 48720"}},        // 15 % of 4800 frames
      {n3.start - 1.0, {"split 3 at 48720"}},  // before the note
      {(n3.start + n3.end) / 2, {"split 3 at 50400"}},
      {n3.end + 5.0, {"split 3 at 52080"}},  // 85 %
      {std::numeric_limits<double>::quiet_NaN(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_support::describe(
                  canvas_edit_edits(s.project(), s.clip, &s.contour, vpk::SplitNote{3, c.time})),
              c.expected)
        << c.time;
  }
  // A click exactly on the note's start still splits it, because the point is moved in to the 15 %
  // limit.
  EXPECT_EQ(apply_canvas_edit(s.session, s.clip, &s.contour, vpk::SplitNote{3, n3.start}), EditOutcome::changed());

  test_support::EditSession one(five_notes());
  // The note now covers frame 48000 alone, so no frame inside it could begin a second part,
  // whatever the time asked for.
  one.note(3).end_frame = 48001;
  for (double t : {0.0, 1.0, 1.00001, 2.0}) {
    EXPECT_TRUE(canvas_edit_edits(one.project(), one.clip, &one.contour, vpk::SplitNote{3, t}).empty()) << t;
  }
}

TEST(EditNotes, DrawnCurveKeepsTheFirstPointPerFrameAndStartsAtTheNote) {
  test_support::EditSession s(five_notes());
  // Note 1 spans 0.5..0.6 s at MIDI 60; points come unsorted.
  vpk::DrawPitch draw{{{0.55, 59.0f}, {0.2, 61.0f}, {0.1, 60.5f}, {0.55, 70.0f}}, 1, true};
  // The points are put in time order first. Those at 0.1 and 0.2 s move to the note's start at
  // frame 24000, where the earlier one wins: 60.5 is 50 cents above 60. The two at 0.55 s share
  // frame 26400, and the first listed wins: 59 gives -100.
  EXPECT_EQ(test_support::describe(canvas_edit_edits(s.project(), s.clip, &s.contour, draw)),
            Lines{"edit 1 manual 0 gain 0 vib - drift - fine - curve[ 24000:50 26400:-100]"});

  vpk::DrawPitch same_frame{{{0.5, 61.0f}, {0.5, 65.0f}, {0.5000001, 63.0f}}, 1, true};
  // At 48000 frames a second, 0.5000001 s is frame 24000.005, so the three points fall on one
  // frame and the first, 61, gives 100 cents.
  EXPECT_EQ(test_support::describe(canvas_edit_edits(s.project(), s.clip, &s.contour, same_frame)),
            Lines{"edit 1 manual 0 gain 0 vib - drift - fine - curve[ 24000:100]"});
  // Far beyond the note: 99.9 % of it, offsets held at two octaves.
  vpk::DrawPitch late{{{9.0, 90.0f}}, 1, true};
  // 99.9 % of 4800 frames is 4795.2, hence frame 28795. A pitch of 90 is 3000 cents above the note
  // and is held at 2400.
  EXPECT_EQ(test_support::describe(canvas_edit_edits(s.project(), s.clip, &s.contour, late)),
            Lines{"edit 1 manual 0 gain 0 vib - drift - fine - curve[ 28795:2400]"});
  EXPECT_EQ(apply_canvas_edit(s.session, s.clip, &s.contour, draw), EditOutcome::changed());
  EXPECT_EQ(stored_edit(s, 1)->curve.size(), 2u);
}

// Lane values are absolute, while the stored ones are relative: gain to the note's own level,
// formant to the project's global shift. A value that comes to no difference is stored as zero for
// gain and removes the note's entry for formant.
TEST(EditLanes, GainNearTheBaseLevelStoresZeroAndFormantAtTheGlobalShiftRemovesTheNotes) {
  test_support::EditSession s(five_notes());
  // Against this level, -3.0 is 0.015 dB away and counts as zero, while -2.9 is 0.115 dB away and
  // is stored. Key 99 names no note and is passed over.
  s.note(1).level_offset_db = -3.015f;
  const vpk::KeyValue gains[] = {{1, -3.0f}, {1, -2.9f}, {99, 4.0f}};
  EXPECT_EQ(test_support::describe(
                lane_values_edits(s.project(), s.clip, &s.contour, vpk::LaneKind::Gain, gains)),
            (Lines{"edit 1 manual 0 gain 0 vib - drift - fine - curve[]",
                   "edit 1 manual 0 gain 0.115 vib - drift - fine - curve[]"}));

  fx_core::FormantSettings global;
  global.shift_semitones = 2.0f;
  // Note 1 gets a formant of its own here, because a removal is planned only where there is
  // something to remove.
  ASSERT_EQ(commit_session_change(s.session,
                                  {me::edit::SetProjectFormant{global},
                                   me::edit::SetNoteFormant{pitch_core::NoteId{1}, {1.5f, 1.0f, 0.0f}, s.clip}},
                                  std::nullopt),
            EditOutcome::changed());
  // With a global shift of 2, note 1's value of 2 comes to zero and removes its entry. The same
  // value for note 2, which has no entry, plans nothing. A value of 3 stores 1, and -20 would
  // store -22 but is held at -12.
  const vpk::KeyValue formants[] = {{1, 2.0f}, {2, 2.0f}, {2, 3.0f}, {3, -20.0f}};
  EXPECT_EQ(test_support::describe(lane_values_edits(s.project(), s.clip, &s.contour,
                                                     vpk::LaneKind::Formant, formants)),
            (Lines{"remove formant 1", "formant 2 1", "formant 3 -12"}));
  // Only the entry for note 1 is sent, so after the removal the clip has no note formants left.
  EXPECT_EQ(apply_lane_values(s.session, s.clip, &s.contour, vpk::LaneKind::Formant,
                              std::span(formants).first(1), std::nullopt),
            EditOutcome::changed());
  EXPECT_TRUE(s.the_clip().note_formants.empty());
}

// The same record is sent twice, first without and then with the commit flag. The first must leave
// the revision alone, so that a value still being dragged does not fill the history.
TEST(EditLanes, TheInspectorsLaneRecordAppliesOnlyWhenCommitted) {
  test_support::EditSession s(five_notes());
  const std::uint64_t revision = s.session.history.revision;
  AppAction::SetLaneValue record;
  record.values = {{2, 4.0f}};
  record.lane = vpk::LaneKind::Gain;
  EXPECT_EQ(apply_lane_action(s.session, s.clip, &s.contour, record), EditOutcome::unchanged());
  EXPECT_EQ(s.session.history.revision, revision);
  record.commit = true;
  EXPECT_EQ(apply_lane_action(s.session, s.clip, &s.contour, record), EditOutcome::changed());
  EXPECT_NE(s.session.history.revision, revision);
}

// Three copied settings serve five notes in turn, so notes 4 and 5 get the first and second again.
// The selection is listed backwards to show that the contour's order decides, not the order of
// selection.
TEST(EditNotes, PasteUsesTheClipboardCyclicallyInContourOrder) {
  test_support::EditSession s(five_notes());
  std::vector<CopiedNoteSettings> clipboard(3);
  clipboard[0].manual_cents = 10.0f;
  // Copied curve points are kept as a fraction of the note. Halfway through 4800 frames is 2400,
  // so the point lands on frame 26400 in note 1 and 62400 in note 4.
  clipboard[0].curve = {{0.5f, 40.0f}};
  clipboard[1].manual_cents = 20.0f;
  clipboard[2].manual_cents = 30.0f;
  // Far above what a note may have, so pasting holds it at 12 dB.
  clipboard[2].gain_db = 99.0f;
  const vpk::Selection all{5, 4, 3, 2, 1};
  EXPECT_EQ(test_support::describe(paste_edits(s.project(), s.clip, &s.contour, all, clipboard)),
            (Lines{"edit 1 manual 10 gain 0 vib - drift - fine - curve[ 26400:40]",
                   "edit 2 manual 20 gain 0 vib - drift - fine - curve[]",
                   "edit 3 manual 30 gain 12 vib - drift - fine - curve[]",
                   "edit 4 manual 10 gain 0 vib - drift - fine - curve[ 62400:40]",
                   "edit 5 manual 20 gain 0 vib - drift - fine - curve[]"}));
  auto pasted = paste_note_settings_onto(s.session, s.clip, &s.contour, all, clipboard);
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_EQ(*pasted, 5u);

  // Copying the notes back gives the same settings, the curve as a fraction of the note.
  auto copied = collect_note_settings(s.project(), s.clip, &s.contour, {1, 3});
  ASSERT_TRUE(copied.has_value());
  ASSERT_EQ(copied->size(), 2u);
  EXPECT_EQ((*copied)[0].manual_cents, 10.0f);
  ASSERT_EQ((*copied)[0].curve.size(), 1u);
  EXPECT_FLOAT_EQ((*copied)[0].curve[0].fraction, 0.5f);
  EXPECT_EQ((*copied)[1].gain_db, 12.0f);
  // With no selected note found, the result is an error and not an empty list.
  EXPECT_FALSE(collect_note_settings(s.project(), s.clip, &s.contour, {42}).has_value());
}

// Neighbours are notes next to each other in the contour, touching or not: 3 joins the run of 1
// and 2 across a gap. Every later note of a run is glued to the run's first, hence "glue 1 3".
// Notes 2 and 4 have the unselected 3 between them, so they form no run and nothing is planned.
TEST(EditNotes, GlueJoinsRunsOfSelectedNeighboursOntoTheirFirstNote) {
  test_support::EditSession s(five_notes());
  struct Case {
    vpk::Selection selection;
    Lines expected;
  };
  const Case cases[] = {
      {{1, 2, 4, 5}, {"glue 1 2", "glue 4 5"}},
      {{1, 2, 3}, {"glue 1 2", "glue 1 3"}},
      {{2, 4}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_support::describe(glue_edits(s.project(), s.clip, &s.contour, c.selection)),
              c.expected);
  }
  EXPECT_EQ(glue_selected_notes(s.session, s.clip, &s.contour, {1, 2}), EditOutcome::changed());
}

TEST(EditNotes, ResetAndDeleteActOnFoundNotesInListOrder) {
  test_support::EditSession s(five_notes());
  // Note 2 gets a pitch edit and note 3 a formant, while note 1 keeps nothing stored. The lists
  // below can then show what is skipped.
  ASSERT_EQ(apply_canvas_edit(s.session, s.clip, &s.contour, vpk::SetPitches{{{2, 61.0f}}, true}),
            EditOutcome::changed());
  ASSERT_EQ(set_note_formant(s.session, s.clip, &s.contour, 3, std::nullopt, 4.0f), EditOutcome::changed());
  const vpk::BlobKey keys[] = {3, 99, 2, 1};
  // A reset removes what a note has stored, so note 1 gives no line, and neither does 99, which is
  // not a note. The lines follow the key list, 3 before 2.
  EXPECT_EQ(test_support::describe(
                canvas_edit_edits(s.project(), s.clip, &s.contour, vpk::ResetNotes{{3, 99, 2, 1}})),
            (Lines{"remove formant 3", "remove edit 2"}));
  // Resetting one setting rewrites the edit with that value at zero instead of removing it. Notes
  // without a stored edit are left out, and so is a setting index that does not exist.
  EXPECT_EQ(test_support::describe(reset_setting_edits(s.project(), s.clip, &s.contour, keys, 0)),
            Lines{"edit 2 manual 0 gain 0 vib - drift - fine - curve[]"});
  EXPECT_TRUE(reset_setting_edits(s.project(), s.clip, &s.contour, keys, 5).empty());
  auto deleted = delete_notes_edit(s.session, s.clip, &s.contour, keys);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  // The count is of notes found, so the key 99 is not in it.
  EXPECT_EQ(*deleted, 3u);
}

TEST(EditScale, ChromaticWidensTheShiftAndLeavesVoicesWhileAKeyRetargetsThem) {
  test_support::EditSession s(five_notes());
  // With no scale rules set yet, the recipe's voice is made in C major. The expectations below
  // depend on that.
  ASSERT_EQ(add_harmony_recipe(s.session, s.clip, 0), EditOutcome::changed());
  EXPECT_EQ(test_support::describe(project_scale_edits(s.project(), s.clip, 2, 0, 0)),
            Lines{"tuning"});
  // The tonic asked for is 7, but a chromatic scale is stored with C, since its notes are the same
  // from any tonic.
  ASSERT_EQ(set_project_scale(s.session, s.clip, 7, 0, 0), EditOutcome::changed());
  ASSERT_TRUE(s.project().tuning.rules.has_value());
  // A sung pitch can be up to half a semitone from the nearest chromatic note, so a limit of 0.55
  // lets the correction reach it.
  EXPECT_EQ(s.project().tuning.rules->max_shift_semitones, 0.55);
  EXPECT_EQ(s.project().tuning.rules->scale.kind, harmony_core::ScaleKind::Chromatic);
  EXPECT_EQ(s.project().tuning.rules->scale.tonic, harmony_core::PitchClass::C);

  // These calls plan without committing, so the voice is still in C major for the next check. D
  // major has to move it, while C major finds it in place and plans the tuning alone.
  EXPECT_EQ(test_support::describe(project_scale_edits(s.project(), s.clip, 2, 1, 0)),
            (Lines{"tuning", "voices"}));
  EXPECT_EQ(test_support::describe(project_scale_edits(s.project(), s.clip, 0, 1, 0)),
            Lines{"tuning"});  // voice already C major
  // A scale kind out of range gives an empty batch, so not even the tuning is touched.
  EXPECT_TRUE(project_scale_edits(s.project(), s.clip, 0, 14, 0).empty());

  s.contour.key.candidates = {{9, harmony_core::KeyMode::Minor, 1.0f}};
  ASSERT_EQ(apply_detected_key(s.session, s.clip, &s.contour), EditOutcome::changed());
  EXPECT_EQ(s.project().tuning.rules->scale, harmony_core::Scale::of(harmony_core::PitchClass::A,
                                                                     harmony_core::ScaleKind::Minor));
  // If the voice were no longer a diatonic one, std::get would throw and fail the test.
  const auto& voice = std::get<pitch_core::DiatonicHarmony>(s.the_clip().voices[0].mode);
  EXPECT_EQ(voice.scale.tonic, harmony_core::PitchClass::A);
}

// With no key locked (chromatic rules), a recipe's third is a third of the likeliest key, not
// two chromatic steps; without a detected key, of C major.
TEST(EditVoices, ARecipeWithNoKeyLockedHarmonisesInTheLikeliestKey) {
  test_support::EditSession s(five_notes());
  ASSERT_EQ(set_project_scale(s.session, s.clip, 0, 0, 0), EditOutcome::changed());
  ASSERT_EQ(s.project().tuning.rules->scale.kind, harmony_core::ScaleKind::Chromatic);
  // The score is low on purpose: the recipe takes the best candidate there is, even a weak one.
  s.contour.key.candidates = {{9, harmony_core::KeyMode::Minor, 0.2f}};
  ASSERT_EQ(add_harmony_recipe(s.session, s.clip, 0, &s.contour), EditOutcome::changed());
  const auto& voice = std::get<pitch_core::DiatonicHarmony>(s.the_clip().voices[0].mode);
  EXPECT_EQ(voice.scale, harmony_core::Scale::of(harmony_core::PitchClass::A, harmony_core::ScaleKind::Minor));
  s.contour.key.candidates.clear();
  ASSERT_EQ(add_harmony_recipe(s.session, s.clip, 0, &s.contour), EditOutcome::changed());
  // The second recipe is added after the first voice, so its result is at index 1.
  const auto& fallback = std::get<pitch_core::DiatonicHarmony>(s.the_clip().voices[1].mode);
  EXPECT_EQ(fallback.scale, harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Major));
}

TEST(EditScale, TogglingTheLastClassLeavesTheTonicAlone) {
  test_support::EditSession s(five_notes());
  // The mask counts semitones from the tonic, so bit 0 alone is a scale holding nothing but D.
  ASSERT_EQ(set_project_scale(s.session, s.clip, 2, 13, 0b1), EditOutcome::changed());
  // Taking D away would leave a scale with no notes, so the class stays in and the mask is still
  // 0b1.
  ASSERT_EQ(toggle_scale_pitch_class(s.session, s.clip, 2), EditOutcome::changed());
  EXPECT_EQ(s.project().tuning.rules->scale, harmony_core::Scale::custom(harmony_core::PitchClass::D, 0b1));
  // Class 16 wraps to 4 within the octave, which is E. That is two semitones above D, so bit 2 is
  // set and the mask becomes 0b101.
  ASSERT_EQ(toggle_scale_pitch_class(s.session, s.clip, 16), EditOutcome::changed());  // E, two above D
  EXPECT_EQ(s.project().tuning.rules->scale, harmony_core::Scale::custom(harmony_core::PitchClass::D, 0b101));
}

TEST(EditVoices, WideChoirAddsThreeVoicesWithTheirIdsSeedsAndOffsets) {
  test_support::EditSession s(five_notes());
  ASSERT_EQ(add_harmony_recipe(s.session, s.clip, 3), EditOutcome::changed());
  const auto& voices = s.the_clip().voices;
  ASSERT_EQ(voices.size(), 3u);
  // The two harmony voices sit at equal distances left and right, with the double in the middle.
  const float pans[] = {-0.55f, 0.55f, 0.0f};
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(voices[n].id, n + 1);
    // Gives the seeds 34, 51 and 68, so no two voices share one.
    EXPECT_EQ(voices[n].settings.seed, 17 * (n + 2));
    EXPECT_EQ(voices[n].settings.offset_frames, 0);
    // 432 frames are 9 ms at 48000 frames a second.
    EXPECT_EQ(voices[n].settings.timing_jitter_frames, 432u);
    EXPECT_EQ(voices[n].settings.mix.pan, pans[n]);
    EXPECT_EQ(voices[n].asset.bytes, s.the_clip().asset.uuid.bytes);
  }
  EXPECT_EQ(std::get<pitch_core::DiatonicHarmony>(voices[0].mode).degrees, 2);
  EXPECT_EQ(std::get<pitch_core::DiatonicHarmony>(voices[1].mode).degrees, -2);
  EXPECT_TRUE(std::holds_alternative<pitch_core::DoubleTrack>(voices[2].mode));
  // Recipe 3 is the last one, and an index past it plans nothing.
  EXPECT_TRUE(harmony_recipe_edits(s.project(), s.clip, 4).empty());
}

// New ids normally follow the largest in use, but nothing comes after the largest 64-bit value.
// The ids in use are then 1, that maximum and 3, so the three new voices fill the gaps with 2, 4
// and 5.
TEST(EditVoices, IdsAfterTheLargestU64AreTheSmallestUnused) {
  test_support::EditSession s(five_notes());
  ASSERT_EQ(add_harmony_recipe(s.session, s.clip, 0), EditOutcome::changed());
  std::vector<pitch_core::VoiceSpec> voices = s.the_clip().voices;
  voices.push_back(voices[0]);
  voices[1].id = std::numeric_limits<std::uint64_t>::max();
  voices.push_back(voices[0]);
  voices[2].id = 3;
  // The list is committed as a whole, so the recipe meets these ids as the clip's existing voices.
  ASSERT_EQ(commit_session_change(s.session, {me::edit::SetVoices{voices, s.clip}}, std::nullopt),
            EditOutcome::changed());
  ASSERT_EQ(add_harmony_recipe(s.session, s.clip, 3), EditOutcome::changed());
  std::vector<std::uint64_t> ids;
  for (const auto& v : s.the_clip().voices) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, std::numeric_limits<std::uint64_t>::max(), 3, 2, 4, 5}));
}

TEST(EditCommit, AStaleRevisionFailsWithTheEnginesTextAndChangesNothing) {
  test_support::EditSession s(five_notes());
  const std::uint64_t old = s.session.history.revision;
  // This commit makes `old` out of date. It also shows the limits of the mix: a gain of 100 is
  // stored as 24 and a pan of -3 as -1.
  ASSERT_EQ(set_track_mix(s.session, s.track_id, 100.0f, -3.0f), EditOutcome::changed());
  EXPECT_EQ(s.project().tracks[0].gain_db, 24.0f);
  EXPECT_EQ(s.project().tracks[0].pan, -1.0f);
  const auto before = s.session.history.current->project;
  const std::uint64_t now = s.session.history.revision;
  // Planned from the current project, so the batch itself is good and the old revision passed with
  // it is the one reason to refuse.
  auto batch = nudge_edits(s.project(), s.clip, &s.contour, std::vector<vpk::BlobKey>{1}, 30.0f);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(commit_session_change(s.session, std::move(batch), std::nullopt, old),
            EditOutcome::failed(me::ProjectError::revision(old, now).display()));
  // The project is compared as well as the revision, so a partly applied batch would not go
  // unnoticed.
  EXPECT_EQ(s.session.history.current->project, before);
  EXPECT_EQ(s.session.history.revision, now);
  // Without a contour, or for another clip, nothing is planned or sent.
  EXPECT_EQ(apply_canvas_edit(s.session, s.clip, nullptr, vpk::SplitNote{3, 1.0}), EditOutcome::unchanged());
  EXPECT_EQ(apply_canvas_edit(s.session, me::ClipId{}, &s.contour, vpk::SplitNote{3, 1.0}), EditOutcome::unchanged());
}

}  // namespace
}  // namespace merrow
