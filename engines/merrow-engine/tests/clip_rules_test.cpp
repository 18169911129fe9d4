/*
 * Checks the rules that tie a clip's notes to a reference melody and its harmony voices to its
 * audio. Small builders make two notes and an alignment that matches both; the tests feed these to
 * the functions that turn matches into note edits or validate guides, saved alignments and voices.
 * Rejections are compared by exact message, so a change of wording has to be made here too. The
 * last test loads a MIDI guide from a scratch file and puts the result through the same guide
 * validation.
 */
#include "merrow-engine/domain/clip_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merrow-engine/document/guides_reference.hpp"
#include "project_files_support.hpp"
#include "session_fixtures.hpp"

namespace merrow_engine {
namespace {

// Two notes of 4800 frames, 0.1 s at 48000 Hz, with a gap of the same length between them. The
// second starts as a copy of the first, so both have confidence 0.9. next_id stays above the ids
// in use.
pitch_core::NoteSequence two_notes() {
  pitch_core::NoteSequence notes;
  notes.rate = 48000;
  notes.source_frames = 96000;
  pitch_core::Note a;
  a.id = pitch_core::NoteId{1};
  a.range = {0, 4800};
  a.center = 220.0f;
  a.confidence = 0.9f;
  pitch_core::Note b = a;
  b.id = pitch_core::NoteId{2};
  b.range = {9600, 14400};
  b.center = 440.0f;
  notes.notes = {a, b};
  notes.next_id = 3;
  return notes;
}

// Stores the note's range and centre as they are now, so a later change to the note no longer fits
// the match. The reference id is the note id plus 100, which keeps the two sets of ids apart: note
// 1 pairs with 101.
pitch_core::ReferenceMatch match_for(const pitch_core::Note& note, float reference_hz) {
  pitch_core::ReferenceMatch match;
  match.recording = {note.id, note.range, note.center, note.confidence};
  match.reference = pitch_core::MelodyObservation{pitch_core::NoteId{note.id.value + 100},
                                                  note.range, reference_hz, 1.0f};
  match.status = pitch_core::MatchStatus::Matched;
  match.confidence = 1.0f;
  match.octave_shift = 0;
  return match;
}

// Matches each note to a reference at 1.5 times its centre: 220 Hz to 330 Hz and 440 Hz to 660 Hz.
// Rates and lengths on both sides come from the notes, so the alignment describes exactly this
// sequence.
pitch_core::SavedAlignment alignment_of(const pitch_core::NoteSequence& notes, float strength) {
  pitch_core::SavedAlignment saved;
  saved.source_rate = notes.rate;
  saved.source_frames = notes.source_frames;
  saved.reference_rate = notes.rate;
  saved.reference_frames = notes.source_frames;
  saved.config = kDocumentAlignmentConfig;
  saved.config.pitch_strength = strength;
  for (const auto& note : notes.notes) saved.matches.push_back(match_for(note, note.center * 1.5f));
  return saved;
}

TEST(EffectiveNoteEdits, AppliedReferenceAddsTargets) {
  const auto notes = two_notes();
  pitch_core::NoteEdit bypass;
  bypass.id = pitch_core::NoteId{2};
  bypass.target = pitch_core::NoteTarget::bypass();

  // Strength 0: the edits as they are.
  auto unchanged = effective_note_edits(alignment_of(notes, 0.0f), notes, {&bypass, 1});
  ASSERT_EQ(unchanged.size(), 1u);

  auto saved = alignment_of(notes, 1.0f);
  auto edits = effective_note_edits(saved, notes, {&bypass, 1});
  // Existing edits keep their place and new ones follow, so the bypass of note 2 is at index 0 and
  // the tune added for note 1 at index 1.
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].target, pitch_core::NoteTarget::bypass());  // explicit target kept
  EXPECT_EQ(edits[1].id, pitch_core::NoteId{1});
  ASSERT_TRUE(edits[1].target);
  EXPECT_EQ(edits[1].target->kind, pitch_core::NoteTargetKind::Tune);
  EXPECT_EQ(edits[1].target->hz, *reference_match_pitch(saved, saved.matches[0]));
  EXPECT_EQ(edits[1].parameters.center, 1.0f);

