/*
 * Checks how tempo and meter points become segment tables, and how ticks and audio frames convert
 * into each other through them. Most tests build a map from literal points, then compare segments
 * or conversion results with values worked out by hand. The conversions look up the segment
 * holding a position, so the accumulated start of each segment has to be exact. Other cases pin
 * rounding, accepted limits and the text of each refusal. The tests share no state and can run in
 * any order.
 */
#include "midi-core/tempo_map.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace midi_core {
namespace {

// The expectation is nonfatal because gtest's ASSERT macros need a void function. After a failed
// build the test carries on with a default map, so later failures in the same test may only be
// consequences. The error is read only on failure, when the message is streamed.
TempoMap map_of(std::int16_t ppq, std::vector<TempoPoint> tempos, std::vector<MeterPoint> meters = {}) {
  auto map = build_tempo_map(ppq, tempos, meters);
  EXPECT_TRUE(map) << map.error().display();
  return map ? *map : TempoMap{};
}

TEST(TempoMapTest, SegmentsAccumulateElapsedTimeAndPointsAtOneTickKeepTheLast) {
  const TempoMap map = map_of(480, {{0, 600000}, {0, 400000}, {960, 250000}, {960, 300000},
                                    {1440, 1000000}});
  // The third value is the time elapsed before the segment, as ticks times microseconds per
  // quarter, not yet divided by ticks per quarter, so no rounding builds up. Here 960 x 400000 =
  // 384000000, then 480 x 300000 more gives 528000000 at tick 1440.
  const std::vector<TempoSegment> expected = {
      {0, 400000, 0},
      {960, 300000, pcm_core::u128{960} * 400000},
      {1440, 1000000, pcm_core::u128{960} * 400000 + pcm_core::u128{480} * 300000},
  };
  EXPECT_EQ(map.segments, expected);
  EXPECT_EQ(map.ticks_per_quarter, 480);

  // With no tempo points the map still has one segment from tick 0, at 500000 microseconds per
  // quarter (120 bpm).
  const TempoMap plain = map_of(480, {});
  EXPECT_EQ(plain.segments, (std::vector<TempoSegment>{{0, 500000, 0}}));
}

TEST(TempoMapTest, TickToFrameTable) {
  const TempoMap default_map = map_of(480, {});
  // The first point lies after tick 0, so the default tempo covers ticks 0 to 960.
  const TempoMap two_tempos = map_of(480, {{960, 250000}});
  const TempoMap one_ppq = map_of(1, {});
  struct Case {
    const TempoMap* map;
    std::uint64_t tick;
    std::uint32_t rate;
    std::uint64_t frame;
  };
  const Case cases[] = {
      {&default_map, 0, 48000, 0},
      {&default_map, 480, 48000, 24000},  // one quarter at 120 bpm is half a second
      {&default_map, 1, 44100, 46},       // 45.9375 rounds to nearest
      {&two_tempos, 960, 48000, 48000},
      {&two_tempos, 1440, 48000, 60000},  // 480 ticks at twice the speed
      {&one_ppq, 1, 1, 1},                // exactly half a frame rounds up
      {&one_ppq, 3, 1, 2},                // 1.5 rounds up
      {&one_ppq, 1, 3, 2},                // 1.5 rounds up
      {&one_ppq, 2, 3, 3},
  };
  for (const Case& c : cases) {
    auto frame = tick_to_frame(*c.map, c.tick, c.rate);
    ASSERT_TRUE(frame) << c.tick;
    EXPECT_EQ(*frame, c.frame) << "tick " << c.tick << " at " << c.rate << " Hz";
  }
}

TEST(TempoMapTest, FrameToTickTable) {
  // At 48000 Hz a tick lasts 50 frames before tick 960 and 25 after it, so frame 54000 is 960 +
  // 6000 / 25 = 1200.
  const TempoMap two_tempos = map_of(480, {{960, 250000}});
  struct Case {
    std::uint64_t frame;
    std::uint32_t rate;
    pcm_core::u128 tick;
  };
  for (const Case& c : {Case{0, 48000, 0}, Case{24000, 48000, 480}, Case{48000, 48000, 960},
                        Case{54000, 48000, 1200}, Case{60000, 48000, 1440},
                        Case{25, 48000, 1},  // half a tick (50 frames a tick) rounds up
                        Case{24, 48000, 0}}) {
    EXPECT_EQ(frame_to_tick(two_tempos, c.frame, c.rate), c.tick) << c.frame;
  }
}

TEST(TempoMapTest, FrameOfTickReadsBackAcrossSegments) {
  // 100 or more frames per tick in every segment: a tick's frame converts back to the tick.
  const TempoMap map = map_of(480, {{0, 500000}, {1000, 250000}, {5000, 1000000}, {7777, 333333}});
  // The fixed seed repeats the same ticks on every run, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // The range runs well past the last tempo point at 7777, so the open-ended final segment is
    // sampled too.
    const std::uint64_t tick = rng() % 20000;
    auto frame = tick_to_frame(map, tick, 96000);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame_to_tick(map, *frame, 96000), pcm_core::u128{tick}) << tick;
  }
}

