// libFuzzer target: parse_smf on arbitrary bytes. Anything parsed must satisfy the
// invariants the callers rely on (ticks the writer can write back, records no more than the
// bytes could hold), and tick conversions through its tempo map must not trap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "midi-core/smf_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = midi_core::parse_smf(std::span(data, size));
  if (!parsed) {
    (void)parsed.error().display();
    return 0;
  }
  const auto& map = parsed->tempo;
  if (map.segments.empty() || map.segments.front().tick != 0 || map.meters.segments.empty() ||
      map.ticks_per_quarter == 0) {
    std::abort();
  }
  // A tempo event takes 7 bytes, a time signature 8, a note at least 3.
  if (parsed->length_ticks > midi_core::kMaxSmfTick || (map.segments.size() - 1) * 7 > size ||
      (map.meters.segments.size() - 1) * 8 > size) {
    std::abort();
  }
  std::size_t notes = 0;
  for (const auto& track : parsed->tracks) notes += track.notes.size();
  if (notes * 3 > size) std::abort();
  for (const auto& track : parsed->tracks) {
    for (std::size_t i = 0; i < track.notes.size(); ++i) {
      const auto& note = track.notes[i];
      if (note.end_tick < note.start_tick || note.end_tick > parsed->length_ticks ||
          note.key > 127 || note.velocity == 0 || note.velocity > 127) {
        std::abort();
      }
      if (i > 0 && note.start_tick < track.notes[i - 1].start_tick) std::abort();
    }
    if (track.percussion != (track.channel == std::optional<std::uint8_t>(9))) std::abort();
  }
  auto end = midi_core::tick_to_frame(map, parsed->length_ticks, 48000);
  if (end) (void)midi_core::frames_to_ticks(map, 0, *end, 48000);
  return 0;
}
