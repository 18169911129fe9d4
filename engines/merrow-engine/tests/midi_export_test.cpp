/*
 * Exports small sung projects to MIDI bytes, parses the bytes back and compares track names, notes
 * and length in ticks, so the expectations do not depend on the byte layout. Each test starts from
 * a fixture with one lead clip, changes the clip, the tracks or the request, and sends it through
 * `run`, which turns a failure of either step into text. The tests follow the way from source
 * notes to MIDI notes: selection by track, clip and voice, mapping through the clip's time map,
 * cutting to a range, rounding to ticks and keys, and at last the refusals.
 */
#include "merrow-engine/document/midi_export.hpp"
#include "merrow-engine/document/project_lookup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "midi-core/smf_parse.hpp"
#include "sung_take_fixture.hpp"

namespace merrow_engine {
namespace {

// At 48000 Hz, tempo 500000 and 480 ticks per quarter one second is 960 ticks: 50 frames
// per tick. Two notes: A4 over the first half second, C4 over the second.
struct Fixture : test_support::SungTakeProject {
  // The notes stop at frame 48000 (tick 960) while the clip runs on to tick 1920, so a test can
  // tell a length taken from the clip from one taken from the last note.
  Fixture()
      : SungTakeProject({test_support::note_at(1, 0, 24000, 440.0f),
                         test_support::note_at(2, 24000, 48000, 261.63f)},
                        440.0f) {}
};

struct Exported {
  std::vector<std::string> names;  // the note tracks' names, conductor left out
  // Same index as `names`: notes[i] belongs to the track called names[i].
  std::vector<std::vector<midi_core::SmfNote>> notes;
  std::uint64_t length = 0;
};

// Success means that the export worked and that its bytes parse as a MIDI file. The refusal tests
// compare the error text exactly, so an export error is passed on unchanged.
std::expected<Exported, std::string> run(
    const Fixture& f, const MidiExportRequest& request, MidiExportSettings settings = {},
    sync_core::CancelToken cancel = sync_core::cancel_token_new()) {
  auto bytes = export_midi_file(f.project, request, settings, f.analyses, cancel);
  if (!bytes) return std::unexpected(bytes.error().display());
  auto parsed = midi_core::parse_smf(*bytes);
  // The prefix keeps a file that was written but cannot be parsed apart from an export that was
  // refused.
  if (!parsed) return std::unexpected("<unreadable> " + parsed.error().display());
  Exported out;
  out.length = parsed->length_ticks;
  // Starts at 1 because track 0 is the conductor track, which carries no notes to compare.
  for (std::size_t i = 1; i < parsed->tracks.size(); ++i) {
    out.names.push_back(parsed->tracks[i].name.value_or("<none>"));
    out.notes.push_back(parsed->tracks[i].notes);
  }
  return out;
}

TEST(ProjectMidiExport, LeadNotesOnTheProjectClock) {
  Fixture f;
  auto out = run(f, {});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->names, std::vector<std::string>{"Lead \u00b7 Verse"});
  // 440 Hz is A4 (69), 261.63 Hz middle C (60); every velocity 96.
  EXPECT_EQ(out->notes[0], (std::vector<midi_core::SmfNote>{{0, 480, 69, 96}, {480, 960, 60, 96}}));
  EXPECT_EQ(out->length, 1920U);  // the clip's 2 seconds

  // The clip moved by half a second, and a slower tempo at another resolution.
  f.clip().position = 24000;
  // One quarter now lasts a second and has 96 ticks, so a tick is 500 frames. The first note
  // covers frames 24000 to 48000 on the timeline, ticks 48 to 96, and the clip ends at 120000,
  // tick 240.
  out = run(f, {}, {1000000, 96});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->notes[0], (std::vector<midi_core::SmfNote>{{48, 96, 69, 96}, {96, 144, 60, 96}}));
  EXPECT_EQ(out->length, 240U);

  // The lookups it uses.
  EXPECT_EQ(find_clip(f.project, f.clip().id), &f.clip());
  EXPECT_EQ(find_clip(f.project, new_clip_id()), nullptr);
  EXPECT_EQ(find_asset(f.project, f.clip().asset), &f.project.assets[0]);
  EXPECT_EQ(find_asset(f.project, new_asset_id()), nullptr);
  EXPECT_EQ(find_asset_analysis(f.analyses, f.clip().asset), f.analyses.begin()->second);
  EXPECT_EQ(find_asset_analysis(f.analyses, new_asset_id()), nullptr);
}

