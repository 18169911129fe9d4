// The pitch contour of a clip for the canvas, and the demo take: a complete, analysed and
// tuned one-clip project built from the vocal that ships inside the program, opened when
// the application starts without a file.
//
// Threads: background job threads; the demo take owns its new session until it returns it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "harmony-core/scale.hpp"
#include "merrow-engine/context/detection_settings.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/service/render/contour.hpp"
#include "merrow-engine/service/waveform.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kContourClipMissingText = "clip not found in project";
inline constexpr std::string_view kContourNoAnalysisText = "clip asset has not been analyzed yet";
inline constexpr std::string_view kDemoAssetMissingText = "demo asset missing after import";

inline constexpr std::string_view kDemoProjectName = "Starlight Vocal Take";
inline constexpr std::string_view kDemoTrackName = "Lead Vocal";
inline constexpr std::string_view kDemoClipName = "Starlight Take";
inline constexpr std::uint32_t kDemoProjectRate = 44100;
inline constexpr std::uint64_t kDemoWaveformBins = 420;
// The score a key candidate needs before the demo adopts its scale.
inline constexpr float kDemoKeyMinScore = 0.45f;

// The contour of a clip of the view's project (its first match, tracks in order).
// InvalidInput kContourClipMissingText / kContourNoAnalysisText before anything is
// rendered; otherwise render_contour's result.
std::expected<ContourRender, EngineError> render_clip_contour(const SessionView& view,
                                                              const ClipId& clip,
                                                              const Waveform* waveform,
                                                              const sync_core::CancelToken& cancel);

// The demo's scale from a contour's key: the confident best key, else the first candidate;
// major or minor on its tonic when harmony-core's score for it is at least 0.45, else
// chromatic on C. (The estimate's own confidence, best minus second over best, stays small
// for any tune whose relative minor shares its pitch classes, so it cannot be the gate.)
harmony_core::Scale demo_scale_from_key(const ContourKey& key) noexcept;

struct DemoTake {
  ProjectSession session;
  std::filesystem::path demo_path;
  Waveform waveform;  // 420 bins
  ContourRender contour;
  TrackId track;
  ClipId clip;
  AssetId asset;
  DetectorKind detector = DetectorKind::Yin;
  std::optional<std::string> detector_fallback;  // why YIN stands in for SwiftF0
};

// Writes the demo vocal into `demo_folder`, builds the project "Starlight Vocal Take"
// (44100 Hz) with the track "Lead Vocal" and the clip "Starlight Take", analyses it
// (SwiftF0 when available, else YIN), tunes it to the scale of its key and renders its
// contour. The session has no undo history and is not dirty. The first failing step's
// error is returned; only the tuning edit may fail silently.
std::expected<DemoTake, EngineError> import_demo_take(Engine& engine,
                                                      const std::filesystem::path& demo_folder,
                                                      const sync_core::CancelToken& cancel);

}  // namespace merrow_engine
