// Location, measurement and verification of the library file. None of these touch the
// process latch, so they run in this process with stand-in files.
#include "onnx-core/runtime_binding.hpp"

#include <gtest/gtest.h>

#include "onnx_test_support.hpp"

namespace runtime_binding_test {

namespace fs = std::filesystem;

// Returns the bare message, without the "model runtime unavailable: " prefix that display() adds.
// The kind is checked with EXPECT, so a wrong kind fails the test but the text is still returned
// for comparison.
std::string unavailable_text(const onnx_core::ModelRuntimeError& e) {
  EXPECT_EQ(e.kind, onnx_core::ModelRuntimeErrorKind::Unavailable);
  return e.message;
}

TEST(LocateOnnxRuntime, WithoutDirectoriesNothingIsSearched) {
  auto r = onnx_core::locate_onnx_runtime({});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "model runtime unavailable: ONNX Runtime binary was not found. Searched: no "
            "supported platform candidates");
}

// Each absolute directory yields four candidates: the plain and the versioned name under
// linux-x64, then the same two names in the directory itself. Two directories therefore give eight
// entries, and "relative/dir" adds none to the list.
TEST(LocateOnnxRuntime, ListsEveryCandidateInDirectoryAndTableOrder) {
  onnx_test::TempDir dir;
  const fs::path a = dir.mkdir("a");
  const fs::path b = dir.mkdir("b");
  auto r = onnx_core::locate_onnx_runtime({{a, b, "relative/dir"}, std::nullopt});
  ASSERT_FALSE(r.has_value());
  const std::string as = a.string();
  const std::string bs = b.string();
  EXPECT_EQ(unavailable_text(r.error()),
            "ONNX Runtime binary was not found. Searched: " + as +
                "/linux-x64/libonnxruntime.so, " + as + "/linux-x64/libonnxruntime.so.1.26.0, " +
                as + "/libonnxruntime.so, " + as + "/libonnxruntime.so.1.26.0, " + bs +
                "/linux-x64/libonnxruntime.so, " + bs + "/linux-x64/libonnxruntime.so.1.26.0, " +
                bs + "/libonnxruntime.so, " + bs + "/libonnxruntime.so.1.26.0");
}

// Directory order outranks the order of names. In the third case the versioned file in d1 wins
// although d2 holds the plain name, which comes earlier in the table.
TEST(LocateOnnxRuntime, TakesTheFirstRegularFileInCandidateOrder) {
  onnx_test::TempDir dir;
  struct Case {
    std::vector<std::string> files;  // under dir/d1 and dir/d2
    std::string expected;            // relative to dir
  };
  const Case cases[] = {
      {{"d1/libonnxruntime.so", "d1/linux-x64/libonnxruntime.so"},
       "d1/linux-x64/libonnxruntime.so"},
      {{"d1/libonnxruntime.so.1.26.0", "d1/libonnxruntime.so"}, "d1/libonnxruntime.so"},
      {{"d1/linux-x64/libonnxruntime.so.1.26.0", "d2/linux-x64/libonnxruntime.so"},
       "d1/linux-x64/libonnxruntime.so.1.26.0"},
      {{"d2/libonnxruntime.so.1.26.0"}, "d2/libonnxruntime.so.1.26.0"},
  };
  // Both directories are rebuilt for each case, since a file left by an earlier case could win the
  // search. The folder put at d2/libonnxruntime.so makes the last case step over it to the
  // versioned name.
  for (const Case& c : cases) {
    fs::remove_all(dir / "d1");
    fs::remove_all(dir / "d2");
    dir.mkdir("d1");
    dir.mkdir("d2");
    // A folder under a candidate name is not a library.
    dir.mkdir("d2/libonnxruntime.so");
    // The content is a dummy: locating looks for a regular file and does not load it.
    for (const std::string& f : c.files) dir.write(f, "lib");
    auto r = onnx_core::locate_onnx_runtime({{dir / "d1", dir / "d2"}, std::nullopt});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, dir / c.expected);
  }
}

TEST(LocateOnnxRuntime, ExplicitLibraryIsReturnedUnchangedOrRefusedWithoutSearching) {
  onnx_test::TempDir dir;
  dir.write("lib/libonnxruntime.so", "lib");
  dir.write("mine/libonnxruntime.so", "mine");
  fs::create_symlink(dir / "mine/libonnxruntime.so", dir / "link.so");
  // This directory holds a library that a search would find, so the refusals below show that a bad
  // explicit path does not fall back to searching.
  const std::vector<fs::path> dirs{dir / "lib"};

  const fs::path unnormalised = dir / "mine/../mine/libonnxruntime.so";
  auto exact = onnx_core::locate_onnx_runtime({dirs, unnormalised});
  ASSERT_TRUE(exact.has_value());
  // native() compares the raw strings, so even a respelling that path equality ignores, such as a
  // collapsed double slash, would be noticed.
  EXPECT_EQ(exact->native(), unnormalised.native());  // not canonicalised here

  auto link = onnx_core::locate_onnx_runtime({dirs, dir / "link.so"});
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(*link, dir / "link.so");

  // One path exists but is a folder, the other does not exist. Both get the same text.
  for (const fs::path& bad : {dir / "mine", dir / "absent.so"}) {
    auto r = onnx_core::locate_onnx_runtime({dirs, bad});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(unavailable_text(r.error()),
              "explicit ONNX Runtime library is not a file: " + bad.string());
  }
}

