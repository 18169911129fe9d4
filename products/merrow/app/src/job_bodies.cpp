// Sections:
//   failures and lookups
//   names, keys and alignment
//   opening takes and projects
//   analysis and guides
//   export, save and render

#include "merrow-app/job_bodies.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "export_inserts.hpp"
#include "merrow-app/analysis_pipeline.hpp"
#include "harmony-core/targets.hpp"
#include "merrow-engine/api/clip_notes.hpp"
#include "merrow-engine/api/demo_take.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/domain/clip_rules.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/service/render/selection.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow {

namespace me = merrow_engine;
namespace fs = std::filesystem;

// ---- failures and lookups ----

namespace {

// The three overloads turn an engine error, a project error or the app's own refusal into a
// JobResult. T stands only in the return type, so it cannot be deduced and each call has to name
// it, as in failed<LoadedProject>(...).
template <class T>
JobResult<T> failed(const me::EngineError& error) {
  return std::unexpected(JobError(error));
}
template <class T>
JobResult<T> failed(const me::ProjectError& error) {
  return std::unexpected(JobError(error));
}
template <class T>
JobResult<T> failed(JobRefusal refusal) {
  return std::unexpected(JobError(refusal));
}

// Linear search by id. The pointer goes into project.assets, so it is good only while that project
// lives unchanged; null means no asset has the id.
const me::AudioAsset* asset_of(const me::Project& project, const me::AssetId& id) noexcept {
  for (const me::AudioAsset& asset : project.assets) {
    if (asset.id == id) return &asset;
  }
  return nullptr;
}

}  // namespace

// ---- names, keys and alignment ----

pitch_core::AlignmentConfig midi_guide_alignment() noexcept {
  // reference_guide passes these settings to load_midi_guide, so they shape a MIDI guide loaded
  // from a path. A guide the project already holds goes straight to prepared() and does not come
  // through here.
  pitch_core::AlignmentConfig config;
  config.mode = pitch_core::ReferenceMode::PitchOnly;
  config.octaves = pitch_core::OctavePolicy::PreserveRecording;
  config.pitch_strength = 1.0f;
  config.timing_strength = 1.0f;
  config.minimum_confidence = 0.55f;
  config.band_notes = 48;
  config.max_cells = 4'000'000;
  return config;
}

// Chooses the scale a fresh import is tuned to. key.best wins; without it the first candidate
// stands in, and with neither the answer is the chromatic scale, the same as for a weak estimate.
harmony_core::Scale import_scale_from_key(const me::ContourKey& key) noexcept {
  // A candidate's score is high for any tonal take; only the estimate's confidence says how
  // far the best key stands above the next, so a weak estimate locks nothing.
  const me::ContourKeyCandidate* chosen =
      key.best ? &*key.best : (key.candidates.empty() ? nullptr : &key.candidates.front());
  // Written as a negated >= so that a NaN confidence also lands in the chromatic branch; a plain <
  // would let it through. A confidence exactly at the limit is accepted.
  if (chosen == nullptr || !(key.confidence >= kAutoKeyMinConfidence)) {
    return harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Chromatic);
  }
  // Every mode other than Major is treated as Minor here.
  const auto kind = chosen->mode == harmony_core::KeyMode::Major ? harmony_core::ScaleKind::Major
                                                                 : harmony_core::ScaleKind::Minor;
  return harmony_core::Scale::of(harmony_core::pitch_class_from_index(chosen->tonic), kind);
}

// Only the last extension is dropped: "lead.final.wav" gives "lead.final". A path without a file
// name, or a stem that is not valid UTF-8, gets kVocalTakeName instead, so the project name is
// always valid text.
std::string project_name_for_audio(const fs::path& path) {
  const std::string stem = path.stem().string();
  if (stem.empty() || !project_core::is_valid_utf8(stem)) return std::string(kVocalTakeName);
  return stem;
}

