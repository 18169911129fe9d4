// Shared helpers of the onnx-core tests: scratch folders, child processes (the process
// latch binds once per process, so every real bind runs in a forked child), and the real
// ONNX Runtime library of this build when the set-up put it there.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "onnx-core/runtime_locator.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"

namespace onnx_test {

namespace fs = std::filesystem;

// A private scratch folder, removed with everything in it.
class TempDir : public scratch_dir::ScratchDir {
 public:
  TempDir() : ScratchDir("onnx-core-test") {}

  // Writes `bytes` at `rel`, making its folders.
  fs::path write(const fs::path& rel, const std::string& bytes) const {
    const fs::path p = path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
  fs::path mkdir(const fs::path& rel) const {
    const fs::path p = path() / rel;
    fs::create_directories(p);
    return p;
  }
};

// Runs `body` in a forked child. The body returns "" on success or what went wrong; a
// crash or an exit without an answer is reported too.
inline std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    try {
      result = body();
    } catch (const std::exception& e) {
      result = std::string("exception: ") + e.what();
    } catch (...) {
      result = "unknown exception";
    }
    result = "answer:" + result;
    const char* p = result.data();
    std::size_t left = result.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "child died of signal " + std::to_string(WTERMSIG(status));
  if (out.rfind("answer:", 0) != 0) return "child gave no answer";
  return out.substr(7);
}

// Locator inputs of this process, with the build's resources folder standing in for
// MERROW_RESOURCES when the environment names none.
inline onnx_core::OnnxRuntimeLocatorInputs build_locator_inputs() {
  auto inputs = onnx_core::OnnxRuntimeLocatorInputs::from_process();
  if (!inputs.merrow_resources) inputs.merrow_resources = ORT_TEST_RESOURCES_DIR;
  return inputs;
}

// The identity of the ONNX Runtime library this build was set up with, or the reason why
// there is none (for GTEST_SKIP).
inline std::expected<onnx_core::OnnxRuntimeIdentity, std::string> real_runtime() {
  auto identity = onnx_core::locate_onnx_runtime_identity(build_locator_inputs());
  if (!identity) {
    return std::unexpected(
        "ONNX Runtime 1.26.0 is not available to this build (run "
        "scripts/setup.sh): " +
        identity.error().display());
  }
  return *identity;
}

#define SKIP_WITHOUT_RUNTIME(var)                        \
  auto var##_found = ::onnx_test::real_runtime();        \
  if (!var##_found) GTEST_SKIP() << var##_found.error(); \
  const onnx_core::OnnxRuntimeIdentity var = *var##_found

// A stand-in model written at build time, or nothing when Python with onnx was missing.
inline std::optional<fs::path> test_model(const char* name) {
  const std::string dir = ONNX_TEST_MODEL_DIR;
  if (dir.empty()) return std::nullopt;
  const fs::path p = fs::path(dir) / name;
  if (!fs::is_regular_file(p)) return std::nullopt;
  return p;
}

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace onnx_test
