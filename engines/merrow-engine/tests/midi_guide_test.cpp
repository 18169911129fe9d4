/*
 * Builds Standard MIDI Files byte by byte from short note lists and checks which melody track the
 * guide renderer picks and where its notes land on the frame clock. `smf` writes the header and
 * calls `track_chunk` for each list, which orders the note events and encodes them with `put_vlq`
 * and `put_be`. Writing the bytes here gives the tests layouts such as empty chunks, zero-length
 * notes and several channels in one chunk. The last checks use a clock of 0 and a path that does
 * not exist.
 */
#include "merrow-engine/service/midi_guide.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace merrow_engine {
namespace {

// A note on a channel (0-based) over [start, end) ticks.
struct TestNote {
  std::uint8_t channel = 0;
  std::uint8_t key = 60;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Most significant byte first, as MIDI files store numbers: 480 in two bytes is 0x01 0xe0.
void put_be(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Variable-length quantity: seven bits per byte, with the top bit set on each byte but the last.
// The groups are collected lowest first and written in reverse, so 480 becomes 0x83 0x60. A value
// of 0 still gives one byte.
void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::vector<std::uint8_t> groups = {static_cast<std::uint8_t>(value & 0x7f)};
  while ((value >>= 7) != 0) groups.push_back(static_cast<std::uint8_t>(0x80 | (value & 0x7f)));
  out.insert(out.end(), groups.rbegin(), groups.rend());
}

// One MTrk chunk holding the notes (default tempo, 480 ticks per quarter: 1 s = 960 ticks).
std::vector<std::uint8_t> track_chunk(const std::vector<TestNote>& notes) {
  struct Event {
    std::uint32_t tick;
    int order;  // at one tick: earlier notes end, notes start, zero-length notes end
    std::uint8_t status;
    std::uint8_t key;
    std::uint8_t velocity;
  };
  std::vector<Event> events;
  for (const auto& n : notes) {
    events.push_back({n.start, 1, static_cast<std::uint8_t>(0x90 | n.channel), n.key, 100});
    // A zero-length note has both events at one tick, so its end gets order 2. With order 0 it
    // would sort before its own start and the note would stay open.
    events.push_back({n.end, n.start < n.end ? 0 : 2, static_cast<std::uint8_t>(0x80 | n.channel),
                      n.key, 0});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });
  std::vector<std::uint8_t> body;
  std::uint32_t tick = 0;
  for (const auto& e : events) {
    // Events store the distance from the one before. The subtraction is unsigned, so it relies on
    // the sort above.
    put_vlq(body, e.tick - tick);
    tick = e.tick;
    body.insert(body.end(), {e.status, e.key, e.velocity});
  }
  // The end-of-track event, at distance 0, which closes a track chunk.
  body.insert(body.end(), {0x00, 0xff, 0x2f, 0x00});
  std::vector<std::uint8_t> chunk = {'M', 'T', 'r', 'k'};
  // The chunk length counts the body without the eight header bytes, so the body has to be
  // finished first.
  put_be(chunk, static_cast<std::uint32_t>(body.size()), 4);
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

std::vector<std::uint8_t> smf(std::uint16_t format, const std::vector<std::vector<TestNote>>& chunks) {
  std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  put_be(file, format, 2);
  put_be(file, static_cast<std::uint32_t>(chunks.size()), 2);
  // Ticks per quarter; the frame positions expected in the tests depend on it.
  put_be(file, 480, 2);
  for (const auto& notes : chunks) {
    const auto chunk = track_chunk(notes);
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  return file;
}

std::string outcome(const std::expected<GuideMelody, EngineError>& result) {
  return result ? "ok" : result.error().display();
}

// One second is 960 ticks and 1000 frames, so tick 480 is frame 500.
constexpr std::uint32_t kGuideClockRate = 1000;  // frames per second of the analysis clock

TEST(MidiGuide, TrackChoice) {
  const std::vector<TestNote> overlapping = {{0, 60, 0, 960}, {0, 62, 480, 1440}};
  // Channel 9 counted from 0 is channel 10, the percussion channel. The automatic choice passes it
  // over, though an explicit index may still pick it.
  const std::vector<TestNote> drums = {{9, 36, 0, 240}, {9, 38, 480, 720}};
  const std::vector<TestNote> melody = {{0, 69, 0, 480}, {0, 71, 480, 960}};
  const std::vector<TestNote> bass = {{1, 45, 0, 960}};
  // Both parts share one chunk but use different channels. In a format 0 file each channel becomes
  // a track of its own, so index 0 is the melody and index 1 the bass.
  std::vector<TestNote> melody_then_bass = melody;
  melody_then_bass.insert(melody_then_bass.end(), bass.begin(), bass.end());
  // Channel 0 overlaps itself here, so the automatic choice has to move on to the bass, key 45.
  std::vector<TestNote> chords_then_bass = overlapping;
  chords_then_bass.insert(chords_then_bass.end(), bass.begin(), bass.end());

  struct Case {
    std::string what;
    std::vector<std::uint8_t> file;
    std::optional<std::uint64_t> track;
    // "ok", the exact error text, or empty when the error kind alone is checked.
    std::string expected;
    std::uint8_t first_key = 0;
  };
  const std::vector<Case> cases = {
      {"only overlapping notes", smf(1, {overlapping}), std::nullopt,
       "invalid input: MIDI file has no monophonic melody track"},
      {"only channel 10", smf(1, {drums}), std::nullopt,
       "invalid input: MIDI file has no monophonic melody track"},
      {"channel 10 by index", smf(1, {drums}), 0, "ok", 36},
      {"format 0: melody first", smf(0, {melody_then_bass}), std::nullopt, "ok", 69},
      {"format 0: melody overlaps, bass chosen", smf(0, {chords_then_bass}), std::nullopt, "ok", 45},
      {"format 0 by index", smf(0, {melody_then_bass}), 1, "ok", 45},
      {"index past two tracks", smf(0, {melody_then_bass}), 3,
       "invalid input: MIDI track index is outside the file"},
      {"overlapping track by index", smf(1, {overlapping}), 0,
       "invalid input: choose a nonempty monophonic MIDI melody track"},
      {"only zero-length notes", smf(1, {{{0, 60, 100, 100}}}), 0,
       "invalid input: choose a nonempty monophonic MIDI melody track"},
      {"empty chunk first", smf(1, {{}, melody}), std::nullopt, "ok", 69},
      {"not a MIDI file", {'R', 'I', 'F', 'F'}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = render_guide_melody(c.file, c.track, kGuideClockRate, 440.0);
    if (c.expected.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, EngineErrorKind::MidiRead);
      continue;
    }
    ASSERT_EQ(outcome(result), c.expected);
    // A refusal that matched its expected text has no notes to look at.
    if (!result) continue;
    ASSERT_FALSE(result->notes.empty());
    // Equal temperament from A4, key 69: key 45 is two octaves lower, 440 / 4 = 110 Hz.
    const float expected_hz =
        static_cast<float>(440.0 * std::exp2((static_cast<double>(c.first_key) - 69.0) / 12.0));
    EXPECT_FLOAT_EQ(result->notes[0].frequency, expected_hz);
  }
}

TEST(MidiGuide, NotesOnTheFrameClock) {
  // Key 69, a zero-length note, key 81; 960 ticks per second at the default tempo.
  const auto file = smf(1, {{{0, 69, 0, 480}, {0, 70, 600, 600}, {0, 81, 960, 1920}}});
  auto melody = render_guide_melody(file, std::nullopt, kGuideClockRate, 440.0);
  ASSERT_TRUE(melody) << melody.error().display();
  // The zero-length note is dropped but keeps its place in the numbering, so the third field goes
  // from 1 to 3. Ticks 960 and 1920 become frames 1000 and 2000.
  const std::vector<GuideNote> expected = {{0, 500, 1, 440.0f, 1.0f}, {1000, 2000, 3, 880.0f, 1.0f}};
  EXPECT_EQ(melody->notes, expected);
  EXPECT_EQ(melody->length, 2000u);

  // Key 69 is the reference itself, so its frequency must equal the given tuning exactly.
  auto tuned = render_guide_melody(file, std::nullopt, kGuideClockRate, 442.0);
  ASSERT_TRUE(tuned);
  EXPECT_EQ(tuned->notes[0].frequency, 442.0f);

  // With no frames per second, ticks cannot be placed on the clock. This is reported as the same
  // error kind as a file that cannot be read.
  auto no_clock = render_guide_melody(file, std::nullopt, 0, 440.0);
  ASSERT_FALSE(no_clock);
  EXPECT_EQ(no_clock.error().kind, EngineErrorKind::MidiRead);
  auto missing = render_guide_track("/nonexistent/guide.mid", std::nullopt, kGuideClockRate, 440.0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, EngineErrorKind::MidiRead);
}

}  // namespace
}  // namespace merrow_engine
