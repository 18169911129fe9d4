// Note and NoteSequence: the sung notes of one source recording.
//
// Note segmentation produces a sequence from a PitchTrack, the note edits change it, and
// correction, harmony planning, alignment and MIDI export read it. Positions are source
// frames at the sequence's `rate`; spans are [start, end); pitches are Hz and deviations
// cents. Plain data without locking: copy it or share it read-only.
//
// All functions here are pure and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pitch-core/notes/notes_error.hpp"

namespace pitch_core {

// A note's identifier: nonzero, unique within its sequence. Where an identifier is
// optional, 0 stands for its absence.
struct NoteId {
  std::uint64_t value = 0;

  friend constexpr auto operator<=>(const NoteId&, const NoteId&) = default;
};

// "NoteId(<number>)".
std::string debug_string(NoteId id);

// A span of source frames [start, end).
struct SourceSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  constexpr std::uint64_t length() const noexcept { return end > start ? end - start : 0; }
  friend constexpr bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

// One analysis frame of a note's source pitch curve.
struct PitchPoint {
  std::uint64_t position = 0;  // the frame's source position
  std::optional<float> pitch;  // Hz; absent where the frame is unvoiced

  friend bool operator==(const PitchPoint&, const PitchPoint&) = default;
};

struct Vibrato {
  std::uint64_t onset = 0;   // source frame where the vibrato starts
  float rate_hz = 0.0f;      // positive and finite in a valid note
  float depth_cents = 0.0f;  // peak deviation; positive and finite in a valid note

  friend bool operator==(const Vibrato&, const Vibrato&) = default;
};

struct Glide {
  float from = 0.0f;  // Hz at the first voiced frame; positive and finite in a valid note
  float to = 0.0f;    // Hz at the last voiced frame; positive and finite in a valid note

  friend bool operator==(const Glide&, const Glide&) = default;
};

struct NoteExpression {
  float drift_cents = 0.0f;           // rise of the fitted line across the voiced part
  float modulation_rms_cents = 0.0f;  // RMS of the pitch around that line
  std::optional<Vibrato> vibrato;     // never together with a glide
  std::optional<Glide> glide;

  friend bool operator==(const NoteExpression&, const NoteExpression&) = default;
};

struct Note {
  NoteId id;
  SourceSpan range;
  float center = 0.0f;      // Hz: median of the voiced frames, or chosen by the user
  float confidence = 0.0f;  // 0..=1
  std::vector<PitchPoint> source_curve;  // one point per analysis frame in the span
  NoteExpression expression;

  friend bool operator==(const Note&, const Note&) = default;
};

struct NoteSequence {
  std::uint32_t rate = 0;            // source sample rate in Hz
  std::uint64_t source_frames = 0;   // source length in frames
  std::vector<Note> notes;           // in source order, not overlapping
  std::uint64_t next_id = 1;         // identifier of the next new note; never 0 when valid

  friend bool operator==(const NoteSequence&, const NoteSequence&) = default;
};

// Checks every note, first to last, in this order: a nonempty span (start < end) ending
// at or before source_frames; confidence in 0..=1; finite drift and modulation; a centre,
// vibrato rate and depth and glide ends that are positive and finite; a nonzero id below
// next_id that no earlier note has; source-curve points inside the span at strictly
// increasing positions (each of these fails Invalid "invalid note, analysis data or
// identifier"); then the previous note ending at or before this note's start (Overlap).
// An empty sequence whose next_id is 0 fails Exhausted.
std::expected<void, NotesError> validate_note_sequence(const NoteSequence& sequence);

// Heap estimate for cache and undo budgets: 104 bytes per reserved note slot plus 16
// bytes per reserved source-curve point slot, saturating at the largest 64-bit value.
std::uint64_t note_sequence_byte_size(const NoteSequence& sequence) noexcept;

// Hands out `next_id` and advances it. Exhausted, with `next_id` unchanged, when it is 0
// or already the largest 64-bit value.
std::expected<NoteId, NotesError> allocate_note_id(std::uint64_t& next_id);

// Index of the note with `id`, or nothing.
std::optional<std::size_t> find_note(const NoteSequence& sequence, NoteId id) noexcept;

}  // namespace pitch_core