  // A note resized after the alignment no longer counts as matched.
  auto resized = notes;
  // The match still records 0 to 4800 for note 1, so an end of 4000 breaks it. Note 2 still
  // matches but has a target of its own, which leaves the bypass as the single edit.
  resized.notes[0].range.end = 4000;
  EXPECT_EQ(effective_note_edits(saved, resized, {&bypass, 1}).size(), 1u);

  // An edit without a target gains the tune and keeps its own centre.
  pitch_core::NoteEdit own;
  own.id = pitch_core::NoteId{1};
  own.parameters.center = 0.5f;
  auto kept = effective_note_edits(saved, notes, {&own, 1});
  ASSERT_EQ(kept.size(), 2u);  // note 2 had no edit and gains one
  ASSERT_TRUE(kept[0].target);
  EXPECT_EQ(kept[0].target->kind, pitch_core::NoteTargetKind::Tune);
  EXPECT_EQ(kept[0].parameters.center, 0.5f);
}

TEST(ReferenceGuide, ManualMatchesAndMidiIdentity) {
  const auto notes = two_notes();
  using M = pitch_core::ManualMatch;
  // The cases are judged against notes 1 and 2. A recording note must exist and appear once; a
  // reference id, when given, must be nonzero and unique. Several notes may be marked unmatched,
  // since an absent reference does not count as a duplicate.
  struct Case {
    std::string what;
    std::vector<M> manual;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"no matches", {}, true},
      {"two unmatched notes",
       {M{pitch_core::NoteId{1}, std::nullopt}, M{pitch_core::NoteId{2}, std::nullopt}},
       true},
      {"distinct pairs",
       {M{pitch_core::NoteId{1}, pitch_core::NoteId{5}},
        M{pitch_core::NoteId{2}, pitch_core::NoteId{6}}},
       true},
      {"same recording note twice",
       {M{pitch_core::NoteId{1}, pitch_core::NoteId{5}}, M{pitch_core::NoteId{1}, std::nullopt}},
       false},
      {"reference id 0", {M{pitch_core::NoteId{1}, pitch_core::NoteId{0}}}, false},
      {"same reference twice",
       {M{pitch_core::NoteId{1}, pitch_core::NoteId{5}},
        M{pitch_core::NoteId{2}, pitch_core::NoteId{5}}},
       false},
      {"unknown recording note", {M{pitch_core::NoteId{9}, pitch_core::NoteId{5}}}, false},
  };
  for (const auto& c : cases) {
    ReferenceTrack guide{VocalReference{new_asset_id()}, kDocumentAlignmentConfig, c.manual};
    auto result = validate_reference_guide(guide, notes);
    // Success is turned into the text "ok", so one comparison serves both outcomes and a mismatch
    // prints the actual message.
    EXPECT_EQ(result ? std::string("ok") : result.error().display(),
              c.ok ? "ok"
                   : "invalid project: manual match needs unique, existing source and reference "
                     "note identities")
        << c.what;
  }
  // The fingerprint is the same in both calls, so the switch from a relative to an absolute path
  // is what makes the guide valid.
  MidiReference midi{"melody.mid", std::nullopt, {100, std::string(64, 'b')}};
  ReferenceTrack relative{midi, kDocumentAlignmentConfig, {}};
  EXPECT_EQ(validate_reference_guide(relative, notes).error().display(),
            "invalid project: MIDI reference needs an absolute path and an immutable byte "
            "identity");
  std::get<MidiReference>(relative.source).path = "/refs/melody.mid";
  EXPECT_TRUE(validate_reference_guide(relative, notes));
}