TEST(ProjectMidiExport, RangeClipsNotesAndSetsTheLength) {
  Fixture f;
  MidiExportRequest request;
  // The first note keeps frames 12000 to 24000 and the second 24000 to 36000. Less the range start
  // these are ticks 0 to 240 and 240 to 480.
  request.range = SampleSpan{12000, 36000};
  auto out = run(f, request);
  ASSERT_TRUE(out) << out.error();
  // Ticks count from the range start; the parts outside it are gone.
  EXPECT_EQ(out->notes[0], (std::vector<midi_core::SmfNote>{{0, 240, 69, 96}, {240, 480, 60, 96}}));
  EXPECT_EQ(out->length, 480U);

  // The second note is left with frames 30000 to 48000, which is 18000 frames or 360 ticks. The
  // length follows the range, not the clip, which goes on to frame 96000.
  request.range = SampleSpan{30000, 78000};  // 48000 frames: 960 ticks
  out = run(f, request);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->notes[0], (std::vector<midi_core::SmfNote>{{0, 360, 60, 96}}));
  EXPECT_EQ(out->length, 960U);

  // A range the clip does not reach: one empty track named after the project.
  request.range = SampleSpan{96000, 144000};
  out = run(f, request);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->names, std::vector<std::string>{"Song"});
  EXPECT_TRUE(out->notes[0].empty());
  EXPECT_EQ(out->length, 960U);
}

TEST(ProjectMidiExport, NoteFragments) {
  Fixture f;
  // Two source notes on one key stay two MIDI notes.
  f.analysis().notes.notes = {test_support::note_at(1, 0, 24000, 440.0f),
                              test_support::note_at(2, 24000, 48000, 440.0f)};
  auto out = run(f, {});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->notes[0], (std::vector<midi_core::SmfNote>{{0, 480, 69, 96}, {480, 960, 69, 96}}));

  // One render frame inserted inside the first note splits it into two fragments that meet at
  // one tick: they become one note again.
  f.clip().time_map = *resample_core::time_map_from_markers(
      {{0, 0},
       {12000, 12000},
       {12000, 12001},
       {test_support::kTakeFrames, test_support::kTakeFrames + 1}});
  out = run(f, {});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->notes[0], (std::vector<midi_core::SmfNote>{{0, 480, 69, 96}, {480, 960, 69, 96}}));

  // Keys are the nearest MIDI number: a little under half a semitone sharp stays, a little
  // over goes up.
  f.clip().time_map = resample_core::time_map_identity(test_support::kTakeFrames);
  // The centres lie at 69.49 and 69.51 on the MIDI scale, which round to 69 and 70.
  f.analysis().notes.notes = {
      test_support::note_at(1, 0, 24000, static_cast<float>(440.0 * std::exp2(0.49 / 12))),
      test_support::note_at(2, 24000, 48000, static_cast<float>(440.0 * std::exp2(0.51 / 12)))};
  out = run(f, {});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->notes[0], (std::vector<midi_core::SmfNote>{{0, 480, 69, 96}, {480, 960, 70, 96}}));
}

TEST(ProjectMidiExport, OwnNotesReplaceTheAnalysisNotes) {
  Fixture f;
  // Copying the analysis sequence keeps its other fields, so the notes are the one difference
  // between the two sources.
  pitch_core::NoteSequence own = f.analysis().notes;
  own.notes = {test_support::note_at(1, 48000, 72000, 880.0f)};
  f.clip().notes = own;
  MidiExportRequest request;
  auto out = run(f, request);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->notes[0].size(), 2U);  // without the option: the analysis notes
  // With the option the clip's own note replaces both analysis notes: frames 48000 to 72000 are
  // ticks 960 to 1440, and 880 Hz is key 81.
  request.own_notes = true;
  request.lead_only = true;
  out = run(f, request);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->notes[0], (std::vector<midi_core::SmfNote>{{960, 1440, 81, 96}}));
}

