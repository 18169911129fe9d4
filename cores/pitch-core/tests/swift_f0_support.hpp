// Helpers of the SwiftF0 tests: the ONNX Runtime library of this build, the stand-in
// models written at build time (each with its own identity), and mono 16 kHz buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "onnx-core/runtime_locator.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/swift_f0_session.hpp"
#include "test_paths.hpp"

namespace pitch_core::swift_test {

// The ONNX Runtime library this build was set up with, or why there is none.
inline const std::expected<onnx_core::OnnxRuntimeIdentity, std::string>& runtime() {
  static const auto found = []() -> std::expected<onnx_core::OnnxRuntimeIdentity, std::string> {
    auto inputs = onnx_core::OnnxRuntimeLocatorInputs::from_process();
    if (!inputs.merrow_resources) inputs.merrow_resources = ORT_TEST_RESOURCES_DIR;
    auto id = onnx_core::locate_onnx_runtime_identity(inputs);
    if (!id) {
      return std::unexpected("needs ONNX Runtime 1.26.0 (run scripts/setup.sh): " +
                             id.error().display());
    }
    return *id;
  }();
  return found;
}

// A model file's bytes with the identity taken from them.
struct ModelBytes {
  std::filesystem::path path;
  std::vector<std::byte> bytes;
  std::string sha256;

  SwiftF0ModelAsset asset() const { return {bytes, bytes.size(), sha256}; }
};

inline std::expected<ModelBytes, std::string> stand_in(const char* name) {
  const std::string dir = ONNX_TEST_MODEL_DIR;
  const std::filesystem::path p = std::filesystem::path(dir) / name;
  if (dir.empty() || !std::filesystem::is_regular_file(p)) {
    return std::unexpected(std::string("needs the stand-in model ") + name +
                           " (written at build time with Debian's python3-onnx)");
  }
  std::ifstream in(p, std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ModelBytes m;
  m.path = p;
  m.bytes.resize(raw.size());
  std::memcpy(m.bytes.data(), raw.data(), raw.size());
  m.sha256 = onnx_core::sha256_hex(m.bytes);
  return m;
}

// Why a test of the stand-in model `name` cannot run here, or "" when it can.
inline std::string stand_in_missing(const char* name) {
  if (!runtime()) return runtime().error();
  if (auto model = stand_in(name); !model) return model.error();
  return "";
}

// Binds the runtime and opens a session of the stand-in model `name`.
inline std::expected<std::shared_ptr<SwiftF0Session>, PitchAnalysisError> open_stand_in(
    const char* name, std::size_t threads = 1) {
  auto model = stand_in(name);
  return open_swift_f0_session_with(model->asset(), *runtime(), std::nullopt, threads);
}

inline pcm_core::AudioBuffer mono16k(std::vector<float> samples) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::mono();
  b.sample_rate = 16000;
  b.samples = std::move(samples);
  return b;
}

}  // namespace pitch_core::swift_test

// A session of the stand-in model `name` as `var`. A missing library or model skips the
// test, saying why; a session that fails to open fails it.
#define SWIFT_F0_SESSION_OR_SKIP(var, name)                                        \
  if (auto why = ::pitch_core::swift_test::stand_in_missing(name); !why.empty()) { \
    GTEST_SKIP() << why;                                                           \
  }                                                                                \
  auto var##_opened = ::pitch_core::swift_test::open_stand_in(name);               \
  ASSERT_TRUE(var##_opened.has_value()) << var##_opened.error().display();         \
  ::pitch_core::SwiftF0Session& var = **var##_opened
