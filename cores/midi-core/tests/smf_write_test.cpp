/*
 * Checks the encoder's output in several ways: refusals by their message, one tiny export byte by
 * byte, others as the rows the midicsv tool prints, and others by reading them back with
 * parse_smf. The midicsv tests first write the bytes into a scratch directory through the atomic
 * file writers, and skip their remaining checks when the tool is missing. The round trips run
 * writer and reader together, so a failure there can come from either side.
 */
#include "midi-core/smf_write.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "midi-core/smf_parse.hpp"
#include "project-core/files/atomic_output.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace midi_core {
namespace {

namespace fs = std::filesystem;

// After the name and the notes come the program and then the channel. Each call builds a new
// vector, so a test may change it freely.
std::vector<ExportTrack> one_track() { return {ExportTrack{"Lead", {{0, 480, 60, 100}}, 0, 0}}; }

// Each case changes a valid export and names the message it must give. The cases with "before" in
// their name break two rules at once to pin down which check comes first: tempo or PPQ, then size,
// then channel.
TEST(EncodeSmfTest, RefusalsInCheckOrder) {
  struct Case {
    const char* name;
    std::function<void(SmfTiming&, std::vector<ExportTrack>&, std::vector<ControlEvent>&,
                       std::vector<TempoPoint>&, std::vector<MeterChange>&)>
        change;
    const char* text;  // nullptr: accepted
  };
  const char* ppq = "invalid SMF export: tempo or PPQ outside SMF bounds";
  const char* size = "SMF export exceeds its supported size bounds";
  const char* channel = "invalid SMF export: channel or program outside MIDI bounds";
  const char* note = "invalid SMF export: invalid note pitch, velocity or tick interval";
  const char* control = "invalid SMF export: invalid control track, tick, controller or value";
  using T = SmfTiming&;
  using X = std::vector<ExportTrack>&;
  using C = std::vector<ControlEvent>&;
  using P = std::vector<TempoPoint>&;
  using M = std::vector<MeterChange>&;
  // Several limits are tested on both sides: 128 tracks and a 1024-byte name pass, 129 and 1025 do
  // not. The length is 960, so a note may end at 960 but not at 961. The dropped meter change has
  // denominator 3, which is no power of two; it is left out of the file, so its tick past the end
  // does not matter.
  const Case cases[] = {
      {"valid", [](T, X, C, P, M) {}, nullptr},
      {"ppq 0", [](T t, X, C, P, M) { t.ticks_per_quarter = 0; }, ppq},
      {"ppq negative", [](T t, X, C, P, M) { t.ticks_per_quarter = -480; }, ppq},
      {"tempo 0", [](T t, X, C, P, M) { t.tempo = 0; }, ppq},
      {"tempo 2^24", [](T t, X, C, P, M) { t.tempo = 0x1000000; }, ppq},
      {"ppq before size", [](T t, X x, C, P, M) { t.ticks_per_quarter = 0; x.clear(); }, ppq},
      {"no track", [](T, X x, C, P, M) { x.clear(); }, size},
      {"129 tracks", [](T, X x, C, P, M) { x.resize(129); }, size},
      {"128 tracks", [](T, X x, C, P, M) { x.resize(128); }, nullptr},
      {"length 2^32", [](T t, X, C, P, M) { t.length_ticks = 0x100000000; }, size},
      {"262145 controls", [](T, X, C c, P, M) { c.resize(262145); }, size},
      {"262145 notes",
       [](T, X x, C, P, M) {
         // Neither track alone holds too many notes, but 200000 + 62145 = 262145 does, so the
         // limit applies to the sum over the tracks.
         x[0].notes.assign(200000, SmfNote{0, 1, 60, 1});
         x.push_back(ExportTrack{"", std::vector<SmfNote>(62145, SmfNote{0, 1, 60, 1}), {}, 0});
       },
       size},
      {"name of 1025 bytes", [](T, X x, C, P, M) { x[0].name.assign(1025, 'n'); }, size},
      {"name of 1024 bytes", [](T, X x, C, P, M) { x[0].name.assign(1024, 'n'); }, nullptr},
      {"size before channel", [](T, X x, C, P, M) { x[0].name.assign(1025, 'n'); x[0].channel = 16; }, size},
      {"channel 16", [](T, X x, C, P, M) { x[0].channel = 16; }, channel},
      {"program 128", [](T, X x, C, P, M) { x[0].program = 128; }, channel},
      {"zero-length note", [](T, X x, C, P, M) { x[0].notes[0].end_tick = 0; }, note},
      {"note past the end", [](T, X x, C, P, M) { x[0].notes[0].end_tick = 961; }, note},
      {"note ending at the end", [](T, X x, C, P, M) { x[0].notes[0].end_tick = 960; }, nullptr},
      {"key 128", [](T, X x, C, P, M) { x[0].notes[0].key = 128; }, note},
      {"velocity 0", [](T, X x, C, P, M) { x[0].notes[0].velocity = 0; }, note},
      {"velocity 128", [](T, X x, C, P, M) { x[0].notes[0].velocity = 128; }, note},
      {"velocity 127", [](T, X x, C, P, M) { x[0].notes[0].velocity = 127; }, nullptr},
      {"control on a missing track", [](T, X, C c, P, M) { c.push_back({1, 0, 7, 100}); }, control},
      {"control past the end", [](T, X, C c, P, M) { c.push_back({0, 961, 7, 100}); }, control},
      {"controller 128", [](T, X, C c, P, M) { c.push_back({0, 0, 128, 100}); }, control},
      {"value 128", [](T, X, C c, P, M) { c.push_back({0, 0, 7, 128}); }, control},
      {"tempo point 0", [](T, X, C, P p, M) { p = {{0, 0}}; },
       "invalid SMF export: tempo outside 1..=0xffffff"},
      {"tempo point past the end", [](T, X, C, P p, M) { p = {{0, 500000}, {961, 500000}}; },
       "invalid SMF export: a tempo change lies past the end of the file"},
      {"tempo points at one tick", [](T, X, C, P p, M) { p = {{0, 500000}, {0, 400000}}; },
       "invalid SMF export: a tempo map is not in tick order"},
      {"tempo map not at tick 0", [](T, X, C, P p, M) { p = {{5, 500000}}; },
       "invalid SMF export: a tempo map opens at the first tick"},
      {"meter change past the end", [](T, X, C, P, M m) { m = {{961, 3, 4}}; },
       "invalid SMF export: a meter change lies past the end of the file"},
      {"dropped meter change past the end", [](T, X, C, P, M m) { m = {{961, 3, 3}}; }, nullptr},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one case's change cannot reach the next. The values are length,
    // tempo and ticks per quarter.
    SmfTiming timing{960, 500000, 480};
    std::vector<ExportTrack> tracks = one_track();
    std::vector<ControlEvent> controls;
    std::vector<TempoPoint> tempos;
    std::vector<MeterChange> meters;
    c.change(timing, tracks, controls, tempos, meters);
    auto bytes = encode_smf(timing, tracks, controls, tempos, std::nullopt, meters);
    if (c.text == nullptr) {
      EXPECT_TRUE(bytes) << c.name << ": " << bytes.error().display();
    } else {
      // ASSERT rather than EXPECT, because the next line reads error(), which exists only on a
      // refusal.
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_EQ(bytes.error().display(), c.text) << c.name;
    }
  }
  EXPECT_EQ((SmfExportError{SmfExportErrorKind::Encoding, "chunk too long"}).display(),
            "SMF encoding failed: chunk too long");
}

// The conductor's 20 bytes are 9 for the name, 7 for the tempo and 4 for end-of-track. No time
// signature or program change is written when none is given, but the empty track name still gives
// a title event, of length 0.
TEST(EncodeSmfTest, EmptyExportIsAConductorAndOneNamedTrack) {
  auto bytes = encode_smf_tracks({0, 500000, 480}, std::vector<ExportTrack>{{"", {}, {}, 0}});
  ASSERT_TRUE(bytes);
  const std::vector<std::uint8_t> expected = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0,                     // format 1, 480
      'M', 'T', 'r', 'k', 0, 0, 0, 20,                                             //
      0, 0xFF, 0x03, 5, 'T', 'e', 'm', 'p', 'o', 0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20,  //
      0, 0xFF, 0x2F, 0,                                                            //
      'M', 'T', 'r', 'k', 0, 0, 0, 8,                                              //
      0, 0xFF, 0x03, 0, 0, 0xFF, 0x2F, 0};
  EXPECT_EQ(*bytes, expected);
}