// Builds a whole session from one audio file: asset, track and clip, then pitch analysis, then a
// tuning scale taken from the key that was heard. The order matters, since each step reads what
// the one before left in the session. The first failure returns at once and the half-built session
// is dropped with it.
JobResult<LoadedProject> import_audio_project(me::Engine& engine, const fs::path& path,
                                              const sync_core::CancelToken& cancel,
                                              const JobProgress& progress) {
  auto info = me::inspect_audio_file(engine, path);
  if (!info) return failed<LoadedProject>(info.error());
  // The project takes its sample rate from the file, so a zero rate is refused before a session is
  // made with it.
  if (info->sample_rate == 0) return failed<LoadedProject>(JobRefusal::InvalidSampleRate);
  const std::string name = project_name_for_audio(path);

  auto session = me::new_project_session(name, info->sample_rate);
  if (!session) return failed<LoadedProject>(session.error());
  auto added = me::add_audio_asset_from_path(engine, *session, path, cancel);
  if (!added) return failed<LoadedProject>(added.error());
  const me::AssetId asset_id = added->second;

  // Read after the asset was added, so it holds both the project that contains the asset and the
  // revision the next edit must name.
  const me::SessionStatus status = me::session_status_api(*session);
  const me::AudioAsset* found = status.project ? asset_of(*status.project, asset_id) : nullptr;
  if (found == nullptr) return failed<LoadedProject>(JobRefusal::AssetMissing);
  const me::AudioAsset asset = *found;

  // Both ids are copied out before the track and the clip are moved into the edits; the clip edit,
  // the contour renders and the result still need them.
  me::Track track = me::new_track(std::string(kLeadVocalName));
  const me::TrackId track_id = track.id;
  me::Clip clip = me::new_clip(asset, name, 0);
  const me::ClipId clip_id = clip.id;
  me::EditRequest build;
  // Track and clip go in as one request against one revision. AddTrack comes first because AddClip
  // names that track.
  build.expected_revision = status.revision;
  build.edits.push_back(me::edit::AddTrack{std::move(track)});
  build.edits.push_back(me::edit::AddClip{std::move(clip), track_id});
  if (auto built = me::apply_edit_api(*session, std::move(build)); !built) {
    return failed<LoadedProject>(built.error());
  }

  // Must come after the clip is in place and before the first contour, whose key estimate decides
  // the tuning below.
  auto analysed = analyse_asset_with_fallback(engine, *session, asset_id, cancel, progress);
  if (!analysed) return failed<LoadedProject>(analysed.error());

  auto waveform = merrow::source_waveform(engine, path, kImportWaveformBins, cancel);
  if (!waveform) return failed<LoadedProject>(waveform.error());

  // This first contour is made only for its key. It was rendered under the session's starting
  // tuning, so it is not the one handed back.
  auto first = me::render_clip_contour(me::session_view(*session), clip_id, &*waveform, cancel);
  if (!first) return failed<LoadedProject>(first.error());

  me::TuningSettings tuning;
  tuning.rules = harmony_core::target_rules_for_scale(import_scale_from_key(first->key));
  me::EditRequest tune;
  // The revision is asked for again: status was taken before the track and clip were added, so its
  // number may be out of date by now.
  tune.expected_revision = me::session_status_api(*session).revision;
  tune.edits.push_back(me::edit::SetTuning{std::move(tuning)});
  if (auto tuned = me::apply_edit_api(*session, std::move(tune)); !tuned) {
    return failed<LoadedProject>(tuned.error());
  }
  // Comes after the last set-up edit, so the track, clip and tuning edits are all behind it when
  // the session is handed over.
  me::reset_history_api(*session);

  // Rendered again because the tuning has changed since the first pass; the canvas would otherwise
  // start from a contour that does not match the session's scale.
  auto contour = me::render_clip_contour(me::session_view(*session), clip_id, &*waveform, cancel);
  if (!contour) return failed<LoadedProject>(contour.error());

  // The session is moved out here, so nothing after this point may use it or a view of it. The
  // detector is recorded as the one that really ran: Yin when the analysis fell back, SwiftF0
  // otherwise.
  LoadedProject loaded{std::move(*session),
                       path,
                       track_id,
                       clip_id,
                       asset_id,
                       std::make_shared<me::ChangeSet>(std::move(analysed->change_set)),
                       std::move(*waveform),
                       std::move(*contour),
                       analysed->fallback ? DetectorChoice::Yin : DetectorChoice::SwiftF0,
                       std::move(analysed->fallback_reason)};
  return loaded;
}

// ---- opening takes and projects ----

