/*
 * Opens an ONNX Runtime session for the SwiftF0 model, taking the bytes built into the program or
 * those of a file the caller names. Both sources must match the length and SHA-256 of the embedded
 * asset before the runtime is bound. The checked bytes, possibly rewritten into another graph,
 * then become a session whose input and output names are compared with fixed lists. Failures,
 * running out of memory included, come back as PitchAnalysisError values. The finished
 * SwiftF0Session owns the raw session handle and releases it on destruction.
 */
#include "pitch-core/contour/swift_f0_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "onnx-core/ort_api.hpp"
#include "onnx-core/path_text.hpp"
#include "onnx-core/runtime_binding.hpp"
#include "pitch-core/contour/swift_f0_graph.hpp"
#include "swift_f0_model_data.hpp"

namespace pitch_core {

namespace {

// Order counts as well as spelling: names_match compares place by place.
constexpr std::string_view kExpectedInputs[] = {"audio", "fmin", "fmax"};
constexpr std::string_view kExpectedOutputs[] = {"pitch", "confidence"};

// Reads at most `limit` bytes of the file: enough to tell a file one byte too long without
// reading a huge one whole. Interrupted calls are retried.
std::expected<std::vector<std::byte>, std::error_code> read_model_file(
    const std::filesystem::path& path, std::uint64_t limit) {
  int fd = -1;
  do {
    // O_CLOEXEC keeps the descriptor out of any program another thread starts meanwhile.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::vector<std::byte> bytes;
  std::error_code failure;
  constexpr std::size_t kChunk = 65536;
  // Ends at `limit` or at end of file. With a limit of 100000 the turns ask for 65536 and then
  // 34464 bytes.
  while (bytes.size() < limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - bytes.size()));
    const std::size_t at = bytes.size();
    // Grown first so that read() can write straight into the vector; each outcome below trims it
    // back to the bytes that really arrived.
    bytes.resize(at + want);
    const ssize_t got = ::read(fd, bytes.data() + at, want);
    if (got < 0) {
      // Drops the unfilled space, so a retry after EINTR goes on from the same offset.
      bytes.resize(at);
      if (errno == EINTR) continue;
      failure = std::error_code(errno, std::generic_category());
      break;
    }
    // A short read is no error: the next turn asks for the rest from the new end.
    bytes.resize(at + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  ::close(fd);  // closed before going on, also after a failed read
  if (failure) return std::unexpected(failure);
  return bytes;
}

// The model's input or output names, in the model's order.
std::expected<std::vector<std::string>, std::string> session_names(const OrtApi* api,
                                                                   const OrtSession* session,
                                                                   bool inputs) {
  std::size_t count = 0;
  OrtStatus* status = inputs ? api->SessionGetInputCount(session, &count)
                             : api->SessionGetOutputCount(session, &count);
  if (status != nullptr) {
    return std::unexpected(onnx_core::ort_status_text(
        inputs ? "SessionGetInputCount" : "SessionGetOutputCount", status));
  }
  // The default allocator belongs to the runtime and must not be released here.
  OrtAllocator* allocator = nullptr;
  if (OrtStatus* s = api->GetAllocatorWithDefaultOptions(&allocator)) {
    return std::unexpected(onnx_core::ort_status_text("GetAllocatorWithDefaultOptions", s));
  }
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    status = inputs ? api->SessionGetInputName(session, i, allocator, &name)
                    : api->SessionGetOutputName(session, i, allocator, &name);
    if (status != nullptr) {
      return std::unexpected(onnx_core::ort_status_text(
          inputs ? "SessionGetInputName" : "SessionGetOutputName", status));
    }
    // Copied first, because the runtime allocated the text and it has to go back through the same
    // allocator.
    names.emplace_back(name);
    // A failed free does not spoil the result, as the name is already copied; only its status
    // object has to be released.
    if (OrtStatus* s = api->AllocatorFree(allocator, name)) api->ReleaseStatus(s);
  }
  return names;
}

// N comes from the expected array, so a model with an extra or a lacking name fails on the count
// before any name is compared.
template <std::size_t N>
bool names_match(const std::vector<std::string>& names, const std::string_view (&expected)[N]) {
  if (names.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] != expected[i]) return false;
  }
  return true;
}

}  // namespace

SwiftF0ModelAsset embedded_swift_f0_model() noexcept {
  const detail::EmbeddedSwiftF0Model m = detail::embedded_swift_f0_model_data();
  // Tells the opener that no model is embedded: it takes an empty expected_sha256 to mean so.
  if (m.data == nullptr) return {};
  return {std::span<const std::byte>(reinterpret_cast<const std::byte*>(m.data),
                                     static_cast<std::size_t>(m.bytes)),
          m.bytes, m.sha256};
}

// Used for failures of binding and of building the options. Failed OrtApi calls in the opener are
// reported as inference errors instead.
PitchAnalysisError pitch_error_from_runtime(const onnx_core::ModelRuntimeError& error) {
  return PitchAnalysisError::model_unavailable(error.display());
}

// Takes over `session`: the caller must have given up its own ownership.
SwiftF0Session::SwiftF0Session(OrtSession* session, std::vector<std::string> inputs,
                               std::vector<std::string> outputs, std::size_t threads) noexcept
    : session_(session),
      inputs_(std::move(inputs)),
      outputs_(std::move(outputs)),
      threads_(threads) {}

SwiftF0Session::~SwiftF0Session() {
  if (session_ != nullptr) onnx_core::OrtRelease{}(session_);
}

std::expected<std::shared_ptr<SwiftF0Session>, PitchAnalysisError> open_swift_f0_session(
    const onnx_core::OnnxRuntimeIdentity& runtime,
    const std::optional<std::filesystem::path>& model_path, std::size_t threads) {
  return open_swift_f0_session_with(embedded_swift_f0_model(), runtime, model_path, threads);
}

