// Opening a SwiftF0 session: thread counts, the model's identity, the runtime bind and the
// model's contract. Identity failures come before anything is loaded, so those cases need
// neither the library nor a real model.
#include "pitch-core/contour/swift_f0_session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "scratch-dir/scratch_dir.hpp"
#include "swift_f0_support.hpp"

namespace pitch_core {
namespace {

namespace fs = std::filesystem;

// Bytes standing in for a model in the identity checks (never handed to ONNX Runtime).
struct FakeModel {
  std::vector<std::byte> bytes;
  std::string sha;
  FakeModel() : bytes(1000) {
    // The cast keeps the low eight bits, so the bytes run 3, 10, 17 and wrap past 255. The hash
    // must be taken after this loop, or `sha` would describe a buffer of zeros.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 7 + 3);
    sha = onnx_core::sha256_hex(bytes);
  }
  SwiftF0ModelAsset asset() const { return {bytes, bytes.size(), sha}; }
};

class ScratchDir : public scratch_dir::ScratchDir {
 public:
  ScratchDir() : scratch_dir::ScratchDir("swift-f0-test") {}
  // The stream is a temporary, so the file is flushed and closed before the path is returned and
  // the caller can read it at once. Opening truncates, so writing the same name again replaces the
  // earlier contents.
  fs::path write(const char* name, const std::vector<std::byte>& bytes) const {
    const fs::path p = path() / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }
};

// Names a library that does not exist, so a case that got as far as binding it could not open a
// session. The errors expected alongside it therefore show how early the call stopped.
const onnx_core::OnnxRuntimeIdentity kNoRuntime{"/nonexistent/libonnxruntime.so",
                                                std::string(64, 'a'), 1};

TEST(SwiftF0Session, ThreadCountIsCheckedBeforeAnythingIsReadOrLoaded) {
  const FakeModel model;
  // 0 and 65 sit just outside the accepted range. The model path is missing too, so getting the
  // thread count text rather than a file error shows which check runs first.
  for (const std::size_t threads : {std::size_t{0}, std::size_t{65}, std::size_t{1000}}) {
    auto r = open_swift_f0_session_with(model.asset(), kNoRuntime,
                                        fs::path("/nonexistent/model.onnx"), threads);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(),
              "invalid pitch analysis input: SwiftF0 CPU thread count must be between 1 and 64");
  }
  // 1 and 64 pass the check and go on to the model (here: a missing file).
  for (const std::size_t threads : {std::size_t{1}, std::size_t{64}}) {
    auto r = open_swift_f0_session_with(model.asset(), kNoRuntime,
                                        fs::path("/nonexistent/model.onnx"), threads);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, PitchAnalysisErrorKind::ModelUnavailable);
  }
}

TEST(SwiftF0Session, AModelOfAnotherLengthOrHashIsRefused) {
  const FakeModel model;
  ScratchDir dir;
  // The four variants are 1001, 999, 1000 and 50000 bytes long, against the 1000 the asset
  // expects.
  std::vector<std::byte> longer = model.bytes;
  longer.push_back(std::byte{0});
  std::vector<std::byte> shorter(model.bytes.begin(), model.bytes.end() - 1);
  std::vector<std::byte> changed = model.bytes;
  // Flipping one bit keeps the length at 1000, so only the hash can tell this file from the model.
  changed[500] ^= std::byte{1};
  std::vector<std::byte> huge(model.bytes.size() * 50, std::byte{9});
  // The first element spells out `std::pair` because the list's element type is deduced from it;
  // the braced elements after it are converted to that type.
  for (const auto& [name, bytes] : {std::pair{"longer.onnx", longer},
                                    {"shorter.onnx", shorter},
                                    {"changed.onnx", changed},
                                    {"huge.onnx", huge}}) {
    auto r = open_swift_f0_session_with(model.asset(), kNoRuntime, dir.write(name, bytes), 2);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().kind, PitchAnalysisErrorKind::ModelIdentity) << name;
    // A wrong length and a wrong hash share one kind and one text, so the message does not say
    // which of them differed.
    EXPECT_EQ(r.error().display(),
              "pitch model file has a different SHA-256 or length from SwiftF0 0.3.0");
  }
  // The same checks guard the bytes in place of a file.
  SwiftF0ModelAsset tampered = model.asset();
  // Only the bytes are swapped: the expected length and hash are still those of the unchanged
  // model. With no path given, the asset's own bytes are what gets checked.
  tampered.bytes = changed;
  auto r = open_swift_f0_session_with(tampered, kNoRuntime, std::nullopt, 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, PitchAnalysisErrorKind::ModelIdentity);
}

TEST(SwiftF0Session, AnUnreadableModelFileNamesItsPath) {
  const FakeModel model;
  ScratchDir dir;
  const fs::path missing = dir.path() / "missing.onnx";
  // One path does not exist; the other exists but is a directory, so it cannot be read as a file.
  // The system's reason follows the path in the message.
  for (const auto& [path, reason] :
       {std::pair{missing, "No such file or directory"}, {dir.path(), "Is a directory"}}) {
    auto r = open_swift_f0_session_with(model.asset(), kNoRuntime, path, 2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "pitch model unavailable: " + path.string() + ": " + reason);
  }
}