TEST(ProjectMidiExport, HarmonyVoicesGetTheirOwnTracks) {
  Fixture f;
  auto voice = [&](std::uint64_t id, std::int8_t semitones) {
    pitch_core::VoiceSpec v;
    v.id = id;
    // The voice sings the clip's own asset. The two ids are different types, so the bytes are
    // copied across.
    std::copy(f.clip().asset.uuid.bytes.begin(), f.clip().asset.uuid.bytes.end(),
              v.asset.bytes.begin());
    v.mode = pitch_core::FixedHarmony{semitones};
    return v;
  };
  // Seven semitones up turns keys 69 and 60 into 76 and 67; twelve down turns them into 57 and 48.
  f.clip().voices = {voice(1, 7), voice(2, -12)};
  f.clip().voices[0].settings.offset_frames = 4800;  // 96 ticks later
  // A muted voice gets no track as long as the request does not name it, so two tracks are
  // expected below and not three.
  f.clip().voices[1].settings.mix.mute = true;

  MidiExportRequest request;
  request.own_notes = true;
  auto out = run(f, request);
  ASSERT_TRUE(out) << out.error();
  // ASSERT, because the next check reads notes[1] and needs the second track to exist.
  ASSERT_EQ(out->names,
            (std::vector<std::string>{"Lead \u00b7 Verse", "Lead \u00b7 Verse \u00b7 Harmony 1"}));
  EXPECT_EQ(out->notes[1],
            (std::vector<midi_core::SmfNote>{{96, 576, 76, 96}, {576, 1056, 67, 96}}));
  // The timeline extent holds the voice's offset.
  EXPECT_EQ(out->length, 2016U);

  // A named voice is exported alone, even when muted, even on a muted track.
  request.clip = f.clip().id;
  // Selects by voice id, and needs the clip named above as well; the Refusals test shows that a
  // voice alone is turned down.
  request.voice = 2;
  f.track().mute = true;
  out = run(f, request);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->names, std::vector<std::string>{"Lead \u00b7 Verse \u00b7 Harmony 2"});
  EXPECT_EQ(out->notes[0], (std::vector<midi_core::SmfNote>{{0, 480, 57, 96}, {480, 960, 48, 96}}));
  // Undone because the same fixture is used again below, where no track is named and a muted one
  // would drop out.
  f.track().mute = false;

  // A soloed voice leaves the others out; lead-only leaves all out.
  request = {};
  request.own_notes = true;
  // Replaces the whole mix, so the mute set earlier goes away as the solo is switched on. The
  // first voice is not muted and still drops out, because another voice is soloed.
  f.clip().voices[1].settings.mix = {1.0f, 0.0f, false, true};
  out = run(f, request);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->names.size(), 2U);
  EXPECT_EQ(out->names[1], "Lead \u00b7 Verse \u00b7 Harmony 2");
  request.lead_only = true;
  out = run(f, request);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->names.size(), 1U);
}

TEST(ProjectMidiExport, MutedAndSoloedTracks) {
  Fixture f;
  // The copy plays the same asset, so both tracks share one analysis. The track and its clip need
  // fresh ids, or a request by id could not tell them apart.
  Track other = f.track();
  other.id = new_track_id();
  other.name = "Double";
  other.clips[0].id = new_clip_id();
  f.project.tracks.push_back(other);
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
    std::vector<std::string> names;
  };
  // Mute removes a track and solo removes the others. When nothing is left the export still
  // succeeds, with one track named after the project.
  const Case cases[] = {
      {"both", [](Fixture&) {}, {"Lead \u00b7 Verse", "Double \u00b7 Verse"}},
      {"one muted", [](Fixture& x) { x.project.tracks[0].mute = true; }, {"Double \u00b7 Verse"}},
      {"one soloed", [](Fixture& x) { x.project.tracks[0].solo = true; }, {"Lead \u00b7 Verse"}},
      {"all muted", [](Fixture& x) { for (auto& t : x.project.tracks) t.mute = true; }, {"Song"}},
  };
  for (const Case& c : cases) {
    // Each case changes its own copy, so a mute or solo does not leak into the next.
    Fixture g = f;
    c.change(g);
    auto out = run(g, {});
    ASSERT_TRUE(out) << c.what << ": " << out.error();
    EXPECT_EQ(out->names, c.names) << c.what;
  }
  // Naming a track selects it alone, and a solo elsewhere no longer counts.
  Fixture g = f;
  // The solo sits on the first track and the request names the second. By solo alone the result
  // would be "Lead".
  g.project.tracks[0].solo = true;
  MidiExportRequest request;
  request.track = g.project.tracks[1].id;
  auto out = run(g, request);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->names, std::vector<std::string>{"Double \u00b7 Verse"});
}

