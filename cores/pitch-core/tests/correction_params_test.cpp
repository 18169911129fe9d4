// Correction settings: ranges and neutral values, patches, the error texts, and the
// checks of a clip's correction set against its notes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pitch-core/correction/correction.hpp"
#include "pitch-core/correction/correction_error.hpp"
#include "pitch_fixtures.hpp"

namespace pitch_core::correction_params_test {
namespace {

// NaN fails each ordered comparison, so a check that only asks whether a value is below the low
// end or above the high end would let it through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One row per setting. The member pointer lets a single loop read or write any of them, and both
// bounds belong to the allowed range. The row order matters too: it is compared with the library's
// key list.
struct Field {
  const char* key;
  float CorrectionParams::*member;
  float lo;
  float hi;
};

// The documented ranges, in stored order.
const std::vector<Field> kFields = {
    {"center", &CorrectionParams::center, 0, 1},
    {"modulation", &CorrectionParams::modulation, 0, 3},
    {"drift", &CorrectionParams::drift, 0, 1},
    {"shift_semitones", &CorrectionParams::shift_semitones, -36, 36},
    {"fine_cents", &CorrectionParams::fine_cents, -100, 100},
    {"retune_ms", &CorrectionParams::retune_ms, 0, 2000},
    {"humanize", &CorrectionParams::humanize, 0, 1},
    {"flex_cents", &CorrectionParams::flex_cents, 0, 150},
    {"vibrato_depth_cents", &CorrectionParams::vibrato_depth_cents, 0, 300},
    {"vibrato_rate_hz", &CorrectionParams::vibrato_rate_hz, 0, 20},
    {"vibrato_preserve", &CorrectionParams::vibrato_preserve, 0, 2},
    {"vibrato_onset_ms", &CorrectionParams::vibrato_onset_ms, 0, 5000},
    {"transition_ms", &CorrectionParams::transition_ms, 0, 500},
    {"tilt_cents", &CorrectionParams::tilt_cents, -1200, 1200},
    {"offset_cents", &CorrectionParams::offset_cents, -2400, 2400},
    {"scale", &CorrectionParams::scale, 0, 3},
    {"limit_cents", &CorrectionParams::limit_cents, 0, 4800},
    {"leveling", &CorrectionParams::leveling, 0, 1},
};

// The key is the only part that varies in a range error. It is copied into a string first because
// a string and a string_view have no plus operator in common here.
std::string invalid_text(std::string_view key) {
  return "invalid correction setting or edit: " + std::string(key);
}

TEST(CorrectionParamsTest, NeutralValuesAndKeyOrder) {
  const CorrectionParams p;
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.key);
    const std::string key = f.key;
    // Three settings are neutral at 1, the limit at 2400, and the others at 0.
    const float neutral = key == "modulation" || key == "vibrato_preserve" || key == "scale"
                              ? 1.0f
                              : (key == "limit_cents" ? 2400.0f : 0.0f);
    EXPECT_EQ(p.*f.member, neutral);
  }
  const auto& keys = correction_param_keys();
  // Fatal because the loop below indexes kFields with positions taken from the library's list.
  ASSERT_EQ(keys.size(), kFields.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], kFields[i].key);
  // The neutral values must themselves lie in range, since patches are laid over them and then
  // validated.
  EXPECT_TRUE(validate_correction_params(p).has_value());
}

TEST(CorrectionParamsTest, EveryRangeIsInclusiveAndNamesItsKey) {
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.key);
    for (float ok : {f.lo, f.hi}) {
      CorrectionParams p;
      p.*f.member = ok;
      EXPECT_TRUE(validate_correction_params(p).has_value()) << ok;
    }
    // Settings whose range is at least 100 wide are tested half a unit outside, the others 0.01
    // outside: 100.5 for fine_cents, 36.01 for shift_semitones. Both steps are far larger than the
    // float spacing at these bounds.
    const float step = f.hi - f.lo >= 100 ? 0.5f : 0.01f;
    // NaN and infinity must be refused with the same text as a value just outside, naming the
    // setting.
    for (float bad : {f.lo - step, f.hi + step, kNaN, std::numeric_limits<float>::infinity()}) {
      CorrectionParams p;
      p.*f.member = bad;
      auto r = validate_correction_params(p);
      ASSERT_FALSE(r.has_value()) << bad;
      EXPECT_EQ(r.error().kind, CorrectionErrorKind::Invalid);
      EXPECT_EQ(r.error().display(), invalid_text(f.key));
    }
  }
}

