/*
 * Applies one edit to a project by dispatching on the kind of edit to the matching handler in
 * Apply. Handlers find their track or clip by id, report a missing one as an error, and move the
 * new values out of the edit, which is therefore used up. Range and uniqueness rules are left to
 * validate_project, which is not called here. The DocumentState overload works on a copy of the
 * project and publishes it only on success, while the analyses are changed in place.
 */
#include "merrow-engine/domain/project_edit.hpp"

#include <algorithm>
#include <utility>

#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {

namespace {

// Indices rather than a pointer, because removing or moving a clip needs the owning list as well
// as the place in it. They hold until a track or clip is inserted or erased.
struct ClipPosition {
  std::size_t track = 0;
  std::size_t clip = 0;
};

std::unexpected<ProjectError> project_edit_missing(std::string text) {
  return std::unexpected(ProjectError::missing(std::move(text)));
}

std::expected<ClipPosition, ProjectError> find_clip_position(const Project& project, const ClipId& id) {
  for (std::size_t t = 0; t < project.tracks.size(); ++t) {
    const auto& clips = project.tracks[t].clips;
    for (std::size_t c = 0; c < clips.size(); ++c) {
      if (clips[c].id == id) return ClipPosition{t, c};
    }
  }
  return project_edit_missing("clip " + debug_string(id));
}

std::expected<std::size_t, ProjectError> find_track_index(const Project& project, const TrackId& id) {
  for (std::size_t t = 0; t < project.tracks.size(); ++t) {
    if (project.tracks[t].id == id) return t;
  }
  return project_edit_missing("track " + debug_string(id));
}

// The pointer goes straight into the track's clip vector, so adding or erasing clips or tracks can
// leave it dangling. Handlers finish with it, or copy what it points to, before they change a
// list.
std::expected<Clip*, ProjectError> clip_for_edit(Project& project, const ClipId& id) {
  auto at = find_clip_position(project, id);
  if (!at) return std::unexpected(at.error());
  return &project.tracks[at->track].clips[at->clip];
}

std::expected<Track*, ProjectError> track_for_edit(Project& project, const TrackId& id) {
  auto at = find_track_index(project, id);
  if (!at) return std::unexpected(at.error());
  return &project.tracks[*at];
}

// Null covers both an asset with no entry and an entry that holds no result. The pointer is
// borrowed from the map and lasts only as long as the entry's result does.
const AnalysisResult* analysis_of(const AnalysisStoreMap& analyses, const AssetId& asset) {
  const auto found = analyses.find(asset);
  return found == analyses.end() ? nullptr : found->second.get();
}

// Turns a time map error into a project error, keeping its text. For calls that return no value
// this plain overload wins over the template below, which serves calls that do return one.
std::expected<void, ProjectError> time_map_result(const std::expected<void, resample_core::StretchError>& r) {
  if (!r) return std::unexpected(ProjectError::invalid(r.error().display()));
  return {};
}

// The value of a successful call is dropped; the handlers only need to know whether the marker
// change was accepted.
template <class T>
std::expected<void, ProjectError> time_map_result(const std::expected<T, resample_core::StretchError>& r) {
  if (!r) return std::unexpected(ProjectError::invalid(r.error().display()));
  return {};
}

// Edits a clip found by id.
template <class F>
std::expected<void, ProjectError> with_clip(Project& project, const ClipId& id, F&& change) {
  auto clip = clip_for_edit(project, id);
  if (!clip) return std::unexpected(clip.error());
  return change(**clip);
}

// Unlike with_clip, the change returns nothing: once the track is found, these edits are plain
// assignments or appends.
template <class F>
std::expected<void, ProjectError> with_track(Project& project, const TrackId& id, F&& change) {
  auto track = track_for_edit(project, id);
  if (!track) return std::unexpected(track.error());
  change(**track);
  return {};
}

// Each handler takes its edit by non-const reference so that it can move strings and lists out of
// it. The struct only borrows the project and the analyses, and so must not outlive the call.
struct Apply {
  Project& project;
  AnalysisStoreMap& analyses;