// ---- through midicsv, written by the atomic MIDI file writer ----

class MidiFileTest : public ::testing::Test {
 protected:
  // The file's rows as midicsv prints them, or nothing when midicsv is not installed.
  std::optional<std::vector<std::string>> midicsv(const fs::path& file) {
    // The tool is looked up first because popen starts a shell and succeeds even when the command
    // does not exist. An empty result makes the caller skip, not fail.
    if (std::system("command -v midicsv >/dev/null 2>&1") != 0) return std::nullopt;
    std::string command = "midicsv '" + file.native() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    ::pclose(pipe);
    std::vector<std::string> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      rows.push_back(line);
    }
    return rows;
  }

  // Members are built in the order they are declared and dir reads scratch, so scratch has to stay
  // first.
  const scratch_dir::ScratchDir scratch{"midi-core"};
  const fs::path dir = scratch.path();
  sync_core::CancelToken token = sync_core::cancel_token_new();
};

// The notes are given out of time order. Key 60 ends at 480 and starts again there; were the
// note-on written first, the note-off after it would end the new note at once. Within one kind at
// one tick the input order holds, so 62 comes before 60 at 480.
TEST_F(MidiFileTest, MidicsvShowsConductorTempoAndEventOrder) {
  const std::vector<ExportTrack> tracks = {
      ExportTrack{"Lead",
                  {{480, 960, 62, 90}, {0, 480, 60, 100}, {480, 720, 60, 80}, {0, 480, 64, 70}},
                  5,
                  2},
      ExportTrack{"Harmony \xC3\xA9", {{240, 480, 55, 64}}, std::nullopt, 9},
  };
  // The first number is the track's index, followed by tick, controller and value. {1, 0, 64, 127}
  // lands in the third chunk, after the conductor and "Lead".
  const std::vector<ControlEvent> controls = {{0, 480, 7, 100}, {0, 480, 10, 64}, {1, 0, 64, 127}};
  const std::vector<TempoPoint> tempos = {{0, 600000}, {960, 400000}};
  // The change at 480 has denominator 0 and is dropped, so it has no row below. Both changes at
  // 960 are written, in the order given.
  const std::vector<MeterChange> meters = {{960, 6, 8}, {480, 5, 0}, {960, 7, 8}};
  auto bytes = encode_smf({1200, 500000, 480}, tracks, controls, tempos, TimeSignature{3, 4}, meters);
  ASSERT_TRUE(bytes) << bytes.error().display();
  const fs::path file = dir / "melody.mid";
  ASSERT_TRUE(project_core::write_midi_file_atomic(file, *bytes, token));

  auto rows = midicsv(file);
  // Skipping leaves the test here, so the overwrite checks further down run only where midicsv is
  // installed.
  if (!rows) GTEST_SKIP() << "midicsv is not installed (scripts/setup.sh installs it)";
  const std::vector<std::string> expected = {
      "0, 0, Header, 1, 3, 480",
      "1, 0, Start_track",
      "1, 0, Title_t, \"Tempo\"",
      "1, 0, Tempo, 600000",  // the first tempo point's, not the timing's
      "1, 0, Time_signature, 3, 2, 24, 8",
      "1, 960, Tempo, 400000",  // tempo ahead of meter at one tick
      "1, 960, Time_signature, 6, 3, 24, 8",
      "1, 960, Time_signature, 7, 3, 24, 8",
      "1, 1200, End_track",
      "2, 0, Start_track",
      "2, 0, Title_t, \"Lead\"",
      "2, 0, Program_c, 2, 5",
      "2, 0, Note_on_c, 2, 60, 100",
      "2, 0, Note_on_c, 2, 64, 70",
      "2, 480, Note_off_c, 2, 60, 0",  // at one tick: offs, then controllers, then ons
      "2, 480, Note_off_c, 2, 64, 0",
      "2, 480, Control_c, 2, 7, 100",
      "2, 480, Control_c, 2, 10, 64",
      "2, 480, Note_on_c, 2, 62, 90",
      "2, 480, Note_on_c, 2, 60, 80",
      "2, 720, Note_off_c, 2, 60, 0",
      "2, 960, Note_off_c, 2, 62, 0",
      "2, 1200, End_track",
      "3, 0, Start_track",
      "3, 0, Title_t, \"Harmony \xC3\xA9\"",
      "3, 0, Control_c, 9, 64, 127",
      "3, 240, Note_on_c, 9, 55, 64",
      "3, 480, Note_off_c, 9, 55, 0",
      "3, 1200, End_track",
      "0, 0, End_of_file",
  };
  EXPECT_THAT(*rows, ::testing::ElementsAreArray(expected));

  // The MIDI writer never replaces a file; the export writer does when asked to.
  auto again = project_core::write_midi_file_atomic(file, *bytes, token);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().io.kind, project_core::IoErrorKind::AlreadyExists);
  auto empty = encode_smf_tracks({0, 500000, 480}, std::vector<ExportTrack>{{"x", {}, {}, 0}});
  ASSERT_TRUE(project_core::write_export_bytes_atomic(file, *empty, token));
  // This export is shorter than the first one, so the size shows that it took the old file's
  // place.
  EXPECT_EQ(fs::file_size(file), empty->size());
}

