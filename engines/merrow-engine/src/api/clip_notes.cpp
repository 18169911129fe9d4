/*
 * Re-segments the notes of one clip over a requested range and returns the clip's whole note
 * sequence with that range replaced. Clip, asset and analysis are looked up in the session view
 * first; then the range is settled, segmented and spliced into a copy. The session is not changed
 * here: the caller gets the new notes and the range they cover.
 */
#include "merrow-engine/api/clip_notes.hpp"

#include <string>
#include <utility>

#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/service/analysis_artifacts.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "pitch-core/notes/note_edits.hpp"

namespace merrow_engine {

namespace {

EngineError missing(std::string text) {
  return EngineError::from(ProjectError::missing(std::move(text)));
}

}  // namespace

std::expected<ClipNoteReanalysis, EngineError> segment_clip_notes(
    Engine& engine, const SessionView& view, const NoteRegionRequest& request,
    const sync_core::CancelToken& cancel) {
  if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  const Clip* clip =
      view.status.project ? find_clip(*view.status.project, request.clip) : nullptr;
  if (clip == nullptr) return std::unexpected(missing("clip " + uuid_text(request.clip.uuid)));
  const AudioAsset* asset = find_view_asset(view, clip->asset);
  if (asset == nullptr) return std::unexpected(missing(uuid_text(clip->asset.uuid)));
  const auto analysis = find_asset_analysis(view, clip->asset);
  if (analysis == nullptr) {
    return std::unexpected(missing("analysis for " + uuid_text(clip->asset.uuid)));
  }

  // Notes held by the clip win over the detected ones, so earlier edits outside the range are
  // kept.
  const pitch_core::NoteSequence& current = clip->notes ? *clip->notes : analysis->notes;
  // From here on the selection's range replaces the requested one. Segmentation, splice and the
  // reported start and end must all use it, or the new notes would not match the stretch they
  // replace.
  auto widened = pitch_core::select_notes_in_range(current, request.start, request.end);
  if (!widened) return std::unexpected(engine_error_from_notes(std::move(widened.error())));

  const SourceRequest source{engine, view, *asset, cancel};
  auto region = cached_note_region(source, analysis, widened->start, widened->end,
                                   request.segmentation);
  if (!region) return std::unexpected(std::move(region.error()));

  pitch_core::NoteSequence notes = current;
  if (auto spliced = pitch_core::replace_note_region(notes, widened->start, widened->end, **region);
      !spliced) {
    return std::unexpected(engine_error_from_notes(std::move(spliced.error())));
  }
  // Only success matters: the opened asset is not used, but a failure discards the spliced notes.
  if (auto opened = open_project_asset(view, clip->asset, cancel); !opened) {
    return std::unexpected(EngineError::from(std::move(opened.error())));
  }
  ClipNoteReanalysis out;
  out.result.session_id = view.session_id;
  out.result.revision = view.status.revision;
  out.result.clip = request.clip;
  out.result.notes = std::move(notes);
  out.start = widened->start;
  out.end = widened->end;
  return out;
}

}  // namespace merrow_engine
