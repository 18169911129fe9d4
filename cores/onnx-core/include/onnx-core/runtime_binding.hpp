// The ONNX Runtime library binding: find the library file, identify it, and load exactly
// that one copy into the process.
//
// ONNX Runtime (1.26.0, C API version 22) is not linked. A caller first turns its
// configuration into an OnnxRuntimeSearch and calls `locate_onnx_runtime`, then
// `measure_onnx_runtime_identity` on the file found, and keeps the identity. Before every
// session build it calls `bind_exact_onnx_runtime` with that identity: the file is
// re-measured through one open descriptor, compared, and on the first success that very
// file is loaded and the process-wide environment created. From then on the process is
// latched to that library: any other file is refused, and nothing can unlatch it.
//
// Thread rules: every call may run on any thread. Location, measurement and verification
// take no lock; the latch's lock is held for the whole latch-and-load, so concurrent binds
// are serialised and exactly one of them loads. A failure that unwinds while the lock is
// held poisons it for good ("exact ONNX Runtime ownership lock was poisoned").
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "onnx-core/identity.hpp"
#include "onnx-core/model_runtime_error.hpp"

struct OrtSessionOptions;

namespace onnx_core {

// Where to look for the library. Built by the caller (the runtime locator).
struct OnnxRuntimeSearch {
  std::vector<std::filesystem::path> search_dirs;         // in priority order
  std::optional<std::filesystem::path> explicit_library;  // when present, nothing is searched
};

// Joined to every search directory in this order.
inline constexpr std::array<std::string_view, 4> kOnnxRuntimeCandidateNames = {
    "linux-x64/libonnxruntime.so",
    "linux-x64/libonnxruntime.so.1.26.0",
    "libonnxruntime.so",
    "libonnxruntime.so.1.26.0",
};

// The explicit library unchanged when it names a regular file (symbolic links followed),
// else "explicit ONNX Runtime library is not a file: {path}". Without one: the first of
// the candidate paths (every directory in order, each with the four names in table order)
// that is a regular file, not canonicalised. Directories that are not absolute paths are
// skipped. Nothing found: "ONNX Runtime binary was not found. Searched: {list}" where the
// list is the candidates joined with ", ", or "no supported platform candidates" when
// there were none. Errors are always Unavailable.
std::expected<std::filesystem::path, ModelRuntimeError> locate_onnx_runtime(
    const OnnxRuntimeSearch& search);

// Canonicalises `path` and measures the file's length and SHA-256 through one open
// descriptor. Errors: "exact ONNX Runtime library {path} cannot be resolved: {reason}",
// "exact ONNX Runtime library is not a file: {canonical}", Io for a failed open, metadata
// query or read, and "exact ONNX Runtime expectation needs nonzero bytes and lowercase
// SHA-256" for an empty file.
std::expected<OnnxRuntimeIdentity, ModelRuntimeError> measure_onnx_runtime_identity(
    const std::filesystem::path& path);

// Re-measures the file at `expected.path` (not canonicalised again) through one open
// descriptor and compares it with `expected`: a different length or hash fails with
// "exact ONNX Runtime integrity failed at {path}: expected {bytes} bytes/{sha256}, actual
// {bytes} bytes/{sha256}". Then latches: the first bind records the path, loads the file it
// just hashed (through that descriptor, so the bytes loaded are the bytes checked) and
// creates the environment. Later binds of the identical identity succeed without loading;
// another identity is refused ("ONNX Runtime is already bound to {bound}; refusing
// different exact library {path}", or "... library path is already latched to ..." after
// a failed load). Costs one hash of the library per call.
std::expected<void, ModelRuntimeError> bind_exact_onnx_runtime(const OnnxRuntimeIdentity& expected);

// The identity this process is bound to, if any.
std::optional<OnnxRuntimeIdentity> bound_onnx_runtime();

// An execution provider registered ahead of the CPU provider, by ONNX Runtime's name for
// it, with its provider options.
struct ExecutionProvider {
  std::string name;
  std::vector<std::pair<std::string, std::string>> options;
};

// Owned ONNX Runtime session options; released when dropped.
class SessionOptions {
 public:
  SessionOptions() = default;
  explicit SessionOptions(OrtSessionOptions* options) noexcept : options_(options) {}
  SessionOptions(SessionOptions&& other) noexcept
      : options_(std::exchange(other.options_, nullptr)) {}
  SessionOptions& operator=(SessionOptions&& other) noexcept;
  SessionOptions(const SessionOptions&) = delete;
  SessionOptions& operator=(const SessionOptions&) = delete;
  ~SessionOptions();

  OrtSessionOptions* get() const noexcept { return options_; }

 private:
  OrtSessionOptions* options_ = nullptr;
};

// Session options for CPU inference, in this order: create them, memory pattern off, the
// caller's providers in their order, the CPU provider with its arena allocator off,
// `threads` intra-op threads (1 when `threads` is 0), 1 inter-op thread. Needs a bound
// runtime. The first failing step ends it with Unavailable carrying ONNX Runtime's text.
std::expected<SessionOptions, ModelRuntimeError> cpu_session_builder(
    std::uint32_t threads, const std::vector<ExecutionProvider>& providers = {});

}  // namespace onnx_core
