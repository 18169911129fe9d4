/*
 * Draws the pitch contour of a clip, and builds a complete demo session around the bundled vocal.
 * The demo runs as a chain in which each step needs the one before: write the file, add it as an
 * asset, place it on a track, analyse it, draw the contour, and tune to the key found there. The
 * contour is then drawn a second time, because the first one predates the tuning.
 */
#include "merrow-engine/api/demo_take.hpp"

#include <string>
#include <utility>

#include "harmony-core/targets.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"

namespace merrow_engine {

namespace {

EngineError demo_take_project_error(ProjectError error) {
  return EngineError::from(std::move(error));
}

}  // namespace

std::expected<ContourRender, EngineError> render_clip_contour(const SessionView& view,
                                                              const ClipId& clip,
                                                              const Waveform* waveform,
                                                              const sync_core::CancelToken& cancel) {
  // A view without a project gives an empty result, so it ends in the same error as an unknown
  // clip. The pointers found here reach into the view's project.
  const ClipOnTrack found =
      view.status.project ? find_clip_on_track(*view.status.project, clip) : ClipOnTrack{};
  if (found.clip == nullptr) {
    return std::unexpected(EngineError::invalid_input(std::string(kContourClipMissingText)));
  }
  const auto analysis = find_asset_analysis(view, found.clip->asset);
  if (analysis == nullptr) {
    return std::unexpected(EngineError::invalid_input(std::string(kContourNoAnalysisText)));
  }
  return render_contour(*view.status.project, *found.track, *found.clip, *analysis, waveform, cancel);
}

harmony_core::Scale demo_scale_from_key(const ContourKey& key) noexcept {
  // The best key comes first, then the front candidate, and null when there is neither.
  const ContourKeyCandidate* chosen =
      key.best ? &*key.best : (key.candidates.empty() ? nullptr : &key.candidates.front());
  // The comparison is negated so that a NaN score also fails it. No key or a weak one gives the
  // chromatic scale, which does not favour any key.
  if (chosen == nullptr || !(chosen->score >= kDemoKeyMinScore)) {
    return harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Chromatic);
  }
  const auto kind = chosen->mode == harmony_core::KeyMode::Major ? harmony_core::ScaleKind::Major
                                                                 : harmony_core::ScaleKind::Minor;
  return harmony_core::Scale::of(harmony_core::pitch_class_from_index(chosen->tonic), kind);
}

// A failure at any step but the tuning returns its error and drops the session; the vocal file
// already written stays in the folder.
std::expected<DemoTake, EngineError> import_demo_take(Engine& engine,
                                                      const std::filesystem::path& demo_folder,
                                                      const sync_core::CancelToken& cancel) {
  auto path = write_demo_vocal(demo_folder);
  if (!path) return std::unexpected(std::move(path.error()));

  auto session = new_project_session(std::string(kDemoProjectName), kDemoProjectRate);
  if (!session) return std::unexpected(demo_take_project_error(std::move(session.error())));
  auto added = add_audio_asset_api(*session, *path, engine, cancel);
  if (!added) return std::unexpected(demo_take_project_error(std::move(added.error())));
  const AssetId asset_id = added->second;
  auto asset = find_document_asset(*session, asset_id);
  if (!asset) return std::unexpected(EngineError::invalid_input(std::string(kDemoAssetMissingText)));

  Track track = new_track(std::string(kDemoTrackName));
  // The ids are copied out now because the track and clip are moved into the edits below, and
  // later steps still need them.
  const TrackId track_id = track.id;
  Clip clip = new_clip(*asset, std::string(kDemoClipName), 0);
  const ClipId clip_id = clip.id;
  EditRequest build;
  build.expected_revision = session->history.revision;
  // The track has to be added before the clip, which refers to it by id.
  build.edits.push_back(edit::AddTrack{std::move(track)});
  build.edits.push_back(edit::AddClip{std::move(clip), track_id});
  build.edits.push_back(edit::SetProjectCorrection{pitch_core::CorrectionParams{}});
  if (auto built = apply_edit_api(*session, std::move(build)); !built) {
    return std::unexpected(demo_take_project_error(std::move(built.error())));
  }

  // render_clip_contour refuses a clip whose asset has no analysis, so this must come before the
  // first contour.
  auto analysed = analyse_imported_asset(engine, *session, asset_id, cancel);
  if (!analysed) return std::unexpected(std::move(analysed.error()));

  auto waveform = source_waveform(engine, *path, kDemoWaveformBins, cancel);
  if (!waveform) return std::unexpected(std::move(waveform.error()));

  // This contour serves only to supply the key for the tuning.
  auto first = render_clip_contour(session_view(*session), clip_id, &*waveform, cancel);
  if (!first) return std::unexpected(std::move(first.error()));

  TuningSettings tuning;
  tuning.concert_pitch = harmony_core::ConcertPitch::standard();
  tuning.rules = harmony_core::target_rules_for_scale(demo_scale_from_key(first->key));
  tuning.automatic = true;
  EditRequest tune;
  // Read again, because the build edits were applied since the last request was made.
  tune.expected_revision = session->history.revision;
  tune.edits.push_back(edit::SetTuning{std::move(tuning)});
  (void)apply_edit_api(*session, std::move(tune));  // a refused tuning leaves the default

  // Comes after the last edit, so that the reset covers both the build and the tuning.
  reset_history_api(*session);

  // Uses a fresh view, taken after the tuning, so the contour returned belongs to the session as
  // it is handed over.
  auto contour = render_clip_contour(session_view(*session), clip_id, &*waveform, cancel);
  if (!contour) return std::unexpected(std::move(contour.error()));

  // The session is moved away here, so everything drawn from it has to be finished by now.
  DemoTake take{std::move(*session), std::move(*path), std::move(*waveform), std::move(*contour),
                track_id, clip_id, asset_id, analysed->detector,
                std::move(analysed->fallback_reason)};
  return take;
}

}  // namespace merrow_engine
