// SwiftF0Session: the SwiftF0 pitch model (version 0.3.0) loaded into an ONNX Runtime
// session on the CPU, ready for `run_swift_f0` (swift_f0_inference.hpp).
//
// The model is embedded in the program as read-only bytes; its identity (byte length and
// SHA-256) is fixed at build time and checked at every open, for the embedded bytes and for
// a model file alike. Opening binds the exact ONNX Runtime library first (onnx-core), so a
// session only ever runs on the verified library.
//
// The model's contract: inputs "audio" (float32 [1, samples], mono 16000 Hz), "fmin" and
// "fmax" (float32 scalars, Hz); outputs "pitch" (float64 [1, frames], Hz) and "confidence"
// (float32 [1, frames], 0..=1); one frame per 256 input samples, at least one.
//
// Threads: open on any thread. A session is shared (the registry lends it to analyses on
// several threads); runs take its lock a group of chunks at a time, so they interleave
// but never run the model at the same time. A run that ends abnormally while holding the lock
// poisons the session for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "onnx-core/identity.hpp"
#include "onnx-core/model_runtime_error.hpp"
#include "onnx-core/poison_mutex.hpp"
#include "pitch-core/contour/pitch_analysis_error.hpp"

struct OrtSession;

namespace pitch_core {

// InvalidInput and Inference texts of the session.
inline constexpr std::string_view kSwiftF0ThreadsReason =
    "SwiftF0 CPU thread count must be between 1 and 64";
inline constexpr std::string_view kSwiftF0NamesText =
    "SwiftF0 input or output names differ from the contract";
inline constexpr std::string_view kSwiftF0PoisonedText = "SwiftF0 session is poisoned";
// ModelUnavailable text of a build that had no model file to embed.
inline constexpr std::string_view kSwiftF0NotBuiltText =
    "the SwiftF0 model is not part of this build";

inline constexpr std::size_t kSwiftF0MaxThreads = 64;

// A model and the identity it must have. The product uses the embedded one; tests pass
// stand-in models with their own identity.
struct SwiftF0ModelAsset {
  std::span<const std::byte> bytes;  // used in place when no model file is given
  std::uint64_t expected_bytes = 0;
  std::string_view expected_sha256;  // 64 lowercase hex digits; empty: no model at all
};

// The model this build embedded; empty bytes and identity when it had none.
SwiftF0ModelAsset embedded_swift_f0_model() noexcept;

// ModelRuntimeError -> ModelUnavailable with the error's display text, so the user reads
// "pitch model unavailable: model runtime unavailable: ...".
PitchAnalysisError pitch_error_from_runtime(const onnx_core::ModelRuntimeError& error);

class SwiftF0Session {
 public:
  ~SwiftF0Session();
  SwiftF0Session(const SwiftF0Session&) = delete;
  SwiftF0Session& operator=(const SwiftF0Session&) = delete;

  // Calls fn(session) holding the session's lock and returns its result; nothing when the
  // session is poisoned. An exception escaping fn poisons the session and propagates.
  template <class F>
  std::optional<std::invoke_result_t<F&, OrtSession*>> with_session(F&& fn) {
    auto guard = lock_.lock();
    if (!guard) return std::nullopt;
    return fn(session_);
  }

  bool poisoned() const noexcept { return lock_.poisoned(); }
  // The CPU threads a run reads the model with: as many model reads run at once, each on
  // one thread of its own (the runtime itself runs every read on its caller's thread).
  std::size_t threads() const noexcept { return threads_; }
  // The model's input and output names, in the model's order (the contract's, once open).
  const std::vector<std::string>& input_names() const noexcept { return inputs_; }
  const std::vector<std::string>& output_names() const noexcept { return outputs_; }

 private:
  SwiftF0Session(OrtSession* session, std::vector<std::string> inputs,
                 std::vector<std::string> outputs, std::size_t threads) noexcept;

  onnx_core::PoisonMutex lock_;
  OrtSession* session_ = nullptr;  // owned
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  std::size_t threads_ = 1;

  friend std::expected<std::shared_ptr<SwiftF0Session>, PitchAnalysisError>
  open_swift_f0_session_with(const SwiftF0ModelAsset& asset,
                             const onnx_core::OnnxRuntimeIdentity& runtime,
                             const std::optional<std::filesystem::path>& model_path,
                             std::size_t threads);
};

// Opens a session of the embedded model, or of `model_path` when given, whose runs read
// with `threads` CPU threads. Small reads side by side use the cores far better than one
// read split across them, so the runtime gets one intra-op thread and the run starts
// the reads (swift_f0_inference.hpp). In this order, the first failure ending it:
// 1. threads 0 or above 64: InvalidInput "SwiftF0 CPU thread count must be between 1 and 64";
// 2. the model file is read, at most one byte beyond the expected length (open or read
//    failure: ModelUnavailable "{path}: {system error}"); a length other than expected:
//    ModelIdentity;
// 3. a SHA-256 other than expected: ModelIdentity;
// 4. bind the exact ONNX Runtime library `runtime`, 5. CPU session options (one intra-op
//    thread): their failure is ModelUnavailable with the runtime error's display text;
// 6. the CPU arena and memory pattern on, intra-op threads may not spin, 7. the session is
//    created in memory from the verified bytes in the form swift_f0_graph.hpp gives them
//    (the same readings, fewer sums): failures are Inference with ONNX Runtime's text;
// 8. the model's inputs must be exactly "audio", "fmin", "fmax" and its outputs "pitch",
//    "confidence", in order: otherwise Inference "SwiftF0 input or output names differ
//    from the contract".
// A build without the model gives ModelUnavailable "the SwiftF0 model is not part of this
// build" after step 1.
std::expected<std::shared_ptr<SwiftF0Session>, PitchAnalysisError> open_swift_f0_session(
    const onnx_core::OnnxRuntimeIdentity& runtime,
    const std::optional<std::filesystem::path>& model_path, std::size_t threads);

// The same with another model asset in place of the embedded one.
std::expected<std::shared_ptr<SwiftF0Session>, PitchAnalysisError> open_swift_f0_session_with(
    const SwiftF0ModelAsset& asset, const onnx_core::OnnxRuntimeIdentity& runtime,
    const std::optional<std::filesystem::path>& model_path, std::size_t threads);

}  // namespace pitch_core
