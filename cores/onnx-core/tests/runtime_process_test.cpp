// Binding the real ONNX Runtime library. The latch ties a process to one library for good,
// so every case runs in a forked child of its own.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "onnx-core/ort_api.hpp"
#include "onnx-core/runtime_binding.hpp"
#include "onnx_test_support.hpp"
#include "ort_binding.hpp"

namespace runtime_process_test {

namespace fs = std::filesystem;

std::string text_of(const std::expected<void, onnx_core::ModelRuntimeError>& r) {
  return r ? std::string("ok") : r.error().display();
}

// "" when equal, else both texts: the child's answer.
std::string expect_eq(const std::string& what, const std::string& actual,
                      const std::string& expected) {
  if (actual == expected) return "";
  return what + ":\n  actual:   " + actual + "\n  expected: " + expected + "\n";
}

// A copy of the library at another path (a hard link when the file system allows it).
fs::path copy_of(const fs::path& lib, const onnx_test::TempDir& dir) {
  const fs::path copy = dir / "copy/libonnxruntime.so.1.26.0";
  fs::create_directories(copy.parent_path());
  std::error_code ec;
  fs::create_hard_link(lib, copy, ec);
  if (ec) fs::copy_file(lib, copy);
  return copy;
}

TEST(BindRealRuntime, BindsOnceThenAcceptsTheSameFileOnly) {
  SKIP_WITHOUT_RUNTIME(runtime);
  onnx_test::TempDir dir;
  fs::create_symlink(runtime.path, dir / "link.so");
  const fs::path copy = copy_of(runtime.path, dir);
  const std::string answer = onnx_test::in_child([&] {
    std::string out;
    if (onnx_core::ort_api() != nullptr) return std::string("API table present before binding");
    out += expect_eq("first bind", text_of(bind_exact_onnx_runtime(runtime)), "ok");
    if (onnx_core::ort_api() == nullptr || onnx_core::ort_env() == nullptr)
      out += "no API table or environment\n";
    if (onnx_core::bound_onnx_runtime() != runtime) out += "bound identity differs\n";
    out += expect_eq("second bind", text_of(bind_exact_onnx_runtime(runtime)), "ok");
    // Measured through a symbolic link: the same canonical file, accepted.
    auto via_link = onnx_core::measure_onnx_runtime_identity(dir / "link.so");
    if (!via_link) return out + via_link.error().display();
    out += expect_eq("bind through link", text_of(onnx_core::bind_exact_onnx_runtime(*via_link)),
                     "ok");
    // The same bytes at another path are another library.
    auto other = onnx_core::measure_onnx_runtime_identity(copy);
    if (!other) return out + other.error().display();
    out += expect_eq("bind copy", text_of(onnx_core::bind_exact_onnx_runtime(*other)),
                     "model runtime unavailable: ONNX Runtime is already bound to " +
                         runtime.path.string() + "; refusing different exact library " +
                         fs::canonical(copy).string());
    return out;
  });
  EXPECT_EQ(answer, "");
}

TEST(BindRealRuntime, AFailedLoadKeepsThePathLatched) {
  SKIP_WITHOUT_RUNTIME(runtime);
  onnx_test::TempDir dir;
  const fs::path junk = dir.write("junk/libonnxruntime.so", std::string(4096, 'j'));
  const std::string answer = onnx_test::in_child([&] {
    auto id = onnx_core::measure_onnx_runtime_identity(junk);
    if (!id) return id.error().display();
    const std::string prefix =
        "model runtime unavailable: ONNX Runtime failed to load exact library " +
        id->path.string() + ": ";
    std::string out;
    for (int attempt = 0; attempt < 2; ++attempt) {  // the retry loads again, and fails again
      const std::string t = text_of(onnx_core::bind_exact_onnx_runtime(*id));
      if (t.rfind(prefix, 0) != 0) out += "attempt " + std::to_string(attempt) + ": " + t + "\n";
    }
    out += expect_eq("other library", text_of(bind_exact_onnx_runtime(runtime)),
                     "model runtime unavailable: ONNX Runtime library path is already latched to " +
                         id->path.string() + "; refusing different exact library " +
                         runtime.path.string());
    if (onnx_core::bound_onnx_runtime().has_value() || onnx_core::ort_api() != nullptr)
      out += "something was bound\n";
    return out;
  });
  EXPECT_EQ(answer, "");
}

TEST(BindRealRuntime, ALibraryWithoutTheOnnxRuntimeEntryIsRefused) {
  SKIP_WITHOUT_RUNTIME(runtime);
  onnx_test::TempDir dir;
  // Any real shared library that is not ONNX Runtime: the C library of this process.
  fs::path libc;
  for (const char* candidate :
       {"/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6"}) {
    if (fs::is_regular_file(candidate)) libc = candidate;
  }
  if (libc.empty()) GTEST_SKIP() << "no libc.so.6 found to stand in for a foreign library";
  const fs::path foreign = dir / "foreign/libonnxruntime.so";
  fs::create_directories(foreign.parent_path());
  fs::copy_file(libc, foreign);
  const std::string answer = onnx_test::in_child([&] {
    auto id = onnx_core::measure_onnx_runtime_identity(foreign);
    if (!id) return id.error().display();
    return expect_eq(
        "foreign library", text_of(onnx_core::bind_exact_onnx_runtime(*id)),
        "model runtime unavailable: ONNX Runtime panicked while loading exact library " +
            id->path.string() + ": the library has no OrtGetApiBase");
  });
  EXPECT_EQ(answer, "");
}

TEST(BindRealRuntime, AnEnvironmentCreatedOutsideTheBindIsRefused) {
  SKIP_WITHOUT_RUNTIME(runtime);
  const std::string answer = onnx_test::in_child([&] {
    auto outside = onnx_core::binding::commit_environment(runtime.path.string());
    if (!outside || !*outside) return std::string("could not create the environment directly");
    std::string out = expect_eq(
        "bind", text_of(bind_exact_onnx_runtime(runtime)),
        "model runtime unavailable: ONNX Runtime was initialized outside the exact runtime "
        "boundary before " +
            runtime.path.string());
    if (onnx_core::bound_onnx_runtime().has_value()) out += "bound after all\n";
    return out;
  });
  EXPECT_EQ(answer, "");
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Builds a session of the add_one model with the given thread count and runs it once;
// returns the threads it added to the process, or a negative value with `why` filled.
long session_threads(std::uint32_t threads, const fs::path& model, std::string& why) {
  const std::string bytes = onnx_test::read_all(model);
  auto options = onnx_core::cpu_session_builder(threads);
  if (!options) {
    why = options.error().display();
    return -1;
  }
  const OrtApi* api = onnx_core::ort_api();
  const std::size_t before = thread_count();
  OrtSession* raw = nullptr;
  if (OrtStatus* s = api->CreateSessionFromArray(onnx_core::ort_env(), bytes.data(), bytes.size(),
                                                 options->get(), &raw)) {
    why = onnx_core::ort_status_text("CreateSessionFromArray", s);
    return -1;
  }
  onnx_core::OrtPtr<OrtSession> session(raw);
  const std::size_t after = thread_count();
  return static_cast<long>(after) - static_cast<long>(before);
}

TEST(BindRealRuntime, CpuSessionBuilderConfiguresIntraOpThreads) {
  SKIP_WITHOUT_RUNTIME(runtime);
  auto model = onnx_test::test_model("add_one.onnx");
  if (!model) GTEST_SKIP() << "stand-in models were not generated (needs Debian's python3-onnx)";
  const std::string answer = onnx_test::in_child([&] {
    if (auto b = bind_exact_onnx_runtime(runtime); !b) return b.error().display();
    // ThreadSanitizer starts its helper thread with a process's first new thread: start one
    // here, so that only the session's workers are counted.
    std::thread([] {}).join();
    std::string out;
    // The calling thread is one of the intra-op threads: n threads add n - 1 workers, and
    // a count of 0 means one thread, like 1.
    const std::pair<std::uint32_t, long> cases[] = {{0, 0}, {1, 0}, {3, 2}};
    for (const auto& [threads, added] : cases) {
      std::string why;
      const long got = session_threads(threads, *model, why);
      if (got != added) {
        out += "threads " + std::to_string(threads) + ": added " + std::to_string(got) + " " + why +
               "\n";
      }
    }
    auto bad = onnx_core::cpu_session_builder(1, {{"NoSuchProvider", {}}});
    if (bad) {
      out += "an unknown provider was accepted\n";
    } else if (bad.error().display().rfind("model runtime unavailable: session options: execution "
                                           "provider NoSuchProvider: ",
                                           0) != 0) {
      out += "unknown provider: " + bad.error().display() + "\n";
    }
    return out;
  });
  EXPECT_EQ(answer, "");
}

}  // namespace runtime_process_test
