// ProjectEdit: one document change as the application sends it, and its application to the
// session's working copy. A batch applies its edits in order; the commit that follows
// validates the whole project and computes the change set, so an edit checks only what it
// needs to find its target (Missing "track TrackId(...)", "clip ClipId(...)") and what the
// operations it calls refuse.
//
// Threads: pure functions on the caller's working copy.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "merrow-engine/document/document_file.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/note_operations.hpp"

namespace merrow_engine::edit {

struct RenameProject { std::string name; };
struct AddTrack { Track track; };
struct RemoveTrack { TrackId track; };
struct DuplicateTrack { std::string name; TrackId source; TrackId track; };
struct RenameTrack { std::string name; TrackId track; };
struct SetTrackMix { TrackId track; float gain_db = 0.0f; float pan = 0.0f; bool mute = false; bool solo = false; };
struct AddClip { Clip clip; TrackId track; };
struct RemoveClip { ClipId clip; };
struct DuplicateClip { ClipId source; TrackId track; ClipId clip; std::uint64_t position = 0; };
struct MoveClip { ClipId clip; TrackId track; std::uint64_t position = 0; };
struct RenameClip { std::string name; ClipId clip; };
struct RemoveAsset { AssetId asset; };
struct SetRenderSettings { RenderSettings render; };
struct SetExportSettings { ExportSettings exported; };
struct SetTimeMap { std::vector<WarpMarker> markers; ClipId clip; };
struct InsertWarpMarker { ClipId clip; std::uint64_t source = 0; std::uint64_t render = 0; };
struct MoveWarpMarker { ClipId clip; std::uint64_t source = 0; std::uint64_t render = 0; std::size_t index = 0; };
struct RemoveWarpMarker { ClipId clip; std::size_t index = 0; };
struct ShiftWarpMarker { ClipId clip; std::size_t index = 0; std::uint64_t render = 0; };
struct RetimeNote { pitch_core::NoteId note; ClipId clip; std::uint64_t start = 0; std::uint64_t end = 0; bool ripple = false; };
struct SetProjectCorrection { pitch_core::CorrectionParams correction; };
struct SetTuning { TuningSettings tuning; };
struct SetTargetRegions { std::vector<harmony_core::TargetRegion> regions; ClipId clip; };
struct SetVoices { std::vector<pitch_core::VoiceSpec> voices; ClipId clip; };
struct SetReference { std::optional<ReferenceTrack> reference; ClipId clip; };
struct SetTrackCorrection { pitch_core::ParameterPatch correction; TrackId track; };
struct SetTrackPlugin { std::optional<VocalPluginSlot> plugin; TrackId track; };
struct SetNoteEdit { pitch_core::NoteEdit edit; ClipId clip; };
struct RemoveNoteEdit { pitch_core::NoteId note; ClipId clip; };
struct SetSelections { std::vector<pitch_core::SelectionEdit> selections; ClipId clip; };
struct SetProjectFormant { fx_core::FormantSettings formant; };
struct SetNoteFormant { pitch_core::NoteId note; fx_core::FormantSettings settings; ClipId clip; };
struct RemoveNoteFormant { pitch_core::NoteId note; ClipId clip; };
struct EditNotes { NoteOperation operation; ClipId clip; };

}  // namespace merrow_engine::edit

namespace merrow_engine {

// Index = the order the application and the engine share.
using ProjectEdit =
    std::variant<edit::RenameProject, edit::AddTrack, edit::RemoveTrack, edit::DuplicateTrack,
                 edit::RenameTrack, edit::SetTrackMix, edit::AddClip, edit::RemoveClip,
                 edit::DuplicateClip, edit::MoveClip, edit::RenameClip, edit::RemoveAsset,
                 edit::SetRenderSettings, edit::SetExportSettings, edit::SetTimeMap,
                 edit::InsertWarpMarker, edit::MoveWarpMarker, edit::RemoveWarpMarker,
                 edit::ShiftWarpMarker, edit::RetimeNote, edit::SetProjectCorrection,
                 edit::SetTuning, edit::SetTargetRegions, edit::SetVoices, edit::SetReference,
                 edit::SetTrackCorrection, edit::SetTrackPlugin, edit::SetNoteEdit,
                 edit::RemoveNoteEdit, edit::SetSelections, edit::SetProjectFormant,
                 edit::SetNoteFormant, edit::RemoveNoteFormant, edit::EditNotes>;

using AnalysisStoreMap = std::map<AssetId, std::shared_ptr<const AnalysisResult>>;

// Applies one edit to a private project and its analyses (only RemoveAsset changes them).
// A batch keeps one private copy for all its edits.
std::expected<void, ProjectError> apply_project_edit(Project& project, AnalysisStoreMap& analyses,
                                                     ProjectEdit edit);

// Applies one edit to a document state; its project is replaced by an edited copy.
std::expected<void, ProjectError> apply_project_edit(DocumentState& state, ProjectEdit edit);

}  // namespace merrow_engine
