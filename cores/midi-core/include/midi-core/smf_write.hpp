// Standard MIDI File writing: note tracks become one format-1 file.
//
// Track 0 is the conductor track ("Tempo": the tempo, an optional time signature and any
// later tempo or meter changes); then one track per ExportTrack, in input order, all of its
// channel messages on the track's channel. Every input is checked against the format's
// bounds before anything is built, so a refused export yields no bytes. Events are ordered
// deterministically: by tick, and at one tick note-offs, then controllers, then note-ons
// (equal events keep input order). Gaps longer than 0x0FFFFFFF ticks are bridged with empty
// text events. Every track ends at length_ticks.
//
// Pure functions; any thread. The bytes are published with the atomic MIDI file writers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "midi-core/smf_parse.hpp"
#include "midi-core/tempo_map.hpp"

namespace midi_core {

struct SmfTiming {
  std::uint64_t length_ticks = 0;  // every event lies at or before it
  std::uint32_t tempo = kDefaultTempo;
  std::int16_t ticks_per_quarter = 480;
};

struct ExportTrack {
  std::string name;
  std::vector<SmfNote> notes;
  std::optional<std::uint8_t> program;
  std::uint8_t channel = 0;
};

struct ControlEvent {
  std::uint64_t track = 0;  // index into the export tracks
  std::uint64_t tick = 0;
  std::uint8_t controller = 0;
  std::uint8_t value = 0;
};

struct TimeSignature {
  std::uint8_t numerator = 4;
  std::uint8_t denominator = 4;  // the note value: 1, 2, 4, ..., 128
};

struct MeterChange {
  std::uint64_t tick = 0;
  std::uint8_t numerator = 4;
  std::uint8_t denominator = 4;
};

// Size bounds of an export.
inline constexpr std::size_t kMaxExportTracks = 128;
inline constexpr std::uint64_t kMaxExportLengthTicks = kMaxSmfTick;
inline constexpr std::size_t kMaxExportNotes = 262144;
inline constexpr std::size_t kMaxExportControls = 262144;
inline constexpr std::size_t kMaxTrackNameBytes = 1024;

enum class SmfExportErrorKind {
  Invalid,     // "invalid SMF export: " + a fixed text
  SizeBounds,  // "SMF export exceeds its supported size bounds"
  Encoding,    // "SMF encoding failed: " + the chunk writer's text
};

struct SmfExportError {
  SmfExportErrorKind kind = SmfExportErrorKind::Invalid;
  std::string text;  // Invalid, Encoding

  std::string display() const;
};

// The whole encoder. Optional inputs: control events, tempo points (the first at tick 0
// replaces timing.tempo), a time signature at tick 0, and meter changes (dropped when not a
// non-zero numerator over a power of two; one after length_ticks is refused).
std::expected<std::vector<std::uint8_t>, SmfExportError> encode_smf(
    const SmfTiming& timing, std::span<const ExportTrack> tracks,
    std::span<const ControlEvent> controls, std::span<const TempoPoint> tempo_points,
    std::optional<TimeSignature> time_signature, std::span<const MeterChange> meter_changes);

// encode_smf with every optional input empty: what the program's exports call.
std::expected<std::vector<std::uint8_t>, SmfExportError> encode_smf_tracks(
    const SmfTiming& timing, std::span<const ExportTrack> tracks);

}  // namespace midi_core
