/*
 * Finds an ONNX Runtime library, measures its length and SHA-256, and binds the process to exactly
 * that file. Locating yields a path, measuring turns the path into an identity, and binding
 * measures the file again before the process latch decides whether the loader runs. The descriptor
 * that was hashed is also the one loaded, so it stays open across the whole bind. Session options
 * can be built only after a bind has published the API table.
 */
#include "onnx-core/runtime_binding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>

#include "onnx-core/ort_api.hpp"
#include "onnx-core/path_text.hpp"
#include "ort_binding.hpp"
#include "project-core/files/unique_fd.hpp"
#include "runtime_latch.hpp"

namespace onnx_core {

namespace fs = std::filesystem;

namespace {

// Call this straight after the failing system call, before another call can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

ModelRuntimeError unavailable(std::string message) {
  return ModelRuntimeError::unavailable(std::move(message));
}

// Follows symbolic links, so a link to a regular file passes and a dangling link does not.
bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // any error counts as "not a file"
}

// Read-only, never blocking on a FIFO, closed on exec.
std::expected<project_core::UniqueFd, std::error_code> open_read(const fs::path& path) {
  auto fd = project_core::open_read_only(path);
  if (!fd) return std::unexpected(std::error_code(fd.error(), std::generic_category()));
  return std::move(*fd);
}

struct Measured {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// Length from the descriptor's metadata, then the hash of the same descriptor's bytes.
std::expected<Measured, ModelRuntimeError> measure_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(ModelRuntimeError::io(last_error()));
  auto sha = sha256_fd(fd);
  if (!sha) return std::unexpected(ModelRuntimeError::io(sha.error()));
  return Measured{static_cast<std::uint64_t>(st.st_size), std::move(*sha)};
}

// Loads the file behind `fd`, the one just verified: the loader opens it again through
// /proc, so a file swapped in at the path meanwhile is never the one loaded.
std::expected<bool, ModelRuntimeError> load_onnx_runtime(const fs::path& path, int fd) {
  try {
    // For descriptor 7 the loader is given "/proc/self/fd/7". The name is valid only while that
    // descriptor is open, so the caller must not close it before this returns.
    auto created = binding::commit_environment("/proc/self/fd/" + std::to_string(fd));
    if (created) return *created;
    // The first wording is for a library that opened but was not accepted, such as one that is too
    // old; the second is for an error from the dynamic loader or from creating the environment.
    const char* what = created.error().refused
                           ? "ONNX Runtime panicked while loading exact library "
                           : "ONNX Runtime failed to load exact library ";
    return std::unexpected(unavailable(what + display_path(path) + ": " + created.error().text));
  } catch (const std::exception& e) {
    // Exceptions become error values here because this runs under the latch's lock, and one that
    // escaped would poison the latch.
    return std::unexpected(unavailable("ONNX Runtime panicked while loading exact library " +
                                       display_path(path) + ": " + e.what()));
  } catch (...) {
    return std::unexpected(unavailable("ONNX Runtime panicked while loading exact library " +
                                       display_path(path) + ": non-string panic payload"));
  }
}

}  // namespace

std::expected<fs::path, ModelRuntimeError> locate_onnx_runtime(const OnnxRuntimeSearch& search) {
  // An explicit library is final: when it is not a file the call fails and the search directories
  // are not tried.
  if (search.explicit_library) {
    if (names_regular_file(*search.explicit_library)) return *search.explicit_library;
    return std::unexpected(unavailable("explicit ONNX Runtime library is not a file: " +
                                       display_path(*search.explicit_library)));
  }
  std::vector<fs::path> candidates;
  candidates.reserve(search.search_dirs.size() * kOnnxRuntimeCandidateNames.size());
  for (const fs::path& dir : search.search_dirs) {
    // A relative directory would depend on the working directory of the moment.
    if (!dir.is_absolute()) continue;
    // Directory order outranks name order: directories A and B with names x and y give A/x, A/y,
    // B/x, B/y, and the first one that is a file wins.
    for (const std::string_view name : kOnnxRuntimeCandidateNames) candidates.push_back(dir / name);
  }
  for (const fs::path& candidate : candidates) {
    if (names_regular_file(candidate)) return candidate;
  }
  std::string searched;
  if (candidates.empty()) {
    // Also reached when directories were given but all of them were relative.
    searched = "no supported platform candidates";
  } else {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i > 0) searched += ", ";
      searched += display_path(candidates[i]);
    }
  }
  return std::unexpected(unavailable("ONNX Runtime binary was not found. Searched: " + searched));
}

std::expected<OnnxRuntimeIdentity, ModelRuntimeError> measure_onnx_runtime_identity(
    const fs::path& path) {
  std::error_code ec;
  // Resolves symbolic links and requires the file to exist, so the identity records the real file
  // and two links to one library give the same path.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return std::unexpected(unavailable("exact ONNX Runtime library " + display_path(path) +
                                       " cannot be resolved: " + ec.message()));
  }
  auto fd = open_read(canonical);
  if (!fd) {
    // Opening a directory read-only succeeds, so a failure here is a real I/O error,
    // except for kinds of files that cannot be opened at all (sockets).
    if (!names_regular_file(canonical)) {
      return std::unexpected(
          unavailable("exact ONNX Runtime library is not a file: " + display_path(canonical)));
    }
    return std::unexpected(ModelRuntimeError::io(fd.error()));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(ModelRuntimeError::io(last_error()));
  // Tested on the open descriptor because a directory also opens read-only, and because the path
  // may name something else by now.
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        unavailable("exact ONNX Runtime library is not a file: " + display_path(canonical)));
  }
  auto measured = measure_fd(fd->get());
  if (!measured) return std::unexpected(std::move(measured.error()));
  OnnxRuntimeIdentity identity{std::move(canonical), std::move(measured->sha256), measured->bytes};
  // An empty file has a well-formed hash but zero bytes, so it is turned away here.
  if (!is_valid_identity(identity)) {
    return std::unexpected(
        unavailable("exact ONNX Runtime expectation needs nonzero bytes and lowercase SHA-256"));
  }
  return identity;
}

