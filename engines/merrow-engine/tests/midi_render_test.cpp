#include "merrow-engine/service/midi_render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi-core/smf_parse.hpp"
#include "sung_take_fixture.hpp"

namespace merrow_engine {
namespace {

// 48000 Hz, 120 bpm, 480 ticks per quarter: 50 frames per tick. The take is sung at a steady
// A4 as two notes of one second, with no automatic targets.
struct MidiRenderFixture : test_support::SungTakeProject {
  MidiRenderFixture()
      : SungTakeProject({test_support::note_at(1, 0, 48000, 440.0f),
                         test_support::note_at(2, 48000, 96000, 440.0f)},
                        440.0f) {
    project.tuning.automatic = false;
  }
};

std::expected<std::vector<midi_core::SmfNote>, EngineError> lead_notes(
    const MidiRenderFixture& f, MidiRenderOptions options = {}) {
  auto bytes = export_midi(f.project, f.analyses, options, {}, sync_core::cancel_token_new());
  if (!bytes) return std::unexpected(bytes.error());
  auto parsed = midi_core::parse_smf(*bytes);
  EXPECT_TRUE(parsed);
  EXPECT_EQ(parsed->tracks.size(), 2U);
  return parsed->tracks.back().notes;
}

pitch_core::SelectionEdit shift_selection(std::uint64_t start, std::uint64_t end, float semitones) {
  pitch_core::SelectionEdit s;
  s.range = {start, end};
  s.parameters.shift_semitones = semitones;
  return s;
}

TEST(MidiRender, NeutralClipExportsNoteCentres) {
  MidiRenderFixture f;
  auto notes = lead_notes(f);
  ASSERT_TRUE(notes) << notes.error().display();
  // Two adjacent notes on one key stay two MIDI notes.
  EXPECT_EQ(*notes, (std::vector<midi_core::SmfNote>{{0, 960, 69, 96}, {960, 1920, 69, 96}}));
  auto lead = corrected_lead_pitch(f.project, f.project.tracks[0], f.clip(),
                                   *f.analyses.begin()->second, sync_core::cancel_token_new());
  ASSERT_TRUE(lead);
  EXPECT_FALSE(lead->has_value());
}

TEST(MidiRender, SelectionsCutNotesIntoCorrectedPieces) {
  MidiRenderFixture f;
  // An octave up over the second half of the first note: that note becomes two pieces.
  f.clip().selections = {shift_selection(24000, 48000, 12.0f)};
  auto notes = lead_notes(f);
  ASSERT_TRUE(notes) << notes.error().display();
  EXPECT_EQ(*notes, (std::vector<midi_core::SmfNote>{
                        {0, 480, 69, 96}, {480, 960, 81, 96}, {960, 1920, 69, 96}}));

  // A selection that moves the pitch by less than half a semitone: both pieces keep the key
  // and meet at one tick, so they are one MIDI note again.
  f.clip().selections = {shift_selection(24000, 48000, 0.3f)};
  notes = lead_notes(f);
  ASSERT_TRUE(notes) << notes.error().display();
  EXPECT_EQ(*notes, (std::vector<midi_core::SmfNote>{{0, 960, 69, 96}, {960, 1920, 69, 96}}));

  // The original source ignores every correction.
  f.clip().selections = {shift_selection(24000, 48000, 12.0f)};
  MidiRenderOptions original;
  original.source = RenderSource::Original;
  notes = lead_notes(f, original);
  ASSERT_TRUE(notes) << notes.error().display();
  EXPECT_EQ(*notes, (std::vector<midi_core::SmfNote>{{0, 960, 69, 96}, {960, 1920, 69, 96}}));
}

TEST(MidiRender, BoundariesComeFromSetSelectionsOnlySortedOnce) {
  MidiRenderFixture f;
  pitch_core::SelectionEdit unset;  // no parameter: no boundary
  unset.range = {100, 200};
  f.clip().selections = {shift_selection(30000, 60000, 1.0f), unset,
                         shift_selection(10000, 30000, 1.0f)};
  auto lead = corrected_lead_pitch(f.project, f.project.tracks[0], f.clip(),
                                   *f.analyses.begin()->second, sync_core::cancel_token_new());
  ASSERT_TRUE(lead) << lead.error().display();
  ASSERT_TRUE(lead->has_value());
  EXPECT_EQ((*lead)->boundaries, (std::vector<std::uint64_t>{10000, 30000, 60000}));
  ASSERT_TRUE((*lead)->pitch_at(5000).has_value());
  EXPECT_NEAR(*(*lead)->pitch_at(5000), 440.0, 0.01);
}

TEST(MidiRender, FailuresKeepTheirKinds) {
  MidiRenderFixture f;
  // A cancelled export, a missing analysis, an unknown clip and a voice without its clip.
  auto cancel = sync_core::cancel_token_new();
  sync_core::cancel(cancel);
  auto cancelled = export_midi(f.project, f.analyses, {}, {}, cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, EngineErrorKind::Cancelled);

  struct Case {
    const char* what;
    MidiRenderOptions options;
    bool drop_analysis;
    EngineErrorKind kind;
    std::string text;
  };
  MidiRenderOptions unknown_clip;
  unknown_clip.clip = new_clip_id();
  MidiRenderOptions lone_voice;
  lone_voice.voice = 1;
  const Case cases[] = {
      {"no analysis", {}, true, EngineErrorKind::InvalidInput,
       "invalid input: analyze selected project clips before exporting MIDI"},
      {"unknown clip", unknown_clip, false, EngineErrorKind::InvalidInput,
       "invalid input: unknown track, clip or voice for project MIDI"},
      {"voice without clip", lone_voice, false, EngineErrorKind::InvalidInput,
       "invalid input: unknown track, clip or voice for project MIDI"},
  };
  for (const Case& c : cases) {
    MidiRenderFixture g;
    if (c.drop_analysis) g.analyses.clear();
    auto r = export_midi(g.project, g.analyses, c.options, {}, sync_core::cancel_token_new());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().display(), c.text) << c.what;
  }
  // A resolution the tempo map refuses is the MIDI reading kind.
  auto bad = export_midi(f.project, f.analyses, {}, {midi_core::kDefaultTempo, 0},
                         sync_core::cancel_token_new());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, EngineErrorKind::MidiRead);
}

