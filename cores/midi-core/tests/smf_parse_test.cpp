/*
 * Feeds hand-built MIDI bytes to parse_smf and compares the tracks, notes, tempo and meter maps,
 * lengths and error texts that come back. The byte helpers join events into chunks and chunks into
 * files, so an expected tick is the sum of the deltas before it in its chunk. Refused files are
 * compared by their complete message. utf8_lossy and extract_track are also called directly,
 * without a file around them.
 */
#include "midi-core/smf_parse.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "smf_bytes.hpp"

namespace midi_core {
namespace smf_parse_test {

// On failure this records the error and returns an empty ParsedMidi, because EXPECT_TRUE does not
// stop the test. Callers therefore assert the track count before they index into tracks. The
// streamed error() runs only when the check fails, so it is not called on a parsed value.
ParsedMidi parse_ok(const midi_core::test::Bytes& bytes) {
  auto parsed = parse_smf(bytes);
  EXPECT_TRUE(parsed) << parsed.error().display();
  return parsed ? std::move(*parsed) : ParsedMidi{};
}

// One chunk yields one track for each channel that plays a note. Channel 9 comes first although
// both notes start on tick 0, because its note-on stands earlier in the chunk.
TEST(ParseSmfTest, Format0SplitsChannelsInOrderOfTheirFirstNote) {
  const midi_core::test::Bytes file = midi_core::test::smf(
      0, 480,
      {midi_core::test::events({
          midi_core::test::meta(0, 0x03, "Lead"),
          midi_core::test::ev(0, {0xC9, 0x10}),     // program on channel 9 before any note there
          midi_core::test::ev(0, {0x99, 36, 100}),  // channel 9 plays first
          midi_core::test::ev(0, {0x90, 60, 90}),
          midi_core::test::ev(0, {0xC0, 5}),
          midi_core::test::ev(0, {0xC0, 7}),  // only the first program counts
          midi_core::test::ev(120, {0x80, 60, 64}),
          midi_core::test::ev(0, {0x89, 36, 0}),
          midi_core::test::meta(0, 0x03, "Ignored"),
          midi_core::test::end_of_track(240),
      })});
  const ParsedMidi parsed = parse_ok(file);
  ASSERT_EQ(parsed.tracks.size(), 2u);
  const ExtractedTrack& drums = parsed.tracks[0];
  EXPECT_EQ(drums.channel, 9);
  EXPECT_TRUE(drums.percussion);
  EXPECT_EQ(drums.program, 0x10);
  // The name belongs to the chunk, so both tracks carry it, and the second name event does not
  // replace the first.
  EXPECT_EQ(drums.name, "Lead");
  EXPECT_THAT(drums.notes, ::testing::ElementsAre(SmfNote{0, 120, 36, 100}));
  const ExtractedTrack& lead = parsed.tracks[1];
  EXPECT_EQ(lead.channel, 0);
  EXPECT_FALSE(lead.percussion);
  EXPECT_EQ(lead.program, 5);
  EXPECT_EQ(lead.name, "Lead");
  EXPECT_THAT(lead.notes, ::testing::ElementsAre(SmfNote{0, 120, 60, 90}));
  // Silence after the last note counts: the note-offs fall at 120 and end-of-track 240 later, at
  // 360.
  EXPECT_EQ(parsed.length_ticks, 360u);
}

// Key 60 starts at 0 and is struck again at 10, the velocity-0 event falls at 15, key 60 ends at
// 30 and the chunk at 30 + 50 = 80. The event at 15 has no status byte and follows a sysex, so
// running status has to survive the sysex.
TEST(ParseSmfTest, NoteLifetimes) {
  // Running status throughout; a sysex and an unknown meta event in between.
  const midi_core::test::Bytes file = midi_core::test::smf(
      0, 96,
      {midi_core::test::events({
          midi_core::test::ev(0, {0x90, 60, 100}),
          midi_core::test::ev(10, {60, 80}),  // retrigger: ends the first note, starts another
          midi_core::test::ev(0, {0xF0, 2, 0x7E, 0xF7}),
          midi_core::test::ev(5, {62, 0}),  // velocity 0 without a sounding note: ignored
          midi_core::test::meta(0, 0x7F, "xyz"),
          midi_core::test::ev(5, {0x80, 61, 0}),  // note-off without a sounding note: ignored
          midi_core::test::ev(0, {0x90, 64, 70}),
          midi_core::test::ev(10, {60, 0}),  // ends the retriggered note
          midi_core::test::ev(0, {0x90, 55, 1}),
          midi_core::test::ev(0, {55, 0}),    // starts and ends on one tick
          midi_core::test::end_of_track(50),  // 64 never ends: closes at the chunk's last tick
      })});
  const ParsedMidi parsed = parse_ok(file);
  ASSERT_EQ(parsed.tracks.size(), 1u);
  // The note on 55 is kept with zero length, so users of these notes cannot assume that end_tick
  // is greater than start_tick.
  EXPECT_THAT(parsed.tracks[0].notes,
              ::testing::ElementsAre(SmfNote{0, 10, 60, 100}, SmfNote{10, 30, 60, 80},
                                     SmfNote{20, 80, 64, 70}, SmfNote{30, 30, 55, 1}));
  EXPECT_EQ(parsed.length_ticks, 80u);
}

// The two notes on 60 that end at tick 5 are finished first, those still open only at tick 10, so
// sorting has work to do. It puts 60 before 67 at tick 0 and 50 before 60 at tick 5. The two notes
// on 60 at tick 5 tie, and the one that ended first stays first.
TEST(ParseSmfTest, NotesSortByStartThenKeyKeepingTheOrderOfEnding) {
  const midi_core::test::Bytes file = midi_core::test::smf(
      0, 96,
      {midi_core::test::events({
          midi_core::test::ev(0, {0x90, 67, 10}),
          midi_core::test::ev(0, {0x90, 60, 11}),
          midi_core::test::ev(5, {0x90, 60, 12}),  // retrigger at 5
          midi_core::test::ev(0, {0x90, 50, 13}),
          midi_core::test::ev(0, {0x90, 60, 14}),  // again at 5: the note of velocity 12 is empty
          midi_core::test::end_of_track(5),
      })});
  const ParsedMidi parsed = parse_ok(file);
  ASSERT_EQ(parsed.tracks.size(), 1u);
  EXPECT_THAT(
      parsed.tracks[0].notes,
      ::testing::ElementsAre(SmfNote{0, 5, 60, 11}, SmfNote{0, 10, 67, 10}, SmfNote{5, 10, 50, 13},
                             SmfNote{5, 5, 60, 12}, SmfNote{5, 10, 60, 14}));
}

// A chunk without notes still gives a track, with its name but no channel or program. Tempo events
// of both chunks merge into one map by tick: the conductor's at 0 and 960, the melody's at 1200.
TEST(ParseSmfTest, ConductorChunkGivesAPlaceholderAndTheMaps) {
  const midi_core::test::Bytes conductor = midi_core::test::events({
      midi_core::test::meta(0, 0x03, "Tempo"),
      midi_core::test::tempo(0, 600000),
      midi_core::test::time_signature(0, 3, 2),
      midi_core::test::tempo(960, 0),              // a zero tempo is skipped
      midi_core::test::time_signature(481, 0, 5),  // numerator 0 counts as 4/4
      midi_core::test::time_signature(479, 7, 9),  // exponent 9 is capped at 128
      midi_core::test::end_of_track(0),
  });
  const midi_core::test::Bytes melody = midi_core::test::events({
      midi_core::test::ev(0, {0xB0, 7, 100}),
      midi_core::test::tempo(1200, 300000),  // tempo events count from any chunk
      midi_core::test::ev(0, {0x91, 72, 64}),
      midi_core::test::ev(240, {0x81, 72, 0}),
      midi_core::test::end_of_track(0),
  });
  // An unknown chunk is skipped and does not count towards the two tracks the header declares.
  // smf() writes only MTrk chunks, so this file is joined by hand.
  const midi_core::test::Bytes alien =
      midi_core::test::chunk("XFIH", midi_core::test::Bytes{1, 2, 3});
  midi_core::test::Bytes file = midi_core::test::header(1, 2, 480);
  for (const midi_core::test::Bytes& part : {alien, midi_core::test::chunk("MTrk", conductor),
                                             alien, midi_core::test::chunk("MTrk", melody)}) {
    file.insert(file.end(), part.begin(), part.end());
  }
  const ParsedMidi parsed = parse_ok(file);
  ASSERT_EQ(parsed.tracks.size(), 2u);
  EXPECT_EQ(parsed.tracks[0].name, "Tempo");
  EXPECT_TRUE(parsed.tracks[0].notes.empty());
  EXPECT_FALSE(parsed.tracks[0].channel);
  EXPECT_FALSE(parsed.tracks[0].program);
  EXPECT_FALSE(parsed.tracks[0].percussion);
  EXPECT_EQ(parsed.tracks[1].channel, 1);
  EXPECT_FALSE(parsed.tracks[1].name);
  EXPECT_THAT(parsed.tracks[1].notes, ::testing::ElementsAre(SmfNote{1200, 1440, 72, 64}));
  // The longest chunk sets the length: the conductor ends at 960 + 481 + 479 = 1920, the melody at
  // 1200 + 240 = 1440.
  EXPECT_EQ(parsed.length_ticks, 1920u);

  EXPECT_EQ(parsed.tempo.ticks_per_quarter, 480);
  // The third value sums ticks times tempo up to the segment's start. The zero tempo at 960 adds
  // no segment, so 600000 holds for all 1200 ticks, which gives 720000000.
  EXPECT_EQ(
      parsed.tempo.segments,
      (std::vector<TempoSegment>{{0, 600000, 0}, {1200, 300000, pcm_core::u128{1200} * 600000}}));
  // The last value of a meter segment is 480 * 128 / denominator, a beat counted in 1/32 ticks:
  // 15360 for a quarter, 480 for a 128th.
  const pcm_core::u128 quarter = 480 * 32;
  // The fourth value numbers the bars from 1. A 3/4 bar lasts 1440 ticks, so the change at 1441
  // cuts bar 2 after one tick and opens bar 3. The next change, 479 ticks later, cuts that bar
  // short too and opens bar 4.
  EXPECT_EQ(parsed.tempo.meters.segments,
            (std::vector<MeterSegment>{{0, 3, 4, 1, quarter},
                                       {1441, 4, 4, 3, quarter},
                                       {1920, 7, 128, 4, 480}}));
}

// Format 1 may declare no tracks at all, and the tempo map still gets its opening segment. Format
// 0 with no tracks is refused.
TEST(ParseSmfTest, EmptyFormat1FileAndTrackNamesDecodeLossily) {
  const ParsedMidi empty = parse_ok(midi_core::test::header(1, 0, 96));
  EXPECT_TRUE(empty.tracks.empty());
  EXPECT_EQ(empty.length_ticks, 0u);
  EXPECT_EQ(empty.tempo.segments.size(), 1u);

  // A chunk with no end-of-track event ends at its last byte.
  const ParsedMidi named =
      parse_ok(midi_core::test::smf(0, 96, {midi_core::test::meta(3, 0x03, "Voix \xE9t\xC3\xA9")}));
  ASSERT_EQ(named.tracks.size(), 1u);
  // 0xE9 would open a three-byte sequence, but 't' cannot continue it, so that one byte becomes
  // U+FFFD. 0xC3 0xA9 is valid and stays.
  EXPECT_EQ(named.tracks[0].name, "Voix \xEF\xBF\xBDt\xC3\xA9");
  EXPECT_EQ(named.length_ticks, 3u);
}

// Bytes that could begin a valid sequence but break off share one replacement; a byte that fits
// nowhere gets its own. 0xED may not be followed by 0xA0, so in the surrogate case the prefix is
// one byte long and the two left over are replaced singly, three in all. 0xF4 0x90 would pass
// U+10FFFF and gives four in the same way.
TEST(Utf8LossyTest, ReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  for (const Case& c : {
           // The literal "\xE6\xAD" "A" is split because a hex escape takes in all hex digits that
           // follow it, and A is one.
           Case{"plain", "plain"},
           Case{"\xE6\xAD\x8C\xF0\x9F\x8E\xB5", "\xE6\xAD\x8C\xF0\x9F\x8E\xB5"},
           Case{"a\x80z", "a" + fffd + "z"},
           Case{"\xC0\xAF", fffd + fffd},              // overlong lead bytes
           Case{"\xE6\xAD", fffd},                     // truncated at the end
           Case{"\xE6\xAD" "A", fffd + "A"},          // one replacement for the prefix
           Case{"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate
           Case{"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
           Case{"\xF0\x9F\x8E", fffd},
       }) {
    EXPECT_EQ(utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size())),
              c.out);
  }
}

// A chunk of `gaps` program changes 0x0FFFFFFF ticks apart (five bytes each with running
// status), then an end-of-track event `last` ticks later.
midi_core::test::Bytes long_gaps(int gaps, std::uint32_t last) {
  midi_core::test::Bytes out = midi_core::test::ev(0, {0xC0, 1});
  for (int i = 0; i < gaps; ++i) {
    // 0x0FFFFFFF is the largest delta that four variable-length bytes can hold.
    const midi_core::test::Bytes gap = midi_core::test::ev(0x0FFFFFFF, {2});
    out.insert(out.end(), gap.begin(), gap.end());
  }
  const midi_core::test::Bytes end = midi_core::test::end_of_track(last);
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// Each chunk counts its ticks from 0, so the second chunk of the accepted file does not add to the
// first.
TEST(ParseSmfTest, TicksStopAtTheLastOneAFileCanHold) {
  // 16 gaps reach 0xFFFFFFF0; 15 more ticks end exactly on the last tick.
  auto at_last = parse_smf(midi_core::test::smf(1, 96, {long_gaps(16, 15), long_gaps(1, 0)}));
  ASSERT_TRUE(at_last) << at_last.error().display();
  EXPECT_EQ(at_last->length_ticks, kMaxSmfTick);

  // Past it, a file of a few hundred bytes would otherwise claim billions of ticks more.
  const std::string bad = "midi parse failed: invalid SMF data: ";
  struct Case {
    midi_core::test::Bytes file;
    std::string text;
  };
  // The first file is one tick over. In the second, the 17th gap already crosses the limit, at 17
  // * 268435455 = 4563402735. That tick is reported, not the end of all 80 gaps, so reading stops
  // at the first event past the limit.
  const Case cases[] = {
      {midi_core::test::smf(0, 96, {long_gaps(16, 16)}),
       bad + "track chunk 1: an event lies at tick 4294967296, past the last tick a file can "
             "hold (4294967295)"},
      {midi_core::test::smf(1, 96, {long_gaps(1, 0), long_gaps(80, 0)}),
       bad + "track chunk 2: an event lies at tick 4563402735, past the last tick a file can "
             "hold (4294967295)"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_smf(c.file);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().display(), c.text);
  }
}

TEST(ParseSmfTest, Refusals) {
  // Eight bytes, four for the note-on and four for end-of-track. The truncated file loses two of
  // them, which gives "declares 8 bytes but only 6 remain".
  const midi_core::test::Bytes ok_track = midi_core::test::events(
      {midi_core::test::ev(0, {0x90, 60, 1}), midi_core::test::end_of_track(1)});
  midi_core::test::Bytes truncated = midi_core::test::smf(0, 96, {ok_track});
  truncated.resize(truncated.size() - 2);
  midi_core::test::Bytes short_of_tracks = midi_core::test::header(1, 3, 96);
  for (const midi_core::test::Bytes& c :
       {midi_core::test::chunk("MTrk", ok_track), midi_core::test::chunk("MTrk", ok_track)}) {
    short_of_tracks.insert(short_of_tracks.end(), c.begin(), c.end());
  }
  struct Case {
    midi_core::test::Bytes file;
    std::string text;
  };
  const std::string bad = "midi parse failed: invalid SMF data: ";
  // A division with its high bit set is a time code: the high byte is the negated frame rate, the
  // low byte the subframes. 0xE328 holds 0xE3 = -29 and 0x28 = 40; 0x80 = -128 is no known rate.
  // In the event {0xFF, 0x01, 0x85} the 'a' (0x61) that follows completes the length, 5 * 128 + 97
  // = 737, far past the chunk's end.
  const Case cases[] = {
      {midi_core::test::smf(1, 0xE328, {ok_track}),  // -29 frames per second, 40 subframes
       "midi parse failed: SMPTE timecode division (Fps29, 40 subframes) is not supported; only "
       "metrical ticks-per-beat files can be imported"},
      {midi_core::test::smf(1, 0xE804, {ok_track}),
       "midi parse failed: SMPTE timecode division (Fps24, 4 subframes) is not supported; only "
       "metrical ticks-per-beat files can be imported"},
      {midi_core::test::smf(1, 0xE250, {ok_track}),
       "midi parse failed: SMPTE timecode division (Fps30, 80 subframes) is not supported; only "
       "metrical ticks-per-beat files can be imported"},
      {midi_core::test::smf(2, 96, {ok_track, ok_track}),
       "midi parse failed: SMF format 2 (sequential independent tracks) is not supported; "
       "re-export as format 0 or 1"},
      {midi_core::test::smf(1, 0, {ok_track}),
       "midi parse failed: metrical division declares zero ticks per beat"},
      {midi_core::test::smf(0, 96, {ok_track, ok_track}),
       bad + "a format 0 file holds exactly one track, this one declares 2"},
      {midi_core::test::smf(0, 96, {}),
       bad + "a format 0 file holds exactly one track, this one declares 0"},
      {midi_core::test::smf(3, 96, {ok_track}), bad + "unknown file format 3"},
      {midi_core::test::smf(1, 0x8028, {ok_track}),
       bad + "unknown time-code frame rate 128 in the division"},
      {midi_core::test::smf(1, 0xE628, {ok_track}),
       bad + "unknown time-code frame rate 26 in the division"},
      {midi_core::test::Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 4, 'R', 'M', 'I', 'D'},
       bad + "the file does not start with an MThd header chunk"},
      {midi_core::test::chunk("MThd", midi_core::test::Bytes{0, 1, 0, 1}),
       bad + "the header chunk holds 4 bytes, expected 6"},
      {truncated, bad + "a chunk declares 8 bytes but only 6 remain"},
      {short_of_tracks, bad + "the file ends after 2 of 3 declared track chunks"},
      {midi_core::test::smf(0, 96,
                            {midi_core::test::events({midi_core::test::ev(0, {0x90, 60, 0xFF}),
                                                      midi_core::test::end_of_track()})}),
       bad + "track chunk 1: data byte 0xFF has its high bit set"},
      {midi_core::test::smf(0, 96, {midi_core::test::ev(0, {0x90, 60})}),
       bad + "track chunk 1: an event runs past the end of the chunk"},
      {midi_core::test::smf(
           1, 96, {ok_track, midi_core::test::Bytes{0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 1, 1}}),
       bad + "track chunk 2: a variable-length quantity is longer than 4 bytes"},
      {midi_core::test::smf(0, 96, {midi_core::test::ev(0, {60, 100})}),
       bad + "track chunk 1: data byte 0x3C without a running status"},
      {midi_core::test::smf(0, 96, {midi_core::test::ev(0, {0xF4})}),
       bad + "track chunk 1: status byte 0xF4 cannot appear in a file"},
      {midi_core::test::smf(0, 96, {midi_core::test::meta(0, 0x51, "\x07\xA1")}),
       bad + "track chunk 1: a tempo event holds 2 bytes, expected 3"},
      {midi_core::test::smf(0, 96, {midi_core::test::meta(0, 0x58, "\x04\x02\x18")}),
       bad + "track chunk 1: a time-signature event holds 3 bytes, expected 4"},
      {midi_core::test::smf(0, 96, {midi_core::test::meta(0, 0x2F, "x")}),
       bad + "track chunk 1: an end-of-track event holds 1 bytes, expected 0"},
      {midi_core::test::smf(0, 96,
                            {midi_core::test::events({midi_core::test::ev(0, {0xFF, 0x01, 0x85}),
                                                      midi_core::test::Bytes{'a'}})}),
       bad + "track chunk 1: an event runs past the end of the chunk"},
      {midi_core::test::smf(0, 96, {midi_core::test::ev(0, {0xF0, 0x7F, 1, 2})}),
       bad + "track chunk 1: an event runs past the end of the chunk"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_smf(c.file);
    ASSERT_FALSE(parsed) << c.text;
    // Unsupported files carry the same kind as malformed ones, so only the text tells them apart.
    EXPECT_EQ(parsed.error().kind, MidiErrorKind::Parse);
    EXPECT_EQ(parsed.error().display(), c.text);
  }
  // A reader failure wins over the later checks: a broken format 2 file.
  auto broken = parse_smf(midi_core::test::smf(2, 96, {midi_core::test::ev(0, {0xF4})}));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), bad + "track chunk 1: status byte 0xF4 cannot appear in a file");
}

// The first field of an event is a delta, not a tick: three deltas of 10 put the note-on at 10 and
// the note-off at 30. The controller between them makes no note, but its delta still counts.
TEST(ExtractTrackTest, WorksOnDecodedEvents) {
  // The event only views these bytes through a span, so the string has to outlive the events.
  const std::string name = "Alto";
  const std::vector<SmfEvent> events = {
      {0, SmfEventKind::TrackName, 0, 0, 0, 0,
       std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())},
      {10, SmfEventKind::NoteOn, 3, 64, 90, 0, {}},
      {10, SmfEventKind::Controller, 3, 64, 127, 0, {}},
      {10, SmfEventKind::NoteOff, 3, 64, 0, 0, {}},
  };
  auto tracks = extract_track(events);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].name, "Alto");
  EXPECT_EQ(tracks[0].channel, 3);
  EXPECT_THAT(tracks[0].notes, ::testing::ElementsAre(SmfNote{10, 30, 64, 90}));

  // No events still give one track, a placeholder without name or channel, rather than an empty
  // list.
  auto empty = extract_track({});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_FALSE(empty[0].channel);
  EXPECT_FALSE(empty[0].name);
}

}  // namespace smf_parse_test
}  // namespace midi_core