  using Result = std::expected<void, ProjectError>;

  Result operator()(edit::RenameProject& e) {
    project.name = std::move(e.name);
    return {};
  }
  Result operator()(edit::AddTrack& e) {
    project.tracks.push_back(std::move(e.track));
    return {};
  }
  // The track's clips go with it, while the assets they used and the analyses of those assets
  // stay.
  Result operator()(edit::RemoveTrack& e) {
    auto at = find_track_index(project, e.track);
    if (!at) return std::unexpected(at.error());
    project.tracks.erase(project.tracks.begin() + static_cast<std::ptrdiff_t>(*at));
    return {};
  }
  Result operator()(edit::DuplicateTrack& e) {
    auto source = track_for_edit(project, e.source);
    if (!source) return std::unexpected(source.error());
    // The copy is complete before push_back, which may reallocate the track vector and invalidate
    // the source pointer.
    Track copy = **source;
    copy.id = e.track;
    copy.name = std::move(e.name);
    // Clip ids must be unique across the project, so copied clips cannot keep theirs; otherwise an
    // edit aimed at a clip in the copy would reach the one in the source track.
    for (auto& clip : copy.clips) clip.id = new_clip_id();
    project.tracks.push_back(std::move(copy));
    return {};
  }
  Result operator()(edit::RenameTrack& e) {
    return with_track(project, e.track, [&](Track& t) { t.name = std::move(e.name); });
  }
  Result operator()(edit::SetTrackMix& e) {
    return with_track(project, e.track, [&](Track& t) {
      t.gain_db = e.gain_db;
      t.pan = e.pan;
      t.mute = e.mute;
      t.solo = e.solo;
    });
  }
  Result operator()(edit::AddClip& e) {
    return with_track(project, e.track, [&](Track& t) { t.clips.push_back(std::move(e.clip)); });
  }
  Result operator()(edit::RemoveClip& e) {
    auto at = find_clip_position(project, e.clip);
    if (!at) return std::unexpected(at.error());
    auto& clips = project.tracks[at->track].clips;
    clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(at->clip));
    return {};
  }
  Result operator()(edit::DuplicateClip& e) {
    auto source = clip_for_edit(project, e.source);
    if (!source) return std::unexpected(source.error());
    // Copied by value first, since the target may be the source's own track, where appending can
    // move the original in memory. If the target track is missing, the copy is discarded and the
    // project is unchanged.
    Clip copy = **source;
    copy.id = e.clip;
    copy.position = e.position;
    return with_track(project, e.track, [&](Track& t) { t.clips.push_back(std::move(copy)); });
  }
  // Both lookups come before the first change, so a missing track or clip leaves the project as it
  // was. Within one track only the position changes and the clip keeps its place in the list. A
  // clip that changes track is appended: moving the second of three clips leaves two behind and
  // puts it last in the target.
  Result operator()(edit::MoveClip& e) {
    auto target = find_track_index(project, e.track);
    if (!target) return std::unexpected(target.error());
    auto at = find_clip_position(project, e.clip);
    if (!at) return std::unexpected(at.error());
    auto& from = project.tracks[at->track].clips;
    if (at->track == *target) {
      from[at->clip].position = e.position;
      return {};
    }
    Clip moved = std::move(from[at->clip]);
    // Erasing a clip does not shift the track vector, so the target index found earlier still
    // holds.
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(at->clip));
    moved.position = e.position;
    project.tracks[*target].clips.push_back(std::move(moved));
    return {};
  }
  Result operator()(edit::RenameClip& e) {
    return with_clip(project, e.clip, [&](Clip& c) -> Result {
      c.name = std::move(e.name);
      return {};
    });
  }
  // Clips that use the asset are not touched; validate_project will report the id as missing while
  // one remains. The analysis is erased only after the asset was found, so a refused edit leaves
  // both lists intact.
  Result operator()(edit::RemoveAsset& e) {
    const auto found = std::find_if(project.assets.begin(), project.assets.end(),
                                    [&](const AudioAsset& a) { return a.id == e.asset; });
    if (found == project.assets.end()) return project_edit_missing(uuid_text(e.asset.uuid));
    project.assets.erase(found);
    analyses.erase(e.asset);
    return {};
  }
  Result operator()(edit::SetRenderSettings& e) {
    project.render = e.render;
    return {};
  }
  Result operator()(edit::SetExportSettings& e) {
    project.export_settings = e.exported;
    return {};
  }
  Result operator()(edit::SetTimeMap& e) {
    return with_clip(project, e.clip, [&](Clip& c) -> Result {
      // The map is built apart from the clip, so refused markers leave the clip's current map in
      // place.
      auto map = resample_core::time_map_from_markers(std::move(e.markers));
      if (!map) return std::unexpected(ProjectError::invalid(map.error().display()));
      c.time_map = std::move(*map);
      return {};
    });
  }
  Result operator()(edit::InsertWarpMarker& e) {
    return with_clip(project, e.clip, [&](Clip& c) {
      return time_map_result(resample_core::time_map_insert_marker(c.time_map, e.source, e.render));
    });
  }
  Result operator()(edit::MoveWarpMarker& e) {
    return with_clip(project, e.clip, [&](Clip& c) {
      return time_map_result(
          resample_core::time_map_move_marker(c.time_map, e.index, e.source, e.render));
    });
  }
  Result operator()(edit::RemoveWarpMarker& e) {
    return with_clip(project, e.clip, [&](Clip& c) {
      return time_map_result(resample_core::time_map_remove_marker(c.time_map, e.index));
    });
  }
  Result operator()(edit::ShiftWarpMarker& e) {
    return with_clip(project, e.clip, [&](Clip& c) {
      return time_map_result(resample_core::time_map_retime_marker(c.time_map, e.index, e.render));
    });
  }
  Result operator()(edit::RetimeNote& e) {
    return with_clip(project, e.clip, [&](Clip& c) {
      return retime_note(c, analysis_of(analyses, c.asset), e.note, e.start, e.end, e.ripple);
    });
  }
  Result operator()(edit::SetProjectCorrection& e) {
    project.correction = e.correction;
    return {};
  }
  Result operator()(edit::SetTuning& e) {
    project.tuning = std::move(e.tuning);
    return {};
  }
  Result operator()(edit::SetTargetRegions& e) {
    return with_clip(project, e.clip, [&](Clip& c) -> Result {
      c.target_regions = std::move(e.regions);
      return {};
    });
  }
  Result operator()(edit::SetVoices& e) {
    return with_clip(project, e.clip, [&](Clip& c) -> Result {
      c.voices = std::move(e.voices);
      return {};
    });
  }
  Result operator()(edit::SetReference& e) {
    return with_clip(project, e.clip, [&](Clip& c) -> Result {
      // Manual reference data on a clip without notes of its own first has notes created from the
      // analysis, which may be null here. This must happen before e.reference is moved away below.
      if (!c.notes && e.reference && !e.reference->manual.empty()) {
        materialise_notes(c, analysis_of(analyses, c.asset));
      }
      // The alignment belongs to the old reference, so it is dropped when the reference differs.
      // Setting an equal reference again keeps it. The comparison needs both values and so must
      // precede the assignment.
      if (!(c.reference == e.reference)) c.reference_alignment.reset();
      c.reference = std::move(e.reference);
      return {};
    });
  }
  Result operator()(edit::SetTrackCorrection& e) {
    return with_track(project, e.track, [&](Track& t) { t.correction = e.correction; });
  }
  Result operator()(edit::SetTrackPlugin& e) {
    return with_track(project, e.track, [&](Track& t) { t.vocal_plugin = std::move(e.plugin); });
  }
  Result operator()(edit::SetNoteEdit& e) {
    return with_clip(project, e.clip, [&](Clip& c) -> Result {
      upsert_note_edit(c, analysis_of(analyses, c.asset), std::move(e.edit));
      return {};
    });
  }
  Result operator()(edit::RemoveNoteEdit& e) {
    return with_clip(project, e.clip, [&](Clip& c) -> Result {
      const auto found = std::find_if(c.note_edits.begin(), c.note_edits.end(),
                                      [&](const pitch_core::NoteEdit& n) { return n.id == e.note; });
      // Removing an edit that is not there is an error rather than a silent success.
      if (found == c.note_edits.end()) return project_edit_missing("note edit " + pitch_core::debug_string(e.note));
      c.note_edits.erase(found);
      return {};
    });
  }
  Result operator()(edit::SetSelections& e) {
    return with_clip(project, e.clip, [&](Clip& c) -> Result {
      c.selections = std::move(e.selections);
      return {};
    });
  }
  Result operator()(edit::SetProjectFormant& e) {
    project.formant = e.formant;
    return {};
  }
  Result operator()(edit::SetNoteFormant& e) {
    return with_clip(project, e.clip, [&](Clip& c) -> Result {
      materialise_notes(c, analysis_of(analyses, c.asset));
      // Keeps one entry per note: an existing entry for the note gets the new settings, and only a
      // note without one is appended. The return leaves just the lambda, whose result with_clip
      // passes on.
      for (auto& formant : c.note_formants) {
        if (formant.note == e.note) {
          formant.settings = e.settings;
          return {};
        }
      }
      c.note_formants.push_back(NoteFormant{e.note, e.settings});
      return {};
    });
  }
  Result operator()(edit::RemoveNoteFormant& e) {
    return with_clip(project, e.clip, [&](Clip& c) -> Result {
      const auto found = std::find_if(c.note_formants.begin(), c.note_formants.end(),
                                      [&](const NoteFormant& f) { return f.note == e.note; });
      if (found == c.note_formants.end()) {
        return project_edit_missing("note formant " + pitch_core::debug_string(e.note));
      }
      c.note_formants.erase(found);
      return {};
    });
  }
  Result operator()(edit::EditNotes& e) {
    return with_clip(project, e.clip, [&](Clip& c) -> Result {
      const AnalysisResult* analysis = analysis_of(analyses, c.asset);
      // Other note handlers pass a null analysis along, but this operation takes it by reference
      // and so must refuse without one.
      if (!analysis) return project_edit_missing("analysis for " + uuid_text(c.asset.uuid));
      // The note model leaves the sequence as it was on refusal; the clip's other lists
      // change only after it succeeded.
      Clip working = c;
      if (auto applied = apply_note_operation(working, e.operation, *analysis); !applied) {
        return applied;
      }
      c = std::move(working);
      return {};
    });
  }
};

}  // namespace

std::expected<void, ProjectError> apply_project_edit(Project& project, AnalysisStoreMap& analyses,
                                                     ProjectEdit edit) {
  // The edit is visited as a named variable because the handlers' non-const references cannot bind
  // to a temporary.
  return std::visit(Apply{project, analyses}, edit);
}

// Copying costs time on large projects, but whoever still holds the previous snapshot keeps an
// unchanged project. A failed edit returns before the pointer is replaced, so the state goes on
// showing the old project.
std::expected<void, ProjectError> apply_project_edit(DocumentState& state, ProjectEdit edit) {
  Project project = *state.project;
  if (auto applied = apply_project_edit(project, state.analyses, std::move(edit)); !applied) {
    return applied;
  }
  state.project = std::make_shared<const Project>(std::move(project));
  return {};
}

}  // namespace merrow_engine
