/*
 * Builds tables of tempo and meter segments from ordered points and converts between ticks and
 * sample frames with them. Each tempo segment stores the time elapsed before it as ticks times
 * tempo, that is microseconds times ticks per quarter, so a conversion needs just the segment that
 * covers its position. The sums are 128-bit integers and are rounded once at the end, so errors do
 * not add up across segments. The conversions need a map whose first segment starts at tick 0,
 * which build_tempo_map provides.
 */
#include "midi-core/tempo_map.hpp"

#include <algorithm>

namespace midi_core {

namespace {

constexpr const char* kBadPpq = "MIDI ticks per quarter must be in 1..=32767";
constexpr const char* kBadTempo = "MIDI tempo points need ordered ticks and a representable tempo";
constexpr const char* kBadMeter = "MIDI meters need ordered ticks and a representable signature";
constexpr const char* kZeroRate = "sample rate must be nonzero";
constexpr const char* kOutOfRange = "position is outside the supported range";
constexpr const char* kUnordered = "MIDI frame intervals must be ordered";

std::unexpected<MidiError> fail(const char* text) {
  return std::unexpected(midi_parse_error(text));
}

bool is_power_of_two_note(std::uint8_t denominator) {
  return denominator != 0 && (denominator & (denominator - 1)) == 0;
}

// Beat length in 1/32 ticks, which stays whole for denominators up to 128. At 480 ticks per
// quarter an eighth is 480 * 128 / 8 = 7680, or 240 ticks.
pcm_core::u128 beat_length(std::uint16_t ticks_per_quarter, std::uint8_t denominator) {
  return pcm_core::u128{ticks_per_quarter} * 128 / denominator;
}

// Ceiling of a / b for b > 0.
pcm_core::u128 div_ceil(pcm_core::u128 a, pcm_core::u128 b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

std::expected<MeterMap, MidiError> build_meter_map(std::uint16_t ticks_per_quarter,
                                                   std::span<const MeterPoint> points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Equal ticks are allowed here; the loop below keeps the last point of such a group.
    if (i > 0 && points[i].tick < points[i - 1].tick) return fail(kBadMeter);
    if (points[i].numerator == 0 || !is_power_of_two_note(points[i].denominator)) {
      return fail(kBadMeter);
    }
  }
  MeterMap map;
  map.segments.reserve(points.size() + 1);  // a file's points can be millions: no doubling
  // Until the first point the meter is 4/4, counted from bar 1; 32 per tick matches beat_length
  // for a quarter.
  map.segments.push_back(MeterSegment{0, 4, 4, 1, pcm_core::u128{ticks_per_quarter} * 32});
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Of a group of equal ticks only the last point counts.
    if (i + 1 < points.size() && points[i + 1].tick == points[i].tick) continue;
    const MeterPoint& p = points[i];
    MeterSegment& last = map.segments.back();
    // A point at tick 0 rewrites the opening segment, so segment ticks stay strictly ascending.
    if (p.tick == 0) {
      last.numerator = p.numerator;
      last.denominator = p.denominator;
      last.beat_length = beat_length(ticks_per_quarter, p.denominator);
      continue;
    }
    // Repeating the signature in force adds no segment, so the bar count runs on undisturbed.
    if (p.numerator == last.numerator && p.denominator == last.denominator) continue;
    // (tick - L.tick) x 32 < 2^70 and the bar length is at least 1: no overflow.
    const pcm_core::u128 bars = div_ceil(pcm_core::u128{p.tick - last.tick} * 32,
                                         pcm_core::u128{last.numerator} * last.beat_length);
    // A bar cut short by the change counts as a whole one. At 480 ticks per quarter, a change out
    // of 4/4 at tick 2000 gives 64000 / 61440, rounded up to 2, so the new meter starts at bar 3.
    map.segments.push_back(MeterSegment{p.tick, p.numerator, p.denominator, last.bar + bars,
                                        beat_length(ticks_per_quarter, p.denominator)});
  }
  return map;
}

std::expected<TempoMap, MidiError> build_tempo_map(std::int16_t ticks_per_quarter,
                                                   std::span<const TempoPoint> tempo_points,
                                                   std::span<const MeterPoint> meter_points) {
  if (ticks_per_quarter <= 0) return fail(kBadPpq);
  for (std::size_t i = 1; i < tempo_points.size(); ++i) {
    if (tempo_points[i].tick < tempo_points[i - 1].tick) return fail(kBadTempo);
  }
  for (const TempoPoint& p : tempo_points) {
    // A zero tempo would later make frame_to_tick divide by zero.
    if (p.tempo == 0 || p.tempo > kMaxTempo) return fail(kBadTempo);
  }
  TempoMap map;
  map.ticks_per_quarter = static_cast<std::uint16_t>(ticks_per_quarter);
  map.segments.reserve(tempo_points.size() + 1);
  // The default tempo holds until the first point; a point at tick 0 replaces it in the branch
  // below.
  map.segments.push_back(TempoSegment{0, kDefaultTempo, 0});
  for (const TempoPoint& p : tempo_points) {
    TempoSegment& last = map.segments.back();
    // At equal ticks the last point wins, and no segment of zero length arises.
    if (p.tick == last.tick) {
      last.tempo = p.tempo;
    } else {
      // Ticks ascend, so the elapsed sum stays below 2^64 x 2^24.
      map.segments.push_back(TempoSegment{
          p.tick, p.tempo, last.elapsed + pcm_core::u128{p.tick - last.tick} * last.tempo});
    }
  }
  auto meters = build_meter_map(map.ticks_per_quarter, meter_points);
  if (!meters) return std::unexpected(meters.error());
  map.meters = std::move(*meters);
  return map;
}

// Rounds to the nearest frame and fails if the result does not fit in 64 bits.
std::expected<std::uint64_t, MidiError> tick_to_frame(const TempoMap& map, std::uint64_t tick,
                                                      std::uint32_t sample_rate) {
  if (sample_rate == 0) return fail(kZeroRate);
  // Finds the first segment that starts after the tick, so a tick on a border belongs to the
  // segment starting there.
  auto after = std::upper_bound(map.segments.begin(), map.segments.end(), tick,
                                [](std::uint64_t t, const TempoSegment& s) { return t < s.tick; });
  const TempoSegment& s = *std::prev(after);  // the first segment starts at tick 0
  const pcm_core::u128 elapsed = s.elapsed + pcm_core::u128{tick - s.tick} * s.tempo;  // < 2^89
  const pcm_core::u128 scale = pcm_core::u128{map.ticks_per_quarter} * 1000000;
  // Adding half of scale rounds to nearest. With 480 ticks per quarter, tempo 500000 and 48000 Hz,
  // tick 480 has elapsed 240000000 and gives frame 24000.
  const pcm_core::u128 frame =
      (elapsed * sample_rate + pcm_core::u128{map.ticks_per_quarter} * 500000) / scale;
  auto narrowed = pcm_core::narrow_u128<std::uint64_t>(frame);
  if (!narrowed) return fail(kOutOfRange);
  return *narrowed;
}

pcm_core::u128 frame_to_tick(const TempoMap& map, std::uint64_t frame, std::uint32_t sample_rate) {
  // A zero rate gives tick 0 here, not an error, so frames_to_ticks tests the rate before calling.
  if (sample_rate == 0) return 0;
  const pcm_core::u128 rate = sample_rate;
  // Both sides of the search are scaled by the sample rate, which avoids a division and its
  // rounding.
  const pcm_core::u128 target = pcm_core::u128{frame} * map.ticks_per_quarter * 1000000;  // < 2^99
  // Elapsed time grows with the segments, so the last segment at or before the target is
  // found by bisection; the first segment (elapsed 0) always qualifies.
  auto after = std::partition_point(
      map.segments.begin(), map.segments.end(),
      [&](const TempoSegment& s) { return s.elapsed * rate <= target; });
  const TempoSegment& s = after == map.segments.begin() ? map.segments.front() : *std::prev(after);
  const pcm_core::u128 denominator = rate * s.tempo;
  // The chosen segment has rate * elapsed at or below target, and the additions come first, so the
  // unsigned subtraction cannot go below 0.
  const pcm_core::u128 numerator = target + denominator * s.tick - rate * s.elapsed;
  // Half the denominator is added to round to the nearest tick.
  return (numerator + denominator / 2) / denominator;
}

std::expected<std::uint64_t, MidiError> frames_to_ticks(const TempoMap& map,
                                                        std::uint64_t start_frame,
                                                        std::uint64_t end_frame,
                                                        std::uint32_t sample_rate) {
  if (sample_rate == 0) return fail(kZeroRate);
  if (end_frame < start_frame) return fail(kUnordered);
  // Each end is rounded by itself and then subtracted, so the lengths of adjoining intervals add
  // up to the length of the whole.
  const pcm_core::u128 start = frame_to_tick(map, start_frame, sample_rate);
  const pcm_core::u128 end = frame_to_tick(map, end_frame, sample_rate);
  // The comparison keeps the unsigned difference from wrapping.
  auto length = end >= start ? pcm_core::narrow_u128<std::uint64_t>(end - start) : std::nullopt;
  if (!length) return fail(kOutOfRange);
  return *length;
}

}  // namespace midi_core