// A file reached directly, through a symbolic link or through ".." must give one and the same
// identity, because later binds compare identities including their path.
TEST(MeasureOnnxRuntimeIdentity, RecordsCanonicalPathLengthAndHash) {
  onnx_test::TempDir dir;
  const std::string bytes = "not really a library, but bytes to hash";
  const fs::path real = dir.write("real/libonnxruntime.so.1.26.0", bytes);
  fs::create_symlink(real, dir / "link.so");
  const fs::path canonical = fs::canonical(real);
  // The expected hash comes from the bytes in memory, so it does not depend on how the file is
  // read.
  const std::string sha =
      onnx_core::sha256_hex(std::as_bytes(std::span(bytes.data(), bytes.size())));

  for (const fs::path& via :
       {real, dir / "link.so", dir / "real/../real/libonnxruntime.so.1.26.0"}) {
    auto id = onnx_core::measure_onnx_runtime_identity(via);
    ASSERT_TRUE(id.has_value()) << id.error().display();
    EXPECT_EQ(id->path, canonical) << via;
    EXPECT_EQ(id->bytes, bytes.size());
    EXPECT_EQ(id->sha256, sha);
  }
}

// The path in the message shows how far measuring got. A folder resolves, so its canonical path is
// named; a missing file fails while being resolved, so the path is named as given. An empty file
// is refused because an identity needs a nonzero length.
TEST(MeasureOnnxRuntimeIdentity, FailureTexts) {
  onnx_test::TempDir dir;
  dir.write("empty.so", "");
  dir.mkdir("folder.so");
  const fs::path missing = dir / "missing.so";

  auto empty = onnx_core::measure_onnx_runtime_identity(dir / "empty.so");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(unavailable_text(empty.error()),
            "exact ONNX Runtime expectation needs nonzero bytes and lowercase SHA-256");

  auto folder = onnx_core::measure_onnx_runtime_identity(dir / "folder.so");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(unavailable_text(folder.error()), "exact ONNX Runtime library is not a file: " +
                                                  fs::canonical(dir / "folder.so").string());

  auto gone = onnx_core::measure_onnx_runtime_identity(missing);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(unavailable_text(gone.error()), "exact ONNX Runtime library " + missing.string() +
                                                " cannot be resolved: No such file or directory");
}

// The identity is measured once and the file is then rewritten at the same path, so the bind has
// to read the file again to notice. Verification comes before the latch, which is why this test
// can run in the shared process.
TEST(BindExactOnnxRuntime, OneChangedByteAfterMeasuringFailsIntegrity) {
  onnx_test::TempDir dir;
  std::string bytes(70000, 'x');
  const fs::path lib = dir.write("libonnxruntime.so", bytes);
  auto id = onnx_core::measure_onnx_runtime_identity(lib);
  ASSERT_TRUE(id.has_value());

  struct Case {
    const char* what;
    std::string replacement;
  };
  std::string one_byte = bytes;
  // The length stays at 70000, so the hash alone can reveal this change. Offset 65536 lies just
  // past the first 64 KiB, so a hash that stopped after one chunk of that size would miss it.
  one_byte[65536] = 'y';  // in the second chunk
  const Case cases[] = {{"one byte changed", one_byte}, {"one byte longer", bytes + "x"}};
  for (const Case& c : cases) {
    dir.write("libonnxruntime.so", c.replacement);
    const std::string actual =
        onnx_core::sha256_hex(std::as_bytes(std::span(c.replacement.data(), c.replacement.size())));
    // The same measured identity is used for both replacements. The error must report its length
    // and hash as expected, and those of the current file as actual.
    auto r = onnx_core::bind_exact_onnx_runtime(*id);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().display(),
              "model runtime unavailable: exact ONNX Runtime integrity failed at " +
                  id->path.string() + ": expected 70000 bytes/" + id->sha256 + ", actual " +
                  std::to_string(c.replacement.size()) + " bytes/" + actual)
        << c.what;
  }
  // Nothing was latched by a failed verification.
  EXPECT_FALSE(onnx_core::bound_onnx_runtime().has_value());
}

TEST(BindExactOnnxRuntime, AMissingFileIsAnIoError) {
  onnx_test::TempDir dir;
  // The fields are path, hash and length. The hash has 64 lowercase hex digits and the length is
  // nonzero, so the identity is well formed and the failure comes from opening the file. Here the
  // kind is Io, whereas measuring a missing file reports Unavailable.
  auto r = onnx_core::bind_exact_onnx_runtime({dir / "gone.so", std::string(64, 'a'), 10});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, onnx_core::ModelRuntimeErrorKind::Io);
  EXPECT_EQ(r.error().display(), "model runtime io error: No such file or directory");
}

TEST(CpuSessionBuilder, NeedsABoundRuntime) {
  // This test process never binds (real binds run in children).
  auto r = onnx_core::cpu_session_builder(2);
  // The builder must report the missing bind as an error value. This holds as long as no test in
  // this process binds successfully, so a new test that does must use a forked child.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "model runtime unavailable: ONNX Runtime is not bound in this process");
}

}  // namespace runtime_binding_test