TEST_F(MidiFileTest, LongGapsAreBridgedByEmptyTextEvents) {
  // 0x0FFFFFFF is the largest delta four bytes can hold. The conductor's last event is at 0, so
  // its fillers stand at 268435455 and 536870910, with the end 11 ticks later. The track's last
  // event is at 1, so its fillers stand one tick later and its end follows after 10.
  const std::uint64_t length = 2 * 0x0FFFFFFFull + 11;
  auto bytes = encode_smf_tracks({length, 500000, 96},
                                 std::vector<ExportTrack>{{"gap", {{0, 1, 60, 64}}, {}, 0}});
  ASSERT_TRUE(bytes);
  auto parsed = parse_smf(*bytes);
  ASSERT_TRUE(parsed) << parsed.error().display();
  // The fillers must leave the length unchanged. This is checked before midicsv is needed.
  EXPECT_EQ(parsed->length_ticks, length);

  const fs::path file = dir / "gap.mid";
  ASSERT_TRUE(project_core::write_midi_file_atomic(file, *bytes, token));
  auto rows = midicsv(file);
  if (!rows) GTEST_SKIP() << "midicsv is not installed (scripts/setup.sh installs it)";
  const std::vector<std::string> expected = {
      "0, 0, Header, 1, 2, 96",
      "1, 0, Start_track",
      "1, 0, Title_t, \"Tempo\"",
      "1, 0, Tempo, 500000",
      "1, 268435455, Text_t, \"\"",
      "1, 536870910, Text_t, \"\"",
      "1, 536870921, End_track",
      "2, 0, Start_track",
      "2, 0, Title_t, \"gap\"",
      "2, 0, Note_on_c, 0, 60, 64",
      "2, 1, Note_off_c, 0, 60, 0",
      "2, 268435456, Text_t, \"\"",
      "2, 536870911, Text_t, \"\"",
      "2, 536870921, End_track",
      "0, 0, End_of_file",
  };
  EXPECT_THAT(*rows, ::testing::ElementsAreArray(expected));
}