TEST(TempoMapTest, FramesToTicks) {
  const TempoMap map = map_of(480, {});
  EXPECT_EQ(frames_to_ticks(map, 0, 48000, 48000).value(), 960u);
  EXPECT_EQ(frames_to_ticks(map, 1000, 1000, 48000).value(), 0u);
  EXPECT_EQ(frames_to_ticks(map, 24, 74, 48000).value(), 1u);  // each end rounded by itself
}

TEST(TempoMapTest, Refusals) {
  const TempoMap map = map_of(480, {});
  // One microsecond per quarter at 32767 ticks per quarter packs about 3.3e10 ticks into a second,
  // so a large frame count yields more ticks than 64 bits hold.
  const TempoMap fast = map_of(32767, {{0, 1}});
  struct Case {
    std::expected<std::uint64_t, MidiError> result;
    const char* text;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  Case cases[] = {
      {tick_to_frame(map, 0, 0), "sample rate must be nonzero"},
      {frames_to_ticks(map, 0, 1, 0), "sample rate must be nonzero"},
      {frames_to_ticks(map, 2, 1, 48000), "MIDI frame intervals must be ordered"},
      {tick_to_frame(map, max, std::numeric_limits<std::uint32_t>::max()),
       "position is outside the supported range"},
      {frames_to_ticks(fast, 0, max, 1), "position is outside the supported range"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.text;
    EXPECT_EQ(c.result.error().kind, MidiErrorKind::Parse);
    EXPECT_EQ(c.result.error().display(), std::string("midi parse failed: ") + c.text);
  }
}

TEST(TempoMapTest, BuildRefusalsAndBounds) {
  const char* ppq = "MIDI ticks per quarter must be in 1..=32767";
  const char* tempo = "MIDI tempo points need ordered ticks and a representable tempo";
  const char* meter = "MIDI meters need ordered ticks and a representable signature";
  struct Case {
    std::int16_t ppq;
    std::vector<TempoPoint> tempos;
    std::vector<MeterPoint> meters;
    const char* text;  // nullptr: accepted
  };
  // Tempo is accepted from 1 to 16777215, the largest 24-bit value. A meter needs a nonzero
  // numerator and a power-of-two denominator, with 128 still accepted. Ticks may repeat but not go
  // backwards.
  const Case cases[] = {
      {0, {}, {}, ppq},
      {static_cast<std::int16_t>(-32768), {}, {}, ppq},  // 32768 read as signed
      {-1, {}, {}, ppq},
      {32767, {}, {}, nullptr},
      {480, {{0, 0}}, {}, tempo},
      {480, {{0, 16777216}}, {}, tempo},
      {480, {{0, 16777215}}, {}, nullptr},
      {480, {{10, 500000}, {9, 500000}}, {}, tempo},
      {480, {}, {{0, 0, 4}}, meter},
      {480, {}, {{0, 3, 3}}, meter},
      {480, {}, {{0, 3, 0}}, meter},
      {480, {}, {{0, 3, 128}}, nullptr},
      {480, {}, {{10, 3, 4}, {9, 3, 4}}, meter},
  };
  for (const Case& c : cases) {
    auto map = build_tempo_map(c.ppq, c.tempos, c.meters);
    if (c.text == nullptr) {
      EXPECT_TRUE(map) << c.ppq;
    } else {
      ASSERT_FALSE(map) << c.text;
      EXPECT_EQ(map.error().display(), std::string("midi parse failed: ") + c.text);
    }
  }
}

TEST(MeterMapTest, BarsCountPartialBarsAsWhole) {
  struct Case {
    const char* name;
    std::vector<MeterPoint> points;
    std::vector<MeterSegment> segments;
  };
  // Beat lengths are in 1/32 of a tick, which keeps them whole down to x/128: 480 x 4 x 32 / 128 =
  // 480.
  const pcm_core::u128 quarter = 480 * 32;  // beat length of x/4 at 480 ticks per quarter
  // The fourth segment value is the bar number, counted from 1. A 3/4 bar is 1440 ticks, so a
  // change at 1441 closes one full bar and a one-tick partial bar, and the new meter starts at bar
  // 3. In the case with two points at tick 100, the surviving 5/8 equals the meter in force, so no
  // segment is added.
  const Case cases[] = {
      {"none", {}, {{0, 4, 4, 1, quarter}}},
      {"3/4 then 4/4 one tick into bar 2",
       {{0, 3, 4}, {1441, 4, 4}},
       {{0, 3, 4, 1, quarter}, {1441, 4, 4, 3, quarter}}},
      {"change on a bar line", {{0, 3, 4}, {2880, 6, 8}}, {{0, 3, 4, 1, quarter}, {2880, 6, 8, 3, quarter / 2}}},
      {"repeated signature adds nothing", {{0, 3, 4}, {1440, 3, 4}, {2880, 3, 4}}, {{0, 3, 4, 1, quarter}}},
      {"last of one tick wins", {{0, 2, 2}, {0, 5, 8}, {100, 7, 16}, {100, 5, 8}},
       {{0, 5, 8, 1, quarter / 2}}},
      {"x/1 and x/128", {{0, 1, 1}, {1920, 1, 128}},
       {{0, 1, 1, 1, quarter * 4}, {1920, 1, 128, 2, 480}}},
  };
  for (const Case& c : cases) {
    auto map = build_meter_map(480, c.points);
    ASSERT_TRUE(map) << c.name;
    EXPECT_EQ(map->segments, c.segments) << c.name;
  }
}

}  // namespace
}  // namespace midi_core