std::expected<std::shared_ptr<SwiftF0Session>, PitchAnalysisError> open_swift_f0_session_with(
    const SwiftF0ModelAsset& asset, const onnx_core::OnnxRuntimeIdentity& runtime,
    const std::optional<std::filesystem::path>& model_path, std::size_t threads) {
  try {
    if (threads == 0 || threads > kSwiftF0MaxThreads) {
      return std::unexpected(PitchAnalysisError::invalid_input(kSwiftF0ThreadsReason));
    }
    // Tested before the path is looked at: without an embedded hash there is nothing to check a
    // file against, so naming a file does not help.
    if (asset.expected_sha256.empty()) {
      return std::unexpected(
          PitchAnalysisError::model_unavailable(std::string(kSwiftF0NotBuiltText)));
    }

    std::vector<std::byte> file_bytes;  // released when the open returns
    // Only a view. `file_bytes` is declared outside the branch below so that the view stays valid
    // until the session is created.
    std::span<const std::byte> model = asset.bytes;
    if (model_path) {
      // One byte more than expected: for a 1000-byte model, a longer file yields 1001 bytes and
      // fails the length test instead of passing as its first 1000.
      auto read = read_model_file(*model_path, asset.expected_bytes + 1);
      if (!read) {
        return std::unexpected(PitchAnalysisError::model_unavailable(
            onnx_core::display_path(*model_path) + ": " + read.error().message()));
      }
      file_bytes = std::move(*read);
      model = file_bytes;
    }
    // The cheap test goes first, so bytes of the wrong length are never hashed.
    if (model.size() != asset.expected_bytes) {
      return std::unexpected(PitchAnalysisError::model_identity());
    }
    // Embedded bytes are hashed too, not just those read from a file.
    if (onnx_core::sha256_hex(model) != asset.expected_sha256) {
      return std::unexpected(PitchAnalysisError::model_identity());
    }

    // Has to precede the first use of ort_api(). Coming after the identity checks, it also lets a
    // wrong model be reported without binding the runtime.
    if (auto bound = onnx_core::bind_exact_onnx_runtime(runtime); !bound) {
      return std::unexpected(pitch_error_from_runtime(bound.error()));
    }
    // The builder gets 1 whatever `threads` says; that number is only checked and stored in the
    // session object here.
    auto options = onnx_core::cpu_session_builder(1);
    if (!options) return std::unexpected(pitch_error_from_runtime(options.error()));

    const OrtApi* api = onnx_core::ort_api();
    // Every chunk has the same input shape, so the runtime can plan its buffers once and
    // keep them: without the arena and the memory pattern each run maps and faults in its
    // working memory afresh, which cost as much as the model's arithmetic. The arena holds
    // about what one chunk in each direction needs.
    if (OrtStatus* s = api->EnableCpuMemArena(options->get())) {
      return std::unexpected(
          PitchAnalysisError::inference(onnx_core::ort_status_text("EnableCpuMemArena", s)));
    }
    if (OrtStatus* s = api->EnableMemPattern(options->get())) {
      return std::unexpected(
          PitchAnalysisError::inference(onnx_core::ort_status_text("EnableMemPattern", s)));
    }
    // With "0", idle intra-op workers block instead of busy-waiting for their next task.
    if (OrtStatus* s =
            api->AddSessionConfigEntry(options->get(), "session.intra_op.allow_spinning", "0")) {
      return std::unexpected(
          PitchAnalysisError::inference(onnx_core::ort_status_text("AddSessionConfigEntry", s)));
    }
    // The runtime gets the verified model in the form its kernels run fastest, with the
    // model's own arithmetic (swift_f0_graph.hpp); a model without those parts goes as it is.
    const std::optional<std::vector<std::byte>> rewritten = swift_f0_runtime_graph(model);
    // The hash check covered `model`, not the rewritten bytes, so rewriting must stay after it.
    // `rewritten` is a named local because this view points into it.
    const std::span<const std::byte> graph = rewritten ? std::span<const std::byte>(*rewritten) : model;
    OrtSession* raw = nullptr;
    if (OrtStatus* s = api->CreateSessionFromArray(onnx_core::ort_env(), graph.data(), graph.size(),
                                                   options->get(), &raw)) {
      return std::unexpected(
          PitchAnalysisError::inference(onnx_core::ort_status_text("CreateSessionFromArray", s)));
    }
    // Owned from here on, so the early returns below release the session.
    onnx_core::OrtPtr<OrtSession> session(raw);

    auto inputs = session_names(api, session.get(), true);
    if (!inputs) return std::unexpected(PitchAnalysisError::inference(std::move(inputs.error())));
    auto outputs = session_names(api, session.get(), false);
    if (!outputs) return std::unexpected(PitchAnalysisError::inference(std::move(outputs.error())));
    if (!names_match(*inputs, kExpectedInputs) || !names_match(*outputs, kExpectedOutputs)) {
      return std::unexpected(PitchAnalysisError::inference(std::string(kSwiftF0NamesText)));
    }
    // The memory for the object is obtained before the arguments are evaluated, so if that throws,
    // release() has not run and `session` still frees the handle.
    return std::shared_ptr<SwiftF0Session>(
        new SwiftF0Session(session.release(), std::move(*inputs), std::move(*outputs), threads));
  } catch (const std::bad_alloc&) {
    // Other exception types are not caught and leave the function.
    return std::unexpected(PitchAnalysisError::model_unavailable("out of memory opening SwiftF0"));
  }
}

}  // namespace pitch_core
