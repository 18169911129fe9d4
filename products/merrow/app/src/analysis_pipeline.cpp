/*
 * Analyses an asset's pitch with the SwiftF0 model when the ONNX runtime is available, and with
 * Yin when it is not or when the model run fails. The result carries a fallback flag and the
 * reason as one line, so the caller can tell which way was taken.
 */
#include "merrow-app/analysis_pipeline.hpp"

#include <string>
#include <utility>

namespace merrow {

namespace {

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

merrow_engine::AnalysisRequest default_analysis_request(merrow_engine::DetectorKind detector) {
  return merrow_engine::AnalysisRequest{merrow_engine::headless_detection_settings(), detector};
}

std::expected<FallbackAnalysis, merrow_engine::EngineError> analyse_asset_with_fallback(
    merrow_engine::Engine& engine, merrow_engine::ProjectSession& session,
    const merrow_engine::AssetId& asset, const sync_core::CancelToken& cancel,
    const JobProgress& progress) {
  using merrow_engine::DetectorKind;
  const bool model_available = merrow_engine::onnx_runtime_available(engine);
  std::string reason(merrow_engine::kNoOnnxRuntimeText);
  if (model_available) {
    auto model = merrow_engine::analyse_and_store(engine, session, asset,
                                                  default_analysis_request(DetectorKind::SwiftF0),
                                                  cancel, progress.observer(JobStage::Analysing));
    if (model) return FallbackAnalysis{std::move(*model), false, std::nullopt};
    // A cancel ends the whole analysis: taken as an ordinary failure it would start Yin. The token
    // is asked too, in case the run ended with another error after the cancel.
    if (model.error().kind == merrow_engine::EngineErrorKind::Cancelled ||
        sync_core::is_cancelled(cancel)) {
      return std::unexpected(merrow_engine::EngineError::cancelled());
    }
    reason = one_line(model.error().display());
  }
  auto yin = merrow_engine::analyse_and_store(engine, session, asset,
                                              default_analysis_request(DetectorKind::Yin), cancel,
                                              progress.observer(JobStage::Analysing));
  // Nothing is left to try after Yin, so its error goes to the caller as it is.
  if (!yin) return std::unexpected(std::move(yin.error()));
  return FallbackAnalysis{std::move(*yin), true, std::move(reason)};
}

}  // namespace merrow
