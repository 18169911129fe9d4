// Note segmentation: a source's PitchTrack becomes the NoteSequence of its sung notes.
//
// The track is cut into voiced runs (maximal stretches of frames with a `pitch`); each run
// is split into notes where detect_note_boundaries (note_boundaries.hpp) decides, and
// every note is made by note_expression. Re-attacks on one pitch are found from spectral
// onsets: pass the source's NoteSpectrum (note_spectrum.hpp), or its PCM, or neither
// (then only pitch steps and level dips split a run).
//
// Units: selections are source frames [start, end) at the track's `source_rate`; lengths
// in analysis frames; pitch changes in cents; level dips in dB.
//
// Both calls run on the caller's thread, keep no state between calls and poll `cancel`
// at the start, before every voiced run and inside boundary detection. On failure nothing
// is returned; notes made so far are discarded.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/notes/notes_error.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

struct NoteSpectrum;

// Invalid reasons of segmentation (the other reasons are those of notes_error.hpp).
inline constexpr std::string_view kInvalidSegmentationSettingsReason =
    "invalid minimum length, pitch-change or attack threshold";
inline constexpr std::string_view kSpectrumGridMismatchReason =
    "note spectrum differs from the pitch track's voiced grid";
inline constexpr std::string_view kInvalidNoteRangeReason = "invalid note range";

// Field defaults are the values the application's analysis jobs pass.
struct NoteSegmentationSettings {
  std::uint32_t min_note_frames = 3;  // 2..=32: shortest note, in analysis frames
  float change_cents = 75.0f;         // 30..=400: pitch change that counts as a new note
  float reattack_db = 7.0f;           // 2..=30: level dip that counts as a re-attack

  friend bool operator==(const NoteSegmentationSettings&,
                         const NoteSegmentationSettings&) = default;
};

// Success, or Invalid "invalid minimum length, pitch-change or attack threshold" unless
// min_note_frames is in 2..=32, change_cents in 30..=400 and reattack_db in 2..=30
// (NaN fails).
std::expected<void, NotesError> validate_note_segmentation_settings(
    const NoteSegmentationSettings& settings);

// The notes of `track` inside `selection` (the whole source [0, source_frames) without
// one). The sequence has the track's source rate and length, notes numbered 1, 2, 3 ...
// in source order and next_id one past the last (1 without notes). A note ends where the
// next note of its run starts, or at the source position of the first unvoiced frame after
// its run (clamped to the selection's end; the selection's end when the run reaches the
// track's last frame). A run shorter than min_note_frames becomes a note only when it
// has at least 2 frames and every frame has confidence >= 0.88.
//
// `spectrum`, when given, must be the note spectrum of this track: the same frame count,
// analysis rate and hop, source rate and length, and the same voiced flags.
//
// Errors, in the order checked: the settings (above); Invalid "invalid source pitch
// track" when the track breaks its invariants (find_pitch_track_defect; an analysis rate
// of 0 is refused here); Cancelled; Invalid "note analysis selection is outside the
// source" for an empty or reversed selection or one ending beyond source_frames;
// Invalid "note spectrum differs from the pitch track's voiced grid"; then, per note,
// Invalid "invalid note range", Exhausted and note_expression's error.
std::expected<NoteSequence, NotesError> segment_notes(const PitchTrack& track,
                                                      const NoteSpectrum* spectrum,
                                                      std::optional<SourceSpan> selection,
                                                      const NoteSegmentationSettings& settings,
                                                      const sync_core::CancelToken& cancel);

// The same with the onsets computed from the source PCM (note_onset_flux) for the
// selected frames and the one frame before them; its errors pass through unchanged.
std::expected<NoteSequence, NotesError> segment_notes_from_pcm(
    const PitchTrack& track, const pcm_core::AudioBuffer& source,
    std::optional<SourceSpan> selection, const NoteSegmentationSettings& settings,
    const sync_core::CancelToken& cancel);

}  // namespace pitch_core
