/*
 * Builds the two kinds of model runtime error and renders them as one line of text: a prefix
 * chosen by the kind, then the stored message.
 */
#include "onnx-core/model_runtime_error.hpp"

#include <utility>

namespace onnx_core {

ModelRuntimeError ModelRuntimeError::unavailable(std::string message) {
  ModelRuntimeError e;
  e.kind = ModelRuntimeErrorKind::Unavailable;
  e.message = std::move(message);
  return e;
}

ModelRuntimeError ModelRuntimeError::io(std::error_code code) {
  ModelRuntimeError e;
  e.kind = ModelRuntimeErrorKind::Io;
  e.message = code.message();
  // Only generic and system codes carry an errno-style number; a code of another category keeps
  // its text but reports 0.
  e.os_error =
      code.category() == std::generic_category() || code.category() == std::system_category()
          ? code.value()
          : 0;
  return e;
}

std::string ModelRuntimeError::display() const {
  switch (kind) {
    case ModelRuntimeErrorKind::Unavailable: return std::string(kUnavailablePrefix) + message;
    case ModelRuntimeErrorKind::Io: return std::string(kIoPrefix) + message;
  }
  return std::string(kUnavailablePrefix) + message;
}

}  // namespace onnx_core
