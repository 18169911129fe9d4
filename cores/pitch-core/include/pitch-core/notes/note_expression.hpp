// Note expression analysis: one complete Note from a source's PitchTrack.
//
// Note segmentation calls it for every note it finds, and every note edit for each note
// it creates or reshapes, so centre, confidence, source curve and expression always
// describe the note's current span. Pure computation on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/notes/notes_error.hpp"
#include "pitch-core/contour/pitch_track.hpp"

namespace pitch_core {

// The note `id` over the source span [start, end) (start <= end), computed from the
// frames whose source position lies in the span:
// - centre: the pitch the note holds, or `manual_center` when given (then the span may hold
//   no voiced frame at all). Starting from the median voiced pitch (the upper middle value
//   for an even count), the held part runs from the first to the last crossing of that
//   level in one direction (upwards or downwards, whichever spans more voiced frames,
//   upwards on a tie), with the frame on either side; the new level is the one the held
//   part's curve in cents (straight between frames) spends as long above as below: its
//   median over time, not its mean, so a vibrato whose depth changes keeps its centre.
//   Found twice over, the second pass from the first one's level. A scoop into the note and
//   a slide out of it lie outside the held part, and a vibrato counts by whole swings. A
//   held part of fewer than 3 frames or a quarter of the voiced frames ends the search with
//   the level found so far (the plain median when the first pass finds none);
// - confidence: the voiced frames' confidence summed, divided by the frame count;
// - source curve: one point per frame, voiced or not;
// - expression: drift (slope of the line fitted to the voiced pitch in cents over the
//   voiced part), the RMS around it, and either a vibrato (every frame voiced, RMS of at
//   least 8 cents, at least 0.34 s, residual autocorrelation of at least 0.58 at a lag
//   for 3.5 to 8.5 Hz) or a glide (a slope above 120 cents with an RMS below 0.24 of it).
// `track` must be valid (validate_pitch_track); callers check it.
// Fails Invalid "note range needs voiced analysis or a manually chosen center" when no
// frame is voiced and no centre is given, and Invalid "invalid note, analysis data or
// identifier" when the given centre, or a voiced pitch of the track, is not positive
// and finite (such a note would fail validate_note_sequence).
std::expected<Note, NotesError> note_expression(const PitchTrack& track, NoteId id,
                                                std::uint64_t start, std::uint64_t end,
                                                std::optional<float> manual_center);

}  // namespace pitch_core
