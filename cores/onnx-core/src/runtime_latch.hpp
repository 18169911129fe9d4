// The latch that ties a process to one ONNX Runtime library file. The process has one
// (`process_latch()`); tests make their own with a stand-in loader.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "onnx-core/identity.hpp"
#include "onnx-core/model_runtime_error.hpp"
#include "onnx-core/poison_mutex.hpp"

namespace onnx_core {

// Loads the verified library; true when this load created the environment, false when
// one existed already.
using RuntimeLoader =
    std::function<std::expected<bool, ModelRuntimeError>(const OnnxRuntimeIdentity&)>;

class OnnxRuntimeLatch {
 public:
  // The second half of a bind, all under the lock: refuse when poisoned; accept an
  // identical bound identity without loading; refuse another identity; record the path
  // before the first load (a failed load keeps it latched); load; bind only when this load
  // created the environment. An exception escaping while the lock is held poisons the
  // latch and is reported as the poisoned message.
  std::expected<void, ModelRuntimeError> latch_and_load(const OnnxRuntimeIdentity& expected,
                                                        const RuntimeLoader& load) noexcept;

  std::optional<OnnxRuntimeIdentity> bound();
  std::optional<std::filesystem::path> latched_path();
  bool poisoned() const noexcept { return mutex_.poisoned(); }

 private:
  PoisonMutex mutex_;
  std::optional<OnnxRuntimeIdentity> bound_;           // guarded by mutex_
  std::optional<std::filesystem::path> latched_path_;  // guarded by mutex_
};

// The one latch of the process; never destroyed.
OnnxRuntimeLatch& process_latch();

}  // namespace onnx_core