TEST(MidiRender, ProviderPiecesInTheDocumentExport) {
  // The cutting rule on its own: boundaries at a note's edges do not cut; a midpoint
  // without a curve value falls back to the centre.
  MidiRenderFixture f;
  MidiExportRequest request;
  request.own_notes = true;
  request.lead_only = true;
  request.lead_pitch = [](const Track&, const Clip&, const AnalysisResult&)
      -> std::expected<std::optional<LeadPitch>, MidiExportError> {
    LeadPitch lead;
    lead.boundaries = {0, 12000, 48000, 72000};
    lead.pitch_at = [](std::uint64_t at) -> std::optional<double> {
      if (at < 12000) return 880.0;   // piece [0, 12000)
      if (at < 48000) return std::nullopt;  // piece [12000, 48000): the centre
      return 220.0;
    };
    return lead;
  };
  auto bytes = export_midi_file(f.project, request, {}, f.analyses, sync_core::cancel_token_new());
  ASSERT_TRUE(bytes) << bytes.error().display();
  auto parsed = midi_core::parse_smf(*bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(
      parsed->tracks.back().notes,
      (std::vector<midi_core::SmfNote>{{0, 240, 81, 96}, {240, 960, 69, 96}, {960, 1920, 57, 96}}));
}

// A fixed fifth over a lead whose second note the pitch edit moved up a whole tone: the
// voice's MIDI notes follow the moved lead, as its audio does, whether the voice is exported
// with the lead or alone; the sung lead's voice stays where it was before the edit.
TEST(MidiRender, HarmonyVoicesFollowTheCorrectedLead) {
  MidiRenderFixture f;
  pitch_core::VoiceSpec voice;
  voice.id = 1;
  voice.asset.bytes = f.clip().asset.uuid.bytes;
  voice.mode = pitch_core::FixedHarmony{7};
  f.clip().voices.push_back(voice);
  const auto voice_keys = [&](MidiRenderOptions options) {
    std::vector<int> keys;
    auto bytes = export_midi(f.project, f.analyses, options, {}, sync_core::cancel_token_new());
    EXPECT_TRUE(bytes) << bytes.error().display();
    if (!bytes) return keys;
    auto parsed = midi_core::parse_smf(*bytes);
    EXPECT_TRUE(parsed);
    if (!parsed) return keys;
    for (const midi_core::SmfNote& n : parsed->tracks.back().notes) keys.push_back(n.key);
    return keys;
  };
  MidiRenderOptions alone;
  alone.voice = voice.id;
  alone.track = f.project.tracks[0].id;
  alone.clip = f.clip().id;
  EXPECT_EQ(voice_keys({}), (std::vector<int>{76, 76}));

  pitch_core::NoteEdit edit;
  edit.id = pitch_core::NoteId{2};
  edit.manual_cents = 200.0f;
  f.clip().note_edits = {edit};
  EXPECT_EQ(voice_keys({}), (std::vector<int>{76, 78})) << "with the lead";
  EXPECT_EQ(voice_keys(alone), (std::vector<int>{76, 78})) << "the voice alone";
}

}  // namespace
}  // namespace merrow_engine
