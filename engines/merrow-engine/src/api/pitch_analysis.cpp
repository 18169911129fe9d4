/*
 * Turns an audio asset into a pitch track and notes, and stores the result in a session when
 * asked. The path runs from settings check to detector, pitch cache or decode and detection, then
 * notes, with the source file opened once at the start and again at the end. An import tries
 * SwiftF0 first and falls back to YIN, carrying the reason along. SwiftF0 detectors are shared
 * between requests through a slot in the engine that a lock guards, while YIN takes neither.
 */
#include "merrow-engine/api/pitch_analysis.hpp"

#include <string>
#include <utility>

#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/infrastructure/onnx_runtime.hpp"
#include "merrow-engine/service/analysis_artifacts.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "onnx-core/runtime_locator.hpp"
#include "pitch-core/contour/swift_f0_inference.hpp"

namespace merrow_engine {

namespace {

class YinDetector final : public PitchDetector {
 public:
  DetectorKind kind() const noexcept override { return DetectorKind::Yin; }
  std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError> detect(
      const pcm_core::AudioBuffer& audio, const pitch_core::PitchDetectionSettings& settings,
      const sync_core::CancelToken& cancel, const pitch_core::PitchProgress& progress) override {
    return pitch_core::run_yin_detection(audio, settings, cancel, progress);
  }
};

class SwiftF0Detector final : public PitchDetector {
 public:
  // The session is shared and must not be null, since detect dereferences it unchecked.
  explicit SwiftF0Detector(std::shared_ptr<pitch_core::SwiftF0Session> session)
      : session_(std::move(session)) {}
  DetectorKind kind() const noexcept override { return DetectorKind::SwiftF0; }
  std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError> detect(
      const pcm_core::AudioBuffer& audio, const pitch_core::PitchDetectionSettings& settings,
      const sync_core::CancelToken& cancel, const pitch_core::PitchProgress& progress) override {
    return pitch_core::run_swift_f0(*session_, audio, settings, cancel, progress);
  }

