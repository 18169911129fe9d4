/*
 * Works out which ONNX Runtime library the process should use. Environment values, the
 * executable's location and build-time directories are gathered into inputs, which become either
 * one file chosen by the user or an ordered list of directories. The first file found is measured;
 * a user's choice is accepted with whatever hash it has, while a file from the directory search
 * must match the bundled build. Only onnx_runtime_candidates goes on to bind the result.
 */
#include "onnx-core/runtime_locator.hpp"

#include <cstdlib>
#include <utility>

#include "onnx-core/path_text.hpp"

namespace onnx_core {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset. The value is copied, so nothing keeps a pointer into the
// environment.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// An absolute directory from an environment value, or nothing.
std::optional<fs::path> absolute_dir(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  fs::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

bool names_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// A relative XDG_DATA_HOME is ignored, not resolved: with "data" there and HOME set to "/home/u"
// the result is "/home/u/.local/share".
std::optional<fs::path> user_data_dir(const OnnxRuntimeLocatorInputs& inputs) {
  if (auto xdg = absolute_dir(inputs.xdg_data_home)) return xdg;
  if (auto home = absolute_dir(inputs.home)) return *home / ".local/share";
  return std::nullopt;
}

}  // namespace

BundledRuntime bundled_onnx_runtime() noexcept {
  return BundledRuntime{MERROW_ORT_BUNDLED_BYTES, MERROW_ORT_BUNDLED_SHA256};
}

OnnxRuntimeLocatorInputs OnnxRuntimeLocatorInputs::from_process(
    std::optional<fs::path> explicit_library, std::string explicit_origin) {
  OnnxRuntimeLocatorInputs inputs;
  inputs.explicit_library = std::move(explicit_library);
  inputs.explicit_origin = std::move(explicit_origin);
  inputs.ort_dylib_path = env_value("ORT_DYLIB_PATH");
  inputs.merrow_resources = env_value("MERROW_RESOURCES");
  inputs.xdg_data_home = env_value("XDG_DATA_HOME");
  inputs.home = env_value("HOME");
  std::error_code ec;
  // The link names the running executable whatever the working directory is. If it cannot be read,
  // executable_dir stays empty and the folders around the executable are left out of the search.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.is_absolute()) inputs.executable_dir = exe.parent_path();
#if defined(MERROW_ORT_SOURCE_ROOT)
  inputs.development_dirs.push_back(fs::path(MERROW_ORT_SOURCE_ROOT) / "third-party/onnxruntime");
#endif
#if defined(MERROW_ORT_BUILD_RESOURCES)
  inputs.development_dirs.emplace_back(MERROW_ORT_BUILD_RESOURCES);
#endif
  return inputs;
}

OnnxRuntimeCandidates onnx_runtime_search(const OnnxRuntimeLocatorInputs& inputs) {
  OnnxRuntimeCandidates out;
  // An explicit library wins over ORT_DYLIB_PATH, and either one ends the function with no search
  // directories, so a wrong choice fails and does not fall back to another copy.
  if (inputs.explicit_library) {
    out.search.explicit_library = inputs.explicit_library;
    out.user_chosen = true;
    return out;
  }
  if (inputs.ort_dylib_path && !inputs.ort_dylib_path->empty()) {
    out.search.explicit_library = fs::path(*inputs.ort_dylib_path);
    out.user_chosen = true;
    return out;
  }
  // The order of insertion is the order of the search: resources, around the executable, user
  // data, then development folders. Roots must exist to be added, but their subfolders are not
  // checked; a missing one simply yields no file later.
  std::vector<fs::path>& dirs = out.search.search_dirs;
  if (auto r = absolute_dir(inputs.merrow_resources); r && names_directory(*r)) {
    dirs.push_back(*r / "models/onnxruntime");
    dirs.push_back(*r / "onnxruntime");
    dirs.push_back(*r);
  }
  if (inputs.executable_dir && inputs.executable_dir->is_absolute() &&
      names_directory(*inputs.executable_dir)) {
    const fs::path& d = *inputs.executable_dir;
    dirs.push_back(d);
    dirs.push_back(d / "lib");
    dirs.push_back(d / "resources/models/onnxruntime");
    dirs.push_back(d / "resources/onnxruntime");
    // A sibling of the executable's folder: for "/opt/app/bin" this is "/opt/app/Resources", and
    // the prefix folder below becomes "/opt/app/lib/merrow".
    const fs::path x = d.parent_path() / "Resources";
    if (names_directory(x)) {
      dirs.push_back(x / "resources/models/onnxruntime");
      dirs.push_back(x / "resources/onnxruntime");
      dirs.push_back(x / "models/onnxruntime");
      dirs.push_back(x / "onnxruntime");
      dirs.push_back(x);
    }
    // An installation under a prefix (bin/merrow) keeps the library in its own lib folder,
    // as the build tree does.
    const fs::path l = d.parent_path() / "lib/merrow";
    if (names_directory(l)) dirs.push_back(l);
  }
  if (auto data = user_data_dir(inputs)) {
    const fs::path y = *data / "merrow";
    if (names_directory(y)) {
      dirs.push_back(y / "models/onnxruntime");
      dirs.push_back(y / "onnxruntime");
    }
  }
  for (const fs::path& dev : inputs.development_dirs) {
    if (dev.is_absolute() && names_directory(dev)) dirs.push_back(dev);
  }
  return out;
}

std::expected<OnnxRuntimeIdentity, ModelRuntimeError> locate_onnx_runtime_identity(
    const OnnxRuntimeLocatorInputs& inputs) {
  const OnnxRuntimeCandidates candidates = onnx_runtime_search(inputs);
  auto found = locate_onnx_runtime(candidates.search);
  if (!found) {
    ModelRuntimeError error = std::move(found.error());
    // A path the user gave is named with where it was given, so a wrong one can be found.
    if (candidates.user_chosen) {
      // Mirrors the precedence in onnx_runtime_search: the variable was used only if no explicit
      // library was set. Keep the two in step, or the message names the wrong source.
      const std::string origin = inputs.explicit_library ? inputs.explicit_origin : "ORT_DYLIB_PATH";
      if (!origin.empty()) error.message += " (given by " + origin + ")";
    }
    error.message += kSupplyRuntimeHint;
    return std::unexpected(std::move(error));
  }
  auto identity = measure_onnx_runtime_identity(*found);
  if (!identity || candidates.user_chosen) return identity;
  // Found by the directory search: only the build the program was set up with is trusted,
  // never whatever file happens to sit in one of those folders.
  const BundledRuntime& bundled = inputs.bundled;
  // Only the first file found gets this far, so a mismatch ends the lookup with an error even if a
  // later folder holds the matching build.
  if (identity->bytes != bundled.bytes || identity->sha256 != bundled.sha256) {
    return std::unexpected(ModelRuntimeError::unavailable(
        "exact ONNX Runtime integrity failed at " + display_path(identity->path) + ": expected " +
        std::to_string(bundled.bytes) + " bytes/" + std::string(bundled.sha256) + ", actual " +
        std::to_string(identity->bytes) + " bytes/" + identity->sha256));
  }
  return identity;
}

std::expected<OnnxRuntimeIdentity, ModelRuntimeError> onnx_runtime_candidates(
    const OnnxRuntimeLocatorInputs& inputs) {
  auto identity = locate_onnx_runtime_identity(inputs);
  if (!identity) return identity;
  // The identity is returned only once the bind has succeeded. Calling again with the same library
  // measures it again but does not load it twice.
  if (auto bound = bind_exact_onnx_runtime(*identity); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  return identity;
}

// Tests only that a file is there. Nothing is hashed or loaded, so true does not promise that
// locating the identity or binding will succeed.
bool onnx_runtime_available(const OnnxRuntimeLocatorInputs& inputs) {
  return locate_onnx_runtime(onnx_runtime_search(inputs).search).has_value();
}

}  // namespace onnx_core