std::expected<me::ProjectSession, me::ProjectError> open_session_from_file(const fs::path& path) {
  auto history = me::open_project_file(path);
  if (!history) return std::unexpected(std::move(history.error()));
  return me::new_session(std::move(*history));
}

// Like the other jobs here, run is &&-qualified: it may move the job's own members into the event,
// so a job runs once. The engine's take is repacked into the same LoadedProject an import yields,
// with an empty change set.
void DemoJob::run(JobContext& context) && {
  report_job_progress(context.progress(), JobStage::LoadingDemo, 0.2f);
  JobResult<std::shared_ptr<LoadedProject>> result;
  auto take = me::import_demo_take(*context.engine, scratch_folder, context.cancel);
  if (take) {
    result = std::make_shared<LoadedProject>(LoadedProject{
        std::move(take->session), std::move(take->demo_path), take->track, take->clip,
        take->asset, std::make_shared<me::ChangeSet>(), std::move(take->waveform),
        std::move(take->contour), detector_choice(take->detector),
        std::move(take->detector_fallback)});
  } else {
    result = std::unexpected(JobError(take.error()));
  }
  // Checked after the work, so a result finished just as the job was cancelled is dropped too.
  // Nothing is sent then, not even the error.
  if (sync_core::is_cancelled(context.cancel)) return;
  context.send(JobEvent{
      JobEvent::DemoLoaded{.generation = context.generation, .result = std::move(result)}});
}

// Wraps import_audio_project and sends its outcome. The shared_ptr lets the event carry the large,
// move-only style result without copying the session.
void ImportJob::run(JobContext& context) && {
  const JobProgress progress = context.progress();
  report_job_progress(progress, JobStage::Importing, 0.1f);
  auto imported = import_audio_project(*context.engine, audio, context.cancel, progress);
  JobResult<std::shared_ptr<LoadedProject>> result;
  if (imported) {
    result = std::make_shared<LoadedProject>(std::move(*imported));
  } else {
    result = std::unexpected(std::move(imported.error()));
  }
  if (sync_core::is_cancelled(context.cancel)) return;
  // audio was passed to the import by reference, so it can be moved only now. The event names the
  // source on failure as well, which tells the receiver which file did not load.
  context.send(JobEvent{JobEvent::Imported{
      .source = std::move(audio), .generation = context.generation, .result = std::move(result)}});
}

namespace {

// Opens a saved project on the first clip of its first track; other tracks and clips stay in the
// session but are not looked at here. Only a file that will not open, no tracks, or no clip on the
// first track is an error.
JobResult<OpenedProject> open_project(me::Engine& engine, const fs::path& path,
                                      const sync_core::CancelToken& cancel) {
  auto session = open_session_from_file(path);
  if (!session) return failed<OpenedProject>(session.error());
  const me::SessionStatus status = me::session_status_api(*session);
  if (!status.project || status.project->tracks.empty()) return failed<OpenedProject>(JobRefusal::NoTracks);
  // track and clip refer into *status.project, so status has to stay in scope until their ids are
  // read in the result at the end.
  const me::Track& track = status.project->tracks.front();
  if (track.clips.empty()) return failed<OpenedProject>(JobRefusal::NoVocalClip);
  const me::Clip& clip = track.clips.front();

  // Yin is the answer when the clip's asset has no stored analysis; otherwise the detector comes
  // from that analysis.
  DetectorChoice detector = DetectorChoice::Yin;
  if (auto analysis = me::find_analysis(*session, clip.asset)) {
    detector = detector_choice(analysis->pitch.detector);
  }

  // Waveform and contour are extras: if the audio cannot be opened or read, or the contour fails,
  // the optional stays empty and the project still opens. The view is made from session and must
  // not be used once session is moved below.
  const me::SessionView view = me::session_view(*session);
  std::optional<me::Waveform> waveform;
  if (auto opened = me::open_project_asset(view, clip.asset, cancel)) {
    if (auto levels = merrow::source_waveform(engine, opened->path, kOpenWaveformBins, cancel)) {
      waveform = std::move(*levels);
    }
  }
  std::optional<me::ContourRender> contour;
  // Tried even without a waveform, with null in its place, so a project whose audio cannot be read
  // may still get a contour.
  if (auto rendered = me::render_clip_contour(view, clip.id, waveform ? &*waveform : nullptr, cancel)) {
    contour = std::move(*rendered);
  }
  OpenedProject opened{std::move(*session), std::move(waveform), std::move(contour), track.id,
                       clip.id, detector};
  return opened;
}

}  // namespace

