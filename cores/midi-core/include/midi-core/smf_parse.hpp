// Standard MIDI File reading: the bytes of a file become reference melodies.
//
// `parse_smf` accepts format 0 and 1 files with a metrical (ticks-per-quarter) division,
// builds the file's tempo and meter maps and extracts from every track chunk one note
// track per MIDI channel that plays notes (a chunk without notes gives one empty
// placeholder track, so track indices follow the chunks). Our own chunk reader decodes the
// file strictly: every length and variable-length quantity (at most 4 bytes) is checked
// against the bytes that remain, no chunk may reach a tick past kMaxSmfTick (the writer's
// bound), and its failures read "invalid SMF data: ...".
//
// Pure functions on caller-owned bytes; any thread. Memory is proportional to the file:
// every note, tempo and meter record needs at least 3 bytes of the file, and parsing holds
// at most 12 bytes per byte of the file for them (vectors are sized by counting first, so
// the chunks are decoded more than once). Each extracted track adds its fixed record and a
// copy of its chunk's name.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "midi-core/midi_error.hpp"
#include "midi-core/tempo_map.hpp"

namespace midi_core {

// The last absolute tick a track chunk may reach; later ones cannot be written back.
inline constexpr std::uint64_t kMaxSmfTick = 0xFFFFFFFF;

struct SmfNote {
  std::uint64_t start_tick = 0;  // absolute tick of the note-on
  std::uint64_t end_tick = 0;    // absolute tick of its end (>= start_tick)
  std::uint8_t key = 0;          // 0 to 127
  std::uint8_t velocity = 0;     // note-on velocity 1 to 127
  friend bool operator==(const SmfNote&, const SmfNote&) = default;
};

struct ExtractedTrack {
  std::vector<SmfNote> notes;           // by start_tick, then key (stable)
  std::optional<std::string> name;      // the chunk's first track name, lossy UTF-8
  std::optional<std::uint8_t> channel;  // 0 to 15; absent for a chunk without notes
  std::optional<std::uint8_t> program;  // the channel's first program change in the chunk
  bool percussion = false;              // channel 9
};

struct ParsedMidi {
  std::vector<ExtractedTrack> tracks;  // chunk by chunk, channels by first note-on
  TempoMap tempo;
  std::uint64_t length_ticks = 0;  // the largest final tick of any chunk
};

// One decoded event of a track chunk, as the chunk reader gives it.
enum class SmfEventKind : std::uint8_t {
  NoteOff,
  NoteOn,
  KeyPressure,
  Controller,
  ProgramChange,
  ChannelPressure,
  PitchBend,
  TrackName,
  Tempo,
  TimeSignature,
  EndOfTrack,
  OtherMeta,
  SysEx,
};

struct SmfEvent {
  std::uint32_t delta = 0;  // ticks since the previous event of the chunk
  SmfEventKind kind = SmfEventKind::OtherMeta;
  std::uint8_t channel = 0;  // channel messages: 0 to 15
  std::uint8_t data1 = 0;    // key, controller or program; time signature: numerator
  std::uint8_t data2 = 0;    // velocity or value; time signature: denominator exponent
  std::uint32_t tempo = 0;   // Tempo: microseconds per quarter
  std::span<const std::uint8_t> text;  // TrackName: its raw bytes
};

// Parses a whole file. Refusals (as Parse errors): "invalid SMF data: " + the reader's
// text (among them "track chunk N: an event lies at tick T, past the last tick a file can
// hold (4294967295)"), format 2, a zero metrical division, a time-code division, and the
// tempo map's.
std::expected<ParsedMidi, MidiError> parse_smf(std::span<const std::uint8_t> bytes);

// The note tracks of one track chunk's events (never empty).
std::vector<ExtractedTrack> extract_track(std::span<const SmfEvent> events);

// Text decoded as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace midi_core