// ---- write then parse ----

struct RandomExport {
  // Its length is filled in last, because it must reach the end of the latest note of all tracks.
  SmfTiming timing;
  std::vector<ExportTrack> tracks;
};

RandomExport random_export(std::mt19937_64& rng) {
  auto uniform = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  static const char* names[] = {"Lead", "", "Voix \xC3\xA9t\xC3\xA9", "\xE6\xAD\x8C", "Bass"};
  RandomExport out;
  out.timing.ticks_per_quarter = static_cast<std::int16_t>(uniform(1, 32767));
  out.timing.tempo = static_cast<std::uint32_t>(uniform(1, kMaxTempo));
  const std::size_t track_count = uniform(1, 6);
  // Runs over all tracks. Each note moves a track's latest end by at most 300, so it stays within
  // 5000 + 60 * 300 = 23000. Added to the longest random tail, 0xF0000000, that is still below
  // 2^32, where the encoder refuses a length.
  std::uint64_t last_end = 0;
  for (std::size_t t = 0; t < track_count; ++t) {
    ExportTrack track;
    track.name = names[uniform(0, 4)];
    track.channel = static_cast<std::uint8_t>(uniform(0, 15));
    if (uniform(0, 1) != 0) track.program = static_cast<std::uint8_t>(uniform(0, 127));
    const std::size_t wanted = uniform(0, 60);
    // Notes of one key never overlap (they may touch), so every note reads back as written.
    while (track.notes.size() < wanted) {
      const auto key = static_cast<std::uint8_t>(uniform(0, 127));
      std::uint64_t start = uniform(0, 5000);
      for (const SmfNote& other : track.notes) {
        // One time in four the start moves to the end of an earlier note of the same key, so that
        // a note-off and a note-on share a tick.
        if (other.key == key && uniform(0, 3) == 0) start = other.end_tick;  // touching
      }
      const std::uint64_t end = start + uniform(1, 300);
      // The intervals are half open: a note that starts at 200 does not overlap one that ends at
      // 200. A real overlap would read back changed, since the reader ends a sounding note when
      // its key is struck again.
      bool overlaps = std::any_of(track.notes.begin(), track.notes.end(), [&](const SmfNote& n) {
        return n.key == key && start < n.end_tick && n.start_tick < end;
      });
      // A rejected draw does not count towards `wanted`. At most 60 short notes share 128 keys and
      // 5000 ticks, so a free place soon turns up.
      if (overlaps) continue;
      track.notes.push_back(SmfNote{start, end, key, static_cast<std::uint8_t>(uniform(1, 127))});
      last_end = std::max(last_end, end);
    }
    out.tracks.push_back(std::move(track));
  }
  // Now and then a length far past the last note, bridged by text events.
  out.timing.length_ticks = last_end + (uniform(0, 4) == 0 ? uniform(0x0FFFFFFF, 0xF0000000) : uniform(0, 1000));
  return out;
}