std::expected<void, ModelRuntimeError> bind_exact_onnx_runtime(
    const OnnxRuntimeIdentity& expected) {
  // The file is measured afresh, since it may have changed after the expected identity was taken.
  // A failed open or a mismatch returns before the latch is touched, so it does not tie the
  // process to this path.
  auto fd = open_read(expected.path);
  if (!fd) return std::unexpected(ModelRuntimeError::io(fd.error()));
  auto actual = measure_fd(fd->get());
  if (!actual) return std::unexpected(std::move(actual.error()));
  if (actual->bytes != expected.bytes || actual->sha256 != expected.sha256) {
    return std::unexpected(
        unavailable("exact ONNX Runtime integrity failed at " + display_path(expected.path) +
                    ": expected " + std::to_string(expected.bytes) + " bytes/" + expected.sha256 +
                    ", actual " + std::to_string(actual->bytes) + " bytes/" + actual->sha256));
  }
  // The loader captures only the number; fd keeps ownership and outlives the call, as the latch
  // runs the loader before it returns. When the same identity is already bound the loader is not
  // run at all.
  const int verified_fd = fd->get();
  return process_latch().latch_and_load(expected,
                                        [verified_fd](const OnnxRuntimeIdentity& identity) {
                                          return load_onnx_runtime(identity.path, verified_fd);
                                        });
}

// Empty before the first successful bind, and also when the latch is poisoned.
std::optional<OnnxRuntimeIdentity> bound_onnx_runtime() { return process_latch().bound(); }

// Releases the options held so far, then takes the other's pointer and leaves null behind, so each
// native object is released once. Without the self-check, assigning an object to itself would
// release the options and then keep the stale pointer.
SessionOptions& SessionOptions::operator=(SessionOptions&& other) noexcept {
  if (this != &other) {
    if (options_ != nullptr) OrtRelease{}(options_);
    options_ = std::exchange(other.options_, nullptr);
  }
  return *this;
}

SessionOptions::~SessionOptions() {
  // The release goes through the API table, which cpu_session_builder requires before it creates
  // any options.
  if (options_ != nullptr) OrtRelease{}(options_);
}

std::expected<SessionOptions, ModelRuntimeError> cpu_session_builder(
    std::uint32_t threads, const std::vector<ExecutionProvider>& providers) {
  const OrtApi* api = ort_api();
  if (api == nullptr) {
    return std::unexpected(unavailable("ONNX Runtime is not bound in this process"));
  }
  // Consumes the status: ort_status_text copies its message and then releases it, so the status
  // must not be used afterwards.
  auto fail = [](std::string_view operation, OrtStatus* status) {
    return std::unexpected(unavailable(ort_status_text(operation, status)));
  };

  OrtSessionOptions* raw = nullptr;
  if (OrtStatus* s = api->CreateSessionOptions(&raw)) return fail("CreateSessionOptions", s);
  // Owned from here on, so every early return below releases the native options.
  SessionOptions options(raw);
  if (OrtStatus* s = api->DisableMemPattern(options.get())) return fail("DisableMemPattern", s);

  for (const ExecutionProvider& provider : providers) {
    // Two parallel arrays, where entry i of one belongs to entry i of the other. The pointers
    // borrow from the provider's own strings, so the loop must bind by reference: pointers into
    // copies would dangle by the time of the call.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    keys.reserve(provider.options.size());
    values.reserve(provider.options.size());
    for (const auto& [key, value] : provider.options) {
      keys.push_back(key.c_str());
      values.push_back(value.c_str());
    }
    // Providers are appended in the caller's order, which ONNX Runtime takes as their order of
    // preference. The first one that fails ends the build; no provider is skipped.
    if (OrtStatus* s = api->SessionOptionsAppendExecutionProvider(
            options.get(), provider.name.c_str(), keys.data(), values.data(), keys.size())) {
      return fail("session options: execution provider " + provider.name, s);
    }
  }
  // The CPU provider is always there; registering it means switching its arena off.
  if (OrtStatus* s = api->DisableCpuMemArena(options.get())) {
    return fail("session options: CPU execution provider", s);
  }

  // Zero becomes 1, because ONNX Runtime reads 0 as a request to pick its own thread count. Values
  // above INT_MAX are clamped, so 4294967295 gives INT_MAX and not a negative number.
  const int intra = threads == 0 ? 1 : static_cast<int>(std::min<std::uint32_t>(threads, INT_MAX));
  if (OrtStatus* s = api->SetIntraOpNumThreads(options.get(), intra)) {
    return fail("SetIntraOpNumThreads", s);
  }
  if (OrtStatus* s = api->SetInterOpNumThreads(options.get(), 1)) {
    return fail("SetInterOpNumThreads", s);
  }
  return options;
}

}  // namespace onnx_core
