#include "ort_binding.hpp"

#include <dlfcn.h>

#include <atomic>
#include <charconv>
#include <mutex>

#include "onnx-core/ort_api.hpp"

namespace onnx_core {

namespace {

struct Binding {
  std::mutex mutex;
  std::atomic<const OrtApi*> api{nullptr};
  std::atomic<OrtEnv*> env{nullptr};
};

// Never destroyed: the library and its environment live until the process ends, and
// objects released at exit must still find the table.
Binding& binding_state() {
  static Binding* state = new Binding;
  return *state;
}

// "1.26.0" -> (1, 26); nothing for text that does not start with two numbers.
bool parse_version(std::string_view text, unsigned& major, unsigned& minor) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto r = std::from_chars(p, end, major);
  if (r.ec != std::errc{} || r.ptr == end || *r.ptr != '.') return false;
  r = std::from_chars(r.ptr + 1, end, minor);
  return r.ec == std::errc{};
}

}  // namespace

const OrtApi* ort_api() noexcept { return binding_state().api.load(std::memory_order_acquire); }

OrtEnv* ort_env() noexcept { return binding_state().env.load(std::memory_order_acquire); }

std::string ort_status_text(std::string_view operation, OrtStatus* status) {
  if (status == nullptr) return {};
  const OrtApi* api = ort_api();
  std::string text(operation);
  text += ": ";
  text += api != nullptr ? api->GetErrorMessage(status) : "unknown ONNX Runtime error";
  if (api != nullptr) api->ReleaseStatus(status);
  return text;
}

void OrtRelease::operator()(OrtSessionOptions* p) const noexcept {
  if (p != nullptr) ort_api()->ReleaseSessionOptions(p);
}
void OrtRelease::operator()(OrtSession* p) const noexcept {
  if (p != nullptr) ort_api()->ReleaseSession(p);
}
void OrtRelease::operator()(OrtRunOptions* p) const noexcept {
  if (p != nullptr) ort_api()->ReleaseRunOptions(p);
}
void OrtRelease::operator()(OrtValue* p) const noexcept {
  if (p != nullptr) ort_api()->ReleaseValue(p);
}
void OrtRelease::operator()(OrtMemoryInfo* p) const noexcept {
  if (p != nullptr) ort_api()->ReleaseMemoryInfo(p);
}
void OrtRelease::operator()(OrtTensorTypeAndShapeInfo* p) const noexcept {
  if (p != nullptr) ort_api()->ReleaseTensorTypeAndShapeInfo(p);
}

namespace binding {

std::expected<bool, CommitFailure> commit_environment(const std::string& loader_path) {
  Binding& state = binding_state();
  const std::lock_guard lock(state.mutex);
  if (state.env.load(std::memory_order_relaxed) != nullptr) return false;

  void* handle = ::dlopen(loader_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(CommitFailure{false, why != nullptr ? why : "dlopen failed"});
  }
  // Everything below refuses the library; it is unloaded again so a retry starts afresh.
  auto refuse = [handle](std::string text) {
    ::dlclose(handle);
    return std::unexpected(CommitFailure{true, std::move(text)});
  };
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
  if (get_base == nullptr) return refuse("the library has no OrtGetApiBase");
  const OrtApiBase* base = get_base();
  if (base == nullptr) return refuse("OrtGetApiBase returned nothing");
  const char* version = base->GetVersionString();
  const std::string_view version_text = version != nullptr ? version : "";
  unsigned major = 0;
  unsigned minor = 0;
  if (!parse_version(version_text, major, minor)) {
    return refuse("unreadable ONNX Runtime version \"" + std::string(version_text) + "\"");
  }
  if (major < 1 || (major == 1 && minor < kOrtApiVersion)) {
    return refuse("ONNX Runtime " + std::string(version_text) + " is older than 1." +
                  std::to_string(kOrtApiVersion));
  }
  const OrtApi* api = base->GetApi(kOrtApiVersion);
  if (api == nullptr) {
    return refuse("ONNX Runtime " + std::string(version_text) + " has no API table version " +
                  std::to_string(kOrtApiVersion));
  }
  // Failures reach callers as error values with ONNX Runtime's text; its own log would only
  // repeat them on stderr (a cancelled run, for one, logs as an error).
  OrtEnv* env = nullptr;
  if (OrtStatus* status = api->CreateEnv(ORT_LOGGING_LEVEL_FATAL, "merrow", &env)) {
    std::string text = std::string("CreateEnv: ") + api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    ::dlclose(handle);
    return std::unexpected(CommitFailure{false, std::move(text)});
  }
  // The handle is kept for good: the library stays loaded until the process ends.
  state.api.store(api, std::memory_order_release);
  state.env.store(env, std::memory_order_release);
  return true;
}

}  // namespace binding
}  // namespace onnx_core
