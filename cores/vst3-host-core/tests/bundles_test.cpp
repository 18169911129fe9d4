/*
 * Builds small folder trees and checks how VST3 bundles are found, resolved to a module file, read
 * for build info and merged into one sorted class list. The walk tests go through a helper that
 * returns sorted relative paths, so they do not depend on the order in which the file system lists
 * entries. The scan tests pass in a probe of their own, which stands in for loading a module and
 * lets them count calls and choose results. Cancellation is tested with a token that is cancelled
 * before the work starts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "scratch-dir/scratch_dir.hpp"
#include "vst3-host-core/bundles.hpp"

namespace bundles_test {

namespace fs = std::filesystem;

// Creates the parent folders first, since opening a file for writing does not. The content is a
// single letter, so a ".so" made this way can be recognised by name and place but not by what it
// holds.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Starts at depth 0 with a default token and keeps duplicates, so the size of the result tells how
// often a bundle was reached. fs::relative resolves symbolic links, so a bundle met through a link
// appears under its real path.
std::vector<std::string> walk(const fs::path& root, const fs::path& base) {
  std::vector<fs::path> found;
  vst3_host_core::walk_plugin_dir(root, 0, found, sync_core::CancelToken{});
  std::vector<std::string> rel;
  for (auto& p : found) rel.push_back(fs::relative(p, base).string());
  std::sort(rel.begin(), rel.end());
  return rel;
}

TEST(BundleWalk, FindsBundlesUpToFourLevelsDownAndModulesOnlyAtTheRoot) {
  scratch_dir::ScratchDir dir("vst3-walk");
  fs::path root = dir / "root";
  fs::create_directories(root / "a/b/c/d/Deep.vst3");        // inside depth 4: found
  fs::create_directories(root / "a/b/c/d/e/TooDeep.vst3");   // inside depth 5: not read
  fs::create_directories(root / "Upper.VST3");               // any letter case
  fs::create_directories(root / "Other.vst3x/Inner.vst3");   // not a bundle: walked into
  fs::create_directories(root / "Outer.vst3/Nested.vst3");   // a bundle is not entered
  touch(root / "Loose.so");                                  // module file at the root
  touch(root / "sub/Buried.so");                             // not at the root: ignored
  touch(root / "notes.txt");
  // The order is plain byte order, which puts upper-case names before lower-case ones.
  EXPECT_EQ(walk(root, root), (std::vector<std::string>{"Loose.so", "Other.vst3x/Inner.vst3",
                                                         "Outer.vst3", "Upper.VST3",
                                                         "a/b/c/d/Deep.vst3"}));
}

// The root itself is tested before its contents, so a user can point the walk straight at one
// bundle or module. A missing root gives an empty list and no error.
TEST(BundleWalk, RootThatIsABundleOrModuleYieldsItself) {
  scratch_dir::ScratchDir dir("vst3-walk");
  fs::create_directories(dir / "Only.vst3/Contents");
  touch(dir / "single.so");
  EXPECT_EQ(walk(dir / "Only.vst3", dir.path()), std::vector<std::string>{"Only.vst3"});
  EXPECT_EQ(walk(dir / "single.so", dir.path()), std::vector<std::string>{"single.so"});
  EXPECT_TRUE(walk(dir / "missing", dir.path()).empty());
}

// One turn through the link adds two levels, "loop" and "x". The bundle is seen from x at depth 1
// and again at depth 3; the next x would be at depth 5, which is not read. That gives two hits,
// and the bounds leave some room above it.
TEST(BundleWalk, SymlinkLoopEndsAtTheDepthLimit) {
  scratch_dir::ScratchDir dir("vst3-walk");
  fs::create_directories(dir / "root/x/Found.vst3");
  fs::create_directory_symlink(dir / "root", dir / "root/x/loop");
  auto found = walk(dir / "root", dir.path());
  // The bundle is reached through the loop a few times, never endlessly.
  EXPECT_GE(found.size(), 2u);
  EXPECT_LE(found.size(), 5u);
  for (auto& f : found) EXPECT_TRUE(f.ends_with("Found.vst3")) << f;
}

// The folder does hold a bundle, so an empty result can only come from the cancelled token.
TEST(BundleWalk, CancelledWalkStops) {
  scratch_dir::ScratchDir dir("vst3-walk");
  fs::create_directories(dir / "root/A.vst3");
  auto token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  std::vector<fs::path> found;
  vst3_host_core::walk_plugin_dir(dir / "root", 0, found, token);
  EXPECT_TRUE(found.empty());
}

// A module named after the bundle wins over others beside it. Failing that, another file with a
// module extension in any letter case is taken, and a text file is passed over. A plain module
// file resolves to itself.
TEST(BundleBinary, ResolvesTheModuleFile) {
  scratch_dir::ScratchDir dir("vst3-binary");
  touch(dir / "Named.vst3/Contents/x86_64-linux/Other.so");
  touch(dir / "Named.vst3/Contents/x86_64-linux/Named.so");
  touch(dir / "Fallback.vst3/Contents/x86_64-linux/Other.SO");
  touch(dir / "Fallback.vst3/Contents/x86_64-linux/readme.txt");
  fs::create_directories(dir / "Empty.vst3/Contents/x86_64-linux");
  touch(dir / "plain.so");

  EXPECT_EQ(*vst3_host_core::bundle_binary_path(dir / "Named.vst3"), dir / "Named.vst3/Contents/x86_64-linux/Named.so");
  EXPECT_EQ(*vst3_host_core::bundle_binary_path(dir / "Fallback.vst3"),
            dir / "Fallback.vst3/Contents/x86_64-linux/Other.SO");
  EXPECT_EQ(*vst3_host_core::bundle_binary_path(dir / "plain.so"), dir / "plain.so");
  // A bundle with an architecture folder but no module gives the same error as a path that does
  // not exist.
  for (const char* bad : {"Empty.vst3", "Missing.vst3"}) {
    auto r = vst3_host_core::bundle_binary_path(dir / bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "VST3 bundle not found at " + (dir / bad).string());
  }
}

// Both the schema and a product of string type are required, and an unusable file yields no value
// instead of an error.
TEST(BundleBuildInfo, ReadsOnlyOurSchemaWithATextProduct) {
  scratch_dir::ScratchDir dir("vst3-build");
  struct Case {
    const char* json;
    std::optional<std::string> product;
  } cases[] = {
      {R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth","x":1})", "tessarynth"},
      {R"({"schema":"ostrel.vst3-bundle.v2","product":"tessarynth"})", std::nullopt},
      {R"({"schema":"ostrel.vst3-bundle.v1","product":7})", std::nullopt},
      {R"({"schema":"ostrel.vst3-bundle.v1"})", std::nullopt},
      {R"(not json)", std::nullopt},
      // The strict reader: the maker's own keys are skipped whatever they hold, but a key
      // given twice, a trailing comma or trailing text is refused, and only an object is read.
      {R"({"x":{"y":[1,{"z":null}]},"product":"tessarynth","schema":"ostrel.vst3-bundle.v1"})", "tessarynth"},
      {R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth","product":"other"})", std::nullopt},
      {R"({"schema":"ostrel.vst3-bundle.v1","product":"a","schema":"ostrel.vst3-bundle.v1"})", std::nullopt},
      {R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth",})", std::nullopt},
      {R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth"} x)", std::nullopt},
      {R"(["ostrel.vst3-bundle.v1","tessarynth"])", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own bundle, B0.vst3, B1.vst3 and so on, so no case reads a
    // file written by another.
    fs::path bundle = dir / std::string("B").append(std::to_string(i++)).append(".vst3");
    fs::create_directories(bundle / "Contents/Resources");
    std::ofstream(bundle / "Contents/Resources/build.json") << c.json;
    EXPECT_EQ(vst3_host_core::read_bundle_build_info(bundle), c.product) << c.json;
  }
  EXPECT_EQ(vst3_host_core::read_bundle_build_info(dir / "none.vst3"), std::nullopt);
}

// A scanned folder is anyone's: what stands in place of build.json is read only when it is
// a regular file within the cap, so a FIFO never holds the scan.
TEST(BundleBuildInfo, AFifoOrAnOversizeFileIsNotRead) {
  scratch_dir::ScratchDir dir("vst3-build");
  const std::string good = R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth"})";
  const auto bundle_with = [&](const std::string& name) {
    const fs::path bundle = dir / (name + ".vst3");
    fs::create_directories(bundle / "Contents/Resources");
    return std::pair{bundle, bundle / "Contents/Resources/build.json"};
  };
  const auto [fifo, fifo_file] = bundle_with("Fifo");
  // Opening a FIFO for reading normally waits until a writer appears. None does here, so a reader
  // that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo_file.c_str(), 0600), 0);
  EXPECT_EQ(vst3_host_core::read_bundle_build_info(fifo), std::nullopt);

  const auto [full, full_file] = bundle_with("Full");
  // Pads with spaces to exactly the cap. Trailing spaces are legal JSON, so the file must still be
  // read, which makes the cap inclusive.
  std::ofstream(full_file) << good << std::string(vst3_host_core::kMaxBuildInfoBytes - good.size(), ' ');
  EXPECT_EQ(vst3_host_core::read_bundle_build_info(full), "tessarynth");
  const auto [over, over_file] = bundle_with("Over");
  // One more space leaves the JSON just as valid, so size alone decides the refusal.
  std::ofstream(over_file) << good << std::string(vst3_host_core::kMaxBuildInfoBytes - good.size() + 1, ' ');
  EXPECT_EQ(vst3_host_core::read_bundle_build_info(over), std::nullopt);
}

// Sets the two fields the scan test depends on, the UID for duplicates and the name for sorting;
// the rest keep their defaults.
vst3_host_core::DiscoveredClass cls(std::string uid, std::string name) {
  vst3_host_core::DiscoveredClass c;
  c.uid = std::move(uid);
  c.name = std::move(name);
  return c;
}

// Covers three rules of the merge: a bundle reached by several paths is probed once, the first
// class with a UID is kept, and a failing probe becomes a report entry without ending the scan.
TEST(ScanRoots, ProbesEachCanonicalBundleOnceKeepsFirstUidAndSortsByName) {
  scratch_dir::ScratchDir dir("vst3-scan");
  fs::create_directories(dir / "r1/A.vst3");
  fs::create_directories(dir / "r1/B.vst3");
  fs::create_directories(dir / "r2/Broken.vst3");
  fs::create_directory_symlink(dir / "r1/A.vst3", dir / "r2/LinkToA.vst3");
  std::map<std::string, int> probes;
  // Counts calls by file name and answers from fixed lists. UID 02 comes from both A and B; the
  // copy from A is expected to survive, which relies on A being probed first.
  auto probe = [&](const fs::path& bundle) -> std::expected<std::vector<vst3_host_core::DiscoveredClass>, std::string> {
    std::string name = bundle.filename().string();
    ++probes[name];
    if (name == "A.vst3") return std::vector{cls("01", "beta"), cls("02", "Alpha")};
    if (name == "B.vst3")
      return std::vector{cls("02", "duplicate of A"), cls("03", "alpha"), cls("04", "\xC3\x89" "cho"),
                         cls("05", "\xC3\xA9" "a")};
    return std::unexpected(std::string("boom"));
  };
  // r1 twice and r2 with a link back to A: A is still probed once.
  auto report =
      vst3_host_core::scan_plugin_roots_with({dir / "r1", dir / "r2", dir / "r1"}, sync_core::CancelToken{}, probe);
  // The link's own name is absent as well: LinkToA.vst3 leads to A.vst3, which has already been
  // handled.
  EXPECT_EQ(probes, (std::map<std::string, int>{{"A.vst3", 1}, {"B.vst3", 1}, {"Broken.vst3", 1}}));
  std::vector<std::string> names;
  // Six classes go in and five come out, since the second UID 02 is dropped. "Alpha" and "alpha"
  // are equal without case, and the one found first leads.
  for (auto& c : report.classes) names.push_back(c.name);
  // "Écho" sorts as "écho", so after "éa"; its upper-case bytes alone would put it first.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "\xC3\xA9" "a",
                                             "\xC3\x89" "cho"}));
  // A failure is the bundle's path, a colon and the probe's text.
  EXPECT_EQ(report.failures, std::vector<std::string>{(dir / "r2/Broken.vst3").string() + ": boom"});
}

TEST(ScanRoots, CancelledScanIsEmpty) {
  scratch_dir::ScratchDir dir("vst3-scan");
  fs::create_directories(dir / "r1/A.vst3");
  auto token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  // The counter shows that a cancelled scan does not reach the probe at all, which an empty report
  // alone would not prove, as this probe returns no classes anyway.
  int probes = 0;
  auto report = vst3_host_core::scan_plugin_roots_with({dir / "r1"}, token, [&](const fs::path&) {
    ++probes;
    return std::expected<std::vector<vst3_host_core::DiscoveredClass>, std::string>{};
  });
  EXPECT_EQ(probes, 0);
  EXPECT_TRUE(report.classes.empty() && report.failures.empty());
}

// The roots depend on the machine, so the test fixes just the minimum count, the last entry and
// one system folder. The companion path is likewise compared by its ending, leaving the install
// prefix open.
TEST(ScanRoots, RootListAndCompanionPath) {
  auto roots = vst3_host_core::plugin_scan_roots();
  ASSERT_GE(roots.size(), 3u);
  EXPECT_EQ(roots.back().filename(), "plugins");
  EXPECT_NE(std::find(roots.begin(), roots.end(), fs::path("/usr/lib/vst3")), roots.end());
  auto companion = vst3_host_core::companion_bundle_path("tessarynth", "Tessarynth");
  ASSERT_TRUE(companion);
  EXPECT_TRUE(companion->string().ends_with("lib/tessarynth/plugins/Tessarynth.vst3"));
}

}  // namespace bundles_test
