// Edit application: canvas records and inspector, toolbar and menu values become one ordered
// batch of session edits, committed as one undo step against the revision read just before.
//
// The canvas names notes by blob key, the document by NoteId; both come from the current
// clip's contour (the engine's ContourRender): a contour note's `id` is its blob key and its
// document note id. A key that is not in the contour is skipped. From a contour note this
// code reads start_frame and end_frame (source frames), start and end (seconds on the
// project timeline), corrected_pitch (the pitch the blob shows), pitch (the detected pitch
// that drawn offsets are measured from) and level_offset_db (the level the gain lane is
// measured from).
//
// Each action comes in two forms: `*_edits` plans the batch from a document snapshot (pure,
// for tests and callers that commit themselves) and the plain name reads the session's
// current document (shared, never copied) and revision, plans and commits. An empty batch is
// Unchanged and sends nothing.
//
// Threads: the GUI thread, which owns the session.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "merrow-app/app_action.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/project_edit.hpp"
#include "merrow-engine/domain/project_history.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/service/render/contour.hpp"
#include "velt-pitch-kit/records/canvas_edit.hpp"
#include "velt-pitch-kit/records/lanes.hpp"

namespace merrow {

using ClipContour = merrow_engine::ContourRender;
using EditBatch = std::vector<merrow_engine::ProjectEdit>;
using UndoKey = std::optional<merrow_engine::UndoGroupKey>;

struct EditOutcome {
  enum class Kind : std::uint8_t { Unchanged = 0, Changed = 1, Failed = 2 };
  Kind kind = Kind::Unchanged;
  std::string text;  // the engine's display text when Failed

  static EditOutcome unchanged() { return {}; }
  static EditOutcome changed() { return {Kind::Changed, {}}; }
  static EditOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  friend bool operator==(const EditOutcome&, const EditOutcome&) = default;
};

// Delete and paste report how many notes they acted on, or the engine's refusal.
using NoteCountOutcome = std::expected<std::size_t, std::string>;

// One item of the note-settings clipboard, taken from one note.
struct CopiedNoteSettings {
  std::vector<merrow_engine::CarriedPoint> curve;  // fraction of the note 0..0.999, cents
  std::optional<float> formant;                    // the note's own formant shift
  std::optional<float> vibrato_preserve;
  std::optional<float> drift;
  std::optional<float> fine_cents;
  float manual_cents = 0.0f;
  float gain_db = 0.0f;
};

inline constexpr float kManualCentsLimit = 3600.0f;
inline constexpr std::uint8_t kLastRecipe = 3;
inline constexpr std::uint8_t kLastResetKind = 4;
inline constexpr std::uint16_t kLastScaleKind = 13;

// Empty batch: Unchanged. Otherwise apply_edit_api expecting `revision` (the session's
// current one when absent); a refusal is Failed with its display text and leaves the session
// as it was.
EditOutcome commit_session_change(merrow_engine::ProjectSession& session, EditBatch edits, UndoKey undo_key,
                                  std::optional<std::uint64_t> revision = std::nullopt);

// The clip's NoteEdit for the note, or a fresh one for that id.
pitch_core::NoteEdit note_edit_or_default(const merrow_engine::Clip& clip, pitch_core::NoteId note);

// ---- canvas records ----

// Copy, paste and reanalyse records and the transport records are not edits: empty.
EditBatch canvas_edit_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                            const ClipContour* contour, const velt_pitch_kit::CanvasEdit& edit);
EditOutcome apply_canvas_edit(merrow_engine::ProjectSession& session, const merrow_engine::ClipId& clip,
                              const ClipContour* contour, const velt_pitch_kit::CanvasEdit& edit);

// The SetNoteEdit moving the note's manual cents by the distance to `target`; none below
// 0.05 cents or for a non-finite distance.
std::optional<merrow_engine::ProjectEdit> pitch_target_edit(const merrow_engine::Clip& clip,
                                                            const merrow_engine::ClipId& clip_id,
                                                            const merrow_engine::ContourNote& note, float target);

// ---- lanes and faders ----

EditBatch lane_values_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                            const ClipContour* contour, velt_pitch_kit::LaneKind lane,
                            std::span<const velt_pitch_kit::KeyValue> items);
EditOutcome apply_lane_values(merrow_engine::ProjectSession& session, const merrow_engine::ClipId& clip,
                              const ClipContour* contour, velt_pitch_kit::LaneKind lane,
                              std::span<const velt_pitch_kit::KeyValue> items, UndoKey undo_key);
// The inspector's lane record: its values go through `apply_lane_values` without an undo
// key; a record whose commit flag is clear changes nothing.
EditOutcome apply_lane_action(merrow_engine::ProjectSession& session, const merrow_engine::ClipId& clip,
                              const ClipContour* contour, const AppAction::SetLaneValue& action);
// One value for many notes (the multi-note faders).
EditOutcome apply_lane_value_to_notes(merrow_engine::ProjectSession& session,
                                      const merrow_engine::ClipId& clip, const ClipContour* contour,
                                      std::span<const velt_pitch_kit::BlobKey> keys, float value,
                                      velt_pitch_kit::LaneKind lane, UndoKey undo_key);

// The inspector's per-note faders.
enum class NoteFader : std::uint8_t { PitchOffset = 0, Gain = 1, VibratoKeep = 2, Drift = 3, Formant = 4 };
EditBatch note_fader_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                           const ClipContour* contour, velt_pitch_kit::BlobKey key, NoteFader fader,
                           float value);
