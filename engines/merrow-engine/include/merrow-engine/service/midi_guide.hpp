// The melody of a MIDI reference guide as reference notes on an analysis frame clock.
//
// One track of a Standard MIDI File (format 0 or 1) is chosen: the given index, or the first
// track off the percussion channel that has notes and is monophonic. Its notes become
// GuideNotes on the clock at `rate` through the file's tempo map; zero-length notes are
// skipped but still count for the ids. Refusals are EngineError InvalidInput with the texts
// below, MidiRead for reading, parsing and tick conversion, Theory for a key without a
// frequency.
//
// Threads: pure apart from reading the file; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "merrow-engine/domain/engine_error.hpp"

namespace merrow_engine {

inline constexpr std::string_view kMidiTrackIndexText = "MIDI track index is outside the file";
inline constexpr std::string_view kNoMelodyTrackText = "MIDI file has no monophonic melody track";
inline constexpr std::string_view kMidiNoteRangeText = "invalid MIDI note range";
inline constexpr std::string_view kMidiPitchRangeText = "MIDI pitch is outside the analysis range";
inline constexpr std::string_view kChooseMelodyText =
    "choose a nonempty monophonic MIDI melody track";

struct GuideNote {
  std::uint64_t start = 0;  // frames on the analysis clock
  std::uint64_t end = 0;
  std::uint64_t id = 0;     // 1-based position of the note in its track
  float frequency = 0.0f;   // Hz at the concert pitch
  float confidence = 1.0f;

  friend bool operator==(const GuideNote&, const GuideNote&) = default;
};

struct GuideMelody {
  std::vector<GuideNote> notes;  // by start, monophonic
  std::uint64_t length = 0;      // the file's end in frames
};

std::expected<GuideMelody, EngineError> render_guide_melody(std::span<const std::uint8_t> bytes,
                                                            std::optional<std::uint64_t> track,
                                                            std::uint32_t rate, double concert_pitch);

// Reads the whole file at `path`, then render_guide_melody.
std::expected<GuideMelody, EngineError> render_guide_track(const std::filesystem::path& path,
                                                           std::optional<std::uint64_t> track,
                                                           std::uint32_t rate, double concert_pitch);

}  // namespace merrow_engine
