// Clip note analysis: the notes of one clip re-segmented within a selected source range.
// The range is widened to the whole notes it touches, segmented anew through the cached
// note-region analysis, and spliced into the clip's notes (its own, else its analysis').
// The session applies the result with apply_note_reanalysis_api while its revision holds.
//
// Threads: a background job thread; only section locks are taken.
#pragma once

#include <cstdint>
#include <expected>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "pitch-core/notes/note_segmentation.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

struct NoteRegionRequest {
  ClipId clip;
  std::uint64_t start = 0;  // source frames, [start, end)
  std::uint64_t end = 0;
  pitch_core::NoteSegmentationSettings segmentation;
};

struct ClipNoteReanalysis {
  NoteReanalysisResult result;  // the clip's complete new notes, session id and revision
  std::uint64_t start = 0;      // the range actually reanalysed (widened to whole notes)
  std::uint64_t end = 0;
};

// Missing "clip {id}", "{asset id}" or "analysis for {asset id}" (Project) for what the view
// lacks; the note selection's and splice's errors as Notes; a changed source file as Project,
// after all computation.
std::expected<ClipNoteReanalysis, EngineError> segment_clip_notes(
    Engine& engine, const SessionView& view, const NoteRegionRequest& request,
    const sync_core::CancelToken& cancel);

}  // namespace merrow_engine
