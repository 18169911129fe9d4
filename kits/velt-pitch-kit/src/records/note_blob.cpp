/*
 * Reads a note's lane values and pitch, with a fallback pitch of 60 when the stored one is not
 * finite.
 */
#include "velt-pitch-kit/records/note_blob.hpp"

#include <cmath>

namespace velt_pitch_kit {

float note_lane_value(const NoteBlob& note, LaneKind lane) {
  switch (lane) {
    case LaneKind::Gain: return note.gain;
    case LaneKind::Formant: return note.formant;
    case LaneKind::Vibrato: return note.vibrato;
    case LaneKind::Drift: return note.drift;
    case LaneKind::Fine: return note.fine;
  }
  // Reached only by a lane outside the cases above.
  return note.gain;
}

float note_pitch_or_60(const NoteBlob& note) { return std::isfinite(note.pitch) ? note.pitch : 60.0f; }

}  // namespace velt_pitch_kit
