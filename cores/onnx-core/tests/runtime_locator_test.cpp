// The locator's search order, its hint, and the pinned identity of libraries it finds by
// itself. Everything runs in scratch folders; nothing is bound.
#include "onnx-core/runtime_locator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "onnx_test_support.hpp"

namespace runtime_locator_test {

namespace fs = std::filesystem;

// Inputs that see nothing of this process: every test names what it wants.
onnx_core::OnnxRuntimeLocatorInputs bare_inputs() {
  // The pinned length and hash are placeholders. A test that expects a library found in a folder
  // to be accepted must set in.bundled to match its file.
  onnx_core::OnnxRuntimeLocatorInputs in;
  in.bundled = {3, "0000000000000000000000000000000000000000000000000000000000000000"};
  return in;
}

std::string sha_of(const std::string& bytes) {
  return onnx_core::sha256_hex(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// The same inputs gain a stronger source at each step while the weaker ones stay set, so each
// result shows precedence and not just the absence of alternatives.
TEST(OnnxRuntimeSearch, ExplicitBeatsOrtDylibPathBeatsTheFolders) {
  onnx_test::TempDir dir;
  dir.mkdir("resources");
  auto in = bare_inputs();
  in.merrow_resources = (dir / "resources").string();
  in.executable_dir = dir.mkdir("bin");

  auto folders = onnx_core::onnx_runtime_search(in);
  EXPECT_FALSE(folders.user_chosen);
  EXPECT_FALSE(folders.search.explicit_library.has_value());
  ASSERT_FALSE(folders.search.search_dirs.empty());
  // Just the base folder "resources" was created. The subfolder is listed although it does not
  // exist, since the search plan checks the base alone.
  EXPECT_EQ(folders.search.search_dirs.front(), dir / "resources/models/onnxruntime");

  in.ort_dylib_path = "/from/env/libonnxruntime.so";
  auto env = onnx_runtime_search(in);
  EXPECT_TRUE(env.user_chosen);
  EXPECT_EQ(env.search.explicit_library, fs::path("/from/env/libonnxruntime.so"));
  EXPECT_TRUE(env.search.search_dirs.empty());  // the installation's folders are not searched

  in.explicit_library = "/from/settings/libonnxruntime.so";
  auto chosen = onnx_runtime_search(in);
  EXPECT_TRUE(chosen.user_chosen);
  EXPECT_EQ(chosen.search.explicit_library, fs::path("/from/settings/libonnxruntime.so"));
  EXPECT_TRUE(chosen.search.search_dirs.empty());
}

// Every expected list is compared whole, so an added, dropped or moved folder fails the test.
// Changing the search order means changing these lists too.
TEST(OnnxRuntimeSearch, FolderGroupsInOrderEachOnlyWhenItsBaseExists) {
  onnx_test::TempDir dir;
  const fs::path r = dir.mkdir("res");
  const fs::path d = dir.mkdir("app/bin");
  // Resources and lib/merrow are siblings of the program's folder app/bin, and the locator derives
  // both from executable_dir.
  const fs::path x = dir.mkdir("app/Resources");
  const fs::path l = dir.mkdir("app/lib/merrow");  // an installation's own library folder
  const fs::path data = dir.mkdir("data");
  const fs::path y = dir.mkdir("data/merrow");
  const fs::path dev = dir.mkdir("build/resources");

  auto in = bare_inputs();
  in.merrow_resources = r.string();
  in.executable_dir = d;
  in.xdg_data_home = data.string();
  // An absolute XDG_DATA_HOME takes precedence, so this folder must not show up in the list.
  in.home = "/nowhere";
  // The second development folder does not exist and must be left out.
  in.development_dirs = {dev, dir / "no-such-tree/third-party/onnxruntime"};
  // Sixteen entries: three from the resources folder, four from the program's folder, five from
  // Resources, one from lib/merrow, two from the data folder and one development folder.
  const std::vector<fs::path> all = {
      r / "models/onnxruntime",
      r / "onnxruntime",
      r,
      d,
      d / "lib",
      d / "resources/models/onnxruntime",
      d / "resources/onnxruntime",
      x / "resources/models/onnxruntime",
      x / "resources/onnxruntime",
      x / "models/onnxruntime",
      x / "onnxruntime",
      x,
      l,
      y / "models/onnxruntime",
      y / "onnxruntime",
      dev,
  };
  EXPECT_EQ(onnx_core::onnx_runtime_search(in).search.search_dirs, all);

  // Missing bases and relative values drop their groups; the rest keep their order.
  fs::remove(x);
  // The relative value drops its three entries and the removed Resources folder its five, which
  // leaves eight of the sixteen.
  in.merrow_resources = "relative/res";
  auto trimmed = onnx_core::onnx_runtime_search(in).search.search_dirs;
  const std::vector<fs::path> expected = {
      d,
      d / "lib",
      d / "resources/models/onnxruntime",
      d / "resources/onnxruntime",
      l,
      y / "models/onnxruntime",
      y / "onnxruntime",
      dev,
  };
  EXPECT_EQ(trimmed, expected);

  // A relative XDG_DATA_HOME is ignored in favour of HOME/.local/share.
  const fs::path home_y = dir.mkdir("home/.local/share/merrow");
  in.xdg_data_home = "data";
  in.home = (dir / "home").string();
  auto via_home = onnx_runtime_search(in).search.search_dirs;
  ASSERT_EQ(via_home.size(), expected.size());
  // Index 5 follows the four program entries and lib/merrow, so it is the first data entry. The
  // size is still eight, so HOME has replaced the data folder and not added to it.
  EXPECT_EQ(via_home[5], home_y / "models/onnxruntime");
}

TEST(OnnxRuntimeSearch, FromProcessReadsTheEnvironment) {
  // An empty optional records that the variable was unset, which differs from being set to an
  // empty string and is restored with unsetenv.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"ORT_DYLIB_PATH", "MERROW_RESOURCES", "XDG_DATA_HOME"}) {
    const char* v = std::getenv(name);
    // The value is copied into a string because the pointer from getenv may become invalid once
    // setenv changes the variable.
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  ::setenv("ORT_DYLIB_PATH", "/env/libonnxruntime.so", 1);
  ::setenv("MERROW_RESOURCES", "", 1);  // empty counts as unset
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  auto in = onnx_core::OnnxRuntimeLocatorInputs::from_process("/chosen.so");
  // The environment is restored before the first check, because a failing ASSERT leaves the test
  // at once and would leak these values into later tests.
  for (const Saved& s : saved) {
    if (s.value) {
      ::setenv(s.name, s.value->c_str(), 1);
    } else {
      ::unsetenv(s.name);
    }
  }
  EXPECT_EQ(in.explicit_library, fs::path("/chosen.so"));
  EXPECT_EQ(in.ort_dylib_path, "/env/libonnxruntime.so");
  EXPECT_FALSE(in.merrow_resources.has_value());
  EXPECT_EQ(in.xdg_data_home, "/xdg");
  ASSERT_TRUE(in.executable_dir.has_value());
  // executable_dir must be the folder that really holds the running program. The check relies on
  // the test binary being named onnx-core-tests, so renaming it means changing this line.
  EXPECT_TRUE(fs::exists(*in.executable_dir / "onnx-core-tests"));
}

TEST(LocateOnnxRuntimeIdentity, ResourcesWithoutTheLibraryFallThroughToTheProgramFolder) {
  onnx_test::TempDir dir;
  const std::string bytes = "abc";
  // The folder exists but is empty, so the search must go on to the next group instead of stopping
  // at a resources folder without a library.
  dir.mkdir("res/onnxruntime");
  dir.write("app/bin/resources/onnxruntime/linux-x64/libonnxruntime.so.1.26.0", bytes);
  auto in = bare_inputs();
  in.bundled = {3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};
  in.merrow_resources = (dir / "res").string();
  in.executable_dir = dir / "app/bin";
  auto id = onnx_core::locate_onnx_runtime_identity(in);
  ASSERT_TRUE(id.has_value()) << id.error().display();
  EXPECT_EQ(
      id->path,
      fs::canonical(dir / "app/bin/resources/onnxruntime/linux-x64/libonnxruntime.so.1.26.0"));
  EXPECT_EQ(id->bytes, 3u);
}

// The file stays the same and the pin varies. Length and hash must both match, and each wrong case
// changes one of them.
TEST(LocateOnnxRuntimeIdentity, AFoundLibraryMustBeTheBundledBuild) {
  onnx_test::TempDir dir;
  const std::string bytes = "abcd";
  const fs::path lib = dir.write("res/libonnxruntime.so", bytes);
  auto in = bare_inputs();
  in.merrow_resources = (dir / "res").string();
  const std::string sha = sha_of(bytes);
  const std::string other_sha(64, 'e');
  struct Case {
    onnx_core::BundledRuntime bundled;
    bool accepted;
  };
  const Case cases[] = {
      {{4, sha}, true},
      {{5, sha}, false},        // wrong length
      {{4, other_sha}, false},  // wrong hash
  };
  for (const Case& c : cases) {
    in.bundled = c.bundled;
    auto id = onnx_core::locate_onnx_runtime_identity(in);
    if (c.accepted) {
      ASSERT_TRUE(id.has_value()) << id.error().display();
      continue;
    }
    ASSERT_FALSE(id.has_value());
    // The expected half of the text comes from the pin and the actual half from measuring the
    // file, whose path is given in canonical form.
    EXPECT_EQ(id.error().display(),
              "model runtime unavailable: exact ONNX Runtime integrity failed at " +
                  fs::canonical(lib).string() + ": expected " + std::to_string(c.bundled.bytes) +
                  " bytes/" + std::string(c.bundled.sha256) + ", actual 4 bytes/" + sha);
  }
}

// A library the user names is not held to the pinned build. Both ways of naming it are tried, and
// both must yield the file's own hash, even though the pin in bare_inputs does not fit it.
TEST(LocateOnnxRuntimeIdentity, AUserChosenLibraryIsMeasuredAsItIs) {
  onnx_test::TempDir dir;
  const fs::path real = dir.write("mine/libonnxruntime.so.1.27.0", "user build");
  fs::create_symlink(real, dir / "chosen.so");
  for (bool from_env : {false, true}) {
    auto in = bare_inputs();  // pinned identity that matches nothing
    if (from_env) {
      in.ort_dylib_path = (dir / "chosen.so").string();
    } else {
      in.explicit_library = dir / "chosen.so";
    }
    auto id = onnx_core::locate_onnx_runtime_identity(in);
    ASSERT_TRUE(id.has_value()) << id.error().display();
    EXPECT_EQ(id->path, fs::canonical(real));  // recorded under the link's target
    EXPECT_EQ(id->sha256, sha_of("user build"));
  }
}

TEST(LocateOnnxRuntimeIdentity, AFailedSearchEndsWithTheHint) {
  onnx_test::TempDir dir;
  auto in = bare_inputs();
  // The scratch folder itself serves as the resources folder and is the sole source of candidates.
  // Its own entry comes last in its group, so the list ends with the versioned name directly
  // inside it.
  in.merrow_resources = dir.path().string();
  auto none = onnx_core::locate_onnx_runtime_identity(in);
  ASSERT_FALSE(none.has_value());
  const std::string expected_end = dir.path().string() +
                                   "/libonnxruntime.so.1.26.0. Supply an ONNX Runtime library via "
                                   "swift_f0.onnx_runtime or --ort-library.";
  const std::string text = none.error().display();
  // rfind with position 0 finds a match at the very start or none, so a result of 0 means the text
  // begins with this prefix.
  EXPECT_EQ(
      text.rfind("model runtime unavailable: ONNX Runtime binary was not found. Searched: " +
                     dir.path().string() + "/models/onnxruntime/linux-x64/libonnxruntime.so, ",
                 0),
      0u)
      << text;
  EXPECT_EQ(text.substr(text.size() - expected_end.size()), expected_end);

  // A wrong explicit path gets the same closing hint. No origin is set here, so the message has no
  // "given by" part.
  in.explicit_library = dir / "missing.so";
  auto explicit_missing = locate_onnx_runtime_identity(in);
  ASSERT_FALSE(explicit_missing.has_value());
  EXPECT_EQ(explicit_missing.error().display(),
            "model runtime unavailable: explicit ONNX Runtime library is not a file: " +
                (dir / "missing.so").string() +
                ". Supply an ONNX Runtime library via swift_f0.onnx_runtime or --ort-library.");
  // The availability check reports false for the same inputs that made the locator fail.
  EXPECT_FALSE(onnx_core::onnx_runtime_available(in));
}

// A wrong path the user gave is named with where it was given.
TEST(LocateOnnxRuntimeIdentity, AWrongPathSaysWhereItWasGiven) {
  onnx_test::TempDir dir;
  const std::string missing = (dir / "missing.so").string();
  struct Case {
    bool explicit_library;
    std::string origin;
    bool environment;
    std::string given_by;
  };
  // The second row also sets ORT_DYLIB_PATH to the missing file, yet the message must name the
  // setting, since the explicit library wins. In the third row the origin is empty and the locator
  // supplies the variable's name itself.
  const Case cases[] = {
      {true, "--ort-library", false, " (given by --ort-library)"},
      {true, "the swift_f0.onnx_runtime setting", true, " (given by the swift_f0.onnx_runtime setting)"},
      {false, "", true, " (given by ORT_DYLIB_PATH)"},
  };
  for (const Case& c : cases) {
    auto in = bare_inputs();
    if (c.explicit_library) in.explicit_library = fs::path(missing);
    in.explicit_origin = c.origin;
    if (c.environment) in.ort_dylib_path = missing;
    auto found = locate_onnx_runtime_identity(in);
    ASSERT_FALSE(found.has_value()) << c.given_by;
    EXPECT_EQ(found.error().display(),
              "model runtime unavailable: explicit ONNX Runtime library is not a file: " + missing + c.given_by +
                  ". Supply an ONNX Runtime library via swift_f0.onnx_runtime or --ort-library.");
  }
}

TEST(LocateOnnxRuntimeIdentity, TheBuildFindsTheLibraryItWasSetUpWith) {
  // Declares runtime with the identity that was found, or skips the test with the reason when this
  // build has no library.
  SKIP_WITHOUT_RUNTIME(runtime);
  EXPECT_EQ(runtime.bytes, onnx_core::bundled_onnx_runtime().bytes);
  EXPECT_EQ(runtime.sha256, onnx_core::bundled_onnx_runtime().sha256);
  // Inputs are built afresh here, so the availability check does its own search and does not reuse
  // the identity above.
  EXPECT_TRUE(onnx_runtime_available(onnx_test::build_locator_inputs()));
}

}  // namespace runtime_locator_test
