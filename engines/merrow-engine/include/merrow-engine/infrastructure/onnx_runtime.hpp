// The engine's side of the ONNX Runtime locator: the search of onnx-core driven by the
// engine settings (the user's library first, then ORT_DYLIB_PATH, then the installation's
// folders), its outcome as an engine error, and the SwiftF0 session opened on the bound
// runtime.
//
// Nothing is cached here: a later call searches again (the binding itself is once per
// process, so once bound every call finds the same library).
#pragma once

#include <expected>
#include <memory>

#include "merrow-engine/context/engine.hpp"
#include "onnx-core/identity.hpp"
#include "pitch-core/contour/swift_f0_session.hpp"

namespace merrow_engine {

// Searches, measures and binds. A failed search ends with ". Supply an ONNX Runtime library
// via swift_f0.onnx_runtime or --ort-library." Failures are Analysis errors carrying the
// model runtime error.
std::expected<onnx_core::OnnxRuntimeIdentity, EngineError> onnx_runtime_candidates(
    const EngineSettings& settings);

// The runtime above, then a SwiftF0 session with the settings' model path and thread
// count; a cancelled open is Cancelled.
std::expected<std::shared_ptr<pitch_core::SwiftF0Session>, EngineError> open_swift_f0_detector(
    const EngineSettings& settings);

}  // namespace merrow_engine
