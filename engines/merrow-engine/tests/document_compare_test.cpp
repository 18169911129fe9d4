// Document comparison: every field of a clip, track and project takes part, floats compare by
// IEEE value, order matters, MIDI paths compare by components, analyses by identity.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "merrow-engine/document/document_compare.hpp"
#include "test_paths.hpp"

namespace merrow_engine {
namespace {

// Exercises the document comparison functions on a golden project that is read from disk once and
// shared by the tests. The common pattern is to copy a fixture, change a single thing in the copy
// and expect the comparison to turn false, with a text label naming the case on failure. Other
// tests pin the cases where different-looking values must still count as equal, such as signed
// zeros or differently spelled paths. The tables reach into the golden data by index, so they
// depend on what that data holds.
constexpr float kDocumentCompareNaN = std::numeric_limits<float>::quiet_NaN();

// The golden document holds a value of every kind: its first clip and tracks are the
// fixtures the mutations below start from.
const Project& golden_project() {
  // The function-local static is initialised on the first call, so the JSON is read and parsed
  // once and later calls return the same object. A failed parse or conversion gives an empty
  // Project instead of a test failure here; the first test then reports it through its check for
  // tracks. Tests that modify the project have to copy it first.
  static const Project project = [] {
    const auto path = std::filesystem::path(MERROW_ENGINE_TEST_DATA) / "project.json";
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto tree = project_core::parse_json_value(text);
    if (!tree) return Project{};
    auto doc = document_from_value(*tree);
    return doc ? doc->project : Project{};
  }();
  return project;
}

// The at() calls throw std::out_of_range when the golden project came back empty, where operator[]
// would be undefined behaviour. The reference points into the shared static project and stays
// valid for the whole run.
const Clip& rich_clip() { return golden_project().tracks.at(0).clips.at(0); }

// Wraps both clips as spans of length one to reach the list comparison, so a difference in length
// can't decide the result. Both arguments may be the same object, which the NaN checks make use
// of.
bool clip_eq(const Clip& a, const Clip& b) {
  return clips_eq(std::span<const Clip>(&a, 1), std::span<const Clip>(&b, 1));
}

// The same one-element wrapping as clip_eq, for the track list comparison.
bool track_eq(const Track& a, const Track& b) {
  return tracks_eq(std::span<const Track>(&a, 1), std::span<const Track>(&b, 1));
}

// Checks the fixture before its equality. The assertions come first because the later lines read
// the first track and clip, and the mutation tables dereference these optionals without checking
// them. The equality checks use fresh copies, so equal addresses can't be what makes them pass.
TEST(DocumentCompare, FixturesAreRichAndEqualToThemselves) {
  ASSERT_FALSE(golden_project().tracks.empty());
  const Clip& clip = rich_clip();
  ASSERT_TRUE(clip.notes && clip.reference && clip.reference_alignment);
  ASSERT_GE(clip.note_edits.size(), 4u);
  EXPECT_TRUE(clip_eq(clip, Clip(clip)));
  EXPECT_TRUE(tracks_eq(golden_project().tracks, Project(golden_project()).tracks));
  EXPECT_TRUE(projects_eq(golden_project(), Project(golden_project())));
}

// A field that the comparison overlooks shows up as a case whose changed clip still counts as
// equal. A new clip field needs a new row here, since nothing ties the table to the struct.
TEST(DocumentCompare, EveryClipFieldTakesPart) {
  using pitch_core::NoteTarget;
  struct Case {
    const char* what;
    std::function<void(Clip&)> change;
  };
  // Relative changes such as position += 1 differ from the fixture whatever it holds. Rows that
  // write a fixed value, such as gain_db = -23.0f or solo = false, work only while the golden clip
  // holds something else; editing the golden file to that same value makes the row fail. The
  // indexes are unchecked, so the fixture must keep, for example, a second note with a glide and a
  // third alignment match.
  const std::vector<Case> cases = {
      {"id", [](Clip& c) { c.id = new_clip_id(); }},
      {"asset", [](Clip& c) { c.asset = new_asset_id(); }},
      {"name", [](Clip& c) { c.name += " "; }},
      {"position", [](Clip& c) { c.position += 1; }},
      {"time map", [](Clip& c) { c.time_map = resample_core::time_map_identity(96000); }},
      {"warp transients", [](Clip& c) { c.warp_transients = WarpTransients::Recording; }},
      {"voice warp transients",
       [](Clip& c) { c.voice_warp_transients = WarpTransients::Corrected; }},
      {"notes absent", [](Clip& c) { c.notes.reset(); }},
      {"notes next id", [](Clip& c) { c.notes->next_id += 1; }},
      {"notes rate", [](Clip& c) { c.notes->rate = 44100; }},
      {"note confidence", [](Clip& c) { c.notes->notes[0].confidence = 0.5f; }},
      {"note curve pitch absent", [](Clip& c) { c.notes->notes[0].source_curve[0].pitch.reset(); }},
      {"note curve position", [](Clip& c) { c.notes->notes[0].source_curve[0].position = 1; }},
      {"vibrato onset", [](Clip& c) { c.notes->notes[0].expression.vibrato->onset += 1; }},
      {"glide end", [](Clip& c) { c.notes->notes[1].expression.glide->to = 221.0f; }},
      {"note edits reordered",
       [](Clip& c) { std::swap(c.note_edits[0], c.note_edits[1]); }},
      {"note edit target kind", [](Clip& c) { c.note_edits[0].target = NoteTarget::bypass(); }},
      {"note edit target absent", [](Clip& c) { c.note_edits[0].target.reset(); }},
      {"tune frequency", [](Clip& c) { c.note_edits[2].target = NoteTarget::tune(262.0f); }},
      {"note edit patch", [](Clip& c) { c.note_edits[1].parameters.leveling = 0.0f; }},
      {"drawn offset", [](Clip& c) { c.note_edits[2].curve[0].offset_cents = 6.0f; }},
      {"gain", [](Clip& c) { c.note_edits[1].gain_db = -23.0f; }},
      {"selection end", [](Clip& c) { c.selections[0].range.end += 1; }},
      {"selection patch", [](Clip& c) { c.selections[1].parameters.center = 0.0f; }},
      {"selection dropped", [](Clip& c) { c.selections.pop_back(); }},
      {"formant preserve", [](Clip& c) { c.note_formants[0].settings.preserve = 0.5f; }},
      {"region rule", [](Clip& c) {
         c.target_regions[0].rules.notes[0] = harmony_core::NoteRule::Forbid;
       }},
      {"region shift", [](Clip& c) { c.target_regions[1].rules.max_shift_semitones = 3.5; }},
      {"voice mix", [](Clip& c) { c.voices[0].settings.mix.solo = false; }},
      {"voice mode", [](Clip& c) { c.voices[0].mode = pitch_core::DoubleTrack{}; }},
      {"reference band", [](Clip& c) { c.reference->settings.band_notes += 1; }},
      {"reference manual", [](Clip& c) { c.reference->manual[1].reference_id = pitch_core::NoteId{9}; }},
      {"reference source", [](Clip& c) {
         c.reference->source = MidiReference{"/a.mid", std::nullopt, {}};
       }},
      {"alignment match confidence",
       [](Clip& c) { c.reference_alignment->matches[0].confidence = 0.9f; }},
      {"alignment match status",
       [](Clip& c) { c.reference_alignment->matches[2].status = pitch_core::MatchStatus::ManualSkip; }},
      {"alignment unmatched ids",
       [](Clip& c) { c.reference_alignment->unmatched_reference_ids.pop_back(); }},
      {"alignment absent", [](Clip& c) { c.reference_alignment.reset(); }},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps the changes from adding up. Otherwise an earlier difference
    // would make a later, overlooked field look as if it were compared.
    Clip changed = rich_clip();
    c.change(changed);
    EXPECT_FALSE(clip_eq(rich_clip(), changed)) << c.what;
    // The swapped call checks symmetry. For "notes absent" or "selection dropped" the missing
    // value or shorter list is now on the other side, where a comparison that walks only its first
    // argument could give a different answer.
    EXPECT_FALSE(clip_eq(changed, rich_clip())) << c.what;
  }
}

TEST(DocumentCompare, FloatsCompareByValue) {
  // 0.0 and -0.0 are equal.
  Clip signed_zero = rich_clip();
  // The field must start as zero, or writing -0.0f would be a real change and the next expectation
  // would fail for the wrong reason.
  ASSERT_EQ(signed_zero.note_edits[0].manual_cents, 0.0f);
  signed_zero.note_edits[0].manual_cents = -0.0f;
  EXPECT_TRUE(clip_eq(rich_clip(), signed_zero));

  // A NaN in the same field of both makes them unequal, though every byte is the same.
  pitch_core::CorrectionParams nan_params;
  nan_params.center = kDocumentCompareNaN;
  // One object is passed as both arguments. A byte comparison or a shortcut on equal addresses
  // would answer true, so false shows that the values themselves are compared.
  EXPECT_FALSE(correction_params_eq(nan_params, nan_params));
  Track nan_track = golden_project().tracks[0];
  nan_track.gain_db = kDocumentCompareNaN;
  // Both spans start at the same address here, so the list comparison must not skip elements on
  // identity. Document states differ in this, as their own test shows.
  EXPECT_FALSE(track_eq(nan_track, nan_track));
  pitch_core::ParameterPatch nan_patch;
  nan_patch.scale = kDocumentCompareNaN;
  EXPECT_FALSE(parameter_patch_eq(nan_patch, nan_patch));
  Clip nan_clip = rich_clip();
  // The NaN sits inside a note, which shows that the rule holds through the nested lists and not
  // just for the clip's own fields.
  nan_clip.notes->notes[0].center = kDocumentCompareNaN;
  EXPECT_FALSE(clip_eq(nan_clip, nan_clip));

  pitch_core::CorrectionParams zero;
  pitch_core::CorrectionParams negative_zero;
  negative_zero.offset_cents = -0.0f;
  EXPECT_TRUE(correction_params_eq(zero, negative_zero));
}

// Presence of a patch entry counts apart from its value. Here one patch sets center to the default
// of the correction parameters and the other leaves center out, so the two are unequal although
// the number is the same one the defaults hold.
TEST(DocumentCompare, PatchEntryEqualToTheProjectSettingStillDiffers) {
  pitch_core::ParameterPatch with_center;
  with_center.center = pitch_core::CorrectionParams{}.center;
  EXPECT_FALSE(parameter_patch_eq(with_center, pitch_core::ParameterPatch{}));
  EXPECT_TRUE(parameter_patch_eq(with_center, with_center));
}

TEST(DocumentCompare, TrackFieldsAndPluginSlot) {
  const Track& base = golden_project().tracks[0];
  // The slot rows in the table dereference vocal_plugin, so the test stops here if the golden
  // track has none.
  ASSERT_TRUE(base.vocal_plugin);
  struct Case {
    const char* what;
    std::function<void(Track&)> change;
  };
  // mute and solo are toggled, so these rows work for either starting value. The rows with fixed
  // values need a golden track that differs from them: bypassed and preset_is_user must be true
  // there, for instance. The "clip" row needs at least two clips.
  const std::vector<Case> cases = {
      {"gain", [](Track& t) { t.gain_db = -3.0f; }},
      {"pan", [](Track& t) { t.pan = 0.0f; }},
      {"mute", [](Track& t) { t.mute = !t.mute; }},
      {"solo", [](Track& t) { t.solo = !t.solo; }},
      {"id", [](Track& t) { t.id = new_track_id(); }},
      {"name", [](Track& t) { t.name = "lead"; }},
      {"clip", [](Track& t) { t.clips[1].position -= 1; }},
      {"clips dropped", [](Track& t) { t.clips.pop_back(); }},
      {"patch", [](Track& t) { t.correction.limit_cents.reset(); }},
      {"no slot", [](Track& t) { t.vocal_plugin.reset(); }},
      {"slot state only", [](Track& t) { t.vocal_plugin->state_b64 = "AA=="; }},
      {"slot state absent", [](Track& t) { t.vocal_plugin->state_b64.reset(); }},
      {"slot bypass", [](Track& t) { t.vocal_plugin->bypassed = false; }},
      {"slot preset owner", [](Track& t) { t.vocal_plugin->preset_is_user = false; }},
      {"slot uid", [](Track& t) { t.vocal_plugin->plugin_uid = "x"; }},
      {"slot preset", [](Track& t) { t.vocal_plugin->preset_name.reset(); }},
      {"slot product", [](Track& t) { t.vocal_plugin->product_id += "x"; }},
      {"slot name", [](Track& t) { t.vocal_plugin->plugin_name += "x"; }},
  };
  for (const Case& c : cases) {
    Track changed = base;
    c.change(changed);
    EXPECT_FALSE(track_eq(base, changed)) << c.what;
  }
  EXPECT_TRUE(vocal_plugin_slot_eq(std::nullopt, std::nullopt));
  EXPECT_FALSE(vocal_plugin_slot_eq(base.vocal_plugin, std::nullopt));
  // Lists of different length are unequal, however the shorter one starts.
  EXPECT_FALSE(tracks_eq(golden_project().tracks,
                         std::span<const Track>(golden_project().tracks).first(1)));
}

TEST(DocumentCompare, MidiReferencePathsCompareByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Repeated slashes, a "." after the first component and a trailing slash add no component, so
  // "/guides/./melody.mid" and "/guides//melody.mid" both come down to the root, "guides" and
  // "melody.mid". A ".." is kept and not resolved, letter case counts, and a leading "." is a
  // component of its own, which is why "./melody.mid" differs from "melody.mid". No file has to
  // exist for these cases.
  const Case cases[] = {
      {"/guides/melody.mid", "/guides/melody.mid", true},
      {"/guides//melody.mid", "/guides/melody.mid", true},
      {"/guides/./melody.mid", "/guides/melody.mid", true},
      {"/guides/", "/guides", true},
      {"//guides///melody.mid", "/guides/melody.mid", true},
      {"/guides/Melody.mid", "/guides/melody.mid", false},
      {"/guides/../melody.mid", "/melody.mid", false},
      {"guides/melody.mid", "/guides/melody.mid", false},
      {"./melody.mid", "melody.mid", false},
      {"melody.mid", "melody.mid/.", true},
  };
  const AssetFingerprint print{512, std::string(64, 'a')};
  for (const Case& c : cases) {
    // Both sides share the track number, fingerprint and settings, so the path alone decides the
    // result.
    ReferenceTrack a{MidiReference{c.a, 2, print}, kDocumentAlignmentConfig, {}};
    ReferenceTrack b{MidiReference{c.b, 2, print}, kDocumentAlignmentConfig, {}};
    EXPECT_EQ(clip_reference_eq(a, b), c.equal) << c.a << " vs " << c.b;
  }

  const ReferenceTrack base{MidiReference{"/m.mid", 2, print}, kDocumentAlignmentConfig, {}};
  ReferenceTrack other_track = base;
  // std::get throws if the variant holds another alternative; base was built from a MidiReference,
  // so its copies hold one too.
  std::get<MidiReference>(other_track.source).track.reset();
  ReferenceTrack other_print = base;
  std::get<MidiReference>(other_print.source).fingerprint.sha256[0] = 'b';
  const ReferenceTrack vocal{VocalReference{}, kDocumentAlignmentConfig, {}};
  EXPECT_FALSE(clip_reference_eq(base, other_track));
  EXPECT_FALSE(clip_reference_eq(base, other_print));
  EXPECT_FALSE(clip_reference_eq(base, vocal));
  EXPECT_FALSE(clip_reference_eq(base, std::nullopt));
  EXPECT_TRUE(clip_reference_eq(std::nullopt, std::nullopt));
}

TEST(DocumentCompare, TuningRulesAndCustomScales) {
  TuningSettings a;
  TuningSettings b;
  EXPECT_TRUE(tuning_settings_eq(a, b));
  b.rules = harmony_core::default_target_rules();
  EXPECT_FALSE(tuning_settings_eq(a, b));
  a.rules = b.rules;
  // A named kind carries no pitch-class set of its own: a stray mask is not compared.
  a.rules->scale.custom_mask = 0x0F;
  EXPECT_TRUE(tuning_settings_eq(a, b));
  // With a custom scale the mask does count. 0x891 is 0x091 with bit 11 added, so the two scales
  // differ in a single bit.
  a.rules->scale = harmony_core::Scale::custom(harmony_core::PitchClass::C, 0x091);
  b.rules->scale = harmony_core::Scale::custom(harmony_core::PitchClass::C, 0x891);
  EXPECT_FALSE(tuning_settings_eq(a, b));
  b.rules->scale = a.rules->scale;
  EXPECT_TRUE(tuning_settings_eq(a, b));
  b.automatic = false;
  EXPECT_FALSE(tuning_settings_eq(a, b));
  // Undoes the previous change before making the next one, so that each expectation below has one
  // cause. The rules are copied back from a further down for the same reason.
  b.automatic = true;
  b.rules->range.high = 120;
  EXPECT_FALSE(tuning_settings_eq(a, b));
  b.rules = a.rules;
  // The result is dereferenced unchecked, so 432.0 has to be a pitch that new_concert_pitch
  // accepts.
  b.concert_pitch = *harmony_core::new_concert_pitch(432.0);
  EXPECT_FALSE(tuning_settings_eq(a, b));
}

TEST(DocumentCompare, ProjectFields) {
  struct Case {
    const char* what;
    std::function<void(Project&)> change;
  };
  // The rows need at least two assets and three tracks in the golden project. The "tuning" row
  // also needs tuning rules to be present, because resetting an absent value would change nothing.
  const std::vector<Case> cases = {
      {"id", [](Project& p) { p.id = new_uuid(); }},
      {"name", [](Project& p) { p.name += "!"; }},
      {"asset path", [](Project& p) { p.assets[0].path = "/elsewhere.wav"; }},
      {"asset fingerprint", [](Project& p) { p.assets[1].fingerprint.encoded_bytes += 1; }},
      {"asset dropped", [](Project& p) { p.assets.pop_back(); }},
      {"track", [](Project& p) { p.tracks[2].pan = 0.5f; }},
      {"render", [](Project& p) { p.render.quality = RenderQuality::Preview; }},
      {"export dither seed", [](Project& p) { p.export_settings.dither.seed += 1; }},
      {"correction", [](Project& p) { p.correction.leveling = 0.0f; }},
      {"formant", [](Project& p) { p.formant.shift_semitones = 0.0f; }},
      {"tuning", [](Project& p) { p.tuning.rules.reset(); }},
  };
  for (const Case& c : cases) {
    Project changed = golden_project();
    c.change(changed);
    EXPECT_FALSE(projects_eq(golden_project(), changed)) << c.what;
  }
}

TEST(DocumentCompare, DocumentStatesCompareAnalysesByIdentity) {
  const auto project = std::make_shared<const Project>(golden_project());
  const auto analysis = std::make_shared<const AnalysisResult>();
  const AssetId id = golden_project().assets[0].id;

  DocumentState a{project, {{id, analysis}}};
  DocumentState same_objects{project, {{id, analysis}}};
  EXPECT_TRUE(document_state_eq(a, same_objects));

  // Equal content, separate objects: unequal.
  DocumentState copied_analysis{project, {{id, std::make_shared<const AnalysisResult>(*analysis)}}};
  EXPECT_FALSE(document_state_eq(a, copied_analysis));

  // Another set of ids: unequal.
  EXPECT_FALSE(document_state_eq(a, DocumentState{project, {}}));
  // The map has the same size and holds the same analysis object, so just the key differs from a.
  DocumentState other_id{project, {{golden_project().assets[1].id, analysis}}};
  EXPECT_FALSE(document_state_eq(a, other_id));

  // A separate but equal project object compares field by field.
  DocumentState copied_project{std::make_shared<const Project>(*project), {{id, analysis}}};
  EXPECT_TRUE(document_state_eq(a, copied_project));
  Project renamed = *project;
  renamed.name = "Other";
  EXPECT_FALSE(document_state_eq(
      a, DocumentState{std::make_shared<const Project>(renamed), {{id, analysis}}}));

  // The very same project object is equal to itself even when a NaN would make a field-by-field
  // comparison fail.
  Project with_nan = *project;
  with_nan.tracks[0].pan = kDocumentCompareNaN;
  const auto shared_nan = std::make_shared<const Project>(with_nan);
  // Both states hold the same project pointer, so identity settles the answer before the NaN is
  // looked at. The next check puts an equal copy in a separate object; that one is compared by
  // fields, and the NaN makes it unequal.
  EXPECT_TRUE(document_state_eq(DocumentState{shared_nan, {}}, DocumentState{shared_nan, {}}));
  EXPECT_FALSE(document_state_eq(DocumentState{shared_nan, {}},
                                 DocumentState{std::make_shared<const Project>(with_nan), {}}));
}

TEST(DocumentCompare, NotesAndExpressions) {
  const auto& notes = rich_clip().notes->notes;
  std::vector<pitch_core::Note> reordered = notes;
  std::swap(reordered[0], reordered[1]);
  EXPECT_TRUE(notes_eq(notes, notes));
  EXPECT_FALSE(notes_eq(notes, reordered));
  // The fixture clip must have more than two notes, or the shortened span would be the full list
  // and compare equal.
  EXPECT_FALSE(notes_eq(notes, std::span<const pitch_core::Note>(notes).first(2)));

  pitch_core::NoteExpression a = notes[0].expression;
  pitch_core::NoteExpression b = a;
  // Both depths are overwritten, one with each zero, so the expressions differ in the sign of zero
  // and nothing else. The first golden note must have a vibrato for these writes to be valid.
  b.vibrato->depth_cents = -0.0f;
  a.vibrato->depth_cents = 0.0f;
  EXPECT_TRUE(note_expression_eq(a, b));
  b.glide = pitch_core::Glide{1.0f, 2.0f};
  EXPECT_FALSE(note_expression_eq(a, b));
  // Starting again from a drops the glide added above, leaving the modulation value as the one
  // difference.
  b = a;
  b.modulation_rms_cents += 1.0f;
  EXPECT_FALSE(note_expression_eq(a, b));
}

TEST(DocumentCompare, SavedAlignments) {
  const auto& saved = rich_clip().reference_alignment;
  EXPECT_TRUE(saved_alignment_eq(saved, saved));
  EXPECT_TRUE(saved_alignment_eq(std::nullopt, std::nullopt));
  struct Case {
    const char* what;
    std::function<void(pitch_core::SavedAlignment&)> change;
  };
  // The changes act on the alignment itself and not on the optional around it, so a saved
  // alignment must exist in the fixture. The rows cover the rates, frame counts and configuration
  // that the clip table leaves out. Several write through nested optionals or fixed indexes:
  // matches[0] needs a reference, and matches[1] needs an octave shift for the reset to change
  // something.
  const std::vector<Case> cases = {
      {"source rate", [](auto& s) { s.source_rate += 1; }},
      {"source frames", [](auto& s) { s.source_frames += 1; }},
      {"reference rate", [](auto& s) { s.reference_rate += 1; }},
      {"reference frames", [](auto& s) { s.reference_frames += 1; }},
      {"config strength", [](auto& s) { s.config.timing_strength = 0.5f; }},
      {"config mode", [](auto& s) { s.config.mode = pitch_core::ReferenceMode::PitchAndDuration; }},
      {"config cells", [](auto& s) { s.config.max_cells -= 1; }},
      {"recording pitch", [](auto& s) { s.matches[0].recording.pitch = 441.0f; }},
      {"reference span", [](auto& s) { s.matches[0].reference->span.end = 99; }},
      {"octave shift", [](auto& s) { s.matches[1].octave_shift.reset(); }},
      {"unmatched id", [](auto& s) { s.unmatched_reference_ids[0] = pitch_core::NoteId{16}; }},
  };
  for (const Case& c : cases) {
    pitch_core::SavedAlignment changed = *saved;
    c.change(changed);
    EXPECT_FALSE(saved_alignment_eq(saved, changed)) << c.what;
  }
}

}  // namespace
}  // namespace merrow_engine