// project goes back with the event on success and on failure, so it is moved only after
// open_project has finished reading it.
void OpenProjectJob::run(JobContext& context) && {
  auto opened = open_project(*context.engine, project, context.cancel);
  JobResult<std::shared_ptr<OpenedProject>> result;
  if (opened) {
    result = std::make_shared<OpenedProject>(std::move(*opened));
  } else {
    result = std::unexpected(std::move(opened.error()));
  }
  if (sync_core::is_cancelled(context.cancel)) return;
  context.send(JobEvent{JobEvent::ProjectOpened{.project = std::move(project),
                                                .generation = context.generation,
                                                .result = std::move(result)}});
}

// ---- analysis and guides ----

void PitchCacheJob::run(JobContext& context) && {
  const JobProgress progress = context.progress();
  // analyse_asset is called directly rather than analyse_asset_with_fallback, so the detector
  // named in the event is the one that was asked for, and its failure is reported instead of being
  // covered by another detector.
  const me::DetectorKind kind = engine_detector(detector);
  auto analysed = me::analyse_asset(*context.engine, view, asset, default_analysis_request(kind),
                                    me::analysis_segmentation_settings(), context.cancel,
                                    progress.observer(JobStage::Analysing, 0.5f));
  JobResult<std::shared_ptr<me::AnalysisResult>> result;
  if (analysed) {
    result = std::make_shared<me::AnalysisResult>(std::move(*analysed));
  } else {
    result = std::unexpected(JobError(analysed.error()));
  }
  if (sync_core::is_cancelled(context.cancel)) return;
  // The analysis is not stored here. The revision it was made from travels with it, so the
  // receiver can tell whether the session has moved on meanwhile.
  context.send(JobEvent{JobEvent::PitchCacheReady{.generation = context.generation,
                                                  .detector = detector,
                                                  .result = std::move(result),
                                                  .revision = view.status.revision}});
}

// Segments the notes again between start and end of one clip, working from the view. The session
// itself is not touched; the outcome only goes out in the event.
void AnalysisJob::run(JobContext& context) && {
  report_job_progress(context.progress(), JobStage::Analysing, 0.35f);
  me::NoteRegionRequest request{clip, start, end, me::analysis_segmentation_settings()};
  auto segmented = me::segment_clip_notes(*context.engine, view, request, context.cancel);
  JobResult<std::shared_ptr<me::ClipNoteReanalysis>> result;
  if (segmented) {
    result = std::make_shared<me::ClipNoteReanalysis>(std::move(*segmented));
  } else {
    result = std::unexpected(JobError(segmented.error()));
  }
  if (sync_core::is_cancelled(context.cancel)) return;
  context.send(
      JobEvent{JobEvent::Analyzed{.generation = context.generation, .result = std::move(result)}});
}

