// Value comparisons of the document types: whether two versions of a project differ, and
// which parts of a track or clip changed.
//
// The editing session uses them to refuse commits that change nothing, to mark the document
// unsaved, to build the change set of a commit and to keep edited notes through a reanalysis;
// the render uses the note-edit and selection comparisons to decide whether drawn curves
// changed. Rules common to all of them:
// - floats compare by IEEE value: NaN is unequal to everything, itself included; 0.0 equals
//   -0.0; no tolerance;
// - integers, booleans, identifiers and enumerations compare exactly; texts byte for byte;
// - lists are equal when they have the same length and equal elements in the same order;
// - optionals: both absent is equal, one absent is unequal, both present compares values;
// - a record compares every field; no field is ignored.
// MIDI reference paths compare as sequences of components: a doubled separator, a "." inside
// the path or a trailing separator make no difference; letter case does.
//
// The list comparisons take both lists; lists of different length are unequal.
//
// Threads: pure functions.
#pragma once

#include <optional>
#include <span>

#include "merrow-engine/document/document_file.hpp"
#include "merrow-engine/document/guides_reference.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "pitch-core/correction/correction.hpp"
#include "pitch-core/notes/note_sequence.hpp"

namespace merrow_engine {

// "automatic", "concertPitch", then the rules: both absent, or equal largest shift, scale
// (tonic, kind, and the pitch-class set only for a custom kind), range and the twelve note
// rules.
bool tuning_settings_eq(const TuningSettings& a, const TuningSettings& b);

// The eighteen settings, by value.
bool correction_params_eq(const pitch_core::CorrectionParams& a,
                          const pitch_core::CorrectionParams& b);

// The eighteen optional settings; a value set equal to the layer below still differs from
// an absent one.
bool parameter_patch_eq(const pitch_core::ParameterPatch& a, const pitch_core::ParameterPatch& b);

// Per element: the range, then the patch.
bool selection_edits_eq(std::span<const pitch_core::SelectionEdit> a,
                        std::span<const pitch_core::SelectionEdit> b);

// Per element: manual cents, gain, id, target (the same choice; a tune frequency by value),
// the patch and the drawn curve (positions exactly, offsets by value).
bool note_edits_eq(std::span<const pitch_core::NoteEdit> a,
                   std::span<const pitch_core::NoteEdit> b);

// Per note: confidence, id, range, centre, source curve (positions exactly, optional pitches
// by value) and expression.
bool notes_eq(std::span<const pitch_core::Note> a, std::span<const pitch_core::Note> b);

// Drift, modulation, the optional vibrato (onset exactly, rate and depth by value) and the
// optional glide.
bool note_expression_eq(const pitch_core::NoteExpression& a, const pitch_core::NoteExpression& b);

// The source (the same vocal asset, or MIDI files with equal paths, track indexes and
// fingerprints; vocal never equals MIDI), the alignment settings and the manual matches.
bool clip_reference_eq(const std::optional<ReferenceTrack>& a,
                       const std::optional<ReferenceTrack>& b);

// Rates, lengths, settings, every match and the unmatched reference ids.
bool saved_alignment_eq(const std::optional<pitch_core::SavedAlignment>& a,
                        const std::optional<pitch_core::SavedAlignment>& b);

// Both absent, or every field with the optional texts compared as optionals.
bool vocal_plugin_slot_eq(const std::optional<VocalPluginSlot>& a,
                          const std::optional<VocalPluginSlot>& b);

// Per clip: identity, asset, name, position, the time-map markers exactly, both transients
// settings, the notes (both absent, or equal rate, length and next id and notes_eq), note
// edits, selections, formant edits, target regions, voices, reference and saved alignment.
bool clips_eq(std::span<const Clip> a, std::span<const Clip> b);

// Per track: gain, pan, mute, solo, id, name, clips, the correction patch and the plug-in
// slot.
bool tracks_eq(std::span<const Track> a, std::span<const Track> b);

// Field by field: id, name, assets, tracks, render and export settings, correction, formant
// and tuning settings.
bool projects_eq(const Project& a, const Project& b);

// The same project object or equal projects, and the same asset ids each mapped to the very
// same analysis object (identity, not content).
bool document_state_eq(const DocumentState& a, const DocumentState& b);

}  // namespace merrow_engine
