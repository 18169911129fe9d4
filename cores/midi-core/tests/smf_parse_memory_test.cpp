// The reader's memory stays proportional to the file: the peak of live heap bytes while
// parsing long files of the cheapest records (7-byte tempo events, 8-byte time signatures,
// 3-byte notes with running status) stays within 12 bytes per byte of the file, beyond a
// fixed kilobyte for the records every file has.
//
// The heap counter replaces operator new and delete and counts usable sizes, so the
// peak includes what growing vectors and sort buffers hold for a moment.
#include <gtest/gtest.h>

#include <string>

#include "heap-count/heap_count.hpp"
#include "midi-core/smf_parse.hpp"
#include "smf_bytes.hpp"

namespace midi_core {
namespace smf_parse_memory_test {

// Repeats `unit` `count` times after `first`.
midi_core::test::Bytes repeated(const midi_core::test::Bytes& first,
                                const midi_core::test::Bytes& unit, std::size_t count) {
  midi_core::test::Bytes out = first;
  out.reserve(first.size() + unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

midi_core::test::Bytes file_of(std::uint16_t format,
                               const std::vector<midi_core::test::Bytes>& tracks) {
  midi_core::test::Bytes out =
      midi_core::test::header(format, static_cast<std::uint16_t>(tracks.size()), 480);
  for (const midi_core::test::Bytes& t : tracks) {
    const midi_core::test::Bytes c = midi_core::test::chunk("MTrk", t);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// The peak of live heap bytes while parsing `file`, beyond what was live before.
std::size_t parse_peak(const midi_core::test::Bytes& file, std::string& outcome) {
  const std::size_t before = heap_count::live_bytes();
  heap_count::reset_peak();
  {
    auto parsed = parse_smf(file);
    outcome = parsed ? "parsed" : parsed.error().display();
  }
  return heap_count::peak_bytes() - before;
}

TEST(ParseSmfMemoryTest, PeakStaysWithinTwelveBytesPerFileByte) {
  // Counts just past a power of two, where growing by doubling would cost the most.
  constexpr std::size_t kCount = (std::size_t{1} << 17) + 1;
  const midi_core::test::Bytes tempo_event = midi_core::test::tempo(1, 400000);
  const midi_core::test::Bytes three_four = midi_core::test::time_signature(1, 3, 2);
  const midi_core::test::Bytes four_four = midi_core::test::time_signature(1, 4, 2);
  midi_core::test::Bytes meter_pair = three_four;
  meter_pair.insert(meter_pair.end(), four_four.begin(), four_four.end());
  // Running status throughout, three bytes a note. The melody retriggers one key each
  // tick, so its notes end in order; the chords retrigger every key each tick from the
  // top down, so their notes end out of order and must be sorted.
  const midi_core::test::Bytes melody_unit = {1, 60, 100};
  midi_core::test::Bytes chord_unit;
  for (int k = 127; k >= 0; --k) {
    chord_unit.insert(chord_unit.end(), {static_cast<std::uint8_t>(k == 127 ? 1 : 0),
                                         static_cast<std::uint8_t>(k), 100});
  }

  struct Case {
    const char* name;
    midi_core::test::Bytes file;
  };
  const Case cases[] = {
      {"tempo track", file_of(0, {repeated({}, tempo_event, kCount)})},
      {"tempo spread over two chunks", file_of(1, {repeated({}, tempo_event, kCount / 2),
                                                   repeated({}, tempo_event, kCount / 2 + 1)})},
      {"meter changes", file_of(0, {repeated({}, meter_pair, kCount / 2 + 1)})},
      {"melody", file_of(0, {repeated({0, 0x90, 60, 100}, melody_unit, kCount)})},
      {"chords", file_of(0, {repeated({0, 0x90, 127, 100}, chord_unit, kCount / 128 + 1)})},
  };
  for (const Case& c : cases) {
    std::string outcome;
    const std::size_t peak = parse_peak(c.file, outcome);
    EXPECT_EQ(outcome, "parsed") << c.name;
    EXPECT_LE(peak, 12 * c.file.size() + 1024) << c.name << ": " << c.file.size() << " bytes";
  }
}

}  // namespace smf_parse_memory_test
}  // namespace midi_core