namespace {

// Shared last step for a MIDI guide and for the guide already in use: both are aligned to the
// clip, while a vocal reference takes the other route.
JobResult<AlignedGuide> prepared(me::Engine& engine, const me::SessionView& view,
                                 const me::ClipId& clip, const me::ReferenceTrack& guide,
                                 const sync_core::CancelToken& cancel) {
  auto aligned = me::prepare_guide_alignment(engine, view, clip, guide, cancel);
  if (!aligned) return failed<AlignedGuide>(aligned.error());
  return AlignedGuide{std::move(*aligned)};
}

// Analyses the reference in a scratch session of its own, at its own sample rate, so the user's
// project is not changed. The result holds the path and a copy of the analysis; the scratch
// session ends with this function.
JobResult<AlignedGuide> analyse_vocal_reference(me::Engine& engine, const fs::path& path,
                                                const sync_core::CancelToken& cancel) {
  auto info = me::inspect_audio_file(engine, path);
  if (!info) return failed<AlignedGuide>(info.error());
  if (info->sample_rate == 0) return failed<AlignedGuide>(JobRefusal::InvalidReferenceRate);
  auto scratch = me::new_project_session(std::string(kReferenceSessionName), info->sample_rate);
  if (!scratch) return failed<AlignedGuide>(scratch.error());
  auto added = me::add_audio_asset_from_path(engine, *scratch, path, cancel);
  if (!added) return failed<AlignedGuide>(added.error());
  auto analysed = analyse_asset_with_fallback(engine, *scratch, added->second, cancel);
  if (!analysed) return failed<AlignedGuide>(analysed.error());
  auto analysis = me::find_analysis(*scratch, added->second);
  // A missing analysis and one without notes are refused alike, since a guide without notes gives
  // nothing to align to.
  if (analysis == nullptr || analysis->notes.notes.empty()) {
    return failed<AlignedGuide>(JobRefusal::ReferenceNoNotes);
  }
  // The analysis still carries the asset id of the scratch session. staged_reference puts the
  // right id in once the file is added to a copy of the project.
  return AlignedGuide{VocalReference{path, *analysis}};
}

// Picks one source in a fixed order: the MIDI file, then the vocal file, then the current guide.
// If midi_guide and vocal_reference are both set, the vocal file is ignored; if all three are
// empty the answer is NoGuide.
JobResult<AlignedGuide> reference_guide(me::Engine& engine, const me::SessionView& view,
                                        const me::ClipId& clip,
                                        const std::optional<fs::path>& midi_guide,
                                        const std::optional<fs::path>& vocal_reference,
                                        const std::optional<me::ReferenceTrack>& current,
                                        const sync_core::CancelToken& cancel) {
  if (midi_guide) {
    auto guide = me::load_midi_guide(*midi_guide, std::nullopt, midi_guide_alignment(), {}, cancel);
    if (!guide) return failed<AlignedGuide>(guide.error());
    return prepared(engine, view, clip, *guide, cancel);
  }
  if (!vocal_reference) {
    if (!current) return failed<AlignedGuide>(JobRefusal::NoGuide);
    return prepared(engine, view, clip, *current, cancel);
  }
  return analyse_vocal_reference(engine, *vocal_reference, cancel);
}

}  // namespace

// The AlignedGuide sent may hold either of two things: an aligned guide ready for use, or a
// VocalReference that has only been analysed and still has to go through ReferenceStagingJob.
void ReferenceGuideJob::run(JobContext& context) && {
  report_job_progress(context.progress(), JobStage::Aligning, 0.25f);
  auto guide = reference_guide(*context.engine, view, clip, midi_guide, vocal_reference,
                               current_guide, context.cancel);
  JobResult<std::shared_ptr<AlignedGuide>> result;
  if (guide) {
    result = std::make_shared<AlignedGuide>(std::move(*guide));
  } else {
    result = std::unexpected(std::move(guide.error()));
  }
  if (sync_core::is_cancelled(context.cancel)) return;
  context.send(JobEvent{
      JobEvent::GuideAligned{.generation = context.generation, .result = std::move(result)}});
}

namespace {

// Tries the reference on a private copy of the project: adds the audio, stores its analysis and
// sets it as the clip's guide. The caller's session stays as it was whether this works or fails,
// and the finished document is returned as a whole.
JobResult<AlignedGuide> staged_reference(me::Engine& engine, const me::SessionView& view,
                                         const me::ClipId& clip, VocalReference reference,
                                         const sync_core::CancelToken& cancel) {
  if (!view.status.project) return failed<AlignedGuide>(JobRefusal::NoProject);
  // A view without analyses gives an empty map rather than an error.
  me::DocumentState base{view.status.project, view.analyses ? *view.analyses : me::AnalysisMap{}};
  // The copy's history starts at the view's revision, not at zero, so its revisions carry on from
  // the document it was taken from.
  me::ProjectSession copy = me::new_session(
      me::new_project_history(std::make_shared<const me::DocumentState>(std::move(base)), view.status.revision));
  auto added = me::add_audio_asset_from_path(engine, copy, reference.path, cancel);
  if (!added) return failed<AlignedGuide>(added.error());
  // Copied, not moved: reference goes into the result whole, with its own analysis, while this
  // copy is given the asset id the file has just received in the copied session.
  me::AnalysisResult analysis = reference.analysis;
  analysis.asset = added->second;
  if (auto stored = me::store_analysis_api(copy, std::move(analysis), false, 0); !stored) {
    return failed<AlignedGuide>(stored.error());
  }
  me::ReferenceTrack guide;
  // Two types share this name: the engine's VocalReference holds an asset id, while the app's,
  // used for the reference parameter, holds the path and the analysis.
  guide.source = me::VocalReference{added->second};
  me::EditRequest request;
  // guide is copied into the edit because it is moved into the result afterwards.
  request.edits.emplace_back(me::edit::SetReference{guide, clip});
  if (auto set = me::apply_edit_api(copy, std::move(request)); !set) return failed<AlignedGuide>(set.error());
  // Session id, revision and clip record exactly what the stage was built on, so the receiver can
  // check that it still fits before taking the document over.
  return AlignedGuide{StagedReference{view.session_id, view.status.revision, clip, *copy.history.current,
                                      std::move(guide), std::move(reference)}};
}

}  // namespace