TEST(ProjectMidiExport, Refusals) {
  const std::string unknown(kMidiUnknownSelectionText);
  struct Case {
    const char* what;
    // Spoils one thing in a valid project, request or settings, so the expected error has a single
    // cause.
    std::function<void(Fixture&, MidiExportRequest&, MidiExportSettings&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"unknown track",
       [](Fixture&, MidiExportRequest& r, MidiExportSettings&) { r.track = new_track_id(); },
       unknown},
      {"unknown clip",
       [](Fixture&, MidiExportRequest& r, MidiExportSettings&) { r.clip = new_clip_id(); },
       unknown},
      {"clip on another track",
       [](Fixture& f, MidiExportRequest& r, MidiExportSettings&) {
         // Both ids exist, but the clip is not on the named track: the two selectors must agree.
         Track empty;
         empty.id = new_track_id();
         empty.name = "Empty";
         f.project.tracks.push_back(empty);
         r.track = empty.id;
         r.clip = f.clip().id;
       },
       unknown},
      {"voice without its clip",
       [](Fixture& f, MidiExportRequest& r, MidiExportSettings&) {
         // The voice itself exists and own notes are on, so the clip left out of the request is
         // what gets refused.
         f.clip().voices.resize(1);
         f.clip().voices[0].id = 1;
         r.own_notes = true;
         r.voice = 1;
       },
       unknown},
      {"voice with lead only",
       [](Fixture& f, MidiExportRequest& r, MidiExportSettings&) {
         f.clip().voices.resize(1);
         f.clip().voices[0].id = 1;
         r.own_notes = true;
         // Everything needed to find the voice is given; the refusal comes from asking for a voice
         // and for the lead alone at once.
         r.lead_only = true;
         r.clip = f.clip().id;
         r.voice = 1;
       },
       unknown},
      {"voice not on the clip",
       [](Fixture& f, MidiExportRequest& r, MidiExportSettings&) {
         r.own_notes = true;
         r.clip = f.clip().id;
         r.voice = 9;
       },
       unknown},
      {"asset missing",
       [](Fixture& f, MidiExportRequest&, MidiExportSettings&) { f.project.assets.clear(); },
       "clip asset is absent"},
      {"no analysis",
       [](Fixture& f, MidiExportRequest&, MidiExportSettings&) { f.analyses.clear(); },
       "analyze selected project clips before exporting MIDI"},
      {"note above MIDI",
       [](Fixture& f, MidiExportRequest&, MidiExportSettings&) {
         // 14000 Hz is about 128.9 on the MIDI scale and rounds to 129, above the highest key,
         // 127.
         f.analysis().notes.notes[1].center = 14000.0f;
       },
       "note frequency is outside MIDI 0..=127"},
      {"note that is no pitch",
       [](Fixture& f, MidiExportRequest&, MidiExportSettings&) {
         // The key comes from a logarithm of the frequency, which 0 Hz does not have.
         f.analysis().notes.notes[0].center = 0.0f;
       },
       "invalid pitch: frequency must be positive and finite"},
      {"no ticks per quarter",
       [](Fixture&, MidiExportRequest&, MidiExportSettings& s) { s.ticks_per_quarter = 0; },
       "midi parse failed: MIDI ticks per quarter must be in 1..=32767"},
      {"tempo beyond the file format",
       [](Fixture&, MidiExportRequest&, MidiExportSettings& s) { s.tempo = 0x1000000; },
       "midi parse failed: MIDI tempo points need ordered ticks and a representable tempo"},
      {"reversed range",
       [](Fixture&, MidiExportRequest& r, MidiExportSettings&) {
         r.range = SampleSpan{100, 50};
       },
       "midi parse failed: MIDI frame intervals must be ordered"},
      {"clip beyond the render clock",
       [](Fixture& f, MidiExportRequest&, MidiExportSettings&) {
         // Adding the clip's 96000 frames to this start would wrap round 64 bits and put the end
         // before the start.
         f.clip().position = UINT64_MAX - 10;
       },
       "invalid project: clip placement overflows the render clock"},
      {"longer than the file format",
       [](Fixture&, MidiExportRequest& r, MidiExportSettings&) {
         // At 50 frames per tick this is about 1.8e17 ticks, far more than a MIDI file's delta
         // times can express. The range itself is in order, so it gets past the interval check.
         r.range = SampleSpan{0, UINT64_MAX / 2};
       },
       "SMF export exceeds its supported size bounds"},
  };
  for (const Case& c : cases) {
    Fixture f;
    MidiExportRequest request;
    MidiExportSettings settings;
    c.change(f, request, settings);
    auto out = run(f, request, settings);
    // Must hold before error() is read, which is valid only on a failed result.
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), c.error) << c.what;
  }

  Fixture f;
  auto token = sync_core::cancel_token_new();
  // Cancelled before the export starts, so the outcome does not depend on timing.
  sync_core::cancel(token);
  auto out = run(f, {}, {}, token);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "operation cancelled");
}

}  // namespace
}  // namespace merrow_engine
