// What a commit, undo or redo changed: the spans of the project timeline to render again,
// the assets, analyses, tracks and clips that changed, and the project-wide flags.
//
// The ranges are half-open frames of the project clock at the new render rate, sorted,
// non-empty and separated by at least one frame (touching spans merge). They are as narrow
// as the edit allows: a changed note adds its span with the margins resynthesis needs
// (20 ms, widened to the voiced regions it touches, plus the resynthesis pad and, with
// formant processing, the formant window); a moved warp marker the span where the two time
// maps differ plus 5 ms; anything that can move or recolour a whole clip the clip's extent
// (its lead span widened by its harmony voices' offsets).
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <vector>

#include "merrow-engine/document/document_file.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_files_extents.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "pitch-core/notes/note_sequence.hpp"

namespace merrow_engine {

struct ChangeSet {
  std::vector<FrameExtent> ranges;
  std::set<AssetId> changed_assets;
  std::set<AssetId> changed_analyses;
  std::set<TrackId> changed_tracks;
  std::set<ClipId> changed_clips;
  bool name_changed = false;
  bool settings_changed = false;  // export, render, correction, tuning or formant settings
  bool sample_rate_changed = false;
  // Filled by the session.
  Uuid project_id;
  std::uint64_t old_revision = 0;
  std::uint64_t new_revision = 0;
};

// The first eight fields of the change set from `before` to `after`. Errors: Missing with
// an asset id when a clip's asset cannot be found for a span; Invalid with the text of an
// extent, resampling or formant error.
std::expected<ChangeSet, ProjectError> compute_change_set(const DocumentState& before,
                                                          const DocumentState& after);

// What a changed note span needs around it: the new project and clip, the voiced regions
// of the clip's asset (source frames) and whether formant processing may run.
struct NoteSpanContext {
  const Project* project = nullptr;
  const Clip* clip = nullptr;
  std::vector<pitch_core::SourceSpan> voiced;
  bool formant = false;
};

// Adds [start, end) of the clip's render clock (asset rate) widened by 5 ms on both sides
// (the end not past the larger of end and the time map's render end).
std::expected<void, ProjectError> add_fade_context(std::vector<FrameExtent>& ranges,
                                                   const Project& project, const Clip& clip,
                                                   std::uint64_t start, std::uint64_t end);

// Converts [start, end) of the clip's render clock to the project clock (with the reach of
// the resampler's filter when the rates differ) and places it at the clip's position; the
// clip's whole extent when placing it overflows.
std::expected<void, ProjectError> add_native_span(std::vector<FrameExtent>& ranges,
                                                  const Project& project, const Clip& clip,
                                                  const AudioAsset& asset, std::uint64_t start,
                                                  std::uint64_t end);

// Adds the project span touched by changing source frames [start, end) of a note.
std::expected<void, ProjectError> add_note_span(std::vector<FrameExtent>& ranges,
                                                const NoteSpanContext& context,
                                                std::uint64_t start, std::uint64_t end);

// Drops empty spans, sorts by start (stable) and merges overlapping or touching spans.
std::vector<FrameExtent> union_ranges(std::vector<FrameExtent> ranges);

}  // namespace merrow_engine