void ReferenceStagingJob::run(JobContext& context) && {
  report_job_progress(context.progress(), JobStage::Aligning, 0.4f);
  auto staged = staged_reference(*context.engine, view, clip, std::move(reference), context.cancel);
  JobResult<std::shared_ptr<AlignedGuide>> result;
  if (staged) {
    result = std::make_shared<AlignedGuide>(std::move(*staged));
  } else {
    result = std::unexpected(std::move(staged.error()));
  }
  if (sync_core::is_cancelled(context.cancel)) return;
  context.send(JobEvent{
      JobEvent::GuideAligned{.generation = context.generation, .result = std::move(result)}});
}

// ---- export, save and render ----

void ExportJob::run(JobContext& context) && {
  const JobProgress progress = context.progress();
  // run_export fills this as it goes. It serves twice on failure: for the text shown to the user
  // and for finding the target that failed.
  std::vector<fs::path> written_before_failure;
  auto written = run_export(*context.engine, view, targets, registry, allow_overwrite, context.cancel,
                            [&progress](float fraction) {
                              report_job_progress(progress, JobStage::Exporting, fraction);
                            },
                            &written_before_failure);
  JobResult<std::vector<fs::path>> result;
  // Stays empty on success. With three targets and one file written, the index is min(1, 2) = 1,
  // the second target; if all three were written before the error, min(3, 2) = 2 keeps the index
  // on the last one.
  fs::path failed_target;
  if (written) {
    result = std::move(*written);
  } else {
    // The user must know what is on disk already: those files stay.
    result = std::unexpected(JobError(export_failure_text(written.error(), written_before_failure), written.error()));
    // Targets are written in order: the first not written is the one that failed.
    if (!targets.empty()) failed_target = targets[std::min(written_before_failure.size(), targets.size() - 1)].path;
  }
  // Sent even when cancelled: the consumer decides what a stale export means.
  context.send(JobEvent{JobEvent::Exported{.generation = context.generation,
                                           .result = std::move(result),
                                           .target = std::move(failed_target)}});
}

// Writes a single target and answers with the same Exported event as ExportJob. There is no cancel
// check before sending, so a cancelled bounce also reports back.
void BounceJob::run(JobContext& context) && {
  // Copied up front because the path is needed twice, in the result list and as the event's
  // target. Unlike ExportJob, the target is filled in on success too.
  fs::path destination = target.path;
  const JobProgress progress = context.progress();
  auto written = bounce_audio_target(*context.engine, view, target, settings, registry, true,
                                     context.cancel, [&progress](float fraction) {
                                       report_job_progress(progress, JobStage::Exporting, fraction);
                                     });
  JobResult<std::vector<fs::path>> result;
  // Only a finished bounce has levels; on failure the optional stays empty.
  std::optional<ExportLevels> levels;
  if (written) {
    result = std::vector<fs::path>{destination};
    levels = *written;
  } else {
    result = std::unexpected(JobError(written.error()));
  }
  context.send(JobEvent{JobEvent::Exported{.generation = context.generation,
                                           .result = std::move(result),
                                           .target = std::move(destination),
                                           .levels = levels}});
}

