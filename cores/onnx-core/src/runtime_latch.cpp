/*
 * Ties its owner to one ONNX Runtime library: the first request records the path, a successful
 * load records the whole identity, and from then on anything different is refused. The lock is
 * held across the load, so concurrent callers wait and then see its outcome. Nothing here clears
 * the path or the identity once set.
 */
#include "runtime_latch.hpp"

#include <string>

#include "onnx-core/path_text.hpp"

namespace onnx_core {

namespace {

ModelRuntimeError poisoned_error() {
  return ModelRuntimeError::unavailable("exact ONNX Runtime ownership lock was poisoned");
}

}  // namespace

std::expected<void, ModelRuntimeError> OnnxRuntimeLatch::latch_and_load(
    const OnnxRuntimeIdentity& expected, const RuntimeLoader& load) noexcept {
  try {
    auto guard = mutex_.lock();
    if (!guard) return std::unexpected(poisoned_error());

    if (bound_) {
      // Paths are compared by component, so "/a//b" and "/a/./b" count as the same; links and ".."
      // are not resolved.
      if (bound_->bytes == expected.bytes && same_path(bound_->path, expected.path) &&
          bound_->sha256 == expected.sha256) {
        return {};
      }
      return std::unexpected(ModelRuntimeError::unavailable(
          "ONNX Runtime is already bound to " + display_path(bound_->path) +
          "; refusing different exact library " + display_path(expected.path)));
    }

    // Recorded before loading, so a failed load still ties the process to this path.
    if (!latched_path_) {
      latched_path_ = expected.path;
    } else if (!same_path(*latched_path_, expected.path)) {
      return std::unexpected(ModelRuntimeError::unavailable(
          "ONNX Runtime library path is already latched to " + display_path(*latched_path_) +
          "; refusing different exact library " + display_path(expected.path)));
    }

    // A retry after a failed load comes through here again. Only its path has to match the earlier
    // attempt.
    auto created = load(expected);
    if (!created) return std::unexpected(std::move(created.error()));
    // False means an environment existed that this latch did not create, so the library behind it
    // is unknown. The identity stays unbound while the path stays latched.
    if (!*created) {
      return std::unexpected(ModelRuntimeError::unavailable(
          "ONNX Runtime was initialized outside the exact runtime boundary before " +
          display_path(expected.path)));
    }
    bound_ = expected;
    return {};
  } catch (...) {
    // Thrown while the lock was held: the guard poisoned it on the way out.
    if (mutex_.poisoned()) return std::unexpected(poisoned_error());
    return std::unexpected(
        ModelRuntimeError::unavailable("exact ONNX Runtime latch could not be taken"));
  }
}

std::optional<OnnxRuntimeIdentity> OnnxRuntimeLatch::bound() {
  // A poisoned lock gives the same empty answer as no binding; poisoned() tells them apart.
  auto guard = mutex_.lock();
  if (!guard) return std::nullopt;
  return bound_;
}

std::optional<std::filesystem::path> OnnxRuntimeLatch::latched_path() {
  auto guard = mutex_.lock();
  if (!guard) return std::nullopt;
  return latched_path_;
}

OnnxRuntimeLatch& process_latch() {
  // Never freed: the latch outlives every session, also those released at exit.
  static OnnxRuntimeLatch* latch = new OnnxRuntimeLatch;
  return *latch;
}

}  // namespace onnx_core
