// The SwiftF0 graph as the runtime is given it: the same readings as the published model,
// its slow parts gone, and bytes that are no such model left alone.
#include "pitch-core/contour/swift_f0_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "onnx-core/ort_api.hpp"
#include "onnx-core/runtime_binding.hpp"
#include "pitch-core/contour/swift_f0_session.hpp"
#include "sung-voice/sung_voice.hpp"
#include "swift_f0_support.hpp"

namespace pitch_core {
namespace {

std::span<const std::byte> embedded_bytes() { return embedded_swift_f0_model().bytes; }

// How often the node type `op` occurs in a serialised model (op_type is field 4 of a node).
std::size_t op_count(std::span<const std::byte> model, std::string_view op) {
  std::vector<std::byte> pattern{std::byte{0x22}, static_cast<std::byte>(op.size())};
  for (const char c : op) pattern.push_back(static_cast<std::byte>(c));
  std::size_t n = 0;
  for (auto it = model.begin();
       (it = std::search(it, model.end(), pattern.begin(), pattern.end())) != model.end(); ++it) {
    ++n;
  }
  return n;
}

struct Readings {
  std::vector<double> pitch;
  std::vector<float> confidence;
};

// A plain session of `graph` (one thread) and its readings of `audio`.
class RawModel {
 public:
  explicit RawModel(std::span<const std::byte> graph) {
    const OrtApi* api = onnx_core::ort_api();
    auto options = onnx_core::cpu_session_builder(1);
    if (!options) {
      error_ = options.error().display();
      return;
    }
    OrtSession* raw = nullptr;
    if (OrtStatus* s = api->CreateSessionFromArray(onnx_core::ort_env(), graph.data(),
                                                   graph.size(), options->get(), &raw)) {
      error_ = onnx_core::ort_status_text("CreateSessionFromArray", s);
      return;
    }
    session_.reset(raw);
  }
  const std::string& error() const { return error_; }

  Readings read(std::vector<float> audio) const {
    const OrtApi* api = onnx_core::ort_api();
    OrtMemoryInfo* raw_memory = nullptr;
    EXPECT_EQ(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory), nullptr);
    const onnx_core::OrtPtr<OrtMemoryInfo> memory(raw_memory);
    float fmin = 46.875f;
    float fmax = 2093.75f;
    const std::array<std::int64_t, 2> shape{1, static_cast<std::int64_t>(audio.size())};
    OrtValue* values[3] = {};
    EXPECT_EQ(api->CreateTensorWithDataAsOrtValue(memory.get(), audio.data(),
                                                  audio.size() * sizeof(float), shape.data(), 2,
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[0]),
              nullptr);
    EXPECT_EQ(api->CreateTensorWithDataAsOrtValue(memory.get(), &fmin, sizeof(float), nullptr, 0,
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[1]),
              nullptr);
    EXPECT_EQ(api->CreateTensorWithDataAsOrtValue(memory.get(), &fmax, sizeof(float), nullptr, 0,
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[2]),
              nullptr);
    const onnx_core::OrtPtr<OrtValue> owned[3] = {onnx_core::OrtPtr<OrtValue>(values[0]),
                                                  onnx_core::OrtPtr<OrtValue>(values[1]),
                                                  onnx_core::OrtPtr<OrtValue>(values[2])};
    const char* inputs[] = {"audio", "fmin", "fmax"};
    const char* outputs[] = {"pitch", "confidence"};
    OrtValue* out[2] = {};
    Readings r;
    if (OrtStatus* s = api->Run(session_.get(), nullptr, inputs, values, 3, outputs, 2, out)) {
      ADD_FAILURE() << onnx_core::ort_status_text("Run", s);
      return r;
    }
    const onnx_core::OrtPtr<OrtValue> pitch(out[0]);
    const onnx_core::OrtPtr<OrtValue> confidence(out[1]);
    const std::size_t frames = std::max<std::size_t>(1, audio.size() / 256);
    void* p = nullptr;
    void* c = nullptr;
    EXPECT_EQ(api->GetTensorMutableData(pitch.get(), &p), nullptr);
    EXPECT_EQ(api->GetTensorMutableData(confidence.get(), &c), nullptr);
    r.pitch.assign(static_cast<double*>(p), static_cast<double*>(p) + frames);
    r.confidence.assign(static_cast<float*>(c), static_cast<float*>(c) + frames);
    return r;
  }