void SaveJob::run(JobContext& context) && {
  JobResult<std::shared_ptr<SavedProject>> result;
  // The snapshot is moved into the result only after it has been written, so the receiver gets
  // back the very state that is on disk. On failure only the error is sent.
  auto written = me::write_save_snapshot(snapshot);
  if (written) {
    result = std::make_shared<SavedProject>(SavedProject{std::move(snapshot), std::move(*written)});
  } else {
    result = std::unexpected(JobError(written.error()));
  }
  // Never cancelled: a save runs to its end, and its outcome is always told.
  context.send(
      JobEvent{JobEvent::Saved{.generation = context.generation, .result = std::move(result)}});
}

namespace {

// Tells how far the original mix has come, a cell at a time (at most a hundred steps): on a
// long take it takes seconds, which the window shows while the edited mix plays on.
me::RenderedCellSink original_progress_sink(const me::SessionView& view, const me::ProjectRenderRequest& request,
                                            JobContext& context) {
  // An empty sink is returned whenever progress cannot be measured: no project, no selection, a
  // zero sample rate or an empty range. The render itself still goes ahead.
  if (!view.status.project) return {};
  // Widened to 64 bits before multiplying, so the product is not worked out in a narrower type.
  const std::uint64_t cell_frames = std::uint64_t{me::kRenderWindowSeconds} * view.status.project->render.sample_rate;
  auto selection = me::select_render_clips(*view.status.project, request);
  if (!selection || cell_frames == 0 || selection->end <= selection->start) return {};
  // Rounded up so that a last, partly filled cell counts: 25 frames in cells of 10 give (25 + 9) /
  // 10 = 3. The early return above keeps both this division and the one in the sink away from
  // zero.
  const std::uint64_t cells = (selection->end - selection->start + cell_frames - 1) / cell_frames;
  // told lives in the lambda and holds the last percent sent, so the fraction only rises. Three
  // cells report 33, 66 and 100; with 400 cells the first three come to 0 and stay silent, and the
  // fourth reports 1. context is held by reference and must outlive the render.
  return [&context, cells, told = std::uint64_t{0}](std::size_t index, const auto&) mutable {
    const std::uint64_t percent = std::min<std::uint64_t>(100, (index + 1) * 100 / cells);
    if (percent <= told) return;
    told = percent;
    context.send(JobEvent{JobEvent::OriginalProgress{.generation = context.generation,
                                                     .render_sequence = context.render_sequence,
                                                     .fraction = static_cast<float>(percent) / 100.0f}});
  };
}

}  // namespace

