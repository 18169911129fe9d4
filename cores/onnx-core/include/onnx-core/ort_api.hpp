// The ONNX Runtime C API as this process has bound it.
//
// ONNX Runtime is never linked: `bind_exact_onnx_runtime` (runtime_binding.hpp) loads the
// verified library with the dynamic loader, asks it for the C API table of version 22 and
// creates the one process-wide environment. Code that builds and runs sessions (the pitch
// detector) reaches the API through `ort_api()` and `ort_env()` below, and converts
// OrtStatus values into owned texts. Only sources that run sessions include this header:
// it brings in the whole C API declaration.
//
// Thread rules: both accessors are lock-free reads that any thread may make; the values
// never change once set and stay valid until the process ends.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace onnx_core {

// The API version requested from the library. The header in use may be older: the table
// only ever grows at its end, so the functions the header declares sit at the same places.
inline constexpr std::uint32_t kOrtApiVersion = 22;

// The API table, or null until an environment was created in this process.
const OrtApi* ort_api() noexcept;
// The process-wide environment, or null until it was created.
OrtEnv* ort_env() noexcept;

// The message of a failed ONNX Runtime call, prefixed with the operation that failed
// ("CreateRunOptions: ..."), and the status released. Null status: nothing failed, empty
// text.
std::string ort_status_text(std::string_view operation, OrtStatus* status);

// Releases ONNX Runtime objects through the bound API table.
struct OrtRelease {
  void operator()(OrtSessionOptions* p) const noexcept;
  void operator()(OrtSession* p) const noexcept;
  void operator()(OrtRunOptions* p) const noexcept;
  void operator()(OrtValue* p) const noexcept;
  void operator()(OrtMemoryInfo* p) const noexcept;
  void operator()(OrtTensorTypeAndShapeInfo* p) const noexcept;
};

template <class T>
using OrtPtr = std::unique_ptr<T, OrtRelease>;

}  // namespace onnx_core