EditOutcome set_note_pitch_offset(merrow_engine::ProjectSession& session,
                                  const merrow_engine::ClipId& clip, const ClipContour* contour,
                                  velt_pitch_kit::BlobKey key, UndoKey undo_key, float value);
EditOutcome set_note_gain(merrow_engine::ProjectSession& session, const merrow_engine::ClipId& clip,
                          const ClipContour* contour, velt_pitch_kit::BlobKey key, UndoKey undo_key,
                          float value);
EditOutcome set_note_vibrato_keep(merrow_engine::ProjectSession& session,
                                  const merrow_engine::ClipId& clip, const ClipContour* contour,
                                  velt_pitch_kit::BlobKey key, UndoKey undo_key, float value);
EditOutcome set_note_drift(merrow_engine::ProjectSession& session,
                           const merrow_engine::ClipId& clip, const ClipContour* contour,
                           velt_pitch_kit::BlobKey key, UndoKey undo_key, float value);
EditOutcome set_note_formant(merrow_engine::ProjectSession& session,
                             const merrow_engine::ClipId& clip, const ClipContour* contour,
                             velt_pitch_kit::BlobKey key, UndoKey undo_key, float value);

// ---- note actions ----

EditBatch nudge_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                      const ClipContour* contour, std::span<const velt_pitch_kit::BlobKey> keys,
                      float delta_cents);
EditOutcome nudge_notes_pitch(merrow_engine::ProjectSession& session,
                              const merrow_engine::ClipId& clip, const ClipContour* contour,
                              std::span<const velt_pitch_kit::BlobKey> keys, float delta_cents);

// kind 0 pitch, 1 gain, 2 formant, 3 vibrato, 4 drift; above 4 nothing.
EditBatch reset_setting_edits(const merrow_engine::Project& project,
                              const merrow_engine::ClipId& clip, const ClipContour* contour,
                              std::span<const velt_pitch_kit::BlobKey> keys, std::uint8_t kind);
EditOutcome reset_note_setting(merrow_engine::ProjectSession& session,
                               const merrow_engine::ClipId& clip, const ClipContour* contour,
                               std::span<const velt_pitch_kit::BlobKey> keys, std::uint8_t kind);

EditBatch delete_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                       const ClipContour* contour, std::span<const velt_pitch_kit::BlobKey> keys);
NoteCountOutcome delete_notes_edit(merrow_engine::ProjectSession& session,
                                   const merrow_engine::ClipId& clip, const ClipContour* contour,
                                   std::span<const velt_pitch_kit::BlobKey> keys);

// Runs of selected notes that follow each other in the contour glue onto their first note.
EditBatch glue_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                     const ClipContour* contour, const velt_pitch_kit::Selection& selection);
EditOutcome glue_selected_notes(merrow_engine::ProjectSession& session, const merrow_engine::ClipId& clip,
                                const ClipContour* contour, const velt_pitch_kit::Selection& selection);

// The selected notes' settings in contour order; none when nothing was selected.
std::optional<std::vector<CopiedNoteSettings>> collect_note_settings(const merrow_engine::Project& project,
                                                                     const merrow_engine::ClipId& clip,
                                                                     const ClipContour* contour,
                                                                     const velt_pitch_kit::Selection& selection);
// The clipboard is used cyclically over the selected notes in contour order.
EditBatch paste_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                      const ClipContour* contour, const velt_pitch_kit::Selection& selection,
                      std::span<const CopiedNoteSettings> clipboard);
NoteCountOutcome paste_note_settings_onto(merrow_engine::ProjectSession& session, const merrow_engine::ClipId& clip,
                                          const ClipContour* contour, const velt_pitch_kit::Selection& selection,
                                          std::span<const CopiedNoteSettings> clipboard);

// ---- track, scale and voices ----

EditBatch track_mix_edits(const merrow_engine::Project& project, const merrow_engine::TrackId& track, float gain_db,
                          float pan);
EditOutcome set_track_mix(merrow_engine::ProjectSession& session, const merrow_engine::TrackId& track, float gain_db,
                          float pan);

// kind as harmony-core's ScaleKind (0 chromatic .. 13 custom); above 13 nothing.
EditBatch project_scale_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                              std::uint8_t tonic, std::uint16_t kind, std::uint16_t custom_mask);
EditOutcome set_project_scale(merrow_engine::ProjectSession& session, const merrow_engine::ClipId& clip,
                              std::uint8_t tonic, std::uint16_t kind, std::uint16_t custom_mask);
EditBatch toggle_pitch_class_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                                   std::uint8_t pitch_class);
EditOutcome toggle_scale_pitch_class(merrow_engine::ProjectSession& session, const merrow_engine::ClipId& clip,
                                     std::uint8_t pitch_class);
EditBatch detected_key_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                             const ClipContour* contour);
EditOutcome apply_detected_key(merrow_engine::ProjectSession& session, const merrow_engine::ClipId& clip,
                               const ClipContour* contour);

// 0 third above, 1 third below, 2 warm double, 3 wide choir; above 3 nothing. The voices
// follow the project's scale; with none, or a chromatic one (no key locked), the contour's
// likeliest key, else C major, so that a third is a third and not two chromatic steps.
EditBatch harmony_recipe_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                               std::uint8_t recipe, const ClipContour* contour = nullptr);
EditOutcome add_harmony_recipe(merrow_engine::ProjectSession& session, const merrow_engine::ClipId& clip,
                               std::uint8_t recipe, const ClipContour* contour = nullptr);

}  // namespace merrow
