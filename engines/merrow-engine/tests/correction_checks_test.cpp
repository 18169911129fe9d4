#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "merrow-engine/document/correction_edits.hpp"

namespace merrow_engine {
namespace {

using fx_core::FormantSettings;
using pitch_core::CorrectionParams;
using pitch_core::DrawnPoint;
using pitch_core::Note;
using pitch_core::NoteEdit;
using pitch_core::NoteId;
using pitch_core::NoteSequence;
using pitch_core::NoteTarget;
using pitch_core::ParameterPatch;
using pitch_core::SelectionEdit;
using pitch_core::SourceSpan;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string text_of(const std::expected<void, ProjectError>& r) {
  return r ? std::string("<ok>") : r.error().display();
}

Note note(std::uint64_t id, std::uint64_t start, std::uint64_t end) {
  Note n;
  n.id = NoteId{id};
  n.range = SourceSpan{start, end};
  n.center = 220.0f;
  n.confidence = 1.0f;
  return n;
}

// Two notes of a 1000-frame source: ids 1 [100, 200) and 2 [300, 400).
NoteSequence correction_checks_two_notes() {
  NoteSequence s;
  s.rate = 48000;
  s.source_frames = 1000;
  s.notes = {note(1, 100, 200), note(2, 300, 400)};
  s.next_id = 3;
  return s;
}

NoteEdit edit_of(std::uint64_t id) {
  NoteEdit e;
  e.id = NoteId{id};
  return e;
}

TEST(CorrectionChecks, SettingsReportTheFirstKeyOutOfRange) {
  struct Case {
    const char* name;
    CorrectionParams params;
    std::string_view expected;
  };
  auto with = [](auto member, float value) {
    CorrectionParams p;
    p.*member = value;
    return p;
  };
  CorrectionParams two_bad;
  two_bad.limit_cents = -1.0f;
  two_bad.retune_ms = 2001.0f;
  const Case cases[] = {
      {"defaults", CorrectionParams{}, "<ok>"},
      {"bounds are inclusive", with(&CorrectionParams::offset_cents, -2400.0f), "<ok>"},
      {"limit at its top", with(&CorrectionParams::limit_cents, 4800.0f), "<ok>"},
      {"center above 1", with(&CorrectionParams::center, 1.01f),
       "invalid project: invalid correction setting or edit: center"},
      {"modulation NaN", with(&CorrectionParams::modulation, kNaN),
       "invalid project: invalid correction setting or edit: modulation"},
      {"limit above 4800", with(&CorrectionParams::limit_cents, 4800.5f),
       "invalid project: invalid correction setting or edit: limit_cents"},
      {"table order wins", two_bad,
       "invalid project: invalid correction setting or edit: retune_ms"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(validate_correction_settings(c.params)), c.expected) << c.name;
  }
}

TEST(CorrectionChecks, PatchesAreCheckedOverTheDefaults) {
  EXPECT_EQ(text_of(validate_correction_patch(ParameterPatch{})), "<ok>");
  ParameterPatch fine;
  fine.fine_cents = -100.0f;
  EXPECT_EQ(text_of(validate_correction_patch(fine)), "<ok>");
  ParameterPatch bad;
  bad.vibrato_rate_hz = 21.0f;
  EXPECT_EQ(text_of(validate_correction_patch(bad)),
            "invalid project: invalid correction setting or edit: vibrato_rate_hz");
}

TEST(CorrectionChecks, FormantSettingsRanges) {
  const std::string bad =
      "invalid project: formant shift, preservation or source envelope movement is outside "
      "its supported range";
  struct Case {
    FormantSettings settings;
    std::string expected;
  };
  const Case cases[] = {
      {FormantSettings{}, "<ok>"},
      {FormantSettings{12.0f, 0.0f, -24.0f}, "<ok>"},
      {FormantSettings{-12.0f, 1.0f, 24.0f}, "<ok>"},
      {FormantSettings{12.5f, 1.0f, 0.0f}, bad},
      {FormantSettings{0.0f, 1.5f, 0.0f}, bad},
      {FormantSettings{0.0f, -0.1f, 0.0f}, bad},
      {FormantSettings{0.0f, 1.0f, 24.5f}, bad},
      {FormantSettings{kNaN, 1.0f, 0.0f}, bad},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(validate_formant_settings(c.settings)), c.expected)
        << c.settings.shift_semitones << " " << c.settings.preserve << " "
        << c.settings.pitch_envelope_shift_semitones;
  }
}

TEST(CorrectionChecks, EditsAgainstTheClipNotes) {
  const NoteSequence notes = correction_checks_two_notes();
  const std::string prefix = "invalid project: invalid correction setting or edit: ";

  NoteEdit drawn = edit_of(1);
  drawn.target = NoteTarget::tune(440.0f);
  drawn.curve = {DrawnPoint{100, 0.0f}, DrawnPoint{199, 4800.0f}};
  NoteEdit outside = edit_of(1);
  outside.curve = {DrawnPoint{200, 0.0f}};
  NoteEdit unordered = edit_of(2);
  unordered.curve = {DrawnPoint{350, 0.0f}, DrawnPoint{350, 1.0f}};
  NoteEdit loud = edit_of(2);
  loud.gain_db = 12.5f;
  NoteEdit bad_patch = edit_of(2);
  bad_patch.parameters.humanize = 2.0f;

  struct Case {
    const char* name;
    std::vector<NoteEdit> edits;
    std::vector<SelectionEdit> selections;
    std::string expected;
  };
  const Case cases[] = {
      {"valid edits and selection", {drawn, edit_of(2)}, {SelectionEdit{{0, 1000}, {}}}, "<ok>"},
      {"unknown note", {edit_of(3)}, {}, prefix + "unknown target note"},
      {"two edits of one note", {edit_of(1), edit_of(1)}, {},
       prefix + "invalid, duplicate or unordered note edit"},
      {"point past the note", {outside}, {}, prefix + "invalid, duplicate or unordered note edit"},
      {"points out of order", {unordered}, {},
       prefix + "invalid, duplicate or unordered note edit"},
      {"gain out of range", {loud}, {}, prefix + "invalid, duplicate or unordered note edit"},
      {"a note's patch", {bad_patch}, {}, prefix + "humanize"},
      {"empty selection", {}, {SelectionEdit{{100, 100}, {}}},
       prefix + "selection has an invalid source range"},
      {"selection past the source", {}, {SelectionEdit{{900, 1001}, {}}},
       prefix + "selection has an invalid source range"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(validate_correction_edits(CorrectionParams{}, ParameterPatch{}, c.edits,
                                                c.selections, notes)),
              c.expected)
        << c.name;
  }

  // The project settings and the track's patch are checked before the edits.
  CorrectionParams project;
  project.drift = -1.0f;
  EXPECT_EQ(text_of(validate_correction_edits(project, ParameterPatch{}, {}, {}, notes)),
            prefix + "drift");
  ParameterPatch track;
  track.leveling = 5.0f;
  EXPECT_EQ(text_of(validate_correction_edits(CorrectionParams{}, track, {}, {}, notes)),
            prefix + "leveling");
}

TEST(CorrectionChecks, NoteFormantsNeedOneExistingNoteEach) {
  const NoteSequence notes = correction_checks_two_notes();
  const std::string target = "invalid project: duplicate formant edit or missing target note";
  const std::string range =
      "invalid project: formant shift, preservation or source envelope movement is outside "
      "its supported range";
  const NoteFormant one{NoteId{1}, FormantSettings{}};
  const NoteFormant two{NoteId{2}, FormantSettings{3.0f, 0.5f, -2.0f}};
  const NoteFormant missing{NoteId{7}, FormantSettings{}};
  const NoteFormant two_bad{NoteId{2}, FormantSettings{13.0f, 1.0f, 0.0f}};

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
  EXPECT_EQ(text_of(validate_note_formants(std::vector<NoteFormant>{one}, NoteSequence{})),
            target);
}

}  // namespace
}  // namespace merrow_engine