TEST(ReferenceGuide, SavedAlignmentMustDescribeTheClip) {
  const auto notes = two_notes();
  ReferenceTrack guide{VocalReference{new_asset_id()}, kDocumentAlignmentConfig, {}};
  // The builder gets the document's own pitch strength so that the saved config equals the guide's
  // settings. If the two differ, the evidence is refused, as the changed guide below shows.
  auto saved = alignment_of(notes, kDocumentAlignmentConfig.pitch_strength);
  EXPECT_TRUE(validate_reference_state(guide, saved, notes));
  auto changed = guide;
  changed.settings.minimum_confidence = 0.2f;
  EXPECT_EQ(validate_reference_state(changed, saved, notes).error().display(),
            "invalid project: saved reference evidence does not describe this clip");
  // Saved evidence without a guide to belong to is refused as well.
  EXPECT_EQ(validate_reference_state(std::nullopt, saved, notes).error().display(),
            "invalid project: saved reference evidence does not describe this clip");
}

TEST(ClipVoices, IdentityAndGuideExtent) {
  const AudioAsset asset = test_support::fixture_asset();
  pitch_core::VoiceSpec voice;
  voice.id = 1;
  // A voice names its asset by raw bytes, so the clip's asset id is copied in to make the two
  // agree.
  std::copy(asset.id.uuid.bytes.begin(), asset.id.uuid.bytes.end(), voice.asset.bytes.begin());
  EXPECT_TRUE(validate_clip_voices(std::vector{voice}, asset));
  const std::string identity =
      "invalid project: harmony voices need unique IDs and the same immutable audio asset as "
      "the clip";
  EXPECT_EQ(validate_clip_voices(std::vector{voice, voice}, asset).error().display(), identity);
  auto foreign = voice;
  // Flipping one bit gives another asset id while the voice id stays unique, so the asset
  // comparison alone decides.
  foreign.asset.bytes[0] ^= 1;
  EXPECT_EQ(validate_clip_voices(std::vector{foreign}, asset).error().display(), identity);
  auto midi = voice;
  pitch_core::MidiHarmony guide;
  // The voice keeps its valid id and asset, so the refusal comes from this guide note, whose range
  // ends at frame 96001.
  guide.notes.push_back({{90000, 96001}, *harmony_core::new_midi_note(60)});
  midi.mode = guide;
  EXPECT_EQ(validate_clip_voices(std::vector{midi}, asset).error().display(),
            "invalid project: harmony guide extends past the source audio");
}

TEST(ReferenceGuide, LoadMidiGuide) {
  test_support::Scratch dir;
  const auto path = dir / "melody.mid";
  test_support::write_file(path, test_support::one_note_midi());
  const sync_core::CancelToken cancel;

  auto guide = load_midi_guide(path, std::nullopt, kDocumentAlignmentConfig, {}, cancel);
  ASSERT_TRUE(guide) << guide.error().display();
  const auto& midi = std::get<MidiReference>(guide->source);
  EXPECT_EQ(midi.path, path);
  EXPECT_EQ(midi.fingerprint.sha256.size(), 64u);
  // An empty note sequence is enough here, because the loaded guide has no manual matches that
  // would need to find their recording notes.
  EXPECT_TRUE(validate_reference_guide(*guide, pitch_core::NoteSequence{}));

  auto bad_settings = kDocumentAlignmentConfig;
  bad_settings.pitch_strength = 2.0f;
  // The expected text is built from the validator's own message, so this checks the wrapping
  // without repeating the wording of the settings rule.
  EXPECT_EQ(load_midi_guide(path, std::nullopt, bad_settings, {}, cancel).error().display(),
            "invalid project: " + pitch_core::validate_alignment_config(bad_settings).error().display());
  // Index 5 lies beyond the tracks of this one-note file; the first call passes no index and is
  // accepted.
  EXPECT_EQ(load_midi_guide(path, 5, kDocumentAlignmentConfig, {}, cancel).error().display(),
            "invalid project: MIDI reference track index is outside the file");
}

}  // namespace
}  // namespace merrow_engine
