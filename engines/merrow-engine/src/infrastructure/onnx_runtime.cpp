/*
 * Turns engine settings into an ONNX Runtime identity and then, on top of it, a shared SwiftF0
 * session, stopping at the first failure; errors of the libraries underneath are converted, so
 * callers see only EngineError.
 */
#include "merrow-engine/infrastructure/onnx_runtime.hpp"

#include <utility>

#include "merrow-engine/domain/engine_error.hpp"
#include "onnx-core/runtime_locator.hpp"

namespace merrow_engine {

std::expected<onnx_core::OnnxRuntimeIdentity, EngineError> onnx_runtime_candidates(
    const EngineSettings& settings) {
  const auto inputs = onnx_core::OnnxRuntimeLocatorInputs::from_process(settings.onnx_runtime_path,
                                                                          settings.onnx_runtime_origin);
  auto bound = onnx_core::onnx_runtime_candidates(inputs);
  if (!bound) {
    // Two conversions in a row: runtime error to pitch error, then pitch error to EngineError.
    return std::unexpected(EngineError::from(pitch_core::pitch_error_from_runtime(bound.error())));
  }
  return std::move(*bound);
}

std::expected<std::shared_ptr<pitch_core::SwiftF0Session>, EngineError> open_swift_f0_detector(
    const EngineSettings& settings) {
  auto runtime = onnx_runtime_candidates(settings);
  // Already an EngineError, so it passes on unconverted.
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto session = pitch_core::open_swift_f0_session(*runtime, settings.swift_f0_model_path,
                                                   static_cast<std::size_t>(settings.swift_f0_threads));
  if (!session) return std::unexpected(engine_error_from_pitch(std::move(session.error())));
  return std::move(*session);
}

}  // namespace merrow_engine