void RenderJob::run(JobContext& context) && {
  me::Engine& engine = *context.engine;
  const sync_core::CancelToken& cancel = context.cancel;
  // Both mixes come as cells kept mono where their sides are the same (one voice in the
  // centre): the player holds whole-take mixes (the original too once Compare asked for it),
  // and this halves them; and a render after an edit shares with the one playing every cell
  // the edit did not reach.
  std::shared_ptr<const pcm_core::CellAudio> original;
  // original_only is looked at only inside this branch, so it has no effect unless with_original
  // is set as well.
  if (with_original) {
    me::ProjectRenderRequest plain;
    plain.source = me::RenderSource::Original;
    plain.fold_identical_stereo = true;
    // No inserts are passed for the original; the edited mix below gets live_inserts(registry).
    auto mix = me::render_project_cells(engine, view, plain, std::nullopt, cancel,
                                        original_progress_sink(view, plain, context));
    // A cancelled original ends the whole job in silence. Any other failure is reported only when
    // the original is all that was asked for; otherwise original stays null and the edited mix is
    // still made.
    if (!mix && mix.error().kind == me::EngineErrorKind::Cancelled) return;
    if (original_only) {
      if (sync_core::is_cancelled(cancel)) return;
      JobEvent::Rendered rendered;
      if (mix) {
        // The pointer is copied first and moved second, so result and original share the same
        // cells. Swapping the two lines would leave result empty.
        rendered.result = mix->audio;
        rendered.original = std::move(mix->audio);
      } else {
        rendered.result = std::unexpected(JobError(mix.error()));
      }
      rendered.generation = context.generation;
      rendered.render_sequence = context.render_sequence;
      rendered.session_revision = view.status.revision;
      rendered.with_original = rendered.original_only = true;
      context.send(JobEvent{std::move(rendered)});
      return;
    }
    if (mix) original = std::move(mix->audio);
  }
  if (sync_core::is_cancelled(cancel)) return;

  me::ProjectRenderRequest edited;
  edited.source = me::RenderSource::Corrected;
  edited.fold_identical_stereo = true;
  // A render that replaces the mix playing hands its cells over as they come: the player
  // lets each old cell go once its new one is there (one that brings the original too, for
  // Compare's first use, included).
  std::vector<std::shared_ptr<const pcm_core::AudioBuffer>> made;
  me::RenderedCellSink sink;
  // Without a project or a sample rate the sink stays empty: no cells are streamed ahead, and only
  // the final result is sent.
  const std::uint32_t rate = view.status.project ? view.status.project->render.sample_rate : 0;
  if (rate != 0) {
    sink = [&](std::size_t index, std::shared_ptr<const pcm_core::AudioBuffer> cell) {
      // Takes only the next cell in line. A repeated or early index is dropped, and after a gap
      // nothing more is added, so what is streamed is always an unbroken run from cell 0.
      if (index != made.size()) return;
      made.push_back(std::move(cell));
      // Sends only at full batches. With a batch of 4, ten cells would give messages at 4 and 8,
      // and the last two arrive with the Rendered event.
      if (made.size() % kStreamedRenderCells != 0 || sync_core::is_cancelled(cancel)) return;
      JobEvent::RenderedCells cells;
      cells.generation = context.generation;
      cells.render_sequence = context.render_sequence;
      // Each message carries the whole run so far, not just the new batch, so a later one fully
      // replaces an earlier one. Only the vector of pointers is copied; the audio is shared.
      cells.cells = made;
      cells.cell_frames = std::uint64_t{me::kRenderWindowSeconds} * rate;
      cells.sample_rate = rate;
      context.send(JobEvent{std::move(cells)});
    };
  }
  auto mix = me::render_project_cells(engine, view, edited, live_inserts(registry), cancel, sink);
  // Lets go of this job's own hold on the streamed cells before the overview is computed;
  // otherwise they would be kept until the job ends.
  made.clear();
  JobEvent::Rendered rendered;
  if (!mix) {
    // The token is checked beside the error kind, so a failure of another kind that turns up after
    // cancelling is not reported either.
    if (mix.error().kind == me::EngineErrorKind::Cancelled || sync_core::is_cancelled(cancel)) return;
    rendered.result = std::unexpected(JobError(mix.error()));
  } else {
    // The workspace overview of every accepted render, made here rather than in the frame.
    if (auto overview = me::compute_cells_waveform(engine, *mix->audio, kRenderOverviewBins)) {
      // Computed before mix->audio is moved away below. If it fails, overview stays null and the
      // render is still sent.
      rendered.overview = std::make_shared<const me::Waveform>(std::move(*overview));
    }
    rendered.result = std::move(mix->audio);
  }
  if (sync_core::is_cancelled(cancel)) return;
  rendered.generation = context.generation;
  // Generation and sequence let the receiver match this event with the cells and progress sent
  // earlier by the same job.
  rendered.render_sequence = context.render_sequence;
  rendered.session_revision = view.status.revision;
  rendered.original = std::move(original);
  // Repeats what was asked for, not what came out: with_original set beside a null original means
  // that the original mix failed.
  rendered.with_original = with_original;
  context.send(JobEvent{std::move(rendered)});
}

// Sends the contour of one edit step first, then runs the render in the same job, so the drawing
// does not wait for the audio.
void ContourAndRenderJob::run(JobContext& context) && {
  // Not the render's token: the next drag step cancels this job's render, but this step's
  // contour still reaches the canvas, so a fast drag is drawn as it goes and not only when it
  // stops. A load or the hub's shut-down cancels it.
  auto rendered = me::render_clip_contour(view, contour.clip, contour.waveform.get(), context.generation_cancel);
  // A failed contour sends nothing and does not stop the render.
  if (rendered) {
    context.send(JobEvent{JobEvent::ContourRendered{
        .generation = context.generation,
        .render_sequence = context.render_sequence,
        .contour = std::make_shared<me::ContourRender>(std::move(*rendered))}});
  }
  // The view is moved only here, after the contour has used it. original_only is not passed, so
  // this path leaves it at its default.
  RenderJob{std::move(view), std::move(registry), with_original}.run(context);
}

}  // namespace merrow
