/*
 * Tests the checks that correction settings, patches, note edits, selections and formant settings
 * must pass, using small hand-built note lists and no audio. Each validator returns either nothing
 * or an error, which is flattened to one string so that a table row can hold success and failure
 * alike. The expected texts therefore pin the exact messages as well as the accepted ranges. Where
 * several things are wrong, the tables also fix which one is reported.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "merrow-engine/document/correction_edits.hpp"

namespace merrow_engine {
namespace {

// NaN compares false with every bound, so a check written only as "below minimum or above maximum"
// would let it pass.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string text_of(const std::expected<void, ProjectError>& r) {
  return r ? std::string("<ok>") : r.error().display();
}

// Start is inclusive and end exclusive. Pitch and confidence are ordinary values, so a refusal
// comes from the edit under test and not from the note.
pitch_core::Note note(std::uint64_t id, std::uint64_t start, std::uint64_t end) {
  pitch_core::Note n;
  n.id = pitch_core::NoteId{id};
  n.range = pitch_core::SourceSpan{start, end};
  n.center = 220.0f;
  n.confidence = 1.0f;
  return n;
}

// Two notes of a 1000-frame source: ids 1 [100, 200) and 2 [300, 400).
pitch_core::NoteSequence correction_checks_two_notes() {
  pitch_core::NoteSequence s;
  s.rate = 48000;
  s.source_frames = 1000;
  s.notes = {note(1, 100, 200), note(2, 300, 400)};
  s.next_id = 3;
  return s;
}

// Apart from the id everything keeps its default, and such an edit is valid by itself. Each case
// then spoils one field.
pitch_core::NoteEdit edit_of(std::uint64_t id) {
  pitch_core::NoteEdit e;
  e.id = pitch_core::NoteId{id};
  return e;
}

TEST(CorrectionChecks, SettingsReportTheFirstKeyOutOfRange) {
  struct Case {
    const char* name;
    pitch_core::CorrectionParams params;
    std::string_view expected;
  };
  // Takes a pointer to a member and changes that one field of the defaults, so the key named in
  // the error can only be that field.
  auto with = [](auto member, float value) {
    pitch_core::CorrectionParams p;
    p.*member = value;
    return p;
  };
  // The limit is assigned first, yet retune_ms is the key expected in the message: the validator's
  // own order decides, not the order of assignment.
  pitch_core::CorrectionParams two_bad;
  two_bad.limit_cents = -1.0f;
  two_bad.retune_ms = 2001.0f;
  // The end values -2400 and 4800 are accepted while 4800.5 is refused, so ranges are closed. A
  // failure names just the offending key after the common prefix.
  const Case cases[] = {
      {"defaults", pitch_core::CorrectionParams{}, "<ok>"},
      {"bounds are inclusive", with(&pitch_core::CorrectionParams::offset_cents, -2400.0f), "<ok>"},
      {"limit at its top", with(&pitch_core::CorrectionParams::limit_cents, 4800.0f), "<ok>"},
      {"center above 1", with(&pitch_core::CorrectionParams::center, 1.01f),
       "invalid project: invalid correction setting or edit: center"},
      {"modulation NaN", with(&pitch_core::CorrectionParams::modulation, kNaN),
       "invalid project: invalid correction setting or edit: modulation"},
      {"limit above 4800", with(&pitch_core::CorrectionParams::limit_cents, 4800.5f),
       "invalid project: invalid correction setting or edit: limit_cents"},
      {"table order wins", two_bad,
       "invalid project: invalid correction setting or edit: retune_ms"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(validate_correction_settings(c.params)), c.expected) << c.name;
  }
}

// A patch sets only some fields; the rest come from the defaults. An empty patch therefore passes
// because the defaults do, and a bad field is reported under the same kind of key as a full
// setting.
TEST(CorrectionChecks, PatchesAreCheckedOverTheDefaults) {
  EXPECT_EQ(text_of(validate_correction_patch(pitch_core::ParameterPatch{})), "<ok>");
  pitch_core::ParameterPatch fine;
  fine.fine_cents = -100.0f;
  EXPECT_EQ(text_of(validate_correction_patch(fine)), "<ok>");
  pitch_core::ParameterPatch bad;
  bad.vibrato_rate_hz = 21.0f;
  EXPECT_EQ(text_of(validate_correction_patch(bad)),
            "invalid project: invalid correction setting or edit: vibrato_rate_hz");
}

TEST(CorrectionChecks, FormantSettingsRanges) {
  const std::string bad =
      "invalid project: formant shift, preservation or source envelope movement is outside "
      "its supported range";
  struct Case {
    fx_core::FormantSettings settings;
    std::string expected;
  };
  // The values are shift, preservation and envelope movement, in that order. The accepted rows sit
  // on the limits: 12 and -12, 0 and 1, -24 and 24. Each refused row breaks just one of them.
  const Case cases[] = {
      {fx_core::FormantSettings{}, "<ok>"},
      {fx_core::FormantSettings{12.0f, 0.0f, -24.0f}, "<ok>"},
      {fx_core::FormantSettings{-12.0f, 1.0f, 24.0f}, "<ok>"},
      {fx_core::FormantSettings{12.5f, 1.0f, 0.0f}, bad},
      {fx_core::FormantSettings{0.0f, 1.5f, 0.0f}, bad},
      {fx_core::FormantSettings{0.0f, -0.1f, 0.0f}, bad},
      {fx_core::FormantSettings{0.0f, 1.0f, 24.5f}, bad},
      {fx_core::FormantSettings{kNaN, 1.0f, 0.0f}, bad},
  };
  for (const Case& c : cases) {
    // The error text is the same for all three fields, so the values are printed to tell which row
    // failed.
    EXPECT_EQ(text_of(validate_formant_settings(c.settings)), c.expected)
        << c.settings.shift_semitones << " " << c.settings.preserve << " "
        << c.settings.pitch_envelope_shift_semitones;
  }
}

TEST(CorrectionChecks, EditsAgainstTheClipNotes) {
  const pitch_core::NoteSequence notes = correction_checks_two_notes();
  const std::string prefix = "invalid project: invalid correction setting or edit: ";

  pitch_core::NoteEdit drawn = edit_of(1);
  drawn.target = pitch_core::NoteTarget::tune(440.0f);
  // 100 and 199 are the first and last frames of note 1, so both ends of the usable range are
  // covered.
  drawn.curve = {pitch_core::DrawnPoint{100, 0.0f}, pitch_core::DrawnPoint{199, 4800.0f}};
  pitch_core::NoteEdit outside = edit_of(1);
  // Frame 200 is the exclusive end of note 1 and already lies outside it.
  outside.curve = {pitch_core::DrawnPoint{200, 0.0f}};
  pitch_core::NoteEdit unordered = edit_of(2);
  // Two points on the same frame are refused: positions must strictly increase, not merely never
  // fall back.
  unordered.curve = {pitch_core::DrawnPoint{350, 0.0f}, pitch_core::DrawnPoint{350, 1.0f}};
  pitch_core::NoteEdit loud = edit_of(2);
  loud.gain_db = 12.5f;
  pitch_core::NoteEdit bad_patch = edit_of(2);
  bad_patch.parameters.humanize = 2.0f;

  struct Case {
    const char* name;
    std::vector<pitch_core::NoteEdit> edits;
    std::vector<pitch_core::SelectionEdit> selections;
    std::string expected;
  };
  // Selections are measured against the 1000-frame source. [0, 1000) may reach its very end, [900,
  // 1001) goes one frame too far, and [100, 100) holds no frame at all. A bad curve, a bad gain
  // and a repeated note share one message, whereas a bad patch value names its key.
  const Case cases[] = {
      {"valid edits and selection",
       {drawn, edit_of(2)},
       {pitch_core::SelectionEdit{{0, 1000}, {}}},
       "<ok>"},
      {"unknown note", {edit_of(3)}, {}, prefix + "unknown target note"},
      {"two edits of one note",
       {edit_of(1), edit_of(1)},
       {},
       prefix + "invalid, duplicate or unordered note edit"},
      {"point past the note", {outside}, {}, prefix + "invalid, duplicate or unordered note edit"},
      {"points out of order",
       {unordered},
       {},
       prefix + "invalid, duplicate or unordered note edit"},
      {"gain out of range", {loud}, {}, prefix + "invalid, duplicate or unordered note edit"},
      {"a note's patch", {bad_patch}, {}, prefix + "humanize"},
      {"empty selection",
       {},
       {pitch_core::SelectionEdit{{100, 100}, {}}},
       prefix + "selection has an invalid source range"},
      {"selection past the source",
       {},
       {pitch_core::SelectionEdit{{900, 1001}, {}}},
       prefix + "selection has an invalid source range"},
  };
  for (const Case& c : cases) {
    // Project settings and track patch stay at their defaults here, so a refusal must come from
    // the row's edits or selections.
    EXPECT_EQ(text_of(validate_correction_edits(pitch_core::CorrectionParams{},
                                                pitch_core::ParameterPatch{}, c.edits, c.selections,
                                                notes)),
              c.expected)
        << c.name;
  }

  // The project settings and the track's patch are checked before the edits.
  pitch_core::CorrectionParams project;
  project.drift = -1.0f;
  // With no edits or selections, the setting alone can cause the error, and it is named just as in
  // a check of the settings themselves.
  EXPECT_EQ(
      text_of(validate_correction_edits(project, pitch_core::ParameterPatch{}, {}, {}, notes)),
      prefix + "drift");
  pitch_core::ParameterPatch track;
  track.leveling = 5.0f;
  EXPECT_EQ(
      text_of(validate_correction_edits(pitch_core::CorrectionParams{}, track, {}, {}, notes)),
      prefix + "leveling");
}

// Every entry must name a note of the clip, and no note may be named twice. Entry order is free:
// the list {two, one} passes.
TEST(CorrectionChecks, NoteFormantsNeedOneExistingNoteEach) {
  const pitch_core::NoteSequence notes = correction_checks_two_notes();
  const std::string target = "invalid project: duplicate formant edit or missing target note";
  const std::string range =
      "invalid project: formant shift, preservation or source envelope movement is outside "
      "its supported range";
  const NoteFormant one{pitch_core::NoteId{1}, fx_core::FormantSettings{}};
  const NoteFormant two{pitch_core::NoteId{2}, fx_core::FormantSettings{3.0f, 0.5f, -2.0f}};
  const NoteFormant missing{pitch_core::NoteId{7}, fx_core::FormantSettings{}};
  // A shift of 13 exceeds the limit of 12, while the note itself exists, so only the range check
  // can refuse it.
  const NoteFormant two_bad{pitch_core::NoteId{2}, fx_core::FormantSettings{13.0f, 1.0f, 0.0f}};

  struct Case {
    const char* name;
    std::vector<NoteFormant> formants;
    std::string expected;
  };
  const Case cases[] = {
      {"none", {}, "<ok>"},
      {"one per note", {two, one}, "<ok>"},
      {"second entry for a note", {one, two, one}, target},
      {"note not in the clip", {one, missing}, target},
      {"settings out of range", {one, two_bad}, range},
      // Entries are taken in list order: the bad settings come first here.
      {"first failure wins", {two_bad, missing}, range},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(validate_note_formants(c.formants, notes)), c.expected) << c.name;
  }
  // An empty sequence has no note 1, so an entry that passed above is now refused for its missing
  // target.
  EXPECT_EQ(
      text_of(validate_note_formants(std::vector<NoteFormant>{one}, pitch_core::NoteSequence{})),
      target);
}

}  // namespace
}  // namespace merrow_engine
