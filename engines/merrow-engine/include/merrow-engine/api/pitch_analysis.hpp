// Import and pitch analysis: an imported asset becomes its AnalysisResult (the pitch track
// of YIN or SwiftF0 and the notes segmented from it), cached under versioned keys and
// stored in the session.
//
// The headless imports (acceptance run, demo take) use SwiftF0 when an ONNX Runtime
// library can be located and its analysis succeeds, YIN otherwise; a cancellation during
// the SwiftF0 attempt ends the import without the fallback.
//
// Threads: analyses run on job threads and may run in parallel. The SwiftF0 detector is
// shared; its session serialises inference. The engine's detector lock is held while the
// slot is read or filled, so concurrent first requests build one session.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/context/pitch_detector.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/domain/change_set.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "pitch-core/notes/note_segmentation.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kUnknownAssetText = "unknown project asset";
inline constexpr std::string_view kDetectorPoisonedText = "detector registry is poisoned";
// The fall-back reason when the engine's hook says no runtime is there (the locator's own
// error text otherwise).
inline constexpr std::string_view kNoOnnxRuntimeText = "no ONNX Runtime library was found";

// The YIN detector (stateless).
std::shared_ptr<PitchDetector> yin_pitch_detector();

struct AnalysisRequest {
  pitch_core::PitchDetectionSettings detection;
  DetectorKind detector = DetectorKind::Yin;
};

// The headless imports' settings (the field defaults) and the note segmentation of every
// analysis here: 3 frames, 75 cents, 7 dB.
pitch_core::PitchDetectionSettings headless_detection_settings() noexcept;
pitch_core::NoteSegmentationSettings analysis_segmentation_settings() noexcept;

struct ImportAnalysis {
  DetectorKind detector = DetectorKind::Yin;
  ChangeSet change_set;
  // Why SwiftF0 was not used (the locator's or the failed attempt's error text, on one
  // line); absent when SwiftF0 made the analysis. The program and the window show it.
  std::optional<std::string> fallback_reason;
};

// The one line that tells the user YIN stands in for SwiftF0, without a line feed:
// "Pitch detection: SwiftF0 is unavailable (<reason>); using YIN."
std::string detector_fallback_line(std::string_view reason);

bool onnx_runtime_available(const Engine& engine);

std::shared_ptr<const AnalysisResult> find_asset_analysis(const SessionView& view,
                                                          const AssetId& asset);

std::expected<std::shared_ptr<PitchDetector>, EngineError> acquire_pitch_detector(
    Engine& engine, DetectorKind kind);

// `progress` sees the detector's (frames done, frames total); a pitch track found in the
// cache is reported once, as complete.
std::expected<AnalysisResult, EngineError> analyse_asset(
    Engine& engine, const SessionView& view, const AssetId& asset,
    const AnalysisRequest& request, const pitch_core::NoteSegmentationSettings& segmentation,
    const sync_core::CancelToken& cancel, const pitch_core::PitchProgress& progress);

// Analyses against a fresh view and stores the result, expecting the view's revision:
// an edit committed meanwhile makes the store fail with the session's Revision error.
std::expected<ChangeSet, EngineError> analyse_and_store(Engine& engine, ProjectSession& session,
                                                        const AssetId& asset,
                                                        const AnalysisRequest& request,
                                                        const sync_core::CancelToken& cancel,
                                                        const pitch_core::PitchProgress& progress);

std::expected<ImportAnalysis, EngineError> analyse_imported_asset(
    Engine& engine, ProjectSession& session, const AssetId& asset,
    const sync_core::CancelToken& cancel);

}  // namespace merrow_engine