 private:
  std::shared_ptr<pitch_core::SwiftF0Session> session_;
};

// A hook, when set, answers for both kinds. What it returns may report another kind than the one
// asked for, which is why analyse_asset takes the kind for its cache key from the detector itself.
std::expected<std::shared_ptr<PitchDetector>, EngineError> build_detector(Engine& engine,
                                                                          DetectorKind kind) {
  if (engine.hooks.build_detector) return engine.hooks.build_detector(kind);
  if (kind == DetectorKind::Yin) return yin_pitch_detector();
  auto session = open_swift_f0_detector(engine.settings());
  if (!session) return std::unexpected(std::move(session.error()));
  return std::make_shared<SwiftF0Detector>(std::move(*session));
}

// Error texts may span lines; the user sees the reason inside one line.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace

std::shared_ptr<PitchDetector> yin_pitch_detector() { return std::make_shared<YinDetector>(); }

// An import uses this one set for the SwiftF0 attempt and for the YIN fallback. The values are
// hashed into the pitch key, so changing one means tracks cached under the old values are no
// longer found.
pitch_core::PitchDetectionSettings headless_detection_settings() noexcept {
  return pitch_core::PitchDetectionSettings{46.875f, 2093.75f, 0.5f, -65.0f, true};
}

// analyse_and_store passes these for whatever detector ran, so stored notes are cut by the same
// rules whether they came from SwiftF0 or YIN.
pitch_core::NoteSegmentationSettings analysis_segmentation_settings() noexcept {
  return pitch_core::NoteSegmentationSettings{3, 75.0f, 7.0f};
}

bool onnx_runtime_available(const Engine& engine) {
  if (engine.hooks.onnx_runtime_found) return engine.hooks.onnx_runtime_found();
  return onnx_core::onnx_runtime_available(
      onnx_core::OnnxRuntimeLocatorInputs::from_process(engine.settings().onnx_runtime_path,
                                                       engine.settings().onnx_runtime_origin));
}

// Returns null both when the view has no analysis map and when the map has no entry for the asset;
// callers cannot tell the two apart.
std::shared_ptr<const AnalysisResult> find_asset_analysis(const SessionView& view,
                                                          const AssetId& asset) {
  if (view.analyses == nullptr) return nullptr;
  const auto it = view.analyses->find(asset);
  return it == view.analyses->end() ? nullptr : it->second;
}

std::expected<std::shared_ptr<PitchDetector>, EngineError> acquire_pitch_detector(
    Engine& engine, DetectorKind kind) {
  // YIN loads no model, so there is nothing worth sharing and the lock is not taken.
  if (kind == DetectorKind::Yin) return build_detector(engine, kind);
  // The guard is held while the detector is built. A second request arriving meanwhile waits and
  // then finds the first one's detector in the slot, instead of loading the model twice.
  auto guard = engine.detector_lock.lock();
  if (!guard) return std::unexpected(EngineError::invalid_input(std::string(kDetectorPoisonedText)));
  // The slot does not keep the detector alive. Once the last request drops its pointer this comes
  // back null and the model is loaded again.
  if (auto shared = engine.detector_slot.lock()) return shared;
  auto built = build_detector(engine, kind);
  if (!built) return built;  // the slot stays empty: the next request tries again
  engine.detector_slot = *built;
  return built;
}

std::expected<AnalysisResult, EngineError> analyse_asset(
    Engine& engine, const SessionView& view, const AssetId& asset_id,
    const AnalysisRequest& request, const pitch_core::NoteSegmentationSettings& segmentation,
    const sync_core::CancelToken& cancel, const pitch_core::PitchProgress& progress) {
  // Bad settings are turned down before the asset is looked up, a file is opened or a model is
  // loaded.
  if (auto valid = pitch_core::validate_pitch_detection_settings(request.detection); !valid) {
    return std::unexpected(engine_error_from_pitch(std::move(valid.error())));
  }
  const AudioAsset* asset = find_view_asset(view, asset_id);
  if (asset == nullptr) return std::unexpected(EngineError::invalid_input(std::string(kUnknownAssetText)));
  // The opened asset is dropped at once; the call only asks whether it can be opened. The same
  // question is put again after the analysis.
  if (auto opened = open_project_asset(view, asset_id, cancel); !opened) {
    return std::unexpected(EngineError::from(std::move(opened.error())));
  }
  // The detector is needed even when the pitch track turns out to be cached, because its kind is
  // part of the key. A model that fails to load therefore ends the request before the cache is
  // asked.
  auto detector = acquire_pitch_detector(engine, request.detector);
  if (!detector) return std::unexpected(std::move(detector.error()));

  // The key names the detector that actually runs.
  auto pitch_key = hash_pitch_key(kPitchKeyTag, asset->fingerprint, asset->sample_rate,
                                  (*detector)->kind(), request.detection);
  if (!pitch_key) return std::unexpected(EngineError::from(std::move(pitch_key.error())));
  auto& tracks = engine.analysis.pitch_tracks;
  std::shared_ptr<const pitch_core::PitchTrack> track = artifact_cache_get_pitch(tracks, *pitch_key);
  std::shared_ptr<const pcm_core::AudioBuffer> decoded;
  if (track == nullptr) {
    auto audio = decode_source(engine, view, *asset, cancel, progress);
    if (!audio) return std::unexpected(std::move(audio.error()));
    // Kept so that the notes step is handed the audio already decoded here. After a cache hit it
    // stays null.
    decoded = *audio;
    auto detected = (*detector)->detect(**audio, request.detection, cancel, progress);
    detector->reset();  // the notes need no model: its memory goes now if no one else runs it
    if (!detected) return std::unexpected(engine_error_from_pitch(std::move(detected.error())));
    // A cancel raised during detection ends the request here, before the track reaches the cache.
    if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    track = std::make_shared<const pitch_core::PitchTrack>(std::move(*detected));
    artifact_cache_put_pitch(tracks, *pitch_key, track, pitch_track_charge(*track));
  } else if (progress) {
    // The cached track is the detection, done at once.
    progress(track->frames.size(), track->frames.size());
  }

  const SourceRequest source{engine, view, *asset, cancel, std::move(decoded)};
  auto notes = cached_notes_analysis(source, *pitch_key, *track, segmentation);
  if (!notes) return std::unexpected(std::move(notes.error()));

  // The file must not have changed while it was analysed.
  if (auto reopened = open_project_asset(view, asset_id, cancel); !reopened) {
    return std::unexpected(EngineError::from(std::move(reopened.error())));
  }
  // Track and notes are copied out, because the shared objects may still belong to the caches.
  return AnalysisResult{asset->id, asset->fingerprint, *track, **notes};
}

std::expected<ChangeSet, EngineError> analyse_and_store(Engine& engine, ProjectSession& session,
                                                        const AssetId& asset,
                                                        const AnalysisRequest& request,
                                                        const sync_core::CancelToken& cancel,
                                                        const pitch_core::PitchProgress& progress) {
  // The snapshot is taken before the analysis, and its revision goes to the store below. The check
  // is thus made against the state the analysis started from, not the state at the time of
  // storing.
  const SessionView view = session_view(session);
  auto result = analyse_asset(engine, view, asset, request, analysis_segmentation_settings(),
                              cancel, progress);
  if (!result) return std::unexpected(std::move(result.error()));
  auto stored = store_analysis_api(session, std::move(*result), true, view.status.revision);
  if (!stored) return std::unexpected(EngineError::from(std::move(stored.error())));
  return std::move(*stored);
}

// Each line break becomes one space, so a reason of two lines "no model" and "found" reads "(no
// model found)"; a CR LF pair leaves two spaces.
std::string detector_fallback_line(std::string_view reason) {
  return "Pitch detection: SwiftF0 is unavailable (" + one_line(reason) + "); using YIN.";
}

std::expected<ImportAnalysis, EngineError> analyse_imported_asset(
    Engine& engine, ProjectSession& session, const AssetId& asset,
    const sync_core::CancelToken& cancel) {
  AnalysisRequest request{headless_detection_settings(), DetectorKind::SwiftF0};
  std::string reason;
  bool runtime_found = false;
  if (engine.hooks.onnx_runtime_found) {
    // The hook answers only yes or no, so a fixed text serves as the reason. The other branch
    // keeps the error of the search itself.
    runtime_found = engine.hooks.onnx_runtime_found();
    if (!runtime_found) reason = std::string(kNoOnnxRuntimeText);
  } else {
    auto located = onnx_runtime_candidates(engine.settings());
    runtime_found = located.has_value();
    if (!located) reason = located.error().display();
  }
  if (runtime_found) {
    auto swift = analyse_and_store(engine, session, asset, request, cancel, {});
    if (swift) return ImportAnalysis{DetectorKind::SwiftF0, std::move(*swift), std::nullopt};
    // A cancel must not start the fallback. Other SwiftF0 failures go on to YIN, and if that fails
    // too, the caller gets the YIN error.
    if (swift.error().kind == EngineErrorKind::Cancelled) return std::unexpected(std::move(swift.error()));
    reason = swift.error().display();
  }
  request.detector = DetectorKind::Yin;
  auto yin = analyse_and_store(engine, session, asset, request, cancel, {});
  if (!yin) return std::unexpected(std::move(yin.error()));
  return ImportAnalysis{DetectorKind::Yin, std::move(*yin), one_line(reason)};
}

}  // namespace merrow_engine