TEST(SmfRoundTripTest, RandomNoteSetsReadBackAsWritten) {
  // The fixed seed repeats the same exports on each run with the same standard library, so a
  // failing iteration can be reproduced by its number.
  std::mt19937_64 rng(20240611);
  for (int iteration = 0; iteration < 60; ++iteration) {
    SCOPED_TRACE(iteration);
    const RandomExport input = random_export(rng);
    auto bytes = encode_smf_tracks(input.timing, input.tracks);
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto parsed = parse_smf(*bytes);
    ASSERT_TRUE(parsed) << parsed.error().display();

    EXPECT_EQ(parsed->length_ticks, input.timing.length_ticks);
    EXPECT_EQ(parsed->tempo.ticks_per_quarter, input.timing.ticks_per_quarter);
    EXPECT_EQ(parsed->tempo.segments, (std::vector<TempoSegment>{{0, input.timing.tempo, 0}}));
    // The conductor chunk comes first and reads back as a track without notes, so each exported
    // track sits one index later.
    ASSERT_EQ(parsed->tracks.size(), input.tracks.size() + 1);
    EXPECT_EQ(parsed->tracks[0].name, "Tempo");
    EXPECT_FALSE(parsed->tracks[0].channel);
    for (std::size_t t = 0; t < input.tracks.size(); ++t) {
      const ExportTrack& want = input.tracks[t];
      const ExtractedTrack& got = parsed->tracks[t + 1];
      EXPECT_EQ(got.name, want.name);
      // The reader takes the channel from the notes, so a track without any comes back with no
      // channel, whatever was exported.
      if (want.notes.empty()) {
        EXPECT_FALSE(got.channel);
        EXPECT_TRUE(got.notes.empty());
        continue;
      }
      EXPECT_EQ(got.channel, want.channel);
      EXPECT_EQ(got.program, want.program);
      EXPECT_EQ(got.percussion, want.channel == 9);
      std::vector<SmfNote> notes = want.notes;
      // The reader sorts by start and key, so the expected notes are sorted the same way. No two
      // of them tie: notes of one key never overlap and last at least one tick, so they cannot
      // share a start.
      std::stable_sort(notes.begin(), notes.end(), [](const SmfNote& a, const SmfNote& b) {
        return a.start_tick != b.start_tick ? a.start_tick < b.start_tick : a.key < b.key;
      });
      EXPECT_EQ(got.notes, notes);
    }
  }
}