TEST(CorrectionParamsTest, FirstFailingFieldInOrderWins) {
  // Three settings are out of range at once, assigned in an order other than that of the table.
  // Only the earliest in table order is reported; once modulation is repaired the next is
  // shift_semitones, and leveling stays hidden behind it.
  CorrectionParams p;
  p.shift_semitones = 36.5f;
  p.leveling = 2.0f;
  p.modulation = -1.0f;
  EXPECT_EQ(validate_correction_params(p).error().display(), invalid_text("modulation"));
  p.modulation = 1.0f;
  EXPECT_EQ(validate_correction_params(p).error().display(), invalid_text("shift_semitones"));
}

TEST(ParameterPatchTest, ReplacesExactlyThePresentFields) {
  CorrectionParams base;
  base.center = 0.5f;
  base.retune_ms = 120.0f;
  ParameterPatch patch;
  // Zero is a value like any other in a patch. A present 0 has to replace the 120, not be taken
  // for an absent field.
  patch.retune_ms = 0.0f;
  patch.leveling = 0.25f;
  const CorrectionParams out = apply_parameter_patch(base, patch);
  CorrectionParams expected = base;
  expected.retune_ms = 0.0f;
  expected.leveling = 0.25f;
  // Comparing the whole struct also covers the untouched fields, such as the center of 0.5 that
  // comes from the base.
  EXPECT_EQ(out, expected);
  EXPECT_EQ(apply_parameter_patch(base, ParameterPatch{}), base);

  // Applying does not validate.
  patch.limit_cents = 9000.0f;
  EXPECT_EQ(apply_parameter_patch(base, patch).limit_cents, 9000.0f);
}

TEST(ParameterPatchTest, FromPatchValidatesOverNeutral) {
  // Comparing the result with a plain value also requires success; an error would not compare
  // equal.
  EXPECT_EQ(correction_params_from_patch(ParameterPatch{}), CorrectionParams{});
  ParameterPatch only_center;
  only_center.center = 0.7f;
  CorrectionParams expected;
  expected.center = 0.7f;
  EXPECT_EQ(correction_params_from_patch(only_center), expected);

  ParameterPatch limit;
  // Above the maximum of 4800. Here the patch is validated after it is laid over the neutral
  // values, unlike with apply_parameter_patch.
  limit.limit_cents = 5000.0f;
  EXPECT_EQ(correction_params_from_patch(limit).error().display(), invalid_text("limit_cents"));
}

TEST(CorrectionErrorTest, DisplaysExactTextsAndWrapsLowerErrors) {
  // Each reason is put behind one common prefix. The full texts are spelled out here instead of
  // being assembled, so a change to a reason constant or to the prefix is noticed.
  EXPECT_EQ(CorrectionError::invalid(kUnknownTargetNoteReason).display(),
            "invalid correction setting or edit: unknown target note");
  EXPECT_EQ(CorrectionError::invalid(kBadNoteEditReason).display(),
            "invalid correction setting or edit: invalid, duplicate or unordered note edit");
  EXPECT_EQ(CorrectionError::invalid(kBadSelectionRangeReason).display(),
            "invalid correction setting or edit: selection has an invalid source range");
  EXPECT_EQ(CorrectionError::invalid(kDifferentSourcesReason).display(),
            "invalid correction setting or edit: note sequence and contour have different "
            "sources");
  EXPECT_EQ(CorrectionError::invalid(kBadAutomaticTargetReason).display(),
            "invalid correction setting or edit: duplicate or unknown automatic target note");
  EXPECT_EQ(CorrectionError::invalid(kPitchOutOfRangeReason).display(),
            "invalid correction setting or edit: target pitch is outside numeric range");
  EXPECT_EQ(CorrectionError::cancelled().display(), "correction cancelled");
  // A wrapped error shows its own text without the correction prefix, so the message names the
  // stage that failed.
  EXPECT_EQ(CorrectionError::from_notes(NotesError::overlap()).display(), "vocal notes overlap");
  EXPECT_EQ(CorrectionError::from_analysis(PitchAnalysisError::cancelled()).display(),
            "pitch analysis cancelled");
  EXPECT_EQ(CorrectionError::cancelled().debug_name(), "Cancelled");
  // The debug name gives the outer kind, Notes, and not the overlap inside it.
  EXPECT_EQ(CorrectionError::from_notes(NotesError::overlap()).debug_name(), "Notes");
}

