// Small melodies and configs for the reference alignment tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "pitch-core/alignment/alignment_types.hpp"

namespace pitch_core::test {

// Hz of a MIDI note under A4 = 440 Hz.
inline float melody_hz(double midi) {
  return static_cast<float>(440.0 * std::exp2((midi - 69.0) / 12.0));
}

// A melody of one note per entry of `midi`: ids first_id, first_id + 1, ..., note k over
// [k * step, k * step + length), every note with `confidence`.
inline std::vector<MelodyObservation> melody(const std::vector<double>& midi,
                                             float confidence = 0.9f,
                                             std::uint64_t step = 1000,
                                             std::uint64_t length = 800,
                                             std::uint64_t first_id = 1) {
  std::vector<MelodyObservation> notes;
  for (std::size_t k = 0; k < midi.size(); ++k) {
    MelodyObservation o;
    o.id = NoteId{first_id + k};
    o.span = SourceSpan{k * step, k * step + length};
    o.pitch = melody_hz(midi[k]);
    o.confidence = confidence;
    notes.push_back(o);
  }
  return notes;
}

// A tune that moves through several pitch classes.
inline const std::vector<double> kTune = {60, 62, 64, 65, 67, 65, 64, 62};

inline AlignmentConfig config(std::uint32_t band_notes = 4, std::uint64_t max_cells = 100000,
                              float minimum_confidence = 0.5f) {
  AlignmentConfig c;
  c.mode = ReferenceMode::PitchAndDuration;
  c.octaves = OctavePolicy::PreserveRecording;
  c.pitch_strength = 1.0f;
  c.timing_strength = 1.0f;
  c.minimum_confidence = minimum_confidence;
  c.band_notes = band_notes;
  c.max_cells = max_cells;
  return c;
}

}  // namespace pitch_core::test
