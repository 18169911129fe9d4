// The ONNX Runtime locator: where the program looks for the ONNX Runtime library, and the
// bind of what it finds.
//
// The first rule that applies decides the whole search:
//   1. a library the user named (settings key `swift_f0.onnx_runtime` or `--ort-library`);
//   2. else the `ORT_DYLIB_PATH` environment variable;
//   3. else directories, each group only when its base directory exists:
//      `MERROW_RESOURCES` R: R/models/onnxruntime, R/onnxruntime, R;
//      the program's directory D: D, D/lib, D/resources/models/onnxruntime,
//        D/resources/onnxruntime;
//      X = D/../Resources: X/resources/models/onnxruntime, X/resources/onnxruntime,
//        X/models/onnxruntime, X/onnxruntime, X;
//      L = D/../lib/merrow, an installation's (and the build tree's) own library folder;
//      Y = the user's data directory/merrow: Y/models/onnxruntime, Y/onnxruntime;
//      development builds only: the source tree's third-party/onnxruntime and the build
//        tree's lib/merrow (where the build puts the library it was set up with).
// Only absolute directories count. A library the user named is the user's choice: it is
// measured and bound as it is. A library found by the directory search must be the build
// this program was set up with, whose length and SHA-256 are fixed at build time.
//
// Thread rules: every call may run on any thread; nothing is cached, so a later call
// (after the user supplied a library) searches again. Binding is once per process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onnx-core/identity.hpp"
#include "onnx-core/model_runtime_error.hpp"
#include "onnx-core/runtime_binding.hpp"

namespace onnx_core {

// Appended to a failed search.
inline constexpr std::string_view kSupplyRuntimeHint =
    ". Supply an ONNX Runtime library via swift_f0.onnx_runtime or --ort-library.";

// The ONNX Runtime build that the set-up installs: length and SHA-256.
struct BundledRuntime {
  std::uint64_t bytes = 0;
  std::string_view sha256;
};
// The build this program was set up with.
BundledRuntime bundled_onnx_runtime() noexcept;

// Everything the search reads. `from_process` fills it from the environment, the running
// executable and the build; tests fill it by hand.
struct OnnxRuntimeLocatorInputs {
  std::optional<std::filesystem::path> explicit_library;  // the setting or --ort-library
  std::string explicit_origin;  // which of them, as a failure names it ("--ort-library")
  std::optional<std::string> ort_dylib_path;              // ORT_DYLIB_PATH
  std::optional<std::string> merrow_resources;            // MERROW_RESOURCES
  std::optional<std::filesystem::path> executable_dir;    // directory of the running program
  std::optional<std::string> xdg_data_home;               // XDG_DATA_HOME
  std::optional<std::string> home;                        // HOME
  std::vector<std::filesystem::path> development_dirs;    // empty in release builds
  BundledRuntime bundled = bundled_onnx_runtime();

  // Environment variables that are empty count as unset.
  static OnnxRuntimeLocatorInputs from_process(
      std::optional<std::filesystem::path> explicit_library = std::nullopt,
      std::string explicit_origin = {});
};

struct OnnxRuntimeCandidates {
  OnnxRuntimeSearch search;
  bool user_chosen = false;  // from the setting, the option or ORT_DYLIB_PATH
};

// The search of the rules above; touches the file system only to test which group bases
// exist.
OnnxRuntimeCandidates onnx_runtime_search(const OnnxRuntimeLocatorInputs& inputs);

// Searches and measures without binding. A failed search is the binding's text, then where a
// library the user named came from (" (given by ORT_DYLIB_PATH)"), then kSupplyRuntimeHint. A library from the directory search whose length or hash differs
// from `inputs.bundled` fails with "exact ONNX Runtime integrity failed at {path}:
// expected {bytes} bytes/{sha256}, actual {bytes} bytes/{sha256}".
std::expected<OnnxRuntimeIdentity, ModelRuntimeError> locate_onnx_runtime_identity(
    const OnnxRuntimeLocatorInputs& inputs);

// Searches, measures and binds (bind_exact_onnx_runtime): the identity now bound, whose
// path is the library's canonical path, or the first failure.
std::expected<OnnxRuntimeIdentity, ModelRuntimeError> onnx_runtime_candidates(
    const OnnxRuntimeLocatorInputs& inputs);

// True when the search finds a library file (not measured, not bound); what it found and
// any error are dropped. A cheap check for showing whether SwiftF0 can be offered.
bool onnx_runtime_available(const OnnxRuntimeLocatorInputs& inputs);

}  // namespace onnx_core