 private:
  onnx_core::OrtPtr<OrtSession> session_;
  std::string error_;
};

TEST(SwiftF0Graph, TheRuntimeGraphReadsEveryFrameAsThePublishedModel) {
  if (!swift_test::runtime()) GTEST_SKIP() << swift_test::runtime().error();
  if (embedded_swift_f0_model().expected_sha256.empty()) GTEST_SKIP() << "no SwiftF0 model";
  // Opening a session binds the runtime.
  ASSERT_TRUE(open_swift_f0_session(*swift_test::runtime(), std::nullopt, 1).has_value());

  const auto rewritten = swift_f0_runtime_graph(embedded_bytes());
  ASSERT_TRUE(rewritten.has_value());
  // The last convolution became two; the bins are cut before the transpose, an Identity
  // where they were cut.
  EXPECT_EQ(op_count(embedded_bytes(), "Conv"), 6u);
  EXPECT_EQ(op_count(*rewritten, "Conv"), 7u);
  EXPECT_EQ(op_count(*rewritten, "STFT"), 1u);
  EXPECT_EQ(op_count(*rewritten, "Slice"), op_count(embedded_bytes(), "Slice"));
  EXPECT_EQ(op_count(embedded_bytes(), "Identity"), 0u);
  EXPECT_EQ(op_count(*rewritten, "Identity"), 1u);
  // Nothing is left to rewrite.
  EXPECT_FALSE(swift_f0_runtime_graph(*rewritten).has_value());

  const RawModel published(embedded_bytes());
  const RawModel runtime(*rewritten);
  ASSERT_EQ(published.error(), "");
  ASSERT_EQ(runtime.error(), "");

  // A sung phrase from 80 to 900 Hz in noise with silence around it, short inputs of one
  // and two frames at the edges of a frame, and steps of a tone at 1000 Hz, whose frames
  // across a step are close calls for the model (a reading slightly off there goes an
  // octave or 20 cents astray).
  const sung_voice::SungVoice voice =
      sung_voice::sing({{{80.0, 120.0, 196.0}, 0.5, 0.3}, {{440.0, 660.0, 900.0}, 0.5, 0.3}});
  std::vector<float> take = sung_voice::with_noise(voice, 20.0, 3);
  take.insert(take.begin(), 4000, 0.0f);
  take.resize(take.size() + 4000, 0.0f);
  std::vector<float> steps(16000 * 4);
  double phase = 0.0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const double f0 = (i / 3013) % 2 == 0 ? 1000.0 : 1122.5;
    phase = std::fmod(phase + 2.0 * M_PI * f0 / 16000.0, 2.0 * M_PI);
    double v = 0.0;
    for (int k = 1; k * f0 < 7000.0; ++k) v += std::sin(k * phase) / k;
    steps[i] = static_cast<float>(0.15 * v);
  }
  const std::vector<std::vector<float>> inputs{
      take, std::vector<float>(take.begin() + 8000, take.begin() + 8256),
      std::vector<float>(take.begin() + 9000, take.begin() + 9511),
      std::vector<float>(take.begin() + 9000, take.begin() + 9512), steps};
  for (const auto& audio : inputs) {
    const Readings want = published.read(audio);
    const Readings got = runtime.read(audio);
    ASSERT_EQ(got.pitch.size(), want.pitch.size());
    double worst_cents = 0.0;
    double worst_confidence = 0.0;
    for (std::size_t k = 0; k < want.pitch.size(); ++k) {
      ASSERT_GT(want.pitch[k], 0.0) << k;
      ASSERT_GT(got.pitch[k], 0.0) << k;
      worst_cents = std::max(worst_cents, std::fabs(1200.0 * std::log2(got.pitch[k] / want.pitch[k])));
      worst_confidence = std::max(worst_confidence,
                                  static_cast<double>(std::fabs(got.confidence[k] - want.confidence[k])));
    }
    std::printf("%zu samples: the runtime graph's readings differ by at most %.5f cents and "
                "%.2g in confidence\n", audio.size(), worst_cents, worst_confidence);
    EXPECT_LT(worst_cents, 0.05) << audio.size();
    EXPECT_LT(worst_confidence, 1e-4) << audio.size();
  }
}

TEST(SwiftF0Graph, BytesThatAreNoSuchModelAreLeftAlone) {
  EXPECT_FALSE(swift_f0_runtime_graph({}).has_value());
  std::vector<std::byte> noise(4096);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::byte>(i * 131 + 7);
  EXPECT_FALSE(swift_f0_runtime_graph(noise).has_value());
  // A field length past the end, and a varint that never ends.
  EXPECT_FALSE(swift_f0_runtime_graph(std::vector<std::byte>{std::byte{0x3a}, std::byte{0x7f}, std::byte{0}}).has_value());
  EXPECT_FALSE(swift_f0_runtime_graph(std::vector<std::byte>(16, std::byte{0xff})).has_value());

  const auto model = embedded_bytes();
  if (model.empty()) GTEST_SKIP() << "no SwiftF0 model";
  // The model cut short anywhere inside its graph does not parse; cut after it, it still
  // rewrites (the graph is whole).
  for (std::size_t cut = 1; cut < model.size(); cut += 997) {
    const auto r = swift_f0_runtime_graph(model.first(cut));
    if (r) {
      EXPECT_GT(r->size(), 0u) << cut;
    }
  }
}

}  // namespace
}  // namespace pitch_core