// Two notes, [100, 200) and [300, 400), on a 1000-frame source.
NoteSequence two_notes() {
  return test::sequence_of({test::plain_note(1, 100, 200), test::plain_note(2, 300, 400)}, 1000);
}

// An edit that carries only its note's id. Table cases add the one or two fields they are about,
// so a rejection can be traced to those.
NoteEdit edit_for(std::uint64_t id) {
  NoteEdit e;
  e.id = NoteId{id};
  return e;
}

// Besides the single rules, the table fixes the order of checks when several things are wrong:
// settings and clip patch before the notes, note edits before selections, and within an edit or a
// selection its patch before the rest.
TEST(ResolveNoteEditsTest, Table) {
  const std::string ok;  // empty: success
  const std::string bad_edit = "invalid correction setting or edit: invalid, duplicate or "
                               "unordered note edit";
  const std::string unknown = "invalid correction setting or edit: unknown target note";
  const std::string bad_range =
      "invalid correction setting or edit: selection has an invalid source range";

  struct Case {
    const char* name;
    // Gets the notes as well as the set, since some cases have to break the note sequence and not
    // the edits.
    std::function<void(CorrectionSet&, NoteSequence&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty set", [](CorrectionSet&, NoteSequence&) {}, ok},
      {"edits on both notes with targets and curves",
       [](CorrectionSet& s, NoteSequence&) {
         NoteEdit a = edit_for(2);
         a.target = NoteTarget::tune(440.0f);
         // The edits in this case sit on the limits: 4800 cents either way for manual and drawn
         // offsets, and -24 to 12 dB for the gain. All these bounds are inclusive.
         a.manual_cents = -4800.0f;
         a.gain_db = 12.0f;
         a.curve = {{300, 4800.0f}, {399, -4800.0f}};  // start is inside, end - 1 too
         NoteEdit b = edit_for(1);
         b.target = NoteTarget::bypass();
         b.gain_db = -24.0f;
         s.note_edits = {a, b};  // edit order is not checked
       },
       ok},
      {"base retune_ms wins over bad edits",
       [](CorrectionSet& s, NoteSequence&) {
         s.base.retune_ms = 3000.0f;
         // These edits are wrong twice, with an unknown note and a duplicate, yet the base setting
         // is the one reported.
         s.note_edits = {edit_for(9), edit_for(9)};
       },
       invalid_text("retune_ms")},
      {"clip patch", [](CorrectionSet& s, NoteSequence&) { s.clip_patch.limit_cents = 5000.0f; },
       invalid_text("limit_cents")},
      {"clip patch before the notes",
       [](CorrectionSet& s, NoteSequence& n) {
         s.clip_patch.drift = kNaN;
         // Moves the second note's start from 300 into the first note, [100, 200), so the sequence
         // overlaps. The NaN in the clip patch must still be reported first.
         n.notes[1].range.start = 150;
       },
       invalid_text("drift")},
      {"note sequence", [](CorrectionSet&, NoteSequence& n) { n.notes[1].range.start = 150; },
       "vocal notes overlap"},
      {"edit patch before its id",
       [](CorrectionSet& s, NoteSequence&) {
         // Note 7 does not exist and the rate of 21 is above its maximum of 20; the patch decides
         // the error.
         NoteEdit e = edit_for(7);
         e.parameters.vibrato_rate_hz = 21.0f;
         s.note_edits = {e};
       },
       invalid_text("vibrato_rate_hz")},
      {"unknown id", [](CorrectionSet& s, NoteSequence&) { s.note_edits = {edit_for(3)}; },
       unknown},
      {"duplicate id",
       [](CorrectionSet& s, NoteSequence&) { s.note_edits = {edit_for(1), edit_for(1)}; },
       bad_edit},
      {"unknown id after a duplicate",
       [](CorrectionSet& s, NoteSequence&) {
         // The list holds both a duplicate and an unknown id. The duplicate comes first in the
         // list, and its text is the one expected.
         s.note_edits = {edit_for(1), edit_for(1), edit_for(3)};
       },
       bad_edit},
      {"manual cents", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         // Half a cent beyond the bound that the valid case above just reaches.
         e.manual_cents = 4800.5f;
         s.note_edits = {e};
       },
       bad_edit},
      {"gain above 12", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         e.gain_db = 12.5f;
         s.note_edits = {e};
       },
       bad_edit},
      {"gain below -24", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         e.gain_db = -25.0f;
         s.note_edits = {e};
       },
       bad_edit},
      {"gain NaN", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         e.gain_db = kNaN;
         s.note_edits = {e};
       },
       bad_edit},
      {"tune target of 0 Hz", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         // A tune target has to be positive and finite. Zero is refused because a distance in
         // cents from 0 Hz does not exist.
         e.target = NoteTarget::tune(0.0f);
         s.note_edits = {e};
       },
       bad_edit},
      {"tune target infinite", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         e.target = NoteTarget::tune(std::numeric_limits<float>::infinity());
         s.note_edits = {e};
       },
       bad_edit},
      {"tune target NaN", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         e.target = NoteTarget::tune(kNaN);
         s.note_edits = {e};
       },
       bad_edit},
      {"smallest positive tune target", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         // The lower bound is simply above zero: even the smallest float passes, and no musical
         // range is imposed.
         e.target = NoteTarget::tune(std::numeric_limits<float>::denorm_min());
         s.note_edits = {e};
       },
       ok},
      {"drawn point at the note end", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         // The note is [100, 200), so the point at 100 is allowed and the one at 200, the
         // exclusive end, is not.
         e.curve = {{100, 0.0f}, {200, 0.0f}};
         s.note_edits = {e};
       },
       bad_edit},
      {"drawn point before the note", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         // One frame before the note's start; the offset itself is harmless, so the position alone
         // is at fault.
         e.curve = {{99, 0.0f}};
         s.note_edits = {e};
       },
       bad_edit},
      {"drawn offset too large", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         e.curve = {{150, -4801.0f}};
         s.note_edits = {e};
       },
       bad_edit},
      {"drawn points at one position", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         // Positions of drawn points must grow strictly; two offsets at 120 would leave the value
         // there undefined.
         e.curve = {{120, 0.0f}, {120, 5.0f}};
         s.note_edits = {e};
       },
       bad_edit},
      {"drawn points out of order", [](CorrectionSet& s, NoteSequence&) {
         NoteEdit e = edit_for(1);
         e.curve = {{130, 0.0f}, {120, 5.0f}};
         s.note_edits = {e};
       },
       bad_edit},
      {"selection ending at source_frames, overlapping another",
       [](CorrectionSet& s, NoteSequence&) {
         // A range may end exactly at source_frames, since its end is exclusive. Overlap is
         // allowed because patches apply in list order, so the result stays well defined.
         s.selection_edits = {{{0, 1000}, {}}, {{500, 600}, {}}};
       },
       ok},
      {"empty selection",
       [](CorrectionSet& s, NoteSequence&) { s.selection_edits = {{{500, 500}, {}}}; },
       bad_range},
      {"selection past the source",
       [](CorrectionSet& s, NoteSequence&) { s.selection_edits = {{{500, 1001}, {}}}; },
       bad_range},
      {"reversed selection",
       [](CorrectionSet& s, NoteSequence&) { s.selection_edits = {{{600, 500}, {}}}; },
       bad_range},
      {"selection patch before its range",
       [](CorrectionSet& s, NoteSequence&) {
         // The range is empty and the scale of 3.5 exceeds its maximum of 3; the setting is named,
         // not the range.
         SelectionEdit sel{{500, 500}, {}};
         sel.parameters.scale = 3.5f;
         s.selection_edits = {sel};
       },
       invalid_text("scale")},
      {"edits before selections",
       [](CorrectionSet& s, NoteSequence&) {
         // Set before the note edit on purpose: the order of checks follows the kind of entry, not
         // the order in which a caller fills the set.
         s.selection_edits = {{{500, 500}, {}}};
         s.note_edits = {edit_for(4)};
       },
       unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set and notes are made anew for each case, so what one case changes cannot reach the next.
    CorrectionSet set;
    NoteSequence notes = two_notes();
    c.change(set, notes);
    const auto r = resolve_note_edits(set, notes);
    if (c.expected.empty()) {
      // The text after the arrows is evaluated only when the check fails, which is also the only
      // time an error exists to be read.
      EXPECT_TRUE(r.has_value()) << r.error().display();
    } else {
      // Fatal, because reading the error of a successful result is not allowed.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.expected);
    }
  }
}

}  // namespace
}  // namespace pitch_core::correction_params_test
