// Small tracks and notes for the pitch-core tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/contour/pitch_track.hpp"

namespace pitch_core::test {

inline constexpr double kTwoPi = 6.283185307179586;

// A valid track with one frame per entry of `pitches` (absent: unvoiced), on the usual
// 16 kHz / 256 grid, placed on a source clock of `source_rate`. The source ends one hop
// after the last frame.
inline PitchTrack make_track(const std::vector<std::optional<float>>& pitches,
                             std::uint32_t source_rate = 16000, float confidence = 0.9f) {
  PitchTrack track;
  track.detector = DetectorId::Yin;
  track.source_rate = source_rate;
  track.analysis_rate = 16000;
  track.analysis_hop = 256;
  for (std::size_t i = 0; i < pitches.size(); ++i) {
    PitchFrame f;
    f.analysis_position = i * 256;
    f.source_position = *pitch_source_position(f.analysis_position, source_rate, 16000);
    f.raw_pitch_hz = pitches[i] ? std::optional<double>(*pitches[i]) : std::nullopt;
    f.raw_confidence = confidence;
    f.confidence = pitches[i] ? confidence : 0.0f;
    f.pitch = pitches[i];
    f.level_dbfs = -20.0f;
    track.frames.push_back(f);
  }
  track.source_frames = *pitch_source_position(pitches.size() * 256, source_rate, 16000);
  return track;
}

// Hz at `cents` above `base_hz`.
inline float hz_at(float base_hz, double cents) {
  return static_cast<float>(base_hz * std::exp2(cents / 1200.0));
}

// A minimal valid note over [start, end) without a source curve.
inline Note plain_note(std::uint64_t id, std::uint64_t start, std::uint64_t end,
                       float center = 220.0f) {
  Note n;
  n.id = NoteId{id};
  n.range = SourceSpan{start, end};
  n.center = center;
  n.confidence = 0.5f;
  return n;
}

inline NoteSequence sequence_of(std::vector<Note> notes, std::uint64_t source_frames = 1000,
                                std::uint64_t next_id = 0, std::uint32_t rate = 16000) {
  NoteSequence s;
  s.rate = rate;
  s.source_frames = source_frames;
  std::uint64_t highest = 0;
  for (const Note& n : notes) highest = n.id.value > highest ? n.id.value : highest;
  s.notes = std::move(notes);
  s.next_id = next_id != 0 ? next_id : highest + 1;
  return s;
}

}  // namespace pitch_core::test