// Ties the two limits together: the longest length the encoder takes must still be one the reader
// accepts, fillers included.
TEST(SmfRoundTripTest, TheLongestExportReadsBack) {
  auto bytes = encode_smf_tracks({kMaxExportLengthTicks, 500000, 480}, one_track());
  ASSERT_TRUE(bytes) << bytes.error().display();
  auto parsed = parse_smf(*bytes);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->length_ticks, kMaxExportLengthTicks);
  // at() throws if the track is missing, where [] would read past the end.
  EXPECT_EQ(parsed->tracks.at(1).notes, one_track()[0].notes);
}

TEST(SmfRoundTripTest, TempoAndMeterChangesReadBackAsTheirMaps) {
  const std::vector<TempoPoint> tempos = {{0, 400000}, {480, 300000}, {1000, 16777215}};
  // {2000, 0, 4} has numerator 0 and is dropped, so the expected map has no entry for it. 1441
  // lies one tick after a 3/4 bar line (3 * 480 = 1440), so that change falls inside a bar.
  const std::vector<MeterChange> meters = {{1441, 4, 4}, {2000, 0, 4}, {2400, 6, 8}};
  auto bytes = encode_smf({4000, 500000, 480}, one_track(), {}, tempos, TimeSignature{3, 4}, meters);
  ASSERT_TRUE(bytes);
  auto parsed = parse_smf(*bytes);
  ASSERT_TRUE(parsed) << parsed.error().display();
  // The writer gets the opening 3/4 as a separate argument, but in the map it is an ordinary point
  // at tick 0.
  auto expected = build_tempo_map(480, tempos, std::vector<MeterPoint>{{0, 3, 4}, {1441, 4, 4}, {2400, 6, 8}});
  ASSERT_TRUE(expected);
  EXPECT_EQ(parsed->tempo.segments, expected->segments);
  EXPECT_EQ(parsed->tempo.meters.segments, expected->meters.segments);
}

}  // namespace
}  // namespace midi_core