TEST(SwiftF0Session, AFailedRuntimeBindIsModelUnavailableWithTheRuntimeText) {
  const FakeModel model;
  ScratchDir dir;
  // A "library" measured, then changed: the bind's integrity check refuses it.
  const fs::path lib = dir.write("libonnxruntime.so", model.bytes);
  // Records the length and hash of the file as it stands now. It has to run before the rewrite
  // below, or the identity would match the changed file and the bind would fail for another
  // reason.
  auto measured = onnx_core::measure_onnx_runtime_identity(lib);
  ASSERT_TRUE(measured.has_value());
  // The new contents are also 1000 bytes long, so the two halves of the message differ in the hash
  // alone.
  dir.write("libonnxruntime.so", std::vector<std::byte>(1000, std::byte{0}));
  const std::string zeros = onnx_core::sha256_hex(std::vector<std::byte>(1000, std::byte{0}));
  // The untouched asset passes the model checks, which lets the call reach the runtime bind.
  auto r = open_swift_f0_session_with(model.asset(), *measured, std::nullopt, 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, PitchAnalysisErrorKind::ModelUnavailable);
  EXPECT_EQ(r.error().display(),
            "pitch model unavailable: model runtime unavailable: exact ONNX Runtime integrity "
            "failed at " +
                measured->path.string() + ": expected 1000 bytes/" + model.sha +
                ", actual 1000 bytes/" + zeros);
}

TEST(SwiftF0Session, ABuildWithoutTheModelSaysSo) {
  // The thread count of 2 is valid, so the empty asset is what decides the error.
  auto r = open_swift_f0_session_with(SwiftF0ModelAsset{}, kNoRuntime, std::nullopt, 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "pitch model unavailable: the SwiftF0 model is not part of this build");
  // This build's own answer depends on whether the model file was there at configure time.
  const SwiftF0ModelAsset embedded = embedded_swift_f0_model();
  // An empty expected hash is the mark of a build without the model. Otherwise the bytes must
  // agree with the identity that is declared beside them.
  if (embedded.expected_sha256.empty()) {
    auto own = open_swift_f0_session(kNoRuntime, std::nullopt, 2);
    ASSERT_FALSE(own.has_value());
    EXPECT_EQ(own.error().display(),
              "pitch model unavailable: the SwiftF0 model is not part of this build");
  } else {
    EXPECT_EQ(embedded.bytes.size(), embedded.expected_bytes);
    EXPECT_EQ(onnx_core::sha256_hex(embedded.bytes), embedded.expected_sha256);
  }
}

// The model committed with the project is embedded, byte for byte: a clone alone builds with
// SwiftF0, and its identity is the published model's.
TEST(SwiftF0Session, TheEmbeddedModelIsTheCommittedSwiftF0) {
  const SwiftF0ModelAsset embedded = embedded_swift_f0_model();
  // The literals pin the declared identity, and the last two checks tie the real bytes to it.
  // Replacing the model means updating both the length and the hash here.
  EXPECT_EQ(embedded.expected_bytes, 398384u);
  EXPECT_EQ(embedded.expected_sha256, "48abb1642f0a9e57084219ed8e4a5ff199029036be9d0580df4d43d7cb775e8a");
  ASSERT_EQ(embedded.bytes.size(), embedded.expected_bytes);
  EXPECT_EQ(onnx_core::sha256_hex(embedded.bytes), embedded.expected_sha256);
}

TEST(SwiftF0Session, ModelsWhoseNamesDifferFromTheContractAreRefused) {
  for (const char* name : {"swapped_outputs.onnx", "extra_input.onnx"}) {
    // This must come before `open_stand_in`, which dereferences the runtime and the model without
    // checking them. The skip returns from the whole test, so later names are not tried either.
    if (auto why = swift_test::stand_in_missing(name); !why.empty()) GTEST_SKIP() << why;
    auto r = swift_test::open_stand_in(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().display(),
              "pitch inference failed: SwiftF0 input or output names differ from the contract")
        << name;
  }
}

TEST(SwiftF0Session, OpensStandInsAndTheEmbeddedModel) {
  if (auto why = swift_test::stand_in_missing("frame_probe.onnx"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const std::size_t threads : {std::size_t{1}, std::size_t{64}}) {
    auto r = swift_test::open_stand_in("frame_probe.onnx", threads);
    // The streamed `error()` is evaluated only when the assertion fails, so it is not called on a
    // result that holds a session.
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // Comparing whole vectors checks the order of the names as well as their presence.
    EXPECT_EQ((*r)->input_names(), (std::vector<std::string>{"audio", "fmin", "fmax"}));
    EXPECT_EQ((*r)->output_names(), (std::vector<std::string>{"pitch", "confidence"}));
    EXPECT_FALSE((*r)->poisoned());
  }
  // A stand-in handed over as a file is checked against the asset's identity too.
  auto model = swift_test::stand_in("frame_probe.onnx");
  auto from_file =
      open_swift_f0_session_with(model->asset(), *swift_test::runtime(), model->path, 2);
  EXPECT_TRUE(from_file.has_value()) << from_file.error().display();

  // The checks above have already run by now; the skip leaves out just the opening of the embedded
  // model.
  if (embedded_swift_f0_model().expected_sha256.empty()) {
    GTEST_SKIP() << "this build has no SwiftF0 model";
  }
  auto real = open_swift_f0_session(*swift_test::runtime(), std::nullopt, 2);
  EXPECT_TRUE(real.has_value()) << real.error().display();
}

}  // namespace
}  // namespace pitch_core
