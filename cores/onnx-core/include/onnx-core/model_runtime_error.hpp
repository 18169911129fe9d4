// ModelRuntimeError: the error of every onnx-core operation.
//
// A plain value: `Unavailable` carries a message (the library could not be found, measured,
// verified, latched or loaded, or ONNX Runtime refused a request); `Io` carries the
// operating system's error text of a failed read or metadata query. `display()` gives the
// user text exactly as the product shows it. The pitch analysis hands `display()` on as the
// text of its own ModelUnavailable error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace onnx_core {

enum class ModelRuntimeErrorKind : std::uint8_t { Unavailable = 0, Io = 1 };

inline constexpr std::string_view kUnavailablePrefix = "model runtime unavailable: ";
inline constexpr std::string_view kIoPrefix = "model runtime io error: ";

struct ModelRuntimeError {
  ModelRuntimeErrorKind kind = ModelRuntimeErrorKind::Unavailable;
  std::string message;  // Unavailable: the message; Io: the system's error text
  int os_error = 0;     // Io: the errno value behind the text (0 when unknown)

  static ModelRuntimeError unavailable(std::string message);
  static ModelRuntimeError io(std::error_code code);

  // "model runtime unavailable: {message}" or "model runtime io error: {system text}".
  std::string display() const;

  friend bool operator==(const ModelRuntimeError&, const ModelRuntimeError&) = default;
};

}  // namespace onnx_core
