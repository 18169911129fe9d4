// The analysis the jobs run on an audio asset of the project: the engine's pipeline
// (decoded PCM, pitch track, note spectra, notes, each looked up in the engine's caches and
// computed only on a miss), with the model detector tried first and YIN after it fails.
//
// Threads: a job thread. The caches are shared with every other job and the engine.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "merrow-app/jobs.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/domain/change_set.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow {

// The import, reference-guide and pitch-cache jobs' request: 46.875 to 2093.75 Hz,
// confidence 0.5, level -65 dBFS, isolated errors repaired.
merrow_engine::AnalysisRequest default_analysis_request(merrow_engine::DetectorKind detector);

struct FallbackAnalysis {
  merrow_engine::ChangeSet change_set;
  // Set when YIN made the analysis: the model detector was unavailable or failed.
  bool fallback = false;
  // Why the model detector was not used (its failure's text on one line, or that no runtime
  // was found); absent when it made the analysis.
  std::optional<std::string> fallback_reason;
};

// Analyses the asset and stores the result in the session: with the model detector when its
// runtime is there, then with YIN when that attempt failed for any reason but a
// cancellation (a cancelled attempt ends the whole operation). With `progress` (the import
// job's), detection is reported at stage Analysing as done / total; the YIN attempt reports
// from the start again.
std::expected<FallbackAnalysis, merrow_engine::EngineError> analyse_asset_with_fallback(
    merrow_engine::Engine& engine, merrow_engine::ProjectSession& session,
    const merrow_engine::AssetId& asset, const sync_core::CancelToken& cancel,
    const JobProgress& progress = {});

}  // namespace merrow
