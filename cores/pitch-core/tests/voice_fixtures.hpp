// Small leads, contours and voice specs for the harmony voice tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "harmony-core/chord_symbol.hpp"
#include "harmony-core/midi.hpp"
#include "pitch-core/voices/harmony_error.hpp"
#include "pitch-core/voices/note_guides.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/voices/voice_spec.hpp"
#include "pitch_fixtures.hpp"

namespace pitch_core::test {

// Hz of a MIDI coordinate at A4 = 440.
inline double midi_hz(double midi) { return 440.0 * std::exp2((midi - 69.0) / 12.0); }

inline VoiceSpec voice_of(VoiceMode mode, VoiceSettings settings = {}, std::uint64_t id = 1) {
  VoiceSpec v;
  v.id = id;
  v.mode = std::move(mode);
  v.settings = settings;
  return v;
}

// A voiced contour at `hz` with a point every `hop` frames.
inline PitchContour flat_contour(std::uint64_t frames, std::uint32_t rate, float hz,
                                 std::uint64_t hop = 100) {
  std::vector<ContourPoint> points;
  for (std::uint64_t p = 0; p < frames; p += hop) points.push_back({hz, p});
  return *pitch_contour_from_points(std::move(points), frames, rate);
}

inline ChordRegion chord_region(std::uint64_t start, std::uint64_t end,
                                harmony_core::PitchClass root, harmony_core::ChordQuality quality) {
  return ChordRegion{{start, end}, harmony_core::make_chord_symbol(root, quality)};
}

inline MidiGuideNote guide_note(std::uint64_t start, std::uint64_t end, std::uint8_t pitch) {
  return MidiGuideNote{{start, end}, *harmony_core::new_midi_note(pitch)};
}

// The display text of a failed result, or "ok".
template <class T>
std::string outcome(const std::expected<T, HarmonyError>& result) {
  return result ? std::string("ok") : result.error().display();
}

inline std::string no_target_text(std::uint64_t id) {
  return "harmony note NoteId(" + std::to_string(id) + ") has no eligible target in range";
}

}  // namespace pitch_core::test
