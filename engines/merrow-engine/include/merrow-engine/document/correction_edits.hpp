// Correction edits of the project document: their JSON forms and the checks the document
// runs on them.
//
// The value types are pitch-core's and fx-core's (CorrectionParams, ParameterPatch,
// NoteTarget, DrawnPoint, NoteEdit, SelectionEdit, FormantSettings); the one type only the
// document has is NoteFormant, the formant setting of one note of a clip. Where they sit:
// the project holds a CorrectionParams ("correction") and a FormantSettings ("formant"), a
// track a ParameterPatch ("correction"), a clip lists of NoteEdit ("noteEdits"),
// SelectionEdit ("selections") and NoteFormant ("noteFormants").
//
// JSON (keys in field order; pretty in "project.json", compact in the cache keys). Every
// record is also read from an array of its values in field order.
// - CorrectionParams: the 18 keys of correction_param_keys(), all always written; each may
//   be missing on reading (the struct's default applies); unknown keys refused.
// - ParameterPatch: only the keys whose value is present; null reads as absent.
// - NoteTarget: "keep", "bypass", or {"tune": hz} with hz finite and > 0 ("pitch must be
//   finite and positive").
// - NoteEdit {"id", "target", "parameters", "manual_cents", "gain_db", "curve"}: only "id"
//   is required; "target" null is no target.
// - DrawnPoint {"position", "offset_cents"}: both required; unknown keys skipped.
// - SelectionEdit {"range", "parameters"}: both required. "range" is [start, end] ("sample
//   span is reversed" when end < start), pitch-core's SourceSpan read like SampleSpan.
// - FormantSettings {"shift_semitones", "preserve", "pitch_envelope_shift_semitones"}: each
//   may be missing (0, 1, 0).
// - NoteFormant {"note", "settings"}: both required.
// Floats the readers refuse as null make the write fail when they are not finite, and a
// tune that is not finite and positive fails the write too, so whatever is written reads
// back. A number beyond the f32 range is refused on reading ("a finite f32").
//
// Threads: plain values and pure functions.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "fx-core/formant/formant_plan.hpp"
#include "merrow-engine/document/document_json.hpp"
#include "merrow-engine/document/note_analysis_json.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "pitch-core/correction/correction.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow_engine {

// The formant setting of one note: at most one per note, and the note must be among the
// clip's notes (validate_note_formants).
struct NoteFormant {
  pitch_core::NoteId note;
  fx_core::FormantSettings settings;

  friend bool operator==(const NoteFormant&, const NoteFormant&) = default;
};

inline constexpr std::string_view kNoteFormantTargetText =
    "duplicate formant edit or missing target note";

}  // namespace merrow_engine

// ---- Readers ----

namespace project_core {

template <>
struct JsonRead<pitch_core::CorrectionParams> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::ParameterPatch> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::NoteTarget> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::DrawnPoint> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::NoteEdit> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::SelectionEdit> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<fx_core::FormantSettings> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::NoteFormant> {
  static const JsonValueReader reader;
};

}  // namespace project_core

namespace merrow_engine {

// ---- Writers ----

void write_json(project_core::JsonWriter& w, const pitch_core::CorrectionParams& params);
void write_json(project_core::JsonWriter& w, const pitch_core::ParameterPatch& patch);
void write_json(project_core::JsonWriter& w, const pitch_core::NoteTarget& target);
void write_json(project_core::JsonWriter& w, const pitch_core::DrawnPoint& point);
void write_json(project_core::JsonWriter& w, const pitch_core::NoteEdit& edit);
void write_json(project_core::JsonWriter& w, const pitch_core::SelectionEdit& selection);
void write_json(project_core::JsonWriter& w, const fx_core::FormantSettings& settings);
void write_json(project_core::JsonWriter& w, const NoteFormant& formant);

// The lists a clip holds, as JSON arrays in list order.
void write_json(project_core::JsonWriter& w, std::span<const pitch_core::NoteEdit> edits);
void write_json(project_core::JsonWriter& w,
                std::span<const pitch_core::SelectionEdit> selections);
void write_json(project_core::JsonWriter& w, std::span<const NoteFormant> formants);

// ---- Checks ----
// Each failure is Invalid carrying the lower error's text, shown as "invalid project: " +
// that text.

// Every setting in its range: "invalid correction setting or edit: <first key out of range>".
std::expected<void, ProjectError> validate_correction_settings(
    const pitch_core::CorrectionParams& params);

// A track's patch laid over the default settings, then checked as above.
std::expected<void, ProjectError> validate_correction_patch(
    const pitch_core::ParameterPatch& patch);

// The formant shift in -12..=12, preserve in 0..=1, envelope movement in -24..=24 (NaN
// fails): "formant shift, preservation or source envelope movement is outside its supported
// range".
std::expected<void, ProjectError> validate_formant_settings(
    const fx_core::FormantSettings& settings);

// A clip's note and selection edits over the project settings and the track's patch,
// against the clip's notes (pitch-core's resolve_note_edits): "invalid correction setting or
// edit: " + "unknown target note", "invalid, duplicate or unordered note edit", "selection
// has an invalid source range" or a setting's key.
std::expected<void, ProjectError> validate_correction_edits(
    const pitch_core::CorrectionParams& project, const pitch_core::ParameterPatch& track,
    std::span<const pitch_core::NoteEdit> note_edits,
    std::span<const pitch_core::SelectionEdit> selections, const pitch_core::NoteSequence& notes);

// In list order: an entry for a note that an earlier entry already set, or for a note not in
// `notes`, fails with kNoteFormantTargetText; then its settings by validate_formant_settings.
std::expected<void, ProjectError> validate_note_formants(std::span<const NoteFormant> formants,
                                                         const pitch_core::NoteSequence& notes);

}  // namespace merrow_engine
