// Tempo and meter maps: exact conversions between MIDI ticks and audio sample frames.
//
// A TempoMap is a list of tempo segments starting at tick 0; each keeps the elapsed time
// before it as a 128-bit sum of (ticks x microseconds per quarter), so the time of a tick
// in microseconds is elapsed / ticks_per_quarter. Every conversion is integer arithmetic
// with 128-bit intermediates and rounds half up, so one file and one sample rate give the
// same frames on every machine. The MeterMap records time signatures with the 1-based bar
// at which each one starts (a change in the middle of a bar starts a new bar).
//
// Units: ticks are absolute file ticks, tempos are microseconds per quarter note (1 to
// 0xFFFFFF), frames are sample frames at the given rate in Hz. All functions are pure and
// may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "midi-core/midi_error.hpp"
#include "pcm-core/numeric.hpp"

namespace midi_core {

inline constexpr std::uint32_t kDefaultTempo = 500000;  // 120 quarter notes per minute
inline constexpr std::uint32_t kMaxTempo = 0xFFFFFF;     // the file format's 24 bits

struct TempoPoint {
  std::uint64_t tick = 0;
  std::uint32_t tempo = kDefaultTempo;
  friend bool operator==(const TempoPoint&, const TempoPoint&) = default;
};

struct MeterPoint {
  std::uint64_t tick = 0;
  std::uint8_t numerator = 4;
  std::uint8_t denominator = 4;  // the note value: 1, 2, 4, ..., 128
  friend bool operator==(const MeterPoint&, const MeterPoint&) = default;
};

struct TempoSegment {
  std::uint64_t tick = 0;
  std::uint32_t tempo = kDefaultTempo;
  pcm_core::u128 elapsed = 0;  // sum over earlier segments of length in ticks x tempo
  friend bool operator==(const TempoSegment&, const TempoSegment&) = default;
};

struct MeterSegment {
  std::uint64_t tick = 0;
  std::uint8_t numerator = 4;
  std::uint8_t denominator = 4;
  pcm_core::u128 bar = 1;          // 1-based number of the bar starting at tick
  pcm_core::u128 beat_length = 0;  // one beat in 1/32 ticks: ticks_per_quarter x 128 / denominator
  friend bool operator==(const MeterSegment&, const MeterSegment&) = default;
};

struct MeterMap {
  std::vector<MeterSegment> segments;  // non-empty, ascending, first at tick 0
};

struct TempoMap {
  std::vector<TempoSegment> segments;  // non-empty, ascending, first at tick 0
  MeterMap meters;
  std::uint16_t ticks_per_quarter = 480;  // 1 to 32767
};

// Builds the map from points in non-decreasing tick order (at one tick the last point
// wins; a point at tick 0 replaces the default 500000). Errors: "MIDI ticks per quarter
// must be in 1..=32767", "MIDI tempo points need ordered ticks and a representable tempo",
// and those of build_meter_map.
std::expected<TempoMap, MidiError> build_tempo_map(std::int16_t ticks_per_quarter,
                                                   std::span<const TempoPoint> tempo_points,
                                                   std::span<const MeterPoint> meter_points);

// Starts at 4/4 bar 1; of several points at one tick the last counts; a repeated signature
// adds nothing. Error: "MIDI meters need ordered ticks and a representable signature".
std::expected<MeterMap, MidiError> build_meter_map(std::uint16_t ticks_per_quarter,
                                                   std::span<const MeterPoint> meter_points);

// The frame of a tick, rounded half up. Errors: "sample rate must be nonzero", "position is
// outside the supported range" (the frame does not fit in 64 bits).
std::expected<std::uint64_t, MidiError> tick_to_frame(const TempoMap& map, std::uint64_t tick,
                                                      std::uint32_t sample_rate);

// The nearest tick of a frame, rounded half up. sample_rate must be nonzero (0 gives 0).
pcm_core::u128 frame_to_tick(const TempoMap& map, std::uint64_t frame, std::uint32_t sample_rate);

// The length in ticks of [start_frame, end_frame), each end rounded by itself. Errors:
// "sample rate must be nonzero", "MIDI frame intervals must be ordered", "position is
// outside the supported range".
std::expected<std::uint64_t, MidiError> frames_to_ticks(const TempoMap& map,
                                                        std::uint64_t start_frame,
                                                        std::uint64_t end_frame,
                                                        std::uint32_t sample_rate);

}  // namespace midi_core
